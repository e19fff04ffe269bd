// The File menu's Make Mod... and Apply Mod... on the open archive: the package made
// against the chosen modified archive, applied to a copy in place and, for a mod that does not
// fit in place, rebuilt in its place; one Undo takes each back.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <filesystem>

#include "support/afs_builder.h"
#include "support/scripted_desktop.h"
#include "ui/main_dialog.h"
#include "ui/ui_support.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;
using tBytes = std::vector<uint8_t>;

QAction* FileAction(cMainDialog& w, const QString& text) {
    for (QAction* menu : w.menuBar()->actions())
        if (menu->menu())
            for (QAction* a : menu->menu()->actions())
                if (a->text() == text) return a;
    return nullptr;
}

fixture::cAfsBuilder Game(size_t firstSize) {
    fixture::cAfsBuilder b;
    b.Add("a.bin", tBytes(firstSize, 1)).Add("b.bin", tBytes(900, 2));
    return b;
}

TEST(ModWindow, MakeAndApplyFromTheFileMenu) {
    App();
    const fs::path dir = fixture::TempDir("mod-window");
    const fs::path original = dir / "original.afs", fits = dir / "fits.afs", grows = dir / "grows.afs",
                   game = dir / "game.afs", modded = dir / "modded.afs";
    fixture::WriteBytes(original, Game(100).Build());
    fixture::WriteBytes(fits, Game(1500).Build());
    fixture::WriteBytes(grows, Game(5000).Build());
    fixture::WriteBytes(game, Game(100).Build());

    cScriptedDesktop desktop;
    cMainDialog w(desktop, (dir / "objects.txt").string());
    QAction* make = FileAction(w, QStringLiteral("&Make Mod..."));
    QAction* apply = FileAction(w, QStringLiteral("&Apply Mod..."));
    ASSERT_TRUE(make && apply);

    w.OpenFile(original.string());
    desktop.files = {fits.string(), (dir / "fits.zip").string()};
    make->trigger();
    desktop.files = {grows.string(), (dir / "grows.zip").string()};
    make->trigger();
    ASSERT_TRUE(fs::exists(dir / "fits.zip") && fs::exists(dir / "grows.zip")) << desktop.Log().back();

    w.OpenFile(game.string());
    desktop.files = {(dir / "fits.zip").string()};
    apply->trigger();
    EXPECT_EQ(fixture::ReadBytes(game), fixture::ReadBytes(fits)) << desktop.Log().back();
    EXPECT_EQ(w.UndoAction()->text(), QStringLiteral("Undo Apply mod fits (objects 0)"));
    w.UndoAction()->trigger();
    EXPECT_EQ(fixture::ReadBytes(game), fixture::ReadBytes(original));

    // Object 0 grows past its room: the archive is rebuilt in its place, one Undo too.
    desktop.files = {(dir / "grows.zip").string()};
    apply->trigger();
    EXPECT_EQ(fixture::ReadBytes(game), fixture::ReadBytes(grows)) << desktop.Log().back();
    EXPECT_EQ(w.Tree().Roots().at(0)->text, game.string());
    EXPECT_EQ(w.UndoAction()->text(), QStringLiteral("Undo Apply mod grows (objects 0)"));
    w.UndoAction()->trigger();
    EXPECT_EQ(fixture::ReadBytes(game), fixture::ReadBytes(original));
}

}  // namespace
}  // namespace quillon::test

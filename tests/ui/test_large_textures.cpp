// Textures above 4096 pixels a side (format-word exponents 13 to 15) whose pixel data lies
// inside their XPR: listed like any other, and the main window's preview and XPR Tune's each
// say why they show no picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTableView>

#include "app/preview.h"
#include "support/scripted_desktop.h"
#include "support/window_fixtures.h"
#include "texture/xbox_format.h"
#include "ui/main_dialog.h"
#include "ui/preview.h"
#include "ui/xpr_tune_dialog.h"
#include "xpr/xpr_builder.h"

using namespace quillon;
using namespace quillon::test;

namespace {

// Creates the one QApplication a process may have, on the first call; later calls find it and
// return. It is never deleted, so widgets of each test can rely on it.
void EnsureApp() {
    if (QApplication::instance()) return;
    // QApplication keeps references to argc and argv, so all three are static and outlive this
    // call.
    static int argc = 1;
    static char name[] = "quillon_ui_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Texture 0: 8192 x 1 DXT1 (4096 bytes); texture 1: 8 x 8 DXT1.
std::vector<uint8_t> WideXpr() {
    tXprBuild b;
    // Starts from a 1 x 1 word and replaces bits 20 to 23 with the exponent 13, as 1 << 13 is
    // 8192. The height keeps the exponent for one pixel.
    const uint32_t wide = (MakeFormatWord(kFmtDxt1, 1, 1) & ~0x00F00000u) | (13u << 20);
    b.textures = {{wide, std::vector<uint8_t>(4096, 0x5A)}, {MakeFormatWord(kFmtDxt1, 8, 8), DemoPixels(kFmtDxt1, 8, 8)}};
    return BuildXpr(b);
}

// Both tests compare against this whole text, so the two windows must word it alike.
const char* kWideText = "Texture 0 is 8192 x 1 pixels: the preview shows textures of up to 4096 x 4096 pixels";

TEST(LargeTextures, MainPreviewSaysWhyItShowsNoPicture) {
    EnsureApp();
    cWindowTempDir dir;
    const std::string path = dir.Write("wide.xpr", WideXpr());
    cScriptedDesktop desktop;
    cMainDialog window(desktop, (dir.Path() / "objects.txt").string());
    window.OpenFile(path);
    tTreeNode& root = *window.Tree().Roots().at(0);
    window.ExpandItem(&root);
    tTreeNode* dds = nullptr;
    for (auto& c : root.children)
        if (c->text == "dds") dds = c.get();
    ASSERT_NE(dds, nullptr);
    window.ExpandItem(dds);
    ASSERT_EQ(dds->children.size(), 2u);
    // Opening and expanding come before this, so the count of one below belongs to the selection
    // alone.
    desktop.messages.clear();

    window.Select(dds->children[0].get());
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, kWideText);
    EXPECT_EQ(desktop.messages[0].caption, "Cannot display texture");
    EXPECT_EQ(desktop.messages[0].icon, eIcon::Information);
    EXPECT_EQ(window.Preview().State(), cPreviewArea::eState::Failed);

    // The texture beside it shows as usual.
    window.Select(dds->children[1].get());
    // Still the one message from texture 0: this selection adds none, and the preview leaves its
    // Failed state.
    EXPECT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(window.Preview().State(), cPreviewArea::eState::Picture);
}

TEST(LargeTextures, XprTuneListsTheTextureAndSaysWhyItShowsNoPicture) {
    EnsureApp();
    cWindowTempDir dir;
    const std::string path = dir.Write("wide.xpr", WideXpr());
    cScriptedDesktop desktop;
    cXPRDialog d(desktop, false);
    ASSERT_TRUE(d.LoadLooseFile(path));
    d.show();
    ASSERT_EQ(d.TextureModel()->rowCount(), 2);
    // Column 4 gives the width as text, taken from the exponent: the row is listed although it has
    // no picture.
    EXPECT_EQ(d.TextureModel()->data(d.TextureModel()->index(0, 4), Qt::DisplayRole).toString(), "8192");
    d.TextureList()->selectRow(0);
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, kWideText);
    EXPECT_EQ(desktop.messages[0].caption, "Cannot display texture");
    // The count must stay at one, so a row that does show its picture reports nothing.
    d.TextureList()->selectRow(1);
    EXPECT_EQ(desktop.messages.size(), 1u);
}

}  // namespace

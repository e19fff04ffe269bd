// "Edit in external program" through the window, offscreen: the item exported into a
// private folder, a fake program that saves the file (by a rename, as many editors save, or
// in place), each save imported as the item's import does with one undo record, a save of
// the same bytes left alone, a save the import refuses, and the numbered texture items' own
// export and import entries.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <filesystem>

#include "app/object_commands.h"
#include "app/undo_command.h"
#include "support/scripted_desktop.h"
#include "support/texcmd_fixtures.h"
#include "support/window_fixtures.h"
#include "texture/png_file.h"
#include "texture/rgba_image.h"
#include "ui/external_edit.h"
#include "ui/main_dialog.h"
#include "ui/option_sheet.h"
#include "ui/xpr_tune_dialog.h"
#include "ui/ui_support.h"

using namespace quillon;
using namespace quillon::test;
namespace fs = std::filesystem;

namespace {

struct ExternalEdit : ::testing::Test {
    void SetUp() override {
        App();
        window = std::make_unique<cMainDialog>(desktop, (dir.Path() / "objects.txt").string());
        std::vector<tWindowObject> objects(2);
        objects[0].name = "char01.xpr";
        objects[0].bytes = MakeXpr({tTex{0x0C, 8, 8, 1, 3}});
        objects[1].name = "notes.bin";
        objects[1].bytes = std::vector<uint8_t>(64, 7);
        path = dir.Write("game.afs", BuildAfs(objects));
        window->OpenFile(path);
        window->ExternalEditor().SetLauncher([this](const std::string& program, const std::string& file) {
            launched.emplace_back(program, file);
            return true;
        });
    }
    tTreeNode& Object(int index) {
        for (auto& group : window->Tree().Roots().at(0)->children)
            for (auto& item : group->children)
                if (item->kind == index) return *item;
        throw std::runtime_error("no such object");
    }
    tTreeNode& Texture(int object, int number) {
        tTreeNode& obj = Object(object);
        window->ExpandItem(&obj);
        for (auto& group : obj.children)
            if (group->kind == kKindObjectDds) {
                window->ExpandItem(group.get());
                return *group->children.at(size_t(number));
            }
        throw std::runtime_error("no texture group");
    }
    size_t Changes() { return HistoryOf(desktop).List(path).size(); }
    // Waits until the window holds `count` changes of the file, as the watch takes saves.
    bool WaitForChanges(size_t count) {
        return QTest::qWaitFor([&] { return Changes() == count; }, 5000);
    }
    void Edit(tTreeNode& item) {
        window->SetContextItem(&item);
        window->RunCommand(kCmdEditExternal);
    }

    cWindowTempDir dir;
    cScriptedDesktop desktop;
    std::unique_ptr<cMainDialog> window;
    std::string path;
    std::vector<std::pair<std::string, std::string>> launched;
};

std::vector<uint32_t> Picture(uint32_t seed) {
    std::vector<uint32_t> argb(64);
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = 0xFF000000u | uint32_t((i + seed) * 0x0A1B2Cu);
    return argb;
}

}  // namespace

TEST_F(ExternalEdit, EachSaveOfATextureIsImportedWithItsOwnUndoRecord) {
    const std::vector<uint8_t> original = WindowReadAll(path);
    Edit(Texture(0, 0));
    ASSERT_EQ(launched.size(), 1u) << ::testing::PrintToString(desktop.Texts());
    const std::string file = launched[0].second;
    EXPECT_EQ(launched[0].first, "");  // no program in the Options: the desktop's own
    EXPECT_EQ(fs::path(file).filename(), "char01.00.png");
    const fs::path folder = fs::path(file).parent_path();
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE(ReadPngFile(file).Ok());
    EXPECT_EQ(window->StatusMessage().toStdString(),
              "Editing texture 0 of char01.xpr as " + file + "; each save is imported");

    // The program saves by writing another file and renaming it over the edited one.
    ASSERT_TRUE(WritePng((folder / "save.tmp").string(), Picture(1), 8, 8));
    fs::rename(folder / "save.tmp", file);
    ASSERT_TRUE(WaitForChanges(1)) << ::testing::PrintToString(desktop.Texts());
    const std::vector<uint8_t> first = WindowReadAll(path);
    EXPECT_NE(first, original);
    EXPECT_EQ(window->StatusMessage().toStdString(),
              "Imported char01.00.png into texture 0 of char01.xpr \u2014 Ctrl+Z undoes it");

    // Then in place, and once more with the same bytes, which makes no change.
    ASSERT_TRUE(WritePng(file, Picture(2), 8, 8));
    ASSERT_TRUE(WaitForChanges(2));
    const std::vector<uint8_t> second = WindowReadAll(path);
    EXPECT_NE(second, first);
    ASSERT_TRUE(WritePng(file, Picture(2), 8, 8));
    QTest::qWait(3 * cExternalEditor::kQuietMs);
    EXPECT_EQ(Changes(), 2u);
    EXPECT_TRUE(desktop.messages.empty()) << desktop.Log().front();

    // A picture of another size is refused as the texture's import refuses it.
    ASSERT_TRUE(WritePng(file, std::vector<uint32_t>(32, 0xFF00FF00u), 4, 8));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.messages.empty(); }, 5000));
    EXPECT_NE(desktop.messages[0].text.find("not the same dimensions"), std::string::npos) << desktop.messages[0].text;
    EXPECT_EQ(Changes(), 2u);
    EXPECT_EQ(WindowReadAll(path), second);

    window->UndoChange();
    EXPECT_EQ(WindowReadAll(path), first);
    window->UndoChange();
    EXPECT_EQ(WindowReadAll(path), original);

    // The folder goes with the window.
    window.reset();
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ExternalEdit, AnObjectIsEditedAsItsFileWithTheProgramOfTheOptions) {
    // A fake program: it overwrites the file it is given with bytes of the object's size.
    const std::string editor = dir.WriteText("editor.sh", "#!/bin/sh\nhead -c 64 /dev/zero | tr '\\0' 'Q' > \"$1\"\n");
    fs::permissions(editor, fs::perms::owner_all);
    // Chosen in the Options.
    WhenModal([&](QWidget* w) {
        auto* sheet = qobject_cast<cOptionSheet*>(w);
        ASSERT_NE(sheet, nullptr);
        QTest::keyClicks(sheet->General()->EditorField(), QString::fromStdString(editor));
        sheet->OkButton()->click();
    });
    window->ShowOptions();
    EXPECT_EQ(desktop.settings.GetText(kExternalEditorKey, ""), editor);
    window->ExternalEditor().SetLauncher(&cExternalEditor::Launch);
    const std::vector<uint8_t> original = WindowReadAll(path);
    Edit(Object(1));
    ASSERT_TRUE(WaitForChanges(1)) << ::testing::PrintToString(desktop.Texts());
    const cAfsFile& archive = window->Document().Archive();
    const uint32_t at = archive.Table()[1].offset;
    std::vector<uint8_t> want = original;
    std::fill(want.begin() + at, want.begin() + at + 64, uint8_t('Q'));
    EXPECT_EQ(WindowReadAll(path), want);
    EXPECT_EQ(window->StatusMessage().toStdString(),
              "Imported notes.bin into object 1 (notes.bin) \u2014 Ctrl+Z undoes it");

    // A file of another size: refused as Import object refuses it, nothing written.
    ASSERT_EQ(window->ExternalEditor().Count(), 1u);
    WriteAll(window->ExternalEditor().At(0).File(), std::vector<uint8_t>(65, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.messages.empty(); }, 5000));
    EXPECT_EQ(desktop.messages[0].text, objmsg::kResizeNotImplemented);
    EXPECT_EQ(WindowReadAll(path), want);
    EXPECT_EQ(window->StatusMessage().toStdString(), "notes.bin was saved but not imported into object 1 (notes.bin)");

    // Another file opened: the edit ends, and its folder goes.
    const std::string folder = window->ExternalEditor().At(0).Folder();
    window->OpenFile(dir.Write("other.afs", BuildAfs(NamedObjects({"x.bin"}))));
    EXPECT_EQ(window->ExternalEditor().Count(), 0u);
    EXPECT_FALSE(fs::exists(folder));
    window->OpenFile(path);

    // A program that cannot be started is named.
    desktop.messages.clear();
    desktop.settings.SetText(kExternalEditorKey, (dir.Path() / "missing-editor").string());
    Edit(Object(1));
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text.rfind("Unable to start " + (dir.Path() / "missing-editor").string(), 0), 0u);
}

TEST_F(ExternalEdit, ATextureItemExportsAndImportsItsOwnTexture) {
    const std::string png = (dir.Path() / "t.png").string(), dds = (dir.Path() / "t.dds").string();
    desktop.files = {png, dds};
    tTreeNode& item = Texture(0, 0);
    window->SetContextItem(&item);
    window->RunCommand(kCmdExportTexturePng);
    window->SetContextItem(&Texture(0, 0));
    window->RunCommand(kCmdExportTextureDds);
    ASSERT_TRUE(ReadPngFile(png).Ok());
    EXPECT_EQ(quillon::test::ReadAll(dds).size(), 128u + 32u);
    EXPECT_TRUE(desktop.messages.empty()) << desktop.Log().front();

    const std::vector<uint8_t> original = WindowReadAll(path);
    ASSERT_TRUE(WritePng(png, Picture(5), 8, 8));
    desktop.files = {png};
    window->SetContextItem(&Texture(0, 0));
    window->RunCommand(kCmdImportTexture);
    EXPECT_NE(WindowReadAll(path), original);
    EXPECT_EQ(Changes(), 1u);
    window->UndoChange();
    EXPECT_EQ(WindowReadAll(path), original);
}

// While XPR Tune is open on the XPR, its window takes the saves of its textures: the list and
// the preview show the import at once.
TEST_F(ExternalEdit, XprTuneTakesTheSavesOfItsTexturesWhileItIsOpen) {
    bool taken = false;
    WhenModal([&](QWidget* w) {
        auto* dialog = qobject_cast<cXPRDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->EditExternalButton()->isVisible());
        dialog->TextureList()->selectRow(0);
        const std::vector<uint8_t> before = dialog->Xpr().Textures()[0].Pixels();
        dialog->EditExternalButton()->click();
        ASSERT_EQ(launched.size(), 1u) << ::testing::PrintToString(desktop.Texts());
        ASSERT_TRUE(WritePng(launched[0].second, Picture(9), 8, 8));
        taken = WaitForChanges(1);
        EXPECT_NE(dialog->Xpr().Textures()[0].Pixels(), before);
        dialog->DoneButton()->click();
    });
    window->SetContextItem(&Object(0));
    window->RunCommand(kCmdTexturesAndTransparencies);
    EXPECT_TRUE(taken) << ::testing::PrintToString(desktop.Texts());
    EXPECT_TRUE(desktop.messages.empty()) << desktop.Log().front();
    EXPECT_EQ(window->UndoAction()->text().toStdString(), "Undo XPR Tune import PNG into texture 0 of char01.xpr");
}

// Renaming an object on its property page: the name written in place with the tree built
// again around the renamed item, a refused name keeping the sheet open, and Undo.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <QAction>
#include "support/scripted_desktop.h"
#include "support/window_fixtures.h"
#include "ui/afs_properties.h"
#include "ui/main_dialog.h"
#include "ui/property_sheet.h"
#include "ui/ui_support.h"

using namespace quillon;
using namespace quillon::test;

namespace {

// Drives the main window over a fresh two-object archive and compares the archive file byte for
// byte around each rename. Rename queues a handler for the modal sheet, then runs the Properties
// command; the handler types the name, presses OK and records in stillOpen whether the sheet
// stayed. The tests then look at the file, the document's directory, the tree and the scripted
// desktop's messages, which all have to agree.
struct RenameWindow : ::testing::Test {
    void SetUp() override {
        App();
        window = std::make_unique<cMainDialog>(desktop, (dir.Path() / "objects.txt").string());
        path = dir.Write("t.afs", BuildAfs(NamedObjects({"a.bin", "b.bin"})));
        window->OpenFile(path);
    }
    // Types name into the page's "Object Name" and presses OK; the sheet's state after OK
    // (open: refused) is left in stillOpen.
    void Rename(tTreeNode& item, const QString& name) {
        // The handler has to be in place before RunCommand below, which does not return while the
        // sheet is open.
        WhenModal([this, name](QWidget* w) {
            auto* sheet = qobject_cast<cPropertySheet*>(w);
            ASSERT_NE(sheet, nullptr);
            auto* page = qobject_cast<cProp_AFS_Obj_1*>(sheet->Tabs()->widget(0));
            ASSERT_FALSE(page->NameEdit()->isReadOnly());
            page->NameEdit()->selectAll();
            QTest::keyClicks(page->NameEdit(), name);
            sheet->OkButton()->click();
            stillOpen = sheet->isVisible();
            // A refused name leaves the sheet up; without this Cancel the modal run would not end
            // and RunCommand would not return.
            if (stillOpen) sheet->CancelButton()->click();
        });
        window->SetContextItem(&item);
        window->RunCommand(kCmdProperties);
    }
    // Looks the node up afresh on each call, since a rename builds the tree again; at() throws
    // when there is no such group.
    tTreeNode& Group(size_t n) { return *window->Tree().Roots().at(0)->children.at(n); }

    // Members are destroyed in reverse order: the window goes before the desktop it was given and
    // before the folder that holds its file.
    cWindowTempDir dir;
    cScriptedDesktop desktop;
    std::unique_ptr<cMainDialog> window;
    std::string path;
    bool stillOpen = false;
};

}  // namespace

TEST_F(RenameWindow, ANewNameIsWrittenAndUndone) {
    const std::vector<uint8_t> before = WindowReadAll(path);
    // Start of entry 1 in the directory: one entry's length past entry 0.
    const size_t at = window->Document().Archive().DirectoryOffset() + AfsDirEntry::kBytes;
    Rename(*Group(0).children.at(1), QStringLiteral("b.xpr"));
    EXPECT_FALSE(stillOpen);
    EXPECT_TRUE(desktop.messages.empty()) << desktop.Log().front();
    std::vector<uint8_t> want = before;
    // The name starts the entry, so in "b.bin" the extension is at 2, 3 and 4; every other byte of
    // the file must stay as it was.
    want[at + 2] = 'x', want[at + 3] = 'p', want[at + 4] = 'r';
    EXPECT_EQ(WindowReadAll(path), want);
    // The object now sits in the "xpr" group, selected; the status bar tells what Undo does.
    const tTreeNode* selected = window->SelectedItem();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->kind, 1);
    EXPECT_EQ(selected->text, "b.xpr (5)");
    EXPECT_EQ(selected->parent->text, "xpr");
    EXPECT_EQ(window->StatusMessage(), QStringLiteral("Renamed object 1 to b.xpr \u2014 Ctrl+Z undoes it"));
    EXPECT_EQ(window->UndoAction()->text(), QStringLiteral("Undo Rename of object 1 from b.bin to b.xpr"));

    window->UndoChange();
    EXPECT_EQ(WindowReadAll(path), before);
    EXPECT_EQ(window->Document().Archive().Directory()[1].Name(), "b.bin");
}

TEST_F(RenameWindow, ARefusedNameKeepsTheSheetOpenAndWritesNothing) {
    const std::vector<uint8_t> before = WindowReadAll(path);
    const struct {
        QString name;
        std::string message;
    } cases[] = {
        {QStringLiteral("A.BIN"), "Object 0 is named \"a.bin\" already; two objects cannot share a name."},
        {QStringLiteral(".."), "The name \"..\" cannot be used as a file name"},
        {QStringLiteral("dir/"), "The name \"dir/\" cannot be used as a file name"},
    };
    // No case changes anything, so each one starts from the same archive. "A.BIN" collides with
    // "a.bin" because the comparison ignores case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        desktop.messages.clear();
        Rename(*Group(0).children.at(1), c.name);
        EXPECT_TRUE(stillOpen);
        ASSERT_EQ(desktop.messages.size(), 1u);
        // rfind from position 0 tests for a prefix, so a message may go on after the text given
        // here.
        EXPECT_EQ(desktop.messages[0].text.rfind(c.message, 0), 0u) << desktop.messages[0].text;
        EXPECT_EQ(WindowReadAll(path), before);
        EXPECT_EQ(window->Document().Archive().Directory()[1].Name(), "b.bin");
    }
}

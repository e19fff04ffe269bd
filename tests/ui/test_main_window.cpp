// The main window, offscreen, with a scripted desktop: opening files, the tree in the view,
// selection information, search, sort, the context menu, the property sheets, the options
// sheet and start-up.
#include <gtest/gtest.h>

#include <set>

#include <QSpinBox>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QUrl>
#include <QWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "core/le.h"
#include "support/afs_builder.h"
#include "support/faulty_source.h"
#include "support/scripted_desktop.h"
#include "support/window_fixtures.h"
#include "ui/afs_properties.h"
#include "ui/external_edit.h"
#include "ui/main_dialog.h"
#include "ui/option_sheet.h"
#include "ui/preview.h"
#include "ui/tree_model.h"
#include "ui/ui_support.h"

using namespace quillon;
using namespace quillon::test;

namespace {

// Each test gets a temporary folder, a scripted desktop and a window of its own. The tests queue
// answers on the desktop or arm a callback for a modal sheet, drive the window through its public
// calls, then check the recorded messages, the settings store and the bytes on disk.
class MainWindow : public ::testing::Test {
protected:
    // App() comes first because Qt needs its application object before a widget is built. The
    // fault injector's state is static and outlives a test, so its counts and armed failures are
    // cleared before the window can touch a file.
    void SetUp() override {
        App();
        cFaultInjector::Reset();
        window = std::make_unique<cMainDialog>(desktop, (dir.Path() / "objects.txt").string());
    }
    // The window goes first, while the desktop it refers to and the folder holding its open file
    // still exist. The injector is reset after it, so that a failure armed here cannot reach the
    // next test.
    void TearDown() override {
        window.reset();
        cFaultInjector::Reset();
    }
    std::string Archive(const std::vector<tWindowObject>& objs, const std::string& name = "t.afs") {
        return dir.Write(name, BuildAfs(objs));
    }
    // Looks the root up afresh on each call, because opening a file replaces the tree. References
    // to nodes taken before an OpenFile must not be used after it. On an empty tree at() throws,
    // so the test fails instead of reading past the end.
    tTreeNode& Root() { return *window->Tree().Roots().at(0); }

    // The order of these members matters: they are destroyed in reverse, so the window would still
    // go before the desktop and the folder if TearDown did not run.
    cWindowTempDir dir;
    cScriptedDesktop desktop;
    std::unique_ptr<cMainDialog> window;
};

}  // namespace

TEST_F(MainWindow, OpensAnArchiveAsACollapsedRootWithFilledGroups) {
    const std::string path = Archive(NamedObjects({"a.xpr", "b.bin", "c.xpr"}));
    window->OpenFile(path);
    EXPECT_TRUE(desktop.messages.empty());
    cTreeModel& m = window->Model();
    ASSERT_EQ(m.rowCount(), 1);
    const QModelIndex root = m.index(0, 0);
    EXPECT_EQ(m.data(root, Qt::DisplayRole).toString().toStdString(), path);
    EXPECT_FALSE(window->TreeView().isExpanded(root));
    // Three objects make two groups, one for each extension, in the order in which the extensions
    // first appear: xpr, then bin.
    ASSERT_EQ(m.rowCount(root), 2);
    EXPECT_EQ(m.rowCount(m.index(0, 0, root)), 2);  // the xpr group holds its objects already
    EXPECT_EQ(window->PathBox().text().toStdString(), path);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("t.afs - Quillon"));
    EXPECT_EQ(window->RecentFiles().at(0), path);

    // Expanding an XPR object through the view adds its three resource groups.
    tTreeNode& obj = *Root().children[0]->children[0];
    window->ExpandItem(&obj);
    EXPECT_EQ(m.rowCount(m.IndexOf(&obj)), 3);
    EXPECT_TRUE(window->IsExpanded(&obj));
}

TEST_F(MainWindow, LooseXprCatAndContentBeforeName) {
    // The text is no valid XPR, yet the file opens without a message and shows three groups. The
    // upper-case extension is enough here, and the contents are left for later.
    const std::string xpr = dir.WriteText("m.XPR", "not parsed yet");
    window->OpenFile(xpr);
    EXPECT_EQ(Root().kind, kKindXprRoot);
    EXPECT_EQ(window->Model().rowCount(window->Model().index(0, 0)), 3);
    const std::string cat = dir.WriteText("m.cat", "x");
    window->OpenFile(cat);
    EXPECT_EQ(Root().kind, kKindCatRoot);
    EXPECT_FALSE(window->Model().hasChildren(window->Model().index(0, 0)));
    // A real archive under an .xpr name must come up as an archive: what the file starts with is
    // looked at before its extension.
    const std::string archiveNamedXpr = Archive(NamedObjects({"a.bin"}), "really.xpr");
    window->OpenFile(archiveNamedXpr);
    EXPECT_EQ(Root().kind, kKindArchiveRoot);
    EXPECT_TRUE(desktop.messages.empty());
}

TEST_F(MainWindow, FilesThatCannotBeShownAreReportedAndTheWindowGoesOn) {
    window->OpenFile(Archive(NamedObjects({"a.bin"})));
    const std::string missing = (dir.Path() / "gone.afs").string();
    // An archive is already open at this point, so the empty tree checked below also shows that a
    // failed open drops the previous file.
    window->OpenFile(missing);
    ASSERT_EQ(desktop.messages.size(), 1u);
    // The message, then the file and the system's reason.
    EXPECT_EQ(desktop.messages[0].text, "Error opening file\r" + missing + ": No such file or directory");
    EXPECT_EQ(desktop.messages[0].caption, "Error");
    EXPECT_EQ(desktop.messages[0].icon, eIcon::None);
    EXPECT_TRUE(window->Tree().Roots().empty());
    // A file that could not be opened leaves its path in the box, whereas a file that opened but
    // was not recognised, as in the next case, leaves the box empty.
    EXPECT_EQ(window->PathBox().text().toStdString(), missing);

    const std::string text = dir.WriteText("notes.txt", "hello");
    window->OpenFile(text);
    ASSERT_EQ(desktop.messages.size(), 2u);
    EXPECT_EQ(desktop.messages[1].text, text + " is not a valid xpr, cat or afs file");
    EXPECT_EQ(desktop.messages[1].caption, "Error");
    EXPECT_EQ(desktop.messages[1].icon, eIcon::Error);
    EXPECT_TRUE(window->PathBox().text().isEmpty());
    EXPECT_FALSE(window->Document().Stream().IsOpen());

    // Starts like an archive, but its table runs past the end of the file.
    std::vector<uint8_t> damaged = {'A', 'F', 'S', 0, 0xff, 0xff, 0, 0, 1, 2, 3, 4};
    // The whole file is only these twelve bytes, so it passes the check of its first bytes and
    // fails when the table is read.
    const std::string bad = dir.Write("bad.afs", damaged);
    window->OpenFile(bad);
    ASSERT_EQ(desktop.messages.size(), 3u);
    // rfind with position 0 matches only at the start, so this checks a prefix and leaves the rest
    // of the message open.
    EXPECT_EQ(desktop.messages[2].text.rfind(bad + " is a damaged afs file", 0), 0u);
    EXPECT_EQ(desktop.messages[2].icon, eIcon::Error);
    EXPECT_TRUE(window->Tree().Roots().empty());
    EXPECT_FALSE(window->Document().Stream().IsOpen());
}

TEST_F(MainWindow, InformationTextFollowsTheSelection) {
    std::vector<tWindowObject> objs = NamedObjects({"obj.xpr", "z.bin"});
    // A length that is no round number can be told apart from the 2048 in the expected text below,
    // where it appears as l77.
    objs[0].length = 77;
    window->OpenFile(Archive(objs));
    EXPECT_EQ(window->InformationText(), "Object Information Goes here");
    tTreeNode& obj = *Root().children[0]->children[0];
    window->Select(&obj);
    EXPECT_EQ(window->InformationText(), "[obj.xpr] l77 0x00000800 Max 2048\r[2004/05/13]-[18:56:30]");
    // The stored text breaks its lines with \r, while the label gets \n in the same place. Code
    // that compares the two has to allow for that.
    EXPECT_EQ(window->InfoBox().text(), QStringLiteral("[obj.xpr] l77 0x00000800 Max 2048\n[2004/05/13]-[18:56:30]"));
    // A numbered item leaves the text as it was; a group empties it.
    window->ExpandItem(&obj);
    tTreeNode& dds = *obj.children[0];
    // The numbered items are built by hand and handed to the tree with std::move, so the test
    // needs no object with real textures in it. The vector must not be used after Attach.
    auto items = cObjectTree::NumberedItems(dds, 2);
    window->Tree().Attach(dds, std::move(items));
    window->Select(dds.children[1].get());
    // Nine characters are exactly the length of "[obj.xpr]", enough to show that the text still
    // belongs to the object selected before.
    EXPECT_EQ(window->InformationText().substr(0, 9), "[obj.xpr]");
    window->Select(&dds);
    EXPECT_EQ(window->InformationText(), "");
    EXPECT_TRUE(window->InfoBox().text().isEmpty());
    // The text keeps its value when another file is opened.
    window->Select(&obj);
    // This replaces the tree, so obj and dds dangle from here on. The information text survives
    // because it is held apart from the nodes.
    window->OpenFile(dir.WriteText("x.cat", "c"));
    EXPECT_EQ(window->InformationText().substr(0, 9), "[obj.xpr]");
}

TEST_F(MainWindow, FindSelectsTheFirstMatchInPreOrderAndSortKeepsTheSelection) {
    window->OpenFile(Archive(NamedObjects({"zeta.xpr", "alpha.xpr", "b.bin"})));
    // The search ignores case: upper-case XPR finds the group whose text is "xpr".
    window->FindObject("XPR");
    EXPECT_EQ(window->SelectedItem(), Root().children[0].get());  // the group comes before its objects
    window->FindObject("alpha");
    tTreeNode* alpha = window->SelectedItem();
    ASSERT_NE(alpha, nullptr);
    // An item's text is the object's name followed by its length in brackets.
    EXPECT_EQ(alpha->text, "alpha.xpr (9)");
    EXPECT_TRUE(window->IsExpanded(alpha->parent));  // shown: its ancestors are expanded
    window->FindObject("nothing like it");
    EXPECT_EQ(window->SelectedItem(), alpha);  // no match: nothing happens
    EXPECT_TRUE(desktop.messages.empty());

    // Sorting moves the nodes and does not rebuild them, so the alpha pointer stays valid. It goes
    // from row 1 to row 0 of its group, ahead of zeta.xpr, and its row field has to follow or the
    // model would give out wrong indexes.
    window->SortTree();
    EXPECT_EQ(window->SelectedItem(), alpha);
    EXPECT_EQ(alpha->row, 0);
    // The group xpr was at row 0 before the sort; bin now stands ahead of it, so it is looked up
    // at row 1.
    const QModelIndex group = window->Model().index(1, 0, window->Model().index(0, 0));
    EXPECT_EQ(window->Model().data(group, Qt::DisplayRole).toString(), QStringLiteral("xpr"));
    EXPECT_EQ(window->Model().data(window->Model().index(0, 0, group), Qt::DisplayRole).toString(),
              QStringLiteral("alpha.xpr (9)"));
}

TEST_F(MainWindow, ShiftF10OpensTheContextMenuOfTheCurrentItemAsTheMenuKeyDoes) {
    window->OpenFile(Archive(NamedObjects({"a.xpr", "b.bin"})));
    window->show();
    window->Setup();
    tTreeNode& obj = *Root().children[1]->children[0];  // b.bin, under its group "bin"
    window->Select(&obj);
    QTreeView& tree = window->TreeView();
    tree.setFocus();
    // The texts of the menu a key opens (closed again at once); empty when none opens.
    auto menuOf = [&](const std::function<void()>& press) {
        // The results are shared pointers copied into the timer's callback, so they stay valid
        // whenever the callback runs.
        auto texts = std::make_shared<QStringList>();
        auto looked = std::make_shared<bool>(false);
        // The look at the popup is queued before the key is pressed, because a menu may run its
        // own event loop and keep the key press from returning until it is closed. The timer then
        // fires inside that loop, reads the texts and closes the menu.
        QTimer::singleShot(0, [texts, looked] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* a : menu->actions()) *texts << a->text();
                menu->close();
            }
            *looked = true;
        });
        // If no menu opens, this returns before the timer has fired. The loop that follows runs
        // events until it has, so a late callback cannot close a menu opened by a later call.
        press();
        while (!*looked) QApplication::processEvents(QEventLoop::AllEvents);
        return *texts;
    };
    QStringList expected;
    // This menu is never shown. It only supplies the texts that the menus opened by keys must
    // match.
    const std::unique_ptr<QMenu> built = window->BuildContextMenu(obj);
    for (QAction* a : built->actions()) expected << a->text();
    // Checking the count first keeps the comparisons below meaningful: menuOf returns an empty
    // list when nothing opens, and that would equal an empty expected list.
    ASSERT_EQ(expected.size(), 7);

    EXPECT_EQ(menuOf([&] { QTest::keyClick(&tree, Qt::Key_F10, Qt::ShiftModifier); }), expected);
    EXPECT_EQ(window->ContextItem(), &obj);
    // The Menu key reaches the view as a keyboard context-menu request at the current item.
    const QPoint at = tree.inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    EXPECT_EQ(menuOf([&] {
                  QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, at, tree.mapToGlobal(at));
                  QApplication::sendEvent(&tree, &menuKey);
              }),
              expected);
    // F10 alone or with other modifiers opens nothing.
    EXPECT_TRUE(menuOf([&] { QTest::keyClick(&tree, Qt::Key_F10); }).isEmpty());
    // The modifiers have to be exactly Shift. A test for the Shift bit alone would also let
    // Ctrl+Shift+F10 through.
    EXPECT_TRUE(menuOf([&] { QTest::keyClick(&tree, Qt::Key_F10, Qt::ShiftModifier | Qt::ControlModifier); }).isEmpty());
    EXPECT_TRUE(desktop.messages.empty());
}

TEST_F(MainWindow, ContextMenuShowsTheEntriesOfTheKindAndGreyedOnesNeverRun) {
    window->OpenFile(Archive(NamedObjects({"a.xpr"})));
    tTreeNode& obj = *Root().children[0]->children[0];
    auto menu = window->BuildContextMenu(obj);
    ASSERT_NE(menu, nullptr);
    QList<QAction*> actions = menu->actions();
    // The count includes separators, the first action being one, so the entries with text start at
    // index 1.
    ASSERT_EQ(actions.size(), 11);
    EXPECT_TRUE(actions[0]->isSeparator());
    EXPECT_FALSE(menu->separatorsCollapsible());  // the leading separator is shown
    // The menu's texts, each with a key of its own.
    EXPECT_EQ(actions[1]->text(), QStringLiteral("&Textures and Transparencies (DUVIvez)"));
    EXPECT_EQ(actions[1]->data().toInt(), 32811);
    EXPECT_EQ(actions[9]->text(), QStringLiteral("&Generate Patch"));
    // Collects the letter after each '&' in lower case, since menu keys ignore case.
    // insert().second is false for a letter already taken: "&Textures..." gives t and "&Generate
    // Patch" gives g, and a second entry with &T would fail.
    std::set<QChar> keys;
    for (QAction* a : actions) {
        if (a->isSeparator()) continue;
        const int at = a->text().indexOf(QLatin1Char('&'));
        ASSERT_GE(at, 0) << a->text().toStdString();
        EXPECT_TRUE(keys.insert(a->text().at(at + 1).toLower()).second) << a->text().toStdString();
    }
    EXPECT_EQ(window->BuildContextMenu(*Root().children[0]), nullptr);  // extension groups have none

    window->ExpandItem(&obj);
    tTreeNode& group = *obj.children[0];
    // The resource group has just been created by expanding the object, and its numbered items are
    // attached only further down. Its menu exists, unlike that of an extension group, but all its
    // entries are disabled.
    auto greyed = window->BuildContextMenu(group);
    ASSERT_NE(greyed, nullptr);
    for (QAction* a : greyed->actions()) {
        if (!a->isSeparator()) {
            EXPECT_FALSE(a->isEnabled());
        }
    }
    window->SetContextItem(&group);
    // RunCommand is called directly here, without a menu in between, so it has to check for itself
    // whether the command is enabled for the context item.
    window->RunCommand(kCmdExportObjects);
    EXPECT_TRUE(desktop.messages.empty());  // greyed: nothing ran

    // An enabled entry runs its command (here cancelled at its first question), and the
    // window goes on.
    window->SetContextItem(&obj);
    window->RunCommand(kCmdExportAllTextures);
    // One recorded question means the command really started and got as far as asking for the DDS
    // type. No answer was queued, and the desktop's default cancels it.
    EXPECT_EQ(desktop.ddsTypeSizeCheckDisabled.size(), 1u);
    EXPECT_TRUE(desktop.messages.empty());
    // The window's contents must be enabled again after a cancelled command, or the user could do
    // nothing more with it.
    EXPECT_TRUE(window->centralWidget()->isEnabled());

    // The command's context names the object under a resource item.
    auto items = cObjectTree::NumberedItems(group, 3);
    // Three items are numbered from 0, so children[2] is resource 2. Its context takes the group
    // kind from its parent and the object index from the object above that.
    window->Tree().Attach(group, std::move(items));
    tCommandContext ctx = window->MakeContext(*group.children[2]);
    EXPECT_EQ(ctx.kind, kKindResource);
    EXPECT_EQ(ctx.resourceNumber, 2);
    EXPECT_EQ(ctx.groupKind, kKindObjectDds);
    EXPECT_EQ(ctx.objectIndex, 0);
    EXPECT_EQ(window->MakeContext(obj).objectIndex, 0);
}

TEST_F(MainWindow, ObjectPropertiesWriteTheEntryOnOkOnlyAfterAChange) {
    const std::string path = Archive(NamedObjects({"a.bin", "b.bin"}));
    window->OpenFile(path);
    tTreeNode& obj = *Root().children[0]->children[1];
    const uint32_t dirOffset = window->Document().Archive().DirectoryOffset();
    // Reads the year of entry 1 straight from the disk: entries are 48 bytes long, and the year
    // stands 32 bytes into its entry, so it is at dirOffset + 80. The pointer into the temporary
    // buffer is valid because the buffer lives until the end of the full expression.
    auto fileYear = [&] { return le::U16(&WindowReadAll(path)[dirOffset + 48 + 32]); };

    // Drives one run of the sheet: checks the titles and the first page, types text into a field
    // of the second page, then clicks the given button. A negative field leaves the page
    // untouched. On that page field 0 is the length, 1 the year and 2 the month.
    auto edit = [](QWidget* w, int field, const char* text, QPushButton* (cPropertySheet::*button)() const) {
        auto* sheet = qobject_cast<cPropertySheet*>(w);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->windowTitle(), QStringLiteral("AFS Object properties"));
        EXPECT_EQ(sheet->Tabs()->tabText(0), QStringLiteral("Header Information"));
        EXPECT_EQ(sheet->Tabs()->tabText(1), QStringLiteral("Auxilliary Information"));
        auto* page1 = qobject_cast<cProp_AFS_Obj_1*>(sheet->Tabs()->widget(0));
        EXPECT_EQ(page1->Field(0), QStringLiteral("b.bin"));
        EXPECT_EQ(page1->Field(2), QStringLiteral("1"));
        EXPECT_EQ(page1->Field(3), QStringLiteral("0x00001000"));
        sheet->Tabs()->setCurrentIndex(1);
        auto* page2 = qobject_cast<cProp_AFS_Obj_2*>(sheet->Tabs()->widget(1));
        if (field >= 0) {
            // Selecting the old text first makes the typed characters replace it instead of being
            // added to it.
            page2->Edit(field)->selectAll();
            QTest::keyClicks(page2->Edit(field), QString::fromLatin1(text));
            EXPECT_TRUE(sheet->ApplyButton()->isEnabled());
        }
        (sheet->*button)()->click();
    };

    // Cancel: nothing changes, in memory or in the file.
    WhenModal([&](QWidget* w) { edit(w, 1, "1999", &cPropertySheet::CancelButton); });
    // The callback is armed before the command runs because the sheet is modal: RunCommand returns
    // only once the sheet has been closed from inside the callback.
    window->SetContextItem(&obj);
    window->RunCommand(kCmdProperties);
    EXPECT_EQ(window->Document().Archive().Directory()[1].year, 2004);
    EXPECT_EQ(fileYear(), 2004);

    // OK without a change writes nothing either.
    cFaultInjector::Reset();
    WhenModal([&](QWidget* w) { edit(w, -1, "", &cPropertySheet::OkButton); });
    window->RunCommand(kCmdProperties);
    // The injector counts writes since its last reset, so zero shows that the file was not written
    // at all, not merely that its bytes came out the same.
    EXPECT_EQ(cFaultInjector::Calls(cFaultInjector::Write), 0);

    // Apply then Cancel: the entry changes in memory but not in the file.
    WhenModal([&](QWidget* w) {
        auto* sheet = qobject_cast<cPropertySheet*>(w);
        sheet->Tabs()->setCurrentIndex(1);
        auto* page2 = qobject_cast<cProp_AFS_Obj_2*>(sheet->Tabs()->widget(1));
        page2->Edit(1)->selectAll();
        QTest::keyClicks(page2->Edit(1), QStringLiteral("2001"));
        sheet->ApplyButton()->click();
        // Apply turns its button off again, since the page then holds nothing that has not been
        // applied.
        EXPECT_FALSE(sheet->ApplyButton()->isEnabled());
        sheet->CancelButton()->click();
    });
    window->RunCommand(kCmdProperties);
    EXPECT_EQ(window->Document().Archive().Directory()[1].year, 2001);
    EXPECT_EQ(fileYear(), 2004);
    window->Select(&obj);
    // The information text is made from the entry in memory when the object is selected, so it
    // shows 2001 while the file still says 2004.
    EXPECT_NE(window->InformationText().find("[2001/05/13]"), std::string::npos);

    // OK after a change writes the 48 bytes in place; the item text keeps the old length.
    WhenModal([&](QWidget* w) { edit(w, 0, "4242", &cPropertySheet::OkButton); });
    window->RunCommand(kCmdProperties);
    EXPECT_EQ(le::U32(&WindowReadAll(path)[dirOffset + 48 + 44]), 4242u);
    // This sheet changed only the length, but OK writes the whole entry. The year 2001, applied
    // earlier and then left in memory by Cancel, therefore reaches the file now.
    EXPECT_EQ(fileYear(), 2001);
    EXPECT_EQ(obj.text, "b.bin (5)");
    EXPECT_TRUE(desktop.messages.empty());
}

// An archive without a name directory: the tree shows the generated names with the table's
// sizes, the information has no date, and the property page cannot write an entry.
TEST_F(MainWindow, ArchiveWithoutADirectoryShowsGeneratedNamesAndRefusesEntryWrites) {
    fixture::cAfsBuilder b(fixture::SmallAfsLayout(0x40));
    b.Layout().withDirectory = false;
    // Both names are empty, so names are made from the index and the contents: data starting with
    // XPR0 gets .xpr, the other gets .bin. The sizes are 4 + 60 = 64 and 5.
    b.Add("", std::string("XPR0") + std::string(60, 'x')).Add("", std::string(5, 'b'));
    // The bytes are kept so that the end of the test can compare the whole file with them.
    const auto bytes = b.Build();
    const std::string path = dir.Write("nodir.afs", bytes);
    window->OpenFile(path);
    EXPECT_TRUE(desktop.messages.empty());
    std::vector<std::string> texts;
    for (auto& group : Root().children)
        for (auto& item : group->children) texts.push_back(item->text);
    // Sorting makes the check independent of the order of the groups in the tree.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"00000.xpr (64)", "00001.bin (5)"}));
    tTreeNode& obj = *Root().children[0]->children[0];
    window->Select(&obj);
    // A date would be written as in [2004/05/13], so a text without any slash has no date in it.
    EXPECT_EQ(window->InformationText().find('/'), std::string::npos) << window->InformationText();

    WhenModal([&](QWidget* w) {
        auto* sheet = qobject_cast<cPropertySheet*>(w);
        ASSERT_NE(sheet, nullptr);
        sheet->Tabs()->setCurrentIndex(1);
        auto* page2 = qobject_cast<cProp_AFS_Obj_2*>(sheet->Tabs()->widget(1));
        page2->Edit(1)->selectAll();
        QTest::keyClicks(page2->Edit(1), QStringLiteral("1999"));
        sheet->OkButton()->click();
        EXPECT_TRUE(sheet->isVisible());  // refused: the sheet stays open
        // A refused OK does not close the sheet. Without this Cancel the modal loop would go on
        // and RunCommand would not return.
        sheet->CancelButton()->click();
    });
    window->SetContextItem(&obj);
    window->RunCommand(kCmdProperties);
    // For an object node the kind is also its index in the directory.
    const uint32_t index = uint32_t(obj.kind);
    const std::string name = window->Document().Archive().Directory()[index].Name();
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, "This archive has no name directory.\rThe length and date of " + name +
                                            " cannot be written.");
    // The refused year must not stay in memory either: the entry keeps 0, not the typed 1999.
    EXPECT_EQ(window->Document().Archive().Directory()[index].year, 0);
    EXPECT_EQ(WindowReadAll(path), bytes);
}

TEST_F(MainWindow, PropertiesRefuseTextThatIsNotANumberAndReportAFailedWrite) {
    // The undo history off: the first write is the entry's own.
    desktop.settings.SetInt(kUndoHistoryKey, 0);
    const std::string path = Archive(NamedObjects({"a.bin"}));
    window->OpenFile(path);
    tTreeNode& obj = *Root().children[0]->children[0];
    WhenModal([&](QWidget* w) {
        auto* sheet = qobject_cast<cPropertySheet*>(w);
        sheet->Tabs()->setCurrentIndex(1);
        auto* page2 = qobject_cast<cProp_AFS_Obj_2*>(sheet->Tabs()->widget(1));
        page2->Edit(2)->selectAll();
        QTest::keyClicks(page2->Edit(2), QStringLiteral("may"));
        // "may" is no integer, so this OK gives the first of the two messages and attempts no
        // write.
        sheet->OkButton()->click();
        EXPECT_TRUE(sheet->isVisible());  // refused: the sheet stays open
        page2->Edit(2)->selectAll();
        // -1 lies within the accepted range of -32768 to 32767. The field holds 16 unsigned bits,
        // so it is stored as 65535, the 0xffff checked below.
        QTest::keyClicks(page2->Edit(2), QStringLiteral("-1"));
        // The failure is armed only after the refused OK, inside the open sheet, so it hits the
        // write caused by the next click.
        cFaultInjector::FailNth(cFaultInjector::Write, 1);
        // No Cancel follows, so this OK has to close the sheet even though the write fails.
        sheet->OkButton()->click();
    });
    window->SetContextItem(&obj);
    window->RunCommand(kCmdProperties);
    ASSERT_EQ(desktop.messages.size(), 2u);
    EXPECT_EQ(desktop.messages[0].text, "Please enter an integer between -32768 and 32767.");
    EXPECT_EQ(desktop.messages[1].caption, "Error");
    EXPECT_EQ(desktop.messages[1].icon, eIcon::Error);
    EXPECT_EQ(desktop.messages[1].text.rfind("Error writing the directory entry of object 0 to the file", 0), 0u);
    // The new value stays in memory after the failed write, so memory and file differ from here
    // on.
    EXPECT_EQ(window->Document().Archive().Directory()[0].month, 0xffff);
    EXPECT_TRUE(window->isEnabled());
    // The result is the unsigned 32-bit wrap of 100 - 2047: 4294967296 - 1947 = 4294965349. A
    // small length is not held at zero, and the test fixes that result.
    EXPECT_EQ(cProp_AFS_Obj_1::MinimumSize(100), 4294965349u);
}

TEST_F(MainWindow, ArchivePropertiesShowNameLengthAndCount) {
    const std::string path = Archive(NamedObjects({"a.bin", "b.bin", "c.bin"}));
    window->OpenFile(path);
    WhenModal([&](QWidget* w) {
        auto* sheet = qobject_cast<cPropertySheet*>(w);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->windowTitle(), QStringLiteral("AFS File properties"));
        auto* page = qobject_cast<cProp_AFS_Page1*>(sheet->Tabs()->widget(0));
        EXPECT_EQ(page->Field(0).toStdString(), path);
        // The length shown is compared with the number of bytes really on the disk, so the test
        // does not depend on how the builder pads the archive.
        EXPECT_EQ(page->Field(1).toULongLong(), WindowReadAll(path).size());
        EXPECT_EQ(page->Field(2), QStringLiteral("3"));
        sheet->OkButton()->click();
    });
    // The same command serves objects and archives; the context item decides which sheet opens.
    window->SetContextItem(&Root());
    window->RunCommand(kCmdProperties);
    EXPECT_EQ(cFaultInjector::Calls(cFaultInjector::Write), 0);
}

TEST_F(MainWindow, OptionsSheetWritesAllFifteenValues) {
    desktop.settings.SetText("ExportDir", "/exports");
    desktop.settings.SetInt("ChkCatXpr", 1);
    window = std::make_unique<cMainDialog>(desktop);  // the sheet reads the store when it is built
    // The store is emptied after the window has read it. Whatever is in it later was therefore
    // written by the sheet, and "/exports" can only come from the values the window already held.
    desktop.settings.m_text.clear();
    desktop.settings.m_int.clear();
    WhenModal([](QWidget* w) {
        auto* sheet = qobject_cast<cOptionSheet*>(w);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Tolv Options"));
        EXPECT_EQ(sheet->Tabs()->tabText(0), QStringLiteral("General Options"));
        EXPECT_EQ(sheet->Tabs()->tabText(1), QStringLiteral("Directory Options"));
        // OK is clicked without any edit and still has to write the full set of values.
        sheet->OkButton()->click();
    });
    window->ShowOptions();
    const cMemorySettings& s = desktop.settings;
    for (const char* k : {"ChkImportSmall", "ChkRemLastFile", "ChkTransparentOn", "ChkCatXpr", "DirRemember",
                          kUndoHistoryKey, kUndoChangesKey, kUndoMegabytesKey})
        EXPECT_EQ(s.m_int.count(k), 1u) << k;
    for (const char* k : cOptionSheet::kDirKeys) EXPECT_EQ(s.m_text.count(k), 1u) << k;
    EXPECT_EQ(s.m_text.count(kExternalEditorKey), 1u);
    // The eight numbers, the external editor and the folder keys make up the total, which leaves
    // six folder keys. The sum also catches a stray key that the checks by name would miss.
    EXPECT_EQ(s.m_int.size() + s.m_text.size(), 15u);
    // The undo history: on, 50 changes, 2 GiB, unless the store says otherwise.
    EXPECT_EQ(s.m_int.at(kUndoHistoryKey), 1);
    EXPECT_EQ(s.m_int.at(kUndoChangesKey), 50);
    EXPECT_EQ(s.m_int.at(kUndoMegabytesKey), 2048);
    EXPECT_EQ(s.m_text.at("ExportDir"), "/exports");
    EXPECT_EQ(s.m_int.at("ChkCatXpr"), 1);
    EXPECT_TRUE(window->Options().ChkCatXpr());

    // A "..." button asks for a folder with its title; the choice and a check box are saved
    // by Apply.
    desktop.folders.push_back(std::string("/patches/out"));
    WhenModal([](QWidget* w) {
        auto* sheet = qobject_cast<cOptionSheet*>(w);
        sheet->Tabs()->setCurrentIndex(1);
        // Index 5 is the last of the six folder fields. The click takes the folder queued above as
        // the user's choice.
        sheet->Dirs()->Browse(5)->click();
        EXPECT_EQ(sheet->Dirs()->Field(5)->text(), QStringLiteral("/patches/out"));
        EXPECT_TRUE(sheet->ApplyButton()->isEnabled());
        // Box 1 is the one stored as ChkRemLastFile. It was off, so one click stores 1; the undo
        // box was on, so one click stores 0 and also disables the field for the number of changes.
        sheet->General()->Box(1)->click();
        sheet->General()->UndoBox()->click();
        EXPECT_FALSE(sheet->General()->UndoChanges()->isEnabled());
        sheet->ApplyButton()->click();
        // Cancel after Apply only closes the sheet. The values checked below must still be in the
        // store afterwards.
        sheet->CancelButton()->click();
    });
    window->ShowOptions();
    EXPECT_EQ(desktop.folderTitles.at(0), "Patch Output directory");
    EXPECT_EQ(desktop.settings.GetText("PatchOutDir"), "/patches/out");
    EXPECT_EQ(desktop.settings.GetInt("ChkRemLastFile"), 1);
    EXPECT_EQ(desktop.settings.GetInt(kUndoHistoryKey), 0);
}

TEST_F(MainWindow, TheStartUpFileOpensOnceTheWindowIsOnTheScreen) {
    // Notes for every message whether the window was on the screen when it came.
    struct tWatchingDesktop : cScriptedDesktop {
        QWidget* window = nullptr;
        std::vector<bool> onScreen;
        eAnswer Message(const std::string& text, const std::string& caption, eButtons buttons,
                        eIcon icon) override {
            // Being visible is not enough: isVisible() is true as soon as show() is called, while
            // isExposed() waits until the platform has put the window on the screen. The native
            // handle may still be null before that, so it is tested first.
            onScreen.push_back(window && window->isVisible() && window->windowHandle() &&
                               window->windowHandle()->isExposed());
            return cScriptedDesktop::Message(text, caption, buttons, icon);
        }
    };
    auto settle = [](cMainDialog& w) {
        // Runs events until the start-up file has been dealt with. The limit on the rounds makes a
        // file that stays pending fail the checks below instead of hanging the test.
        for (int i = 0; i < 10000 && w.StartupFilePending(); ++i) QApplication::processEvents();
        QApplication::processEvents();
    };
    const std::string objects = (dir.Path() / "objects.txt").string();
    const std::string gone = (dir.Path() / "gone.afs").string();

    // The last file reopens when the option asks for it; a missing one is reported over
    // the window, once it is shown.
    tWatchingDesktop watching;
    watching.settings.SetInt("ChkRemLastFile", 1);
    watching.settings.SetText("LastFile", gone);
    {
        cMainDialog w(watching, objects);
        watching.window = &w;
        w.show();
        w.Setup();
        settle(w);
        EXPECT_EQ(watching.Texts(), (std::vector<std::string>{"Error opening file\r" + gone + ": No such file or directory"}));
        // One entry that is true means a single message, and that it came after the window was
        // exposed.
        EXPECT_EQ(watching.onScreen, std::vector<bool>{true});
        EXPECT_TRUE(w.Tree().Roots().empty());
        EXPECT_EQ(w.PathBox().text().toStdString(), gone);
        // The size the window has after Setup is also the smallest it may be given.
        EXPECT_EQ(w.minimumSize(), w.size());
        // The desktop outlives this window, so the pointer is cleared before the window goes and
        // no later message can follow it.
        watching.window = nullptr;
    }
    // A file the user opens before then is kept; the start-up file is not opened over it.
    watching.messages.clear();
    const std::string chosen = Archive(NamedObjects({"a.bin"}));
    {
        cMainDialog w(watching, objects);
        w.show();
        w.Setup();
        // Opened after Setup but before any event has run, so the start-up file is still waiting.
        // The store still names the missing file, so opening it after all would show up as a
        // message below.
        w.OpenFile(chosen);
        settle(w);
        // gtest evaluates the streamed text only when the check fails, so front() is not called on
        // an empty log when there were no messages.
        EXPECT_TRUE(watching.messages.empty()) << watching.Log().front();
        ASSERT_EQ(w.Tree().Roots().size(), 1u);
        EXPECT_EQ(w.Tree().Roots()[0]->text, chosen);
    }
}

TEST_F(MainWindow, StartUpAndTheBrowseButton) {
    // The last file reopens when the option asks for it; a missing one is reported.
    desktop.settings.SetInt("ChkRemLastFile", 1);
    desktop.settings.SetText("LastFile", (dir.Path() / "gone.afs").string());
    window->Setup();  // not shown: opened at once
    ASSERT_EQ(desktop.Texts(), (std::vector<std::string>{"Error opening file\r" + (dir.Path() / "gone.afs").string() +
                                                          ": No such file or directory"}));
    EXPECT_TRUE(window->Tree().Roots().empty());
    EXPECT_EQ(window->minimumSize(), window->size());

    // A file named on the command line is opened instead.
    const std::string path = Archive(NamedObjects({"a.bin"}));
    // LastFile still names the missing file here and its option is still on, so the path given to
    // Setup has to take precedence over both.
    cMainDialog second(desktop);
    second.Setup(path);
    EXPECT_EQ(second.Tree().Roots().at(0)->text, path);

    // "...": the chosen file is stored as LastFile even when it does not open.
    desktop.settings.SetText("WorkDir", "/work/afs");
    const std::string chosen = (dir.Path() / "also-gone.afs").string();
    desktop.files.push_back(chosen);
    // Whatever stands in the path box is offered as the file name in the dialog, while the folder
    // comes from the WorkDir setting.
    window->PathBox().setText(QStringLiteral("/proposed.afs"));
    window->BrowseButton().click();
    ASSERT_EQ(desktop.fileRequests.size(), 1u);
    const tFileRequest& r = desktop.fileRequests[0];
    // The filter is a list of description and pattern pairs separated by '|' and closed by "||".
    EXPECT_EQ(r.filter, "AFS/Xpr/Cat Files (*.afs;*.xpr;*.cat)|*.afs;*.xpr;*.cat|All Files (*.*)|*.*||");
    EXPECT_EQ(r.defaultExt, "*.afs");
    EXPECT_EQ(r.proposedName, "/proposed.afs");
    EXPECT_EQ(r.initialDir, "/work/afs");
    EXPECT_EQ(r.flags, kFileMustExist | kHideReadOnly);
    EXPECT_EQ(desktop.settings.GetText("LastFile"), chosen);
    // One message comes from the missing start-up file and one from the chosen file; the second
    // window must have added none.
    EXPECT_EQ(desktop.messages.size(), 2u);
}

TEST_F(MainWindow, LayoutFollowsTheSize) {
    window->show();
    window->Setup();
    window->resize(1000, 700);
    // Lets the pending resize and layout events run before the positions are read.
    QApplication::processEvents();
    const QWidget* client = window->centralWidget();
    // Positions are worked out from the client area, not the outer window. For W = 1000 and H =
    // 700, half is 500: the tree gets QRect(6, 12, 476, 676) and the information box starts at x =
    // 497 with a width of 494. An odd width loses its last pixel in the division.
    const int W = client->width(), H = client->height(), half = W / 2;
    EXPECT_EQ(window->TreeView().geometry(), QRect(6, 12, half - 24, H - 24));
    EXPECT_EQ(window->ExitButton().x(), W - window->ExitButton().width() - 12);
    EXPECT_EQ(window->PathBox().x(), half - 3);
    EXPECT_EQ(window->InfoBox().geometry(), QRect(half - 3, window->ExitButton().height() + 24, half - 6, 48));
    const QRect p = window->Preview().geometry();
    EXPECT_EQ(p.x(), half - 3);
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height, hence
    // the + 1.
    EXPECT_EQ(p.bottom() + 1, H - 12);
}

TEST_F(MainWindow, ANewTreeNeverMatchesTheRememberedXprItem) {
    const std::string path = Archive(NamedObjects({"a.xpr"}));
    window->OpenFile(path);
    window->RememberXprItem(Root());
    EXPECT_TRUE(window->IsRememberedXprItem(Root()));
    // The new root has the same path and kind as the old one and may even be given the same
    // address, so none of these is enough to recognise the remembered item.
    window->OpenFile(path);
    EXPECT_FALSE(window->IsRememberedXprItem(Root()));
}

TEST_F(MainWindow, ADroppedFileIsOpened) {
    const std::string path = Archive(NamedObjects({"a.bin"}));
    QMimeData mime;
    // The event objects keep only a pointer to the mime data, so it has to outlive both of them.
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers straight to the window. A real drag delivers the drop only if the enter
    // event was accepted, so acceptance is checked on its own.
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    ASSERT_EQ(window->Tree().Roots().size(), 1u);
    EXPECT_EQ(Root().text, path);
}

TEST_F(MainWindow, FocusAloneDoesNotChangeTheInformationText) {
    window->show();
    window->Setup();
    window->OpenFile(Archive(NamedObjects({"a.bin"})));
    window->activateWindow();
    // A tree view that gets the focus without a current item may make its first item current
    // without selecting it. The information text must follow the selection, not the current item,
    // and so stays as it was at the start.
    window->TreeView().setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(window->InformationText(), "Object Information Goes here");
    EXPECT_EQ(window->SelectedItem(), nullptr);
}

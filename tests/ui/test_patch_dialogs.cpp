// The two patch dialogs: the object tree and its selection rules, and the option boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "core/afs_file.h"
#include "core/binary_file.h"
#include "support/patch_fixtures.h"
#include "ui/afs_subobject_dialog.h"
#include "ui/batch_patch_options.h"

namespace quillon::test {
namespace {

// Qt allows one QApplication per process, and a widget built without one aborts the program. The
// instance is created on the first call and stays for later tests, which find it through
// instance().
void EnsureApp() {
    if (QApplication::instance()) return;
    // QApplication keeps a reference to argc and the argv pointer for its whole life, so all three
    // must be static and not locals of this call.
    static int argc = 1;
    static char name[] = "quillon_ui_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// The archive holds five objects numbered in the order given: a.xpr 0, b.cat 1, c.xpr 2, d 3,
// E.XPR 4. The indices in the tests below rest on this order. Members are destroyed in reverse, so
// m_dir outlives the file opened inside it.
class PatchDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        WriteBytes(m_dir.File("o.afs"),
                   BuildPatchAfs({{"a.xpr", {1}}, {"b.cat", {2}}, {"c.xpr", {3}}, {"d", {4}}, {"E.XPR", {5}}}));
        ASSERT_TRUE(m_file.Open(m_dir.File("o.afs"), cBinaryFile::eMode::Read));
        ASSERT_TRUE(m_afs.Load(m_file).IsOk());
    }
    cScratchDir m_dir;
    cBinaryFile m_file;
    cAfsFile m_afs;
};

// Takes the column 0 text of the direct children only, in tree order, so a comparison checks the
// order as well as the names.
QStringList Children(QTreeWidgetItem* item) {
    QStringList out;
    for (int i = 0; i < item->childCount(); ++i) out << item->child(i)->text(0);
    return out;
}

TEST_F(PatchDialogs, SubobjectTreeByExtension) {
    int index = 2;
    // The dialog takes index by reference and writes to it as the selection moves, so the variable
    // must outlive the dialog.
    cAfsSubobjectDialog dlg(nullptr, m_afs, index, "Select Original file to generate patch from", "o.afs");
    EXPECT_EQ(dlg.windowTitle(), "Select Object within Afs file");
    EXPECT_EQ(dlg.findChild<QLineEdit*>("fileName")->text(), "o.afs");
    EXPECT_TRUE(dlg.findChild<QLineEdit*>("fileName")->isReadOnly());
    QTreeWidget* tree = dlg.Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), "o.afs");
    // Groups follow the first appearance of each extension and differ by case, so .XPR is not
    // merged into .xpr. The object d has no extension and falls into the group with the empty
    // text.
    EXPECT_EQ(Children(root), (QStringList{".xpr", ".cat", "", ".XPR"}));
    EXPECT_EQ(Children(root->child(0)), (QStringList{"a.xpr", "c.xpr"}));
    EXPECT_EQ(Children(root->child(2)), (QStringList{"d"}));
    EXPECT_EQ(root->child(0)->data(0, Qt::UserRole).toInt(), -1);
    // Preselected: c.xpr, index 2.
    EXPECT_EQ(tree->currentItem()->text(0), "c.xpr");
    EXPECT_EQ(index, 2);
    // Selecting d stores 3; an extension item stores -1 and OK is refused.
    tree->setCurrentItem(root->child(2)->child(0));
    EXPECT_EQ(index, 3);
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    tree->setCurrentItem(root->child(1));
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    // Calling accept() directly goes round the disabled button, so this checks the dialog's own
    // test of the selection.
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(dlg.isVisible());
    // Back on an object, OK closes with OK.
    dlg.show();
    tree->setCurrentItem(root->child(3)->child(0));
    EXPECT_EQ(index, 4);
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(index, 4);
}

TEST_F(PatchDialogs, SubobjectPreselectionRootCancelAndOutOfRange) {
    {
        // Index 0 selects the root and not a.xpr, although a.xpr is object 0.
        int index = 0;
        cAfsSubobjectDialog dlg(nullptr, m_afs, index, "l", "o.afs");
        EXPECT_EQ(dlg.Tree()->currentItem(), dlg.Tree()->topLevelItem(0));
        EXPECT_TRUE(dlg.OkButton()->isEnabled());  // the root yields object 0
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(index, 0);
    }
    {
        int index = 3;
        cAfsSubobjectDialog dlg(nullptr, m_afs, index, "l", "o.afs");
        // Cancel overwrites the caller's valid 3 with -1.
        dlg.findChild<QPushButton*>("cancel")->click();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_EQ(index, -1);
    }
    {
        // No object has the caller's index (the open archive is longer than this one).
        int index = 12;
        cAfsSubobjectDialog dlg(nullptr, m_afs, index, "l", "o.afs");
        // Index 12 lies outside 0 to 4, so nothing is selected and the value stays untouched,
        // unlike after Cancel. A caller must look at the result and not only for -1.
        EXPECT_TRUE(dlg.Tree()->selectedItems().isEmpty());
        EXPECT_FALSE(dlg.OkButton()->isEnabled());
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_EQ(index, 12);
    }
}

TEST(BatchPatchOptionsDialog, EnablingAndValues) {
    EnsureApp();
    cBatchPatchOptions dlg;
    EXPECT_EQ(dlg.windowTitle(), "Select Batch Patch Options");
    for (QCheckBox* b : {dlg.m_all, dlg.m_xpr, dlg.m_cat, dlg.m_itm, dlg.m_onlyWithString}) {
        EXPECT_FALSE(b->isChecked());
        EXPECT_TRUE(b->isEnabled());
    }
    EXPECT_EQ(dlg.m_all->text(), "&All");
    EXPECT_EQ(dlg.m_onlyWithString->text(), "&Only files with this string");
    EXPECT_FALSE(dlg.m_search->isEnabled());
    EXPECT_TRUE(dlg.m_search->text().isEmpty());

    // The .xpr box is checked first so that checking All is seen to clear it as well as disable
    // it.
    dlg.m_xpr->click();
    dlg.m_all->click();
    for (QCheckBox* b : {dlg.m_xpr, dlg.m_cat, dlg.m_itm}) {
        EXPECT_FALSE(b->isChecked());
        EXPECT_FALSE(b->isEnabled());
    }
    // Unchecking All enables the boxes again but does not bring back the earlier check, which is
    // why Values() reports xpr as false at the end.
    dlg.m_all->click();
    for (QCheckBox* b : {dlg.m_xpr, dlg.m_cat, dlg.m_itm}) EXPECT_TRUE(b->isEnabled());

    dlg.m_onlyWithString->click();
    EXPECT_TRUE(dlg.m_search->isEnabled());
    QTest::keyClicks(dlg.m_search, "face");
    dlg.m_onlyWithString->click();
    EXPECT_FALSE(dlg.m_search->isEnabled());
    EXPECT_TRUE(dlg.m_search->text().isEmpty());

    dlg.m_cat->click();
    dlg.m_onlyWithString->click();
    QTest::keyClicks(dlg.m_search, "Head");
    auto v = dlg.Values();
    EXPECT_FALSE(v.all);
    EXPECT_FALSE(v.xpr);
    EXPECT_TRUE(v.cat);
    EXPECT_FALSE(v.itm);
    EXPECT_TRUE(v.onlyWithString);
    // Only "Head" is left, not "faceHead", because switching the string option off emptied the
    // field.
    EXPECT_EQ(v.searchText, "Head");
}

}  // namespace
}  // namespace quillon::test

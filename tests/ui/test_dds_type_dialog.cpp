// "Import/Export Format": rows, initial state, the greyed size check of the export, and
// the answers of OK and Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include "ui/dds_type_dialog.h"
#include "ui/dialogs.h"

namespace quillon {
namespace {

// Reuses an application that another test has already made, since Qt allows one per process.
// QApplication keeps references to argc and argv, so they are static and outlive the call.
QApplication& App() {
    static int argc = 1;
    static char name[] = "quillon_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = qApp ? static_cast<QApplication*>(qApp) : new QApplication(argc, argv);
    return *app;
}

TEST(DdsTypeDialog, RowsAndInitialState) {
    App();
    // True stands for the export and false for the import. The two modes enable opposite controls:
    // the size check and its explanation on import, the file type list on export.
    for (bool disabled : {true, false}) {
        cDDSTypeDialog dialog(nullptr, disabled);
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Import/Export Format");
        ASSERT_EQ(dialog.SchemeList()->count(), 3);
        EXPECT_EQ(dialog.SchemeList()->itemText(0).toStdString(), "Quillon  (FILE.##.dds 0 based)");
        EXPECT_EQ(dialog.SchemeList()->itemText(1).toStdString(), "Miteexpr FILE.XPR-#.dds 1 based)");
        EXPECT_EQ(dialog.SchemeList()->itemText(2).toStdString(), "xpression FILE##.dds 0 based");
        EXPECT_EQ(dialog.SchemeList()->currentIndex(), 0);
        EXPECT_EQ(dialog.SizeCheck()->text().toStdString(), "Check dds file sizes ?");
        EXPECT_FALSE(dialog.SizeCheck()->isChecked());
        EXPECT_EQ(dialog.Explanation()->text().toStdString(), cDDSTypeDialog::kExplanation);
        EXPECT_EQ(dialog.SizeCheck()->isEnabled(), !disabled);
        EXPECT_EQ(dialog.Explanation()->isEnabled(), !disabled);
        // The file type of the export, DDS first; the import takes both kinds of file.
        ASSERT_EQ(dialog.FileTypeList()->count(), 2);
        EXPECT_EQ(dialog.FileTypeList()->itemText(0).toStdString(), "DDS");
        EXPECT_EQ(dialog.FileTypeList()->itemText(1).toStdString(), "PNG");
        EXPECT_EQ(dialog.FileTypeList()->currentIndex(), 0);
        EXPECT_EQ(dialog.FileTypeList()->isEnabled(), disabled);
        // On the export (size check disabled) the box says what it does there.
        EXPECT_EQ(dialog.MipmapsCheck()->text().toStdString(), disabled ? "Export mip maps" : "Import mip maps");
        // Unlike the other two options, mip maps can be chosen in both modes; only the label
        // differs.
        EXPECT_FALSE(dialog.MipmapsCheck()->isChecked());
        EXPECT_TRUE(dialog.MipmapsCheck()->isEnabled());
        EXPECT_EQ(dialog.OkButton()->text().toStdString(), "OK");
        EXPECT_EQ(dialog.CancelButton()->text().toStdString(), "Cancel");
    }
}

// Runs the dialog through RunDdsTypeDialog and acts on it once it is shown.
std::optional<tDdsTypeAnswer> RunWith(bool disabled, std::function<void(cDDSTypeDialog&)> act) {
    // The callback has to close the dialog, or the modal call below never returns. The result is
    // empty when the dialog was cancelled.
    App();
    // Queued first because RunDdsTypeDialog blocks; the timer then fires in the dialog's own event
    // loop. The callback is captured by copy.
    QTimer::singleShot(0, [act] {
        // The dialog is made inside RunDdsTypeDialog and never handed out, so it is looked up
        // among the top-level windows. The visibility test passes over one that is not on screen.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<cDDSTypeDialog*>(w); d && d->isVisible()) act(*d);
    });
    return RunDdsTypeDialog(nullptr, disabled);
}

TEST(DdsTypeDialog, OkReturnsSchemeAndCheckBox) {
    // The scheme comes back as the row's index, so picking row 2 gives 2. Options left alone keep
    // their unchecked or first-row defaults.
    auto answer = RunWith(false, [](cDDSTypeDialog& d) {
        d.SchemeList()->setCurrentIndex(2);
        d.SizeCheck()->click();
        QTest::mouseClick(d.OkButton(), Qt::LeftButton);
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->scheme, 2);
    EXPECT_TRUE(answer->checkSizes);
    EXPECT_FALSE(answer->png);
    EXPECT_FALSE(answer->mipmaps);

    answer = RunWith(true, [](cDDSTypeDialog& d) {
        d.SchemeList()->setCurrentIndex(1);
        // Qt ignores click() on a disabled button, so checkSizes stays false in the answer.
        d.SizeCheck()->click();  // greyed: no effect
        QTest::mouseClick(d.OkButton(), Qt::LeftButton);
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->scheme, 1);
    EXPECT_FALSE(answer->checkSizes);

    // Row 1 of the file type list is PNG, which comes back as the png flag.
    answer = RunWith(true, [](cDDSTypeDialog& d) {
        d.FileTypeList()->setCurrentIndex(1);
        d.MipmapsCheck()->click();
        QTest::mouseClick(d.OkButton(), Qt::LeftButton);
    });
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->png);
    EXPECT_TRUE(answer->mipmaps);
}

TEST(DdsTypeDialog, CancelAndEscapeReturnNothing) {
    EXPECT_FALSE(RunWith(false, [](cDDSTypeDialog& d) { QTest::mouseClick(d.CancelButton(), Qt::LeftButton); }));
    // The key goes to the dialog itself, where QDialog treats Escape as reject, so it ends in the
    // same empty answer as Cancel.
    EXPECT_FALSE(RunWith(false, [](cDDSTypeDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }));
}

}  // namespace
}  // namespace quillon

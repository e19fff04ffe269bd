// cOptionSheet: "Tolv Options", the General and Directory pages that edit the settings.
// The values are read from the store once, when the sheet is built; OK or Apply writes all
// fifteen back (the eleven of the pages' first fields, the three of the undo history and the
// program for edits in another program).
// The sheet lives as long as the main window.
#pragma once
#include <array>
#include <string>

#include "ui/property_sheet.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace quillon {

class cDesktop;
class cSettings;

struct tOptionValues {
    int chkImportSmall = 0, chkRemLastFile = 0, chkTransparentOn = 0, chkCatXpr = 0, dirRemember = 0;
    std::array<std::string, 6> dirs;  // WorkDir, ImportDir, ExportDir, OriginalDir, PatchInDir, PatchOutDir
    int undoHistory = 1, undoChanges = 50, undoMegabytes = 2048;
    std::string externalEditor;  // "": the desktop's program for the file's type
};

class cOptionPageGeneral : public cPropertyPage {
    Q_OBJECT
public:
    explicit cOptionPageGeneral(cDesktop& desktop, QWidget* parent = nullptr);
    QCheckBox* Box(int n) const { return m_boxes[size_t(n)]; }
    QCheckBox* UndoBox() const { return m_undo; }
    QSpinBox* UndoChanges() const { return m_undoChanges; }
    QSpinBox* UndoMegabytes() const { return m_undoMegabytes; }
    QLineEdit* EditorField() const { return m_editor; }
    QPushButton* EditorBrowse() const { return m_editorBrowse; }
    void Show(const tOptionValues& v);
    void Take(tOptionValues& v) const;

private:
    cDesktop& m_desktop;
    QLineEdit* m_editor = nullptr;
    QPushButton* m_editorBrowse = nullptr;
    std::array<QCheckBox*, 4> m_boxes{};
    QCheckBox* m_undo = nullptr;
    QSpinBox* m_undoChanges = nullptr;
    QSpinBox* m_undoMegabytes = nullptr;
};

class cOptionPageDirs : public cPropertyPage {
    Q_OBJECT
public:
    cOptionPageDirs(cDesktop& desktop, QWidget* parent = nullptr);
    QCheckBox* Remember() const { return m_remember; }
    QLineEdit* Field(int n) const { return m_fields[size_t(n)]; }
    QPushButton* Browse(int n) const { return m_browse[size_t(n)]; }
    void Show(const tOptionValues& v);
    void Take(tOptionValues& v) const;

private:
    cDesktop& m_desktop;
    QCheckBox* m_remember = nullptr;
    std::array<QLineEdit*, 6> m_fields{};
    std::array<QPushButton*, 6> m_browse{};
};

class cOptionSheet : public cPropertySheet {
    Q_OBJECT
public:
    cOptionSheet(cDesktop& desktop, QWidget* parent = nullptr);
    // Runs the sheet modally with the values as last applied in it.
    int Run();
    cOptionPageGeneral* General() const { return m_general; }
    cOptionPageDirs* Dirs() const { return m_dirs; }
    const tOptionValues& Values() const { return m_values; }
    // "ChkCatXpr" as last applied in the sheet.
    bool ChkCatXpr() const { return m_values.chkCatXpr != 0; }

    static const char* const kDirKeys[6];

private:
    void Save();

    cSettings& m_settings;
    tOptionValues m_values;
    cOptionPageGeneral* m_general;
    cOptionPageDirs* m_dirs;
};

}  // namespace quillon

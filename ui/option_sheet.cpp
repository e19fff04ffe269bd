/*
 * Moves the options between the settings store, one tOptionValues and the controls of two pages.
 * The sheet's constructor loads m_values from the store and Show fills the pages from it; edits
 * stay in the controls until Save has each page Take its share back into m_values and then writes
 * the store. A run cancelled without Apply thus changes neither m_values nor the store. The
 * connections mix Qt signals that only the user fires (clicked, textEdited) with ones that setting
 * a value in code fires too (toggled, valueChanged), which decides where SetModified is called or
 * put back by hand.
 */
#include "ui/option_sheet.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "app/desktop.h"
#include "ui/external_edit.h"
#include "ui/pictures.h"

namespace quillon {

// The position in this array ties everything about a directory together: the same index picks its
// label, its dialog title, its entry in tOptionValues::dirs and its row on the page. Reordering
// one array alone would store a path under another directory's key.
const char* const cOptionSheet::kDirKeys[6] = {"WorkDir", "ImportDir", "ExportDir", "OriginalDir", "PatchInDir", "PatchOutDir"};

namespace {
const char* const kDirLabels[6] = {"Working AFS/XPR Files", "Import files", "Export Files",
                                   "Original AFS files",    "Patch Input",  "Patch Output"};
const char* const kDirTitles[6] = {"Working directory", "Import directory",      "Export directory",
                                   "Original directory", "Patch Input directory", "Patch Output directory"};
}  // namespace

// The order of the texts fixes the meaning of m_boxes: Show and Take address the boxes by the same
// positions 0 to 3, so a new text needs a matching change in both and in the array's size.
cOptionPageGeneral::cOptionPageGeneral(cDesktop& desktop, QWidget* parent)
    : cPropertyPage(QStringLiteral("General Options"), parent), m_desktop(desktop) {
    auto* layout = new QVBoxLayout(this);
    const char* texts[4] = {"&Allow import of smaller object without afs resize", "&Remember last file opened",
                            "&Show transparency on by default", "&Export cat file with xpr"};
    for (int i = 0; i < 4; ++i) {
        m_boxes[size_t(i)] = new QCheckBox(QString::fromLatin1(texts[i]), this);
        layout->addWidget(m_boxes[size_t(i)]);
        // clicked is not emitted by setChecked, so filling the page in Show does not count as an
        // edit.
        connect(m_boxes[size_t(i)], &QCheckBox::clicked, this, [this] { SetModified(); });
    }

    // The undo history of changes written into the open file.
    auto* undo = new QGroupBox(QStringLiteral("Undo"), this);
    auto* grid = new QGridLayout(undo);
    m_undo = new QCheckBox(QStringLiteral("&Keep the bytes that changes in place overwrite, for Undo"), undo);
    m_undoChanges = new QSpinBox(undo);
    // The range has to be set before Show gives the box a value: a QSpinBox stops at 99 by
    // default, so a size of 2048 would be cut to 99. The lower bound of 1 matches the one the
    // sheet applies to stored values.
    m_undoChanges->setRange(1, 100000);
    m_undoMegabytes = new QSpinBox(undo);
    m_undoMegabytes->setRange(1, 1024 * 1024);
    m_undoMegabytes->setSuffix(QStringLiteral(" MiB"));
    auto* changesLabel = new QLabel(QStringLiteral("Changes &kept for each file, at most"), undo);
    changesLabel->setBuddy(m_undoChanges);
    auto* bytesLabel = new QLabel(QStringLiteral("History &size for each file, at most"), undo);
    bytesLabel->setBuddy(m_undoMegabytes);
    // The history drops the oldest changes over all files past four times the size per file.
    auto* totalLabel =
        new QLabel(QStringLiteral("The history of all files together keeps at most four times this size."), undo);
    totalLabel->setWordWrap(true);
    grid->addWidget(m_undo, 0, 0, 1, 2);
    grid->addWidget(changesLabel, 1, 0);
    grid->addWidget(m_undoChanges, 1, 1);
    grid->addWidget(bytesLabel, 2, 0);
    grid->addWidget(m_undoMegabytes, 2, 1);
    grid->addWidget(totalLabel, 3, 0, 1, 2);
    layout->addWidget(undo);
    // toggled also follows a setChecked from code, so the two limits are greyed with the box
    // whoever changes it. It stays silent when the state does not change.
    connect(m_undo, &QCheckBox::toggled, this, [this](bool on) {
        m_undoChanges->setEnabled(on);
        m_undoMegabytes->setEnabled(on);
    });
    connect(m_undo, &QCheckBox::clicked, this, [this] { SetModified(); });
    // valueChanged fires for setValue as well as for typing, which is why Show has to put the
    // page's modified state back afterwards.
    connect(m_undoChanges, &QSpinBox::valueChanged, this, [this] { SetModified(); });
    connect(m_undoMegabytes, &QSpinBox::valueChanged, this, [this] { SetModified(); });

    // The program "Edit in external program" opens files with; none: the desktop's own.
    auto* editing = new QGroupBox(QStringLiteral("Edit in external program"), this);
    auto* row = new QGridLayout(editing);
    m_editor = new QLineEdit(editing);
    m_editor->setPlaceholderText(QStringLiteral("The desktop's program for the file's type"));
    auto* editorLabel = new QLabel(QStringLiteral("&Program"), editing);
    editorLabel->setBuddy(m_editor);
    m_editorBrowse = new QPushButton(QStringLiteral("..."), editing);
    m_editorBrowse->setFixedWidth(32);
    row->addWidget(editorLabel, 0, 0);
    row->addWidget(m_editor, 0, 1);
    row->addWidget(m_editorBrowse, 0, 2);
    layout->addWidget(editing);
    connect(m_editor, &QLineEdit::textEdited, this, [this] { SetModified(); });
    connect(m_editorBrowse, &QPushButton::clicked, this, [this] {
        tFileRequest request;
        request.title = "Program for edits";
        request.filter = "All Files (*)|*||";
        request.flags = kFileMustExist | kHideReadOnly;
        // An empty result leaves the field and the modified state alone. A chosen path is set with
        // setText, which does not emit textEdited, so the page is marked by hand.
        if (const std::optional<std::string> chosen = m_desktop.ChooseFile(request)) {
            m_editor->setText(QString::fromStdString(*chosen));
            SetModified();
        }
    });
    layout->addStretch(1);
}

void cOptionPageGeneral::Show(const tOptionValues& v) {
    const int values[4] = {v.chkImportSmall, v.chkRemLastFile, v.chkTransparentOn, v.chkCatXpr};
    for (int i = 0; i < 4; ++i) m_boxes[size_t(i)]->setChecked(values[i] != 0);
    // Shown without marking the page changed.
    const bool wasModified = IsModified();
    m_undo->setChecked(v.undoHistory != 0);
    // Needed besides the toggled connection: a new check box is unchecked, so showing undoHistory
    // 0 for the first time changes nothing, emits nothing and would leave both limits enabled.
    m_undoChanges->setEnabled(v.undoHistory != 0);
    m_undoMegabytes->setEnabled(v.undoHistory != 0);
    // The spin box clamps to its range: a stored 200000 is shown as 100000, and the next Save
    // writes 100000.
    m_undoChanges->setValue(v.undoChanges);
    m_undoMegabytes->setValue(v.undoMegabytes);
    m_editor->setText(QString::fromStdString(v.externalEditor));
    SetModified(wasModified);
}

// Writes only this page's fields and leaves the directory values in v untouched, so both pages can
// fill the same struct one after the other.
void cOptionPageGeneral::Take(tOptionValues& v) const {
    v.chkImportSmall = m_boxes[0]->isChecked() ? 1 : 0;
    v.chkRemLastFile = m_boxes[1]->isChecked() ? 1 : 0;
    v.chkTransparentOn = m_boxes[2]->isChecked() ? 1 : 0;
    v.chkCatXpr = m_boxes[3]->isChecked() ? 1 : 0;
    v.undoHistory = m_undo->isChecked() ? 1 : 0;
    v.undoChanges = m_undoChanges->value();
    v.undoMegabytes = m_undoMegabytes->value();
    v.externalEditor = m_editor->text().toStdString();
}

cOptionPageDirs::cOptionPageDirs(cDesktop& desktop, QWidget* parent)
    : cPropertyPage(QStringLiteral("Directory Options"), parent), m_desktop(desktop) {
    auto* layout = new QVBoxLayout(this);
    m_remember = new QCheckBox(QStringLiteral("&Remember last directory (during directory browsing)"), this);
    connect(m_remember, &QCheckBox::clicked, this, [this] { SetModified(); });
    layout->addWidget(m_remember);
    auto* heading = new QLabel(QStringLiteral("Default Directories"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto* grid = new QGridLayout;
    for (int i = 0; i < 6; ++i) {
        auto* label = new QLabel(QString::fromLatin1(kDirLabels[i]), this);
        m_fields[size_t(i)] = new QLineEdit(this);
        m_fields[size_t(i)]->setMinimumWidth(260);
        label->setBuddy(m_fields[size_t(i)]);
        m_browse[size_t(i)] = new QPushButton(QStringLiteral("..."), this);
        m_browse[size_t(i)]->setFixedWidth(32);
        grid->addWidget(label, i, 0);
        grid->addWidget(m_fields[size_t(i)], i, 1);
        grid->addWidget(m_browse[size_t(i)], i, 2);
        connect(m_fields[size_t(i)], &QLineEdit::textEdited, this, [this] { SetModified(); });
        // i is captured by value because the click comes long after the loop has ended. The
        // field's current text is passed along to the folder dialog, and any result but kFolderOk
        // leaves the field as it was.
        connect(m_browse[size_t(i)], &QPushButton::clicked, this, [this, i] {
            std::string chosen;
            const unsigned flags = kFolderFsOnly | kFolderEditBox | kFolderNewStyle;
            if (m_desktop.BrowseFolder(kDirTitles[i], m_fields[size_t(i)]->text().toStdString(), flags, chosen) ==
                kFolderOk) {
                m_fields[size_t(i)]->setText(QString::fromStdString(chosen));
                SetModified();
            }
        });
    }
    layout->addLayout(grid);
    layout->addStretch(1);
}

// No modified state to restore here, unlike on the general page: neither setChecked nor setText
// fires the signals connected on this page.
void cOptionPageDirs::Show(const tOptionValues& v) {
    m_remember->setChecked(v.dirRemember != 0);
    for (int i = 0; i < 6; ++i) m_fields[size_t(i)]->setText(QString::fromStdString(v.dirs[size_t(i)]));
}

void cOptionPageDirs::Take(tOptionValues& v) const {
    v.dirRemember = m_remember->isChecked() ? 1 : 0;
    for (int i = 0; i < 6; ++i) v.dirs[size_t(i)] = m_fields[size_t(i)]->text().toStdString();
}

// Keeps a reference to the desktop's settings, and both pages keep one to the desktop, so the
// desktop must outlive the sheet.
cOptionSheet::cOptionSheet(cDesktop& desktop, QWidget* parent)
    : cPropertySheet(QStringLiteral("Tolv Options"), parent), m_settings(desktop.Settings()) {
    setWindowIcon(ProgramIcon());
    // The check box values are taken as stored and become 0 or 1 only in Take: a stored 5 shows as
    // checked and is written back as 1.
    m_values.chkImportSmall = m_settings.GetInt("ChkImportSmall", 0);
    m_values.chkRemLastFile = m_settings.GetInt("ChkRemLastFile", 0);
    m_values.chkTransparentOn = m_settings.GetInt("ChkTransparentOn", 0);
    m_values.chkCatXpr = m_settings.GetInt("ChkCatXpr", 0);
    m_values.dirRemember = m_settings.GetInt("DirRemember", 0);
    m_values.undoHistory = m_settings.GetInt(kUndoHistoryKey, 1) != 0 ? 1 : 0;
    // Zero or negative limits are raised to 1 here, so Values() never starts out with a limit
    // below 1; the upper bounds come from the spin boxes.
    m_values.undoChanges = std::max(1, m_settings.GetInt(kUndoChangesKey, kUndoDefaultChanges));
    m_values.undoMegabytes = std::max(1, m_settings.GetInt(kUndoMegabytesKey, kUndoDefaultMegabytes));
    for (int i = 0; i < 6; ++i) m_values.dirs[size_t(i)] = m_settings.GetText(kDirKeys[i], "");
    m_values.externalEditor = m_settings.GetText(kExternalEditorKey, "");
    m_general = new cOptionPageGeneral(desktop);
    m_dirs = new cOptionPageDirs(desktop);
    AddPage(m_general);
    AddPage(m_dirs);
    m_general->Show(m_values);
    m_dirs->Show(m_values);
    // OK and Apply on either page write every value of both pages.
    disconnect(ApplyButton(), nullptr, nullptr, nullptr);
    connect(ApplyButton(), &QPushButton::clicked, this, [this] {
        Save();
        m_general->SetModified(false);
        m_dirs->SetModified(false);
        // Done after both SetModified calls, so the button ends up disabled whatever they do to
        // it.
        ApplyButton()->setEnabled(false);
    });
}

// Both Take calls come first, so m_values holds exactly what is written and Values() and
// ChkCatXpr() give the new choices from then on. The keys must match those the constructor reads.
void cOptionSheet::Save() {
    m_general->Take(m_values);
    m_dirs->Take(m_values);
    m_settings.SetInt("ChkImportSmall", m_values.chkImportSmall);
    m_settings.SetInt("ChkRemLastFile", m_values.chkRemLastFile);
    m_settings.SetInt("ChkTransparentOn", m_values.chkTransparentOn);
    m_settings.SetInt("ChkCatXpr", m_values.chkCatXpr);
    for (int i = 0; i < 6; ++i) m_settings.SetText(kDirKeys[i], m_values.dirs[size_t(i)]);
    m_settings.SetInt("DirRemember", m_values.dirRemember);
    m_settings.SetInt(kUndoHistoryKey, m_values.undoHistory);
    m_settings.SetInt(kUndoChangesKey, m_values.undoChanges);
    m_settings.SetInt(kUndoMegabytesKey, m_values.undoMegabytes);
    m_settings.SetText(kExternalEditorKey, m_values.externalEditor);
}

// Filling the pages again discards what an earlier cancelled run left in the controls. After Apply
// and then Cancel, the applied values stay, since Save had already put them into m_values. Returns
// the dialog's result code.
int cOptionSheet::Run() {
    m_general->Show(m_values);
    m_dirs->Show(m_values);
    Tabs()->setCurrentIndex(0);
    ApplyButton()->setEnabled(false);
    const int r = exec();
    // OK saves even when nothing was edited or Apply has just run; the same values are then simply
    // written again.
    if (r == QDialog::Accepted) Save();
    return r;
}

}  // namespace quillon

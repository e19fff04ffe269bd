#include "ui/qt_desktop.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <algorithm>

#include "ui/dialogs.h"
#include "ui/folder_dialog.h"
#include "ui/progress_dialog.h"
#include "ui/screen_fit.h"

namespace quillon {

// Takes the parts two at a time; a label left without a pattern at the end is dropped. For example
// "Images (*.dds)|*.dds;*.xpr||" gives one filter, "Images (*.dds *.xpr)".
QStringList QtFileFilters(const std::string& filter) {
    QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString label = parts[i].trimmed();
        QString patterns = parts[i + 1].trimmed();
        if (label.isEmpty() && patterns.isEmpty()) break;  // the closing "||"
        // The dialog reads the patterns from the last parentheses, separated by blanks.
        int open = label.lastIndexOf(QLatin1Char('('));
        // A label's own trailing parentheses are cut so they do not show beside the ones added
        // below; a label that is nothing but parentheses stays, since open is then 0.
        if (open > 0 && label.endsWith(QLatin1Char(')'))) label = label.left(open).trimmed();
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Both values go into one arg call, so a "%2" inside a label is not replaced in turn.
        out << QStringLiteral("%1 (%2)").arg(label, patterns);
    }
    return out;
}

QString QtMessageText(const std::string& text) {
    QString s = QString::fromStdString(text);
    // Pairs go first: replacing single carriage returns first would turn "a\r\nb" into two line
    // breaks instead of one.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

// For example, a caption 200 pixels wide with a button width of 24 needs 200 + 5 * 24 = 320.
int CaptionWidth(const QString& caption, const QWidget* window) {
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics metrics(font);
    const QStyle* style = window ? window->style() : QApplication::style();
    // A title bar button is about as wide as the bar is high.
    const int button = std::max(style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window), metrics.height());
    // The icon and three buttons, and half a button of margin at either end.
    return metrics.horizontalAdvance(caption) + 5 * button;
}

namespace {

// A message box is as wide as its text needs; a short text under a long caption would cut
// the caption in the title bar. A strut across the bottom of the box's grid keeps it at
// least as wide as the caption (never wider than the screen).
void FitCaption(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    int want = CaptionWidth(box.windowTitle(), &box);
    if (const QScreen* screen = box.screen()) want = std::min(want, screen->availableGeometry().width() * 9 / 10);
    const QMargins margins = grid->contentsMargins();
    // The strut lies inside the grid's margins, so they come off the wanted width: 320 with
    // margins of 11 on each side leaves 298.
    const int strut = want - margins.left() - margins.right();
    if (strut <= 0) return;
    // A new row below the last, spanning every column, widens the box without moving its other
    // items. The grid takes ownership of the spacer.
    grid->addItem(new QSpacerItem(strut, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  std::max(1, grid->columnCount()));
}

}  // namespace

eAnswer cQtDesktop::Message(const std::string& text, const std::string& caption, eButtons buttons, eIcon icon) {
    QMessageBox box(m_owner ? m_owner.data() : QApplication::activeWindow());
    box.setWindowTitle(QString::fromStdString(caption.empty() ? std::string(kProgramTitle) : caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(QtMessageText(text));
    switch (icon) {
        case eIcon::None: box.setIcon(QMessageBox::NoIcon); break;
        case eIcon::Warning: box.setIcon(QMessageBox::Warning); break;
        case eIcon::Error: box.setIcon(QMessageBox::Critical); break;
        case eIcon::Information: box.setIcon(QMessageBox::Information); break;
    }
    switch (buttons) {
        case eButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
        case eButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case eButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    }
    // Escape answers Cancel or No, as the platform's message boxes do.
    if (buttons == eButtons::OkCancel) box.setEscapeButton(QMessageBox::Cancel);
    if (buttons == eButtons::YesNo) box.setEscapeButton(QMessageBox::No);
    FitCaption(box);  // after the icon, which lays the box out anew
    // A message must be seen even when the wait cursor is up.
    const bool waiting = m_waits > 0;
    // One restore is enough however deep the waits are nested, because BeginWait sets a single
    // override cursor for all of them; m_waits itself stays unchanged.
    if (waiting) QApplication::restoreOverrideCursor();
    const int r = box.exec();
    if (waiting) QApplication::setOverrideCursor(Qt::WaitCursor);
    switch (r) {
        case QMessageBox::Cancel: return eAnswer::Cancel;
        case QMessageBox::Yes: return eAnswer::Yes;
        case QMessageBox::No: return eAnswer::No;
        // Reached for Ok and for any result not listed above, which becomes the answer that
        // declines: No for YesNo, Cancel for OkCancel, and Ok when that is the only button.
        default: return buttons == eButtons::YesNo ? eAnswer::No : buttons == eButtons::OkCancel && r != QMessageBox::Ok ? eAnswer::Cancel : eAnswer::Ok;
    }
}

std::optional<std::string> cQtDesktop::ChooseFile(const tFileRequest& request) {
    // A chooser of a file to write is a save dialog, titled and labelled so.
    const QString title = !request.title.empty() ? QString::fromStdString(request.title)
                          : request.save         ? QStringLiteral("Save As")
                                                 : QStringLiteral("Open");
    QFileDialog dialog(m_owner ? m_owner.data() : QApplication::activeWindow(), title);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Wide and tall enough for the name, size, type and date columns of the detail view.
    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(QSize(820, 480).boundedTo(ScreenRoom(dialog.parentWidget())));
    dialog.setFileMode(request.save ? QFileDialog::AnyFile
                                    : (request.flags & kFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    QFileDialog::Options options;
    if (request.save && !(request.flags & kOverwritePrompt)) options |= QFileDialog::DontConfirmOverwrite;
    dialog.setOptions(options);
    const QStringList filters = QtFileFilters(request.filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    QString ext = QString::fromStdString(request.defaultExt);
    while (ext.startsWith(QLatin1Char('*')) || ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
    if (!ext.isEmpty()) dialog.setDefaultSuffix(ext);
    if (!request.initialDir.empty()) dialog.setDirectory(QString::fromStdString(request.initialDir));
    if (!request.proposedName.empty()) {
        QFileInfo proposed(QString::fromStdString(request.proposedName));
        if (request.initialDir.empty() && proposed.isAbsolute()) dialog.setDirectory(proposed.absolutePath());
        dialog.selectFile(proposed.fileName());
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return QDir::toNativeSeparators(files.front()).toStdString();
}

// chosen is written only on kFolderOk, so the caller's value survives any other result.
int cQtDesktop::BrowseFolder(const std::string& title, const std::string& initial, unsigned flags, std::string& chosen) {
    CFolderDialog dialog(title, initial, m_owner, flags);
    const int r = dialog.DoModal();
    if (r == kFolderOk) chosen = dialog.ChosenPath();
    return r;
}

std::unique_ptr<cProgress> cQtDesktop::NewProgress() { return std::make_unique<cProgressDialog>(m_settings, m_owner); }

std::optional<tDdsTypeAnswer> cQtDesktop::AskDdsType(bool sizeCheckDisabled) {
    return RunDdsTypeDialog(m_owner, sizeCheckDisabled);
}

std::optional<tBatchPatchOptionsAnswer> cQtDesktop::AskBatchPatchOptions() { return RunBatchPatchOptions(m_owner); }

bool cQtDesktop::AskAfsSubobject(const cAfsFile& original, int& index, const std::string& label,
                                 const std::string& fileName) {
    return RunAfsSubobjectDialog(m_owner, original, index, label, fileName);
}

// Waits nest: only the step from 0 to 1 sets the cursor, and only the step from 1 to 0 in EndWait
// restores it.
void cQtDesktop::BeginWait() {
    if (m_waits++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
}

void cQtDesktop::EndWait() {
    // An EndWait with no wait open does nothing, so the count never drops below zero.
    if (m_waits > 0 && --m_waits == 0) QApplication::restoreOverrideCursor();
}

void cQtDesktop::HideMainWindow() {
    // The owner may be a widget inside the window, so its top-level window is the one hidden;
    // without an owner nothing happens.
    if (QWidget* w = m_owner ? m_owner->window() : nullptr) w->hide();
}

void cQtDesktop::ShowMainWindowNormal() {
    if (QWidget* w = m_owner ? m_owner->window() : nullptr) {
        w->showNormal();
        w->raise();
        w->activateWindow();
    }
}

}  // namespace quillon

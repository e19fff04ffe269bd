/*
 * Runs a modal folder picker on a QFileDialog built afresh for each call. DoModal configures it,
 * lets the virtual OnInitialized preset the folder, then calls the optional hook before blocking
 * in exec.
 */
#include "ui/folder_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace quillon {

void (*CFolderDialog::s_onShow)(QFileDialog&) = nullptr;

// Keeps at most the first 259 bytes of the initial path, so a 300-byte one loses its last 41.
CFolderDialog::CFolderDialog(const std::string& title, const std::string& initial, QWidget* owner, unsigned flags)
    : m_title(title), m_initial(initial.substr(0, 259)), m_owner(owner), m_flags(flags) {}

void CFolderDialog::OnInitialized(QFileDialog& dialog) {
    if (m_initial.empty()) return;
    QString dir = QString::fromStdString(m_initial);
    QFileInfo info(dir);
    if (info.isDir()) {
        // Opens the parent with the folder itself selected: "/data/maps" shows "/data" with "maps"
        // picked.
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.absoluteFilePath());
    } else {
        dialog.setDirectory(dir);
    }
}

int CFolderDialog::DoModal() {
    QFileDialog dialog(m_owner ? m_owner : QApplication::activeWindow(), QString::fromStdString(m_title));
    dialog.setFileMode(QFileDialog::Directory);
    QFileDialog::Options options = QFileDialog::ShowDirsOnly;
    if (m_flags & kFolderNewStyle) options |= QFileDialog::DontUseNativeDialog;
    dialog.setOptions(options);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    OnInitialized(dialog);
    if (s_onShow) s_onShow(dialog);
    if (dialog.exec() != QDialog::Accepted) return kFolderCancel;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return kFolderNoPath;
    QFileInfo chosen(files.front());
    if (!chosen.isDir()) return kFolderNoPath;
    // Written only on success, so after any other result ChosenPath() still returns the previous
    // choice.
    m_chosen = QDir::toNativeSeparators(chosen.absoluteFilePath()).toStdString();
    return kFolderOk;
}

}  // namespace quillon

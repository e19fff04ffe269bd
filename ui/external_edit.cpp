#include "ui/external_edit.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include "app/desktop.h"
#include "app/settings.h"
#include "app/text.h"
#include "ui/main_dialog.h"

namespace quillon {

namespace {
constexpr const char* kNotStarted = "Unable to start %s for %s.";
}  // namespace

bool cExternalEditor::Launch(const std::string& program, const std::string& file) {
    if (program.empty()) return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file)));
    // The program and its one argument are handed over as they are: no shell reads them.
    return QProcess::startDetached(QString::fromStdString(program), QStringList{QString::fromStdString(file)});
}

cExternalEditor::cExternalEditor(cMainDialog& window) : QObject(&window), m_window(window) {
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kQuietMs);
    connect(&m_quiet, &QTimer::timeout, this, &cExternalEditor::CheckNow);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &cExternalEditor::OnChange);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &cExternalEditor::OnChange);
}

cExternalEditor::~cExternalEditor() = default;

void cExternalEditor::Watch(const cExternalEdit& edit) {
    // A file replaced by a rename is watched anew; addPath skips what it watches already.
    const QString file = QString::fromStdString(edit.File());
    if (!m_watcher.files().contains(file) && QFileInfo::exists(file)) m_watcher.addPath(file);
    const QString folder = QString::fromStdString(edit.Folder());
    if (!m_watcher.directories().contains(folder)) m_watcher.addPath(folder);
}

void cExternalEditor::Edit(const tEditTarget& target) {
    cDesktop& desktop = m_window.Desktop();
    cExternalEdit* edit = nullptr;
    for (const auto& e : m_edits)
        if (e->Target() == target && e->DocumentPath() == m_window.Document().Path()) edit = e.get();
    if (!edit) {
        std::unique_ptr<cExternalEdit> started = cExternalEdit::Start(desktop, m_window.Document(), target);
        if (!started) return;
        edit = started.get();
        m_edits.push_back(std::move(started));
        Watch(*edit);
    }
    const std::string program = desktop.Settings().GetText(kExternalEditorKey, "");
    if (!m_launch(program, edit->File())) {
        desktop.Message(Format(kNotStarted, program.empty() ? "the program for this type of file" : program.c_str(),
                               edit->File().c_str()),
                        editmsg::kCaption, eButtons::Ok, eIcon::Error);
        return;
    }
    m_window.ShowResult("Editing " + edit->Label() + " as " + edit->File() + "; each save is imported");
}

void cExternalEditor::OnChange() {
    // Wait until the program has finished writing: every change starts the pause again.
    m_quiet.start();
}

void cExternalEditor::CheckNow() {
    if (m_taking) return;
    // A command running (or its dialog open) comes first; the save is taken after it.
    if (m_window.IsBusy()) {
        bool waiting = false;
        for (const auto& edit : m_edits) {
            if (edit->DocumentPath() != m_window.Document().Path() || !edit->Changed()) continue;
            std::optional<cExternalEdit::tTaken> taken;
            if (m_taker) {
                m_taking = true;
                taken = m_taker(*edit);
                m_taking = false;
            }
            if (!taken) {
                waiting = true;
                continue;
            }
            m_window.ShowResult(taken->written ? taken->status + " \u2014 Ctrl+Z undoes it" : taken->status);
        }
        if (waiting) m_quiet.start();
        return;
    }
    EndOtherFiles(m_window.Document().Path());
    for (size_t i = 0; i < m_edits.size(); ++i) {
        const size_t count = m_edits.size();
        Watch(*m_edits[i]);
        if (m_edits[i]->Changed()) Take(*m_edits[i]);
        // A take whose file could not be opened again ended the edits of that file.
        if (m_edits.size() != count) break;
    }
}

void cExternalEditor::EndOtherFiles(const std::string& open) {
    for (size_t i = 0; i < m_edits.size();) {
        const cExternalEdit& edit = *m_edits[i];
        if (edit.DocumentPath() == open) {
            ++i;
            continue;
        }
        m_watcher.removePath(QString::fromStdString(edit.File()));
        m_watcher.removePath(QString::fromStdString(edit.Folder()));
        m_edits.erase(m_edits.begin() + std::ptrdiff_t(i));
    }
}

void cExternalEditor::Take(cExternalEdit& edit) {
    // What the import asks or tells may run an event loop, in which the watch can fire again.
    m_taking = true;
    const cExternalEdit::tTaken taken = m_window.TakeExternalSave(edit);
    m_taking = false;
    m_window.ShowResult(taken.written ? taken.status + " \u2014 Ctrl+Z undoes it" : taken.status);
}

}  // namespace quillon

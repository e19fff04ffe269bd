// cExternalEditor: the window's edits in other programs. "Edit in external program" exports
// the item into a private folder (cExternalEdit, app/external_edit.h), opens the file with
// the desktop's program for its type or with the program the Options name, and watches it:
// the file itself and its folder, since many programs save by writing a new file and
// renaming it over the old one, which ends the watch of the old file. A save is taken once
// the file has been quiet for a moment (a program writes a file in several pieces), and
// only while no command runs; what came of it is shown in the status bar. The edits end with
// the window, or when another file is opened; their folders are removed then.
#pragma once
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/external_edit.h"

namespace quillon {

class cMainDialog;

// The Options' program for edits ("" or missing: the desktop's program for the file's type).
inline constexpr const char* kExternalEditorKey = "ExternalEditor";

class cExternalEditor : public QObject {
    Q_OBJECT
public:
    // Opens file with program ("": the desktop's program); false when it could not be started.
    using tLauncher = std::function<bool(const std::string& program, const std::string& file)>;
    static bool Launch(const std::string& program, const std::string& file);
    // How long a file must stay unchanged before a save is taken.
    static constexpr int kQuietMs = 250;

    explicit cExternalEditor(cMainDialog& window);
    ~cExternalEditor() override;

    // Starts the edit of target of the window's document, or, when it is being edited
    // already, opens its file with the program again.
    void Edit(const tEditTarget& target);
    void SetLauncher(tLauncher launcher) { m_launch = std::move(launcher); }
    size_t Count() const { return m_edits.size(); }
    const cExternalEdit& At(size_t n) const { return *m_edits[n]; }
    // Looks at every edit now, as the watch does once its files are quiet.
    void CheckNow();
    // Ends the edits of every file but the open one (its path), removing their folders.
    void EndOtherFiles(const std::string& open);
    // While a window of its own holds the open file (XPR Tune), the saves it can take go to
    // it: taker returns what came of a save, or nullopt for an edit that is not its own (that
    // save waits until the window is closed). An empty taker ends this.
    using tTaker = std::function<std::optional<cExternalEdit::tTaken>(cExternalEdit& edit)>;
    void SetTaker(tTaker taker) { m_taker = std::move(taker); }

private:
    void Watch(const cExternalEdit& edit);
    void OnChange();
    void Take(cExternalEdit& edit);

    cMainDialog& m_window;
    QFileSystemWatcher m_watcher;
    QTimer m_quiet;
    std::vector<std::unique_ptr<cExternalEdit>> m_edits;
    tLauncher m_launch = &cExternalEditor::Launch;
    tTaker m_taker;
    bool m_taking = false;
};

}  // namespace quillon

// cDesktop: the one seam between the commands and the platform. Commands ask the user
// and report to the user only through it. Implementations: the Qt one (ui/), the console
// one (cli/) and the scripted one used by the tests (tests/scripted_desktop.h).
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/outcome.h"
#include "app/settings.h"

namespace quillon {

class cAfsFile;

enum class eButtons { Ok, OkCancel, YesNo };
enum class eAnswer { Ok, Cancel, Yes, No };

// Every question a command asks: a message box whose two buttons decide what the command
// does next. The id goes with the question, so a desktop without a user (quillon-cli, the
// tests) answers by what is asked rather than by the wording; the window shows the text.
enum class eQuestion {
    ExportCatToo,  // "Export cat file also ?" (Yes/No): Export object of an XPR, with "ChkCatXpr" on
    AfsResize,     // "AFS File must be resized. ..." (OK/Cancel): Import objects, before the rebuild
    UseNewAfs,     // "Press OK to use New AFS File ..." (OK/Cancel): Import objects, after the rebuild
    ReopenChanged, // "The file changed on disk since it was opened ..." (OK/Cancel): an in-place write
                   // refused, OK opens the file again
};

// File chooser flags.
inline constexpr unsigned kFileMustExist = 1;
inline constexpr unsigned kHideReadOnly = 2;
inline constexpr unsigned kOverwritePrompt = 4;

// Folder chooser flags and results (CFolderDialog::DoModal).
inline constexpr unsigned kFolderFsOnly = 0x1;
inline constexpr unsigned kFolderStatusText = 0x4;
inline constexpr unsigned kFolderEditBox = 0x10;
inline constexpr unsigned kFolderNewStyle = 0x40;
inline constexpr int kFolderOk = 1;
inline constexpr int kFolderNoPath = 2;
inline constexpr int kFolderCancel = -1;

struct tFileRequest {
    bool save = false;
    std::string title;         // empty: the toolkit's default title
    std::string filter;        // "label|pattern|...||"
    std::string defaultExt;
    std::string proposedName;
    std::string initialDir;
    unsigned flags = 0;
};

// The progress window of a long command (cProgressDialog behaviour).
class cProgress {
public:
    virtual ~cProgress() = default;
    virtual bool Create(const std::string& title, bool smooth) = 0;
    virtual void SetRange(int lower, int upper, int step) = 0;
    virtual int SetPosition(int pos) = 0;  // returns the previous position
    virtual int Step() = 0;
    virtual void SetText(const std::string& text) = 0;
    virtual void PumpEvents(bool cancelOnEscape = true) = 0;
    virtual bool IsCancelled() const = 0;
    virtual void Cancel() = 0;
    virtual void Destroy() = 0;
};

// Answers of the "Import/Export Format" dialog.
struct tDdsTypeAnswer {
    int scheme = 0;            // 0, 1 or 2
    bool checkSizes = false;   // "Check dds file sizes ?"
    bool png = false;          // the export writes PNG files instead of DDS files
    bool mipmaps = false;      // "Import mip maps": DDS files carry every mip-map level
};

// Answers of the "Select Batch Patch Options" dialog.
struct tBatchPatchOptionsAnswer {
    bool all = false;
    bool xpr = false;
    bool cat = false;
    bool itm = false;
    bool onlyWithString = false;
    std::string searchText;
};

class cDesktop {
public:
    virtual ~cDesktop() = default;

    // A message box. caption empty means the program's title. A carriage return in the
    // text starts a new line.
    virtual eAnswer Message(const std::string& text, const std::string& caption = {},
                            eButtons buttons = eButtons::Ok, eIcon icon = eIcon::None) = 0;

    // A question: a message box without an icon. By default it is shown through Message,
    // which leaves the id aside; the desktops that answer by themselves override it.
    virtual eAnswer Ask([[maybe_unused]] eQuestion question, const std::string& text, const std::string& caption,
                        eButtons buttons) {
        return Message(text, caption, buttons, eIcon::None);
    }

    // Open or save file chooser; nullopt when cancelled.
    virtual std::optional<std::string> ChooseFile(const tFileRequest& request) = 0;

    // The folder browser (CFolderDialog::DoModal): returns kFolderOk with chosen set,
    // kFolderNoPath, or kFolderCancel.
    virtual int BrowseFolder(const std::string& title, const std::string& initial, unsigned flags,
                             std::string& chosen) = 0;

    // A new progress window object (not yet created).
    virtual std::unique_ptr<cProgress> NewProgress() = 0;

    // "Import/Export Format" (cDDSTypeDialog); nullopt on Cancel.
    virtual std::optional<tDdsTypeAnswer> AskDdsType(bool sizeCheckDisabled) = 0;

    // "Select Batch Patch Options" (cBatchPatchOptions); nullopt on Cancel.
    virtual std::optional<tBatchPatchOptionsAnswer> AskBatchPatchOptions() = 0;

    // "Select Object within Afs file" (cAfsSubobjectDialog). index is read for the
    // preselection and written with the selection; returns false on Cancel.
    virtual bool AskAfsSubobject(const cAfsFile& original, int& index, const std::string& label,
                                 const std::string& fileName) = 0;

    // A message that stands for more than its text (eSaid): shown through Message as any
    // other, with said kept beside it in the outcome by a desktop that records messages.
    eAnswer Tell(eSaid said, const std::string& text, const std::string& caption = {},
                 eButtons buttons = eButtons::Ok, eIcon icon = eIcon::None);

    // One item (a file, an object, a patch) that the command skipped or failed on, and why,
    // told beside the message that names it to the user: the outcome gets every item, also
    // those a message's list leaves out. The window shows nothing of it.
    void NoteItem(eItemOutcome outcome, eReason reason, const std::string& item, const std::string& detail) {
        m_outcome.Note(outcome, reason, item, detail);
    }
    // A count of the command's, told beside the message that gives it.
    void Count(const std::string& key, long long n) { m_outcome.Count(key, n); }

    // What the command did so far.
    tOutcome& Outcome() { return m_outcome; }
    const tOutcome& Outcome() const { return m_outcome; }

    // Wait cursor around long work on the window's thread.
    virtual void BeginWait() {}
    virtual void EndWait() {}

    // The main window during the in-place batch import: hidden while it runs, then shown
    // in its normal state (restored when minimized or maximized). No-ops off the window.
    virtual void HideMainWindow() {}
    virtual void ShowMainWindowNormal() {}

    virtual cSettings& Settings() = 0;

protected:
    // What the message being shown stands for (Tell sets it for the one call).
    eSaid Saying() const { return m_saying; }

private:
    tOutcome m_outcome;
    eSaid m_saying = eSaid::Report;
};

// PickFolder: seeds the folder chooser from a settings key and, when "DirRemember" is on,
// writes the chosen folder back under the same key. True when a folder was chosen.
bool PickFolder(cDesktop& desktop, std::string& folder, const std::string& key, const std::string& title);

}  // namespace quillon

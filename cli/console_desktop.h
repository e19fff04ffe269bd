// cConsoleDesktop: the cDesktop of quillon-cli. Questions are answered from the verb's
// flags (prepared before the command runs); messages are printed, errors and warnings on
// stderr, the rest on stdout, and every message is kept with its caption for the verb's
// report (--json).
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/desktop.h"

namespace quillon::cli {

// A message as it was shown.
struct tShownMessage {
    std::string caption;  // the program's title when the command gave none
    std::string text;     // as printed: carriage returns made line feeds
    eIcon icon = eIcon::None;
    bool error = false;   // an error or a warning: the verb exits with 1
};

// An item the command skipped or failed on (cDesktop::NoteItem).
struct tNotedItem {
    eItemOutcome outcome;
    std::string item, reason;
};

class cConsoleDesktop : public cDesktop {
public:
    eAnswer Message(const std::string& text, const std::string& caption, eButtons buttons, eIcon icon) override;
    eAnswer Ask(eQuestion question, const std::string& text, const std::string& caption, eButtons buttons) override;
    std::optional<std::string> ChooseFile(const tFileRequest& request) override;
    int BrowseFolder(const std::string& title, const std::string& initial, unsigned flags,
                     std::string& chosen) override;
    std::unique_ptr<cProgress> NewProgress() override;
    std::optional<tDdsTypeAnswer> AskDdsType(bool sizeCheckDisabled) override;
    std::optional<tBatchPatchOptionsAnswer> AskBatchPatchOptions() override;
    bool AskAfsSubobject(const cAfsFile& original, int& index, const std::string& label,
                         const std::string& fileName) override;
    void NoteItem(eItemOutcome outcome, const std::string& item, const std::string& reason) override;
    cSettings& Settings() override { return settings; }

    // The answer to one of the window's questions, as a flag gives it: the question is not
    // printed; text, when there is one, is shown instead (as an error when error is set: a
    // question that no flag answered is a refusal, whose text names the flag that would
    // change it). A question without an answer here is printed as an error (naming the flag
    // that answers it, where one does) and answered No or Cancel.
    struct tQuestion {
        eAnswer answer = eAnswer::Cancel;
        std::string text;
        bool error = false;
    };
    std::map<eQuestion, tQuestion> questions;
    // A message that means the command found nothing to work on, told by its text: reported
    // instead as the error text that says what was looked for.
    std::map<std::string, std::string> nothingFound;
    // A message after which a hint is worth giving (a flag or a verb that does what was
    // refused), told by its text: the hint is printed as a line of its own after it.
    std::map<std::string, std::string> hints;
    // Messages the window shows without an icon that end the verb's work: reported as errors.
    std::set<std::string> refusals;

    // Prepared answers of the choosers, front first; a chooser without one is cancelled.
    std::deque<std::string> files;
    std::deque<std::string> folders;
    std::optional<tDdsTypeAnswer> ddsType;
    std::optional<tBatchPatchOptionsAnswer> batchOptions;
    std::optional<int> subobject;

    // Set when an error or warning message was shown, so the verb can exit with 1.
    bool failed = false;
    // The messages shown, in order (also those quiet or json kept off the screen). A
    // command that leaves this empty ended without a word: the window's silent ends, which
    // a verb must explain and count as failed.
    std::vector<tShownMessage> shown;
    std::vector<tNotedItem> noted;
    bool quiet = false;  // print only errors and warnings
    bool json = false;   // print only errors and warnings: the rest goes into the report
    // A dry run: the command's other messages tell what the real run would say, and are
    // printed so ("Dry run, the real run would say: ..."), never as if it had been done.
    bool dryRun = false;
    cMemorySettings settings;

    // Whether a message under caption was shown.
    bool Showed(const std::string& caption) const;
    // Reports an error of the verb's own (caption "Error").
    void Error(const std::string& text);
    // A remark beside a listing: printed on stderr and kept. A remark that is an error (a
    // record of the file that the parse found damaged) makes the verb fail, since the listing
    // then leaves out what could not be read; a note alone (a file with nothing of a kind)
    // does not.
    void Remark(const std::string& text, const std::string& caption, bool error = false);

protected:
    // Prints and keeps a message; true when it was an error or a warning.
    bool Show(const std::string& text, const std::string& caption, eIcon icon, bool error, bool toStderr = false);
};

// Text of a message box for the console: carriage returns become line feeds.
std::string ConsoleText(const std::string& text);

}  // namespace quillon::cli

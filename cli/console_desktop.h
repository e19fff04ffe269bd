// cConsoleDesktop: the cDesktop of quillon-cli. Nothing is asked through it (the verbs give
// a command's Run its choices from their flags); messages are not printed here but kept in the
// outcome with their caption, icon and what they stand for, and the verb's report (text,
// JSON and exit code) is made from the outcome at the end (cVerbRun::Finish).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop.h"

namespace quillon::cli {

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
    cSettings& Settings() override { return settings; }

    // The verbs call a command's Run with choices made from their flags, so nothing is asked
    // here: a question that reaches the console is one no flag answered, and is a refusal
    // (named, and answered No or Cancel); a chooser or dialog that reaches it is cancelled.

    cMemorySettings settings;

    // Reports an error of the verb's own (caption "Error").
    void Error(const std::string& text);
    // A remark beside a listing: told on stderr (unless quiet) and kept. A remark that is an
    // error (a record of the file that the parse found damaged) makes the verb fail, since the
    // listing then leaves out what could not be read; a note alone (a file with nothing of a
    // kind) does not.
    void Remark(const std::string& text, const std::string& caption, bool error = false);

    // A message of the verb's own about how it was called (eSaid::Usage or OldUsage).
    void UsageNote(eSaid said, const std::string& text);

protected:
    // Keeps a message in the outcome.
    void Keep(const std::string& text, const std::string& caption, eIcon icon, bool error, eSaid said);
};

// Text of a message box for the console: carriage returns become line feeds.
std::string ConsoleText(const std::string& text);

}  // namespace quillon::cli

// cConsoleDesktop: the cDesktop of quillon-cli. Questions are answered from the verb's
// flags (prepared before the command runs); messages are printed, errors on stderr.
#pragma once
#include <deque>
#include <map>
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

    // Prepared answers of the questions, by id; a question without one is answered Yes or OK.
    // Choosers take theirs front first and are cancelled without one.
    std::map<eQuestion, eAnswer> answers;
    std::deque<std::string> files;
    std::deque<std::string> folders;
    std::optional<tDdsTypeAnswer> ddsType;
    std::optional<tBatchPatchOptionsAnswer> batchOptions;
    std::optional<int> subobject;

    // Set when an error or warning message was shown, so the verb can exit with 1.
    bool failed = false;
    // Captions of the messages shown, in order (also the ones quiet suppressed). A command
    // that leaves this empty ended without a word: the window's silent ends, which a verb
    // must explain and count as failed.
    std::vector<std::string> shownCaptions;
    bool quiet = false;  // suppress non-error messages
    cMemorySettings settings;
};

// Text of a message box for the console: carriage returns become line feeds.
std::string ConsoleText(const std::string& text);

}  // namespace quillon::cli

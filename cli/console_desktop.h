// cConsoleDesktop: the cDesktop of quillon-cli. Questions are answered from the verb's
// flags (prepared before the command runs); messages are printed, errors on stderr.
#pragma once
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop.h"

namespace quillon::cli {

class cConsoleDesktop : public cDesktop {
public:
    eAnswer Message(const std::string& text, const std::string& caption, eButtons buttons, eIcon icon) override;
    std::optional<std::string> ChooseFile(const cFileRequest& request) override;
    int BrowseFolder(const std::string& title, const std::string& initial, unsigned flags,
                     std::string& chosen) override;
    std::unique_ptr<cProgress> NewProgress() override;
    std::optional<cDdsTypeAnswer> AskDdsType(bool sizeCheckDisabled) override;
    std::optional<cBatchPatchOptionsAnswer> AskBatchPatchOptions() override;
    bool AskAfsSubobject(const cAfsFile& original, int& index, const std::string& label,
                         const std::string& fileName) override;
    cSettings& Settings() override { return settings; }

    // Prepared answers, front first. Without one: a Yes/No or OK/Cancel question takes
    // defaultAnswer, a chooser is cancelled.
    std::deque<eAnswer> answers;
    eAnswer defaultYesNo = eAnswer::Yes;
    eAnswer defaultOkCancel = eAnswer::Ok;
    std::deque<std::string> files;
    std::deque<std::string> folders;
    std::optional<cDdsTypeAnswer> ddsType;
    std::optional<cBatchPatchOptionsAnswer> batchOptions;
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

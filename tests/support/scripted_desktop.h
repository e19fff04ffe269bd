// cScriptedDesktop: a cDesktop for tests. It hands out prepared answers in order and
// records every message with its caption, every progress window and every question, so
// a test can assert the exact texts the user sees.
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop.h"

namespace quillon::test {

struct tMessage {
    std::string text;
    std::string caption;  // as passed (empty means the program title)
    eButtons buttons;
    eIcon icon;
    std::optional<eQuestion> question{};  // set for a question (Ask)
};

// What a scripted progress window saw.
struct tProgressLog {
    std::string title;            // as given to Create
    std::vector<std::string> titles;  // every window title set ("%s [%d%%]")
    std::vector<std::string> texts;
    std::vector<int> positions;
    int lower = 0, upper = 100, step = 1;
    bool created = false, destroyed = false, cancelled = false;
    int pumps = 0;
};

class cScriptedProgress;

class cScriptedDesktop : public cDesktop {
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
    void HideMainWindow() override { events.push_back("hide"); }
    void ShowMainWindowNormal() override { events.push_back("show"); }

    // Prepared answers of the questions, by id; a question without one is answered Yes or
    // OK. The choosers take theirs front first; a chooser with none is cancelled.
    std::map<eQuestion, eAnswer> answers;
    std::deque<std::optional<std::string>> files;
    std::deque<std::optional<std::string>> folders;
    std::deque<std::optional<tDdsTypeAnswer>> ddsTypes;
    std::deque<std::optional<tBatchPatchOptionsAnswer>> batchOptions;
    std::deque<std::optional<int>> subobjects;  // nullopt: Cancel

    // Cancel the progress window of the nth NewProgress (0-based) at its kth PumpEvents
    // (1-based). -1: never.
    int cancelProgress = -1;
    int cancelAtPump = -1;

    // What happened.
    std::vector<tMessage> messages;
    std::vector<tFileRequest> fileRequests;
    std::vector<std::string> folderTitles;
    std::vector<std::string> folderInitials;
    std::vector<bool> ddsTypeSizeCheckDisabled;
    std::vector<std::shared_ptr<tProgressLog>> progress;
    std::vector<std::string> subobjectLabels;
    int batchOptionAsks = 0;  // how often AskBatchPatchOptions ran
    std::vector<std::string> events;  // "hide" / "show" of the main window

    cMemorySettings settings;

    // Texts of all messages, for short assertions.
    std::vector<std::string> Texts() const;
    // "caption: text" of all messages.
    std::vector<std::string> Log() const;
};

}  // namespace quillon::test

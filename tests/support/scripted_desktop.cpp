/*
 * Stands in for the user in tests: each dialog call is recorded and answered at once from answers
 * the test prepared. Most answers come from queues that are used up front to back, and an empty
 * queue acts as a cancelled dialog. Progress windows are scripted too, and write all they are told
 * into a log shared with the desktop, from which they can also be cancelled at a chosen pump.
 */
#include "support/scripted_desktop.h"

#include <cstdio>

namespace quillon::test {

// Holds the log by shared pointer, so a test can still read it after the code under test has
// destroyed the progress object.
class cScriptedProgress : public cProgress {
public:
    cScriptedProgress(std::shared_ptr<tProgressLog> log, int cancelAt) : m_log(std::move(log)), m_cancelAt(cancelAt) {}
    // Marks the log as destroyed even when Destroy was not called; a second call changes nothing.
    ~cScriptedProgress() override { Destroy(); }
    bool Create(const std::string& title, bool) override {
        m_log->title = title;
        m_log->created = true;
        return true;
    }
    void SetRange(int lower, int upper, int step) override {
        m_log->lower = lower;
        m_log->upper = upper;
        m_log->step = step;
    }
    int SetPosition(int pos) override {
        int prev = m_pos;
        m_pos = pos;
        m_log->positions.push_back(pos);
        // An empty range counts as 0 percent, which avoids a division by zero.
        int pct = m_log->upper > m_log->lower ? pos * 100 / (m_log->upper - m_log->lower) : 0;
        // A title is recorded only when the whole percentage changes. In a range of 0 to 200,
        // position 1 adds none, 2 adds "[1%]" and 3 adds none. As the last percentage starts at 0,
        // an initial position of 0 adds none either.
        if (pct != m_lastPct) {
            m_lastPct = pct;
            char buf[600];
            std::snprintf(buf, sizeof buf, "%s [%d%%]", m_log->title.c_str(), pct);
            m_log->titles.push_back(buf);
        }
        return prev;
    }
    int Step() override { return SetPosition(m_pos + m_log->step); }
    void SetText(const std::string& text) override { m_log->texts.push_back(text); }
    void PumpEvents(bool) override {
        // Pumps after a cancel are not counted, so the count stays at the pump that cancelled.
        // With m_cancelAt 3 the third pump cancels; zero or a negative value leaves the cancelling
        // to others.
        if (m_log->cancelled) return;
        ++m_log->pumps;
        if (m_cancelAt > 0 && m_log->pumps == m_cancelAt) Cancel();
    }
    bool IsCancelled() const override { return m_log->cancelled; }
    void Cancel() override { m_log->cancelled = true; }
    void Destroy() override { m_log->destroyed = true; }

private:
    std::shared_ptr<tProgressLog> m_log;
    int m_cancelAt;
    int m_pos = 0;
    int m_lastPct = 0;
};

eAnswer cScriptedDesktop::Message(const std::string& text, const std::string& caption, eButtons buttons, eIcon icon) {
    messages.push_back({text, caption, buttons, icon});
    // Agrees by default, so a test prepares answers only where it wants something else.
    return buttons == eButtons::YesNo ? eAnswer::Yes : eAnswer::Ok;
}

eAnswer cScriptedDesktop::Ask(eQuestion question, const std::string& text, const std::string& caption,
                              eButtons buttons) {
    messages.push_back({text, caption, buttons, eIcon::None, question});
    // A prepared answer is looked up, not used up: the same question gets it every time it is
    // asked.
    const auto prepared = answers.find(question);
    if (prepared != answers.end()) return prepared->second;
    return buttons == eButtons::YesNo ? eAnswer::Yes : eAnswer::Ok;
}

std::optional<std::string> cScriptedDesktop::ChooseFile(const tFileRequest& request) {
    fileRequests.push_back(request);
    if (files.empty()) return std::nullopt;
    auto f = files.front();
    files.pop_front();
    return f;
}

int cScriptedDesktop::BrowseFolder(const std::string& title, const std::string& initial, unsigned, std::string& chosen) {
    folderTitles.push_back(title);
    folderInitials.push_back(initial);
    // An empty queue cancels, and so does an empty entry, which is used up. A test can thus cancel
    // the first request and answer the second. chosen is left alone on a cancel.
    if (folders.empty()) return kFolderCancel;
    auto f = folders.front();
    folders.pop_front();
    if (!f) return kFolderCancel;
    chosen = *f;
    return kFolderOk;
}

std::unique_ptr<cProgress> cScriptedDesktop::NewProgress() {
    auto log = std::make_shared<tProgressLog>();
    // The index is taken before the log is added, so cancelProgress counts from 0: with
    // cancelProgress 1 and cancelAtPump 3, the second progress cancels at its third pump. The
    // others get -1 and never cancel themselves.
    int n = int(progress.size());
    progress.push_back(log);
    return std::make_unique<cScriptedProgress>(log, n == cancelProgress ? cancelAtPump : -1);
}

std::optional<tDdsTypeAnswer> cScriptedDesktop::AskDdsType(bool sizeCheckDisabled) {
    // Recorded before the queue is checked, so a request that ends as cancelled is seen by the
    // test too.
    ddsTypeSizeCheckDisabled.push_back(sizeCheckDisabled);
    if (ddsTypes.empty()) return std::nullopt;
    auto a = ddsTypes.front();
    ddsTypes.pop_front();
    return a;
}

std::optional<tBatchPatchOptionsAnswer> cScriptedDesktop::AskBatchPatchOptions() {
    ++batchOptionAsks;
    if (batchOptions.empty()) return std::nullopt;
    auto a = batchOptions.front();
    batchOptions.pop_front();
    return a;
}

// Returns false for an empty queue or an empty entry and then leaves index as the caller set it.
bool cScriptedDesktop::AskAfsSubobject(const cAfsFile&, int& index, const std::string& label, const std::string&) {
    subobjectLabels.push_back(label);
    if (subobjects.empty()) return false;
    auto a = subobjects.front();
    subobjects.pop_front();
    if (!a) return false;
    index = *a;
    return true;
}

std::vector<std::string> cScriptedDesktop::Texts() const {
    std::vector<std::string> out;
    for (auto& m : messages) out.push_back(m.text);
    return out;
}

std::vector<std::string> cScriptedDesktop::Log() const {
    std::vector<std::string> out;
    // A message without a caption is listed under the program title.
    for (auto& m : messages) out.push_back((m.caption.empty() ? std::string(kProgramTitle) : m.caption) + ": " + m.text);
    return out;
}

}  // namespace quillon::test

#include "cli/console_desktop.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace quillon::cli {

// A carriage return, alone or followed by a line feed, gives one line feed: "a\r\nb\rc" becomes
// "a\nb\nc".
std::string ConsoleText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {
// Whether progress can be drawn on stderr: a terminal that understands the erase-line
// sequence (on Windows a console, asked to take such sequences).
bool ProgressTerminal() {
#if defined(_WIN32)
    if (!_isatty(_fileno(stderr))) return false;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(err, &mode)) return false;
    // A console that refuses the mode gives false, so no escape sequences are printed as stray
    // characters.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
    return isatty(2) != 0;
#endif
}

// Progress on stderr, only when stderr is a terminal.
class cConsoleProgress : public cProgress {
public:
    ~cConsoleProgress() override { Destroy(); }
    bool Create(const std::string& title, bool) override {
        m_title = title;
        m_tty = ProgressTerminal();
        return true;
    }
    void SetRange(int lower, int upper, int step) override {
        m_lower = lower;
        m_upper = upper;
        m_step = step;
    }
    // Returns the position before the call. It redraws only when the whole percentage changes:
    // 200000 single steps over a range of that size draw about a hundred times.
    int SetPosition(int pos) override {
        int prev = m_pos;
        m_pos = pos;
        // Percent of the range, counted from its lower end and kept within 0..100 (64-bit,
        // so a range of millions of steps cannot overflow the product).
        int pct = 0;
        if (m_upper > m_lower) {
            // With the range 100..300 and position 150, done is 50 and pct is 25. An empty or
            // reversed range skips this and stays at 0.
            const int64_t done = std::clamp<int64_t>(int64_t(pos) - m_lower, 0, int64_t(m_upper) - m_lower);
            pct = int(done * 100 / (int64_t(m_upper) - m_lower));
        }
        if (pct != m_pct) {
            m_pct = pct;
            Draw();
        }
        return prev;
    }
    int Step() override { return SetPosition(m_pos + m_step); }
    void SetText(const std::string& text) override {
        m_text = text;
        Draw();
    }
    void PumpEvents(bool) override {}
    // Cancel does nothing and this stays false, so a command that polls it runs to its end.
    bool IsCancelled() const override { return false; }
    void Cancel() override {}
    void Destroy() override {
        // m_drawn keeps the destructor from erasing again after an explicit Destroy, which could
        // wipe output printed in between.
        if (m_tty && m_drawn) std::fprintf(stderr, "\r\033[K");
        m_drawn = false;
    }

private:
    void Draw() {
        if (!m_tty) return;
        std::string line = m_title + " [" + std::to_string(m_pct) + "%] " + m_text;
        // The erase sequence clears one terminal row only, so line breaks become spaces and long
        // lines are cut to make wrapping less likely.
        for (auto& c : line)
            if (c == '\r' || c == '\n') c = ' ';
        if (line.size() > 100) line.resize(100);
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        m_drawn = true;
    }
    std::string m_title, m_text;
    int m_lower = 0, m_upper = 100, m_step = 1, m_pos = 0, m_pct = 0;
    bool m_tty = false, m_drawn = false;
};
}  // namespace

void cConsoleDesktop::Keep(const std::string& text, const std::string& caption, eIcon icon, bool error,
                           eSaid said) {
    const std::string cap = caption.empty() ? std::string(kProgramTitle) : caption;
    Outcome().messages.push_back({cap, ConsoleText(text), icon, said, error});
}

void cConsoleDesktop::Remark(const std::string& text, const std::string& caption, bool error) {
    Keep(text, caption, error ? eIcon::Error : eIcon::Warning, error, eSaid::Report);
}

void cConsoleDesktop::UsageNote(eSaid said, const std::string& text) {
    Keep(text, said == eSaid::Usage ? "Usage" : "Warning", said == eSaid::Usage ? eIcon::Error : eIcon::Warning, true,
         said);
}

eAnswer cConsoleDesktop::Ask(eQuestion question, const std::string& text, const std::string& caption,
                             eButtons buttons) {
    // A question that no flag of the verb answered is a refusal: the command goes on as
    // after No or Cancel, and the verb fails, naming the flag that answers it where there is
    // one. A script is never answered Yes for a question it did not see coming.
    std::string refusal = text + "\rquillon-cli cannot ask this question, and nothing given to the verb answers it";
    switch (question) {
        case eQuestion::ExportCatToo: refusal += " (--with-cat exports the cat file too)"; break;
        case eQuestion::AfsResize: refusal += " (--output NEW.afs writes the rebuilt archive)"; break;
        default: break;
    }
    Keep(refusal + ".", caption, eIcon::Error, true, eSaid::Refusal);
    return buttons == eButtons::YesNo ? eAnswer::No : eAnswer::Cancel;
}

eAnswer cConsoleDesktop::Message(const std::string& text, const std::string& caption, eButtons buttons, eIcon icon) {
    // A refusal the window shows without an icon ends the verb's work: it is an error here.
    const bool refusal = Saying() == eSaid::Refusal;
    const bool error = refusal || icon == eIcon::Error || icon == eIcon::Warning || caption == "Error";
    Keep(text, caption, refusal ? eIcon::Error : icon, error, Saying());
    // Every question goes through Ask; a message with two buttons is answered as the one
    // that does nothing more.
    switch (buttons) {
        case eButtons::YesNo: return eAnswer::No;
        case eButtons::OkCancel: return eAnswer::Cancel;
        default: return eAnswer::Ok;
    }
}

void cConsoleDesktop::Error(const std::string& text) { Keep(text, "Error", eIcon::Error, true, eSaid::Report); }

std::optional<std::string> cConsoleDesktop::ChooseFile(const tFileRequest&) { return std::nullopt; }

int cConsoleDesktop::BrowseFolder(const std::string&, const std::string&, unsigned, std::string&) {
    return kFolderCancel;
}

std::unique_ptr<cProgress> cConsoleDesktop::NewProgress() { return std::make_unique<cConsoleProgress>(); }

std::optional<tDdsTypeAnswer> cConsoleDesktop::AskDdsType(bool) { return std::nullopt; }
std::optional<tBatchPatchOptionsAnswer> cConsoleDesktop::AskBatchPatchOptions() { return std::nullopt; }

bool cConsoleDesktop::AskAfsSubobject(const cAfsFile&, int&, const std::string&, const std::string&) {
    return false;
}

}  // namespace quillon::cli

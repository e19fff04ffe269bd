// tOutcome: what a command did, as data. The command fills it while it runs (through its
// desktop: the messages it shows, the items it skipped or failed on, its counts); the caller
// reads it afterwards. The window needs none of it beyond the message boxes; quillon-cli
// builds its text, its JSON report and its exit code from it alone.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon {

enum class eIcon { None, Warning, Error, Information };

// What became of one item of a command that it did not do: skipped by a rule (a name that
// is no plain file name, a file that names no object), or tried and failed.
enum class eItemOutcome { Skipped, Failed };

// Why, by kind; the item's detail says it in words.
enum class eReason {
    Name,     // the name is no plain file name, or names one of the command's own inputs
    NoMatch,  // names nothing the command works on (no object, no XPR, no texture)
    Fit,      // does not fit (size, shape, room left in place)
    Read,     // could not be read or decoded
    Write,    // could not be written, or put in place
    Other,
};
const char* ReasonKey(eReason reason);

// What a message stands for, where a caller tells it in its own words: the window shows the
// text as it is; quillon-cli may add what a script can do about it.
enum class eSaid {
    Report,        // what was done, or what went wrong (its icon says which)
    Refusal,       // the command cannot work on what it was given and did nothing
    NothingFound,  // nothing the command looked for was there
    NeedsRebuild,  // a file does not fit in place: only a rebuilt archive takes it
    CheckFailed,   // the size check refused the whole run before anything was written
    // Of quillon-cli's own: how the verb was called.
    Usage,     // the arguments do not make a call of the verb
    OldUsage,  // the call works, in a form that is going away: a warning that fails nothing
};

struct tOutcomeItem {
    eItemOutcome outcome = eItemOutcome::Skipped;
    eReason reason = eReason::Other;
    std::string item;    // a path or a name from inside a file
    std::string detail;  // the reason in words
};

struct tOutcomeMessage {
    std::string caption;  // never empty: the program's title stands for none
    std::string text;     // carriage returns made line feeds
    eIcon icon = eIcon::None;
    eSaid said = eSaid::Report;
    bool error = false;  // an error or a warning: the run failed or is only partly done
};

struct tWrittenRange {
    uint64_t offset = 0;
    uint64_t bytes = 0;
    // For a write into the archive the run is over: the objects whose data it touches and
    // the directory entries it touches, by index.
    std::vector<uint32_t> objects;
    std::vector<uint64_t> directoryEntries;
};

struct tWrittenFile {
    std::string path;
    bool created = false;  // a new or replaced file; otherwise written in place
    uint64_t bytes = 0;
    std::vector<tWrittenRange> ranges;
};

struct tOutcome {
    std::vector<tWrittenFile> written;
    std::vector<tOutcomeItem> items;
    // The command's own counts (objectsExported, ddsFilesImported, ...), in the order told.
    std::vector<std::pair<std::string, long long>> counts;
    std::vector<tOutcomeMessage> messages;

    void Count(const std::string& key, long long n);
    std::optional<long long> CountOf(const std::string& key) const;
    void Note(eItemOutcome outcome, eReason reason, const std::string& item, const std::string& detail);
    // The first message that stands for said, or nullptr.
    tOutcomeMessage* Find(eSaid said);
    bool Failed() const;  // some message is an error or a warning (one of OldUsage aside)
    size_t Errors() const;
    size_t ItemsOf(eItemOutcome outcome) const;
    uint64_t BytesWritten() const;
};

}  // namespace quillon

#include "app/undo_history.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>
#endif

#include "app/document.h"
#include "app/item_names.h"
#include "app/settings.h"
#include "app/text.h"
#include "app/undo_command.h"
#include "core/atomic_file.h"
#include "core/bounds.h"
#include "core/content_hash.h"
#include "core/error.h"
#include "core/file_lock.h"
#include "core/file_path.h"
#include "core/io_threads.h"
#include "patch/patch_format.h"
#include "patch/patch_region.h"

namespace quillon {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kReadPiece = size_t(1) << 20;
// Old bytes go into the record in pieces of this many whole records.
constexpr size_t kRecordsPerPiece = 256;
// Ranges of one change that are at most this many bytes apart are saved as one range, the
// bytes between them included: a patch's records skip every unchanged byte, and a range
// for each of them would make the index grow with the bytes written. Saving the few bytes
// between them costs the record little more than the head of a record of their own.
constexpr uint64_t kJoinGap = 32;
// The record's bytes start on their way to the disk every time this many more were added,
// so that the sync of a large record at its Save waits for its last part only.
constexpr uint64_t kWritebackBytes = uint64_t(8) << 20;
// The records of old bytes gather in memory up to this many bytes before they are written:
// a command that saves thousands of textures or objects writes the record in a few large
// writes, not a few for each of them.
constexpr size_t kStageBytes = size_t(1) << 20;
// The stage's buffer: kStageBytes and the records of one piece of kRecordsPerPiece runs.
constexpr size_t kStageRoom = kStageBytes + kRecordsPerPiece * (kPpfMaxRun + PpfRecordHead::kBytes);
// A record without an index, or an index's temporary file, younger than this may belong
// to a change that another process is starting; older ones were left by a killed writer.
constexpr auto kOrphanAge = std::chrono::minutes(10);
// The version of the index that keeps its ranges in one string.
constexpr int kIndexFormat = 2;

// The reason of the last failed call; callers clear errno before the calls it explains.
std::string Reason() { return errno ? std::strerror(errno) : "input/output error"; }

// The return after the switch serves a value outside the enum. It gives "pending", the same state
// StateFrom falls back to for text it does not know, so both directions agree.
const char* StateName(eUndoState s) {
    switch (s) {
        case eUndoState::Pending: return "pending";
        case eUndoState::Done: return "done";
        case eUndoState::Undoing: return "undoing";
    }
    return "pending";
}
// An unknown or missing state becomes Pending, which Undo treats as a change that was cut off: it
// compares no hashes and expects the length from before the change.
eUndoState StateFrom(const std::string& s) {
    if (s == "done") return eUndoState::Done;
    if (s == "undoing") return eUndoState::Undoing;
    return eUndoState::Pending;
}

json IdentityJson(const tFileIdentity& id) {
    return {{"device", id.device}, {"inode", id.inode}, {"size", id.size}, {"mtimeNs", id.mtimeNs}};
}
// A missing number reads as 0 and one of the wrong type throws, which ReadIndex turns into "no
// entry". When device and inode are both 0, Undo skips its comparison of them.
tFileIdentity IdentityFrom(const json& j) {
    tFileIdentity id;
    id.known = true;
    id.device = j.value("device", uint64_t(0));
    id.inode = j.value("inode", uint64_t(0));
    id.size = j.value("size", uint64_t(0));
    id.mtimeNs = j.value("mtimeNs", int64_t(0));
    return id;
}

// The id of a history file name ("42.json", "42.tol"), or 0.
uint64_t IdOfName(const std::string& name) {
    const size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos || dot > 18) return 0;
    const std::string ext = name.substr(dot);
    if (ext != ".json" && ext != ".tol" && ext != ".old") return 0;
    uint64_t id = 0;
    for (size_t i = 0; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        id = id * 10 + uint64_t(name[i] - '0');
    }
    return id;
}

// The hash of n bytes of f from offset; false when they cannot all be read.
// buf: the caller's, grown to a piece as needed, so that hashing many ranges does not ask
// the system for a large buffer (and give it back) for each of them.
bool HashRange(cBinaryFile& f, uint64_t offset, uint64_t n, std::string& hex, std::vector<uint8_t>& buf) {
    if (buf.size() < std::min<uint64_t>(n, kReadPiece)) buf.resize(size_t(std::min<uint64_t>(n, kReadPiece)));
    cContentHash hash;
    if (!f.Seek(int64_t(offset))) return false;
    while (n > 0) {
        const size_t part = size_t(std::min<uint64_t>(n, buf.size()));
        if (f.Read(buf.data(), part) != part) return false;
        hash.Add(buf.data(), part);
        n -= part;
    }
    hex = hash.Hex();
    return true;
}

// The hash of every range in ranges (their checks), read from f. The ranges do not depend on
// each other: with I/O threads and enough bytes to read, they are shared out among a few
// threads, each reading through a handle of its own, so that a change of many ranges waits
// for a part of the reading. False when a range cannot be read.
bool HashRanges(cBinaryFile& f, std::vector<tUndoRange>& ranges) {
    constexpr uint64_t kBytesForThreads = uint64_t(4) << 20;
    uint64_t bytes = 0;
    for (const auto& r : ranges) bytes += r.length;
    std::vector<cBinaryFile> handles;
    if (ranges.size() >= 2 && bytes >= kBytesForThreads) {
        const size_t wanted = std::min<size_t>(size_t(std::max(IoThreads(), 0)), ranges.size());
        for (size_t t = 0; t < wanted; ++t) {
            cBinaryFile again = f.OpenAgainForReading();
            if (!again.IsOpen()) break;
            handles.push_back(std::move(again));
        }
    }
    std::vector<uint8_t> buf;
    if (handles.size() < 2) {
        for (auto& r : ranges)
            if (!HashRange(f, r.offset, r.length, r.check, buf)) return false;
        return true;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&](cBinaryFile& file) {
        try {
            std::vector<uint8_t> own;
            for (size_t i = next++; i < ranges.size() && !failed; i = next++)
                if (!HashRange(file, ranges[i].offset, ranges[i].length, ranges[i].check, own)) failed = true;
        } catch (...) {
            failed = true;  // nothing may leave a thread (a buffer that could not be had)
        }
    };
    std::vector<std::thread> threads;
    for (size_t t = 1; t < handles.size(); ++t) threads.emplace_back(work, std::ref(handles[t]));
    work(handles[0]);
    for (auto& t : threads) t.join();
    return !failed;
}

// The ranges as the index keeps them: "offset length check" items joined by ';'.
std::string RangesText(const std::vector<tUndoRange>& ranges) {
    std::string text;
    text.reserve(ranges.size() * 36);
    for (const auto& r : ranges) {
        if (!text.empty()) text += ';';
        text += std::to_string(r.offset);
        text += ' ';
        text += std::to_string(r.length);
        text += ' ';
        text += r.check;
    }
    return text;
}
bool RangesFrom(std::string_view text, std::vector<tUndoRange>& ranges) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        tUndoRange r;
        auto a = std::from_chars(p, end, r.offset);
        if (a.ec != std::errc() || a.ptr == end || *a.ptr != ' ') return false;
        auto b = std::from_chars(a.ptr + 1, end, r.length);
        if (b.ec != std::errc() || b.ptr == end || *b.ptr != ' ') return false;
        const char* stop = std::find(b.ptr + 1, end, ';');
        r.check.assign(b.ptr + 1, stop);
        for (char c : r.check)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        ranges.push_back(std::move(r));
        p = stop == end ? end : stop + 1;
    }
    return true;
}

// How the index's ranges string begins and the index ends: the string holds digits, spaces,
// ';' and hex digits only, so its head is found from the end of the text.
constexpr std::string_view kRangesHead = ",\n \"ranges\": \"";
constexpr std::string_view kRangesTail = "\"\n}\n";

// Age of a file in the history folder; false when it cannot be told (it is gone).
bool OlderThanOrphanAge(const fs::path& path) {
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    return !ec && fs::file_time_type::clock::now() - written > kOrphanAge;
}

std::string Refusal(const tUndoEntry& e, const std::string& why) {
    return Format("Cannot undo \"%s\": %s\rNothing was written.", e.name.c_str(), why.c_str());
}

}  // namespace

// ---- cUndoHistory ----

cUndoHistory::cUndoHistory(std::string folder, tUndoLimits limits)
    : m_folder(folder.empty() ? DefaultFolder() : std::move(folder)), m_limits(limits) {}

namespace {

// An environment variable as UTF-8 (empty when unset): on Windows read as UTF-16, so that a
// folder with letters outside the system code page comes through whole.
std::string Environment(const char* name) {
#if defined(_WIN32)
    const std::wstring wide = WideFromUtf8(name);
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n <= 1) return {};
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(wide.c_str(), value.data(), n);
    if (got == 0 || got >= n) return {};
    value.resize(got);
    return Utf8FromWide(value);
#else
    const char* value = std::getenv(name);
    return value ? value : "";
#endif
}

}  // namespace

std::string cUndoHistory::DefaultFolder() {
    // A relative XDG_STATE_HOME is not taken, as the desktop conventions say.
    const std::string state = Environment("XDG_STATE_HOME");
    if (!state.empty() && PathFromUtf8(state).is_absolute())
        return Utf8FromPath(PathFromUtf8(state) / "quillon" / "history");
#if defined(_WIN32)
    // The user's local application data: kept across sessions and left alone by the disk
    // cleanup, unlike the temporary folder.
    std::string local = Environment("LOCALAPPDATA");
    if (local.empty() || !PathFromUtf8(local).is_absolute()) {
        local.clear();
        PWSTR known = nullptr;
        if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK && known)
            local = Utf8FromWide(known, wcslen(known));
        CoTaskMemFree(known);
    }
    if (!local.empty()) return Utf8FromPath(PathFromUtf8(local) / "Quillon" / "history");
#else
    if (const std::string home = Environment("HOME"); !home.empty())
        return Utf8FromPath(PathFromUtf8(home) / ".local" / "state" / "quillon" / "history");
#endif
    std::error_code ec;
    return Utf8FromPath(fs::temp_directory_path(ec) / "quillon" / "history");
}

tUndoLimits cUndoHistory::LimitsFromSettings(cSettings& settings) {
    tUndoLimits limits;
    limits.enabled = settings.GetInt(kUndoHistoryKey, 1) != 0;
    // Counts and sizes of zero or less are raised to 1, so only the enabled setting turns the
    // history off. The size setting is in MiB: 2048 shifted left by 20 is 2 GiB.
    limits.maxChanges = uint32_t(std::max(1, settings.GetInt(kUndoChangesKey, int(kUndoDefaultChanges))));
    limits.maxBytes = uint64_t(std::max(1, settings.GetInt(kUndoMegabytesKey, int(kUndoDefaultMegabytes)))) << 20;
    return limits;
}

cUndoHistory cUndoHistory::FromSettings(cSettings& settings) { return cUndoHistory({}, LimitsFromSettings(settings)); }

std::string cUndoHistory::KeyPath(const std::string& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(PathFromUtf8(path), ec);
    if (ec) return path;
    fs::path real = fs::weakly_canonical(abs, ec);
    return Utf8FromPath(ec ? abs : real);
}

std::string cUndoHistory::KeyFold(const std::string& key) {
    // Windows file names are the same in any letter case: keys are compared as the file
    // system compares names (the same on Linux).
    return FileNameKey(key);
}

std::string cUndoHistory::RecordPath(uint64_t id) const {
    return Utf8FromPath(PathFromUtf8(m_folder) / (std::to_string(id) + ".tol"));
}
std::string cUndoHistory::IndexPath(uint64_t id) const {
    return Utf8FromPath(PathFromUtf8(m_folder) / (std::to_string(id) + ".json"));
}
std::string cUndoHistory::KeptPath(uint64_t id) const {
    return Utf8FromPath(PathFromUtf8(m_folder) / (std::to_string(id) + ".old"));
}

std::vector<uint64_t> cUndoHistory::Ids() const {
    std::vector<uint64_t> ids;
    std::error_code ec;
    for (fs::directory_iterator it(PathFromUtf8(m_folder), ec), end; !ec && it != end; it.increment(ec)) {
        const uint64_t id = IdOfName(Utf8FromPath(it->path().filename()));
        if (id) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

bool cUndoHistory::WriteIndex(const tUndoEntry& e, std::string& error) const {
    json j = {{"format", kIndexFormat},
              {"name", e.name},
              {"path", e.path},
              {"state", StateName(e.state)},
              {"time", e.time},
              {"before", IdentityJson(e.before)},
              {"after", IdentityJson(e.after)},
              {"recordBytes", e.recordBytes},
              {"rangesFill", e.rangesFill}};
    if (e.wholeFile) j["wholeFile"] = true;
    // Names are bytes of the system's code page, not always UTF-8: kept as they are.
    std::string text = j.dump(1, ' ', false, json::error_handler_t::replace);
    // The ranges go last, so that a reader that needs only the rest can stop before them.
    text.resize(text.size() - 2);  // the closing "\n}"
    text += kRangesHead;
    text += RangesText(e.ranges);
    text += kRangesTail;
    cAtomicFile out(IndexPath(e.id));
    const bool ok = out.IsOpen() && out.File().Write(text.data(), text.size()) == text.size() && out.Commit();
    if (!ok) error = out.Error().empty() ? "cannot write " + IndexPath(e.id) + ": " + Reason() : out.Error();
    return ok;
}

std::optional<tUndoEntry> cUndoHistory::ReadIndex(uint64_t id, bool* unreadable, bool withRanges) const {
    if (unreadable) *unreadable = false;
    cBinaryFile in(IndexPath(id), cBinaryFile::eMode::Read);
    if (!in.IsOpen()) return std::nullopt;  // none, or removed meanwhile
    auto broken = [&] {
        if (unreadable) *unreadable = true;
        return std::nullopt;
    };
    // Read at any size: the writer puts no bound on the number of ranges.
    const int64_t length = in.Length();
    if (length < 0 || uint64_t(length) > SIZE_MAX / 2) return broken();
    std::string text(size_t(length), '\0');
    if (in.Read(text.data(), text.size()) != text.size()) return broken();
    in.Close();
    // The ranges string is taken apart here, not by the JSON parser: it may be long.
    std::string_view rangesText;
    std::string rest;  // the index without its ranges
    bool split = false;
    if (text.ends_with(kRangesTail)) {
        const size_t head = text.rfind(kRangesHead);
        if (head != std::string::npos) {
            const size_t from = head + kRangesHead.size();
            rangesText = std::string_view(text).substr(from, text.size() - kRangesTail.size() - from);
            rest = text.substr(0, head) + "\n}";
            split = true;
        }
    }
    try {
        const json j = json::parse(split ? rest : text);
        tUndoEntry e;
        e.id = id;
        e.name = j.at("name").get<std::string>();
        e.path = j.at("path").get<std::string>();
        e.state = StateFrom(j.value("state", std::string()));
        e.time = j.value("time", int64_t(0));
        e.before = IdentityFrom(j.at("before"));
        e.after = IdentityFrom(j.value("after", json::object()));
        e.recordBytes = j.value("recordBytes", uint64_t(0));
        e.rangesFill = j.value("rangesFill", uint64_t(0));
        e.wholeFile = j.value("wholeFile", false);
        if (split) {
            if (withRanges && !RangesFrom(rangesText, e.ranges)) return broken();
        } else {
            // Indexes of earlier releases: an object for each range, listed at the commit
            // only, when they fill the whole record.
            for (const auto& r : j.at("ranges"))
                e.ranges.push_back({r.at("offset").get<uint64_t>(), r.at("length").get<uint64_t>(),
                                    r.value("check", std::string())});
            e.rangesFill = e.ranges.empty() ? 0 : e.recordBytes;
        }
        return e;
    } catch (const json::exception&) {
        return broken();
    }
}

void cUndoHistory::Remove(uint64_t id) const {
    std::error_code ec;
    // The record first: an index without its record is recognised and dropped later.
    fs::remove(PathFromUtf8(RecordPath(id)), ec);
    fs::remove(PathFromUtf8(KeptPath(id)), ec);
    fs::remove(PathFromUtf8(IndexPath(id)), ec);
    // And what a writer of the index that was killed left beside it.
    cAtomicFile::RemoveAbandoned(IndexPath(id));
    SyncFolder(m_folder);
}

std::optional<uint64_t> cUndoHistory::ReserveRecord(cBinaryFile& record, std::string& error) const {
    RemoveOrphans();
    const auto ids = Ids();
    uint64_t id = ids.empty() ? 1 : ids.back() + 1;
    for (int tries = 0;; ++tries, ++id) {
        errno = 0;
        if (record.Open(RecordPath(id), cBinaryFile::eMode::CreateNew)) return id;
        if (errno != EEXIST || tries > 1000) {
            error = Format("The undo record cannot be created in %s: %s.", m_folder.c_str(), Reason().c_str());
            return std::nullopt;
        }
    }
}

std::vector<tUndoEntry> cUndoHistory::All() const {
    std::vector<tUndoEntry> out;
    for (uint64_t id : Ids())
        if (auto e = ReadIndex(id)) out.push_back(std::move(*e));
    return out;
}

std::vector<tUndoEntry> cUndoHistory::List(const std::string& path) const {
    const std::string key = KeyFold(KeyPath(path));
    std::vector<tUndoEntry> out;
    for (auto& e : All())
        if (KeyFold(e.path) == key) out.push_back(std::move(e));
    std::reverse(out.begin(), out.end());
    return out;
}

std::optional<tUndoEntry> cUndoHistory::Newest(const std::string& path) const {
    // The window asks after every command: read the indexes from the newest back and stop at
    // the first of this file, instead of reading the whole history.
    const std::string key = KeyFold(KeyPath(path));
    const std::vector<uint64_t> ids = Ids();
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        if (auto e = ReadIndex(*it, nullptr, false); e && KeyFold(e->path) == key) return ReadIndex(*it);
    return std::nullopt;
}

void cUndoHistory::Prune(uint64_t keepId) const {
    std::vector<tUndoEntry> all;
    for (uint64_t id : Ids()) {
        bool unreadable = false;
        if (auto e = ReadIndex(id, &unreadable, false))
            all.push_back(std::move(*e));
        else if (unreadable && id != keepId)
            Remove(id);
    }
    std::vector<bool> dropped(all.size(), false);
    auto drop = [&](size_t i) {
        Remove(all[i].id);
        dropped[i] = true;
    };
    // Each file on its own, oldest first, so that a script's edits of many files leave the
    // history of every one of them.
    std::map<std::string, std::vector<size_t>> byFile;
    for (size_t i = 0; i < all.size(); ++i) byFile[KeyFold(all[i].path)].push_back(i);
    uint64_t total = 0;
    for (const auto& [path, members] : byFile) {
        uint64_t bytes = 0;
        for (size_t i : members) bytes += all[i].recordBytes;
        size_t count = members.size();
        for (size_t i : members) {
            if (count <= m_limits.maxChanges && bytes <= m_limits.maxBytes) break;
            if (all[i].id == keepId) continue;
            drop(i);
            --count;
            bytes -= all[i].recordBytes;
        }
        total += bytes;
    }
    for (size_t i = 0; i < all.size() && total > m_limits.TotalBytes(); ++i) {
        if (dropped[i] || all[i].id == keepId) continue;
        drop(i);
        total -= all[i].recordBytes;
    }
}

void cUndoHistory::RemoveOrphans() const {
    std::error_code ec;
    std::vector<fs::path> orphans;
    for (fs::directory_iterator it(PathFromUtf8(m_folder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = Utf8FromPath(it->path().filename());
        const size_t dot = name.find('.');
        const uint64_t id = dot == std::string::npos ? 0 : IdOfName(name.substr(0, dot) + ".json");
        if (!id) continue;
        const std::string ext = name.substr(dot);
        std::error_code gone;
        const bool record = (ext == ".tol" || ext == ".old") && !fs::exists(PathFromUtf8(IndexPath(id)), gone);
        // An index's temporary file: N.json.quillon.part, N.json.quillon1.part, ...
        const bool temp = ext.size() >= 18 && ext.rfind(".json.quillon", 0) == 0 &&
                          ext.compare(ext.size() - 5, 5, ".part") == 0;
        if ((record || temp) && OlderThanOrphanAge(it->path())) orphans.push_back(it->path());
    }
    for (const auto& path : orphans) fs::remove(path, ec);
    if (!orphans.empty()) SyncFolder(m_folder);
}

tUndoResult cUndoHistory::Undo(const std::string& path) {
    tUndoResult result;
    const std::string key = KeyPath(path);
    // An undo is an in-place write like the change it takes back: it waits its turn among
    // the file's writers, and the newest change is read under the lock.
    cFileLock lock;
    const bool busy = lock.Lock(key) == cFileLock::eResult::Busy;
    const auto newest = Newest(key);
    if (!newest) {
        result.message = Format("There is no change of %s to undo.", path.c_str());
        return result;
    }
    tUndoEntry e = *newest;
    result.name = e.name;
    auto refuse = [&](const std::string& why) {
        result.message = Refusal(e, why);
        return result;
    };
    if (busy) return refuse(Format("%s is being changed by another program.", path.c_str()));

    const tFileIdentity now = IdentityOf(key);
    if (!now.known) return refuse(Format("%s cannot be found.", path.c_str()));
    if (e.wholeFile) return UndoWholeFile(e, key, path, now);
    if ((e.before.device || e.before.inode) && (now.device != e.before.device || now.inode != e.before.inode))
        return refuse(Format("%s is no longer the file that change was made to; it was replaced since.", path.c_str()));
    const bool checked = e.state == eUndoState::Done;
    const uint64_t expected = checked ? e.after.size : e.before.size;
    if (now.size != expected)
        return refuse(Format("%s is %llu bytes long now, not %llu as that change left it.", path.c_str(),
                             (unsigned long long)now.size, (unsigned long long)expected));

    // The record: our patch header for the whole file, then whole records.
    const std::string recordPath = RecordPath(e.id);
    {
        cBinaryFile record(recordPath, cBinaryFile::eMode::Read);
        if (!record.IsOpen()) {
            if (e.state == eUndoState::Undoing) {
                // The bytes were restored and the record removed; only the index was left.
                Remove(e.id);
                result.done = true;
                result.message = Format("Undid \"%s\".", e.name.c_str());
                return result;
            }
            Remove(e.id);
            return refuse("its saved bytes are missing from the history; the change was dropped from it.");
        }
        const int64_t length = record.Length();
        auto damaged = [&](const std::string& why) {
            return refuse(Format("its undo record %s is damaged: %s.", recordPath.c_str(), why.c_str()));
        };
        uint8_t head[kPatchHeaderBytes];
        if (length < int64_t(kPatchRecordStart) || record.Read(head, sizeof head) != sizeof head ||
            !PatchHeader::Parse(head).IsPatch() || PatchHeader::Parse(head).originalLength != now.size)
            return damaged("its header is not the one of a record of this file");
        // The index says which record length its ranges were written for: the records up to
        // there must fill them exactly, and a committed change has no records past it.
        const uint64_t fill = e.rangesFill;
        if (fill && fill < kPatchRecordStart)
            return damaged(Format("its index gives it %llu bytes, fewer than its header takes", (unsigned long long)fill));
        if (fill > uint64_t(length))
            return damaged(Format("it is %llu bytes long, not at least %llu as its index says",
                                  (unsigned long long)length, (unsigned long long)fill));
        if (checked && fill != uint64_t(length))
            return damaged(Format("it is %llu bytes long, not %llu as its index says", (unsigned long long)length,
                                  (unsigned long long)fill));
        // The records as runs of file bytes (consecutive records of one saved range are
        // one run): those before fill, and those after it.
        std::vector<std::pair<uint64_t, uint64_t>> inFill, past;
        uint64_t pos = kPatchRecordStart;
        bool crossesFill = false;
        const tPpfRecordWalk walk =
            WalkPpfRecords(record, kPatchRecordStart, uint64_t(length), false, now.size, UINT64_MAX,
                           [&](const PpfRecordHead& r) {
                               const uint64_t next = pos + PpfRecordHead::kBytes + r.count;
                               if (pos < fill && next > fill) crossesFill = true;
                               auto& runs = pos < fill ? inFill : past;
                               pos = next;
                               if (r.count == 0) return;
                               if (!runs.empty() && runs.back().second == r.offset)
                                   runs.back().second += r.count;
                               else
                                   runs.push_back({r.offset, r.offset + r.count});
                           });
        if (crossesFill || (fill && walk.at < fill))
            return damaged("its records do not end where its index says they do");
        if (walk.result == ePpfRecords::PastRegion) return damaged("a record lies past the end of the file");
        // Joined where they touch; false when two runs share a byte (each byte is saved once).
        auto join = [](std::vector<std::pair<uint64_t, uint64_t>>& runs) {
            std::sort(runs.begin(), runs.end());
            size_t out = 0;
            for (size_t i = 0; i < runs.size(); ++i) {
                if (out && runs[i].first < runs[out - 1].second) return false;
                if (out && runs[i].first == runs[out - 1].second)
                    runs[out - 1].second = runs[i].second;
                else
                    runs[out++] = runs[i];
            }
            runs.resize(out);
            return true;
        };
        if (fill) {
            bool same = join(inFill) && inFill.size() == e.ranges.size();
            for (size_t i = 0; same && i < inFill.size(); ++i)
                same = inFill[i].first == e.ranges[i].offset && inFill[i].second - inFill[i].first == e.ranges[i].length;
            if (!same) return damaged("its records do not fill the ranges its index lists");
        }
        inFill.insert(inFill.end(), past.begin(), past.end());
        if (!join(inFill)) return damaged("two of its records hold the same bytes");
        if (walk.result != ePpfRecords::Whole) {
            // A change that was cut off may have been cut while its last range was being
            // saved; that range was never written over, so the whole records before it are
            // all there is to restore.
            if (checked || walk.result != ePpfRecords::CutShort) return damaged("its last record is cut short");
            record.Close();
            std::error_code ec;
            fs::resize_file(PathFromUtf8(recordPath), walk.at, ec);
            if (ec) return refuse(Format("its undo record %s cannot be repaired.", recordPath.c_str()));
        }
    }

    if (checked) {
        cBinaryFile file(key, cBinaryFile::eMode::Read);
        if (!file.IsOpen()) return refuse(Format("%s cannot be opened.", path.c_str()));
        std::vector<uint8_t> buf;
        for (const auto& r : e.ranges) {
            std::string hex;
            if (!HashRange(file, r.offset, r.length, hex, buf))
                return refuse(Format("%s cannot be read.", path.c_str()));
            if (hex != r.check)
                return refuse(Format("the %llu bytes it wrote at offset %llu of %s are no longer there: another "
                                     "program, or a later change that was not undone, has changed them.",
                                     (unsigned long long)r.length, (unsigned long long)r.offset, path.c_str()));
        }
    }

    const eUndoState was = e.state;
    e.state = eUndoState::Undoing;
    std::string error;
    if (!WriteIndex(e, error)) return refuse("the history cannot be written: " + error);
    auto restoreState = [&] {
        e.state = was;
        std::string ignored;
        WriteIndex(e, ignored);
    };
    std::optional<cPatchRegion> region;
    try {
        region.emplace(key, true);
    } catch (const cQuillonError&) {
        restoreState();
        return refuse(Format("%s cannot be opened for writing.", path.c_str()));
    }
    try {
        if (!region->Apply(recordPath)) {
            restoreState();
            return refuse(Format("its saved bytes in %s do not fit %s.", recordPath.c_str(), path.c_str()));
        }
    } catch (const cQuillonError& err) {
        // Some of the old bytes may be back: the entry stays, marked as being undone, and
        // the next undo writes all of them again.
        result.message = Format("Undo of \"%s\" stopped: %s cannot be written (%s).\rRun Undo again to finish it.",
                                e.name.c_str(), path.c_str(), err.what());
        return result;
    }
    region.reset();
    {
        cBinaryFile file(key, cBinaryFile::eMode::Read);
        SyncToDisk(file);
    }
    Remove(e.id);
    result.done = true;
    result.message = Format("Undid \"%s\".", e.name.c_str());
    return result;
}

tUndoResult cUndoHistory::UndoWholeFile(tUndoEntry& e, const std::string& key, const std::string& path,
                                         const tFileIdentity& now) {
    tUndoResult result;
    result.name = e.name;
    auto same = [](const tFileIdentity& a, const tFileIdentity& b) {
        return a.device == b.device && a.inode == b.inode && a.size == b.size && a.mtimeNs == b.mtimeNs;
    };
    auto done = [&] {
        Remove(e.id);
        result.done = true;
        result.message = Format("Undid \"%s\".", e.name.c_str());
        return result;
    };
    const std::string kept = KeptPath(e.id);
    std::error_code ec;
    if (e.state != eUndoState::Done) {
        // Cut off: the new file may or may not have taken the file's place.
        if (now.device == e.before.device && now.inode == e.before.inode) return done();
    } else if (!same(now, e.after)) {
        result.message = Refusal(e, Format("%s was changed since that change left it; nothing was written.", path.c_str()));
        return result;
    }
    if (!fs::is_regular_file(kept, ec)) {
        if (e.state == eUndoState::Undoing) return done();  // put back, only the index was left
        Remove(e.id);
        result.message = Refusal(e, "the old file is missing from the history; the change was dropped from it.");
        return result;
    }
    const eUndoState was = e.state;
    e.state = eUndoState::Undoing;
    std::string error;
    if (!WriteIndex(e, error)) {
        result.message = Refusal(e, "the history cannot be written: " + error);
        return result;
    }
    // On the same file system the kept file is renamed back into place; elsewhere it is
    // copied into a new file that takes the place when complete.
    fs::rename(kept, key, ec);
    if (ec) {
        cBinaryFile in(kept, cBinaryFile::eMode::Read);
        cAtomicFile out(key);
        std::vector<uint8_t> buf(kReadPiece);
        bool ok = in.IsOpen() && out.IsOpen();
        for (size_t n = 0; ok && (n = in.Read(buf.data(), buf.size())) > 0;)
            ok = out.File().Write(buf.data(), n) == n;
        ok = ok && !in.Failed() && out.Commit();
        if (!ok) {
            e.state = was;
            WriteIndex(e, error);
            result.message = Refusal(e, Format("%s cannot be written: %s", path.c_str(),
                                               out.Error().empty() ? Reason().c_str() : out.Error().c_str()));
            return result;
        }
    } else {
        SyncFolder(Utf8FromPath(fs::path(key).parent_path()));
    }
    return done();
}

// ---- cUndoReplacement ----

cUndoReplacement::cUndoReplacement(const cUndoHistory& history, const std::string& path, std::string name)
    : m_history(history) {
    m_entry.name = std::move(name);
    m_entry.path = cUndoHistory::KeyPath(path);
    m_entry.wholeFile = true;
}

bool cUndoReplacement::KeepingCopies(const cUndoHistory& history, const std::string& path) {
    std::error_code ec;
    fs::create_directories(history.Folder(), ec);
    const tFileIdentity file = IdentityOf(cUndoHistory::KeyPath(path)), folder = IdentityOf(history.Folder());
    return !file.known || !folder.known || file.device != folder.device;
}

bool cUndoReplacement::KeepOld() {
    if (!m_history.Limits().enabled || m_kept) return true;
    const std::string& folder = m_history.Folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        m_error = Format("The history folder %s cannot be created: %s.", folder.c_str(), ec.message().c_str());
        return false;
    }
    m_entry.before = IdentityOf(m_entry.path);
    if (!m_entry.before.known) {
        m_error = Format("%s cannot be read.", m_entry.path.c_str());
        return false;
    }
    // The id is taken by creating its (empty) record, as a change of ranges takes it.
    cBinaryFile reserve;
    const auto reserved = m_history.ReserveRecord(reserve, m_error);
    if (!reserved) return false;
    const uint64_t id = *reserved;
    m_entry.id = id;
    m_entry.state = eUndoState::Pending;
    m_entry.time = int64_t(std::time(nullptr));
    m_entry.recordBytes = m_entry.before.size;
    std::string error;
    if (!m_history.WriteIndex(m_entry, error)) {
        m_history.Remove(id);
        m_error = Format("The undo record cannot be saved in %s: %s.", folder.c_str(), error.c_str());
        return false;
    }
    const std::string kept = m_history.KeptPath(id);
    fs::create_hard_link(m_entry.path, kept, ec);
    if (ec) {
        cBinaryFile in(m_entry.path, cBinaryFile::eMode::Read), out(kept, cBinaryFile::eMode::CreateNew);
        std::vector<uint8_t> buf(kReadPiece);
        bool ok = in.IsOpen() && out.IsOpen();
        for (size_t n = 0; ok && (n = in.Read(buf.data(), buf.size())) > 0;) ok = out.Write(buf.data(), n) == n;
        ok = ok && !in.Failed() && SyncToDisk(out) && out.Close();
        if (!ok) {
            const std::string why = Reason();
            out.Close();
            m_history.Remove(id);
            m_error = Format("The old file cannot be kept in the history %s: %s.", folder.c_str(), why.c_str());
            return false;
        }
    }
    SyncFolder(folder);
    m_kept = true;
    return true;
}

bool cUndoHistory::FinishEntry(tUndoEntry& entry, std::string& error) const {
    entry.after = IdentityOf(entry.path);
    entry.state = eUndoState::Done;
    if (!WriteIndex(entry, error)) return false;
    Prune(entry.id);
    return true;
}

bool cUndoReplacement::Commit() {
    if (!m_kept) return true;
    m_kept = false;
    std::string error;
    if (!m_history.FinishEntry(m_entry, error)) {
        m_error = error;
        return false;
    }
    return true;
}

void cUndoReplacement::Discard() {
    if (!m_kept) return;
    m_kept = false;
    m_history.Remove(m_entry.id);
}

// ---- cUndoChange ----

cUndoChange::cUndoChange(const cUndoHistory& history, const std::string& path, std::string name)
    : m_history(history) {
    m_entry.name = std::move(name);
    m_entry.path = cUndoHistory::KeyPath(path);
}

cUndoChange::cUndoChange(const cUndoHistory& history, cDocument& doc, std::string name)
    : cUndoChange(history, doc.Path(), std::move(name)) {
    // The document is borrowed and used as late as the destructor, which may take its stamp again,
    // so it must outlive this change.
    m_doc = &doc;
}

cUndoChange::~cUndoChange() {
    try {
        if (m_started && !m_finished) Commit();
        EndWrites();
    } catch (...) {
    }
}

bool cUndoChange::LockFile() {
    // A refused change stays refused, without waiting for the lock again.
    if (m_refusal == eRefusal::Busy || m_refusal == eRefusal::ChangedOnDisk || m_refusal == eRefusal::CannotCheck)
        return false;
    if (m_lockTried) return true;
    m_lockTried = true;
    // A file that cannot be opened to be locked (gone, or on a file system without locks)
    // goes on to the checks that follow, which refuse what cannot be written.
    if (m_lock.Lock(m_entry.path) != cFileLock::eResult::Busy) return true;
    m_refusal = eRefusal::Busy;
    m_error = Format(undomsg::kBusyNothingWritten, undomsg::kBusy, m_entry.path.c_str());
    return false;
}

void cUndoChange::EndWrites() {
    Restamp();
    m_lock.Unlock();
    // A later Add is a new run of writes: locked and checked again.
    m_lockTried = false;
    m_checked = false;
    m_restamped = false;
}

void cUndoChange::ReleaseUnwritten() {
    m_lock.Unlock();
    // The file as this change found it needs no new stamp; a later Add locks and checks again.
    m_lockTried = false;
    m_checked = false;
}

bool cUndoChange::CheckDocument() {
    if (m_refusal == eRefusal::ChangedOnDisk || m_refusal == eRefusal::CannotCheck) return false;
    // A passed check is remembered, since after this change's own first write the file no longer
    // matches the stamp and a second comparison would take that write for another program's. The
    // refusals tested above are remembered as well, while NotSaved is not among them: after a
    // failed save a later Add may try again.
    if (!m_doc || m_checked) return true;
    switch (m_doc->CheckOnDisk()) {
        case cFileStamp::eCheck::Same:
            m_checked = true;
            return true;
        case cFileStamp::eCheck::Changed:
            m_refusal = eRefusal::ChangedOnDisk;
            m_error = undomsg::kChangedOnDisk;
            return false;
        case cFileStamp::eCheck::Unreadable:
            break;
    }
    m_refusal = eRefusal::CannotCheck;
    m_error = Format("%s cannot be read to check that it is still the file that was opened.", m_doc->Path().c_str());
    return false;
}

void cUndoChange::Restamp() {
    // The stamp is renewed only if the check had passed. Renewing it after a refusal would accept
    // the other program's version as the one the document opened, and the next change would write
    // over it.
    if (!m_doc || !m_checked || m_restamped) return;
    m_restamped = true;
    m_doc->Restamp();
}

bool cUndoChange::Start() {
    const std::string& folder = m_history.Folder();
    std::error_code ec;
    fs::create_directories(PathFromUtf8(folder), ec);
    if (ec) {
        m_error = Format("The history folder %s cannot be created: %s.", folder.c_str(), ec.message().c_str());
        return false;
    }
    m_entry.before = IdentityOf(m_entry.path);
    if (!m_entry.before.known || !m_source.Open(m_entry.path, cBinaryFile::eMode::Read)) {
        m_error = Format("%s cannot be read.", m_entry.path.c_str());
        return false;
    }
    // The record's header holds the file's length in 32 bits.
    if (m_entry.before.size > UINT32_MAX) {
        m_error = Format("%s is too large for the undo history (4 GiB and more).", m_entry.path.c_str());
        return false;
    }
    // The id is taken by creating its record, which fails when another change has it.
    const auto reserved = m_history.ReserveRecord(m_record, m_error);
    if (!reserved) return false;
    const uint64_t id = *reserved;
    m_entry.id = id;
    m_entry.state = eUndoState::Pending;
    m_entry.time = int64_t(std::time(nullptr));
    errno = 0;
    PatchHeader header;
    header.originalLength = header.modifiedLength = uint32_t(m_entry.before.size);
    const auto patchHead = header.Build();
    const auto ppfHead = PpfHeader{}.Build();
    // Neither forced to the disk nor listed in an index yet: nothing is written into the file
    // before the first Save, which syncs the record and writes its index. A record left by
    // a program killed before that has no index, and a later change removes it.
    const bool ok = m_record.Write(patchHead.data(), patchHead.size()) == patchHead.size() &&
                    m_record.Write(ppfHead.data(), ppfHead.size()) == ppfHead.size() && m_record.Flush();
    const std::string error = ok ? std::string() : Reason();
    if (!ok) {
        m_record.Close();
        m_history.Remove(id);
        m_error = Format("The undo record cannot be saved in %s: %s.", folder.c_str(), error.c_str());
        return false;
    }
    // Reopened for reading and writing, so that a failed Add can be cut back.
    m_record.Close();
    if (!m_record.Open(m_history.RecordPath(id), cBinaryFile::eMode::ReadWrite) || !m_record.SeekEnd()) {
        m_history.Remove(id);
        m_error = Format("The undo record cannot be saved in %s: %s.", folder.c_str(), Reason().c_str());
        return false;
    }
    m_savedLength = kPatchRecordStart;
    m_started = true;
    return true;
}

bool cUndoChange::Fail(const std::string& why) {
    m_error = why;
    m_staged = 0;  // added since the last Save: dropped with the rest of it
    if (m_refusal == eRefusal::None) m_refusal = eRefusal::NotSaved;
    if (!m_started) return false;
    if (m_savedCovered.empty()) {
        // Nothing of this change was ever saved, so nothing of it was written either.
        DropRecord();
        m_finished = false;
        m_started = false;
        m_covered.clear();
        m_unsaved = false;
        ReleaseUnwritten();
        return false;
    }
    // Back to the record as the last Save left it.
    m_record.Close();
    std::error_code ec;
    fs::resize_file(PathFromUtf8(m_history.RecordPath(m_entry.id)), m_savedLength, ec);
    if (m_record.Open(m_history.RecordPath(m_entry.id), cBinaryFile::eMode::ReadWrite)) m_record.SeekEnd();
    m_covered = m_savedCovered;
    m_unsaved = false;
    return false;
}

bool cUndoChange::ReadFileAt(uint64_t offset, uint8_t* dst, size_t n) {
    return m_source.Seek(int64_t(offset)) && m_source.Read(dst, n) == n;
}

bool cUndoChange::Add(uint64_t offset, uint64_t length) {
    if (!LockFile()) return false;
    if (!CheckDocument()) {
        // Refused before anything was saved or written: other writers need not wait for
        // this command to tell the user.
        ReleaseUnwritten();
        return false;
    }
    if (!Active() || length == 0) return true;
    if (m_finished) {
        m_error = "the change was already committed";
        return false;
    }
    if (!m_started && !Start()) return false;
    if (!FitsIn(offset, length, m_entry.before.size))
        return Fail(Format("The change would write past the end of %s.", m_entry.path.c_str()));

    // Joined with a saved range close before or after it: the bytes between are saved too.
    uint64_t end = offset + length;
    if (auto next = m_covered.lower_bound(offset); next != m_covered.begin()) {
        const uint64_t before = std::prev(next)->second;
        if (before < offset && offset - before <= kJoinGap) offset = before;
    }
    if (auto next = m_covered.lower_bound(end); next != m_covered.end() && next->first - end <= kJoinGap)
        end = next->first;

    // The parts of [offset, end) that no earlier Add of this change saved.
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    uint64_t at = offset;
    auto it = m_covered.upper_bound(offset);
    if (it != m_covered.begin() && std::prev(it)->second > at) at = std::prev(it)->second;
    for (; at < end; ++it) {
        const uint64_t next = it == m_covered.end() ? end : std::min(end, it->first);
        if (next > at) pieces.push_back({at, next});
        if (it == m_covered.end()) break;
        at = std::max(at, it->second);
    }

    if (pieces.empty()) return true;

    errno = 0;
    m_unsaved = true;
    // Buffers as large as the bytes to save, up to a piece: a patch adds thousands of short
    // ranges, one Add each.
    uint64_t toSave = 0;
    for (const auto& [from, to] : pieces) toSave += to - from;
    const size_t bufferBytes = size_t(std::min<uint64_t>(toSave, kPpfMaxRun * kRecordsPerPiece));
    std::vector<uint8_t> old(bufferBytes);
    for (const auto& [from, to] : pieces) {
        for (uint64_t pos = from; pos < to;) {
            const size_t n = size_t(std::min<uint64_t>(to - pos, old.size()));
            if (!ReadFileAt(pos, old.data(), n))
                return Fail(Format("The bytes to be changed cannot be read from %s.", m_entry.path.c_str()));
            // The records go straight into the stage: a head, then up to kPpfMaxRun old bytes.
            // The stage is written out once it holds kStageBytes, so it never holds more than
            // that and one piece.
            if (!m_stage) m_stage.reset(new uint8_t[kStageRoom]);
            for (size_t i = 0; i < n; i += kPpfMaxRun) {
                const uint32_t run = uint32_t(std::min<size_t>(kPpfMaxRun, n - i));
                PpfRecordHead{pos + i, run}.Build(m_stage.get() + m_staged);
                std::memcpy(m_stage.get() + m_staged + PpfRecordHead::kBytes, old.data() + i, run);
                m_staged += PpfRecordHead::kBytes + run;
            }
            if (m_staged >= kStageBytes && !WriteStage())
                return Fail(Format("The undo record cannot be saved in %s: %s.", m_history.Folder().c_str(),
                                   Reason().c_str()));
            pos += n;
        }
        // Joined with the saved ranges it touches.
        uint64_t s = from, e = to;
        auto next = m_covered.lower_bound(s);
        if (next != m_covered.begin() && std::prev(next)->second >= s) --next;
        while (next != m_covered.end() && next->first <= e) {
            s = std::min(s, next->first);
            e = std::max(e, next->second);
            next = m_covered.erase(next);
        }
        m_covered[s] = e;
    }
    return true;
}

bool cUndoChange::WriteStage() {
    if (m_staged == 0) return true;
    const size_t n = m_staged;
    const bool written = m_record.Write(m_stage.get(), n) == n;
    m_staged = 0;
    if (!written) return false;
    m_unstarted += n;
    if (m_unstarted >= kWritebackBytes) {
        m_unstarted = 0;
        m_record.StartWriteback();
        if (m_record.Failed()) return false;
    }
    return true;
}

bool cUndoChange::Save() {
    if (!Active() || !m_started || m_finished || !m_unsaved) return true;
    errno = 0;
    if (!WriteStage() || !SyncToDisk(m_record))
        return Fail(Format("The undo record cannot be saved in %s: %s.", m_history.Folder().c_str(), Reason().c_str()));
    const int64_t length = m_record.Tell();
    if (length < 0) return Fail(Format("The undo record in %s cannot be read back.", m_history.Folder().c_str()));
    // The index learns what is saved at the first Save and whenever the record has doubled
    // since: few writes of it however many Saves, and a record later found shorter than
    // what the index knew of, or not filling its ranges, is seen to be damaged.
    if (m_indexedLength == 0 || uint64_t(length) >= 2 * m_indexedLength) {
        tUndoEntry pending = m_entry;
        pending.ranges.clear();
        for (const auto& [from, to] : m_covered) pending.ranges.push_back({from, to - from, {}});
        pending.rangesFill = pending.recordBytes = uint64_t(length);
        std::string error;
        if (!m_history.WriteIndex(pending, error))
            return Fail(Format("The undo record cannot be saved in %s: %s.", m_history.Folder().c_str(), error.c_str()));
        m_indexedLength = uint64_t(length);
    }
    m_savedLength = uint64_t(length);
    m_savedCovered = m_covered;
    m_unsaved = false;
    return true;
}

bool cUndoChange::Commit() {
    const bool ok = CommitRecord();
    EndWrites();
    return ok;
}

bool cUndoChange::CommitRecord() {
    if (!Active() || m_finished) return true;
    if (!m_started) {
        m_finished = true;
        return true;
    }
    // Ranges added without a Save were not written over: they are left out.
    if (m_covered != m_savedCovered) {
        const std::string error = m_error;
        Fail(error);
    }
    if (!m_started) {
        m_finished = true;
        return true;
    }
    m_finished = true;
    m_record.Close();
    // Read afresh: the stream that read the old bytes may still hold them in its buffer.
    m_source.Close();
    cBinaryFile now(m_entry.path, cBinaryFile::eMode::Read);
    m_entry.ranges.clear();
    m_entry.ranges.reserve(m_savedCovered.size());
    for (const auto& [from, to] : m_savedCovered) m_entry.ranges.push_back({from, to - from, {}});
    if (!now.IsOpen() || !HashRanges(now, m_entry.ranges)) {
        m_error = Format("%s cannot be read back; the change stays undoable without a check.", m_entry.path.c_str());
        return false;
    }
    m_entry.recordBytes = m_entry.rangesFill = m_savedLength;
    std::string error;
    if (!m_history.FinishEntry(m_entry, error)) {
        m_error = error;
        return false;
    }
    return true;
}

void cUndoChange::Discard() {
    DropRecord();
    EndWrites();
}

void cUndoChange::DropRecord() {
    if (!m_started || m_finished) return;
    m_finished = true;
    m_staged = 0;
    m_stage.reset();
    m_record.Close();
    m_source.Close();
    m_history.Remove(m_entry.id);
}

}  // namespace quillon

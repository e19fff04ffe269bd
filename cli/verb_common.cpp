#include "cli/verb_common.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <iostream>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "app/command_context.h"
#include "app/command_table.h"
#include "app/document.h"
#include "app/item_names.h"
#include "app/object_commands.h"
#include "app/texture_commands.h"
#include "app/undo_history.h"
#include "core/atomic_file.h"
#include "core/binary_file.h"
#include "core/write_journal.h"
#include "core/file_path.h"
#include "core/input_files.h"

namespace quillon::cli {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Eight digits is the least width, not the most: an offset above 32 bits prints in full, such as
// 0x123456789.
std::string Hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%08llx", static_cast<unsigned long long>(v));
    return b;
}

// These words are the "icon" values of the JSON report, so changing one changes the output that
// scripts read.
const char* IconName(eIcon icon) {
    switch (icon) {
        case eIcon::Warning: return "warning";
        case eIcon::Error: return "error";
        case eIcon::Information: return "information";
        default: return "none";
    }
}

// How a message is printed: where, and with what in front.
void PrintMessage(const tOutcomeMessage& m, const char* verb, bool quiet, bool json, bool dryRun) {
    switch (m.said) {
        case eSaid::Usage: std::cerr << "quillon-cli " << verb << ": " << m.text << "\n"; return;
        case eSaid::OldUsage: std::cerr << "quillon-cli " << verb << ": warning: " << m.text << "\n"; return;
        default: break;
    }
    // Errors and warnings always go to stderr; a remark beside a listing (a warning that
    // fails nothing) unless quiet; the rest to stdout, unless quiet or the JSON report holds it.
    if (m.error || (m.icon == eIcon::Warning && !quiet))
        std::cerr << m.caption << ": " << m.text << "\n";
    else if (!quiet && !json && dryRun)
        std::cout << kDryRunSays << m.caption << ": " << m.text << "\n";
    else if (!quiet && !json)
        std::cout << m.caption << ": " << m.text << "\n";
}
}  // namespace

// The library's default error handler throws on bytes that are not UTF-8, and names read from
// inside a file may hold such bytes. With replace the report is still printed.
std::string Dump(const nlohmann::json& j, int indent) {
    return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string Dump(const json& j, int indent) { return j.dump(indent, ' ', false, json::error_handler_t::replace); }

std::string MissingText(const std::string& path) { return "No such file or folder: " + path; }

void AddQuiet(CLI::App& sub, tCommonOptions& o) { sub.add_flag("-q,--quiet", o.quiet, "print only errors and warnings"); }

void AddJson(CLI::App& sub, tCommonOptions& o) {
    sub.add_flag("--json", o.json, "print one JSON object: written, skipped, failed, counts, messages");
}

void AddDryRun(CLI::App& sub, tCommonOptions& o) {
    sub.add_flag("--dry-run", o.dryRun, "write nothing; tell what would be written, where, and how many bytes");
}

void AddForce(CLI::App& sub, tCommonOptions& o) {
    sub.add_flag("--force", o.force, "replace a read-only file at a name this writes (refused without it)");
}

// The optional stays empty unless the option is given, which keeps "no object named" apart from
// object 0.
CLI::Option* AddObject(CLI::App& sub, std::optional<uint32_t>& object, const std::string& what) {
    return sub.add_option("--object", object, "index, from 0, of " + what + " inside the archive")
        ->type_name("I");
}

// The range follows kDdsSchemeCount, but the help text and the type name spell out three schemes
// and must be kept in step with it by hand.
CLI::Option* AddScheme(CLI::App& sub, int& scheme) {
    return sub
        .add_option("--scheme", scheme,
                    "DDS file names: 0 FILE.##.dds (0 based), 1 FILE.XPR-#.dds (1 based), 2 FILE##.dds (0 based)")
        ->check(CLI::Range(0, kDdsSchemeCount - 1))
        ->type_name("0|1|2");
}

cVerbRun::cVerbRun(const char* verb, const tCommonOptions& options, cConsoleDesktop& desktop)
    : m_verb(verb), m_options(options), m_desktop(desktop) {
    // Whether the real run would keep undo records (a dry run keeps none, below).
    m_historyOn = cUndoHistory::LimitsFromSettings(m_desktop.settings).enabled;
    cAtomicFile::SetReplaceReadOnly(options.force);
    if (options.json || options.dryRun) {
        cWriteJournal::Start(options.dryRun);
        // The undo records of a change are the program's own, not what the command wrote; a
        // dry run makes no change, so it keeps no record of one.
        cWriteJournal::Exclude(cUndoHistory::DefaultFolder());
        if (options.dryRun) m_desktop.settings.SetInt(kUndoHistoryKey, 0);
    }
}

cVerbRun::~cVerbRun() {
    // A run cut short by an exception still tells what its command said.
    if (!m_finished) PrintMessagesSoFar();
    cAtomicFile::SetReplaceReadOnly(false);
    if (m_options.json || m_options.dryRun) cWriteJournal::Stop();
}

bool cVerbRun::Input(const std::string& path) {
    std::error_code ec;
    const fs::file_status st = path.empty() ? fs::file_status() : fs::status(PathFromUtf8(path), ec);
    if (!fs::exists(st)) {
        m_desktop.Error(MissingText(path));
        return false;
    }
    // Opening a FIFO waits for a writer that may never come, and its bytes cannot be read
    // twice or at an offset; a socket cannot be opened at all.
    if (fs::is_fifo(st) || fs::is_socket(st)) {
        m_desktop.Error(path + " is a FIFO or a socket, not a file");
        return false;
    }
    return true;
}

bool cVerbRun::InputFolder(const std::string& path) {
    if (!Input(path)) return false;
    std::error_code ec;
    if (fs::is_directory(PathFromUtf8(path), ec)) return true;
    m_desktop.Error(path + " is not a folder");
    return false;
}

// A dry run leaves before anything is created, but after the check for a file of that name, so it
// still reports that conflict.
bool cVerbRun::OutputFolder(const std::string& path) {
    std::error_code ec;
    const fs::path p = PathFromUtf8(path);
    if (fs::is_directory(p, ec)) return true;
    if (fs::exists(p, ec)) {
        m_desktop.Error(path + " is not a folder");
        return false;
    }
    // A dry run makes no folder; it would be made.
    if (m_options.dryRun) return true;
    // The result is judged by the folder being there afterwards, not by ec or the return value,
    // which is false when the folder already exists.
    fs::create_directories(p, ec);
    if (fs::is_directory(p, ec)) return true;
    m_desktop.Error("Unable to create the folder " + path);
    return false;
}

// A bare name such as "out.png" has an empty parent, meaning the current folder, and needs nothing
// made.
bool cVerbRun::OutputFileFolder(const std::string& file) {
    const fs::path parent = PathFromUtf8(file).parent_path();
    return parent.empty() || OutputFolder(Utf8FromPath(parent));
}

bool cVerbRun::OutputIsNoInput(const std::string& output, std::initializer_list<std::string> inputs) {
    const std::string refusal = cInputFiles(inputs).Refusal(output);
    if (refusal.empty()) return true;
    m_desktop.Error(refusal);
    return false;
}

std::string OpenFailedText(const std::string& path, bool write) {
    const std::string held = HeldOpenReason(path, write);
    return "Error opening file " + path + (held.empty() ? "" : "\r" + held);
}

bool cVerbRun::Open(cDocument& doc, const std::string& path, bool readOnly) {
    if (!Input(path)) return false;
    const tReadResult opened = doc.Open(path, readOnly);
    const std::string& detail = opened.reason;
    switch (opened.cause) {
        case eCause::None:
        case eCause::NotThisFormat: return true;
        case eCause::Damaged: m_desktop.Error(path + " is a damaged afs file: " + detail); return false;
        default: {
            // The system's reason, and on Windows whether another program holds the file.
            std::string text = "Error opening file " + path + (detail.empty() ? std::string() : ": " + detail);
            const std::string held = HeldOpenReason(path, !readOnly);
            if (!held.empty()) text += "\r" + held;
            m_desktop.Error(text);
            return false;
        }
    }
}

std::string NoObjectText(uint64_t index, uint32_t count) {
    return "The archive has no object " + std::to_string(index) + " (it holds " + std::to_string(count) + ")";
}

std::optional<std::string> PointAtXprObject(cDocument& doc, uint32_t index, tCommandContext& ctx) {
    if (index >= doc.Archive().Count()) return NoObjectText(index, doc.Archive().Count());
    PointAt(ctx, int(index), ObjectName(doc, int(index)));
    if (ctx.itemText.find(".xpr") == std::string::npos)
        return "Object " + std::to_string(index) + " (" + ctx.itemText + ") is not an xpr object";
    return std::nullopt;
}

int cVerbRun::Refuse(const std::string& text) {
    m_desktop.Error(text);
    return Finish(1);
}

int cVerbRun::Usage(const std::string& text) {
    m_desktop.UsageNote(eSaid::Usage, text);
    return Finish(2);
}

int cVerbRun::FinishCommand(const std::string& silence) {
    if (m_desktop.Outcome().messages.empty()) m_desktop.Error(silence);
    return Finish(0);
}

void cVerbRun::Retell(eSaid said, const std::string& text) {
    if (tOutcomeMessage* m = m_desktop.Outcome().Find(said)) *m = {"Error", text, eIcon::Error, said, true};
}

void cVerbRun::Hint(eSaid said, const std::string& hint) {
    if (tOutcomeMessage* m = m_desktop.Outcome().Find(said)) m->text += "\n" + hint;
}

std::vector<tWrittenFile> cVerbRun::Written() const {
    std::vector<tWrittenFile> out;
    if (!cWriteJournal::Active()) return out;
    // Objects of the archive by offset, to name the ranges after.
    struct tPlace {
        uint64_t begin, end;
        uint32_t index;
    };
    std::vector<tPlace> places;
    tFileId archiveId;
    uint64_t dirBegin = 0, dirEnd = 0;
    if (m_archiveDoc && m_archiveDoc->IsArchive()) {
        const cAfsFile& afs = m_archiveDoc->Archive();
        archiveId = FileIdOf(m_archiveDoc->Path());
        // An object's place is its data: a write into it starts at its offset (a longer file
        // written in place stays inside the object's room, which the directory may share).
        for (uint32_t i = 0; i < afs.Count() && i < afs.Table().size(); ++i)
            if (afs.Table()[i].size > 0)
                places.push_back({afs.Table()[i].offset, uint64_t(afs.Table()[i].offset) + afs.Table()[i].size, i});
        std::sort(places.begin(), places.end(), [](const tPlace& a, const tPlace& b) { return a.begin < b.begin; });
        if (afs.HasDirectory()) {
            dirBegin = afs.DirectoryOffset();
            dirEnd = dirBegin + uint64_t(afs.Count()) * AfsDirEntry::kBytes;
        }
    }
    for (const cWriteJournal::tFile& f : cWriteJournal::Files()) {
        tWrittenFile file{f.path, f.created, f.Bytes(), {}};
        const bool inArchive = archiveId.known && FileIdOf(f.path) == archiveId;
        for (const auto& r : f.ranges) {
            tWrittenRange range{r.offset, r.bytes, {}, {}};
            if (inArchive) {
                const uint64_t end = r.offset + r.bytes;
                auto it = std::upper_bound(places.begin(), places.end(), r.offset,
                                           [](uint64_t v, const tPlace& p) { return v < p.begin; });
                if (it != places.begin()) --it;
                for (; it != places.end() && it->begin < end; ++it)
                    if (it->end > r.offset) range.objects.push_back(it->index);
                if (r.offset < dirEnd && end > dirBegin)
                    for (uint64_t k = (std::max(r.offset, dirBegin) - dirBegin) / AfsDirEntry::kBytes;
                         dirBegin + k * AfsDirEntry::kBytes < std::min(end, dirEnd); ++k)
                        range.directoryEntries.push_back(k);
            }
            file.ranges.push_back(std::move(range));
        }
        out.push_back(std::move(file));
    }
    return out;
}

void cVerbRun::PrintPlan() const {
    const std::vector<tWrittenFile>& written = m_desktop.Outcome().written;
    std::cout << "Dry run: nothing was written.";
    if (written.empty()) {
        std::cout << " Nothing would be written.\n";
        return;
    }
    std::cout << " The command would write:\n";
    const cAfsFile* afs = m_archiveDoc && m_archiveDoc->IsArchive() ? &m_archiveDoc->Archive() : nullptr;
    for (const tWrittenFile& f : written) {
        if (f.created) {
            std::cout << "  " << f.path << ": a new file of " << f.bytes << " bytes\n";
            continue;
        }
        for (const tWrittenRange& r : f.ranges) {
            std::cout << "  " << f.path << ": " << r.bytes << " bytes at " << Hex(r.offset);
            if (afs && !r.objects.empty()) {
                const uint32_t first = r.objects.front();
                if (r.objects.size() == 1)
                    std::cout << " (object " << first << ", " << afs->Directory()[first].Name() << ")";
                else
                    std::cout << " (" << r.objects.size() << " objects, " << first << " to " << r.objects.back() << ")";
            }
            if (!r.directoryEntries.empty()) {
                const auto& e = r.directoryEntries;
                std::cout << " (directory entr" << (e.size() == 1 ? "y" : "ies") << " of object " << e.front();
                if (e.size() > 1) std::cout << " to " << e.back();
                std::cout << ")";
            }
            std::cout << "\n";
        }
    }
}

namespace {
// The folder itself, or the nearest of its parents that exists (where a missing folder would
// be made).
fs::path ExistingFolder(fs::path folder) {
    std::error_code ec;
    if (folder.empty()) folder = ".";
    while (!fs::exists(folder, ec)) {
        // A missing folder named relative to the current one ("new") is made in it.
        if (!folder.has_parent_path()) return folder.is_relative() ? fs::path(".") : folder;
        if (folder.parent_path() == folder) break;
        folder = folder.parent_path();
    }
    return folder;
}

bool MayWrite(const fs::path& path) {
#if defined(_WIN32)
    return _waccess(path.c_str(), 2) == 0;
#else
    return access(path.c_str(), W_OK) == 0;
#endif
}

// Why a write of bytes into a new file in folder (made when missing) would fail; "" when it
// would not, as far as the file system tells before it is tried.
std::string WhyNotCreated(const fs::path& folder, uint64_t bytes) {
    std::error_code ec;
    const fs::path at = ExistingFolder(folder);
    if (!fs::is_directory(at, ec)) return Utf8FromPath(at) + " is not a folder";
    if (!MayWrite(at)) return "the folder " + Utf8FromPath(at) + " cannot be written (" + std::strerror(EACCES) + ")";
    const fs::space_info space = fs::space(at, ec);
    if (!ec && space.available < bytes)
        return "the disk of " + Utf8FromPath(at) + " has " + std::to_string(space.available) + " bytes free, " +
               std::to_string(bytes) + " are needed";
    return {};
}
}  // namespace

void cVerbRun::CheckWhatWouldFail() {
    for (const tWrittenFile& f : m_desktop.Outcome().written) {
        const fs::path p = PathFromUtf8(f.path);
        std::string why;
        if (f.created) {
            why = WhyNotCreated(p.parent_path(), f.bytes);
        } else if (!MayWrite(p)) {
            why = f.path + " cannot be written in place (" + std::strerror(EACCES) + ")";
        } else if (m_historyOn) {
            // The real run saves the bytes it overwrites in the undo history first.
            why = WhyNotCreated(PathFromUtf8(cUndoHistory::DefaultFolder()), f.bytes);
            if (!why.empty()) why = "its undo record could not be saved: " + why;
        }
        if (why.empty()) continue;
        m_desktop.NoteItem(eItemOutcome::Failed, eReason::Write, f.path, "the real run would fail: " + why);
        m_desktop.Error("The real run would fail: " + why);
    }
}


json ReportJson(const char* verb, int exitCode, bool dryRun, const tOutcome& outcome) {
    json written = json::array(), skipped = json::array(), failed = json::array(), messages = json::array();
    for (const tWrittenFile& f : outcome.written) {
        json ranges = json::array();
        for (const tWrittenRange& r : f.ranges) {
            json range = {{"offset", r.offset}, {"bytes", r.bytes}};
            if (!r.objects.empty()) range["objects"] = r.objects;
            if (!r.directoryEntries.empty()) range["directoryEntries"] = r.directoryEntries;
            ranges.push_back(std::move(range));
        }
        written.push_back({{"path", f.path}, {"created", f.created}, {"bytes", f.bytes}, {"ranges", ranges}});
    }
    for (const tOutcomeItem& i : outcome.items)
        (i.outcome == eItemOutcome::Skipped ? skipped : failed)
            .push_back({{"item", i.item}, {"kind", ReasonKey(i.reason)}, {"reason", i.detail}});
    for (const tOutcomeMessage& m : outcome.messages) {
        // A dry run's messages tell what the real run would say, never that it was done.
        const bool would = dryRun && !m.error && m.said != eSaid::Usage;
        messages.push_back({{"caption", m.caption},
                            {"text", would ? kDryRunSays + m.text : m.text},
                            {"icon", IconName(m.icon)},
                            {"error", m.error}});
    }
    json counts = {{"files", outcome.written.size()},
                   {"bytes", outcome.BytesWritten()},
                   {"skipped", skipped.size()},
                   {"failed", failed.size()},
                   {"errors", outcome.Errors()}};
    for (const auto& [key, n] : outcome.counts) counts[key] = n;
    return {{"verb", verb ? json(verb) : json(nullptr)},
            {"exitCode", exitCode},
            {"dryRun", dryRun},
            {"written", written},
            {"skipped", skipped},
            {"failed", failed},
            {"counts", counts},
            {"messages", messages}};
}

void cVerbRun::PrintMessagesSoFar() {
    const auto& messages = m_desktop.Outcome().messages;
    for (; m_printed < messages.size(); ++m_printed)
        PrintMessage(messages[m_printed], m_verb, m_options.quiet, m_options.json, m_options.dryRun);
}

int cVerbRun::Finish(int code) {
    if (m_finished) return code;
    m_finished = true;
    tOutcome& outcome = m_desktop.Outcome();
    outcome.written = Written();
    // A dry run that looks fine still fails where the real run would: what it would write
    // is checked against the file system (permissions, folders, free space).
    if (m_options.dryRun && code == 0) CheckWhatWouldFail();
    if (code == 0 && outcome.Failed()) code = 1;
    PrintMessagesSoFar();
    if (m_options.json) {
        json report = ReportJson(m_verb, code, m_options.dryRun, outcome);
        for (auto& [key, value] : m_extra.items()) report[key] = value;
        std::cout << Dump(report) << "\n";
    } else if (m_options.dryRun && !m_options.quiet && code != 2) {
        PrintPlan();
    }
    std::cout.flush();
    return code;
}

}  // namespace quillon::cli

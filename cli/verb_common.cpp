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

std::string Hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%08llx", static_cast<unsigned long long>(v));
    return b;
}

// The counts the commands report in their messages, by the message's format.
struct tCountMessage {
    const char* format;  // holds one %d
    const char* key;
};
const tCountMessage kCountMessages[] = {
    {objmsg::kExportCount, "objectsExported"},
    {objmsg::kImportCount, "objectsImported"},
    {texmsg::kExported, "texturesExported"},
    {texmsg::kExportedPng, "texturesExported"},
    {texmsg::kImported, "ddsFilesImported"},
    {texmsg::kPartial, "ddsFilesSkipped"},
    {texmsg::kWrittenBeforeFailure, "texturesExported"},
    {"%d Patches Generated", "patchesGenerated"},
    {"%d Patches applied", "patchesApplied"},
};

// The number a message made from format carries, or nullopt when it is not such a message.
// The part of the format after %d is compared up to its next conversion.
std::optional<long long> CountIn(const std::string& text, const std::string& format) {
    const size_t at = format.find("%d");
    if (at == std::string::npos) return std::nullopt;
    std::string prefix = format.substr(0, at), suffix = format.substr(at + 2);
    suffix = suffix.substr(0, suffix.find('%'));
    // Messages are kept with line feeds for carriage returns.
    std::replace(prefix.begin(), prefix.end(), '\r', '\n');
    std::replace(suffix.begin(), suffix.end(), '\r', '\n');
    // A count may stand after earlier lines of the same message.
    size_t begin = prefix.empty() ? 0 : text.find(prefix);
    while (begin != std::string::npos) {
        size_t i = begin + prefix.size();
        if (prefix.empty() && begin > 0 && text[begin - 1] != '\n') break;
        size_t digits = i;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
        if (digits > i && text.compare(digits, suffix.size(), suffix) == 0) return std::stoll(text.substr(i, digits - i));
        if (prefix.empty()) {
            begin = text.find('\n', begin);
            if (begin != std::string::npos) ++begin;
        } else {
            begin = text.find(prefix, begin + 1);
        }
    }
    return std::nullopt;
}

const char* IconName(eIcon icon) {
    switch (icon) {
        case eIcon::Warning: return "warning";
        case eIcon::Error: return "error";
        case eIcon::Information: return "information";
        default: return "none";
    }
}

}  // namespace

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

CLI::Option* AddObject(CLI::App& sub, std::optional<uint32_t>& object, const std::string& what) {
    return sub.add_option("--object", object, "index, from 0, of " + what + " inside the archive")
        ->type_name("I");
}

CLI::Option* AddScheme(CLI::App& sub, int& scheme) {
    return sub
        .add_option("--scheme", scheme,
                    "DDS file names: 0 FILE.##.dds (0 based), 1 FILE.XPR-#.dds (1 based), 2 FILE##.dds (0 based)")
        ->check(CLI::Range(0, kDdsSchemeCount - 1))
        ->type_name("0|1|2");
}

cVerbRun::cVerbRun(const char* verb, const tCommonOptions& options, cConsoleDesktop& desktop)
    : m_verb(verb), m_options(options), m_desktop(desktop) {
    m_desktop.quiet = options.quiet;
    m_desktop.json = options.json;
    m_desktop.dryRun = options.dryRun;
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
    cAtomicFile::SetReplaceReadOnly(false);
    if (m_options.json || m_options.dryRun) cWriteJournal::Stop();
}

bool cVerbRun::Input(const std::string& path) {
    std::error_code ec;
    if (!path.empty() && fs::exists(PathFromUtf8(path), ec)) return true;
    m_desktop.Error(MissingText(path));
    return false;
}

bool cVerbRun::InputFolder(const std::string& path) {
    if (!Input(path)) return false;
    std::error_code ec;
    if (fs::is_directory(PathFromUtf8(path), ec)) return true;
    m_desktop.Error(path + " is not a folder");
    return false;
}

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
    fs::create_directories(p, ec);
    if (fs::is_directory(p, ec)) return true;
    m_desktop.Error("Unable to create the folder " + path);
    return false;
}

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
    std::string detail;
    switch (doc.Open(path, &detail, readOnly)) {
        case cDocument::eOpen::Ok:
        case cDocument::eOpen::NotValid: return true;
        case cDocument::eOpen::CannotOpen: m_desktop.Error(OpenFailedText(path, !readOnly)); return false;
        case cDocument::eOpen::Damaged: m_desktop.Error(path + " is a damaged afs file: " + detail); return false;
    }
    return false;
}

std::string NoObjectText(uint64_t index, uint32_t count) {
    return "The archive has no object " + std::to_string(index) + " (it holds " + std::to_string(count) + ")";
}

std::optional<std::string> PointAtXprObject(cDocument& doc, uint32_t index, tCommandContext& ctx) {
    if (index >= doc.Archive().Count()) return NoObjectText(index, doc.Archive().Count());
    ctx.kind = int(index);
    ctx.itemText = ObjectName(doc, int(index));
    if (ctx.itemText.find(".xpr") == std::string::npos)
        return "Object " + std::to_string(index) + " (" + ctx.itemText + ") is not an xpr object";
    return std::nullopt;
}

int cVerbRun::Refuse(const std::string& text) {
    m_desktop.Error(text);
    return Finish(1);
}

int cVerbRun::Usage(const std::string& text) {
    std::cerr << "quillon-cli " << m_verb << ": " << text << "\n";
    m_desktop.shown.push_back({"Usage", text, eIcon::Error, true});
    return Finish(2);
}

int cVerbRun::FinishCommand(const std::string& silence) {
    if (m_desktop.shown.empty()) m_desktop.Error(silence);
    return Finish(0);
}

json cVerbRun::Written() {
    json out = json::array();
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
        json ranges = json::array();
        const bool inArchive = archiveId.known && FileIdOf(f.path) == archiveId;
        for (const auto& r : f.ranges) {
            json range = {{"offset", r.offset}, {"bytes", r.bytes}};
            if (inArchive) {
                const uint64_t end = r.offset + r.bytes;
                json objects = json::array(), entries = json::array();
                auto it = std::upper_bound(places.begin(), places.end(), r.offset,
                                           [](uint64_t v, const tPlace& p) { return v < p.begin; });
                if (it != places.begin()) --it;
                for (; it != places.end() && it->begin < end; ++it)
                    if (it->end > r.offset) objects.push_back(it->index);
                if (r.offset < dirEnd && end > dirBegin)
                    for (uint64_t k = (std::max(r.offset, dirBegin) - dirBegin) / AfsDirEntry::kBytes;
                         dirBegin + k * AfsDirEntry::kBytes < std::min(end, dirEnd); ++k)
                        entries.push_back(k);
                if (!objects.empty()) range["objects"] = objects;
                if (!entries.empty()) range["directoryEntries"] = entries;
            }
            ranges.push_back(range);
        }
        out.push_back({{"path", f.path}, {"created", f.created}, {"bytes", f.Bytes()}, {"ranges", ranges}});
    }
    return out;
}

void cVerbRun::PrintPlan(const json& written) {
    std::cout << "Dry run: nothing was written.";
    if (written.empty()) {
        std::cout << " Nothing would be written.\n";
        return;
    }
    std::cout << " The command would write:\n";
    const cAfsFile* afs = m_archiveDoc && m_archiveDoc->IsArchive() ? &m_archiveDoc->Archive() : nullptr;
    for (const auto& f : written) {
        const std::string path = f["path"].get<std::string>();
        if (f["created"].get<bool>()) {
            std::cout << "  " << path << ": a new file of " << f["bytes"].get<uint64_t>() << " bytes\n";
            continue;
        }
        for (const auto& r : f["ranges"]) {
            std::cout << "  " << path << ": " << r["bytes"].get<uint64_t>() << " bytes at "
                      << Hex(r["offset"].get<uint64_t>());
            if (afs && r.contains("objects")) {
                const auto& o = r["objects"];
                const uint32_t first = o.front().get<uint32_t>();
                if (o.size() == 1)
                    std::cout << " (object " << first << ", " << afs->Directory()[first].Name() << ")";
                else
                    std::cout << " (" << o.size() << " objects, " << first << " to " << o.back().get<uint32_t>() << ")";
            }
            if (r.contains("directoryEntries")) {
                const auto& e = r["directoryEntries"];
                std::cout << " (directory entr" << (e.size() == 1 ? "y" : "ies") << " of object "
                          << e.front().get<uint64_t>();
                if (e.size() > 1) std::cout << " to " << e.back().get<uint64_t>();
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
    while (!fs::exists(folder, ec) && folder.has_parent_path() && folder.parent_path() != folder)
        folder = folder.parent_path();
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

void cVerbRun::CheckWhatWouldFail(const json& written) {
    for (const auto& f : written) {
        const std::string path = f["path"].get<std::string>();
        const uint64_t bytes = f["bytes"].get<uint64_t>();
        const fs::path p = PathFromUtf8(path);
        std::string why;
        if (f["created"].get<bool>()) {
            why = WhyNotCreated(p.parent_path(), bytes);
        } else if (!MayWrite(p)) {
            why = path + " cannot be written in place (" + std::strerror(EACCES) + ")";
        } else if (m_historyOn) {
            // The real run saves the bytes it overwrites in the undo history first.
            why = WhyNotCreated(PathFromUtf8(cUndoHistory::DefaultFolder()), bytes);
            if (!why.empty()) why = "its undo record could not be saved: " + why;
        }
        if (!why.empty()) m_desktop.Error("The real run would fail: " + why);
    }
}

int cVerbRun::Finish(int code) {
    if (m_finished) return code;
    m_finished = true;
    const json written = Written();
    // A dry run that looks fine still fails where the real run would: what it would write
    // is checked against the file system (permissions, folders, free space).
    if (m_options.dryRun && code == 0) CheckWhatWouldFail(written);
    if (code == 0 && m_desktop.failed) code = 1;
    if (m_options.json) {
        json skipped = json::array(), failed = json::array(), messages = json::array();
        for (const auto& n : m_desktop.noted)
            (n.outcome == eItemOutcome::Skipped ? skipped : failed).push_back({{"item", n.item}, {"reason", n.reason}});
        json counts = {{"files", written.size()}, {"bytes", 0}, {"skipped", skipped.size()}, {"failed", failed.size()},
                       {"errors", 0}};
        uint64_t bytes = 0;
        for (const auto& f : written) bytes += f["bytes"].get<uint64_t>();
        counts["bytes"] = bytes;
        int errors = 0;
        for (const auto& m : m_desktop.shown) {
            messages.push_back({{"caption", m.caption}, {"text", m.text}, {"icon", IconName(m.icon)}, {"error", m.error}});
            if (m.error) ++errors;
            for (const auto& c : kCountMessages)
                if (auto n = CountIn(m.text, c.format)) counts[c.key] = *n;
        }
        counts["errors"] = errors;
        json report = {{"verb", m_verb},
                       {"exitCode", code},
                       {"dryRun", m_options.dryRun},
                       {"written", written},
                       {"skipped", skipped},
                       {"failed", failed},
                       {"counts", counts},
                       {"messages", messages}};
        for (auto& [key, value] : m_extra.items()) report[key] = value;
        std::cout << Dump(report) << "\n";
    } else if (m_options.dryRun && !m_options.quiet && code != 2) {
        PrintPlan(written);
    }
    std::cout.flush();
    return code;
}

}  // namespace quillon::cli

#include "app/object_commands.h"
#include "app/item_names.h"
#include "app/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <unordered_set>

#include "app/object_bounds.h"
#include "core/byte_copier.h"
#include "core/error.h"
#include "core/le.h"

#if defined(__unix__)
#include <sys/stat.h>
#endif

namespace quillon {

namespace fs = std::filesystem;

namespace {

// The identity of one file (the open archive, the new archive), taken once so that a batch
// command tests each of its many targets with a single status call rather than with
// SameFile's four. Same answers as SameFile while the file stays where it is.
class cFileIdentity {
public:
    explicit cFileIdentity(const std::string& path) : m_path(path) {
#if defined(__unix__)
        struct stat st {};
        if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
            m_known = true;
            m_dev = st.st_dev;
            m_ino = st.st_ino;
        }
#endif
    }

    // Whether path names this file (false when either does not exist).
    bool Is(const std::string& path) const {
#if defined(__unix__)
        if (!m_known || path.empty()) return false;
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino;
#else
        return SameFile(path, m_path);
#endif
    }

private:
    std::string m_path;
#if defined(__unix__)
    bool m_known = false;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
#endif
};


// Shown in progress lines for names that are never used as paths.
std::string JoinForDisplay(const std::string& folder, const std::string& name) {
    return folder + std::string(1, char(fs::path::preferred_separator)) + name;
}

void RemoveQuietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

bool WriteZeros(cBinaryFile& dst, uint64_t n) {
    static const std::vector<uint8_t> zeros(64 * 1024, 0);
    while (n > 0) {
        size_t part = size_t(std::min<uint64_t>(n, zeros.size()));
        if (dst.Write(zeros.data(), part) != part) return false;
        n -= part;
    }
    return true;
}

struct tFolderEntry {
    std::string name;  // path relative to the folder, parts joined by '/'
    uint64_t length = 0;
};

// The regular files of a folder and of those of its subfolders (relative paths, '/'
// between parts) that subfolders names, sorted by path so that both passes of the import
// see them in the same order. Only the subfolders the archive's names need are listed, and
// names are compared byte for byte, as file names are.
std::vector<tFolderEntry> ListFolder(const std::string& folder, const std::set<std::string>& subfolders) {
    std::vector<tFolderEntry> out;
    std::vector<std::string> pending = {std::string()};
    while (!pending.empty()) {
        const std::string rel = std::move(pending.back());
        pending.pop_back();
        const fs::path here = rel.empty() ? fs::path(folder) : fs::path(folder) / fs::path(rel);
        std::error_code ec;
        for (fs::directory_iterator it(here, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const std::string key = rel.empty() ? name : rel + "/" + name;
            std::error_code fec;
            if (it->is_directory(fec)) {
                if (!fec && subfolders.count(key)) pending.push_back(key);
                continue;
            }
            if (!it->is_regular_file(fec) || fec) continue;
            uint64_t len = it->file_size(fec);
            if (fec) continue;
            out.push_back({key, len});
        }
    }
    std::sort(out.begin(), out.end(), [](const tFolderEntry& a, const tFolderEntry& b) { return a.name < b.name; });
    return out;
}

// The subfolders that the file names of map lie in.
std::set<std::string> SubfoldersOf(const std::map<std::string, uint32_t>& map) {
    std::set<std::string> out;
    for (const auto& [name, index] : map)
        for (size_t cut = name.find('/'); cut != std::string::npos; cut = name.find('/', cut + 1))
            out.insert(name.substr(0, cut));
    return out;
}

// Objects left out of a batch command, named in one message at its end.
struct tSkipped {
    std::vector<std::string> unsafe;     // names that are not plain file names
    std::set<std::string> archiveFiles;  // files that are the open (or the new) archive
    std::vector<std::string> notCreated;  // export files that could not be created
    std::vector<std::string> notOpened;   // import files that could not be opened
    std::vector<std::string> notRead;     // objects whose bytes could not be read (export)

    void Report(cDesktop& desktop, const std::string& caption) const {
        auto list = [](const char* head, auto const& names) {
            std::string text = head;
            size_t shown = 0;
            for (const auto& n : names) {
                if (shown == 20) {
                    text += Format("\r... and %zu more", names.size() - shown);
                    break;
                }
                text += "\r\"" + n + "\"";
                ++shown;
            }
            return text;
        };
        if (!notRead.empty()) desktop.Message(list(objmsg::kNotRead, notRead), caption, eButtons::Ok, eIcon::Warning);
        if (!unsafe.empty()) desktop.Message(list(objmsg::kUnsafeNames, unsafe), caption, eButtons::Ok, eIcon::Warning);
        if (!archiveFiles.empty())
            desktop.Message(list(objmsg::kOpenArchiveInFolder, archiveFiles), caption, eButtons::Ok, eIcon::Warning);
        if (!notCreated.empty()) desktop.Message(list(objmsg::kNotCreated, notCreated), caption, eButtons::Ok, eIcon::Warning);
        if (!notOpened.empty()) desktop.Message(list(objmsg::kNotOpened, notOpened), caption, eButtons::Ok, eIcon::Warning);
    }
};

// The file name proposed in the file dialog for an object: a name from inside the archive is
// proposed only as a plain file name, so that accepting the proposal cannot leave the
// dialog's folder; of a name with folder parts ("stage1\\tex.xpr") its last part.
std::string ProposedFileName(const std::string& name) {
    return ObjectPath(name) ? FileNameOf(name) : std::string();
}

bool IsObjectKind(cCommandContext& ctx, int kind) {
    return kind >= 0 && ctx.doc.IsArchive() && uint32_t(kind) < ctx.doc.Archive().Count();
}

// Export of one object to a file the user names; offerCat runs the CAT companion step.
void ExportOne(cCommandContext& ctx, uint32_t index, bool offerCat) {
    cDesktop& desktop = ctx.desktop;
    cAfsFile& archive = ctx.doc.Archive();
    const std::string name = archive.Directory()[index].Name();
    const AfsTableEntry entry = archive.Table()[index];

    cFileRequest request;
    request.filter = objmsg::kAllFilesFilter;
    request.defaultExt = "*";
    request.proposedName = ProposedFileName(name);
    request.initialDir = desktop.Settings().GetText(objmsg::kExportKey, "");
    request.flags = kHideReadOnly;
    auto chosen = desktop.ChooseFile(request);
    if (!chosen) return;
    // Creating the file truncates it: the open archive itself is refused first.
    if (SameFile(*chosen, ctx.doc.Path())) {
        desktop.Message(objmsg::kTargetIsOpenArchive, objmsg::kError, eButtons::Ok, eIcon::Error);
        return;
    }
    cBinaryFile out;
    if (!out.Open(*chosen, cBinaryFile::eMode::Create)) {
        desktop.Message(objmsg::kNoOutput, {}, eButtons::Ok, eIcon::Warning);
        return;
    }
    cBinaryFile& stream = ctx.doc.Stream();
    cCopier copier;
    auto result = stream.Seek(entry.offset) ? copier.Copy(stream, out, entry.size) : cCopier::eResult::ReadShort;
    bool closed = out.Close();
    if (result == cCopier::eResult::ReadShort) {
        RemoveQuietly(*chosen);
        desktop.Message(Format(objmsg::kReadFailed, name.c_str()), objmsg::kError, eButtons::Ok, eIcon::Error);
        return;
    }
    if (result != cCopier::eResult::Ok || !closed) {
        RemoveQuietly(*chosen);  // a file cut short (a full disk) is not an export
        desktop.Message(Format(objmsg::kWriteFailed, chosen->c_str()), objmsg::kError, eButtons::Ok, eIcon::Error);
        return;
    }
    desktop.Message(Format(objmsg::kExported, name.c_str(), entry.size, entry.offset));

    if (!offerCat || !ctx.chkCatXpr) return;
    const std::string lower = Lower(name);
    const size_t xpr = lower.find(".xpr");
    if (xpr == std::string::npos) return;
    if (desktop.Message(objmsg::kCatQuestion, objmsg::kCatCaption, eButtons::YesNo) != eAnswer::Yes) return;
    const std::string catName = lower.substr(0, xpr) + ".cat";
    const auto& dir = archive.Directory();
    uint32_t catIndex = archive.Count();
    for (uint32_t j = 0; j < archive.Count(); ++j) {
        if (Lower(dir[j].Name()) == catName) {
            catIndex = j;
            break;
        }
    }
    if (catIndex == archive.Count()) {
        desktop.Message(objmsg::kCatNotInAfs, objmsg::kError);
        return;
    }
    int kind = int(catIndex);
    if (ctx.selectItemContaining) {
        auto found = ctx.selectItemContaining(Upper(catName));
        if (!found) {
            desktop.Message(objmsg::kCatNotInTree, objmsg::kError);
            return;
        }
        kind = *found;
    }
    // The CAT's own export: its own file dialog and message, and no further CAT step.
    if (IsObjectKind(ctx, kind))
        ExportOne(ctx, uint32_t(kind), false);
    else
        desktop.Message(objmsg::kUnsupportedExport, {}, eButtons::Ok, eIcon::Warning);
    if (ctx.selectFirstItem) ctx.selectFirstItem();
}

// Whether a file of length L can replace object i in place.
bool NeedsRebuild(const cAfsFile& archive, uint32_t i, uint64_t length, bool allowSmaller) {
    const uint32_t maxSize = archive.MaxSizes()[i];
    if (length > maxSize) return true;
    // Unsigned 32-bit: below 2047 the limit wraps and every file needs a rebuild.
    if (!allowSmaller && length < uint32_t(maxSize - 2047u)) return true;
    // The bytes must not reach into the name directory (the last object's room includes it),
    // nor, with a damaged table, past the end of the file or into the table.
    return !InPlaceRangeFits(archive, archive.Table()[i].offset, length);
}

// The files an import may look up in the folder: those of objects whose names are usable
// paths (ObjectFileNames gives "" for the others, which are named as skipped).
std::map<std::string, uint32_t> ImportMap(const std::vector<std::string>& names, const cAfsFile& archive,
                                          tSkipped& skipped) {
    std::map<std::string, uint32_t> map;
    for (uint32_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) {
            skipped.unsafe.push_back(archive.Directory()[i].Name());
            continue;
        }
        map.emplace(names[i], i);
    }
    return map;
}

void ImportInPlace(cCommandContext& ctx, const std::string& folder, const std::map<std::string, uint32_t>& map,
                   int matched, bool allowSmaller, tSkipped& skipped) {
    cDesktop& desktop = ctx.desktop;
    cAfsFile& archive = ctx.doc.Archive();
    cBinaryFile& stream = ctx.doc.Stream();
    desktop.HideMainWindow();
    auto progress = desktop.NewProgress();
    progress->Create(objmsg::kImportProgress, false);
    progress->SetRange(0, matched, 1);

    cCopier copier;
    const cFileIdentity openArchive(ctx.doc.Path());
    int k = 0, imported = 0;
    std::string failure;
    for (const auto& e : ListFolder(folder, SubfoldersOf(map))) {
        auto it = map.find(e.name);
        if (it == map.end()) continue;
        const std::string path = JoinPath(folder, e.name);
        if (openArchive.Is(path)) {
            skipped.archiveFiles.insert(e.name);
            continue;
        }
        if (progress->IsCancelled()) break;
        ++k;
        progress->Step();
        progress->PumpEvents(true);
        progress->SetText(Format(objmsg::kImportLine, path.c_str(), k, matched));
        cBinaryFile in;
        if (!in.Open(path, cBinaryFile::eMode::Read)) {
            skipped.notOpened.push_back(e.name);
            continue;
        }
        const uint32_t i = it->second;
        int64_t length = in.Length();
        // The file may have changed since the folder was first read: never write past the
        // object's room.
        if (length < 0 || NeedsRebuild(archive, i, uint64_t(length), allowSmaller)) continue;
        if (!stream.Seek(archive.Table()[i].offset) ||
            copier.Copy(in, stream, uint64_t(length)) != cCopier::eResult::Ok) {
            failure = Format(objmsg::kWriteFailed, ctx.doc.Path().c_str()) + objmsg::kPartlyChanged;
            break;
        }
        ++imported;
    }
    if (failure.empty() && !stream.Flush())
        failure = Format(objmsg::kWriteFailed, ctx.doc.Path().c_str()) + objmsg::kPartlyChanged;
    if (!failure.empty())
        desktop.Message(failure, objmsg::kError, eButtons::Ok, eIcon::Error);
    else if (imported != 0)
        desktop.Message(Format(objmsg::kImportCount, imported), objmsg::kImportCaption);
    skipped.Report(desktop, objmsg::kImportCaption);
    desktop.ShowMainWindowNormal();
    progress->Destroy();
}

// The file a rebuild writes: a new file beside the target, which takes the target's place
// only once it is complete, so that a file standing at the target stays whole when the
// rebuild fails or is cancelled. Removed on destruction unless it took the target's place.
class cNewArchiveFile {
public:
    ~cNewArchiveFile() {
        if (m_path.empty()) return;
        m_file.Close();
        RemoveQuietly(m_path);
    }

    // Creates a file of a name that is not taken yet ("TARGET.part", "TARGET.part1", ...).
    bool Create(const std::string& target) {
        for (int n = 0; n < 1000; ++n) {
            const std::string path = target + ".part" + (n == 0 ? std::string() : std::to_string(n));
            std::error_code ec;
            if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) continue;
            if (m_file.Open(path, cBinaryFile::eMode::CreateNew)) {
                m_path = path;
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }
    cBinaryFile& File() { return m_file; }

    // Closes the file and renames it over target; false when either fails (the new file is
    // then removed and the target left as it was).
    bool Commit(const std::string& target) {
        if (!m_file.Close()) return false;
        std::error_code ec;
        fs::rename(m_path, target, ec);
        if (ec) return false;
        m_path.clear();
        return true;
    }

private:
    cBinaryFile m_file;
    std::string m_path;
};

// The rebuild's target, chosen in the file dialog; nullopt on Cancel or when it is the open
// archive (refused with a message).
std::optional<std::string> ChooseRebuildTarget(cCommandContext& ctx) {
    cDesktop& desktop = ctx.desktop;
    cFileRequest request;
    request.filter = objmsg::kAfsFilter;
    request.defaultExt = "*";
    request.initialDir = desktop.Settings().GetText("WorkDir", "");
    request.flags = kHideReadOnly;
    auto chosen = desktop.ChooseFile(request);
    if (!chosen) return std::nullopt;
    if (SameFile(*chosen, ctx.doc.Path())) {
        desktop.Message(objmsg::kTargetIsOpenArchive, objmsg::kError, eButtons::Ok, eIcon::Error);
        return std::nullopt;
    }
    return chosen;
}

// Writes the new archive into out: header and table, the objects (each either the folder's
// file of its name in found, or its bytes from the open archive), the directory when the
// archive has one, the directory pointer and the copied word. copy is the archive's header,
// table and directory, read afresh; its table and directory are changed to the new layout.
// Returns "" when done, the error text otherwise; cancelled is set when the user cancelled.
std::string WriteRebuilt(cCommandContext& ctx, cBinaryFile& out, const std::string& target, const std::string& folder,
                         const std::vector<std::string>& names, const std::unordered_set<std::string>& found,
                         cAfsFile& copy, bool& cancelled) {
    cDesktop& desktop = ctx.desktop;
    cAfsFile& archive = ctx.doc.Archive();
    cBinaryFile& stream = ctx.doc.Stream();
    const uint32_t count = archive.Count();
    const std::string writeFailed = Format(objmsg::kRebuildWriteFailed, target.c_str());
    std::vector<AfsTableEntry> table = copy.Table();
    std::vector<AfsDirEntry>& dir = copy.Directory();

    uint8_t word[4] = {};
    if (stream.Seek(0x7fffc)) stream.Read(word, 4);  // zeros when the old file is shorter

    std::vector<uint8_t> head(8 + size_t(count) * 8);
    std::copy(copy.Magic().begin(), copy.Magic().end(), head.begin());
    le::Put32(&head[4], count);
    auto fillTable = [&] {
        for (uint32_t i = 0; i < count; ++i) {
            le::Put32(&head[8 + size_t(i) * 8], table[i].offset);
            le::Put32(&head[12 + size_t(i) * 8], table[i].size);
        }
    };
    fillTable();
    if (out.Write(head.data(), head.size()) != head.size() || !WriteZeros(out, kRebuildFirstObject - head.size()))
        return writeFailed;

    auto progress = desktop.NewProgress();
    progress->Create(objmsg::kResizeCaption, false);
    progress->SetRange(0, int(count), 1);
    stream.AdviseSequential();
    struct tCloser {
        cProgress& p;
        ~tCloser() { p.Destroy(); }
    } closer{*progress};

    cCopier copier;
    uint64_t pos = kRebuildFirstObject;
    const auto& oldTable = archive.Table();
    for (uint32_t i = 0; i < count && !progress->IsCancelled(); ++i) {
        progress->Step();
        progress->PumpEvents(true);
        const std::string shown = names[i].empty() ? archive.Directory()[i].Name() : names[i];
        progress->SetText(Format(objmsg::kResizeLine, shown.c_str(), int(i + 1)));
        if (pos > UINT32_MAX) return objmsg::kRebuildTooLarge;
        table[i].offset = uint32_t(pos);
        uint64_t written = 0;
        if (!names[i].empty() && found.count(names[i])) {
            const std::string path = JoinPath(folder, names[i]);
            cBinaryFile in;
            int64_t length = in.Open(path, cBinaryFile::eMode::Read) ? in.Length() : -1;
            if (length < 0) return Format(objmsg::kRebuildReopenFailed, path.c_str());
            if (uint64_t(length) > UINT32_MAX) return objmsg::kRebuildTooLarge;
            table[i].size = uint32_t(length);
            dir[i].length = uint32_t(length);
            auto r = copier.CopyAt(in, 0, out, pos, uint64_t(length));
            if (r == cCopier::eResult::ReadShort) return Format(objmsg::kRebuildReopenFailed, path.c_str());
            if (r != cCopier::eResult::Ok) return writeFailed;
            written = uint64_t(length);
        } else {
            auto r = copier.CopyAt(stream, oldTable[i].offset, out, pos, oldTable[i].size);
            if (r == cCopier::eResult::ReadShort)
                return Format(objmsg::kRebuildReadFailed, archive.Directory()[i].Name().c_str());
            if (r != cCopier::eResult::Ok) return writeFailed;
            written = oldTable[i].size;
        }
        pos += written;
        uint64_t pad = (kRebuildObjectAlign - pos % kRebuildObjectAlign) % kRebuildObjectAlign;
        if (!WriteZeros(out, pad)) return writeFailed;
        pos += pad;
    }
    if (progress->IsCancelled()) {
        cancelled = true;
        return {};
    }

    // An archive without a directory stays without one: the pointer is 0 and no directory
    // is written, so the game reads the new archive as it read the old one.
    const bool withDirectory = copy.HasDirectory();
    const uint64_t dirOffset = withDirectory ? pos : 0;
    const uint64_t dirBytes = withDirectory ? uint64_t(count) * AfsDirEntry::kBytes : 0;
    const uint64_t end = (pos + dirBytes + kRebuildEndAlign - 1) / kRebuildEndAlign * kRebuildEndAlign;
    // The reader takes archives below 4 GiB, with 32-bit offsets.
    if (end > UINT32_MAX) return objmsg::kRebuildTooLarge;
    std::vector<uint8_t> dirRaw(static_cast<size_t>(dirBytes));
    for (uint32_t i = 0; withDirectory && i < count; ++i) dir[i].ToBytes(&dirRaw[size_t(i) * AfsDirEntry::kBytes]);
    bool ok = out.Write(dirRaw.data(), dirRaw.size()) == dirRaw.size() && WriteZeros(out, end - pos - dirBytes);
    uint8_t pointer[8];
    le::Put32(pointer, uint32_t(dirOffset));
    std::copy(word, word + 4, pointer + 4);
    ok = ok && out.Seek(kRebuildPointerAt) && out.Write(pointer, 8) == 8;
    fillTable();
    ok = ok && out.Seek(0) && out.Write(head.data(), head.size()) == head.size();
    return ok ? std::string() : writeFailed;
}

void Rebuild(cCommandContext& ctx, const std::string& folder, const std::vector<std::string>& names,
             const std::map<std::string, uint32_t>& map, tSkipped& skipped) {
    cDesktop& desktop = ctx.desktop;
    const uint32_t count = ctx.doc.Archive().Count();
    auto error = [&](const std::string& text) { desktop.Message(text, objmsg::kError, eButtons::Ok, eIcon::Error); };

    // Header and table must end before the directory pointer at 0x7fff8.
    if (8 + uint64_t(count) * 8 > kRebuildPointerAt) {
        desktop.Message(objmsg::kRebuildTooMany, objmsg::kResizeCaption, eButtons::Ok, eIcon::Error);
        return;
    }
    if (desktop.Message(objmsg::kResizeQuestion, objmsg::kResizeCaption, eButtons::OkCancel) != eAnswer::Ok) return;
    const auto chosen = ChooseRebuildTarget(ctx);
    if (!chosen) return;
    const std::string target = *chosen;

    // A copy of header, table and directory, read afresh from the open archive.
    cAfsFile copy;
    bool loaded = false;
    try {
        loaded = copy.Load(ctx.doc.Stream()).IsOk();
    } catch (const cQuillonError&) {
        loaded = false;
    }
    if (!loaded || copy.Count() != count) {
        error(Format(objmsg::kRebuildReadFailed, ctx.doc.Path().c_str()));
        return;
    }

    // The folder's files that replace objects, never the open archive. The new archive
    // takes the target's place at the end: a target that is one of these files would be
    // replaced while it is imported, so it is refused before anything is written.
    std::unordered_set<std::string> found;
    const cFileIdentity openArchive(ctx.doc.Path()), targetFile(target);
    for (const auto& e : ListFolder(folder, SubfoldersOf(map))) {
        if (!map.count(e.name)) continue;
        const std::string path = JoinPath(folder, e.name);
        if (openArchive.Is(path)) {
            skipped.archiveFiles.insert(e.name);
            continue;
        }
        if (targetFile.Is(path)) {
            error(Format(objmsg::kTargetIsImportFile, target.c_str()));
            return;
        }
        found.insert(e.name);
    }

    cNewArchiveFile out;
    if (!out.Create(target)) {
        error(objmsg::kNoOutput);
        return;
    }
    bool cancelled = false;
    std::string failure = WriteRebuilt(ctx, out.File(), target, folder, names, found, copy, cancelled);
    // An unfinished archive is of no use and would only be mistaken for a good one: it goes
    // with out, and whatever stood at the target stays.
    if (cancelled) return;
    if (failure.empty() && !out.Commit(target)) failure = Format(objmsg::kRebuildWriteFailed, target.c_str());
    if (!failure.empty()) {
        error(failure);
        return;
    }
    skipped.Report(desktop, objmsg::kResizeCaption);
    if (desktop.Message(objmsg::kUseNew, objmsg::kResizeCaption, eButtons::OkCancel) == eAnswer::Ok && ctx.openFile)
        ctx.openFile(target);
}

}  // namespace


void ExportObject(cCommandContext& ctx) {
    if (!IsObjectKind(ctx, ctx.kind)) {
        ctx.desktop.Message(objmsg::kUnsupportedExport, {}, eButtons::Ok, eIcon::Warning);
        return;
    }
    ExportOne(ctx, uint32_t(ctx.kind), true);
}

void ImportObject(cCommandContext& ctx) {
    cDesktop& desktop = ctx.desktop;
    if (!IsObjectKind(ctx, ctx.kind)) {
        desktop.Message(objmsg::kUnsupportedImport, {}, eButtons::Ok, eIcon::Warning);
        return;
    }
    cAfsFile& archive = ctx.doc.Archive();
    const uint32_t index = uint32_t(ctx.kind);
    const std::string name = archive.Directory()[index].Name();
    const AfsTableEntry entry = archive.Table()[index];

    cFileRequest request;
    request.filter = objmsg::kAllFilesFilter;
    request.defaultExt = "*";
    request.proposedName = ProposedFileName(name);
    request.initialDir = desktop.Settings().GetText(objmsg::kImportKey, "");
    request.flags = kFileMustExist | kHideReadOnly;
    auto chosen = desktop.ChooseFile(request);
    if (!chosen) return;
    cBinaryFile in;
    if (!in.Open(*chosen, cBinaryFile::eMode::Read)) {
        desktop.Message(objmsg::kNoInput, {}, eButtons::Ok, eIcon::Warning);
        return;
    }
    if (in.Length() != int64_t(entry.size)) {
        desktop.Message(objmsg::kResizeNotImplemented, {}, eButtons::Ok, eIcon::Warning);
        return;
    }
    if (!InPlaceRangeFits(archive, entry.offset, entry.size)) {
        desktop.Message(Format(kObjectOutsideArchive, name.c_str()), objmsg::kError, eButtons::Ok, eIcon::Error);
        return;
    }
    cBinaryFile& stream = ctx.doc.Stream();
    cCopier copier;
    bool ok = stream.Seek(entry.offset) && copier.Copy(in, stream, entry.size) == cCopier::eResult::Ok;
    ok = stream.Flush() && ok;
    if (!ok) {
        desktop.Message(Format(objmsg::kWriteFailed, ctx.doc.Path().c_str()) + objmsg::kPartlyChanged, objmsg::kError,
                        eButtons::Ok, eIcon::Error);
        return;
    }
    desktop.Message(Format(objmsg::kImported, name.c_str(), entry.size, entry.offset));
}

void ExportObjects(cCommandContext& ctx) {
    if (!ctx.doc.IsArchive()) return;
    cDesktop& desktop = ctx.desktop;
    std::string folder;
    if (!PickFolder(desktop, folder, objmsg::kExportKey, objmsg::kExportTitle)) {
        desktop.ShowMainWindowNormal();
        return;
    }
    cAfsFile& archive = ctx.doc.Archive();
    cBinaryFile& stream = ctx.doc.Stream();
    const auto names = ObjectFileNames(archive);
    const int count = int(archive.Count());

    auto progress = desktop.NewProgress();
    progress->Create(objmsg::kExportProgress, true);
    progress->SetRange(0, count, 1);

    tSkipped skipped;
    cCopier copier;
    const cFileIdentity openArchive(ctx.doc.Path());
    // Subfolders made so far (and those that could not be made), so each is made once.
    std::map<std::string, bool> madeFolders;
    auto makeFolderOf = [&](const std::string& name) {
        const size_t cut = name.rfind('/');
        if (cut == std::string::npos) return true;
        auto [it, added] = madeFolders.try_emplace(name.substr(0, cut), false);
        if (added) {
            std::error_code ec;
            const fs::path sub = fs::path(folder) / fs::path(it->first);
            fs::create_directories(sub, ec);
            it->second = fs::is_directory(sub, ec);
        }
        return it->second;
    };
    stream.AdviseSequential();
    int exported = 0;
    std::string failure;
    for (int i = 0; i < count && !progress->IsCancelled(); ++i) {
        const std::string& name = names[i];
        const std::string path =
            name.empty() ? JoinForDisplay(folder, archive.Directory()[i].Name()) : JoinPath(folder, name);
        progress->SetText(Format(objmsg::kExportLine, path.c_str(), i, count));
        progress->Step();
        progress->PumpEvents(true);
        if (name.empty()) {
            skipped.unsafe.push_back(archive.Directory()[i].Name());
            continue;
        }
        if (openArchive.Is(path)) {
            skipped.archiveFiles.insert(name);
            continue;
        }
        cBinaryFile out;
        if (!makeFolderOf(name) || !out.Open(path, cBinaryFile::eMode::Create)) {
            skipped.notCreated.push_back(name);
            continue;
        }
        const AfsTableEntry entry = archive.Table()[i];
        auto r = copier.CopyAt(stream, entry.offset, out, 0, entry.size);
        bool closed = out.Close();
        if (r == cCopier::eResult::ReadShort) {
            // A table entry past the end of the file: this object has no file, the others
            // are still exported.
            RemoveQuietly(path);
            skipped.notRead.push_back(archive.Directory()[i].Name());
            continue;
        }
        if (r != cCopier::eResult::Ok || !closed) {
            RemoveQuietly(path);  // a file cut short (a full disk) is not an export
            failure = Format(objmsg::kWriteFailed, path.c_str());
            break;
        }
        ++exported;
    }
    progress->Destroy();
    if (!failure.empty())
        desktop.Message(failure, objmsg::kError, eButtons::Ok, eIcon::Error);
    else if (exported != 0)
        desktop.Message(Format(objmsg::kExportCount, exported), objmsg::kExportCaption);
    skipped.Report(desktop, objmsg::kExportCaption);
    desktop.ShowMainWindowNormal();
}

void ImportObjects(cCommandContext& ctx) {
    if (!ctx.doc.IsArchive()) return;
    cDesktop& desktop = ctx.desktop;
    const bool allowSmaller = desktop.Settings().GetInt("ChkImportSmall", 0) != 0;
    std::string folder;
    if (!PickFolder(desktop, folder, objmsg::kImportKey, objmsg::kImportTitle)) return;

    cAfsFile& archive = ctx.doc.Archive();
    const auto names = ObjectFileNames(archive);
    tSkipped skipped;
    const auto map = ImportMap(names, archive, skipped);

    int matched = 0;
    bool rebuild = false;
    const cFileIdentity openArchive(ctx.doc.Path());
    for (const auto& e : ListFolder(folder, SubfoldersOf(map))) {
        auto it = map.find(e.name);
        if (it == map.end()) continue;
        if (openArchive.Is(JoinPath(folder, e.name))) continue;  // named by the pass that skips it
        ++matched;
        if (NeedsRebuild(archive, it->second, e.length, allowSmaller)) {
            rebuild = true;
            break;
        }
    }
    if (rebuild)
        Rebuild(ctx, folder, names, map, skipped);
    else
        ImportInPlace(ctx, folder, map, matched, allowSmaller, skipped);
}

}  // namespace quillon

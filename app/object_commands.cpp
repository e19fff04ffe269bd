#include "app/object_commands.h"
#include "app/item_names.h"
#include "app/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <unordered_set>

#include "app/object_bounds.h"
#include "app/object_export.h"
#include "app/progress_phase.h"
#include "app/undo_command.h"
#include "core/afs_writer.h"
#include "core/atomic_file.h"
#include "core/byte_copier.h"
#include "core/error.h"
#include "core/file_lock.h"
#include "core/file_path.h"
#include "core/input_files.h"
#include "core/write_journal.h"
#include "core/le.h"

namespace quillon {

namespace fs = std::filesystem;

namespace {

// Shown in progress lines for names that are never used as paths.
std::string JoinForDisplay(const std::string& folder, const std::string& name) {
    return folder + std::string(1, char(fs::path::preferred_separator)) + name;
}

struct tFolderEntry {
    std::string name;  // path relative to the folder, parts joined by '/'
    uint64_t length = 0;
    // File, or an entry that is never opened: a link (to a file or a folder) or a special file.
    eFolderEntry kind = eFolderEntry::File;
    // Whether the import looks for it: it is the name of an object's file, or of a folder
    // such names lie in.
    bool wanted = false;
};

// The subfolders that the file names of map lie in.
std::set<std::string> SubfoldersOf(const std::map<std::string, uint32_t>& map) {
    std::set<std::string> out;
    for (const auto& [name, index] : map)
        for (size_t cut = name.find('/'); cut != std::string::npos; cut = name.find('/', cut + 1))
            out.insert(name.substr(0, cut));
    return out;
}

// The regular files of a folder and of those of its subfolders (relative paths, '/'
// between parts) that the file names of map lie in, sorted by path so that both passes of
// the import see them in the same order. Only the subfolders the archive's names need are
// listed, and names are compared byte for byte, as file names are. Links are never
// followed, to a file or to a folder, and files that are not regular files are never
// opened: both are listed with their kind, to be named as skipped (a link in the folder
// would bring in a file from anywhere; a FIFO would block the import).
std::vector<tFolderEntry> ListFolder(const std::string& folder, const std::map<std::string, uint32_t>& map,
                                     std::string* error = nullptr) {
    const std::set<std::string> subfolders = SubfoldersOf(map);
    std::vector<tFolderEntry> out;
    std::vector<std::string> pending = {std::string()};
    std::vector<tListedEntry> entries;
    while (!pending.empty()) {
        const std::string rel = std::move(pending.back());
        pending.pop_back();
        entries.clear();
        // A folder that cannot be read to its end is told, never taken for an empty one.
        const tReadResult listed = ListFolderEntries(rel.empty() ? folder : JoinPath(folder, rel), entries);
        if (!listed && error && error->empty()) *error = listed.reason;
        for (const auto& entry : entries) {
            const std::string key = rel.empty() ? entry.name : rel + "/" + entry.name;
            const eFolderEntry kind = entry.kind;
            if (kind == eFolderEntry::Folder) {
                if (subfolders.count(key)) pending.push_back(key);
                continue;
            }
            if (kind == eFolderEntry::Link || kind == eFolderEntry::Special) {
                out.push_back({key, 0, kind, map.count(key) > 0 || subfolders.count(key) > 0});
                continue;
            }
            if (kind != eFolderEntry::File) continue;
            out.push_back({key, entry.length, kind, map.count(key) > 0});
        }
    }
    std::sort(out.begin(), out.end(), [](const tFolderEntry& a, const tFolderEntry& b) { return a.name < b.name; });
    return out;
}

// Objects left out of a batch command, named in one message at its end.
struct tSkipped {
    std::vector<std::string> unsafe;     // names that are not plain file names
    std::set<std::string> archiveFiles;  // files that are the open (or the new) archive
    std::vector<std::string> notCreated;  // export files that could not be created
    std::vector<std::string> notCreatedWhy;  // for each of them, the file and the system's reason
    std::vector<std::string> notOpened;   // import files that could not be opened
    std::vector<std::string> notRead;     // objects whose bytes could not be read (export)
    std::vector<std::string> links;    // folder entries an import does not follow
    std::vector<std::string> special;  // nor open: FIFOs, sockets, devices

    void Report(cDesktop& desktop, const std::string& caption) const {
        auto list = [](const char* head, auto const& names, const std::vector<std::string>* whys = nullptr) {
            std::string text = head;
            size_t shown = 0;
            for (const auto& n : names) {
                if (shown == 20) {
                    text += Format("\r... and %zu more", names.size() - shown);
                    break;
                }
                text += "\r\"" + n + "\"";
                if (whys && shown < whys->size() && !(*whys)[shown].empty()) text += " (" + (*whys)[shown] + ")";
                ++shown;
            }
            return text;
        };
        auto note = [&desktop](eItemOutcome outcome, auto const& names, eReason kind, const char* reason) {
            for (const auto& n : names) desktop.NoteItem(outcome, kind, n, reason);
        };
        note(eItemOutcome::Failed, notRead, eReason::Read, objmsg::kReasonNotRead);
        note(eItemOutcome::Skipped, unsafe, eReason::Name, objmsg::kReasonUnsafe);
        note(eItemOutcome::Skipped, archiveFiles, eReason::Name, objmsg::kReasonOpenArchive);
        for (size_t k = 0; k < notCreated.size(); ++k)
            desktop.NoteItem(eItemOutcome::Failed, eReason::Write, notCreated[k],
                             std::string(objmsg::kReasonNotCreated) + ": " + notCreatedWhy[k]);
        note(eItemOutcome::Failed, notOpened, eReason::Write, objmsg::kReasonNotOpened);
        note(eItemOutcome::Skipped, links, eReason::Other, kReasonLink);
        note(eItemOutcome::Skipped, special, eReason::Other, kReasonSpecial);
        if (!notRead.empty()) desktop.Message(list(objmsg::kNotRead, notRead), caption, eButtons::Ok, eIcon::Warning);
        if (!unsafe.empty()) desktop.Message(list(objmsg::kUnsafeNames, unsafe), caption, eButtons::Ok, eIcon::Warning);
        if (!archiveFiles.empty())
            desktop.Message(list(objmsg::kOpenArchiveInFolder, archiveFiles), caption, eButtons::Ok, eIcon::Warning);
        if (!notCreated.empty()) {
            // Each name with why its file could not be created, at most 20 of them.
            std::string text = objmsg::kNotCreated;
            for (size_t k = 0; k < notCreated.size(); ++k) {
                if (k == 20) {
                    text += Format("\r... and %zu more", notCreated.size() - k);
                    break;
                }
                text += "\r\"" + notCreated[k] + "\" (" + notCreatedWhy[k] + ")";
            }
            desktop.Message(text, caption, eButtons::Ok, eIcon::Warning);
        }
        if (!notOpened.empty()) desktop.Message(list(objmsg::kNotOpened, notOpened), caption, eButtons::Ok, eIcon::Warning);
        if (!links.empty()) desktop.Message(list(objmsg::kLinksInFolder, links), caption, eButtons::Ok, eIcon::Warning);
        if (!special.empty())
            desktop.Message(list(objmsg::kSpecialInFolder, special), caption, eButtons::Ok, eIcon::Warning);
    }
};

// One run of the batch export: where the objects come from, what became of them.
struct tObjectExport {
    cAfsFile& archive;
    cBinaryFile& stream;
    const cInputFiles openArchive;
    cExportSubfolders subfolders;
    tSkipped skipped{};
    // The files, put in place in groups, each group forced to the disk first.
    cAtomicBatch files{};
    std::string failure{};     // the failed write that ended the run
    std::string failedPath{};  // the file it was

    // What the copying of object i (to path, the folder's file of name; name empty: no
    // usable name) is to do, or what it comes to without it. Whether path is the open
    // archive is asked where the object is copied.
    tExportJob Job(uint32_t i, const std::string& name, const std::string& path) {
        const AfsTableEntry entry = archive.Table()[i];
        tExportJob job{.object = i, .offset = entry.offset, .size = entry.size, .name = name, .path = path};
        if (name.empty()) job.decided = tExportOutcome::eKind::Unsafe;
        return job;
    }

    // Takes the outcome of object i. False when a write failed (failure set), which ends
    // the run; objects that cannot be exported are named in skipped.
    bool Take(uint32_t i, const tExportJob& job, tExportOutcome out) {
        using eKind = tExportOutcome::eKind;
        switch (out.kind) {
            case eKind::Unsafe: skipped.unsafe.push_back(archive.Directory()[i].Name()); return true;
            case eKind::ArchiveFile: skipped.archiveFiles.insert(job.name); return true;
            case eKind::NotCreated:
                skipped.notCreated.push_back(job.name);
                skipped.notCreatedWhy.push_back(out.reason);
                return true;
            case eKind::NotRead: skipped.notRead.push_back(archive.Directory()[i].Name()); return true;
            case eKind::WriteFailed: return Fail(job.path);
            case eKind::Written: break;
        }
        if (!files.Add(std::move(out.file), job.size)) return Fail(files.FailedTarget());
        return true;
    }

    // The write of path failed: the message that ends the run, and the file in the outcome.
    bool Fail(const std::string& path) {
        failure = Format(objmsg::kWriteFailed, path.c_str());
        failedPath = path;
        return false;
    }

    // Puts the files still pending in place (those written before a failure or a cancel are
    // whole too); the count of files exported.
    int Finish() {
        if (!files.Flush() && failure.empty()) Fail(files.FailedTarget());
        return int(files.Published());
    }
};

// The file name proposed in the file dialog for an object: a name from inside the archive is
// proposed only as a plain file name, so that accepting the proposal cannot leave the
// dialog's folder; of a name with folder parts ("stage1\\tex.xpr") its last part.
std::string ProposedFileName(const std::string& name) {
    return ObjectPath(name) ? FileNameOf(name) : std::string();
}

bool IsObjectKind(tCommandContext& ctx, int kind) {
    return kind >= 0 && ctx.doc.IsArchive() && uint32_t(kind) < ctx.doc.Archive().Count();
}

// The file chooser of "Export object" for object index; nullopt on Cancel.
std::optional<std::string> ChooseExportFile(tCommandContext& ctx, uint32_t index) {
    cDesktop& desktop = ctx.desktop;
    tFileRequest request;
    request.save = true;  // a file to write: the chooser's save kind, without the overwrite question
    request.filter = objmsg::kAllFilesFilter;
    request.defaultExt = "*";
    request.proposedName = ProposedFileName(ctx.doc.Archive().Directory()[index].Name());
    request.initialDir = desktop.Settings().GetText(objmsg::kExportKey, "");
    request.flags = kHideReadOnly;
    return desktop.ChooseFile(request);
}

// Object index into the file at path; true when it was exported (and told).
bool ExportOneTo(tCommandContext& ctx, uint32_t index, const std::string& path) {
    cDesktop& desktop = ctx.desktop;
    cAfsFile& archive = ctx.doc.Archive();
    const std::string name = archive.Directory()[index].Name();
    const AfsTableEntry entry = archive.Table()[index];
    // Creating the file truncates it: the open archive itself is refused first.
    if (cInputFiles{ctx.doc.Path()}.Holds(path)) {
        desktop.Message(objmsg::kTargetIsOpenArchive, objmsg::kError, eButtons::Ok, eIcon::Error);
        return false;
    }
    // Written beside the chosen name and put in its place only when whole: a file cut short
    // (a full disk) is not an export, and a file that stood there stays as it was.
    cAtomicFile out;
    if (!out.Open(path)) {
        desktop.Message(objmsg::kNoOutput + ("\r" + out.Error()), {}, eButtons::Ok, eIcon::Warning);
        return false;
    }
    cBinaryFile& stream = ctx.doc.Stream();
    cCopier copier;
    auto result = stream.Seek(entry.offset) ? copier.Copy(stream, out.File(), entry.size) : cCopier::eResult::ReadShort;
    if (result == cCopier::eResult::ReadShort) {
        out.Abandon();
        desktop.NoteItem(eItemOutcome::Failed, eReason::Read, name, objmsg::kReasonNotRead);
        desktop.Message(Format(objmsg::kReadFailed, name.c_str()), objmsg::kError, eButtons::Ok, eIcon::Error);
        return false;
    }
    if (result != cCopier::eResult::Ok || !out.Commit()) {
        desktop.NoteItem(eItemOutcome::Failed, eReason::Write, path, objmsg::kReasonNotWritten);
        desktop.Message(Format(objmsg::kWriteFailed, path.c_str()), objmsg::kError, eButtons::Ok, eIcon::Error);
        return false;
    }
    desktop.Message(Format(objmsg::kExported, name.c_str(), entry.size, entry.offset));
    return true;
}

// The CAT companion of the XPR object index, after its export: the question (unless the
// choices answer it), the CAT found by name in the archive and in the window's tree, and its
// own export, to its own chooser's file or into the chosen folder.
void ExportCatCompanion(tCommandContext& ctx, uint32_t index, const tExportObjectChoices& choices) {
    cDesktop& desktop = ctx.desktop;
    cAfsFile& archive = ctx.doc.Archive();
    const std::string lower = Lower(archive.Directory()[index].Name());
    const size_t xpr = lower.find(".xpr");
    if (xpr == std::string::npos) return;
    const bool wanted =
        choices.withCat ? *choices.withCat
                        : desktop.Ask(eQuestion::ExportCatToo, objmsg::kCatQuestion, objmsg::kCatCaption,
                                      eButtons::YesNo) == eAnswer::Yes;
    if (!wanted) return;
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
    // The CAT's own export: its own file and message, and no further CAT step.
    if (IsObjectKind(ctx, kind)) {
        std::optional<std::string> file;
        if (!choices.catFolder) {
            file = ChooseExportFile(ctx, uint32_t(kind));
        } else if (const std::string proposed = ProposedFileName(archive.Directory()[uint32_t(kind)].Name());
                   IsPlainName(proposed)) {
            // The proposed name comes from inside the archive: only a plain name is used.
            file = JoinPath(*choices.catFolder, proposed);
        }
        if (file) ExportOneTo(ctx, uint32_t(kind), *file);
    } else {
        desktop.Message(objmsg::kUnsupportedExport, {}, eButtons::Ok, eIcon::Warning);
    }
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

// An entry the import does not open: named as skipped with its reason when the import
// looks for it, else as a file that names no object. False for the entries it opens.
bool SkipNotFollowed(cDesktop& desktop, const tFolderEntry& e, tSkipped& skipped) {
    if (e.kind == eFolderEntry::File) return false;
    if (e.wanted)
        (e.kind == eFolderEntry::Link ? skipped.links : skipped.special).push_back(e.name);
    else
        desktop.NoteItem(eItemOutcome::Skipped, eReason::NoMatch, e.name, objmsg::kReasonNoObject);
    return true;
}

enum class eInPlace { Imported, Left, WriteFailed };

// A folder file that goes over object index in place, as the first pass found it.
struct tInPlaceFile {
    std::string path, name;
    uint32_t index = 0;
    uint64_t length = 0;
};

// The room of object i that the folder file at path takes: its length, or nullopt when it
// cannot be opened (named as skipped) or does not fit (it may have changed since the folder
// was first read), so that nothing is ever written past the object's room. in is left open.
std::optional<uint64_t> FittingLength(tCommandContext& ctx, cBinaryFile& in, const std::string& path,
                                      const std::string& name, uint32_t i, bool allowSmaller, tSkipped& skipped) {
    if (!in.Open(path, cBinaryFile::eMode::Read)) {
        skipped.notOpened.push_back(name);
        return std::nullopt;
    }
    const int64_t length = in.Length();
    if (length < 0 || NeedsRebuild(ctx.doc.Archive(), i, uint64_t(length), allowSmaller)) {
        ctx.desktop.NoteItem(eItemOutcome::Skipped, eReason::Fit, name, objmsg::kReasonNoLongerFits);
        return std::nullopt;
    }
    return uint64_t(length);
}

// One planned file over its object, in place. Its room was saved in the undo record with
// the file's length as the first pass found it; a file that has grown since is left out
// (never a byte written past what was saved), as is one that no longer opens.
eInPlace WriteFileInPlace(tCommandContext& ctx, cCopier& copier, const tInPlaceFile& f, bool allowSmaller,
                          tSkipped& skipped) {
    cBinaryFile in;
    const auto length = FittingLength(ctx, in, f.path, f.name, f.index, allowSmaller, skipped);
    if (!length) return eInPlace::Left;
    if (*length > f.length) {
        ctx.desktop.NoteItem(eItemOutcome::Skipped, eReason::Fit, f.name, objmsg::kReasonNoLongerFits);
        return eInPlace::Left;
    }
    cBinaryFile& stream = ctx.doc.Stream();
    if (!stream.Seek(ctx.doc.Archive().Table()[f.index].offset) ||
        copier.Copy(in, stream, *length) != cCopier::eResult::Ok)
        return eInPlace::WriteFailed;
    return eInPlace::Imported;
}

// The import of files that fit their objects' room, in two passes: the first finds the
// files and saves the bytes each will replace in the undo record, the record is made
// durable once for all of them, and only then does the second write the files. A record
// that cannot be saved leaves the archive as it was.
void ImportInPlace(tCommandContext& ctx, const std::string& folder, const std::map<std::string, uint32_t>& map,
                   int matched, bool allowSmaller, tSkipped& skipped) {
    cDesktop& desktop = ctx.desktop;
    desktop.HideMainWindow();
    cProgressPhase phase(desktop, objmsg::kImportProgress, matched);
    cCopier copier;
    const cInputFiles openArchive{ctx.doc.Path()};
    int k = 0, imported = 0;
    bool failed = false;
    // Named again with its count at the end; the first name is what a cut-off run shows.
    cUndoChange change(HistoryOf(desktop), ctx.doc, "Import objects");
    bool notSaved = false;
    std::vector<tInPlaceFile> planned;
    for (const auto& e : ListFolder(folder, map)) {
        if (SkipNotFollowed(desktop, e, skipped)) continue;
        auto it = map.find(e.name);
        if (it == map.end()) {
            desktop.NoteItem(eItemOutcome::Skipped, eReason::NoMatch, e.name, objmsg::kReasonNoObject);
            continue;
        }
        std::string path = JoinPath(folder, e.name);
        if (openArchive.Holds(path)) {
            skipped.archiveFiles.insert(e.name);
            continue;
        }
        if (!phase.Step(Format(objmsg::kImportLine, path.c_str(), k + 1, matched))) break;
        ++k;
        cBinaryFile in;
        const auto length = FittingLength(ctx, in, path, e.name, it->second, allowSmaller, skipped);
        if (!length) continue;
        if (!change.Add(ctx.doc.Archive().Table()[it->second].offset, *length)) {
            notSaved = true;
            break;
        }
        planned.push_back({std::move(path), e.name, it->second, *length});
    }
    // Nothing is written unless every saved byte is on the disk first.
    notSaved = notSaved || !change.Save();
    for (size_t n = 0; !notSaved && n < planned.size(); ++n) {
        const eInPlace r = WriteFileInPlace(ctx, copier, planned[n], allowSmaller, skipped);
        if (r == eInPlace::WriteFailed) {
            failed = true;
            break;
        }
        if (r == eInPlace::Imported) ++imported;
    }
    failed = failed || !ctx.doc.Stream().Flush();
    change.SetName(Format(imported == 1 ? "Import objects (%d object)" : "Import objects (%d objects)", imported));
    change.Commit();
    if (notSaved)
        TellNotSaved(ctx, change, imported > 0);
    else if (failed)
        desktop.Message(Format(objmsg::kWriteFailed, ctx.doc.Path().c_str()) + objmsg::kPartlyChanged, objmsg::kError,
                        eButtons::Ok, eIcon::Error);
    else if (imported != 0) {
        desktop.Count("objectsImported", imported);
        desktop.Message(Format(objmsg::kImportCount, imported), objmsg::kImportCaption);
    }
    skipped.Report(desktop, objmsg::kImportCaption);
    desktop.ShowMainWindowNormal();
}

// The rebuild's target, chosen in the file dialog unless given; nullopt on Cancel or when it is
// the open archive (refused with a message).
std::optional<std::string> ChooseRebuildTarget(tCommandContext& ctx, const std::optional<std::string>& given) {
    cDesktop& desktop = ctx.desktop;
    tFileRequest request;
    request.save = true;
    request.filter = objmsg::kAfsFilter;
    request.defaultExt = "*";
    // A name beside the open archive's, never the open archive's own.
    request.proposedName = Utf8FromPath(PathFromUtf8(ctx.doc.Path()).stem()) + "_rebuilt.afs";
    request.initialDir = desktop.Settings().GetText("WorkDir", "");
    request.flags = kHideReadOnly;
    auto chosen = given ? given : desktop.ChooseFile(request);
    if (!chosen) return std::nullopt;
    if (cInputFiles{ctx.doc.Path()}.Holds(*chosen)) {
        desktop.Message(objmsg::kTargetIsOpenArchive, objmsg::kError, eButtons::Ok, eIcon::Error);
        return std::nullopt;
    }
    return chosen;
}

// The rebuild of the open archive into a new file, for an import whose files do not fit
// their objects' room: every object, from the folder's file of its name or from the open
// archive, in the layout of cAfsWriter's defaults. Run goes through the phases in order;
// each phase tells the user why it stops.
class cRebuild {
public:
    // Unless choices.toNewArchive (the user asked for a new archive), the resize question
    // comes first: a rebuild the import needs.
    cRebuild(tCommandContext& ctx, const tImportObjectsChoices& choices, const std::vector<std::string>& names,
             tSkipped& skipped)
        : m_ctx(ctx),
          m_desktop(ctx.desktop),
          m_choices(choices),
          m_folder(choices.folder),
          m_names(names),
          m_skipped(skipped),
          m_ask(!choices.toNewArchive) {}

    void Run(const std::map<std::string, uint32_t>& map) {
        if (!Confirm() || !ReadArchiveCopy() || !FindReplacements(map)) return;
        // The new archive takes the target's place only once it is whole and on the disk.
        cAtomicFile out;
        if (!out.Open(m_target)) {
            Error(objmsg::kNoOutput + ("\r" + out.Error()));
            return;
        }
        bool cancelled = false;
        ClearWriteError();
        std::string failure = WriteArchive(out, cancelled);
        // An unfinished archive is of no use and would only be mistaken for a good one: it
        // goes with out, and whatever stood at the target stays.
        if (cancelled) return;
        // A target that another program is changing in place is replaced only once that
        // writer has finished, and no writer starts on it while it is being replaced.
        cFileLock targetLock;
        if (cFileLock::kReplaceableWhileOpen && failure.empty() &&
            targetLock.Lock(m_target) == cFileLock::eResult::Busy)
            failure = Format("%s\r%s\rThe new archive was not written.", undomsg::kBusy, m_target.c_str());
        if (failure.empty() && !out.Commit()) failure = WriteFailed(out.Error());
        if (!failure.empty()) {
            m_desktop.NoteItem(eItemOutcome::Failed, eReason::Write, m_target, objmsg::kReasonArchiveNotWritten);
            Error(failure);
            return;
        }
        OfferNewArchive();
    }

private:
    tCommandContext& m_ctx;
    cDesktop& m_desktop;
    const tImportObjectsChoices& m_choices;
    const std::string& m_folder;
    const std::vector<std::string>& m_names;
    tSkipped& m_skipped;
    bool m_ask;
    std::string m_target;
    // A copy of header, table and directory, read afresh; its directory takes the new lengths.
    cAfsFile m_copy;
    // The folder's files that replace objects.
    std::unordered_set<std::string> m_found;

    void Error(const std::string& text) { m_desktop.Message(text, objmsg::kError, eButtons::Ok, eIcon::Error); }
    // The message of a new archive that could not be written, with the system's reason.
    std::string WriteFailed(const std::string& why = {}) const {
        const std::string reason = !why.empty() ? why : LastWriteError();
        return Format(objmsg::kRebuildWriteFailed, m_target.c_str()) + (reason.empty() ? "" : "\r" + reason);
    }
    std::string Failure(cAfsWriter::eResult r) const {
        if (r == cAfsWriter::eResult::Ok) return {};
        return r == cAfsWriter::eResult::TooLarge ? std::string(objmsg::kRebuildTooLarge) : WriteFailed();
    }

    // The archive fits the layout, the user agrees, and a target other than the open
    // archive is chosen.
    bool Confirm() {
        // Header and table must end before the directory pointer.
        if (!tAfsWriteLayout{}.Holds(m_ctx.doc.Archive().Count())) {
            m_desktop.Message(objmsg::kRebuildTooMany, objmsg::kResizeCaption, eButtons::Ok, eIcon::Error);
            return false;
        }
        if (m_ask && m_choices.rebuild && !*m_choices.rebuild) {
            // Declined before the question came up: the user is told why nothing was written.
            m_desktop.Tell(eSaid::NeedsRebuild, Format(objmsg::kRebuildDeclined, m_folder.c_str()),
                           objmsg::kResizeCaption, eButtons::Ok, eIcon::Error);
            return false;
        }
        if (m_ask && !m_choices.rebuild &&
            m_desktop.Ask(eQuestion::AfsResize, objmsg::kResizeQuestion, objmsg::kResizeCaption,
                          eButtons::OkCancel) != eAnswer::Ok)
            return false;
        const auto chosen = ChooseRebuildTarget(m_ctx, m_choices.newArchive);
        if (!chosen) return false;
        m_target = *chosen;
        return true;
    }

    bool ReadArchiveCopy() {
        bool loaded = false;
        try {
            loaded = m_copy.Load(m_ctx.doc.Stream()).IsOk();
        } catch (const cQuillonError&) {
            loaded = false;
        }
        if (loaded && m_copy.Count() == m_ctx.doc.Archive().Count()) return true;
        Error(Format(objmsg::kRebuildReadFailed, m_ctx.doc.Path().c_str()));
        return false;
    }

    // The folder's files that replace objects, never the open archive. The new archive
    // takes the target's place at the end: a target that is one of these files would be
    // replaced while it is imported, so it is refused before anything is written.
    bool FindReplacements(const std::map<std::string, uint32_t>& map) {
        const cInputFiles openArchive{m_ctx.doc.Path()}, targetFile{m_target};
        for (const auto& e : ListFolder(m_folder, map)) {
            if (SkipNotFollowed(m_desktop, e, m_skipped)) continue;
            if (!map.count(e.name)) {
                m_desktop.NoteItem(eItemOutcome::Skipped, eReason::NoMatch, e.name, objmsg::kReasonNoObject);
                continue;
            }
            const std::string path = JoinPath(m_folder, e.name);
            if (openArchive.Holds(path)) {
                m_skipped.archiveFiles.insert(e.name);
                continue;
            }
            if (targetFile.Holds(path)) {
                Error(Format(objmsg::kTargetIsImportFile, m_target.c_str()));
                return false;
            }
            m_found.insert(e.name);
        }
        return true;
    }

    // Writes the new archive into out, one object per progress step. Returns "" when done,
    // the error text otherwise; cancelled is set when the user cancelled.
    std::string WriteArchive(cAtomicFile& file, bool& cancelled) {
        cByteSink& out = file.File();
        cBinaryFile& stream = m_ctx.doc.Stream();
        const uint32_t count = m_copy.Count();
        const tAfsWriteLayout layout;
        const uint32_t word = KeptWord(stream);

        cAfsWriter writer(out, count, layout);
        if (cAfsWriter::eResult r = writer.Begin(m_copy.Magic()); r != cAfsWriter::eResult::Ok) return Failure(r);
        cProgressPhase phase(m_desktop, objmsg::kResizeCaption, int(count));
        stream.AdviseSequential();
        // The disk writes the archive while it is being copied, not all of it at the end.
        constexpr uint64_t kWritebackEvery = uint64_t(32) << 20;
        uint64_t sentToDisk = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const std::string shown = m_names[i].empty() ? m_ctx.doc.Archive().Directory()[i].Name() : m_names[i];
            if (!phase.Step(Format(objmsg::kResizeLine, shown.c_str(), int(i + 1)))) break;
            std::string failure = WriteObject(writer, i);
            if (!failure.empty()) return failure;
            if (writer.Written() - sentToDisk >= kWritebackEvery) {
                file.StartWriteback();
                sentToDisk = writer.Written();
            }
        }
        if (phase.Cancelled()) {
            cancelled = true;
            return {};
        }
        // An archive without a directory stays without one: the pointer is 0 and no
        // directory is written, so the game reads the new archive as it read the old one.
        return Failure(writer.Finish(m_copy.HasDirectory() ? &m_copy.Directory() : nullptr, word));
    }

    // The word that follows the directory pointer (the directory's size in some archives,
    // padded in others; nothing reads it here) is kept from the old file, read where it is
    // there: after the old file's pointer, or for an archive without a directory in the 4
    // bytes before object 0. Where those bytes would be object data or table entries (a
    // pointer right before object 0 begins, a table that reaches object 0) the old file has
    // no such word, and the new archive gets the real size of its directory (0 without one).
    uint32_t KeptWord(cBinaryFile& stream) {
        const uint32_t count = m_copy.Count();
        const uint64_t first = m_copy.Table()[0].offset;
        const uint64_t tableEnd = tAfsWriteLayout::TableEnd(count);
        const uint32_t real = m_copy.HasDirectory() ? uint32_t(uint64_t(count) * AfsDirEntry::kBytes) : 0;
        uint64_t at = 0;
        if (m_copy.HasDirectory()) at = m_copy.PointerOffset() + AfsDirPointer::kWordAt;
        else if (first >= tableEnd + AfsDirPointer::kBytes) at = first - AfsDirPointer::kBytes + AfsDirPointer::kWordAt;
        else return real;
        if (at < tableEnd || at + 4 > first) return real;
        uint8_t b[4] = {};
        if (!stream.Seek(int64_t(at)) || stream.Read(b, 4) != 4) return real;
        return le::U32(b);
    }

    // Object i: the folder's file of its name when there is one, else its bytes from the
    // open archive; the writer reads them where it puts them.
    std::string WriteObject(cAfsWriter& writer, uint32_t i) {
        if (!m_names[i].empty() && m_found.count(m_names[i])) {
            const std::string path = JoinPath(m_folder, m_names[i]);
            cBinaryFile in;
            int64_t length = in.Open(path, cBinaryFile::eMode::Read) ? in.Length() : -1;
            if (length < 0) return Format(objmsg::kRebuildReopenFailed, path.c_str());
            if (uint64_t(length) > UINT32_MAX) return objmsg::kRebuildTooLarge;
            const auto size = uint32_t(length);
            m_copy.Directory()[i].length = size;
            const auto r = writer.CopyObject(in, 0, size);
            if (r == cAfsWriter::eResult::ReadShort) return Format(objmsg::kRebuildReopenFailed, path.c_str());
            return Failure(r);
        }
        const AfsTableEntry old = m_ctx.doc.Archive().Table()[i];
        const auto r = writer.CopyObject(m_ctx.doc.Stream(), old.offset, old.size);
        if (r == cAfsWriter::eResult::ReadShort)
            return Format(objmsg::kRebuildReadFailed, m_ctx.doc.Archive().Directory()[i].Name().c_str());
        return Failure(r);
    }

    void OfferNewArchive() {
        m_skipped.Report(m_desktop, objmsg::kResizeCaption);
        bool use = false;
        if (m_choices.useNewArchive) {
            // Answered before it came up: the new archive is named where the question stood.
            m_desktop.Message(Format(objmsg::kNewArchiveWritten, m_target.c_str()), objmsg::kResizeCaption);
            use = *m_choices.useNewArchive;
        } else {
            use = m_desktop.Ask(eQuestion::UseNewAfs, objmsg::kUseNew, objmsg::kResizeCaption, eButtons::OkCancel) ==
                  eAnswer::Ok;
        }
        if (use && m_ctx.openFile) m_ctx.openFile(m_target);
    }
};

}  // namespace


std::optional<tExportObjectChoices> AskExportObject(tCommandContext& ctx) {
    if (!IsObjectKind(ctx, ctx.kind)) {
        ctx.desktop.Message(objmsg::kUnsupportedExport, {}, eButtons::Ok, eIcon::Warning);
        return std::nullopt;
    }
    auto chosen = ChooseExportFile(ctx, uint32_t(ctx.kind));
    if (!chosen) return std::nullopt;
    return tExportObjectChoices{.file = *chosen};
}

const tOutcome& RunExportObject(tCommandContext& ctx, const tExportObjectChoices& choices) {
    if (!IsObjectKind(ctx, ctx.kind)) {
        ctx.desktop.Message(objmsg::kUnsupportedExport, {}, eButtons::Ok, eIcon::Warning);
        return ctx.desktop.Outcome();
    }
    const auto index = uint32_t(ctx.kind);
    if (ExportOneTo(ctx, index, choices.file) && ctx.chkCatXpr) ExportCatCompanion(ctx, index, choices);
    return ctx.desktop.Outcome();
}

void ExportObject(tCommandContext& ctx) {
    if (auto choices = AskExportObject(ctx)) RunExportObject(ctx, *choices);
}

std::optional<tImportObjectChoices> AskImportObject(tCommandContext& ctx) {
    cDesktop& desktop = ctx.desktop;
    if (!IsObjectKind(ctx, ctx.kind)) {
        desktop.Message(objmsg::kUnsupportedImport, {}, eButtons::Ok, eIcon::Warning);
        return std::nullopt;
    }
    if (ctx.givenFile) return tImportObjectChoices{.file = *ctx.givenFile};
    tFileRequest request;
    request.filter = objmsg::kAllFilesFilter;
    request.defaultExt = "*";
    request.proposedName = ProposedFileName(ctx.doc.Archive().Directory()[uint32_t(ctx.kind)].Name());
    request.initialDir = desktop.Settings().GetText(objmsg::kImportKey, "");
    request.flags = kFileMustExist | kHideReadOnly;
    auto chosen = desktop.ChooseFile(request);
    if (!chosen) return std::nullopt;
    return tImportObjectChoices{.file = *chosen};
}

const tOutcome& RunImportObject(tCommandContext& ctx, const tImportObjectChoices& choices) {
    cDesktop& desktop = ctx.desktop;
    if (!IsObjectKind(ctx, ctx.kind)) {
        desktop.Message(objmsg::kUnsupportedImport, {}, eButtons::Ok, eIcon::Warning);
        return desktop.Outcome();
    }
    cAfsFile& archive = ctx.doc.Archive();
    const auto index = uint32_t(ctx.kind);
    const std::string name = archive.Directory()[index].Name();
    const AfsTableEntry entry = archive.Table()[index];
    if (ImportObjectFile(ctx, index, choices.file))
        desktop.Message(Format(objmsg::kImported, name.c_str(), entry.size, entry.offset));
    return desktop.Outcome();
}

void ImportObject(tCommandContext& ctx) {
    if (auto choices = AskImportObject(ctx)) RunImportObject(ctx, *choices);
}

bool ImportObjectFile(tCommandContext& ctx, uint32_t index, const std::string& path) {
    cDesktop& desktop = ctx.desktop;
    cAfsFile& archive = ctx.doc.Archive();
    const std::string name = archive.Directory()[index].Name();
    const AfsTableEntry entry = archive.Table()[index];
    cBinaryFile in;
    if (!in.Open(path, cBinaryFile::eMode::Read)) {
        desktop.Message(objmsg::kNoInput, {}, eButtons::Ok, eIcon::Warning);
        return false;
    }
    if (in.Length() != int64_t(entry.size)) {
        desktop.Tell(eSaid::NeedsRebuild, objmsg::kResizeNotImplemented, {}, eButtons::Ok, eIcon::Warning);
        return false;
    }
    if (!InPlaceRangeFits(archive, entry.offset, entry.size)) {
        desktop.Message(Format(kObjectOutsideArchive, name.c_str()), objmsg::kError, eButtons::Ok, eIcon::Error);
        return false;
    }
    cUndoChange change(HistoryOf(desktop), ctx.doc, Format("Import object %s", name.c_str()));
    if (!change.Keep(entry.offset, entry.size)) {
        TellNotSaved(ctx, change, false);
        return false;
    }
    cBinaryFile& stream = ctx.doc.Stream();
    cCopier copier;
    bool ok = stream.Seek(entry.offset) && copier.Copy(in, stream, entry.size) == cCopier::eResult::Ok;
    ok = stream.Flush() && ok;
    change.Commit();
    if (!ok) {
        desktop.Message(Format(objmsg::kWriteFailed, ctx.doc.Path().c_str()) + objmsg::kPartlyChanged, objmsg::kError,
                        eButtons::Ok, eIcon::Error);
        return false;
    }
    return true;
}

std::optional<tExportObjectsChoices> AskExportObjects(tCommandContext& ctx) {
    if (!ctx.doc.IsArchive()) return std::nullopt;
    std::string folder;
    if (!PickFolder(ctx.desktop, folder, objmsg::kExportKey, objmsg::kExportTitle)) {
        ctx.desktop.ShowMainWindowNormal();
        return std::nullopt;
    }
    return tExportObjectsChoices{.folder = folder};
}

const tOutcome& RunExportObjects(tCommandContext& ctx, const tExportObjectsChoices& choices) {
    cDesktop& desktop = ctx.desktop;
    if (!ctx.doc.IsArchive()) return desktop.Outcome();
    const std::string& folder = choices.folder;
    cAfsFile& archive = ctx.doc.Archive();
    const auto names = ObjectFileNames(archive);
    const int count = int(archive.Count());
    tObjectExport run{.archive = archive,
                      .stream = ctx.doc.Stream(),
                      .openArchive = cInputFiles{ctx.doc.Path()},
                      .subfolders = cExportSubfolders(folder)};
    {
        cProgressPhase phase(desktop, objmsg::kExportProgress, count, true);
        run.stream.AdviseSequential();
        // The objects are copied a few ahead of the one whose outcome is taken; the progress,
        // the cancel and the outcomes go one object after the other.
        cExportCopiers copiers(run.stream, run.subfolders,
                               [&archiveFile = run.openArchive](const std::string& path) { return archiveFile.Holds(path); });
        std::deque<tExportJob> handed;  // handed out, outcome not yet taken
        int next = 0, taken = 0;
        // Folders made for objects copied ahead of where the export ended go again.
        struct tTidy {
            cExportSubfolders& folders;
            cExportCopiers& copiers;
            const int& taken;
            ~tTidy() {
                copiers.Stop();
                folders.RemoveMadeFrom(uint64_t(taken));
            }
        } tidy{run.subfolders, copiers, taken};
        for (int i = 0; i < count && !phase.Cancelled(); ++i) {
            for (; next < count && size_t(next - i) <= copiers.Ahead(); ++next) {
                const std::string& name = names[next];
                const std::string path =
                    name.empty() ? JoinForDisplay(folder, archive.Directory()[next].Name()) : JoinPath(folder, name);
                handed.push_back(run.Job(uint32_t(next), name, path));
                copiers.Hand(handed.back());
            }
            const tExportJob job = std::move(handed.front());
            handed.pop_front();
            phase.Step(Format(objmsg::kExportLine, job.path.c_str(), i, count));
            ++taken;
            if (!run.Take(uint32_t(i), job, copiers.Take())) break;
        }
    }
    const int exported = run.Finish();
    if (!run.failure.empty()) {
        desktop.NoteItem(eItemOutcome::Failed, eReason::Write, run.failedPath, objmsg::kReasonNotWritten);
        desktop.Message(run.failure, objmsg::kError, eButtons::Ok, eIcon::Error);
    }
    else if (exported != 0) {
        desktop.Count("objectsExported", exported);
        desktop.Message(Format(objmsg::kExportCount, exported), objmsg::kExportCaption);
    }
    run.skipped.Report(desktop, objmsg::kExportCaption);
    desktop.ShowMainWindowNormal();
    return desktop.Outcome();
}

void ExportObjects(tCommandContext& ctx) {
    if (auto choices = AskExportObjects(ctx)) RunExportObjects(ctx, *choices);
}

std::optional<tImportObjectsChoices> AskImportObjects(tCommandContext& ctx) {
    if (!ctx.doc.IsArchive()) return std::nullopt;
    cDesktop& desktop = ctx.desktop;
    tImportObjectsChoices choices;
    choices.allowSmaller = desktop.Settings().GetInt("ChkImportSmall", 0) != 0;
    if (ctx.givenFolder)
        choices.folder = *ctx.givenFolder;
    else if (!PickFolder(desktop, choices.folder, objmsg::kImportKey, objmsg::kImportTitle))
        return std::nullopt;
    choices.names = ctx.givenNames;
    return choices;
}

const tOutcome& RunImportObjects(tCommandContext& ctx, const tImportObjectsChoices& choices) {
    cDesktop& desktop = ctx.desktop;
    if (!ctx.doc.IsArchive()) return desktop.Outcome();
    const bool allowSmaller = choices.allowSmaller;
    const std::string& folder = choices.folder;

    cAfsFile& archive = ctx.doc.Archive();
    const auto names = ObjectFileNames(archive);
    tSkipped skipped;
    auto map = ImportMap(names, archive, skipped);
    if (!choices.names.empty()) {
        // Only the given files: the other objects' files are not looked for.
        const std::set<std::string> given(choices.names.begin(), choices.names.end());
        for (auto it = map.begin(); it != map.end();) it = given.count(it->first) ? std::next(it) : map.erase(it);
    }

    int matched = 0;
    bool rebuild = false;
    const cInputFiles openArchive{ctx.doc.Path()};
    std::string unread;
    const auto entries = ListFolder(folder, map, &unread);
    if (!unread.empty()) {
        // A part of the folder unseen would leave its files out of the import unnamed.
        desktop.Message(std::string(objmsg::kFolderNotRead) + "\r" + unread, objmsg::kError, eButtons::Ok, eIcon::Error);
        return desktop.Outcome();
    }
    for (const auto& e : entries) {
        if (e.kind != eFolderEntry::File) continue;  // named by the pass that skips it
        auto it = map.find(e.name);
        if (it == map.end()) continue;
        if (openArchive.Holds(JoinPath(folder, e.name))) continue;  // named by the pass that skips it
        ++matched;
        if (NeedsRebuild(archive, it->second, e.length, allowSmaller)) {
            rebuild = true;
            break;
        }
    }
    if (rebuild || choices.toNewArchive)
        cRebuild(ctx, choices, names, skipped).Run(map);
    else
        ImportInPlace(ctx, folder, map, matched, allowSmaller, skipped);
    return desktop.Outcome();
}

void ImportObjects(tCommandContext& ctx) {
    if (auto choices = AskImportObjects(ctx)) RunImportObjects(ctx, *choices);
}

void ImportObjectsToNewArchive(tCommandContext& ctx) {
    if (auto choices = AskImportObjects(ctx)) {
        choices->toNewArchive = true;
        RunImportObjects(ctx, *choices);
    }
}

int CountImportFiles(cDocument& doc, const std::string& folder, std::string* error) {
    if (!doc.IsArchive()) return 0;
    cAfsFile& archive = doc.Archive();
    const auto names = ObjectFileNames(archive);
    tSkipped skipped;
    const auto map = ImportMap(names, archive, skipped);
    int matched = 0;
    // Links and special files named for objects count: the import names them as skipped.
    for (const auto& e : ListFolder(folder, map, error))
        if (e.wanted) ++matched;
    return matched;
}

}  // namespace quillon

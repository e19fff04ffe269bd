#include "app/patch_commands.h"
#include "app/item_names.h"
#include "app/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "app/object_bounds.h"
#include "app/progress_phase.h"
#include "app/undo_command.h"
#include "core/afs_file.h"
#include "core/error.h"
#include "core/file_path.h"
#include "core/input_files.h"
#include "patch/patch_region.h"

namespace quillon {

namespace {

// Opens the file again when the command leaves between closing the window's stream and its
// own reopen by an exception that no handler of the command expected, so the window never
// keeps a tree over a closed file.
class cReopenOnExit {
public:
    cReopenOnExit(tCommandContext& ctx, std::string path) : m_ctx(ctx), m_path(std::move(path)) {}
    ~cReopenOnExit() {
        if (m_done) return;
        try {
            m_ctx.openFile(m_path);
        } catch (...) {
        }
    }
    void Now() {
        m_done = true;
        m_ctx.openFile(m_path);
    }
    cReopenOnExit(const cReopenOnExit&) = delete;
    cReopenOnExit& operator=(const cReopenOnExit&) = delete;

private:
    tCommandContext& m_ctx;
    std::string m_path;
    bool m_done = false;
};

// The names of a failure message, one a line, at most 20 of them.
std::string NameLines(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i == 20) {
            text += "\r... and " + std::to_string(names.size() - i) + " more";
            break;
        }
        text += "\r" + names[i];
    }
    return text;
}


// A reason on a line of its own after a message's text; nothing when there is none.
std::string WithReason(const std::string& reason) { return reason.empty() ? std::string() : "\r" + reason; }

// The system's reason for the last failed call, for a message.
std::string SystemReason() { return errno ? std::strerror(errno) : "input/output error"; }

// The file name of a path, without its folder.
std::string BaseName(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}


// The progress window handed to a patch region for its run: when the region releases it,
// the window is destroyed and the caller's holder cleared.
class cProgressHolder : public cPatchProgress {
public:
    explicit cProgressHolder(std::unique_ptr<cProgress>& window) : m_window(window) {}
    bool Present() const override { return m_window != nullptr; }
    void SetRange(int lower, int upper, int step) override { m_window->SetRange(lower, upper, step); }
    void Step() override { m_window->Step(); }
    void PumpEvents() override { m_window->PumpEvents(true); }
    bool IsCancelled() const override { return m_window->IsCancelled(); }
    void Release() override { Close(m_window); }

    static void Close(std::unique_ptr<cProgress>& window) {
        if (!window) return;
        window->Destroy();
        window.reset();
    }

private:
    std::unique_ptr<cProgress>& m_window;
};

// The patch file chooser: a save chooser when generating, an open chooser otherwise.
// On OK name becomes the full path chosen.
bool ChoosePatchFile(cDesktop& desktop, bool generating, std::string& name) {
    tFileRequest r;
    r.save = generating;
    r.title = generating ? patchmsg::kTitlePatchToGenerate : patchmsg::kTitlePatchToApply;
    r.filter = patchmsg::kTolFilter;
    r.defaultExt = patchmsg::kTolExt;
    r.proposedName = name;
    r.initialDir = desktop.Settings().GetText(generating ? patchmsg::kOutKey : patchmsg::kInKey, "");
    r.flags = generating ? 0 : kFileMustExist;
    auto chosen = desktop.ChooseFile(r);
    if (!chosen) return false;
    name = *chosen;
    return true;
}

// The patch file: the one the choices give, or the chooser's answer (proposing name).
bool PatchFileOf(cDesktop& desktop, bool generating, const std::optional<std::string>& given, std::string& name) {
    if (!given) return ChoosePatchFile(desktop, generating, name);
    name = *given;
    return true;
}

// The chooser of the file a patch is made against.
std::optional<std::string> ChooseOriginal(cDesktop& desktop, const char* title, const char* filter) {
    tFileRequest r;
    r.title = title;
    if (filter) r.filter = filter;
    r.initialDir = desktop.Settings().GetText(patchmsg::kOriginalKey, "");
    r.flags = kFileMustExist;
    return desktop.ChooseFile(r);
}


// The save chooser does not ask before replacing a file: a patch written over one of the
// files it is made from would destroy that file while it is read.
bool RefuseOwnSource(cDesktop& desktop, const std::string& patch, const std::string& modified,
                     const std::string& original, const char* caption) {
    if (!cInputFiles{modified, original}.Holds(patch)) return false;
    desktop.Message(Format(patchmsg::kPatchIsSource, patch.c_str()), caption, eButtons::Ok, eIcon::Error);
    return true;
}

std::unique_ptr<cProgress> NewProgress(cDesktop& desktop, const char* title) {
    auto p = desktop.NewProgress();
    p->Create(title, true);
    return p;
}

// Saves in change the bytes that applying patch to region will overwrite. True also when the
// patch would be refused (Apply then writes nothing); false when the record cannot be saved.
bool KeepPatchSpans(cPatchRegion& region, const std::string& patch, cUndoChange& change) {
    std::vector<cPatchRegion::tByteSpan> spans;
    if (!region.WrittenSpans(patch, spans)) return true;
    for (const auto& s : spans)
        if (!change.Add(s.offset, s.length)) return false;
    return change.Save();
}

// The texts of one kind of patch application: an archive object or a loose file.
struct tApplyTexts {
    const char* progressTitle;
    const char* notApplied;
    const char* errorFormat;
    const char* errorCaption;
};

// Asks for the patch file unless given (proposing `patch`), applies it to the region that
// makeRegion opens, and reports the outcome. The window's stream is closed by the caller.
template <class tMakeRegion>
void ApplyChosenPatch(tCommandContext& ctx, tMakeRegion makeRegion, std::string patch,
                      const std::optional<std::string>& given, const tApplyTexts& texts) {
    std::unique_ptr<cProgress> window;
    bool applying = false;
    bool wrote = false;  // whether Apply wrote into the target before it stopped
    // Outlives the region, so that its commit reads what the region's stream wrote.
    std::optional<cUndoChange> change;
    try {
        cPatchRegion region = makeRegion();
        if (PatchFileOf(ctx.desktop, false, given, patch)) {
            // The patch is read while the file is written: they must be two files.
            if (const std::string refusal = cInputFiles{patch}.Refusal(region.Path()); !refusal.empty()) {
                ctx.desktop.Message(refusal, texts.errorCaption, eButtons::Ok, eIcon::Error);
                return;
            }
            // The document's file is checked against its stamp; a file the command was given
            // by path alone (quillon-cli's loose files of any kind) has none.
            const std::string name = Format(patchmsg::kUndoApply, BaseName(patch).c_str());
            if (ctx.doc.Path() == region.Path())
                change.emplace(HistoryOf(ctx.desktop), ctx.doc, name);
            else
                change.emplace(HistoryOf(ctx.desktop), region.Path(), name);
            if (!KeepPatchSpans(region, patch, *change)) {
                change->Discard();
                TellNotSaved(ctx.desktop, *change, false);
                return;
            }
            window = NewProgress(ctx.desktop, texts.progressTitle);
            cProgressHolder holder(window);
            region.SetProgress(&holder);
            applying = true;
            bool ok = false;
            try {
                ok = region.Apply(patch);
            } catch (const cQuillonError&) {
                wrote = region.Wrote();
                throw;
            }
            wrote = region.Wrote();
            cProgressHolder::Close(window);
            if (ok)
                ctx.desktop.Message(patchmsg::kApplied);
            else
                ctx.desktop.Message(std::string(texts.notApplied) + (wrote ? "" : patchmsg::kNothingWritten), {},
                                    eButtons::Ok, eIcon::Error);
        }
    } catch (const cQuillonError& e) {
        cProgressHolder::Close(window);
        // The block check refuses the patch before anything is written.
        if (change && e.Code() == kErrPatchBlockCheck) change->Discard();
        const char* outcome = !applying ? "" : wrote ? patchmsg::kPartlyChanged : patchmsg::kNothingWritten;
        ctx.desktop.Message(Format(texts.errorFormat, e.Code()) + outcome, texts.errorCaption, eButtons::Ok,
                            eIcon::Error);
    }
}

constexpr tApplyTexts kApplyToObject = {patchmsg::kProgressAfs, patchmsg::kNotAppliedAfs, patchmsg::kApplyErrorAfs,
                                        patchmsg::kApplyCaptionAfs};
constexpr tApplyTexts kApplyToFile = {patchmsg::kProgressSingle, patchmsg::kNotAppliedSingle,
                                      patchmsg::kApplyErrorSingle, patchmsg::kApplyCaptionSingle};

// Opens the modified and the original region, asks for the patch file unless given (proposing
// `patch`; either source is refused as its name), generates it and reports the outcome. The
// window's stream is closed by the caller.
template <class tMakeModified, class tMakeSource>
void GenerateChosenPatch(tCommandContext& ctx, tMakeModified makeModified, tMakeSource makeSource, std::string patch,
                         const std::optional<std::string>& given, const std::string& path,
                         const std::string& originalPath, const char* progressTitle, const char* caption) {
    cDesktop& desktop = ctx.desktop;
    std::unique_ptr<cProgress> window;
    try {
        cPatchRegion modified = makeModified();
        cPatchRegion source = makeSource();
        if (PatchFileOf(desktop, true, given, patch) && !RefuseOwnSource(desktop, patch, path, originalPath, caption)) {
            window = NewProgress(desktop, progressTitle);
            cProgressHolder holder(window);
            modified.SetProgress(&holder);
            const bool ok = modified.Generate(source, patch);
            cProgressHolder::Close(window);
            if (ok)
                desktop.Message(patchmsg::kGenerated);
            else
                desktop.Message(patchmsg::kNotGenerated + WithReason(modified.Refusal()), {}, eButtons::Ok,
                                eIcon::Error);
        }
    } catch (const cQuillonError& e) {
        cProgressHolder::Close(window);
        // The error's own text names the file and the system's reason.
        desktop.Message(Format(patchmsg::kGenerateError, e.Code()) + WithReason(e.what()), caption, eButtons::Ok,
                        eIcon::Error);
    }
}

// The patch name proposed in the chooser for an archive object: only a plain file name, so
// that accepting the proposal cannot leave the chooser's folder.
std::string ProposedPatchName(const std::string& objectName, long long index) {
    std::string name = ObjectPatchName(objectName, index);
    return IsPlainName(name) ? name : std::string();
}

void ApplyToObject(tCommandContext& ctx, uint32_t i, const tApplyPatchChoices& choices) {
    cAfsFile& afs = ctx.doc.Archive();
    const AfsTableEntry entry = afs.Table()[i];
    const std::string name = afs.Directory()[i].Name();
    const std::string path = ctx.doc.Path();
    // A patch writes only inside the object's region, which must itself lie in the archive's
    // data; refused before the stream is closed, so there is nothing to open again.
    if (!InPlaceRangeFits(afs, entry.offset, entry.size)) {
        ctx.desktop.Message(Format(kObjectOutsideArchive, name.c_str()), patchmsg::kApplyCaptionAfs, eButtons::Ok,
                            eIcon::Error);
        return;
    }
    ctx.doc.Close();
    cReopenOnExit reopen(ctx, path);
    ApplyChosenPatch(ctx, [&] { return cPatchRegion(entry.offset, entry.size, name, path, true); },
                     ProposedPatchName(name, i), choices.patch, kApplyToObject);
    reopen.Now();
}

void GenerateForObject(tCommandContext& ctx, uint32_t i, const tGeneratePatchChoices& choices) {
    cAfsFile& afs = ctx.doc.Archive();
    const AfsTableEntry entry = afs.Table()[i];
    const std::string name = afs.Directory()[i].Name();
    const std::string path = ctx.doc.Path();
    cDesktop& desktop = ctx.desktop;
    const std::string& originalPath = choices.original;
    // The original is only read, so it is opened for reading: a write-protected one serves.
    cBinaryFile originalFile;
    errno = 0;
    if (!originalFile.Open(originalPath, cBinaryFile::eMode::Read)) {
        desktop.Message(std::string(patchmsg::kOpenFailed) + " " + originalPath + ": " + SystemReason(),
                        patchmsg::kError, eButtons::Ok, eIcon::Error);
        return;
    }
    cAfsFile original;
    tReadResult rc = tReadResult::Damaged("the archive cannot be read");
    try {
        rc = original.Load(originalFile);
    } catch (const cQuillonError& e) {
        rc = tReadResult::Damaged(e.what());
    }
    if (rc.status == eReadStatus::NotThisFormat) return;
    if (rc.status != eReadStatus::Ok) {
        // A damaged archive ends the command with the message of an unusable file.
        desktop.Message(std::string(patchmsg::kOpenFailed) + " " + originalPath + ": " + rc.reason,
                        patchmsg::kError, eButtons::Ok, eIcon::Error);
        return;
    }
    int j = choices.originalObject.value_or(int(i));
    if (!choices.originalObject &&
        !desktop.AskAfsSubobject(original, j, patchmsg::kTitleOriginalArchive, BaseName(originalPath)))
        return;
    // Only an object of the original archive can be compared with; the dialog refuses OK
    // otherwise, and an answer from elsewhere is refused here before anything is closed.
    if (!IsValidSubobject(original, j)) {
        desktop.Message(patchmsg::kNotGenerated, {}, eButtons::Ok, eIcon::Error);
        return;
    }
    const AfsTableEntry originalEntry = original.Table()[size_t(j)];
    const std::string originalName = original.Directory()[size_t(j)].Name();
    originalFile.Close();
    ctx.doc.Close();
    cReopenOnExit reopen(ctx, path);

    GenerateChosenPatch(
        ctx, [&] { return cPatchRegion(entry.offset, entry.size, name, path, false); },
        [&] { return cPatchRegion(originalEntry.offset, originalEntry.size, originalName, originalPath, false); },
        ProposedPatchName(name, j), choices.patch, path, originalPath, patchmsg::kProgressAfs,
        patchmsg::kGenerateCaptionAfs);
    reopen.Now();
}

// ---- the batch commands ----

// Opens and reads the original archive, for reading only as for one object; false, with the
// message shown, when it is no usable AFS archive.
bool LoadOriginalArchive(cDesktop& desktop, const std::string& path, cBinaryFile& file, cAfsFile& original) {
    eReadStatus rc = eReadStatus::NotThisFormat;
    if (file.Open(path, cBinaryFile::eMode::Read)) {
        try {
            rc = original.Load(file).status;
        } catch (const cQuillonError&) {
            rc = eReadStatus::Damaged;
        }
    }
    if (rc == eReadStatus::Ok) return true;
    desktop.Message(patchmsg::kBatchOriginalUnusable, {}, eButtons::Ok, eIcon::Error);
    return false;
}

// An object of the open archive that differs from the original's object of its index.
struct tChangedObject {
    uint32_t index;
    std::string name;
    uint32_t length, offset, originalOffset;
};

// A changed object that gets no patch, and why.
struct tLeftOut {
    std::string name;
    eReason kind;
    const char* reason;
};

struct tChangeSearch {
    std::vector<tChangedObject> changed;
    // Objects that changed but that a patch cannot carry: their size changed, or they are
    // not in the original archive. A patch set without them is not the whole change.
    std::vector<tLeftOut> leftOut;
    // Changed objects whose directory length is not their table size (in either archive):
    // compared and patched over the table size, the bytes that are really there.
    std::vector<std::string> tableSized;
    // A seek or read error makes an object compare as changed; its patch is still made from
    // what the generation reads, but the user should know the search was not clean.
    bool readFailed = false;
};

// Which selected objects differ from the original archive, one step per object; nullopt
// when the user cancelled.
std::optional<tChangeSearch> FindChangedObjects(cDesktop& desktop, cAfsFile& afs, cAfsFile& original,
                                                const tBatchPatchOptionsAnswer& options) {
    tChangeSearch search;
    const uint32_t count = afs.Count();
    cProgressPhase phase(desktop, patchmsg::kSearchProgress, int(count), true);
    for (uint32_t i = 0; i < count && !phase.Cancelled(); ++i) {
        const AfsDirEntry& d = afs.Directory()[i];
        const std::string name = d.Name();
        std::string line = Format(patchmsg::kSearchSkipping, name.c_str());
        if (BatchPatchSelects(options, name)) {
            if (i >= original.Count()) {
                // Nothing to compare with: never read past the original's table.
                line = Format(patchmsg::kSearchNotInOriginal, name.c_str());
                search.leftOut.push_back({name, eReason::NoMatch, patchmsg::kReasonOnlyModified});
            } else {
                // An object is its table entry's bytes. Where every directory length is the
                // size, this compares exactly what the directory lengths would.
                const AfsTableEntry& t = afs.Table()[i];
                const AfsTableEntry& o = original.Table()[i];
                const bool disagree = d.length != t.size || original.Directory()[i].length != o.size;
                if (t.size != o.size) {
                    search.leftOut.push_back(
                        {name, disagree ? eReason::Other : eReason::Fit,
                         disagree ? patchmsg::kReasonLengthsDisagree : patchmsg::kReasonSizeChanged});
                } else if (!afs.CompareObjectBytes(i, original, t.size)) {
                    search.readFailed = search.readFailed || afs.LastCompareFailed();
                    search.changed.push_back({i, name, t.size, t.offset, o.offset});
                    if (disagree) search.tableSized.push_back(name);
                    line = Format(patchmsg::kSearchAdding, name.c_str());
                }
            }
        }
        phase.Step(line);
    }
    if (phase.Cancelled()) return std::nullopt;
    return search;
}

// How the patch of one changed object went.
enum class eObjectPatch {
    Generated,
    NotGenerated,  // no patch: the generation refused it, or its name is no plain file name
    RegionError,   // a region could not be read or written
};

// Writes the patch of one changed object into folder. A name that is no plain file name (a
// drive prefix) would place the patch outside the folder.
eObjectPatch GenerateObjectPatch(const tChangedObject& c, const std::string& path, const std::string& originalPath,
                                 const std::string& folder, const cInputFiles& archives) {
    const std::string patchName = ObjectPatchName(c.name, c.index);
    if (!IsPlainName(patchName)) return eObjectPatch::NotGenerated;
    // The folder may hold one of the archives under the patch's name, or a link to one.
    if (archives.Holds(JoinPath(folder, patchName))) return eObjectPatch::NotGenerated;
    try {
        cPatchRegion modified(c.offset, c.length, c.name, path, false);
        cPatchRegion source(c.originalOffset, c.length, c.name, originalPath, false);
        // One patch among many in the chosen folder: a link at its name is replaced, not followed.
        return modified.Generate(source, JoinPath(folder, patchName), cAtomicFile::eLinks::Replace)
                   ? eObjectPatch::Generated
                   : eObjectPatch::NotGenerated;
    } catch (const cQuillonError&) {
        return eObjectPatch::RegionError;
    }
}

// The patches of the changed objects, one step per patch; an object without a patch is
// added to failed and the batch goes on. True when the user cancelled.
bool GeneratePatches(cDesktop& desktop, const std::vector<tChangedObject>& changed, const std::string& path,
                     const std::string& originalPath, const std::string& folder, std::vector<std::string>& failed) {
    cProgressPhase phase(desktop, patchmsg::kGenerateProgress, int(changed.size()), true);
    const cInputFiles archives{path, originalPath};
    for (const auto& c : changed) {
        if (phase.Cancelled()) break;
        const eObjectPatch outcome = GenerateObjectPatch(c, path, originalPath, folder, archives);
        if (outcome != eObjectPatch::Generated) {
            failed.push_back(c.name);
            const bool plain = IsPlainName(ObjectPatchName(c.name, c.index));
            desktop.NoteItem(eItemOutcome::Failed, plain ? eReason::Write : eReason::Name, c.name,
                             plain ? patchmsg::kReasonGenerateFailed : patchmsg::kReasonUnsafe);
        }
        // An object whose region could not be read or written does not step the bar.
        if (outcome == eObjectPatch::RegionError) continue;
        phase.Step(Format(outcome == eObjectPatch::Generated ? patchmsg::kGeneratedFor : patchmsg::kNotGeneratedFor,
                          c.name.c_str()));
    }
    return phase.Cancelled();
}

// The patch files of the folder by the object index their names give, in name order, so
// that a later file with the same index wins. Links and special files of patch names are
// never opened (a link would bring in a file from outside the folder, a FIFO would block
// the batch): they go to notFollowed with the reason.
std::map<uint64_t, std::string> ListPatchFiles(const std::string& folder,
                                               std::vector<std::pair<std::string, const char*>>& notFollowed,
                                               std::string& error) {
    std::vector<std::string> names;
    std::vector<tListedEntry> entries;
    // A folder that cannot be read to its end is told, never taken for one without patches.
    if (const tReadResult listed = ListFolderEntries(folder, entries); !listed) error = listed.reason;
    for (const auto& e : entries) {
        if (e.kind == eFolderEntry::File)
            names.push_back(e.name);
        else if ((e.kind == eFolderEntry::Link || e.kind == eFolderEntry::Special) && PatchFileIndex(e.name))
            notFollowed.emplace_back(e.name, FolderEntryReason(e.kind));
    }
    std::sort(notFollowed.begin(), notFollowed.end());
    std::sort(names.begin(), names.end());
    std::map<uint64_t, std::string> patches;
    for (const auto& n : names)
        if (auto index = PatchFileIndex(n)) patches[*index] = n;
    return patches;
}

// The region of each patch's object in the archive; nullopt for an object whose region does
// not lie in the archive's data, which is never written. Indexes past the table are left out.
std::map<uint64_t, std::optional<AfsTableEntry>> PatchTargets(const cAfsFile& afs,
                                                               const std::map<uint64_t, std::string>& patches) {
    std::map<uint64_t, std::optional<AfsTableEntry>> entries;
    for (const auto& [index, name] : patches) {
        if (index >= afs.Count()) continue;
        const AfsTableEntry& e = afs.Table()[size_t(index)];
        entries[index] = InPlaceRangeFits(afs, e.offset, e.size) ? std::optional<AfsTableEntry>(e) : std::nullopt;
    }
    return entries;
}

// Applies each patch to its object of the archive at path, one step per patch; the patches
// that failed are added to failed. True when the user cancelled.
// The bytes each patch overwrites are saved in change first; when that fails, notSaved is
// set and no further patch is applied. applied counts the patches applied in full.
bool ApplyPatches(cDesktop& desktop, const std::string& folder, const std::string& path,
                  const std::map<uint64_t, std::string>& patches,
                  const std::map<uint64_t, std::optional<AfsTableEntry>>& entries, std::vector<std::string>& failed,
                  cUndoChange& change, int& applied, bool& notSaved, bool& failedWrote) {
    cProgressPhase phase(desktop, patchmsg::kApplyProgress, int(patches.size()), true);
    const cInputFiles archive{path};
    for (const auto& [index, entry] : entries) {
        if (phase.Cancelled()) break;
        const std::string& file = patches.at(index);
        bool ok = false;
        try {
            // A patch that is the archive itself (a hard link to it) is never applied to it.
            if (entry && !archive.Holds(JoinPath(folder, file))) {
                cPatchRegion region(entry->offset, entry->size, SplitName(SplitName(file).stem).stem, path, true);
                if (!KeepPatchSpans(region, JoinPath(folder, file), change)) {
                    notSaved = true;
                    break;
                }
                try {
                    ok = region.Apply(JoinPath(folder, file));
                } catch (const cQuillonError&) {
                    failedWrote = failedWrote || region.Wrote();
                    throw;
                }
                applied += ok ? 1 : 0;
                // A patch cancelled half-way has written a part of itself.
                if (!ok) failedWrote = failedWrote || region.Wrote();
            }
        } catch (const cQuillonError&) {
            ok = false;
        }
        if (!ok) {
            failed.push_back(file);
            desktop.NoteItem(eItemOutcome::Failed, entry ? eReason::Write : eReason::Other, file,
                             entry ? patchmsg::kReasonApplyFailed : patchmsg::kReasonOutside);
        }
        phase.Step(Format(ok ? patchmsg::kAppliedOne : patchmsg::kFailedOne, file.c_str()));
    }
    return phase.Cancelled();
}

}  // namespace

std::optional<uint64_t> PatchFileIndex(const std::string& fileName) {
    tNameParts outer = SplitName(fileName);
    if (Upper(outer.ext) != ".TOL") return std::nullopt;
    size_t dot = outer.stem.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string digits = outer.stem.substr(dot + 1);
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0]))) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        // Saturates: an index this large names no object and is never applied.
        value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + uint64_t(c - '0');
    }
    return value;
}

bool BatchPatchSelects(const tBatchPatchOptionsAnswer& o, const std::string& objectName) {
    const std::string up = Upper(objectName);
    auto has = [&](const std::string& s) { return up.find(s) != std::string::npos; };
    bool selected = o.all || (o.cat && has(".CAT")) || (o.xpr && has(".XPR")) || (o.itm && has(".ITM"));
    if (selected && o.onlyWithString) selected = has(Upper(o.searchText));
    return selected;
}

std::vector<tSubobjectGroup> BuildSubobjectGroups(const cAfsFile& archive) {
    std::vector<tSubobjectGroup> groups;
    std::map<std::string, size_t> byExt;  // so the lookup does not grow with the group count
    const auto& dir = archive.Directory();
    const size_t count = std::min<size_t>(archive.Count(), dir.size());
    for (size_t k = 0; k < count; ++k) {
        std::string ext = SplitName(dir[k].Name()).ext;
        auto [it, added] = byExt.try_emplace(ext, groups.size());
        if (added) groups.push_back({ext, {}});
        groups[it->second].objects.push_back(uint32_t(k));
    }
    return groups;
}

tSubobjectPick PreselectSubobject(const std::vector<tSubobjectGroup>& groups, int index) {
    if (index == 0) return {tSubobjectPick::Root, 0, 0};
    for (size_t g = 0; g < groups.size(); ++g) {
        if (index == -1) return {tSubobjectPick::Group, g, 0};
        for (size_t p = 0; p < groups[g].objects.size(); ++p)
            if (int64_t(groups[g].objects[p]) == index) return {tSubobjectPick::Object, g, p};
    }
    return {};
}

bool IsValidSubobject(const cAfsFile& archive, int index) {
    return index >= 0 && uint32_t(index) < archive.Count() && size_t(index) < archive.Table().size();
}

const tOutcome& RunApplyPatchToFile(tCommandContext& ctx, const std::string& path, const tApplyPatchChoices& choices) {
    ctx.doc.Close();
    cReopenOnExit reopen(ctx, path);
    ApplyChosenPatch(ctx, [&] { return cPatchRegion(path, true); }, SplitName(path).stem + ".tol", choices.patch,
                     kApplyToFile);
    reopen.Now();
    return ctx.desktop.Outcome();
}

void ApplyPatchToFile(tCommandContext& ctx, const std::string& path) { RunApplyPatchToFile(ctx, path, {}); }

std::optional<tGeneratePatchChoices> AskGeneratePatchForFile(tCommandContext& ctx, const std::string& itemText) {
    const std::string ext = Upper(SplitName(itemText).ext);
    const char* filter = ext == ".XPR" ? patchmsg::kXprFilter : ext == ".CAT" ? patchmsg::kCatFilter : nullptr;
    auto chosen = ChooseOriginal(ctx.desktop, patchmsg::kTitleOriginalLoose, filter);
    if (!chosen) return std::nullopt;
    return tGeneratePatchChoices{.original = *chosen};
}

const tOutcome& RunGeneratePatchForFile(tCommandContext& ctx, const std::string& path,
                                        const tGeneratePatchChoices& choices) {
    const std::string& originalPath = choices.original;
    ctx.doc.Close();
    cReopenOnExit reopen(ctx, path);

    GenerateChosenPatch(
        ctx, [&] { return cPatchRegion(path, false); }, [&] { return cPatchRegion(originalPath, false); },
        BaseName(originalPath) + ".tol", choices.patch, path, originalPath, patchmsg::kProgressSingle,
        patchmsg::kGenerateCaptionSingle);
    reopen.Now();
    return ctx.desktop.Outcome();
}

void GeneratePatchForFile(tCommandContext& ctx, const std::string& path, const std::string& itemText) {
    if (auto c = AskGeneratePatchForFile(ctx, itemText)) RunGeneratePatchForFile(ctx, path, *c);
}

namespace {

// The archive object the context item names, or nullopt when it names none of the open
// archive (the command then does nothing).
std::optional<uint32_t> ContextObject(const tCommandContext& ctx) {
    if (!ctx.doc.IsArchive() || uint32_t(ctx.kind) >= ctx.doc.Archive().Count()) return std::nullopt;
    return uint32_t(ctx.kind);
}

bool IsLooseRoot(const tCommandContext& ctx) { return ctx.kind == kKindXprRoot || ctx.kind == kKindCatRoot; }

// The name of the loose file the original chooser filters for.
std::string LooseItemText(const tCommandContext& ctx) {
    return ctx.itemText.empty() ? ctx.doc.Path() : ctx.itemText;
}

}  // namespace

std::optional<tApplyPatchChoices> AskApplyPatch(tCommandContext& ctx) {
    // The patch file is chosen once the target is opened (RunApplyPatch).
    if (ctx.kind >= 0 ? ContextObject(ctx).has_value() : IsLooseRoot(ctx)) return tApplyPatchChoices{};
    return std::nullopt;
}

const tOutcome& RunApplyPatch(tCommandContext& ctx, const tApplyPatchChoices& choices) {
    if (ctx.kind >= 0) {
        if (const auto i = ContextObject(ctx)) ApplyToObject(ctx, *i, choices);
    } else if (IsLooseRoot(ctx)) {
        RunApplyPatchToFile(ctx, ctx.doc.Path(), choices);
    }
    return ctx.desktop.Outcome();
}

void ApplyPatch(tCommandContext& ctx) {
    if (auto c = AskApplyPatch(ctx)) RunApplyPatch(ctx, *c);
}

std::optional<tGeneratePatchChoices> AskGeneratePatch(tCommandContext& ctx) {
    if (ctx.kind >= 0) {
        if (!ContextObject(ctx)) return std::nullopt;
        auto chosen = ChooseOriginal(ctx.desktop, patchmsg::kTitleOriginalArchive, patchmsg::kAfsFilter);
        if (!chosen) return std::nullopt;
        return tGeneratePatchChoices{.original = *chosen};
    }
    if (IsLooseRoot(ctx)) return AskGeneratePatchForFile(ctx, LooseItemText(ctx));
    return std::nullopt;
}

const tOutcome& RunGeneratePatch(tCommandContext& ctx, const tGeneratePatchChoices& choices) {
    if (ctx.kind >= 0) {
        if (const auto i = ContextObject(ctx)) GenerateForObject(ctx, *i, choices);
    } else if (IsLooseRoot(ctx)) {
        RunGeneratePatchForFile(ctx, ctx.doc.Path(), choices);
    }
    return ctx.desktop.Outcome();
}

void GeneratePatch(tCommandContext& ctx) {
    if (auto c = AskGeneratePatch(ctx)) RunGeneratePatch(ctx, *c);
}

std::optional<tGenerateMultiplePatchesChoices> AskGenerateMultiplePatches(tCommandContext& ctx) {
    cDesktop& desktop = ctx.desktop;
    if (!ctx.doc.IsArchive()) return std::nullopt;
    auto options = desktop.AskBatchPatchOptions();
    if (!options) return std::nullopt;
    tGenerateMultiplePatchesChoices choices{.options = *options};
    if (!PickFolder(desktop, choices.folder, patchmsg::kOutKey, patchmsg::kBatchOutTitle)) return std::nullopt;
    auto chosen = ChooseOriginal(desktop, patchmsg::kBatchOriginalTitle, patchmsg::kAfsFilter);
    if (!chosen) return std::nullopt;
    choices.original = *chosen;
    return choices;
}

void GenerateMultiplePatches(tCommandContext& ctx) {
    if (auto c = AskGenerateMultiplePatches(ctx)) RunGenerateMultiplePatches(ctx, *c);
}

const tOutcome& RunGenerateMultiplePatches(tCommandContext& ctx, const tGenerateMultiplePatchesChoices& choices) {
    cDesktop& desktop = ctx.desktop;
    if (!ctx.doc.IsArchive()) return desktop.Outcome();
    cBinaryFile originalFile;
    cAfsFile original;
    if (!LoadOriginalArchive(desktop, choices.original, originalFile, original)) return desktop.Outcome();
    const auto search = FindChangedObjects(desktop, ctx.doc.Archive(), original, choices.options);
    if (!search) return desktop.Outcome();

    originalFile.Close();
    const std::string path = ctx.doc.Path();
    ctx.doc.Close();
    cReopenOnExit reopen(ctx, path);
    std::vector<std::string> failed;
    const bool cancelled =
        GeneratePatches(desktop, search->changed, path, choices.original, choices.folder, failed);
    reopen.Now();
    for (const auto& l : search->leftOut) desktop.NoteItem(eItemOutcome::Skipped, l.kind, l.name, l.reason);
    if (!cancelled) {
        // The count, then what the patches leave out: a set that misses a changed object
        // does not carry the whole change, which is a warning, not a success.
        desktop.Count("patchesGenerated", int(search->changed.size()));
        std::string text = Format(patchmsg::kBatchGenerated, int(search->changed.size()));
        std::vector<std::string> leftOut;
        for (const auto& l : search->leftOut) leftOut.push_back(l.name + " (" + l.reason + ")");
        if (!leftOut.empty()) text += std::string("\r") + patchmsg::kBatchLeftOut + NameLines(leftOut);
        if (!search->tableSized.empty())
            text += std::string("\r") + patchmsg::kBatchTableSizes + NameLines(search->tableSized);
        desktop.Message(text, {}, eButtons::Ok, leftOut.empty() ? eIcon::None : eIcon::Warning);
    }
    if (search->readFailed) desktop.Message(patchmsg::kSearchReadFailed, {}, eButtons::Ok, eIcon::Warning);
    if (!failed.empty())
        desktop.Message(patchmsg::kBatchGenerateFailed + NameLines(failed), {}, eButtons::Ok, eIcon::Error);
    return desktop.Outcome();
}

std::optional<tApplyMultiplePatchesChoices> AskApplyMultiplePatches(tCommandContext& ctx) {
    if (!ctx.doc.IsArchive()) return std::nullopt;
    tApplyMultiplePatchesChoices choices;
    if (!PickFolder(ctx.desktop, choices.folder, patchmsg::kInKey, patchmsg::kBatchInTitle)) return std::nullopt;
    return choices;
}

void ApplyMultiplePatches(tCommandContext& ctx) {
    if (auto c = AskApplyMultiplePatches(ctx)) RunApplyMultiplePatches(ctx, *c);
}

const tOutcome& RunApplyMultiplePatches(tCommandContext& ctx, const tApplyMultiplePatchesChoices& choices) {
    cDesktop& desktop = ctx.desktop;
    if (!ctx.doc.IsArchive()) return desktop.Outcome();
    const std::string& folder = choices.folder;
    std::vector<std::pair<std::string, const char*>> notFollowed;
    std::string unread;
    const auto patches = ListPatchFiles(folder, notFollowed, unread);
    if (!unread.empty()) {
        desktop.Message(std::string(patchmsg::kFolderNotRead) + "\r" + unread, patchmsg::kError, eButtons::Ok,
                        eIcon::Error);
        return desktop.Outcome();
    }
    std::vector<std::string> notFollowedLines;
    for (const auto& [name, reason] : notFollowed) {
        desktop.NoteItem(eItemOutcome::Skipped, eReason::Other, name, reason);
        notFollowedLines.push_back(name + " (" + reason + ")");
    }
    const auto entries = PatchTargets(ctx.doc.Archive(), patches);
    // Patches for objects the archive does not hold are counted with the others, as the
    // count always was, but never applied: they are named after it.
    std::vector<std::string> noObject;
    for (const auto& [index, name] : patches)
        if (index >= ctx.doc.Archive().Count()) {
            noObject.push_back(name);
            desktop.NoteItem(eItemOutcome::Skipped, eReason::NoMatch, name, patchmsg::kReasonNoObject);
        }
    const std::string path = ctx.doc.Path();
    ctx.doc.Close();
    cReopenOnExit reopen(ctx, path);
    std::vector<std::string> failed;
    // Named again with its count at the end; the first name is what a cut-off run shows.
    cUndoChange change(HistoryOf(desktop), ctx.doc, "Apply multiple patches");
    int applied = 0;
    bool notSaved = false;
    bool failedWrote = false;
    const bool cancelled =
        ApplyPatches(desktop, folder, path, patches, entries, failed, change, applied, notSaved, failedWrote);
    change.SetName(Format(applied == 1 ? patchmsg::kUndoApplyMultipleOne : patchmsg::kUndoApplyMultiple, applied));
    change.Commit();
    reopen.Now();
    if (notSaved) TellNotSaved(desktop, change, applied > 0);
    if (!cancelled && !notSaved) {
        desktop.Count("patchesApplied", int(patches.size()));
        desktop.Message(Format(patchmsg::kBatchApplied, int(patches.size())));
    }
    if (!cancelled && !notSaved && !noObject.empty())
        desktop.Message(patchmsg::kBatchNoObject + NameLines(noObject), {}, eButtons::Ok, eIcon::Warning);
    if (!notFollowed.empty())
        desktop.Message(patchmsg::kBatchNotFollowed + NameLines(notFollowedLines), {}, eButtons::Ok, eIcon::Warning);
    if (!failed.empty())
        desktop.Message((failedWrote ? patchmsg::kBatchApplyFailed : patchmsg::kBatchApplyFailedUnwritten) +
                            NameLines(failed),
                        {}, eButtons::Ok, eIcon::Error);
    return desktop.Outcome();
}

}  // namespace quillon

// The patch commands of the window's context menu: one patch for a loose file or an
// archive object, and the batch commands over a whole archive. They ask and report only
// through ctx.desktop and always end by opening the file again through ctx.openFile once
// they have closed its stream.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/command_context.h"
#include "app/object_names.h"  // SplitName, ObjectPatchName

namespace quillon {

class cAfsFile;

// Message texts, captions, chooser titles and settings keys of these commands.
namespace patchmsg {
inline constexpr const char* kOutKey = "PatchOutDir";
inline constexpr const char* kInKey = "PatchInDir";
inline constexpr const char* kOriginalKey = "OriginalDir";
inline constexpr const char* kTolFilter = "TOL (*.tol)|*.tol||";
inline constexpr const char* kTolExt = "tol";
inline constexpr const char* kAfsFilter = "AFS (*.afs)|*.afs||";
inline constexpr const char* kXprFilter = "XPR (*.xpr)|*.xpr||";
inline constexpr const char* kCatFilter = "CAT (*.cat)|*.cat||";
inline constexpr const char* kTitlePatchToGenerate = "Select Patch file to generate";
inline constexpr const char* kTitlePatchToApply = "Select Patch file to apply";
inline constexpr const char* kTitleOriginalArchive = "Select Original file to generate patch from";
inline constexpr const char* kTitleOriginalLoose = "Select original file, that patch will be generated against";
inline constexpr const char* kProgressAfs = "AFS subobject Patch Progress";
inline constexpr const char* kProgressSingle = "Single file Patch Progress";

inline constexpr const char* kApplied = "Patch Applied";
inline constexpr const char* kNotAppliedAfs = "Patch NOT Applied, file may be corrupt now";
inline constexpr const char* kNotAppliedSingle = "Patch NOT Applied";
inline constexpr const char* kApplyErrorAfs = "Error during patch application (%d)";
inline constexpr const char* kApplyErrorSingle = "Error during patch Application (%d)";
inline constexpr const char* kApplyCaptionAfs = "ApplyPatch afs";
inline constexpr const char* kApplyCaptionSingle = "ApplyPatch single";
inline constexpr const char* kGenerated = "Patch Generated";
inline constexpr const char* kNotGenerated = "Patch NOT Generated";
inline constexpr const char* kGenerateError = "Error during patch generation (%d)";
inline constexpr const char* kGenerateCaptionAfs = "GeneratePatch afs";
inline constexpr const char* kGenerateCaptionSingle = "GeneratePatch single";
inline constexpr const char* kOpenFailed = "Error opening file";
inline constexpr const char* kError = "Error";
inline constexpr const char* kFolderNotRead = "The folder could not be read; no patch was applied.";

inline constexpr const char* kBatchOutTitle = "Directory to store patches";
inline constexpr const char* kBatchOriginalTitle = "Original AFS file";
inline constexpr const char* kBatchOriginalUnusable = "Unable to open original afs file abort!";
inline constexpr const char* kSearchProgress = "Searching AFS files for changed objects";
inline constexpr const char* kSearchSkipping = "Skipping %s";
inline constexpr const char* kSearchNotInOriginal = "Skipping %s, not in the original afs file";
inline constexpr const char* kSearchAdding = "Adding %s";
inline constexpr const char* kGenerateProgress = "Generating Patches for changed objects";
inline constexpr const char* kGeneratedFor = "Patch Generated for %s";
inline constexpr const char* kNotGeneratedFor = "Patch NOT Generated for %s";
inline constexpr const char* kBatchGenerated = "%d Patches Generated";
inline constexpr const char* kBatchInTitle = "Directory with patches";
inline constexpr const char* kApplyProgress = "Applying patches";
inline constexpr const char* kAppliedOne = "Patch %s applied";
inline constexpr const char* kFailedOne = "Patch %s FAILED";
inline constexpr const char* kBatchApplied = "%d Patches applied";

// Names of the changes in the undo history.
inline constexpr const char* kUndoApply = "Apply patch %s";
inline constexpr const char* kUndoApplyMultipleOne = "Apply multiple patches (%d patch)";
inline constexpr const char* kUndoApplyMultiple = "Apply multiple patches (%d patches)";

// Texts of this system's own: a patch chosen over its own source, and what an error
// half-way through leaves behind.
inline constexpr const char* kPatchIsSource =
    "The chosen patch file %s is one of the files the patch is made from.\rNothing was written.";
inline constexpr const char* kPartlyChanged = "\rThe file may be partly changed.";
inline constexpr const char* kNothingWritten = "\rNothing was written.";
inline constexpr const char* kBatchApplyFailed = "These patches failed; the archive may be partly changed:";
inline constexpr const char* kBatchApplyFailedUnwritten = "These patches failed; nothing was written for them:";
// What a set of patches cannot carry, named after the count of Generate Multiple Patches.
inline constexpr const char* kBatchLeftOut =
    "These objects changed but have no patch; the patches do not carry them:";
inline constexpr const char* kBatchTableSizes =
    "The directory length of these objects is not their table size; their table size was compared and patched:";
inline constexpr const char* kBatchGenerateFailed = "No patch was generated for these objects:";
inline constexpr const char* kSearchReadFailed = "Some objects could not be read; they were taken as changed.";
inline constexpr const char* kBatchNotFollowed =
    "These files of the folder were skipped: only its own regular files are applied:";
inline constexpr const char* kBatchNoObject =
    "These patches name no object of the archive and were not applied, though counted above:";

// Why an item was skipped or failed, item by item (cDesktop::NoteItem).
inline constexpr const char* kReasonNoObject = "the patch names no object of the archive";
inline constexpr const char* kReasonOutside = "the object does not lie inside the archive's data";
inline constexpr const char* kReasonApplyFailed = "the patch could not be applied";
inline constexpr const char* kReasonGenerateFailed = "no patch could be generated for the object";
inline constexpr const char* kReasonUnsafe = "the patch name is not a plain file name";
inline constexpr const char* kReasonSizeChanged =
    "its size changed; a patch carries only objects of unchanged size";
inline constexpr const char* kReasonOnlyModified = "it is only in the modified archive";
inline constexpr const char* kReasonLengthsDisagree =
    "its directory length and table size disagree, and its table size changed; a patch carries only objects of "
    "unchanged size";
}  // namespace patchmsg

// Each command is Ask (the window's choosers, through ctx.desktop, in today's order; nullopt
// when the user cancelled or the item is none the command works on) and Run (the work, with
// the choices; nothing is asked that the choices answer). A choice that is std::optional sits
// in the middle of the work in the window (after the file is opened or read): unset, Run asks
// the desktop at that point. Run's messages, items and counts go to ctx.desktop; it returns
// ctx.desktop.Outcome(). quillon-cli builds the choices from its flags and calls Run.

// "Apply Patch" (32798): on an archive object (kind >= 0) or a loose XPR/CAT root (-30, -40).
struct tApplyPatchChoices {
    // The patch file ("Select Patch file to apply"), asked once the target is opened.
    std::optional<std::string> patch{};
};
std::optional<tApplyPatchChoices> AskApplyPatch(tCommandContext& ctx);
const tOutcome& RunApplyPatch(tCommandContext& ctx, const tApplyPatchChoices& choices);
void ApplyPatch(tCommandContext& ctx);

// "Generate Patch" (32799): the same items.
struct tGeneratePatchChoices {
    // The original file or archive the patch is made against, asked first.
    std::string original{};
    // For an archive object: the object of the original archive ("Select Object within Afs
    // file"), asked once the original is read.
    std::optional<int> originalObject{};
    // The patch file to write ("Select Patch file to generate"), asked once both are opened.
    std::optional<std::string> patch{};
};
std::optional<tGeneratePatchChoices> AskGeneratePatch(tCommandContext& ctx);
const tOutcome& RunGeneratePatch(tCommandContext& ctx, const tGeneratePatchChoices& choices);
void GeneratePatch(tCommandContext& ctx);

// "Generate Multiple Patches" (32803): on the archive root.
struct tGenerateMultiplePatchesChoices {
    tBatchPatchOptionsAnswer options{};  // "Select Batch Patch Options": which objects
    std::string folder{};              // "Directory to store patches"
    std::string original{};            // "Original AFS file"
};
std::optional<tGenerateMultiplePatchesChoices> AskGenerateMultiplePatches(tCommandContext& ctx);
const tOutcome& RunGenerateMultiplePatches(tCommandContext& ctx, const tGenerateMultiplePatchesChoices& choices);
void GenerateMultiplePatches(tCommandContext& ctx);

// "Apply Multiple Patches" (32805): on the archive root.
struct tApplyMultiplePatchesChoices {
    std::string folder{};  // "Directory with patches"
};
std::optional<tApplyMultiplePatchesChoices> AskApplyMultiplePatches(tCommandContext& ctx);
const tOutcome& RunApplyMultiplePatches(tCommandContext& ctx, const tApplyMultiplePatchesChoices& choices);
void ApplyMultiplePatches(tCommandContext& ctx);

// The loose-file forms for a file of any kind (used by quillon-cli for files that the
// document does not open as XPR or CAT). path is the open file; ctx.doc is closed first.
// itemText names the file for the original chooser's filter.
const tOutcome& RunApplyPatchToFile(tCommandContext& ctx, const std::string& path, const tApplyPatchChoices& choices);
std::optional<tGeneratePatchChoices> AskGeneratePatchForFile(tCommandContext& ctx, const std::string& itemText);
const tOutcome& RunGeneratePatchForFile(tCommandContext& ctx, const std::string& path,
                                        const tGeneratePatchChoices& choices);
void ApplyPatchToFile(tCommandContext& ctx, const std::string& path);
void GeneratePatchForFile(tCommandContext& ctx, const std::string& path, const std::string& itemText);

// The object index a batch patch file name carries ("face.xpr.12.tol" -> 12); nullopt when
// the extension is not ".tol" (any case) or no number stands before it.
std::optional<uint64_t> PatchFileIndex(const std::string& fileName);

// Whether an object takes part in Generate Multiple Patches (names and text compared
// upper-cased, containment anywhere in the name).
bool BatchPatchSelects(const tBatchPatchOptionsAnswer& options, const std::string& objectName);

// The tree of cAfsSubobjectDialog: extension items in order of first appearance (compared
// case-sensitively), each with its objects in table order.
struct tSubobjectGroup {
    std::string extension;  // dot included, empty for names without a dot
    std::vector<uint32_t> objects;
};
std::vector<tSubobjectGroup> BuildSubobjectGroups(const cAfsFile& archive);
// The item the dialog selects first for the caller's index, walking root (data 0), then
// each extension item (data -1) before its objects (data k).
struct tSubobjectPick {
    enum eWhat { None, Root, Group, Object } what = None;
    size_t group = 0;   // for Group and Object
    size_t position = 0;  // for Object: position inside the group
};
tSubobjectPick PreselectSubobject(const std::vector<tSubobjectGroup>& groups, int index);
// True when index names an object of the original archive, so OK may hand it back.
bool IsValidSubobject(const cAfsFile& archive, int index);

}  // namespace quillon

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

// "Apply Patch" (32798): on an archive object (kind >= 0) or a loose XPR/CAT root (-30, -40).
void ApplyPatch(cCommandContext& ctx);
// "Generate Patch" (32799): the same items.
void GeneratePatch(cCommandContext& ctx);
// "Generate Multiple Patches" (32803): on the archive root.
void GenerateMultiplePatches(cCommandContext& ctx);
// "Apply Multiple Patches" (32805): on the archive root.
void ApplyMultiplePatches(cCommandContext& ctx);

// The loose-file forms for a file of any kind (used by quillon-cli for files that the
// document does not open as XPR or CAT). path is the open file; ctx.doc is closed first.
void ApplyPatchToFile(cCommandContext& ctx, const std::string& path);
void GeneratePatchForFile(cCommandContext& ctx, const std::string& path, const std::string& itemText);

// The object index a batch patch file name carries ("face.xpr.12.tol" -> 12); nullopt when
// the extension is not ".tol" (any case) or no number stands before it.
std::optional<uint64_t> PatchFileIndex(const std::string& fileName);

// Whether an object takes part in Generate Multiple Patches (names and text compared
// upper-cased, containment anywhere in the name).
bool BatchPatchSelects(const cBatchPatchOptionsAnswer& options, const std::string& objectName);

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

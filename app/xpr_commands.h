// XPR commands of the object tree: an XPR's model, vertex buffers and textures out to a set
// of loose files ("Export all xpr objects (xpression)"), and a new XPR rebuilt from such a
// set with the loaded XPR as the template ("Import xpr objects (rebuild)").
//
// Both ask and report only through ctx.desktop. The XPR they work on is the window's loaded
// XPR, reached through ctx.loadXprForItem; without it they parse the item's XPR themselves.
#pragma once
#include <optional>
#include <string>

#include "app/command_context.h"

namespace quillon {

class cXprFile;

namespace xprmsg {
inline constexpr const char* kExportKey = "ExportDir";
inline constexpr const char* kExportTitle = "Select directory for XPR export";
inline constexpr const char* kImportKey = "ImportDir";
inline constexpr const char* kImportTitle = "Select directory for XPR import";
inline constexpr const char* kSingleModel = "Only single model xpr is supported";
inline constexpr const char* kExported = "Exported";
inline constexpr const char* kOnlyLoose = "XPR Import only works with xpr files, not inside afs files";
inline constexpr const char* kRebuilt = "XPR rebuilt";
inline constexpr const char* kImportFailed = "XPR Import failed";
inline constexpr const char* kFilter = "XPR Files (*.xpr)|*.xpr||";
inline constexpr const char* kDefaultExt = "*";
inline constexpr const char* kErrorCode = "Error %d";
inline constexpr const char* kError = "Error";

// Texts of this system's own, for the guards the dialogs do not offer.
inline constexpr const char* kNoFileName = "No plain file name can be taken from the name \"%s\"; nothing was written.";
inline constexpr const char* kDdsWriteFailed = "Unable to write these dds files:";
inline constexpr const char* kTargetIsOpenFile =
    "The chosen file is the open xpr file.\rChoose another file; the xpr file was not changed.";
}  // namespace xprmsg

// What LoadXprForItem does for the context item, into `own`: an archive object whose name
// contains ".xpr" is parsed at its table offset and size with unsupported textures reported,
// a loose XPR's root (kind -30) from offset 0 without; both with the full model. nullptr for
// any other item (ItemXpr and ParseXpr, app/xpr_source.h). Uses ctx.loadXprForItem instead
// when the window supplies it. A parse failure is raised as cQuillonError.
cXprFile* LoadItemXpr(tCommandContext& ctx, cXprFile& own);

// Base name of the model file set: the file name of the name without any folder, less its
// last four characters (the ".xpr"); "" when nothing is left.
std::string ModelBaseName(const std::string& name);

// What the user chose for "Export all xpr objects (xpression)". The folder chooser comes
// after the XPR is loaded and found to be one the export takes.
struct tExportXprObjectsChoices {
    // The folder of the model files (it exists); unset: the folder chooser, at its place.
    std::optional<std::string> folder{};
};

// 32789 "Export all xpr objects (xpression)": an XPR object of the archive (kind 0 or more,
// item text containing ".xpr") or the root of a loose XPR file (kind -30).
//
// Ask: nothing is asked before the XPR is loaded, so the choices leave the folder to Run.
std::optional<tExportXprObjectsChoices> AskExportXprObjects(tCommandContext& ctx);
// Run: the export; the folder chooser only when the choices give no folder.
const tOutcome& RunExportXprObjects(tCommandContext& ctx, const tExportXprObjectsChoices& choices);
void ExportXprObjects(tCommandContext& ctx);

// What the user chose for "Import xpr objects (rebuild)". The choosers come after the
// template is loaded, in this order.
struct tImportXprObjectsChoices {
    // The name the file set is named after, as the root item's text gives it ("car.xpr"
    // names the files car.mdl, car.00.dds, ...); unset: the item's text.
    std::optional<std::string> setName{};
    // The folder of the model files; unset: the folder chooser, at its place.
    std::optional<std::string> folder{};
    // The XPR to write; unset: the save chooser, after the folder.
    std::optional<std::string> output{};
};

// 32790 "Import xpr objects (rebuild)": only on the root of a loose XPR file (kind -30).
//
// Ask: nothing is asked before the template is loaded, so the choices leave the folder and
// the output to Run.
std::optional<tImportXprObjectsChoices> AskImportXprObjects(tCommandContext& ctx);
// Run: the rebuild; each chooser only when the choices do not answer it.
const tOutcome& RunImportXprObjects(tCommandContext& ctx, const tImportXprObjectsChoices& choices);
void ImportXprObjects(tCommandContext& ctx);

}  // namespace quillon

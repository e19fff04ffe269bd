// Texture commands of the object tree: every texture of one XPR, or of every XPR object of
// the archive, out to DDS files under one of three naming schemes ("Export all textures",
// "Export all textures for all xpr objects"), and a folder of DDS files back over the
// textures they came from, in place ("Import textures", "Import textures into xpr objects").
//
// They ask and report only through ctx.desktop and work on ctx.doc's open stream. Each XPR
// is parsed from its own bytes once per command (the import's check and its writing share
// one parse); DDS files are written and read one at a time, and the import reads each DDS
// header once, in its search, and each file whole once, when it writes it.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/command_context.h"

namespace quillon {

// Message texts, captions, settings keys and titles of these commands.
namespace texmsg {
inline constexpr const char* kExportKey = "ExportDir";
inline constexpr const char* kExportTitle = "DDS file Export location";
inline constexpr const char* kImportKey = "ImportDir";
inline constexpr const char* kImportTitle = "DDS file Import location";

inline constexpr const char* kExportProgress = "Export all textures from %s";
inline constexpr const char* kExported = "Exported %d dds textures";
inline constexpr const char* kExportedPng = "Exported %d png textures";
inline constexpr const char* kExportCaption = "BatchDDSExport";

inline constexpr const char* kSearchXprProgress = "Searching for XPR's in afs";
inline constexpr const char* kSearchDdsProgress = "Searching for dds files";
inline constexpr const char* kCheckProgress = "Checking dds files";
inline constexpr const char* kImportProgress = "Importing dds files";
inline constexpr const char* kAbort = "Abort";
inline constexpr const char* kCanceled = "Canceled";
inline constexpr const char* kMayHaveImported = "Your afs file may have some files imported";
inline constexpr const char* kPartial =
    "%d images were not of the correct size (or have mip map mismatches) {%s} and were skipped";
inline constexpr const char* kPartialCaption = "Partial Success";
inline constexpr const char* kImported = "%d dds files imported";
inline constexpr const char* kSuccess = "Success";
inline constexpr const char* kCheckFailed =
    "One or more images are not the same size (or have mip map mismatches) as the originals";
inline constexpr const char* kLoadFailed = "Error loading afs/xpr files";
inline constexpr const char* kFailed = "Failed";
inline constexpr const char* kFolderNotRead = "The folder could not be read; nothing was imported.";

inline constexpr const char* kErrorCode = "Error %d";
inline constexpr const char* kError = "Error";

// Texts of this system's own, for the guards the dialogs do not offer.
inline constexpr const char* kUnsafeNames =
    "These xpr objects were skipped: their names are not plain file names:";
inline constexpr const char* kWriteFailed = "Unable to write these dds files:";
inline constexpr const char* kInputFiles =
    "These files were not written: each is the file the textures are read from:";
inline constexpr const char* kWrittenBeforeFailure = "%d dds textures were written.";
inline constexpr const char* kReadFailed = "Unable to read these xpr objects:";
inline constexpr const char* kPartlyChanged = "\rThe file may be partly changed.";

// Why an item was skipped or failed, item by item (cDesktop::NoteItem).
inline constexpr const char* kReasonUnsafe = "its name is not a plain file name";
inline constexpr const char* kReasonNotWritten = "the dds file could not be written";
inline constexpr const char* kReasonInput = "the file is the one the textures are read from";
inline constexpr const char* kReasonNotRead = "the xpr object could not be read";
inline constexpr const char* kReasonWrongShape =
    "not the size, type or data size of its texture, or more than one mip map level";
inline constexpr const char* kReasonCutShort = "the dds file cannot be read whole";
inline constexpr const char* kReasonNoXpr = "the name names no xpr of the file under this scheme";
inline constexpr const char* kReasonCannotEncode = "the picture cannot be encoded for its texture here";
}  // namespace texmsg

// One row of the "Import/Export Format" dialog.
struct tDdsScheme {
    const char* rowText;   // the row as the dialog lists it
    const char* pattern;   // export file name: base name, then the number
    int firstNumber;       // number of texture 0
    int removed;           // characters of the stem after the base name in front of the first dot
};
inline constexpr int kDdsSchemeCount = 3;
// Row 0, 1 or 2; nullptr for any other index.
const tDdsScheme* DdsScheme(int scheme);

// Export file name of texture `position` of the XPR with this base name.
std::string DdsExportName(int scheme, const std::string& baseName, int position);

// How the import reads a DDS file name that the export gives no texture (fileName without
// folder; path the full path). A file of a name the export gives is that texture's, found by
// the names the import computes as the export does (cTextureNamer); any other file is read
// here and given to the XPR whose stem (in its folder) the name reads as.
//
// The export writes base name, the scheme's separator and the number; a base name may hold
// dots itself (a.b.xpr writes a.b.00.dds). So every dot of the name that can end a base
// name gives a candidate: in rows 0 and 1 a dot before the extension's (the extension's own
// only when it is the name's only dot), in row 2 any dot with two characters between the
// base name and it. The file belongs to the XPR of the longest candidate that the open file
// holds, so a.b.00.dds goes to a.b.xpr and a.00.dds to a.xpr.
struct tDdsNameMatch {
    bool ignored = false;   // no dot can end a base name: the progress bar does not step
    bool filtered = false;  // refused by the scheme's hyphen rule: the bar steps
    std::vector<std::string> xprNames;  // base name + ".xpr" of each candidate, longest first
};
tDdsNameMatch MatchDdsName(int scheme, const std::string& fileName);
// Texture position that a DDS file's path names under the scheme (may be out of range,
// negative included).
int DdsTexturePosition(int scheme, const std::string& path);

// What the user chose for "Export all textures": the answers of the "Import/Export Format"
// dialog that the export reads, and the folder.
struct tExportTexturesChoices {
    int scheme = 0;        // row 0, 1 or 2 of the dialog; any other ends the export unwritten
    bool png = false;      // PNG files of the decoded pixels instead of DDS files
    bool mipmaps = false;  // DDS files with every mip-map level the XPR holds
    std::string folder{};  // the files' folder (it exists)
    // When not empty, only these textures are written: (object index, or -1 for the loose
    // file; position in its XPR). The window gives them for textures dropped out of it.
    std::set<std::pair<int, int>> textures{};
};

// 32791 "Export all textures" (an XPR object of the archive, kind 0 or more, or the root of a
// loose XPR file, kind -30) and 32792 "Export all textures for all xpr objects" (the archive
// root, kind -10): one handler, the form chosen by ctx.kind. Any other kind does nothing.
//
// Ask: the format dialog, then the folder chooser; nullopt when either was cancelled, when
// the item is of no such kind or the document has no open stream (nothing is shown then).
// ctx.givenTextures become the choice's textures.
std::optional<tExportTexturesChoices> AskExportAllTextures(tCommandContext& ctx);
// Run: the export with the choices; asks nothing.
const tOutcome& RunExportAllTextures(tCommandContext& ctx, const tExportTexturesChoices& choices);
// The window's command: Ask, then Run.
void ExportAllTextures(tCommandContext& ctx);

// What the user chose for "Import textures": the answers of the "Import/Export Format" dialog
// that the import reads, the folder, and what a drop onto the tree narrows it to.
struct tImportTexturesChoices {
    int scheme = 0;           // row 0, 1 or 2 of the dialog; any other ends the import as cancelled
    bool checkSizes = false;  // "Check dds file sizes ?": one file that does not fit stops it all
    bool mipmaps = false;     // "Import mip maps": DDS files with the texture's own mip-map count
    std::string folder{};     // the folder of the DDS and PNG files
    // With names not empty, only the files of these names directly in the folder are looked
    // at (its subfolders are not).
    std::vector<std::string> names{};
    // Only the textures of this archive object take files (-1: every XPR object). The others
    // are still named, so the names stay the export's.
    int xprObject = -1;
    // When not empty, only these textures take files: (object index, or -1 for the loose
    // file; position in its XPR).
    std::set<std::pair<int, int>> textures{};
};

// Every XPR object whose name holds ".xpr" (and the loose file, when its name does) has the
// files of the export's naming: the import counts the textures of each, reading only their
// headers, so that it gives every XPR the names the export gave it.
//
// 32793 / 32794 "Import textures into xpr objects" (archive root, kind -10) and "Import
// textures" (root of a loose XPR file, kind -30). Any other kind does nothing.
//
// Ask: the format dialog, then the folder chooser (not when ctx.givenFolder gives the
// folder); ctx.givenNames, givenXprObject and givenTextures become the choice's narrowing.
// nullopt when the item is of no such kind or the document has no open stream (nothing is
// shown), or when the user cancelled ("Abort" is shown, as for an import cancelled later).
std::optional<tImportTexturesChoices> AskImportTextures(tCommandContext& ctx);
// Run: the import with the choices; asks nothing but what an in-place write may ask when the
// file changed on disk (only with ctx.openFile set).
const tOutcome& RunImportTextures(tCommandContext& ctx, const tImportTexturesChoices& choices);
// The window's command: Ask, then Run.
void ImportTextures(tCommandContext& ctx);

}  // namespace quillon

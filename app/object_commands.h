// Object commands of the object tree: one archive object to or from a loose file
// ("Export object", "Import object"), and every object of the archive to or from a folder
// ("Export objects", "Import objects", with the rebuild into a new archive when an imported
// file does not fit its object's room).
//
// All of them ask and report only through ctx.desktop and work on ctx.doc's open archive
// stream. Object bytes are copied through a bounded buffer; no object or archive is ever
// held whole in memory.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/command_context.h"
#include "app/item_names.h"
#include "app/object_names.h"  // ObjectFileNames: the loose file of every object

namespace quillon {

// Message texts and captions of these commands.
namespace objmsg {
inline constexpr const char* kUnsupportedExport = "Unsupported object for export";
inline constexpr const char* kUnsupportedImport = "Unsupported object for import";
inline constexpr const char* kNoOutput = "Unable to open file for output";
inline constexpr const char* kNoInput = "Unable to open file for import";
inline constexpr const char* kResizeNotImplemented = "Import of objects with resize is not implemented";
inline constexpr const char* kExported = "Object %s (%u) [%08x] exported";
inline constexpr const char* kImported = "Object %s (%u) [%08x] imported";
inline constexpr const char* kCatQuestion = "Export cat file also ?";
inline constexpr const char* kCatCaption = "Cat Export";
inline constexpr const char* kCatNotInAfs = "Error can't find cat file in afs";
inline constexpr const char* kCatNotInTree = "Error can't find cat file in tree";
inline constexpr const char* kError = "Error";

inline constexpr const char* kExportKey = "ExportDir";
inline constexpr const char* kImportKey = "ImportDir";
inline constexpr const char* kExportTitle = "Select directory for afs export";
inline constexpr const char* kImportTitle = "Select directory for afs import";
inline constexpr const char* kExportProgress = "AFS Export Progress";
inline constexpr const char* kExportLine = "Exported %s %d of %d";
inline constexpr const char* kExportCount = "%d Objects exported";
inline constexpr const char* kExportCaption = "ExportAFS";
inline constexpr const char* kImportProgress = "AFS Import";
inline constexpr const char* kImportLine = "Imported %s %d of %d";
inline constexpr const char* kImportCount = "%d objects imported";
inline constexpr const char* kImportCaption = "ImportAFS";
inline constexpr const char* kResizeQuestion =
    "AFS File must be resized.\rSome files are either smaller or larger.\rDo you wish to continue ?";
inline constexpr const char* kResizeCaption = "AFS Resize";
inline constexpr const char* kResizeLine = "Moved/Imported %s %d";
inline constexpr const char* kUseNew = "Press OK to use New AFS File or Cancel to use old";
inline constexpr const char* kAllFilesFilter = "All Files (*.*)|*.*||";
inline constexpr const char* kAfsFilter = "Afs Files (*.afs)|*.afs||";

// Texts of this system's own for the guards the dialogs do not offer.
inline constexpr const char* kTargetIsOpenArchive =
    "The chosen file is the open archive.\rChoose another file; the archive was not changed.";
inline constexpr const char* kUnsafeNames =
    "These objects were skipped: their names are not plain file names:";
inline constexpr const char* kLinksInFolder =
    "These files of the folder were skipped: they are links, which an import does not follow:";
inline constexpr const char* kSpecialInFolder =
    "These files of the folder were skipped: they are not regular files (FIFOs, sockets or devices):";
inline constexpr const char* kOpenArchiveInFolder =
    "These objects were skipped: their files would be the open archive:";
inline constexpr const char* kWriteFailed = "Unable to write %s";
inline constexpr const char* kPartlyChanged = "\rThe file may be partly changed.";
inline constexpr const char* kNotCreated = "These files could not be created:";
inline constexpr const char* kNotOpened = "These files could not be opened and were not imported:";
inline constexpr const char* kFolderNotRead = "The folder could not be read; nothing was imported.";
inline constexpr const char* kReadFailed = "Unable to read object %s from the archive";
inline constexpr const char* kNoDirectory =
    "This archive has no name directory.\rThe length and date of %s cannot be written.";
inline constexpr const char* kNotRead = "These objects could not be read from the archive and were not exported:";
inline constexpr const char* kTargetIsImportFile =
    "The chosen file %s is one of the files to import.\rChoose another file; nothing was written.";
inline constexpr const char* kRebuildReopenFailed =
    "Unable to open %s again.\rThe new archive was not finished; no file was replaced.";
inline constexpr const char* kRebuildWriteFailed =
    "Unable to write the new archive %s.\rNo file was replaced; the open archive was not changed.";
inline constexpr const char* kRebuildReadFailed =
    "Unable to read object %s from the open archive.\rThe new archive was not finished; no file was replaced.";
inline constexpr const char* kRebuildTooMany =
    "The archive holds too many objects to be rebuilt (at most 65534).";
// Why an item was skipped or failed, item by item (cDesktop::NoteItem).
inline constexpr const char* kReasonUnsafe = "its name is not a plain file name";
inline constexpr const char* kReasonOpenArchive = "its file would be the open archive";
inline constexpr const char* kReasonNotCreated = "the file could not be created";
inline constexpr const char* kReasonNotOpened = "the file could not be opened";
inline constexpr const char* kReasonNotRead = "the object could not be read from the archive";
inline constexpr const char* kReasonNoObject = "the file names no object of the archive";
inline constexpr const char* kReasonNotWritten = "the file could not be written whole";
inline constexpr const char* kReasonArchiveNotWritten = "the new archive could not be written";
inline constexpr const char* kReasonNoLongerFits = "the file changed and no longer fits its object";
inline constexpr const char* kRebuildDeclined =
    "Some files of %s do not fit their objects in place: the archive must be rebuilt, and nothing was written.";
inline constexpr const char* kNewArchiveWritten = "New archive written: %s";
inline constexpr const char* kRebuildTooLarge =
    "The new archive would be larger than 4 GiB.\rNo file was replaced; the open archive was not changed.";
}  // namespace objmsg

// A rebuilt archive has the layout of cAfsWriter's defaults (core/afs_writer.h); objects are
// copied by cCopier (core/byte_copier.h).

// Each command is the window's Ask (its dialogs and choosers, through ctx.desktop) and a Run
// with the choices, which asks nothing that the choices answer: a question or chooser left
// unset in the choices is put to the desktop at its place in the work, as the window does.
// Run reports through ctx.desktop (message boxes, items left out, counts) and returns its
// outcome. The command of the window is Ask, then Run.

// 32781 "Export object" on the context item (ctx.kind is the object index).
struct tExportObjectChoices {
    std::string file;  // the file the object is written to
    // The answer to "Export cat file also ?", asked after the export of an object whose name
    // holds ".xpr" when ctx.chkCatXpr is on; unset: asked.
    std::optional<bool> withCat{};
    // The folder the CAT companion's file goes into, under the name its chooser would propose
    // (only a plain file name: without one the CAT is not exported, as after a cancelled
    // chooser); unset: its own chooser.
    std::optional<std::string> catFolder{};
};
// The refusal of an item that is no object, then the file chooser; nullopt on either.
std::optional<tExportObjectChoices> AskExportObject(tCommandContext& ctx);
const tOutcome& RunExportObject(tCommandContext& ctx, const tExportObjectChoices& choices);
void ExportObject(tCommandContext& ctx);

// 32775 "Import object".
struct tImportObjectChoices {
    std::string file;  // the file of the object's size that goes over it in place
};
// The refusal of an item that is no object, then the file chooser (ctx.givenFile in its
// place when set); nullopt on either.
std::optional<tImportObjectChoices> AskImportObject(tCommandContext& ctx);
const tOutcome& RunImportObject(tCommandContext& ctx, const tImportObjectChoices& choices);
void ImportObject(tCommandContext& ctx);
// Its work after the file chooser: the file at path over archive object index, in place, with
// its checks and undo record; every refusal and failure told. True when it was written (the
// caller tells the success: the command in a message box, an edit in an outside program in
// the status bar).
bool ImportObjectFile(tCommandContext& ctx, uint32_t index, const std::string& path);

// 32783 "Export objects" on the archive root.
struct tExportObjectsChoices {
    std::string folder;  // every object's file is written into it
};
// The folder chooser; nullopt (the main window shown normal again) when it was cancelled,
// or silently for a document that is no archive.
std::optional<tExportObjectsChoices> AskExportObjects(tCommandContext& ctx);
const tOutcome& RunExportObjects(tCommandContext& ctx, const tExportObjectsChoices& choices);
void ExportObjects(tCommandContext& ctx);

// 32780 "Import objects" on the archive root: in place when every matching file fits,
// otherwise (after asking) a rebuild into a new archive.
struct tImportObjectsChoices {
    std::string folder;  // the folder of the objects' files
    // When not empty, only the files of these names directly in the folder are looked at.
    std::vector<std::string> names{};
    bool allowSmaller = false;  // smaller files go in place too (the option "ChkImportSmall")
    // Always the rebuild, without "AFS File must be resized": the new archive is written
    // whether or not the files fit, and the open archive is left as it is.
    bool toNewArchive = false;
    // The answer to "AFS File must be resized. ..." when a file does not fit; unset: asked.
    // No: nothing is written, and a message says the archive must be rebuilt (there was no
    // question to see).
    std::optional<bool> rebuild{};
    // The rebuild's new archive; unset: the save chooser.
    std::optional<std::string> newArchive{};
    // The answer to "Press OK to use New AFS File ..."; unset: asked. When set, a message
    // names the new archive in the question's place.
    std::optional<bool> useNewArchive{};
};
// The folder chooser (ctx.givenFolder in its place when set; ctx.givenNames become the
// names), and the option "ChkImportSmall"; nullopt when the chooser was cancelled, or for a
// document that is no archive.
std::optional<tImportObjectsChoices> AskImportObjects(tCommandContext& ctx);
const tOutcome& RunImportObjects(tCommandContext& ctx, const tImportObjectsChoices& choices);
void ImportObjects(tCommandContext& ctx);
// The same import always as the rebuild, without the question (Ask, then Run with
// toNewArchive).
void ImportObjectsToNewArchive(tCommandContext& ctx);

// The files of folder (and of the subfolders the names need) that the import would take:
// those named as an object of the document's archive. 0 for a document that is no archive.
// error: set to the folder that could not be read and why, when one could not be.
int CountImportFiles(cDocument& doc, const std::string& folder, std::string* error = nullptr);

}  // namespace quillon

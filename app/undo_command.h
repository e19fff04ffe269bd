// The undo history as the commands use it: the record of each in-place change, the message
// when a record cannot be saved, and the window's Undo.
//
// A command that writes into the open file in place does, around each write:
//   cUndoChange change(HistoryOf(desktop), doc, "Import object car.xpr");
//   if (!change.Keep(offset, length)) { TellNotSaved(ctx, change, false); return; }
//   ... the write, the stream flushed ...
//   change.Commit();
// Writers that position their own writes (the XPR's in-place edits, cXprEdits) take KeepBeforeWrite.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "app/command_context.h"
#include "app/undo_history.h"

namespace quillon {

namespace undomsg {
// Texts of this system's own.
inline constexpr const char* kNotSaved =
    "The change was not made: its undo record could not be saved.\r%s\rFree some space for the history, or turn it "
    "off in the Options.";
inline constexpr const char* kStoppedNotSaved =
    "The command stopped: the undo record of its next change could not be saved.\r%s\rWhat it changed before that "
    "stays, and Undo takes it back.";
// A write refused because the file on the disk is no longer the one the document opened.
inline constexpr const char* kChangedOnDisk = "The file changed on disk since it was opened";
inline constexpr const char* kChangedReopen = "%s\r%s\rNothing was written. Open it again as it is now?";
inline constexpr const char* kChangedNothingWritten = "%s\r%s\rNothing was written.";
inline constexpr const char* kBusy = "The file is being changed by another program";
inline constexpr const char* kBusyNothingWritten = "%s\r%s\rNothing was written. Try again when it has finished.";
inline constexpr const char* kCannotCheck = "The change was not made: %s\rNothing was written.";
inline constexpr const char* kItem = "Undo %s";
inline constexpr const char* kNothing = "Undo";  // the item's text when there is nothing to undo
inline constexpr const char* kCaption = "Undo";
}  // namespace undomsg

// Raised by KeepBeforeWrite when the record of a write cannot be saved: nothing of that write
// was made.
class cUndoNotSaved : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The history at the default folder, kept as the settings say.
cUndoHistory HistoryOf(cDesktop& desktop);

// A writer's hook that saves each range before it is written, raising cUndoNotSaved when
// that fails.
std::function<void(uint64_t offset, uint64_t length)> KeepBeforeWrite(cUndoChange& change);

// Tells that the change was not made (partway: the command stopped before its next change,
// the ones before stay) because its record could not be saved, or, for a change of the
// document, because its file changed on disk (then nothing was written, whatever partway
// says). For that one the user is asked whether to open the file again when reopen is
// given, and reopen runs on OK; without it (a command that opens the file again at its end
// anyway, or none can be opened) the refusal is only told.
void TellNotSaved(cDesktop& desktop, const cUndoChange& change, bool partway,
                  const std::function<void()>& reopen = {});
// The same, partway when the change saved (and so may have written) something before.
void TellNotSaved(cDesktop& desktop, const cUndoChange& change);
// The same for a command of the window: reopening is ctx.openFile on the document's path.
void TellNotSaved(tCommandContext& ctx, const cUndoChange& change, bool partway);
// Opens the document again through ctx.openFile (nothing when it has none).
std::function<void()> ReopenOf(tCommandContext& ctx);

// The text of the window's Undo item for the file at path: "Undo <change>", or "Undo" when
// there is nothing to undo (the item is then disabled).
std::string UndoItemText(cDesktop& desktop, const std::string& path, bool* available = nullptr);

// The window's Undo: closes the document's stream, undoes the newest change of its file,
// and opens the file again through ctx.openFile. A refusal is told; nothing is written then.
// Returns what was undone (or refused).
tUndoResult UndoLastChange(tCommandContext& ctx);

}  // namespace quillon

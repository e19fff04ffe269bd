/*
 * Links the commands that write into an open file with the undo history of that file. Before a
 * write, the hook saves the old bytes through the change; a failed save leaves its reason in that
 * change, and TellNotSaved picks the message from it. Undo runs the other way: the document is
 * closed, the history restores the bytes, and the file is opened again.
 */
#include "app/undo_command.h"

#include "app/text.h"

namespace quillon {

cUndoHistory HistoryOf(cDesktop& desktop) { return cUndoHistory::FromSettings(desktop.Settings()); }

// The hook throws instead of returning false, so a failed save leaves the writer before it touches
// the range. It holds change by reference, so change must outlive it.
std::function<void(uint64_t, uint64_t)> KeepBeforeWrite(cUndoChange& change) {
    return [&change](uint64_t offset, uint64_t length) {
        if (!change.Keep(offset, length)) throw cUndoNotSaved(change.Error());
    };
}

void TellNotSaved(cDesktop& desktop, const cUndoChange& change) { TellNotSaved(desktop, change, change.HasSaved()); }

void TellNotSaved(cDesktop& desktop, const cUndoChange& change, bool partway, const std::function<void()>& reopen) {
    using eRefusal = cUndoChange::eRefusal;
    if (change.Refusal() == eRefusal::ChangedOnDisk) {
        const char* path = change.Path().c_str();
        if (!reopen) {
            desktop.Message(Format(undomsg::kChangedNothingWritten, undomsg::kChangedOnDisk, path), "Error",
                            eButtons::Ok, eIcon::Error);
            return;
        }
        if (desktop.Ask(eQuestion::ReopenChanged, Format(undomsg::kChangedReopen, undomsg::kChangedOnDisk, path),
                        "Error", eButtons::OkCancel) == eAnswer::Ok)
            reopen();
        return;
    }
    if (change.Refusal() == eRefusal::Busy) {
        // Refused at the first write: nothing of the command was written.
        desktop.Message(change.Error(), "Error", eButtons::Ok, eIcon::Error);
        return;
    }
    if (change.Refusal() == eRefusal::CannotCheck) {
        desktop.Message(Format(undomsg::kCannotCheck, change.Error().c_str()), "Error", eButtons::Ok, eIcon::Error);
        return;
    }
    // Only this case depends on partway, which chooses whether the text says that earlier writes
    // stay.
    desktop.Message(Format(partway ? undomsg::kStoppedNotSaved : undomsg::kNotSaved, change.Error().c_str()), "Error",
                    eButtons::Ok, eIcon::Error);
}

std::function<void()> ReopenOf(tCommandContext& ctx) {
    if (!ctx.openFile) return {};
    // The path is copied now, so closing the document later does not lose it; ctx is held by
    // reference and must outlive the returned function.
    return [&ctx, path = ctx.doc.Path()] { ctx.openFile(path); };
}

void TellNotSaved(tCommandContext& ctx, const cUndoChange& change, bool partway) {
    TellNotSaved(ctx.desktop, change, partway, ReopenOf(ctx));
}

std::string UndoItemText(cDesktop& desktop, const std::string& path, bool* available) {
    std::optional<tUndoEntry> newest;
    // An empty path skips the lookup, giving plain "Undo" and false in available.
    if (!path.empty()) newest = HistoryOf(desktop).Newest(path);
    if (available) *available = newest.has_value();
    return newest ? Format(undomsg::kItem, newest->name.c_str()) : undomsg::kNothing;
}

tUndoResult UndoLastChange(tCommandContext& ctx) {
    const std::string path = ctx.doc.Path();
    if (path.empty()) return {};
    // The undo writes through a handle of its own: the window's stream is closed first, so
    // that nothing it holds is written after, and the tree is read again from the restored bytes.
    ctx.doc.Close();
    tUndoResult result;
    // An exception becomes a message here, so that the closed document is still opened again
    // below.
    try {
        result = HistoryOf(ctx.desktop).Undo(path);
    } catch (const std::exception& e) {
        result.message = Format("Undo failed: %s", e.what());
    }
    if (ctx.openFile) ctx.openFile(path);
    if (!result.done) ctx.desktop.Message(result.message, undomsg::kCaption, eButtons::Ok, eIcon::Error);
    return result;
}

}  // namespace quillon

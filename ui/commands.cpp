// The window's context-menu commands: the command table's function of each identifier, or
// the editor of the window that runs it.
#include "ui/commands.h"

#include <exception>
#include <new>
#include <string>

#include "app/command_table.h"
#include "app/undo_command.h"
#include "core/error.h"
#include "ui/cat_tune_dialog.h"
#include "ui/main_dialog.h"
#include "ui/xpr_tune_dialog.h"

namespace quillon {

namespace {

void RunXprTuneCommand(QWidget* window, tCommandContext& ctx, bool doa3) {
    // The editor parses and writes the XPR itself; what the window had loaded from it may
    // hold old bytes afterwards.
    auto* main = qobject_cast<cMainDialog*>(window);
    if (RunXprTune(window, ctx.desktop, ctx.doc, ctx.kind, doa3, ReopenOf(ctx),
                   main ? &main->ExternalEditor() : nullptr) &&
        ctx.xprDataChanged)
        ctx.xprDataChanged();
}

bool Run(int commandId, tCommandContext& ctx, QWidget* window) {
    const tCommandRow* row = FindCommand(commandId);
    if (!row) return false;
    if (row->handler == eHandler::Command && row->run) {
        row->run(ctx);
        return true;
    }
    if (row->handler != eHandler::Editor) return false;
    switch (commandId) {
        case kCmdCatBlockProperties: RunCatTuneCommand(window, ctx); return true;
        case kCmdDoa3Textures: RunXprTuneCommand(window, ctx, true); return true;
        case kCmdTexturesAndTransparencies: RunXprTuneCommand(window, ctx, false); return true;
        default: return false;
    }
}

}  // namespace

// Commands are started from the user interface, and Qt does not support exceptions passing through
// its event handling, so nothing may escape from here. The handlers run from specific to general:
// std::bad_alloc derives from std::exception and would never be reached after it. An error with
// code 7 is shown as "Error 7" followed by its text.
bool DispatchCommand(int commandId, tCommandContext& ctx, QWidget* window) {
    // A failure no command expected is reported; the window and the open file stay usable.
    try {
        return Run(commandId, ctx, window);
    } catch (const cQuillonError& e) {
        ctx.desktop.Message("Error " + std::to_string(e.Code()) + "\r" + e.what(), "Error", eButtons::Ok,
                            eIcon::Error);
    } catch (const std::bad_alloc&) {
        ctx.desktop.Message("Not enough memory to finish the command", "Error", eButtons::Ok, eIcon::Error);
    } catch (const std::exception& e) {
        ctx.desktop.Message(std::string("The command failed\r") + e.what(), "Error", eButtons::Ok, eIcon::Error);
    } catch (...) {
        ctx.desktop.Message("The command failed", "Error", eButtons::Ok, eIcon::Error);
    }
    // A failed command still counts as handled; false would tell the window that the identifier is
    // its own to deal with.
    return true;
}

}  // namespace quillon

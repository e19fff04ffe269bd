// The window's context-menu commands: each identifier to its command function or editor.
#include "ui/commands.h"

#include <exception>
#include <new>
#include <string>

#include "app/object_commands.h"
#include "app/patch_commands.h"
#include "app/texture_commands.h"
#include "app/texture_item_commands.h"
#include "app/undo_command.h"
#include "app/xpr_commands.h"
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
    switch (commandId) {
        case kCmdImportObject: ImportObject(ctx); return true;
        case kCmdImportObjects: ImportObjects(ctx); return true;
        case kCmdExportObject: ExportObject(ctx); return true;
        case kCmdExportObjects: ExportObjects(ctx); return true;
        case kCmdCatBlockProperties: RunCatTuneCommand(window, ctx); return true;
        case kCmdExportAllXprObjects: ExportXprObjects(ctx); return true;
        case kCmdImportXprObjects: ImportXprObjects(ctx); return true;
        case kCmdExportAllTextures:
        case kCmdExportAllTexturesAllXpr: ExportAllTextures(ctx); return true;
        case kCmdImportTextures:
        case kCmdImportTexturesSame: ImportTextures(ctx); return true;
        case kCmdDoa3Textures: RunXprTuneCommand(window, ctx, true); return true;
        case kCmdTexturesAndTransparencies: RunXprTuneCommand(window, ctx, false); return true;
        case kCmdApplyPatch: ApplyPatch(ctx); return true;
        case kCmdGeneratePatch: GeneratePatch(ctx); return true;
        case kCmdGenerateMultiplePatches: GenerateMultiplePatches(ctx); return true;
        case kCmdApplyMultiplePatches: ApplyMultiplePatches(ctx); return true;
        case kCmdExportTexturePng: ExportTexturePng(ctx); return true;
        case kCmdExportTextureDds: ExportTextureDds(ctx); return true;
        case kCmdImportTexture: ImportTexture(ctx); return true;
        default: return false;
    }
}

}  // namespace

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
    return true;
}

}  // namespace quillon

#include "app/texture_item_commands.h"

#include "app/texture_files.h"
#include "app/undo_command.h"
#include "app/xpr_tune_tool.h"

namespace quillon {

bool IsTextureItem(const tCommandContext& ctx) {
    return ctx.kind == kKindResource && (ctx.groupKind == kKindObjectDds || ctx.groupKind == kKindXprDds) &&
           ctx.resourceNumber >= 0;
}

namespace {

// The tool on the item's XPR with its texture current; false (the user told, when there is
// something to tell) when it cannot be opened or holds no such texture.
bool OpenAt(tCommandContext& ctx, cXprTuneTool& tool) {
    if (!IsTextureItem(ctx)) return false;
    return tool.Open(ctx.doc, ctx.objectIndex) && tool.Select(ctx.resourceNumber);
}

// After a write: the document's file opened again when the tool asked for it (the file had
// changed on disk), else the window told that texture data changed.
void AfterWrite(tCommandContext& ctx, const cXprTuneTool& tool, bool written) {
    if (tool.ReopenWanted()) {
        if (const auto reopen = ReopenOf(ctx)) reopen();
    } else if (written && ctx.xprDataChanged) {
        ctx.xprDataChanged();
    }
}

}  // namespace

void ExportTexturePng(tCommandContext& ctx) {
    cXprTuneTool tool(ctx.desktop, false);
    if (OpenAt(ctx, tool)) tool.ExportPng();
}

void ExportTextureDds(tCommandContext& ctx) {
    cXprTuneTool tool(ctx.desktop, false);
    if (OpenAt(ctx, tool)) tool.ExportDds();
}

void ImportTexture(tCommandContext& ctx) {
    cXprTuneTool tool(ctx.desktop, false);
    if (!OpenAt(ctx, tool)) return;
    tFileRequest request;
    request.filter = kTextureImportFilter;
    request.defaultExt = "*.dds";
    request.flags = kHideReadOnly | kFileMustExist;
    const std::optional<std::string> path = ctx.desktop.ChooseFile(request);
    if (!path || path->empty()) return;
    const bool written = IsPngName(*path) ? tool.ImportPngFile(*path) : tool.ImportDdsFile(*path);
    AfterWrite(ctx, tool, written);
}

}  // namespace quillon

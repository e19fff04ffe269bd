// The commands of one numbered texture item of the tree (a texture of an XPR object or of
// a loose XPR file): "Export PNG", "Export DDS" and "Import" (a DDS or a PNG file). They do
// what XPR Tune's buttons do for that texture (cXprTuneTool: the same file choosers, checks,
// encoder and undo record), without its window.
#pragma once
#include "app/command_context.h"

namespace quillon {

inline constexpr const char* kTextureImportFilter =
    "Texture files (*.dds;*.png)|*.dds;*.png|DDS Files (*.dds)|*.dds|PNG Files (*.png)|*.png||";

// ctx.kind is kKindResource in a texture group; ctx.resourceNumber the texture's number and
// ctx.objectIndex its XPR object (-1 in a loose XPR file). Another item does nothing.
void ExportTexturePng(tCommandContext& ctx);
void ExportTextureDds(tCommandContext& ctx);
// Asks for a DDS or a PNG file and writes it over the texture, as XPR Tune's Import DDS and
// Import PNG do by the file's extension.
void ImportTexture(tCommandContext& ctx);

// True for a texture item (a numbered item of a texture group).
bool IsTextureItem(const tCommandContext& ctx);

}  // namespace quillon

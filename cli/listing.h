// Listings of quillon-cli: an XPR's textures (with the columns of XPR Tune), vertex buffers
// and model, and a CAT's material records.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "cat/cat_file.h"
#include "xpr/xpr_file.h"

namespace quillon::cli {

class cConsoleDesktop;

// The rows of texture n as the XPR Tune list shows them: "#", "Type", "Transparent",
// "Transparent 256" ("Pad 26,29,30" in the DOA3 layout), "Width", "Height".
nlohmann::json TextureRow(const cXprFile& xpr, size_t n);

// Parses the XPR's bytes and returns its listing; what the parse refuses (textures in
// unsupported formats, unhandled vertex buffers) is reported through desktop in the
// program's own message texts.
nlohmann::json ListXpr(const std::vector<uint8_t>& bytes, bool doa3, cConsoleDesktop& desktop);
// The listing as text.
void PrintXprListing(const nlohmann::json& listing);
void PrintTextureRow(const nlohmann::json& row, bool doa3);

// Material record k of a CAT (k below its count), as JSON and as a line of text.
nlohmann::json MaterialJson(const cCatFile& cat, uint32_t k);
void PrintMaterial(const cCatFile& cat, uint32_t k);

}  // namespace quillon::cli

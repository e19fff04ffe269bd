// Listing of an XPR for `quillon-cli list`: its textures, vertex buffers and model.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quillon::cli {

// Lists the XPR held in bytes (a loose file or an archive object). Returns an exit code.
int ListXprObject(const std::vector<uint8_t>& bytes, bool json, bool doa3);

}  // namespace quillon::cli

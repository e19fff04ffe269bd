// Fixtures of the XPR Tune tests and the preview verb's tests: an XPR with textures that
// the edge cases need and a model whose materials use them (standard or DOA3 layout), and
// a small AFS archive of named objects.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "xpr/xpr_builder.h"

namespace quillon::test {

// Textures, by number:
//   0: 256 x 256 DXT1, used by one material with every flag off
//   1: 512 x 512 DXT4, used by two materials with the flags on (standard word 30 = 1 and
//      bit 0 of word 0; DOA3 words 26, 28, 29 = 1)
//   2: 4096 x 4 DXT1, used by no material
//   3: 64 x 64 DXT2, used by two materials that disagree (word 30 1 and 0; DOA3 1,0,1 and 0,0,0)
// The pictures are the builder's demo picture (a letter over a ramp, alpha falling).
tXprBuild TuneXprBuild(bool doa3);
std::vector<uint8_t> TuneXpr(bool doa3);

// An XPR with a single texture of the given code and size and no model.
std::vector<uint8_t> SingleTextureXpr(uint32_t code, uint32_t width, uint32_t height, uint32_t mipCount = 1);

// An AFS archive: header, table, directory pointer, objects at multiples of 2048, then the
// 48-byte directory records. Offsets of the objects in offsets (when given).
std::vector<uint8_t> BuildAfs(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& objects,
                              std::vector<uint32_t>* offsets = nullptr);

}  // namespace quillon::test

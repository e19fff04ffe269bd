// cXprEdits: the in-place edits of an XPR that cXprFile has parsed, written through the
// stream of that parse (open for reading and writing): the format word of a texture's
// header (its shape and DXT type), its pixel data and further mip-map levels, and the
// transparency flag words of the materials that use it. Each edit writes only the words or
// bytes it changes, and keeps the parsed records in step with what it wrote.
//
// The XPR is borrowed and must outlive the edits; so is its stream, which the edits never
// close. A failing write raises cQuillonError 5 (and so does an XPR parsed from memory,
// which has no stream).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/read_result.h"
#include "xpr/xpr_file.h"

namespace quillon {

class cXprEdits {
public:
    // Called before each write with the range of the file it will write (offset from the
    // start of the file, length), so that the bytes there can be saved first. It may raise
    // to stop the edit; nothing of that write is made then.
    using tBeforeWrite = std::function<void(uint64_t offset, uint64_t length)>;

    explicit cXprEdits(cXprFile& xpr, tBeforeWrite beforeWrite = nullptr);
    // The XPR the edits write into.
    cXprFile& Xpr() const { return m_xpr; }

    // widthChoice/heightChoice: 0 no change, 1..13 for 1..4096; typeText "" or "DXT1",
    // "DXT2", "DXT4". Ok when nothing was to be done or the header's format word was
    // written; refused with nothing written: Invalid (no such texture, an unknown size or
    // type), Mismatch (the new shape's pixel data would not be as large as the old).
    tReadResult ApplyTextureChange(size_t index, int widthChoice, int heightChoice, const std::string& typeText);
    // Writes data size bytes (bytes must hold that many) over the texture's pixels.
    void ReplaceTextureData(size_t index, const std::vector<uint8_t>& bytes);
    // Writes bytes (the top level, then further levels) over the texture's pixel data; they
    // must fit in cXprFile::TextureRoom.
    void ReplaceTextureLevels(size_t index, const std::vector<uint8_t>& bytes);
    // Sets or clears the transparency flag of every material using the texture and writes
    // the flag words that change, and nothing else of the blocks: standard layout bit 0 of
    // word 0 (bitMode) or word 30, DOA3 layout words 26, 28 and 29. A material whose flag
    // words lie inside another material block (blocks that follow each other at less than
    // a block's length) is left as it is, in the file and in memory: a write there would
    // change that block too (a 120-byte chain has each block's word 30 in the next block's
    // marker). Returns those materials.
    std::vector<tMaterialPlace> SetTransparency(uint32_t textureNumber, bool value, bool bitMode);

private:
    void WriteAt(uint64_t pos, const uint8_t* bytes, size_t n);  // pos from the XPR's first byte

    cXprFile& m_xpr;
    tBeforeWrite m_beforeWrite;
};

// The materials using the texture that SetTransparency with this bitMode would leave as
// they are; writes nothing.
std::vector<tMaterialPlace> UnwritableFlags(const cXprFile& xpr, uint32_t textureNumber, bool bitMode);

}  // namespace quillon

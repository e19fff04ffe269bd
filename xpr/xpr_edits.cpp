/*
 * Changes a parsed XPR in place: a texture's shape and type, its pixel bytes, or the transparency
 * flags of the materials that use it. Positions come from the parsed records and are counted from
 * the XPR's first byte; WriteAt alone adds the XPR's offset in the stream, calls the hook, writes
 * and flushes. Requests are checked before the first write, so a refused one leaves the file as it
 * was. SetTransparency first asks UnwritableFlags which material blocks overlap, then edits the
 * others and returns the refused ones.
 */
#include "xpr/xpr_edits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "core/error.h"
#include "core/le.h"
#include "texture/xbox_format.h"

namespace quillon {

cXprEdits::cXprEdits(cXprFile& xpr, tBeforeWrite beforeWrite) : m_xpr(xpr), m_beforeWrite(std::move(beforeWrite)) {}

void cXprEdits::WriteAt(uint64_t pos, const uint8_t* bytes, size_t n) {
    cByteStore* stream = m_xpr.Stream();
    const uint64_t offset = m_xpr.XprOffset();
    // A stream that cannot even tell its length (a closed file) raises before anything is
    // saved or written.
    if (!stream || stream->Length() < 0) throw cQuillonError(kErrWriteInPlace);
    // The hook gets the position in the whole file, not in the XPR, and runs before the bytes are
    // replaced, so it can still read the old ones. An empty write skips it but still flushes.
    if (m_beforeWrite && n) m_beforeWrite(offset + pos, n);
    if (n && stream->WriteAt(offset + pos, bytes, n) != n) throw cQuillonError(kErrWriteInPlace);
    if (!stream->Flush()) throw cQuillonError(kErrWriteInPlace);
}

// Keeps the data size fixed, since the texture's bytes stay where they are and only their reading
// changes. A request with nothing to change is Ok even for an index that does not exist.
tReadResult cXprEdits::ApplyTextureChange(size_t index, int widthChoice, int heightChoice, const std::string& typeText) {
    if (widthChoice == 0 && heightChoice == 0 && typeText.empty()) return tReadResult::Ok();
    if (index >= m_xpr.Textures().size()) return tReadResult::Failed(eCause::Invalid, "No such texture. All changes aborted");
    // The shifts and the typeText[3] below rely on this check: a choice is 0 to 13, and a type is
    // empty or four characters long.
    if (widthChoice < 0 || widthChoice > 13 || heightChoice < 0 || heightChoice > 13 ||
        !(typeText.empty() || typeText == "DXT1" || typeText == "DXT2" || typeText == "DXT4")) {
        return tReadResult::Failed(eCause::Invalid, "Unknown size or type. All changes aborted");
    }
    cXprTexture& t = m_xpr.Textures()[index];
    const char oldLetter = t.TypeLetter();
    // DXT1 takes half a byte per pixel, the other types one byte. So a 256x256 DXT1 texture (32768
    // bytes) may become 128x256 DXT4 (32768), but not 256x256 DXT4 (65536).
    const uint64_t oldSize = uint64_t(t.width) * t.height / (oldLetter == '1' ? 2 : 1);
    // Choice 9 gives 1 << 8 = 256; the format word stores the exponent, 8, which is the choice
    // less one.
    const uint32_t newWidth = widthChoice ? (1u << (widthChoice - 1)) : t.width;
    const uint32_t newHeight = heightChoice ? (1u << (heightChoice - 1)) : t.height;
    const char newLetter = typeText.empty() ? oldLetter : typeText[3];
    const uint64_t newSize = uint64_t(newWidth) * newHeight / (newLetter == '1' ? 2 : 1);
    if (oldSize != newSize) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Old image size is %d new size is %d. Not applying changes. You must make new image size "
                      "the same as old size. All changes aborted",
                      int(oldSize), int(newSize));
        return tReadResult::Failed(eCause::Mismatch, text);
    }
    uint32_t w = t.formatWord;
    if (!typeText.empty()) {
        std::memcpy(t.fourCc, typeText.data(), 4);
        t.formatCode = CodeFromTypeLetter(newLetter);
        // The format code fills bits 8 to 15; the other fields of the word are kept.
        w = (w & ~0x0000FF00u) | (t.formatCode << 8);
    }
    if (heightChoice) {
        t.height = newHeight;
        w = (w & 0x00FFFFFFu) | (uint32_t(heightChoice - 1) << 24);
    }
    if (widthChoice) {
        t.width = newWidth;
        // The width exponent has only four bits, 20 to 23, which the largest choice (13, exponent
        // 12) still fits. The mask must spare the mip-map count just below and the height exponent
        // above.
        w = (w & ~0x00F00000u) | (uint32_t(widthChoice - 1) << 20);
    }
    // The further mip-map levels stay in the file untouched, so their count is kept; only
    // a count of 0 (which no texture can have) becomes 1.
    if (MipCountOf(w) == 0) w = (w & ~0x000F0000u) | 0x00010000u;
    // Of the resource header only the format word changes, and only it is written.
    if (w != t.formatWord) {
        uint8_t word[4];
        le::Put32(word, w);
        WriteAt(uint64_t(t.headerPos) + XprTextureHeader::kFormatWordAt, word, sizeof word);
    }
    t.formatWord = w;
    t.mipCount = MipCountOf(w);
    return tReadResult::Ok();
}

// Bytes beyond the texture's data size are ignored, in the file and in memory. The kept pixels are
// replaced only if the parse kept any.
void cXprEdits::ReplaceTextureData(size_t index, const std::vector<uint8_t>& bytes) {
    if (index >= m_xpr.Textures().size()) throw cQuillonError(kErrWriteInPlace, "no such texture");
    cXprTexture& t = m_xpr.Textures()[index];
    if (bytes.size() < t.dataSize) throw cQuillonError(kErrWriteInPlace, "too few bytes for the texture");
    WriteAt(uint64_t(m_xpr.HeaderSize()) + t.dataOffset, bytes.data(), t.dataSize);
    if (t.HasPixels()) t.SetPixels(std::vector<uint8_t>(bytes.begin(), bytes.begin() + t.dataSize));
}

void cXprEdits::ReplaceTextureLevels(size_t index, const std::vector<uint8_t>& bytes) {
    if (index >= m_xpr.Textures().size()) throw cQuillonError(kErrWriteInPlace, "no such texture");
    cXprTexture& t = m_xpr.Textures()[index];
    if (bytes.size() < t.dataSize) throw cQuillonError(kErrWriteInPlace, "too few bytes for the texture");
    // The room ends where the next resource's data begins, so longer input would overwrite that
    // resource.
    if (bytes.size() > m_xpr.TextureRoom(index))
        throw cQuillonError(kErrWriteInPlace, "the levels run past the texture's room");
    WriteAt(uint64_t(m_xpr.HeaderSize()) + t.dataOffset, bytes.data(), bytes.size());
    // The record holds only the first data size bytes; the further levels go to the file alone.
    if (t.HasPixels()) t.SetPixels(std::vector<uint8_t>(bytes.begin(), bytes.begin() + t.dataSize));
}

namespace {
// The words of a block that a transparency edit sets, in ascending order.
std::vector<uint32_t> FlagWords(bool doa3, bool bitMode) {
    // The DOA3 layout has the same three words in either mode. Ascending order lets
    // SetTransparency find adjacent words by comparing neighbours.
    if (doa3) return {26, 28, 29};
    return {bitMode ? 0u : 30u};
}
// Bit mode keeps the other 31 bits, so 6 becomes 7. Otherwise the whole word is replaced by 1 or
// 0, so a word holding 5 counts as a change when the flag is set.
uint32_t EditedFlag(uint32_t old, bool value, bool bitMode) {
    if (bitMode) return value ? (old | 1u) : (old & ~1u);
    return value ? 1u : 0u;
}
size_t BlockBytes(const cXprMaterial& m) { return m.doa3 ? m.doa3Block.size() : m.standard.size(); }
}  // namespace

std::vector<tMaterialPlace> UnwritableFlags(const cXprFile& xpr, uint32_t textureNumber, bool bitMode) {
    const std::vector<cXprUserData>& userData = xpr.UserData();
    // Every block of the model once, by position, with its length.
    std::vector<std::pair<uint32_t, size_t>> blocks;
    for (const auto& ud : userData)
        for (const auto& mesh : ud.meshes)
            for (const auto& m : mesh.materials) blocks.emplace_back(m.position, BlockBytes(m));
    // The binary search below needs this order, and it brings the copies of a block shared by
    // several meshes together for removal.
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    // Whether the 4 bytes at pos lie (partly) inside a block other than the one at own.
    auto inOther = [&](uint64_t pos, uint32_t own) {
        // No block is longer than a DOA3 one: blocks that begin further back end before pos.
        const uint64_t from = pos >= kDoa3MaterialSize ? pos - kDoa3MaterialSize + 1 : 0;
        auto it = std::lower_bound(blocks.begin(), blocks.end(), from,
                                   [](const std::pair<uint32_t, size_t>& b, uint64_t p) { return b.first < p; });
        // With blocks at 1000 and 1120, word 30 of the first lies at 1000 + 120 = 1120, the second
        // block's first word, so it is refused.
        for (; it != blocks.end() && it->first < pos + 4; ++it)
            if (it->first != own && pos < uint64_t(it->first) + it->second) return true;
        return false;
    };
    std::vector<tMaterialPlace> out;
    for (size_t u = 0; u < userData.size(); ++u)
        for (size_t i = 0; i < userData[u].meshes.size(); ++i) {
            const auto& materials = userData[u].meshes[i].materials;
            for (size_t k = 0; k < materials.size(); ++k) {
                const cXprMaterial& m = materials[k];
                if (m.TextureNumber() != textureNumber) continue;
                for (uint32_t w : FlagWords(m.doa3, bitMode))
                    if (inOther(uint64_t(m.position) + 4 * w, m.position)) {
                        out.push_back({u, i, k, m.position});
                        // One overlapping word refuses the whole material, listed once, so a DOA3
                        // block is never left with only some of its flags edited for this reason.
                        break;
                    }
            }
        }
    return out;
}

std::vector<tMaterialPlace> cXprEdits::SetTransparency(uint32_t textureNumber, bool value, bool bitMode) {
    const std::vector<tMaterialPlace> refused = UnwritableFlags(m_xpr, textureNumber, bitMode);
    std::unordered_set<uint32_t> skip, written;
    for (const auto& r : refused) skip.insert(r.position);
    for (auto& ud : m_xpr.UserData())
        for (auto& mesh : ud.meshes)
            for (auto& m : mesh.materials) {
                if (m.TextureNumber() != textureNumber || skip.count(m.position)) continue;
                // Only the flag words that change are written, each run of adjacent ones in
                // one write; the copy takes them once they are in the file. A block that
                // several meshes share is one block: written once, every copy kept in step.
                const std::vector<uint32_t> words = FlagWords(m.doa3, bitMode);
                // False for a further copy of a block already handled in this call: its words in
                // memory are still updated, but the file is not written again.
                const bool write = written.insert(m.position).second;
                // If DOA3 words 26, 28 and 29 all change, word 26 forms a run of its own (4 bytes
                // at block offset 104), and 28 and 29 go out together (8 bytes at 112).
                for (size_t a = 0; a < words.size();) {
                    if (EditedFlag(m.Word(words[a]), value, bitMode) == m.Word(words[a])) {
                        ++a;
                        continue;
                    }
                    size_t b = a + 1;
                    while (b < words.size() && words[b] == words[b - 1] + 1 &&
                           EditedFlag(m.Word(words[b]), value, bitMode) != m.Word(words[b]))
                        ++b;
                    std::vector<uint8_t> bytes(4 * (b - a));
                    for (size_t j = a; j < b; ++j)
                        le::Put32(bytes.data() + 4 * (j - a), EditedFlag(m.Word(words[j]), value, bitMode));
                    if (write) WriteAt(uint64_t(m.position) + 4 * words[a], bytes.data(), bytes.size());
                    for (size_t j = a; j < b; ++j) m.SetWord(words[j], le::U32(bytes.data() + 4 * (j - a)));
                    a = b;
                }
            }
    return refused;
}

}  // namespace quillon

/*
 * Assembles an XPR image in memory from a description, and makes synthetic textures to put in it.
 * BuildXpr first lays out the model payload, then the header area with zeros where data positions
 * belong, and last appends the data while patching those positions back in. The patch offsets
 * travel between the steps in two vectors that run parallel to the vertex-buffer headers and the
 * textures, so headers and data must be walked in the same order.
 */
#include "xpr/xpr_builder.h"

#include "core/le.h"
#include "texture/dxt_encoder.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_file.h"

namespace quillon {

// Each field is masked to its width, so a mipCount of 16 would wrap to 0. Code 0x0C at 256 x 64
// with one level gives 0x06810C29.
uint32_t MakeFormatWord(uint32_t code, uint32_t width, uint32_t height, uint32_t mipCount) {
    return 0x29u | ((code & 0xFF) << 8) | ((mipCount & 15) << 16) | ((ExponentOf(width) & 15) << 20) |
           ((ExponentOf(height) & 15) << 24);
}

namespace {
// The pointer is taken after the resize, since growing the vector may move its storage.
void Put(std::vector<uint8_t>& v, uint32_t w) {
    v.resize(v.size() + 4);
    le::Put32(v.data() + v.size() - 4, w);
}
// Rounds the size up, so 130 with a multiple of 128 becomes 256; a size already on a multiple, 0
// included, stays as it is.
void Fill(std::vector<uint8_t>& v, size_t multiple) { v.resize((v.size() + multiple - 1) / multiple * multiple, 0xAD); }
}  // namespace

namespace {

// The model's payload: five words, the mesh offsets, then each mesh record with its chain
// of material blocks.
std::vector<uint8_t> BuildModelPayload(const tXprBuild& b) {
    std::vector<uint8_t> payload;
    const uint32_t n = uint32_t(b.meshes.size());
    Put(payload, 0);
    Put(payload, n);
    Put(payload, 0);
    Put(payload, 0);
    Put(payload, 0);
    const size_t table = payload.size();
    for (uint32_t i = 0; i < n; ++i) Put(payload, 0);
    const uint32_t recordSize = b.doa3 ? kDoa3MeshRecordSize : kMeshRecordSize;
    const uint32_t blockSize = b.doa3 ? kDoa3MaterialSize : kMaterialSize;
    for (uint32_t i = 0; i < n; ++i) {
        const tBuildMesh& m = b.meshes[i];
        // The record is appended just after this, so the current size is its start. With two
        // meshes the table begins at 20 and the first record at 28.
        le::Put32(payload.data() + table + 4 * i, uint32_t(kModelFileBase + payload.size()));
        const size_t rec = payload.size();
        // Fields not set below stay 0; a DOA3 record stays all zero, so vertexKind and vertexCount
        // have no effect there.
        payload.resize(rec + recordSize, 0);
        if (!b.doa3) {
            le::Put32(payload.data() + rec + 4, m.vertexKind);
            le::Put32(payload.data() + rec + 32, m.vertexCount);
        }
        for (const tBuildMaterial& mat : m.materials) {
            const size_t at = payload.size();
            payload.resize(at + blockSize, 0);
            uint8_t* p = payload.data() + at;
            // The top bit keeps this word nonzero even without the flag, which tells a block from
            // the 0 that ends the chain.
            le::Put32(p, 0x80000000u | (mat.bitFlag ? 1u : 0u));
            // DOA3 blocks give their length in 32-bit words, standard blocks in bytes.
            le::Put32(p + 4, b.doa3 ? blockSize / 4 : blockSize);
            if (b.doa3) {
                le::Put32(p + 104, mat.doa3Flags[0]);
                le::Put32(p + 108, mat.textureNumber);
                le::Put32(p + 112, mat.doa3Flags[1]);
                le::Put32(p + 116, mat.doa3Flags[2]);
            } else {
                le::Put32(p + 112, mat.textureNumber);
                le::Put32(p + 120, mat.flag30);
            }
        }
        Put(payload, 0);  // ends the chain
    }
    return payload;
}

// The header area: the XPR header (sizes still 0), the resource headers in the order the
// build asks for (data positions still 0), the end marker, filled to 2048. vbAt and texAt
// receive where the data positions go.
std::vector<uint8_t> BuildHeaderArea(const tXprBuild& b, const std::vector<uint8_t>& payload, size_t vbCount,
                                     std::vector<size_t>& vbAt, std::vector<size_t>& texAt) {
    std::vector<uint8_t> head;
    Put(head, b.magic);
    Put(head, 0);
    Put(head, 0);
    // Runs once, either before or after the user data; vbAt notes the word after the kind word.
    auto vertexHeaders = [&] {
        for (size_t i = 0; i < vbCount; ++i) {
            Put(head, kResVertexBuffer);
            vbAt.push_back(head.size());
            Put(head, 0);
            Put(head, 0);
        }
    };
    if (b.vertexHeadersFirst) vertexHeaders();
    if (b.withModel) {
        Put(head, kResUserData);
        Put(head, uint32_t(payload.size()));
        head.insert(head.end(), payload.begin(), payload.end());
    }
    if (!b.vertexHeadersFirst) vertexHeaders();
    if (b.skippedResource) {
        Put(head, kResSkipped);
        Put(head, 0);
        Put(head, 0);
    }
    for (const auto& t : b.textures) {
        Put(head, kResTexture);
        texAt.push_back(head.size());
        Put(head, 0);
        Put(head, t.word3);
        Put(head, t.formatWord);
        Put(head, t.word5);
    }
    // A walk over the headers stops here, before it could take the fill for a resource kind.
    Put(head, kResEnd);
    Fill(head, 2048);
    return head;
}

}  // namespace

std::vector<uint8_t> BuildXpr(const tXprBuild& b) {
    const std::vector<uint8_t> payload = b.withModel ? BuildModelPayload(b) : std::vector<uint8_t>();
    std::vector<size_t> vbAt, texAt;
    const size_t vbCount = (b.withModel ? b.meshes.size() : 0) + b.extraVertexHeaders;
    std::vector<uint8_t> out = BuildHeaderArea(b, payload, vbCount, vbAt, texAt);
    const size_t headerSize = out.size();

    // The data: vertex data, filled to 128, texture data, filled to 2048.
    for (size_t i = 0; i < vbCount; ++i) {
        // Positions count from the end of the header area. A header without a mesh adds no bytes,
        // so it shares its position with whatever comes next.
        le::Put32(out.data() + vbAt[i], uint32_t(out.size() - headerSize));
        if (b.withModel && i < b.meshes.size()) out.insert(out.end(), b.meshes[i].vertices.begin(), b.meshes[i].vertices.end());
    }
    // The header area is a multiple of 2048, so aligning the whole file also aligns the position:
    // 100 vertex bytes put the first texture at 128. Later textures follow without fill.
    Fill(out, 128);
    for (size_t i = 0; i < b.textures.size(); ++i) {
        le::Put32(out.data() + texAt[i], uint32_t(out.size() - headerSize));
        out.insert(out.end(), b.textures[i].pixels.begin(), b.textures[i].pixels.end());
    }
    Fill(out, 2048);
    le::Put32(out.data() + XprHeader::kTotalSizeAt, uint32_t(out.size()));
    le::Put32(out.data() + XprHeader::kHeaderSizeAt, uint32_t(headerSize));
    return out;
}

std::vector<uint8_t> DemoPicture(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
            // Letter F in the unit square: a stem on the left, a top bar and a shorter middle bar.
            const double u = (x + 0.5) / w, v = (y + 0.5) / h;
            // Sampling at pixel centres lets the letter scale with the picture: at width 8, only
            // column 2 (u = 0.3125) falls in the stem.
            const bool stem = u >= 0.2 && u < 0.35 && v >= 0.1 && v < 0.9;
            const bool top = u >= 0.2 && u < 0.8 && v >= 0.1 && v < 0.25;
            const bool mid = u >= 0.2 && u < 0.65 && v >= 0.45 && v < 0.58;
            if (stem || top || mid) {
                p[0] = 255, p[1] = 255, p[2] = 255;
            } else {
                // Dividing by w - 1 makes the last column reach 255; the guard avoids dividing by
                // 0 at width 1.
                p[0] = uint8_t(255 * x / (w > 1 ? w - 1 : 1));
                p[1] = 64;
                p[2] = uint8_t(255 - p[0]);
            }
            p[3] = uint8_t(255 - 255 * y / (h > 1 ? h - 1 : 1));
        }
    return px;
}

std::vector<uint8_t> DemoPixels(uint32_t code, uint32_t w, uint32_t h) {
    const auto pic = DemoPicture(w, h);
    auto blocks = EncodeDxt(pic.data(), w, h, code);
    // Forces the exact size the format calls for, adding zeros if the encoder gave less.
    blocks.resize(size_t(PixelDataSize(code, w, h)), 0);
    return blocks;
}

}  // namespace quillon

// The demo XPR objects: textures of the three supported kinds in several sizes (a letter
// "F" that shows orientation, over an alpha gradient), a model with meshes, vertex buffers
// and a chain of materials, and an XPR with an unsupported texture between two supported ones.
#include <cmath>

#include "app/demo_parts.h"
#include "core/le.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_builder.h"
#include "xpr/xpr_model.h"

namespace quillon {

namespace {
tBuildTexture Texture(uint32_t code, uint32_t w, uint32_t h) { return {MakeFormatWord(code, w, h), DemoPixels(code, w, h)}; }

tXprBuild TextureSet(uint32_t code) {
    tXprBuild b;
    b.textures = {Texture(code, 128, 128), Texture(code, 64, 32), Texture(code, 16, 64), Texture(code, 256, 256)};
    return b;
}

// A flat grid of vertices: position, normal, texture coordinates, padded to the stride.
tBuildMesh GridMesh(uint32_t kind, uint32_t side, std::vector<tBuildMaterial> materials) {
    tBuildMesh m;
    m.vertexKind = kind;
    m.vertexCount = side * side;
    const uint32_t stride = VertexStride(kind);
    m.vertices.assign(size_t(stride) * m.vertexCount, 0);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            uint8_t* v = m.vertices.data() + (size_t(y) * side + x) * stride;
            const float u = float(x) / float(side - 1), t = float(y) / float(side - 1);
            const float values[8] = {u * 2 - 1, 0.25f * std::sin(u * 6.28f), t * 2 - 1, 0, 1, 0, u, t};
            for (int k = 0; k < 8; ++k) le::PutF32(v + 4 * k, values[k]);
        }
    m.materials = std::move(materials);
    return m;
}
}  // namespace

std::vector<tDemoFile> DemoXprFiles() {
    std::vector<tDemoFile> out;
    out.push_back({"textures_dxt1.xpr", BuildXpr(TextureSet(kFmtDxt1)), "DXT1 textures of four sizes"});
    out.push_back({"textures_dxt2.xpr", BuildXpr(TextureSet(kFmtDxt2)), "DXT2 textures of four sizes"});
    out.push_back({"textures_dxt4.xpr", BuildXpr(TextureSet(kFmtDxt4)), "DXT4 textures of four sizes"});

    tXprBuild stage;
    stage.withModel = true;
    stage.textures = {Texture(kFmtDxt1, 128, 128), Texture(kFmtDxt4, 64, 64), Texture(kFmtDxt2, 32, 64)};
    stage.meshes = {
        GridMesh(0, 8, {{0, false, 0, {0, 0, 0}}, {1, true, 1, {0, 0, 0}}, {2, false, 1, {0, 0, 0}}}),
        GridMesh(2, 6, {{1, false, 0, {0, 0, 0}}, {0, false, 0, {0, 0, 0}}}),
        GridMesh(3, 4, {{2, false, 1, {0, 0, 0}}}),
    };
    // Its material colours live in kDemoModelCatName.
    out.push_back({kDemoModelXprName, BuildXpr(stage), "Stage 01 model: three meshes, three textures"});

    tXprBuild mixed;
    std::vector<uint8_t> argb(16 * 16 * 4, 0x80);
    mixed.textures = {Texture(kFmtDxt1, 32, 32), {MakeFormatWord(0x0B, 16, 16), argb}, Texture(kFmtDxt4, 32, 32)};
    out.push_back({"mixed_unsupported.xpr", BuildXpr(mixed), "DXT1, an unsupported P8 texture, DXT4"});
    return out;
}

}  // namespace quillon

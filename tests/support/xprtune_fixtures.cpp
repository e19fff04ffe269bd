/*
 * Builds the XPR images and the AFS archive that the tune and preview tests work on. TuneXprBuild
 * returns the description before it is built, so a test can alter it and call BuildXpr itself,
 * while TuneXpr and SingleTextureXpr return finished bytes. Materials refer to textures by their
 * position in the texture list, so reordering that list changes what each material uses.
 */
#include "tests/support/xprtune_fixtures.h"

#include <cstring>

#include "core/le.h"
#include "texture/xbox_format.h"

namespace quillon::test {

namespace {
tBuildTexture Texture(uint32_t code, uint32_t w, uint32_t h, uint32_t mips = 1) {
    return {MakeFormatWord(code, w, h, mips), DemoPixels(code, w, h)};
}
// Sets the standard flags and the DOA3 words together, so one material serves either layout. With
// on, doa3Mixed turns the words 1,1,1 into 1,0,1; without on they are 0,0,0 in any case.
tBuildMaterial Material(uint32_t texture, bool on, bool doa3Mixed = false) {
    tBuildMaterial m;
    m.textureNumber = texture;
    m.bitFlag = on;
    m.flag30 = on ? 1 : 0;
    const uint32_t v = on ? 1 : 0;
    m.doa3Flags[0] = v;
    m.doa3Flags[1] = doa3Mixed ? 0 : v;
    m.doa3Flags[2] = v;
    return m;
}
}  // namespace

tXprBuild TuneXprBuild(bool doa3) {
    tXprBuild b;
    b.doa3 = doa3;
    b.withModel = true;
    b.textures = {Texture(kFmtDxt1, 256, 256), Texture(kFmtDxt4, 512, 512), Texture(kFmtDxt1, 4096, 4),
                  Texture(kFmtDxt2, 64, 64)};
    tBuildMesh a;
    a.vertexKind = 0;
    a.vertexCount = 3;
    a.vertices.assign(32 * 3, 0x11);
    // Texture 3 is switched on here and off in the second mesh, so its users disagree across
    // meshes, not within one.
    a.materials = {Material(0, false), Material(1, true), Material(3, true, true)};
    tBuildMesh c;
    c.vertexKind = 1;
    c.vertexCount = 2;
    // Kind 1 is given 36 bytes a vertex against 32 for kind 0, so the two meshes differ in vertex
    // size too.
    c.vertices.assign(36 * 2, 0x22);
    c.materials = {Material(1, true), Material(3, false)};
    b.meshes = {a, c};
    return b;
}

std::vector<uint8_t> TuneXpr(bool doa3) { return BuildXpr(TuneXprBuild(doa3)); }

std::vector<uint8_t> SingleTextureXpr(uint32_t code, uint32_t width, uint32_t height, uint32_t mipCount) {
    tXprBuild b;
    tBuildTexture t{MakeFormatWord(code, width, height, mipCount), {}};
    // DXT1 takes half a byte a pixel and the other codes one: 256 x 256 gives 32768 or 65536
    // bytes. Only the top level is counted, whatever mipCount says.
    const uint64_t size = code == kFmtDxt1 ? uint64_t(width) * height / 2 : uint64_t(width) * height;
    if (width >= 4 && height >= 4 && width <= 4096 && height <= 4096)
        t.pixels = DemoPixels(code, width, height);
    // Brings the data to exactly the computed size. For sides outside 4 to 4096 no picture was
    // drawn, so all of it is this filler.
    t.pixels.resize(size_t(size), 0x55);
    b.textures = {t};
    return BuildXpr(b);
}

std::vector<uint8_t> BuildAfs(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& objects,
                              std::vector<uint32_t>* offsets) {
    const uint32_t count = uint32_t(objects.size());
    auto align = [](size_t n) { return (n + 2047) / 2048 * 2048; };
    std::vector<uint8_t> out(align(8 + 8 * size_t(count) + 8), 0);
    std::memcpy(out.data(), "AFS\0", 4);
    le::Put32(&out[4], count);
    std::vector<uint32_t> at;
    for (uint32_t i = 0; i < count; ++i) {
        // The image grows as it goes, so its aligned end is the next object's offset. An empty
        // object adds nothing and shares its offset with its successor.
        at.push_back(uint32_t(out.size()));
        le::Put32(&out[8 + 8 * size_t(i)], uint32_t(out.size()));
        le::Put32(&out[12 + 8 * size_t(i)], uint32_t(objects[i].second.size()));
        out.insert(out.end(), objects[i].second.begin(), objects[i].second.end());
        out.resize(align(out.size()), 0);
    }
    const uint32_t dir = uint32_t(out.size());
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t rec[48] = {};
        std::memcpy(rec, objects[i].first.data(), std::min<size_t>(32, objects[i].first.size()));
        le::Put16(rec + 32, 2004);
        le::Put16(rec + 34, 5);
        le::Put16(rec + 36, 13);
        le::Put32(rec + 44, uint32_t(objects[i].second.size()));
        out.insert(out.end(), rec, rec + 48);
    }
    out.resize(align(out.size()), 0);
    // The directory pointer, after the table and in the 8 bytes before object 0.
    le::Put32(&out[8 + 8 * size_t(count)], dir);
    le::Put32(&out[12 + 8 * size_t(count)], 48 * count);
    // Without objects there is no at[0] to write before.
    if (count) {
        le::Put32(&out[at[0] - 8], dir);
        le::Put32(&out[at[0] - 4], 48 * count);
    }
    if (offsets) *offsets = at;
    return out;
}

}  // namespace quillon::test

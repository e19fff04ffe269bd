// cXprBuilder: writes XPR bytes from a description, for test fixtures, fuzz seeds and the
// demo files. The layout is the one a rebuilt XPR has: header, user data (the model),
// vertex-buffer headers, texture headers, end word, 0xAD fill to 2048; vertex data, fill to
// 128, texture data, fill to 2048.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

struct tBuildTexture {
    uint32_t formatWord = 0;       // see MakeFormatWord
    std::vector<uint8_t> pixels;   // stored as given (pad or cut to the size you need)
    uint32_t word3 = 0;
    uint32_t word5 = 0;
};

struct tBuildMaterial {
    uint32_t textureNumber = 0;
    bool bitFlag = false;           // standard word 0 bit 0
    uint32_t flag30 = 0;            // standard word 30
    uint32_t doa3Flags[3] = {0, 0, 0};  // DOA3 words 26, 28, 29
};

struct tBuildMesh {
    uint32_t vertexKind = 0;
    uint32_t vertexCount = 0;
    std::vector<tBuildMaterial> materials;
    std::vector<uint8_t> vertices;  // written as the vertex buffer's data
};

struct tXprBuild {
    uint32_t magic = 0x30525058;  // "XPR0"
    bool doa3 = false;            // layout of mesh records and material blocks
    bool withModel = false;       // write a user-data block with the meshes
    std::vector<tBuildMesh> meshes;  // one vertex buffer each (when withModel)
    std::vector<tBuildTexture> textures;
    bool vertexHeadersFirst = false;   // put the vertex-buffer headers before the user data
    uint32_t extraVertexHeaders = 0;   // vertex-buffer headers with no mesh of their own
    bool skippedResource = false;      // a 0x00830001 header before the textures
};

// Format word: low byte 0x29, code, mip-map level count, width and height exponents.
uint32_t MakeFormatWord(uint32_t code, uint32_t width, uint32_t height, uint32_t mipCount = 1);

std::vector<uint8_t> BuildXpr(const tXprBuild& build);

// A width x height RGBA picture of a letter "F" (so orientation shows) over a horizontal
// colour ramp, with alpha falling from top (opaque) to bottom (clear).
std::vector<uint8_t> DemoPicture(uint32_t width, uint32_t height);
// DemoPicture encoded in the given DXT code, cut to the texture's data size.
std::vector<uint8_t> DemoPixels(uint32_t code, uint32_t width, uint32_t height);

}  // namespace quillon

// The model resources of an XPR: the user-data block with its mesh records, the chain of
// material blocks of each mesh, and the vertex buffers. Two material layouts exist: the
// standard one and the DOA3 one (selected per XPR).
//
// All positions are counted from the first byte of the XPR. Every parse takes the XPR's
// bytes (xpr, xprSize) and refuses or stops at anything that would lie outside them.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/byte_source.h"
#include "core/file_object.h"
#include "core/read_result.h"

namespace quillon {

inline constexpr uint32_t kMeshRecordSize = 160;
inline constexpr uint32_t kDoa3MeshRecordSize = 96;
inline constexpr uint32_t kMaterialSize = 144;
inline constexpr uint32_t kDoa3MaterialSize = 4228;  // 1057 words
// The user-data payload begins with five words (the second is the mesh count); the
// positions of the mesh records follow them, one word each.
inline constexpr uint32_t kUserDataWords = 5;
inline constexpr uint32_t kMeshTableAt = 4 * kUserDataWords;
// Position of the first payload byte when a .mdl file stands in for the XPR.
inline constexpr uint32_t kModelFileBase = 20;

// Vertex stride of a vertex kind 0..3; 0 for other kinds.
uint32_t VertexStride(uint32_t kind);

class cXprMaterial : public cFileObject {
public:
    uint32_t GetTypeId() const override { return kTypeXprMaterial; }
    // Copies the block at pos; the caller made sure it lies inside the XPR.
    void Parse(const uint8_t* xpr, uint32_t pos, bool doa3);

    uint32_t Word(uint32_t i) const;  // word i of the copy of its layout
    void SetWord(uint32_t i, uint32_t value);
    uint32_t TextureNumber() const { return doa3 ? Word(27) : Word(28); }

    uint32_t position = 0;
    bool doa3 = false;
    std::vector<uint8_t> standard;  // 144 bytes (zero in the DOA3 layout)
    std::vector<uint8_t> doa3Block; // 4228 bytes (zero in the standard layout)
};

class cXprMesh : public cFileObject {
public:
    uint32_t GetTypeId() const override { return kTypeXprMesh; }
    // Reads the mesh record at pos and walks its material chain. budget (bytes) is lowered
    // by each record and block copied; the walk stops when it runs out. problem receives a text when
    // the record or a block lies outside the XPR (the mesh is refused or its chain ended).
    bool Parse(const uint8_t* xpr, uint32_t xprSize, uint32_t pos, bool doa3, uint64_t& budget,
               std::string& problem);

    uint32_t StandardWord(uint32_t i) const;  // 0 in the DOA3 layout

    uint32_t position = 0;
    std::array<uint8_t, kMeshRecordSize> standard{};
    std::array<uint8_t, kDoa3MeshRecordSize> doa3Record{};
    std::vector<cXprMaterial> materials;
};

class cXprUserData : public cFileObject {
public:
    uint32_t GetTypeId() const override { return kTypeXprUserData; }
    // pos: position of the payload-size word. False when the payload does not lie inside
    // the XPR (the caller cannot step over it then). With texturesOnly only the payload size
    // is read. A mesh table or a mesh record out of range ends the mesh list and sets problem.
    // budget: bytes that mesh records and material blocks may still copy, shared by all the
    // user data of one XPR (nullptr: a budget of its own), so that records pointing at the
    // same bytes again and again cannot multiply the XPR's size in memory.
    bool Parse(const uint8_t* xpr, uint32_t xprSize, uint32_t pos, bool texturesOnly, std::string& problem,
               uint64_t* budget = nullptr);
    // The copying budget for an XPR of xprSize bytes: a few times its size.
    static uint64_t CopyBudget(uint32_t xprSize) { return uint64_t(xprSize) * 4 + 65536; }

    // Writes the payload; false when the file cannot be created or written. links: what a
    // symbolic link at path means (cAtomicFile::eLinks).
    bool SaveModelFile(const std::string& path, cAtomicFile::eLinks links = cAtomicFile::eLinks::Follow) const;
    // Reads the whole file as the payload and parses it in the standard layout, with the
    // XPR's first byte placed 20 bytes before the file's first byte. Damaged when the file
    // cannot be opened or read, or is too long to be a payload. A mesh list that ends early
    // is no refusal: Ok, with the reason in problem.
    tReadResult LoadModelFile(const std::string& path);
    // The same from the bytes of a byte source (its first byte to its end).
    tReadResult LoadModelFile(cByteSource& source);

    uint32_t MeshCount() const { return words[1]; }

    uint32_t headerPos = 0;
    uint32_t payloadSize = 0;
    std::array<uint32_t, kUserDataWords> words{};
    std::vector<uint8_t> payload;
    bool doa3 = false;
    std::vector<cXprMesh> meshes;
    std::string problem;  // why the mesh list ended early, empty when it did not
};

class cXprVertexBuffer : public cFileObject {
public:
    uint32_t GetTypeId() const override { return kTypeXprVertexBuffer; }
    // pos: position of the data-offset word (8 bytes there must exist). Takes vertex kind
    // and the eight words from the mesh. Raises cQuillonError 10 for a vertex kind above 3;
    // returns false when the vertex data does not lie inside the XPR's data area.
    bool Parse(const uint8_t* xpr, uint32_t xprSize, uint32_t pos, uint32_t headerSize, const cXprMesh& mesh);

    bool SaveVtf(const std::string& path, cAtomicFile::eLinks links = cAtomicFile::eLinks::Follow) const;
    // Reads the file only when its length equals the data size the mesh asks for (Damaged
    // otherwise, and when it cannot be opened or read). Raises cQuillonError 10 for a vertex
    // kind above 3.
    tReadResult LoadVtf(const std::string& path, const cXprMesh& mesh);
    // The same from the bytes of a byte source.
    tReadResult LoadVtf(cByteSource& source, const cXprMesh& mesh);

    uint32_t headerPos = 0;
    uint32_t dataOffset = 0;
    uint32_t word3 = 0;
    std::array<uint32_t, 8> meshWords{};
    uint32_t vertexKind = 0;
    uint32_t dataSize = 0;
    std::vector<uint8_t> data;

private:
    bool TakeMesh(const cXprMesh& mesh);  // raises 10 for a kind above 3
};

}  // namespace quillon

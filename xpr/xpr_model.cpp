/*
 * Copies model data out of an XPR image held in memory and turns it back into stand-alone files.
 * The user-data parse reads a table of mesh positions, each mesh copies its record and follows its
 * chain of material blocks, and one byte budget passed down by reference limits what all of them
 * may copy. Vertex buffers take their stride and size from a parsed mesh, so the mesh has to be
 * read first. A model loaded from a file is wrapped in a small zeroed XPR prefix and goes through
 * the same parse.
 */
#include "xpr/xpr_model.h"

#include <cstring>

#include "core/atomic_file.h"
#include "core/binary_file.h"
#include "core/bounds.h"
#include "core/error.h"
#include "core/le.h"

namespace quillon {

namespace {
// Commit is reached only after a complete write, so a failed open or short write returns false
// before it. An empty vector skips the write and still commits an empty file.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, cAtomicFile::eLinks links) {
    cAtomicFile f;
    if (!f.Open(path, false, links)) return false;
    if (!bytes.empty() && f.File().Write(bytes.data(), bytes.size()) != bytes.size()) return false;
    return f.Commit();
}
}  // namespace

uint32_t VertexStride(uint32_t kind) {
    static const uint32_t kStride[4] = {32, 36, 40, 44};
    return kind < 4 ? kStride[kind] : 0;
}

// ---- material ----

void cXprMaterial::Parse(const uint8_t* xpr, uint32_t pos, bool isDoa3) {
    position = pos;
    doa3 = isDoa3;
    if (doa3) {
        doa3Block.assign(xpr + pos, xpr + pos + kDoa3MaterialSize);
        standard.assign(kMaterialSize, 0);
    } else {
        standard.assign(xpr + pos, xpr + pos + kMaterialSize);
        doa3Block.assign(kDoa3MaterialSize, 0);
    }
}

uint32_t cXprMaterial::Word(uint32_t i) const {
    const auto& b = doa3 ? doa3Block : standard;
    // The sum is done in 64 bits because i * 4 would wrap: i = 0x40000000 would become offset 0
    // and pass. The last word of a standard block is 35 (35 * 4 + 4 = 144); beyond it the result
    // is 0.
    return (uint64_t(i) * 4 + 4 <= b.size()) ? le::U32(b.data() + i * 4) : 0;
}

void cXprMaterial::SetWord(uint32_t i, uint32_t value) {
    auto& b = doa3 ? doa3Block : standard;
    // A word index past the end of the block is ignored, matching the 0 that Word returns there.
    if (uint64_t(i) * 4 + 4 <= b.size()) le::Put32(b.data() + i * 4, value);
}

// ---- mesh ----

uint32_t cXprMesh::StandardWord(uint32_t i) const {
    return i < kMeshRecordSize / 4 ? le::U32(standard.data() + i * 4) : 0;
}

bool cXprMesh::Parse(const uint8_t* xpr, uint32_t xprSize, uint32_t pos, bool doa3, uint64_t& budget,
                     std::string& problem) {
    position = pos;
    materials.clear();
    const uint32_t recordSize = doa3 ? kDoa3MeshRecordSize : kMeshRecordSize;
    if (!FitsIn(pos, recordSize, xprSize)) {
        problem = "Mesh record lies outside the xpr";
        return false;
    }
    // Checked before the subtraction because budget is unsigned and would wrap to a huge
    // allowance.
    if (budget < recordSize) {
        problem = "Too many meshes and material blocks in the model";
        return false;
    }
    budget -= recordSize;
    // Both copies are cleared so that the layout not in use reads as zeros; StandardWord relies on
    // this for a DOA3 mesh.
    standard.fill(0);
    doa3Record.fill(0);
    if (doa3)
        std::memcpy(doa3Record.data(), xpr + pos, recordSize);
    else
        std::memcpy(standard.data(), xpr + pos, recordSize);

    const uint32_t blockSize = doa3 ? kDoa3MaterialSize : kMaterialSize;
    uint64_t at = uint64_t(pos) + recordSize;
    // A set top bit in the first word marks a material block. A clear bit, or fewer than 4 bytes
    // left, is the normal end of the chain and sets no problem.
    while (FitsIn(at, 4, xprSize) && (le::U32(xpr + at) & 0x80000000u)) {
        // From here on a failure only ends the chain: the mesh keeps the blocks already read and
        // the method still returns true, with problem set.
        if (!FitsIn(at, blockSize, xprSize)) {
            problem = "Material block lies outside the xpr";
            break;
        }
        if (budget < blockSize) {
            problem = "Too many meshes and material blocks in the model";
            break;
        }
        budget -= blockSize;
        cXprMaterial m;
        m.Parse(xpr, uint32_t(at), doa3);
        materials.push_back(std::move(m));
        // Word 1 moves on to the next block, also by less than a block (the blocks then
        // overlap; the in-place edits keep their copies in step). A distance of 0 would
        // never end and a negative one walks back over the blocks read: either ends the
        // chain. Any positive distance ends it at the end of the XPR at the latest.
        const int32_t distance = int32_t(le::U32(xpr + at + 4));
        if (distance <= 0) break;
        // The distance counts words in the DOA3 layout and bytes in the standard one, so 1057
        // there and 144 here both step over exactly one block.
        at += uint64_t(distance) * (doa3 ? 4 : 1);
    }
    return true;
}

// ---- user data ----

bool cXprUserData::Parse(const uint8_t* xpr, uint32_t xprSize, uint32_t pos, bool texturesOnly,
                         std::string& outProblem, uint64_t* sharedBudget) {
    meshes.clear();
    payload.clear();
    words.fill(0);
    problem.clear();
    headerPos = pos;
    if (!FitsIn(pos, 4, xprSize)) return false;
    payloadSize = le::U32(xpr + pos);
    const uint64_t start = uint64_t(pos) + 4;
    if (!FitsIn(start, payloadSize, xprSize)) return false;
    // A payload shorter than 20 bytes leaves the remaining words 0; with fewer than 8 bytes the
    // mesh count is therefore 0.
    for (uint32_t i = 0; i < kUserDataWords && uint64_t(i) * 4 + 4 <= payloadSize; ++i)
        words[i] = le::U32(xpr + start + i * 4);
    // By now payloadSize and words are set, but payload and meshes stay empty, so MeshCount() can
    // exceed meshes.size().
    if (texturesOnly) return true;
    payload.assign(xpr + start, xpr + start + payloadSize);

    const uint32_t n = words[1];
    // Every mesh and material costs the bytes it copies; an honest model fits into the XPR
    // (chains of several meshes may share blocks, hence a few times its size).
    uint64_t ownBudget = CopyBudget(xprSize);
    uint64_t& budget = sharedBudget ? *sharedBudget : ownBudget;
    for (uint32_t i = 0; i < n; ++i) {
        // Table entries are found relative to the payload (mesh 2 at byte 20 + 2 * 4 = 28), while
        // the value stored there is a position from the start of the XPR.
        const uint64_t wordAt = kMeshTableAt + uint64_t(i) * 4;
        if (!FitsIn(wordAt, 4, payloadSize)) {
            problem = "Mesh count is larger than the model's mesh table";
            break;
        }
        cXprMesh mesh;
        std::string why;
        const bool ok = mesh.Parse(xpr, xprSize, le::U32(xpr + start + wordAt), doa3, budget, why);
        // A refused record ends the list, keeping the meshes before it; a mesh whose chain was
        // merely cut short is kept below and the loop goes on.
        if (!ok) {
            problem = why;
            break;
        }
        meshes.push_back(std::move(mesh));
        if (!why.empty()) problem = why;
    }
    outProblem = problem;
    return true;
}

bool cXprUserData::SaveModelFile(const std::string& path, cAtomicFile::eLinks links) const {
    return WriteWholeFile(path, payload, links);
}

tReadResult cXprUserData::LoadModelFile(const std::string& path) {
    meshes.clear();
    cBinaryFile f;
    if (!f.Open(path, cBinaryFile::eMode::Read)) return tReadResult::Failed(eCause::CannotOpen, "cannot be opened");
    return LoadModelFile(f);
}

tReadResult cXprUserData::LoadModelFile(cByteSource& f) {
    meshes.clear();
    const int64_t length = f.Length();
    if (length < 0) return tReadResult::Damaged("its length cannot be found");
    // The buffer size, 20 plus the length, must still fit the 32-bit xprSize, so the longest file
    // accepted is 4294967275 bytes.
    if (uint64_t(length) > 0xFFFFFFFFull - kModelFileBase) return tReadResult::Damaged("too long for a model");
    // The file stands where the payload stood: after the 12-byte XPR header and the
    // 8-byte user-data header, so offsets inside it resolve unchanged.
    std::vector<uint8_t> xpr(kModelFileBase + size_t(length), 0);
    // The payload-size word lands at byte 16, directly before the payload at 20, which is where
    // Parse is told to start.
    le::Put32(xpr.data() + kModelFileBase - 4, uint32_t(length));
    if (length && f.ReadAt(0, xpr.data() + kModelFileBase, size_t(length)) != size_t(length))
        return tReadResult::Damaged("cannot be read");
    doa3 = false;
    std::string why;
    if (!Parse(xpr.data(), uint32_t(xpr.size()), kModelFileBase - 4, false, why))
        return tReadResult::Damaged("User data lies outside the xpr");
    return tReadResult::Ok();
}

// ---- vertex buffer ----

bool cXprVertexBuffer::TakeMesh(const cXprMesh& mesh) {
    // For a DOA3 mesh StandardWord gives 0 throughout, which results in kind 0, no vertices and a
    // data size of 0.
    vertexKind = mesh.StandardWord(1);
    if (vertexKind > 3) throw cQuillonError(kErrVertexKind);
    for (uint32_t i = 0; i < 8; ++i) meshWords[i] = mesh.StandardWord(8 + i);
    // The first of the eight words acts as the vertex count: kind 1 with 100 vertices gives 36 *
    // 100 = 3600 bytes. The product is 64-bit so that an oversized count is refused instead of
    // wrapping.
    const uint64_t size = uint64_t(VertexStride(vertexKind)) * meshWords[0];
    if (size > 0xFFFFFFFFull) return false;
    dataSize = uint32_t(size);
    return true;
}

bool cXprVertexBuffer::Parse(const uint8_t* xpr, uint32_t xprSize, uint32_t pos, uint32_t headerSize,
                             const cXprMesh& mesh) {
    headerPos = pos;
    dataOffset = le::U32(xpr + pos);
    word3 = le::U32(xpr + pos + 4);
    // Cleared before TakeMesh, which may throw or return false, so no earlier vertex data survives
    // a failed parse.
    data.clear();
    if (!TakeMesh(mesh)) return false;
    // dataOffset counts from the end of the header area: with a 2048-byte header, offset 3600
    // means byte 5648 of the XPR.
    const uint64_t start = uint64_t(headerSize) + dataOffset;
    if (!FitsIn(start, dataSize, xprSize)) return false;
    data.assign(xpr + start, xpr + start + dataSize);
    return true;
}

bool cXprVertexBuffer::SaveVtf(const std::string& path, cAtomicFile::eLinks links) const {
    return WriteWholeFile(path, data, links);
}

tReadResult cXprVertexBuffer::LoadVtf(const std::string& path, const cXprMesh& mesh) {
    dataOffset = 0;
    word3 = 0;
    data.clear();
    cBinaryFile f;
    if (!f.Open(path, cBinaryFile::eMode::Read)) return tReadResult::Failed(eCause::CannotOpen, "cannot be opened");
    return LoadVtf(f, mesh);
}

tReadResult cXprVertexBuffer::LoadVtf(cByteSource& f, const cXprMesh& mesh) {
    dataOffset = 0;
    word3 = 0;
    data.clear();
    if (!TakeMesh(mesh)) return tReadResult::Damaged("the mesh asks for more than 4 GiB of vertices");
    const int64_t length = f.Length();
    // The exact match also covers a negative length, and it comes before the resize so that a
    // large vertex count alone cannot cause a large allocation.
    if (length != int64_t(dataSize)) return tReadResult::Damaged("its length is not the mesh's vertex data size");
    data.resize(dataSize);
    if (dataSize && f.ReadAt(0, data.data(), dataSize) != dataSize) return tReadResult::Damaged("cannot be read");
    return tReadResult::Ok();
}

}  // namespace quillon

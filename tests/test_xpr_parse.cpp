/*
 * Checks how an XPR is taken apart into textures, user data with meshes and material blocks, and
 * vertex buffers, and what is reported when that fails. Most tests build a sound XPR, overwrite a
 * few words at known positions and parse the result. The records in the header area are walked in
 * order: user data gives the mesh records, and the vertex buffer headers after it are matched to
 * those in turn, so the order of the records decides what can be read. A damaged part must cost
 * only what cannot be read without it, and no read may leave the XPR's own bytes. Real sample
 * files and a model that repeats one long chain close the set.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/xpr_source.h"
#include "core/error.h"
#include "core/le.h"
#include "support/faulty_source.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_builder.h"
#include "support/samples.h"
#include "xpr_test_util.h"

using namespace quillon;
using namespace quillon::test;

namespace {
tBuildTexture Dxt(uint32_t code, uint32_t w, uint32_t h) { return {MakeFormatWord(code, w, h), DemoPixels(code, w, h)}; }

// Fills the vertices with a pattern that depends on the position and the vertex kind, so data read
// from the wrong offset or taken from the other mesh does not compare equal.
tBuildMesh Mesh(uint32_t kind, uint32_t count, std::vector<uint32_t> textures) {
    tBuildMesh m;
    m.vertexKind = kind;
    m.vertexCount = count;
    m.vertices.resize(size_t(VertexStride(kind)) * count);
    for (size_t i = 0; i < m.vertices.size(); ++i) m.vertices[i] = uint8_t(i * 7 + kind);
    for (uint32_t t : textures) m.materials.push_back({t, false, 0, {0, 0, 0}});
    return m;
}

// Mesh 0 has two material blocks, so there is a chain to follow; mesh 1 has 100 vertices and one
// block. The tests that damage a model start from these bytes and count on this layout.
tXprBuild ModelBuild(bool doa3 = false) {
    tXprBuild b;
    b.doa3 = doa3;
    b.withModel = true;
    b.meshes = {Mesh(0, 3, {0, 1}), Mesh(2, 100, {1})};
    b.textures = {Dxt(kFmtDxt1, 16, 16), Dxt(kFmtDxt4, 8, 8)};
    return b;
}

// Joins caption and text with a bar, so one comparison covers both the title and the words of a
// message.
std::vector<std::string> Texts(const cXprFile& x) {
    std::vector<std::string> out;
    for (const auto& m : x.Messages()) out.push_back(XprMessageCaption(m) + ("|" + m.text));
    return out;
}
}  // namespace

TEST(XprParse, EndWordFirstGivesEmptyLists) {
    // The filler after the end word is no valid record, so a walk that went on past the end word
    // would run into it.
    std::vector<uint8_t> bytes(2048, 0xAD);
    // The bytes "XPR0" in little-endian order. The total size follows at 4, the size of the header
    // area at 8, and the first resource record at 12.
    le::Put32(&bytes[0], 0x30525058);
    le::Put32(&bytes[4], 2048);
    le::Put32(&bytes[8], 2048);
    le::Put32(&bytes[12], 0xFFFFFFFF);
    cParsedXpr p(bytes);
    EXPECT_TRUE(p.xpr.Textures().empty());
    EXPECT_TRUE(p.xpr.UserData().empty());
    EXPECT_TRUE(p.xpr.VertexBuffers().empty());
    EXPECT_EQ(p.xpr.HeaderSize(), 2048u);
    EXPECT_EQ(p.xpr.XprSize(), 2048u);
    EXPECT_FALSE(p.xpr.InArchive());
}

TEST(XprParse, RefusedTexturesTakeNoNumber) {
    tXprBuild b;
    b.textures = {Dxt(kFmtDxt1, 16, 16), {MakeFormatWord(0x0B, 4, 4), std::vector<uint8_t>(64, 1)},
                  {MakeFormatWord(0x33, 4, 4), {}}, Dxt(kFmtDxt2, 8, 4)};
    cParsedXpr p(BuildXpr(b));
    // Four textures go in and two come out. The fourth becomes texture 1, because numbers are
    // given to accepted textures only.
    ASSERT_EQ(p.xpr.Textures().size(), 2u);
    EXPECT_STREQ(p.xpr.Textures()[0].fourCc, "DXT1");
    EXPECT_STREQ(p.xpr.Textures()[1].fourCc, "DXT2");
    EXPECT_EQ(p.xpr.Textures()[1].width, 8u);
    EXPECT_EQ(p.xpr.Textures()[1].height, 4u);
    // 8 x 4 in DXT2 is two blocks of 16 bytes. The matching pixels below show that the data offset
    // was right in spite of the refused textures before it.
    EXPECT_EQ(p.xpr.Textures()[1].dataSize, 32u);
    EXPECT_EQ(p.xpr.Textures()[1].Pixels(), b.textures[3].pixels);
    EXPECT_EQ(Texts(p.xpr), (std::vector<std::string>{"Unknown Texture|Uhandled texture type 11 \"D3DFMT_P8\"\n"
                                                      "Its colours lie in a palette, which is not read.\n",
                                                      "Unknown Texture|Uhandled Texture type 51\n"}));
    // The third argument switches the messages off. The textures taken must be the same, since
    // reporting must not influence what is read.
    cParsedXpr quiet(BuildXpr(b), false, false);
    EXPECT_EQ(quiet.xpr.Textures().size(), 2u);
    EXPECT_TRUE(quiet.xpr.Messages().empty());
}

TEST(XprParse, ModelMeshesMaterialsAndVertexBuffers) {
    tXprBuild b = ModelBuild();
    cParsedXpr p(BuildXpr(b));
    EXPECT_TRUE(p.xpr.Messages().empty());
    ASSERT_EQ(p.xpr.UserData().size(), 1u);
    const auto& ud = p.xpr.UserData()[0];
    EXPECT_EQ(ud.MeshCount(), 2u);
    ASSERT_EQ(ud.meshes.size(), 2u);
    ASSERT_EQ(ud.meshes[0].materials.size(), 2u);
    // The blocks of the standard layout follow each other at 144 bytes; the DOA3 layout checked
    // below needs 4228.
    EXPECT_EQ(ud.meshes[0].materials[1].position - ud.meshes[0].materials[0].position, 144u);
    EXPECT_EQ(ud.meshes[0].materials[1].TextureNumber(), 1u);
    ASSERT_EQ(p.xpr.VertexBuffers().size(), 2u);
    // Buffer 1 belongs to mesh 1. Its kind 2 has 40 bytes per vertex, so 100 vertices make the
    // 4000 bytes expected here.
    const auto& vb = p.xpr.VertexBuffers()[1];
    EXPECT_EQ(vb.vertexKind, 2u);
    EXPECT_EQ(vb.meshWords[0], 100u);
    EXPECT_EQ(vb.dataSize, 4000u);
    EXPECT_EQ(vb.data, b.meshes[1].vertices);
    EXPECT_EQ(p.xpr.Textures().size(), 2u);

    cParsedXpr d(BuildXpr(ModelBuild(true)), true);
    ASSERT_EQ(d.xpr.UserData().size(), 1u);
    const auto& dm = d.xpr.UserData()[0].meshes;
    ASSERT_EQ(dm.size(), 2u);
    ASSERT_EQ(dm[0].materials.size(), 2u);
    EXPECT_EQ(dm[0].materials[1].position - dm[0].materials[0].position, 4228u);
    EXPECT_EQ(dm[0].materials[0].TextureNumber(), 0u);
    // The DOA3 layout reads no standard mesh words: vertex count 0, no data.
    ASSERT_EQ(d.xpr.VertexBuffers().size(), 2u);
    EXPECT_EQ(d.xpr.VertexBuffers()[1].dataSize, 0u);
}

TEST(XprParse, UnhandledVertexBuffers) {
    struct tCase {
        const char* what;
        tXprBuild build;
        size_t buffers;
        size_t messages;
    };
    tXprBuild first = ModelBuild();
    first.vertexHeadersFirst = true;
    tXprBuild extra = ModelBuild();
    extra.extraVertexHeaders = 2;
    tXprBuild kind = ModelBuild();
    kind.meshes[0].vertexKind = 4;
    tXprBuild noModel;
    noModel.extraVertexHeaders = 1;
    // A vertex buffer header takes the next mesh record from a counter. With no user data read yet
    // there is no record to take, so both headers are reported. Two headers too many leave the
    // first two buffers intact and give two messages.
    std::vector<tCase> cases = {{"headers before the user data", first, 0, 2},
                                {"more headers than mesh records", extra, 2, 2},
                                {"vertex kind above 3 (the counter stays, so mesh 0 is tried twice)", kind, 0, 2},
                                {"no user data", noModel, 0, 1}};
    for (auto& c : cases) {
        cParsedXpr p(BuildXpr(c.build));
        EXPECT_EQ(p.xpr.VertexBuffers().size(), c.buffers) << c.what;
        ASSERT_EQ(p.xpr.Messages().size(), c.messages) << c.what;
        for (const auto& m : p.xpr.Messages()) EXPECT_EQ(XprMessageCaption(m) + ("|" + m.text), "Error|Unhandled vertex buffer");
        // Vertex buffers that cannot be handled must not stop the walk: the texture records are
        // still all read.
        EXPECT_EQ(p.xpr.Textures().size(), c.build.textures.size()) << c.what;
    }
}

TEST(XprParse, TexturesOnlyStepsOverUserDataAndSkippedHeader) {
    tXprBuild b = ModelBuild();
    b.skippedResource = true;
    // The last argument asks for textures only. User data and vertex buffers are then stepped
    // over, and the walk must still arrive at the right texture records behind them.
    cParsedXpr p(BuildXpr(b), false, true, true);
    EXPECT_TRUE(p.xpr.UserData().empty());
    EXPECT_TRUE(p.xpr.VertexBuffers().empty());
    ASSERT_EQ(p.xpr.Textures().size(), 2u);
    EXPECT_EQ(p.xpr.Textures()[1].Pixels(), b.textures[1].pixels);
    // The same bytes parsed in full: the skipped resource must not use up a mesh record, so both
    // vertex buffers are found.
    cParsedXpr full(BuildXpr(b));
    EXPECT_EQ(full.xpr.VertexBuffers().size(), 2u);
    EXPECT_EQ(full.xpr.Textures().size(), 2u);
}

TEST(XprParse, ArchiveObjectReadsOnlyItsOwnBytesInOneRead) {
    tXprBuild b;
    b.textures = {Dxt(kFmtDxt1, 64, 64)};
    auto xpr = BuildXpr(b);
    // Different filler before and after the object, so a read that strays from it in either
    // direction would show in the pixels.
    std::vector<uint8_t> archive(4096, 0x11);
    archive.insert(archive.end(), xpr.begin(), xpr.end());
    archive.resize(archive.size() + 8192, 0x22);
    cXprScratchDir dir;
    WriteFile(dir.File("a.afs"), archive);
    cBinaryFile s(dir.File("a.afs"), cBinaryFile::eMode::Read);
    cXprFile x;
    cFaultInjector::Reset();
    x.Parse(s, 4096, uint32_t(xpr.size()), true, false);
    // The count runs from the reset just before the parse: the object is fetched in a single read,
    // not record by record.
    EXPECT_EQ(cFaultInjector::Calls(cFaultInjector::Read), 1);
    EXPECT_TRUE(x.InArchive());
    ASSERT_EQ(x.Textures().size(), 1u);
    EXPECT_EQ(x.Textures()[0].Pixels(), b.textures[0].pixels);

    // Cut the object short of its texture: the texture lies outside it and is refused,
    // even though the archive has bytes there.
    cXprFile cut;
    // Leaves 100 bytes after the 2048-byte header area, while the 64 x 64 DXT1 texture needs 2048.
    cut.Parse(s, 4096, 2048 + 100, true, false);
    EXPECT_TRUE(cut.Textures().empty());
    ASSERT_EQ(cut.Messages().size(), 1u);
    EXPECT_EQ(cut.Messages()[0].text, "Texture data lies outside the xpr (offset 0, size 2048)\n");

    // A loose file takes the file's length whatever size is passed.
    WriteFile(dir.File("l.xpr"), xpr);
    cBinaryFile l(dir.File("l.xpr"), cBinaryFile::eMode::Read);
    cXprFile loose;
    // The 7 must be ignored. Taken at its word, it would not even cover the header, and no texture
    // would be found.
    loose.Parse(l, 0, 7, false, false);
    EXPECT_EQ(loose.XprSize(), xpr.size());
    EXPECT_EQ(loose.Textures().size(), 1u);

    cFaultInjector::Reset();
    // A seek that fails is an exception with code 1, unlike damage in the data, which ends in a
    // result and messages.
    cFaultInjector::FailNth(cFaultInjector::Seek, 1);
    try {
        x.Parse(s, 4096, uint32_t(xpr.size()), true, false);
        ADD_FAILURE() << "no exception";
    } catch (const cQuillonError& e) {
        EXPECT_EQ(e.Code(), 1);
    }
    cFaultInjector::Reset();
}

TEST(XprParse, BadHeadersAndModelsAreRefusedCleanly) {
    // Exponents above 12 whose pixel data does not fit into the XPR.
    tXprBuild big;
    // Clears both exponents and sets each to 13. That is 8192 x 8192 at half a byte per texel, or
    // 33554432 bytes, the size named in the message, while the XPR holds just 8 bytes of pixels.
    big.textures = {{(MakeFormatWord(kFmtDxt1, 4, 4) & 0xF00FFFFFu) | 0x0DD00000u, std::vector<uint8_t>(8)}};
    cParsedXpr pb(BuildXpr(big));
    EXPECT_TRUE(pb.xpr.Textures().empty());
    EXPECT_EQ(pb.xpr.Messages().at(0).text, "Texture data lies outside the xpr (offset 0, size 33554432)\n");

    // A texture header cut by the end of the header area.
    tXprBuild one;
    one.textures = {Dxt(kFmtDxt1, 4, 4)};
    auto bytes = BuildXpr(one);
    // The header area now ends 10 bytes into the first record, too early for a whole texture
    // header.
    le::Put32(&bytes[8], 12 + 10);
    cParsedXpr ph(bytes);
    EXPECT_TRUE(ph.xpr.Textures().empty());

    // Mesh count far beyond the mesh table, and mesh offsets outside the XPR.
    auto model = BuildXpr(ModelBuild());
    auto counted = model;
    // The user data's payload starts at 20, after the 12-byte header and the 8 bytes of record
    // kind and size. The mesh count is its second word and the list of mesh offsets starts 20
    // bytes into it.
    le::Put32(&counted[20 + 4], 0x7FFFFFFF);
    cParsedXpr pc(counted);
    ASSERT_EQ(pc.xpr.UserData().size(), 1u);
    // The count must not be believed: meshes can come only from offsets that are really there.
    EXPECT_LE(pc.xpr.UserData()[0].meshes.size(), 200u);
    auto outside = model;
    le::Put32(&outside[20 + 20], 0xFFFFFF00u);
    cParsedXpr po(outside);
    EXPECT_TRUE(po.xpr.UserData()[0].meshes.empty());
    EXPECT_EQ(po.xpr.UserData()[0].problem, "Mesh record lies outside the xpr");

    // A material chain whose distance is 0 or points backwards ends at that block.
    for (uint32_t distance : {0u, 0xFFFFFF70u, 0x80000000u}) {
        auto chain = model;
        // Mesh offsets count from the start of the XPR, so the value serves directly as an index.
        // The first block follows the 160-byte mesh record, and its second word is the distance to
        // the next block.
        const uint32_t rec = le::U32(&chain[20 + 20]);
        le::Put32(&chain[rec + 160 + 4], distance);
        cParsedXpr pm(chain);
        EXPECT_EQ(pm.xpr.UserData()[0].meshes[0].materials.size(), 1u) << distance;
    }
    // A payload larger than the XPR: nothing to step over.
    auto payload = model;
    // Overwrites the payload size. The next record starts where the payload ends, so with this
    // size the texture records behind it cannot be found either.
    le::Put32(&payload[16], 0x7FFFFFF0u);
    cParsedXpr pp(payload);
    EXPECT_TRUE(pp.xpr.UserData().empty());
    EXPECT_TRUE(pp.xpr.Textures().empty());
    EXPECT_EQ(pp.xpr.Messages().at(0).text, "User data lies outside the xpr");
}

// How the walk went: Ok when it reaches the end marker (or the end of a header area whose
// records are whole), Damaged with the reason when it stops early; what came before the
// stop is kept either way.
TEST(XprParse, TheResultSaysWhetherTheWalkReachedTheEnd) {
    tXprBuild tex;
    tex.textures = {Dxt(kFmtDxt1, 4, 4), Dxt(kFmtDxt1, 8, 8)};
    const auto good = BuildXpr(tex);
    ASSERT_EQ(le::U32(&good[12]), kResTexture);
    // With the first record at 12, the second is at 32, the position that the expected messages
    // name, and the end marker is at 52.
    const uint32_t second = 12 + kResTextureBytes, end = 12 + 2 * kResTextureBytes;
    ASSERT_EQ(le::U32(&good[end]), kResEnd);
    struct tCase {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        const char* reason;  // empty: Ok
        size_t textures;
    };
    // A cut or unknown second record leaves the first texture in place, hence the count of 1. An
    // XPR that is too short for its header, or for the header area it announces, gives none,
    // because the walk does not begin.
    const tCase cases[] = {
        {"whole", [](auto&) {}, "", 2},
        {"shorter than the header", [](auto& v) { v.resize(11); }, "shorter than its header", 0},
        {"the second record cut by the header area", [&](auto& v) { le::Put32(&v[8], second + 10); },
         "The resource record at 32 runs past the header area", 1},
        {"an unknown kind", [&](auto& v) { le::Put32(&v[second], 0x12345678u); },
         "The resource record at 32 is of an unknown kind (0x12345678)", 1},
        {"the header area ends after the records", [&](auto& v) { le::Put32(&v[8], end); }, "", 2},
        {"the header area past the end", [&](auto& v) { v.resize(end); },
         "The header area runs past the end of the xpr", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Works on a copy, so one case's damage does not carry over into the next.
        auto bytes = good;
        c.change(bytes);
        cXprFile x;
        const tReadResult r = x.ParseBytes(bytes.data(), uint32_t(bytes.size()), false, false);
        // Checked apart from the text, because a search for part of a message cannot show that the
        // result is Ok.
        EXPECT_EQ(r.IsOk(), std::string(c.reason).empty()) << r.reason;
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        EXPECT_EQ(x.Textures().size(), c.textures);
    }
    // User data that does not lie inside the XPR.
    auto payload = BuildXpr(ModelBuild());
    le::Put32(&payload[16], 0x7FFFFFF0u);
    cXprFile x;
    EXPECT_EQ(x.ParseBytes(payload.data(), uint32_t(payload.size()), false, false).reason,
              "User data lies outside the xpr");
}

// Exponents 13 to 15 (8192 to 32768 pixels) are read when the pixel data lies inside the XPR.
TEST(XprParse, TexturesAboveFourThousandPixelsInsideTheXpr) {
    for (uint32_t e : {13u, 14u, 15u}) {
        SCOPED_TRACE(e);
        const uint32_t side = 1u << e;
        tXprBuild b;
        // The size is texels times bits per texel, not rounded up to whole 4 x 4 blocks: 8192 x 1
        // takes 4096 bytes in DXT1, and 1 x 8192 takes 8192 bytes in DXT4. The width exponent lies
        // in bits 20 to 23 and the height exponent in bits 24 to 27, so each is replaced on its
        // own.
        b.textures = {{(MakeFormatWord(kFmtDxt1, 1, 1) & ~0x00F00000u) | (e << 20), std::vector<uint8_t>(side / 2, 0x3C)},
                      {(MakeFormatWord(kFmtDxt4, 1, 1) & ~0x0F000000u) | (e << 24), std::vector<uint8_t>(side, 0xC3)},
                      Dxt(kFmtDxt1, 8, 8)};
        cParsedXpr p(BuildXpr(b));
        EXPECT_TRUE(p.xpr.Messages().empty());
        ASSERT_EQ(p.xpr.Textures().size(), 3u);
        const cXprTexture& wide = p.xpr.Textures()[0];
        const cXprTexture& tall = p.xpr.Textures()[1];
        EXPECT_EQ(wide.width, side);
        EXPECT_EQ(wide.height, 1u);
        EXPECT_EQ(wide.Pixels(), std::vector<uint8_t>(side / 2, 0x3C));
        EXPECT_EQ(tall.width, 1u);
        EXPECT_EQ(tall.height, side);
        EXPECT_EQ(tall.Pixels(), std::vector<uint8_t>(side, 0xC3));
    }
}

// A chain that moves on by less than a block: block A, block X 16 bytes after it (inside A),
// then the builder's second block, a block after A.
TEST(XprParse, MaterialChainMovesOnByShortDistances) {
    for (bool doa3 : {false, true}) {
        SCOPED_TRACE(doa3 ? "DOA3" : "standard");
        auto bytes = BuildXpr(ModelBuild(doa3));
        const uint32_t a = le::U32(&bytes[20 + 20]) + (doa3 ? kDoa3MeshRecordSize : kMeshRecordSize);
        // Standard blocks give the distance in bytes and DOA3 blocks in 4-byte words, so the byte
        // distances below are divided by the unit.
        const uint32_t block = doa3 ? kDoa3MaterialSize : kMaterialSize, unit = doa3 ? 4 : 1;
        le::Put32(&bytes[a + 4], 16 / unit);
        // Makes the word at a + 16 a block marker. Without it the chain would end there and the
        // second real block would not be reached.
        le::Put32(&bytes[a + 16], 0x80000000u);
        // From X it is the rest of a block to the builder's second one: 144 - 16 = 128 bytes, or
        // (4228 - 16) / 4 = 1053 words in the DOA3 layout.
        le::Put32(&bytes[a + 20], (block - 16) / unit);
        cParsedXpr p(bytes, doa3);
        ASSERT_EQ(p.xpr.UserData().size(), 1u);
        const auto& mats = p.xpr.UserData()[0].meshes.at(0).materials;
        ASSERT_EQ(mats.size(), 3u);
        EXPECT_EQ(mats[1].position, a + 16);
        // The chain arrives at the builder's own second block, whose texture number 1 shows that
        // the data there is still whole.
        EXPECT_EQ(mats[2].position, a + block);
        EXPECT_EQ(mats[2].TextureNumber(), 1u);
        EXPECT_EQ(p.xpr.VertexBuffers().size(), 2u);  // the meshes after it are all there
    }
}

// A user-data payload that runs on past the header area but lies inside the XPR is read;
// the walk ends with it, so the headers after it are not reached.
TEST(XprParse, UserDataPastTheHeaderAreaInsideTheXpr) {
    auto bytes = BuildXpr(ModelBuild());
    ASSERT_EQ(le::U32(&bytes[12]), kResUserData);
    // The end of the header area is now at 40, in the middle of the payload. The bounds of the
    // whole XPR decide whether the user data can be read, not those of the header area.
    le::Put32(&bytes[8], 12 + 8 + 20);  // the header area ends after the payload's first five words
    cParsedXpr p(bytes);
    EXPECT_TRUE(p.xpr.Messages().empty());
    ASSERT_EQ(p.xpr.UserData().size(), 1u);
    ASSERT_EQ(p.xpr.UserData()[0].meshes.size(), 2u);
    EXPECT_EQ(p.xpr.UserData()[0].meshes[0].materials.size(), 2u);
    EXPECT_EQ(p.xpr.UserData()[0].meshes[1].materials.size(), 1u);
    EXPECT_TRUE(p.xpr.Textures().empty());
    EXPECT_TRUE(p.xpr.VertexBuffers().empty());
}

TEST(XprParse, TruncationAndDamageSweepsStayInBounds) {
    for (bool doa3 : {false, true}) {
        auto bytes = BuildXpr(ModelBuild(doa3));
        // Starts with no bytes at all, and steps of 97 put the cuts at odd places inside records
        // as well as between them.
        for (size_t cut = 0; cut < bytes.size(); cut += 97) {
            cParsedXpr p(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut), doa3);
            // The count can only be bounded, since it depends on the cut. The main point is that
            // the parse returns without a crash or an exception.
            EXPECT_LE(p.xpr.Textures().size(), 2u);
        }
        // A fixed start value gives the same damage in every run, so a failure can be repeated.
        uint32_t seed = 12345;
        for (int round = 0; round < 60; ++round) {
            auto damaged = bytes;
            for (int k = 0; k < 8; ++k) {
                seed = seed * 1103515245u + 12345u;
                // Position and value come from separate bits of the seed, 8 to 18 and 24 to 31.
                // Only the first 2048 bytes are hit, where the header and the first records lie.
                damaged[(seed >> 8) % 2048] = uint8_t(seed >> 24);
            }
            cParsedXpr p(damaged, doa3);
            EXPECT_LE(p.xpr.Textures().size(), 2u);
        }
    }
}

TEST(XprParse, RealSamples) {
    QUILLON_NEED_SAMPLES();
    const std::string dir = std::string(QUILLON_SAMPLES_DIR) + "/xpr/";
    {
        cBinaryFile s(dir + "resource_dxt1_64.xpr", cBinaryFile::eMode::Read);
        ASSERT_TRUE(s.IsOpen());
        cXprFile x;
        const tReadResult r = x.Parse(s, 0, 0, true, false);
        EXPECT_TRUE(r.IsOk()) << r.reason;
        ASSERT_EQ(x.Textures().size(), 1u);
        const auto& t = x.Textures()[0];
        EXPECT_STREQ(t.fourCc, "DXT1");
        EXPECT_EQ(t.width, 64u);
        EXPECT_EQ(t.height, 64u);
        EXPECT_EQ(t.mipCount, 1u);
        EXPECT_EQ(t.dataSize, 2048u);
        // Can be read off by its digits: height exponent 6, width exponent 6, one mip level, then
        // format code 0x0C for DXT1. This agrees with the 64 x 64 checked above.
        EXPECT_EQ(t.formatWord, 0x06610c29u);
        EXPECT_TRUE(x.Messages().empty());
        cXprScratchDir out;
        EXPECT_TRUE(t.SaveDds(out.File("r.dds")));
        // A DDS file is a 128-byte header, its magic included, followed by the pixels.
        EXPECT_EQ(ReadFile(out.File("r.dds")).size(), 128u + 2048u);
    }
    {
        cBinaryFile s(dir + "debugfont_a4r4g4b4.xpr", cBinaryFile::eMode::Read);
        ASSERT_TRUE(s.IsOpen());
        // The texture must be the same in both layouts and with or without the user data, since
        // its record depends on neither.
        for (bool doa3 : {false, true})
            for (bool texturesOnly : {false, true}) {
                cXprFile x;
                x.SetLayout(doa3);
                const tReadResult r = x.Parse(s, 0, 0, true, texturesOnly);
                EXPECT_TRUE(r.IsOk()) << r.reason;
                // The swizzled A4R4G4B4 font: 128 x 256 texels of 2 bytes, from the data area's start.
                ASSERT_EQ(x.Textures().size(), 1u);
                const cXprTexture& t = x.Textures()[0];
                EXPECT_EQ(t.formatCode, 0x04u);
                EXPECT_EQ(t.width, 128u);
                EXPECT_EQ(t.height, 256u);
                EXPECT_EQ(t.dataSize, 128u * 256 * 2);
                EXPECT_EQ(t.FormatName(), "A4R4G4B4");
                // The font's user data may give rise to messages, so only those about textures
                // count as a failure here.
                for (const auto& m : x.Messages()) EXPECT_NE(m.about, tXprMessage::eAbout::Texture) << m.text;
                if (!texturesOnly) {
                    ASSERT_EQ(x.UserData().size(), 1u);
                    EXPECT_EQ(x.UserData()[0].payloadSize, 0x934u);
                }
            }
    }
}

TEST(XprParse, MeshesSharingOneLongChainCannotMultiplyMemory) {
    // 2000 mesh offsets that all name the same record with a chain of 100 blocks: honest
    // copies would be 2000 x 100 blocks; the parse stops at a few times the XPR's size.
    const uint32_t n = 2000, blocks = 100;
    // The head and the offset table, then one mesh record with its chain. The 4 zero bytes at the
    // end are no block marker, so the chain stops after block 100.
    std::vector<uint8_t> payload(20 + 4 * n + kMeshRecordSize + blocks * kMaterialSize + 4, 0);
    le::Put32(&payload[4], n);
    // The offsets count from the start of the XPR, so the position of the payload has to be added
    // to the place inside it.
    const uint32_t record = kModelFileBase + 20 + 4 * n;
    for (uint32_t i = 0; i < n; ++i) le::Put32(&payload[20 + 4 * i], record);
    for (uint32_t k = 0; k < blocks; ++k) {
        uint8_t* b = &payload[20 + 4 * n + kMeshRecordSize + k * kMaterialSize];
        le::Put32(b, 0x80000000u);
        le::Put32(b + 4, kMaterialSize);
    }
    std::vector<uint8_t> bytes(12, 0);
    bytes.resize(12 + 8);
    le::Put32(&bytes[12], kResUserData);
    le::Put32(&bytes[16], uint32_t(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    // Four bytes of 0xFF form the end marker. The header area and the XPR both end right after it.
    bytes.resize(bytes.size() + 4, 0xFF);
    le::Put32(&bytes[8], uint32_t(bytes.size()));
    le::Put32(&bytes[4], uint32_t(bytes.size()));
    cParsedXpr p(bytes);
    ASSERT_EQ(p.xpr.UserData().size(), 1u);
    const auto& ud = p.xpr.UserData()[0];
    // Adds up what the parse copied. The file has 22608 bytes, while 2000 copies of 160 + 100 x
    // 144 = 14560 bytes would come to about 29 million.
    uint64_t copied = 0;
    for (const auto& m : ud.meshes) copied += kMeshRecordSize + m.materials.size() * kMaterialSize;
    EXPECT_LE(copied, cXprUserData::CopyBudget(uint32_t(bytes.size())));
    // The limit must leave room for ordinary models: at least ten meshes are kept and the first
    // still has its whole chain. The problem text says why the rest is absent.
    EXPECT_GE(ud.meshes.size(), 10u);
    EXPECT_EQ(ud.meshes[0].materials.size(), blocks);
    EXPECT_EQ(ud.problem, "Too many meshes and material blocks in the model");
}

/*
 * Builds small XPR archives in memory, exports the model in them to numbered mdl, vtf and dds
 * files, and rebuilds an archive from those files with the parsed original as template. The
 * rebuilt bytes are parsed again and compared with the source, both as resources and as raw
 * layout. Failure tests export a good set first, spoil one thing in it, and expect an exact
 * message and cause. Each set lives in its own scratch folder, and an export has to succeed before
 * its rebuild means anything.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/le.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_builder.h"
#include "xpr/xpr_rebuild.h"
#include "xpr_test_util.h"

using namespace quillon;
using namespace quillon::test;

namespace {
// The byte pattern depends on the vertex kind as well as the position, so buffers of different
// kinds differ from the first byte and a swap would show. Values wrap at 256. Each entry of
// textures becomes one material that refers to that texture number.
tBuildMesh Mesh(uint32_t kind, uint32_t count, std::vector<uint32_t> textures) {
    tBuildMesh m;
    m.vertexKind = kind;
    m.vertexCount = count;
    m.vertices.resize(size_t(VertexStride(kind)) * count);
    for (size_t i = 0; i < m.vertices.size(); ++i) m.vertices[i] = uint8_t(i * 13 + kind);
    for (uint32_t t : textures) m.materials.push_back({t, false, 1, {0, 0, 0}});
    return m;
}

// The sizes are chosen so that padding is needed: 100 vertices of 40 bytes give 4000, and 5 of 36
// bytes give 180. The materials name textures 0, 2 and 1, so three dds files are expected.
tXprBuild Car() {
    tXprBuild b;
    b.withModel = true;
    b.meshes = {Mesh(2, 100, {0, 2}), Mesh(1, 5, {1})};
    // The extra 0x30000000 sets the top four bits of the format word, which the rebuild must bring
    // back to 0.
    b.textures = {{MakeFormatWord(kFmtDxt1, 64, 32, 7) | 0x30000000u, DemoPixels(kFmtDxt1, 64, 32), 0x1234, 0x5678},
                  {MakeFormatWord(kFmtDxt4, 16, 16), DemoPixels(kFmtDxt4, 16, 16)},
                  {MakeFormatWord(kFmtDxt2, 8, 32), DemoPixels(kFmtDxt2, 8, 32)}};
    return b;
}

// Gives the smallest e for which 2^e reaches side: 8 gives 3 and 8192 gives 13, while 0 and 1 both
// give 0. The side must not exceed 2^31, or the shift would run past the 32-bit word.
uint32_t ExponentOf2(uint32_t side) {
    uint32_t e = 0;
    while ((1u << e) < side) ++e;
    return e;
}

// The rebuild's reason ("" when it went), its cause in cause when given.
std::string Rebuild(cXprFile& tpl, const std::string& folder, const std::string& out, const std::string& name = "car",
                    eCause* cause = nullptr) {
    const tReadResult made = RebuildXpr(name, tpl, folder, out);
    // Success, an empty reason and eCause::None must always go together. Checking it here covers
    // every rebuild made through this helper, and being non-fatal it still lets the caller compare
    // the text.
    EXPECT_EQ(made.IsOk(), made.reason.empty()) << made.reason;
    EXPECT_EQ(made.IsOk(), made.cause == eCause::None) << made.reason;
    if (cause) *cause = made.cause;
    return made.reason;
}
}  // namespace

TEST(XprRebuild, ExportThenRebuildGivesTheSameResources) {
    cParsedXpr car(BuildXpr(Car()));
    cXprScratchDir set;
    ASSERT_TRUE(ExportModel(car.xpr, "car", set.Path()));
    for (const char* f : {"car.00.mdl", "car.00.vtf", "car.01.vtf", "car.00.dds", "car.01.dds", "car.02.dds"})
        EXPECT_TRUE(std::filesystem::exists(set.File(f))) << f;
    // The vtf holds the bare vertices without a header: 100 × 40 bytes.
    EXPECT_EQ(ReadFile(set.File("car.00.vtf")).size(), 4000u);
    EXPECT_EQ(ReadFile(set.File("car.00.mdl")), car.xpr.UserData()[0].payload);

    const std::string out = set.File("out.xpr");
    ASSERT_EQ(Rebuild(car.xpr, set.Path(), out), "");
    auto bytes = ReadFile(out);
    cParsedXpr re(bytes);
    ASSERT_EQ(re.xpr.Textures().size(), 3u);
    ASSERT_EQ(re.xpr.VertexBuffers().size(), 2u);
    for (size_t i = 0; i < 3; ++i) {
        const auto& a = car.xpr.Textures()[i];
        const auto& b = re.xpr.Textures()[i];
        EXPECT_EQ(a.Pixels(), b.Pixels());
        EXPECT_TRUE(a.HasSameShape(b));
        EXPECT_EQ(b.word3, a.word3);
        EXPECT_EQ(b.word5, a.word5);
        // Low byte from the template; code, one level, exponents; third exponent 0.
        EXPECT_EQ(b.formatWord, RebuildFormatWord(a.formatWord, a.formatCode, a.width, a.height));
        EXPECT_EQ(b.mipCount, 1u);
    }
    // Read from the top: third exponent 0, height 2^5 = 32, width 2^6 = 64, one level, code 0x0C,
    // and the low byte 0x29 kept from the template.
    EXPECT_EQ(re.xpr.Textures()[0].formatWord, 0x05610C29u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(re.xpr.VertexBuffers()[i].data, car.xpr.VertexBuffers()[i].data);
    EXPECT_EQ(re.xpr.UserData()[0].payload, car.xpr.UserData()[0].payload);

    // Layout: magic, sizes, 0xAD fills, alignments, data offsets.
    const uint32_t headerSize = le::U32(&bytes[8]);
    EXPECT_EQ(le::U32(&bytes[0]), 0x30525058u);
    EXPECT_EQ(le::U32(&bytes[4]), bytes.size());
    EXPECT_EQ(bytes.size() % 2048, 0u);
    EXPECT_EQ(headerSize % 2048, 0u);
    EXPECT_EQ(le::U32(&bytes[12]), 0x80000000u);
    const uint32_t payload = le::U32(&bytes[16]);
    // Skips the 12-byte file header plus the user data's type word and size word, then the payload
    // itself, to reach the first vertex buffer record.
    size_t at = 20 + payload;
    EXPECT_EQ(le::U32(&bytes[at]), 0x00800001u);
    EXPECT_EQ(le::U32(&bytes[at + 4]), 0u);
    // Vertex buffer records take 12 bytes, so at + 16 is the second record's data offset. It is
    // 4000 because buffers follow one another without padding.
    EXPECT_EQ(le::U32(&bytes[at + 16]), 4000u);
    at += 24;
    EXPECT_EQ(le::U32(&bytes[at]), 0x00040001u);
    EXPECT_EQ(le::U32(&bytes[at + 4]), 4224u);  // 4000 + 180 filled up to a multiple of 128
    // Three texture records of 20 bytes each lead to the end marker.
    at += 60;
    EXPECT_EQ(le::U32(&bytes[at]), 0xFFFFFFFFu);
    for (size_t i = at + 4; i < headerSize; ++i) ASSERT_EQ(bytes[i], 0xAD) << i;
    // The 44 bytes between the last vertex and the first texture are fill too.
    for (size_t i = headerSize + 4180; i < headerSize + 4224; ++i) ASSERT_EQ(bytes[i], 0xAD) << i;
    // Textures are packed without gaps: 64 x 32 DXT1 at half a byte per texel is 1024 bytes, and
    // 16 x 16 DXT4 and 8 x 32 DXT2 at one byte per texel are 256 each.
    const size_t texEnd = headerSize + 4224 + 1024 + 256 + 256;
    EXPECT_EQ(re.xpr.Textures()[2].dataOffset + re.xpr.Textures()[2].dataSize + headerSize, texEnd);
    for (size_t i = texEnd; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0xAD) << i;

    // A DDS file edited to another size rebuilds with the new exponents.
    cXprTexture t = car.xpr.Textures()[1];
    // 32 x 8 has as many texels as 16 x 16, so the 256 bytes of pixels still fit the new shape.
    t.width = 32;
    t.height = 8;
    t.SaveDds(set.File("car.01.dds"));
    ASSERT_EQ(Rebuild(car.xpr, set.Path(), out), "");
    cParsedXpr sized(ReadFile(out));
    EXPECT_EQ(sized.xpr.Textures()[1].width, 32u);
    EXPECT_EQ(sized.xpr.Textures()[1].height, 8u);
}

TEST(XprRebuild, FailureMessages) {
    cParsedXpr car(BuildXpr(Car()));
    struct tCase {
        eCause cause;
        const char* text;
        // Damages a freshly exported set just before the rebuild. A plain function pointer is
        // enough because the lambdas capture nothing.
        void (*spoil)(const cXprScratchDir&);
        bool badOutput = false;
    };
    // Both a second mdl and no mdl break the rule of exactly one. For dds files the count is
    // judged before the contents, so an extra empty file is a count mismatch; renaming 02 to 09
    // keeps the count at three and fails only when number 02 is loaded.
    const tCase cases[] = {
        {eCause::Unsupported, "Only Single Model file supported", [](const cXprScratchDir& d) { WriteFile(d.File("car.01.mdl"), {1, 2}); }},
        {eCause::Unsupported, "Only Single Model file supported", [](const cXprScratchDir& d) { std::filesystem::remove(d.File("car.00.mdl")); }},
        {eCause::Mismatch, "Wrong file count for vtf files", [](const cXprScratchDir& d) { std::filesystem::remove(d.File("car.01.vtf")); }},
        {eCause::Mismatch, "VTF File format does not agree with model",
         [](const cXprScratchDir& d) {
             auto v = ReadFile(d.File("car.00.vtf"));
             v.pop_back();
             WriteFile(d.File("car.00.vtf"), v);
         }},
        {eCause::Mismatch, "VTF File format does not agree with model",
         [](const cXprScratchDir& d) {
             // There are still two vtf files, so the count check passes and the wrong number is
             // what gets caught.
             std::filesystem::rename(d.File("car.01.vtf"), d.File("car.07.vtf"));
         }},
        {eCause::Mismatch, "Number of textures does not match model", [](const cXprScratchDir& d) { std::filesystem::remove(d.File("car.02.dds")); }},
        {eCause::Mismatch, "Number of textures does not match model", [](const cXprScratchDir& d) { WriteFile(d.File("car.03.dds"), {}); }},
        {eCause::CannotOpen, "Unable to load dds file",
         [](const cXprScratchDir& d) { std::filesystem::rename(d.File("car.02.dds"), d.File("car.09.dds")); }},
        {eCause::Unsupported, "Unsupported dds file car.01.dds: texture 1 has the type \"DXT3\"; only DXT1, DXT2 and DXT4 are rebuilt",
         [](const cXprScratchDir& d) {
             auto v = ReadFile(d.File("car.01.dds"));
             // Byte 84 of a DDS file is the four-character code of its pixel format.
             std::memcpy(&v[84], "DXT3", 4);
             WriteFile(d.File("car.01.dds"), v);
         }},
        {eCause::CannotWrite, "Unable to open output xpr file", [](const cXprScratchDir&) {}, true},
    };
    for (const auto& c : cases) {
        cXprScratchDir set;
        ASSERT_TRUE(ExportModel(car.xpr, "car", set.Path()));
        c.spoil(set);
        const std::string out = c.badOutput ? set.File("no/such/folder/out.xpr") : set.File("out.xpr");
        eCause cause = eCause::None;
        EXPECT_EQ(Rebuild(car.xpr, set.Path(), out, "car", &cause), c.text);
        EXPECT_EQ(cause, c.cause) << c.text;
    }
}

// A side above 4096 fits the format word's 4-bit exponent (8192 is 2^13): what export-model
// writes, the rebuild reads back, up to 32768. A DDS file edited past what a format word can
// hold is refused with the texture, its size and the limit.
TEST(XprRebuild, SidesUpTo32768RoundTripAndLargerOnesAreNamed) {
    struct tCase {
        uint32_t code, width, height;
    };
    const tCase sides[] = {{kFmtDxt1, 8192, 8}, {kFmtDxt2, 4, 16384}, {kFmtDxt4, 32768, 4}};
    for (const auto& c : sides) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        tXprBuild b;
        b.withModel = true;
        b.meshes = {Mesh(0, 1, {0})};
        // The pixel data has the full size of the wide texture although the format word still says
        // 4 x 4; the patch below makes the two agree.
        b.textures = {{MakeFormatWord(c.code, 4, 4), std::vector<uint8_t>(size_t(PixelDataSize(c.code, c.width, c.height)), 0x5A)}};
        // The builder's exponents stop at 4096: the wide side's exponent goes in by hand.
        auto bytes = BuildXpr(b);
        // Parsed only to learn where the texture's format word lies in the bytes.
        cParsedXpr probe(bytes);
        const uint32_t wordAt = probe.xpr.Textures().at(0).headerPos + 8;
        // Clears both exponent fields, bits 20 to 27, and sets them anew: 8192 x 8 gives 13 and 3,
        // which is 0x03D00000. Code, levels and low byte stay as they were.
        le::Put32(&bytes[wordAt], (le::U32(&bytes[wordAt]) & ~0x0FF00000u) | (ExponentOf2(c.width) << 20) |
                                      (ExponentOf2(c.height) << 24));
        cParsedXpr x(bytes);
        ASSERT_EQ(x.xpr.Textures().size(), 1u);
        ASSERT_EQ(x.xpr.Textures()[0].width, c.width);
        cXprScratchDir set;
        ASSERT_TRUE(ExportModel(x.xpr, "big", set.Path()));
        ASSERT_EQ(Rebuild(x.xpr, set.Path(), set.File("out.xpr"), "big"), "");
        cParsedXpr re(ReadFile(set.File("out.xpr")));
        ASSERT_EQ(re.xpr.Textures().size(), 1u);
        EXPECT_EQ(re.xpr.Textures()[0].width, c.width);
        EXPECT_EQ(re.xpr.Textures()[0].height, c.height);
        EXPECT_EQ(re.xpr.Textures()[0].Pixels(), x.xpr.Textures()[0].Pixels());
    }

    cParsedXpr car(BuildXpr(Car()));
    struct tRefusal {
        uint32_t width;
        const char* text;
    };
    // 65536 is a power of two but needs exponent 16, more than four bits hold; 24 is no power of
    // two. 32 passes both rules, yet 32 x 16 DXT4 takes 512 bytes against the 256 stored.
    const tRefusal refusals[] = {
        {65536, "Unsupported dds file car.01.dds: texture 1 is 65536 x 16; each side must be a power of two from 1 to "
                "32768"},
        {24, "Unsupported dds file car.01.dds: texture 1 is 24 x 16; each side must be a power of two from 1 to 32768"},
        {32, "Unsupported dds file car.01.dds: texture 1 is 32 x 16 DXT4, which takes 512 bytes of pixel data, but the "
             "file says 256"},
    };
    for (const auto& r : refusals) {
        cXprScratchDir set;
        ASSERT_TRUE(ExportModel(car.xpr, "car", set.Path()));
        auto dds = ReadFile(set.File("car.01.dds"));
        // The width is the 32-bit value at byte 16 of a DDS file; the rest of the header and the
        // pixels stay untouched.
        le::Put32(&dds[16], r.width);
        WriteFile(set.File("car.01.dds"), dds);
        EXPECT_EQ(Rebuild(car.xpr, set.Path(), set.File("out.xpr")), r.text);
    }
}

TEST(XprRebuild, TextureCountFollowsTheHighestNumber) {
    struct tCase {
        std::vector<tBuildMesh> meshes;
        int dds;
    };
    // Materials naming 0, 3 and 1 call for four files, though none names 2. A model whose
    // materials name no texture still calls for one.
    const std::vector<tCase> cases = {{{Mesh(0, 2, {0, 3}), Mesh(0, 1, {1})}, 4}, {{Mesh(0, 2, {})}, 1}};
    for (const auto& c : cases) {
        tXprBuild b;
        b.withModel = true;
        b.meshes = c.meshes;
        for (int i = 0; i < c.dds; ++i)
            b.textures.push_back({MakeFormatWord(kFmtDxt1, 8, 8), DemoPixels(kFmtDxt1, 8, 8)});
        cParsedXpr x(BuildXpr(b));
        cXprScratchDir set;
        ASSERT_TRUE(ExportModel(x.xpr, "m", set.Path()));
        EXPECT_EQ(Rebuild(x.xpr, set.Path(), set.File("o.xpr"), "m"), "");
        // Leaves three files of four, or none of one, and both must be refused.
        std::filesystem::remove(set.File("m.00.dds"));
        EXPECT_EQ(Rebuild(x.xpr, set.Path(), set.File("o.xpr"), "m"), "Number of textures does not match model");
    }
}

TEST(XprRebuild, ExportModelFailures) {
    tXprBuild plain;
    plain.textures = {{MakeFormatWord(kFmtDxt1, 8, 8), DemoPixels(kFmtDxt1, 8, 8)}};
    cParsedXpr x(BuildXpr(plain));
    cXprScratchDir set;
    tReadResult exported = ExportModel(x.xpr, "p", set.Path());
    EXPECT_EQ(exported.reason, "No model in xpr file");
    EXPECT_EQ(exported.cause, eCause::Invalid);
    // The missing model is noticed before anything is written.
    EXPECT_TRUE(std::filesystem::is_empty(set.Path()));

    cParsedXpr car(BuildXpr(Car()));
    exported = ExportModel(car.xpr, "car", set.File("missing"));
    EXPECT_EQ(exported.reason, "Unable to open mdl file for output");
    EXPECT_EQ(exported.cause, eCause::CannotWrite);

    // A vtf that cannot be created: the textures are still written.
    std::filesystem::create_directories(set.File("car.00.vtf"));
    exported = ExportModel(car.xpr, "car", set.Path());
    EXPECT_EQ(exported.reason, "Unable to open vtf file for output");
    EXPECT_EQ(exported.cause, eCause::CannotWrite);
    EXPECT_FALSE(std::filesystem::exists(set.File("car.01.vtf")));
    EXPECT_TRUE(std::filesystem::exists(set.File("car.02.dds")));
}

TEST(XprRebuild, FindNumberedFilesCountsTwoCharacterNumbers) {
    cXprScratchDir d;
    for (const char* f : {"car.00.dds", "car.01.dds", "car.100.dds", "car.xx.dds", "car.01.vtf", "cars.00.dds"})
        WriteFile(d.File(f), {});
    std::filesystem::create_directories(d.File("car.02.dds"));
    std::vector<std::string> paths;
    // The three are 00, 01 and xx: two characters are required, but they need not be digits. The
    // three-character number, the other extension, the other base name and the folder called
    // car.02.dds do not count.
    EXPECT_EQ(FindNumberedFiles(d.Path(), "car", "dds", paths), 3);
    EXPECT_EQ(paths.front(), d.File("car.00.dds"));
}

TEST(XprRebuild, OneVertexBufferOf4000BytesPutsTheTextureAt4096) {
    tXprBuild b;
    b.withModel = true;
    b.meshes = {Mesh(2, 100, {0})};
    b.textures = {{MakeFormatWord(kFmtDxt1, 8, 8), DemoPixels(kFmtDxt1, 8, 8)}};
    cParsedXpr x(BuildXpr(b));
    cXprScratchDir set;
    ASSERT_TRUE(ExportModel(x.xpr, "one", set.Path()));
    ASSERT_EQ(Rebuild(x.xpr, set.Path(), set.File("o.xpr"), "one"), "");
    cParsedXpr re(ReadFile(set.File("o.xpr")));
    ASSERT_EQ(re.xpr.Textures().size(), 1u);
    // 4000 rounded up to a multiple of 128 is 32 × 128 = 4096.
    EXPECT_EQ(re.xpr.Textures()[0].dataOffset, 4096u);
    EXPECT_EQ(re.xpr.HeaderSize(), 2048u);
}

TEST(XprRebuild, BaseNamesThatLeaveTheFolderAreRefused) {
    tXprBuild b;
    b.withModel = true;
    b.meshes = {Mesh(0, 1, {0})};
    b.textures = {{MakeFormatWord(kFmtDxt1, 8, 8), DemoPixels(kFmtDxt1, 8, 8)}};
    cParsedXpr x(BuildXpr(b));
    cXprScratchDir set;
    // Separators of either kind, the parent folder and an empty name are refused by export and
    // rebuild alike, and the scratch folder must still be empty after all of them.
    for (const char* name : {"../car", "a/b", "a\\b", "..", ""}) {
        const tReadResult exported = ExportModel(x.xpr, name, set.Path());
        EXPECT_EQ(exported.reason, std::string("Invalid base name ") + name);
        EXPECT_EQ(exported.cause, eCause::Invalid);
        EXPECT_EQ(RebuildXpr(name, x.xpr, set.Path(), set.File("o.xpr")).cause, eCause::Invalid) << name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(set.Path()));
}

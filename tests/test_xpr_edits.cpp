/*
 * Checks the edits made in place in an XPR: a new format word for a texture, new pixels, and the
 * transparency words of material blocks. The helpers describe a small XPR, the builder turns it
 * into bytes, and the test parses them, runs an edit and compares the bytes before and after.
 * Comparing whole files, not just the edited spot, is what exposes a stray write. The parsed
 * objects are checked as well, since an edit has to keep them in step with the bytes; several
 * tests parse the changed bytes again for that. Other cases cover refusals, an injected write
 * fault, an XPR inside an archive and one parsed without keeping its pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/error.h"
#include "core/le.h"
#include "support/faulty_source.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_builder.h"
#include "xpr/xpr_edits.h"
#include "xpr_test_util.h"

using namespace quillon;
using namespace quillon::test;

namespace {
// Bytes that differ between two equal-length files, as [first, last] positions.
std::vector<size_t> Diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Lists every differing index in rising order, so front() is the lowest one and the list can
    // be compared directly with a sorted list of expected positions. Unequal lengths fail the
    // test, and the common part is still compared.
    std::vector<size_t> out;
    EXPECT_EQ(a.size(), b.size());
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) out.push_back(i);
    return out;
}

// Texture 0 takes 64 bytes (four DXT2 blocks of 16) and texture 1 takes 32768 (4096 DXT1 blocks of
// 8). The format word of texture 1 also carries a mip count of 9, which an edit must keep.
tXprBuild Textures256() {
    tXprBuild b;
    b.textures = {{MakeFormatWord(kFmtDxt2, 8, 8), DemoPixels(kFmtDxt2, 8, 8)},
                  {MakeFormatWord(kFmtDxt1, 256, 256, 9), DemoPixels(kFmtDxt1, 256, 256)}};
    return b;
}

// The first half of the materials goes to the first mesh and the rest to the second, so four
// materials give two and two. A search for a texture therefore has to cross from one mesh to the
// next.
tXprBuild Materials(bool doa3, std::vector<tBuildMaterial> mats) {
    tXprBuild b;
    b.doa3 = doa3;
    b.withModel = true;
    tBuildMesh m1, m2;
    m1.materials.assign(mats.begin(), mats.begin() + mats.size() / 2);
    m2.materials.assign(mats.begin() + mats.size() / 2, mats.end());
    b.meshes = {m1, m2};
    // Three textures of one 8-byte block each, so texture numbers 0 to 2 exist.
    for (int i = 0; i < 3; ++i) b.textures.push_back({MakeFormatWord(kFmtDxt1, 4, 4), std::vector<uint8_t>(8, 0)});
    return b;
}
}  // namespace

TEST(XprEdits, ApplyTextureChangeWritesOnlyTheFormatWord) {
    cParsedXpr p(BuildXpr(Textures256()));
    const auto before = p.Bytes();
    // A reference, not a copy: the checks after the edit see whether the texture object itself was
    // updated.
    const cXprTexture& t = p.xpr.Textures()[1];
    const uint32_t pos = t.headerPos;
    // DXT1 256 x 256 to DXT4 256 x 128: 32768 bytes both.
    EXPECT_TRUE(cXprEdits(p.xpr).ApplyTextureChange(1, 0, 8, "DXT4"));
    const auto after = p.Bytes();
    // The format word is the four bytes from headerPos + 8, so positions 8 to 11 of the texture
    // header are the only ones allowed to differ.
    for (size_t at : Diff(before, after)) {
        EXPECT_GE(at, pos + 8);
        EXPECT_LT(at, pos + 12);
    }
    const uint32_t word = le::U32(&after[pos + 8]);
    // The mask clears byte 1, the format code, and byte 3, which holds the height exponent. The
    // new values are code 0x0F and exponent 7, for 128 rows. Byte 2 stays 0x89: width exponent 8
    // and 9 mip levels; the last term names that width again and changes nothing.
    EXPECT_EQ(word, (MakeFormatWord(kFmtDxt1, 256, 256, 9) & 0x00FF00FFu) | 0x07000F00u | 0x00800000u);
    EXPECT_EQ(HeightExponentOf(word), 7u);
    EXPECT_EQ(FormatCodeOf(word), 0x0Fu);
    EXPECT_EQ(MipCountOf(word), 9u);  // kept: the further levels are untouched
    EXPECT_EQ(t.height, 128u);
    EXPECT_STREQ(t.fourCc, "DXT4");
    EXPECT_EQ(t.dataSize, 32768u);
    EXPECT_TRUE(p.xpr.Messages().empty());

    // The changed file parses to the changed texture.
    cParsedXpr again(after);
    EXPECT_EQ(again.xpr.Textures()[1].height, 128u);
    EXPECT_STREQ(again.xpr.Textures()[1].fourCc, "DXT4");

    // Width and height trade places.
    EXPECT_TRUE(cXprEdits(p.xpr).ApplyTextureChange(1, 8, 9, ""));
    // The size arguments are exponents plus one, with 0 for "keep": 8 gives a width of 2^7 = 128
    // and 9 a height of 2^8 = 256. DXT4 takes one byte per texel, so 128 x 256 is again 32768
    // bytes and passes the size check.
    EXPECT_EQ(WidthExponentOf(le::U32(&p.Bytes()[pos + 8])), 7u);
    EXPECT_EQ(HeightExponentOf(le::U32(&p.Bytes()[pos + 8])), 8u);
}

TEST(XprEdits, ApplyTextureChangeRefusalsWriteNothing) {
    struct tCase {
        size_t index;
        int w, h;
        const char* type;
        eCause cause;
        const char* text;
    };
    // Width argument 10 means 512, and 512 x 256 DXT1 at half a byte per texel is 65536 bytes.
    // DXT2 at one byte per texel makes 65536 of 256 x 256. Index 5 is past the two textures.
    // Argument 14 would be exponent 13, which the edit refuses although the parser can read such a
    // texture.
    const tCase cases[] = {
        {1, 10, 0, "", eCause::Mismatch,
         "Old image size is 32768 new size is 65536. Not applying changes. You must make new image size the same "
         "as old size. All changes aborted"},
        {1, 0, 0, "DXT2", eCause::Mismatch,
         "Old image size is 32768 new size is 65536. Not applying changes. You must make new image size the same "
         "as old size. All changes aborted"},
        {5, 1, 0, "", eCause::Invalid, "No such texture. All changes aborted"},
        {1, 14, 0, "", eCause::Invalid, "Unknown size or type. All changes aborted"},
        {1, 0, 0, "DXT3", eCause::Invalid, "Unknown size or type. All changes aborted"},
    };
    for (const auto& c : cases) {
        // A fresh XPR for each case, so a write by one refusal cannot hide in the next case's
        // starting bytes.
        cParsedXpr p(BuildXpr(Textures256()));
        const auto before = p.Bytes();
        // A copy, because the edit works on the original object; a reference would compare that
        // object with itself.
        const cXprTexture copy = p.xpr.Textures()[1];
        const tReadResult refused = cXprEdits(p.xpr).ApplyTextureChange(c.index, c.w, c.h, c.type);
        EXPECT_FALSE(refused);
        EXPECT_EQ(p.Bytes(), before);
        // The refusal is the edit's answer, in words and by kind; the caller shows it.
        EXPECT_EQ(refused.cause, c.cause) << c.text;
        EXPECT_EQ(refused.reason, c.text);
        EXPECT_TRUE(p.xpr.Messages().empty());
        EXPECT_EQ(p.xpr.Textures()[1].formatWord, copy.formatWord);
    }
    cParsedXpr p(BuildXpr(Textures256()));
    const auto before = p.Bytes();
    // A request that changes nothing is accepted, not refused, and leaves the bytes as they are.
    EXPECT_TRUE(cXprEdits(p.xpr).ApplyTextureChange(1, 0, 0, ""));
    EXPECT_EQ(p.Bytes(), before);
}

TEST(XprEdits, ReplaceTextureDataWritesExactlyItsPixels) {
    cParsedXpr p(BuildXpr(Textures256()));
    const auto before = p.Bytes();
    const cXprTexture& t = p.xpr.Textures()[0];
    // Ten bytes more than the texture holds: the surplus must be dropped, not written over
    // whatever follows the texture.
    std::vector<uint8_t> fresh(t.dataSize + 10, 0x5A);
    cXprEdits(p.xpr).ReplaceTextureData(0, fresh);
    const auto after = p.Bytes();
    // A texture's dataOffset counts from the end of the header area, so the header size has to be
    // added to get a position in the XPR.
    const size_t start = p.xpr.HeaderSize() + t.dataOffset;
    // Goes over the whole file, inside and outside the texture. Outside, the first wrong byte ends
    // the test, which avoids thousands of failures from a misplaced write.
    for (size_t i = 0; i < after.size(); ++i) {
        if (i >= start && i < start + t.dataSize)
            EXPECT_EQ(after[i], 0x5A);
        else
            ASSERT_EQ(after[i], before[i]) << i;
    }
    EXPECT_EQ(t.Pixels(), std::vector<uint8_t>(t.dataSize, 0x5A));
    // Three bytes cannot fill the texture. Too little data is an exception, where too much is
    // merely cut off.
    EXPECT_THROW(cXprEdits(p.xpr).ReplaceTextureData(0, std::vector<uint8_t>(3)), cQuillonError);

    // Inside an archive the write lands at the object's offset.
    cXprScratchDir dir;
    auto xpr = BuildXpr(Textures256());
    // Puts 4096 bytes of filler before the XPR, so an edit that forgot the object's offset would
    // write into the filler or at the wrong place in the XPR.
    std::vector<uint8_t> archive(4096, 0x11);
    archive.insert(archive.end(), xpr.begin(), xpr.end());
    WriteFile(dir.File("a.afs"), archive);
    cBinaryFile s(dir.File("a.afs"), cBinaryFile::eMode::ReadWrite);
    cXprFile x;
    x.Parse(s, 4096, uint32_t(xpr.size()), true, false);
    cXprEdits(x).ReplaceTextureData(0, fresh);
    // The file is read back separately from the stream, so the written bytes have to be flushed
    // first.
    s.Flush();
    auto changed = ReadFile(dir.File("a.afs"));
    auto diffs = Diff(archive, changed);
    ASSERT_FALSE(diffs.empty());
    EXPECT_EQ(diffs.front(), 4096 + start);

    cFaultInjector::Reset();
    // The first write from here on fails, and the edit must pass that on as an exception with code
    // 5 instead of returning as if the pixels were stored.
    cFaultInjector::FailNth(cFaultInjector::Write, 1);
    try {
        cXprEdits(x).ReplaceTextureData(0, fresh);
        ADD_FAILURE();
    } catch (const cQuillonError& e) {
        EXPECT_EQ(e.Code(), 5);
    }
    cFaultInjector::Reset();
}

TEST(XprEdits, AnXprParsedWithoutPixelsTakesTheSameTexturesAndWritesTheSameBytes) {
    // A refused format and a texture whose data would run past the XPR among the taken ones.
    tXprBuild b = Textures256();
    // The refused format sits between two good textures and takes no number, so the 256 x 256
    // texture, now third in the builder's list, is still texture 1 after the parse.
    b.textures.insert(b.textures.begin() + 1, {MakeFormatWord(0x0B, 4, 4), std::vector<uint8_t>(64, 1)});
    // A 1024 x 1024 DXT1 texture needs 524288 bytes but gets none here, so its data would run past
    // the end of the XPR.
    b.textures.push_back({MakeFormatWord(kFmtDxt1, 1024, 1024), {}});
    const std::vector<uint8_t> bytes = BuildXpr(b);

    // Textures only (the parse then reads only the header area), and the whole XPR.
    for (const bool texturesOnly : {false, true}) {
        SCOPED_TRACE(texturesOnly ? "textures only" : "the whole XPR");
        cParsedXpr whole(bytes);
        cXprScratchDir dir;
        const std::string path = dir.File("bare.xpr");
        WriteFile(path, bytes);
        cBinaryFile stream(path, cBinaryFile::eMode::ReadWrite);
        cXprFile bare;
        // Has to be set before the parse, because the parse is what decides whether pixels are
        // copied.
        bare.SetPixelsKept(false);
        bare.Parse(stream, 0, 0, true, texturesOnly);

        ASSERT_EQ(whole.xpr.Textures().size(), 2u);
        ASSERT_EQ(whole.xpr.Messages().size(), 2u) << "the two refusals";
        ASSERT_EQ(bare.Textures().size(), 2u);
        EXPECT_EQ(bare.Messages().size(), 2u);
        for (size_t i = 0; i < bare.Textures().size(); ++i) {
            const cXprTexture &a = bare.Textures()[i], &w = whole.xpr.Textures()[i];
            EXPECT_TRUE(w.HasPixels());
            EXPECT_FALSE(a.HasPixels());
            EXPECT_EQ(a.dataOffset, w.dataOffset);
            EXPECT_EQ(a.formatWord, w.formatWord);
            // Offsets, format words, shape and room must agree, since an edit on the XPR without
            // pixels has nothing else to tell it where to write and how much.
            EXPECT_TRUE(a.HasSameShape(w));
            EXPECT_EQ(bare.TextureRoom(i), whole.xpr.TextureRoom(i));
        }
        const std::vector<uint8_t> fresh(whole.xpr.Textures()[1].dataSize, 0xC3);
        cXprEdits(whole.xpr).ReplaceTextureData(1, fresh);
        // The same edit runs on both. The one without pixels must find its place from the offsets
        // alone, and the two files must then match byte for byte.
        cXprEdits(bare).ReplaceTextureData(1, fresh);
        stream.Flush();
        EXPECT_EQ(ReadFile(path), whole.Bytes());
        EXPECT_FALSE(bare.Textures()[1].HasPixels()) << "no copy of the pixels is made afterwards either";
    }
}

TEST(XprEdits, DescribeTransparencyTexts) {
    auto m = [](uint32_t tex, uint32_t f30, bool bit) { return tBuildMaterial{tex, bit, f30, {0, 0, 0}}; };
    struct tCase {
        std::vector<tBuildMaterial> mats;
        uint32_t texture;
        bool bitMode;
        std::string text;
        bool any;
    };
    const std::vector<tCase> cases = {
        {{m(2, 1, false), m(2, 1, false), m(0, 0, false), m(2, 0, false)}, 2, false, "\?\?\?(3)", true},
        {{m(2, 1, false), m(2, 1, false), m(0, 0, false), m(2, 1, false)}, 2, false, "yes(3)", true},
        {{m(2, 0, false), m(2, 0, false)}, 2, false, "no(2)", true},
        {{m(1, 1, false), m(0, 0, false)}, 1, false, "yes", true},
        {{m(1, 0, false), m(0, 0, false)}, 1, false, "no", true},
        {{m(1, 0, false), m(0, 0, false)}, 2, false, "no", false},
        {{m(1, 0, true), m(1, 0, true)}, 1, true, "yes(2)", true},
        {{m(1, 0, true), m(1, 0, false)}, 1, true, "\?\?\?(2)", true},
    };
    for (const auto& c : cases) {
        cParsedXpr p(BuildXpr(Materials(false, c.mats)));
        std::string text;
        EXPECT_EQ(p.xpr.DescribeTransparency(c.texture, text, c.bitMode), c.any) << c.text;
        EXPECT_EQ(text, c.text);
    }
    auto d = [](uint32_t tex, uint32_t a, uint32_t b, uint32_t c) { return tBuildMaterial{tex, false, 0, {a, b, c}}; };
    const std::vector<tCase> doa3 = {
        {{d(1, 1, 0, 1), d(0, 0, 0, 0)}, 1, false, "\?\?\?", true},
        {{d(1, 1, 1, 1), d(0, 0, 0, 0)}, 1, false, "yes", true},
        {{d(1, 1, 1, 1), d(1, 0, 0, 0)}, 1, false, "\?\?\?(2)", true},
        {{d(1, 0, 0, 0), d(1, 1, 0, 1)}, 1, false, "no(2)", true},  // mixed counts as off
        {{d(1, 0, 0, 0), d(0, 0, 0, 0)}, 2, false, "no", false},
        {{d(1, 1, 2, 3), d(1, 4, 5, 6)}, 1, true, "4,5,6", false},
        {{d(1, 1, 2, 3), d(0, 4, 5, 6)}, 2, true, "?,?,?", false},
    };
    for (const auto& c : doa3) {
        // The second argument selects the DOA3 layout. It has to match the layout the bytes were
        // built with, or the blocks would be looked for at the wrong places.
        cParsedXpr p(BuildXpr(Materials(true, c.mats)), true);
        std::string text;
        EXPECT_EQ(p.xpr.DescribeTransparency(c.texture, text, c.bitMode), c.any) << c.text;
        EXPECT_EQ(text, c.text);
    }
}

TEST(XprEdits, SetTransparencyWritesOnlyTheSelectedBlocks) {
    for (bool doa3 : {false, true})
        for (bool bitMode : {false, true}) {
            // Materials 0 and 2 use texture 1, and the split puts one of them into each mesh. The
            // other two must stay untouched.
            std::vector<tBuildMaterial> mats = {{1, false, 0, {0, 0, 0}}, {0, false, 0, {0, 0, 0}},
                                                {1, false, 0, {0, 0, 0}}, {2, false, 0, {0, 0, 0}}};
            cParsedXpr p(BuildXpr(Materials(doa3, mats)), doa3);
            const auto before = p.Bytes();
            cXprEdits(p.xpr).SetTransparency(1, true, bitMode);
            const auto after = p.Bytes();
            std::vector<size_t> expected;
            for (const auto& mesh : p.xpr.UserData()[0].meshes)
                for (const auto& mat : mesh.materials)
                    if (mat.TextureNumber() == 1) {
                        // The values go from 0 to 1 in little-endian words, so just the lowest
                        // byte of a word differs. That is byte 0 or byte 120 of a standard block,
                        // and bytes 104, 112 and 116 of a DOA3 block.
                        if (!doa3)
                            expected.push_back(mat.position + (bitMode ? 0 : 120));
                        else
                            for (uint32_t w : {26u, 28u, 29u}) expected.push_back(mat.position + w * 4);
                    }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(Diff(before, after), expected) << doa3 << bitMode;
            std::string text;
            p.xpr.DescribeTransparency(1, text, bitMode);
            EXPECT_EQ(text, doa3 && bitMode ? "1,1,1" : "yes(2)");
            // The flags all started at 0, so switching them off again must give back the original
            // bytes exactly.
            cXprEdits(p.xpr).SetTransparency(1, false, bitMode);
            EXPECT_EQ(p.Bytes(), before);
            cXprEdits(p.xpr).SetTransparency(7, true, bitMode);  // no material uses texture 7
            EXPECT_EQ(p.Bytes(), before);
        }
}

namespace {
// Looks at the first mesh of the first model. The at() calls throw if the parse found neither, so
// a failed parse shows up as a test failure and not as a read outside the list.
std::vector<uint32_t> TextureNumbers(const cXprFile& x) {
    std::vector<uint32_t> out;
    for (const auto& m : x.UserData().at(0).meshes.at(0).materials) out.push_back(m.TextureNumber());
    return out;
}
}  // namespace

// Blocks closer than a block's length: a flag word that lies inside another block of the
// chain (120 bytes apart, word 30 is the next block's marker; 8 bytes apart, it is a later
// block's texture number) is not written, the material is named, and the model keeps its
// blocks and texture numbers. Only the flag words of the other materials change.
TEST(XprEdits, FlagWordsInsideAnotherBlockAreNotWritten) {
    struct tCase {
        uint32_t distance;
        bool bitMode;
        std::vector<uint32_t> writable;  // the blocks whose flag word lies in no other block
    };
    // With blocks 120 bytes apart, word 30 of blocks 0 to 2 is the start of the next block, and
    // word 0 of blocks 1 to 3 lies inside the block before. With 8 bytes, word 30 of block 3 is at
    // 24 + 120 = 144, still inside block 1, which covers 8 to 151, so no word 30 can be written.
    // At a full block's length nothing overlaps.
    const tCase cases[] = {
        {120, false, {3}},  // the last block's word 30 is the word that ends the chain
        {120, true, {0}},
        {8, false, {}},
        {8, true, {0}},
        {kMaterialSize, false, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.distance) + (c.bitMode ? " bit mode" : " word 30"));
        uint32_t chainAt = 0;
        cParsedXpr p(ChainXpr(c.distance, chainAt));
        // The loops below rely on this: texture t is used by block t alone, so editing texture t
        // touches one block.
        ASSERT_EQ(TextureNumbers(p.xpr), (std::vector<uint32_t>{0, 1, 2, 3}));
        const auto before = p.Bytes();
        // What the flags read before (in the 8-byte chain word 30 of block 0 is the texture
        // number 1 of block 1, and so reads as on).
        std::vector<std::string> was(4);
        for (uint32_t t = 0; t < 4; ++t) p.xpr.DescribeTransparency(t, was[t], c.bitMode);
        std::vector<size_t> expected;
        for (uint32_t t = 0; t < 4; ++t) {
            const bool writable = std::count(c.writable.begin(), c.writable.end(), t) != 0;
            // The edit returns the materials it did not write, so an empty list means the flag was
            // set.
            const auto refused = cXprEdits(p.xpr).SetTransparency(t, true, c.bitMode);
            if (writable) {
                EXPECT_TRUE(refused.empty()) << t;
                // Positions are added in rising order because t rises, which is the order in which
                // Diff lists them.
                expected.push_back(chainAt + t * c.distance + (c.bitMode ? 0 : 120));
            } else {
                ASSERT_EQ(refused.size(), 1u) << t;
                EXPECT_EQ(refused[0].Name(), "material " + std::to_string(t) + " of mesh 0");
            }
        }
        const auto after = p.Bytes();
        EXPECT_EQ(Diff(before, after), expected);
        cParsedXpr again(after);
        EXPECT_EQ(TextureNumbers(again.xpr), (std::vector<uint32_t>{0, 1, 2, 3}));
        for (uint32_t t = 0; t < 4; ++t) {
            const bool writable = std::count(c.writable.begin(), c.writable.end(), t) != 0;
            // Checks the edited object and a fresh parse of its bytes, so the object cannot claim
            // a flag that the file does not hold.
            for (const cXprFile* x : {&p.xpr, &again.xpr}) {
                std::string text;
                x->DescribeTransparency(t, text, c.bitMode);
                EXPECT_EQ(text, writable ? "yes" : was[t]) << t;
            }
        }
    }
}

// The undo record of an edit covers the words it writes and no more: the format word of a
// texture header, word 0 or word 30 of a standard block, words 26 and 28 to 29 of a DOA3 block.
TEST(XprEdits, EditsWriteOnlyTheWordsTheyChange) {
    using tRanges = std::vector<std::pair<uint64_t, uint64_t>>;
    tRanges ranges;
    // The edit calls this with the position and length of each range it is about to change; the
    // test only collects them.
    auto keep = [&ranges](uint64_t at, uint64_t n) { ranges.emplace_back(at, n); };
    {
        cParsedXpr p(BuildXpr(Textures256()));
        ASSERT_TRUE(cXprEdits(p.xpr, keep).ApplyTextureChange(1, 0, 8, "DXT4"));
        EXPECT_EQ(ranges, (tRanges{{p.xpr.Textures()[1].headerPos + 8u, 4}}));
    }
    for (bool doa3 : {false, true})
        for (bool bitMode : {false, true}) {
            SCOPED_TRACE(std::string(doa3 ? "doa3" : "standard") + (bitMode ? " bit mode" : ""));
            cParsedXpr p(BuildXpr(Materials(doa3, {{1, false, 0, {0, 0, 0}}, {0, false, 0, {0, 0, 0}}})), doa3);
            const uint64_t at = p.xpr.UserData()[0].meshes[0].materials[0].position;
            cXprEdits edits(p.xpr, keep);
            ranges.clear();
            edits.SetTransparency(1, true, bitMode);
            // In a DOA3 block word 26 is at byte 104, and words 28 and 29 lie side by side from
            // byte 112, so they are reported as one range of 8 bytes. A standard block has a
            // single range of 4.
            const tRanges want = doa3 ? tRanges{{at + 104, 4}, {at + 112, 8}} : tRanges{{at + (bitMode ? 0 : 120), 4}};
            EXPECT_EQ(ranges, want);
            // Setting what is already set writes nothing.
            ranges.clear();
            edits.SetTransparency(1, true, bitMode);
            EXPECT_TRUE(ranges.empty());
        }
}

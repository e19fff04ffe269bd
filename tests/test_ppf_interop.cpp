// Patches between Quillon and other PPF 3.0 tools: a .tol made by Quillon and exported is
// applied by an independent applier (tests/support/ppf3_apply.py); PPF 3.0 files built by
// hand, with and without block check and undo data, are imported and applied by Quillon.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/le.h"
#include "patch/patch_region.h"
#include "patch/ppf_interop.h"
#include "support/patch_fixtures.h"
#include "support/run_program.h"

namespace quillon::test {
namespace {

// From the source folder the build names: __FILE__ is relative when the compiler cache
// rewrites paths to the build folder.
const std::string kApplier = (std::filesystem::path(QUILLON_TESTS_DIR) / "support" / "ppf3_apply.py").string();

std::string Python() { return FindWorkingProgram({"python3", "/usr/bin/python3"}, {"-c", "import struct"}); }

// A hand-built PPF 3.0 patch.
struct tPpfRecord {
    uint64_t offset;
    tBytes data;
};
tBytes BuildPpf(const std::vector<tPpfRecord>& records, const tBytes& original, uint8_t imageType, bool blockCheck,
                bool undo, const std::string& fileId = {}) {
    tBytes p = {'P', 'P', 'F', '3', '0', 2};
    const std::string desc = "Made by hand for a test";
    for (size_t i = 0; i < 50; ++i) p.push_back(i < desc.size() ? uint8_t(desc[i]) : ' ');
    p.push_back(imageType);
    p.push_back(blockCheck ? 1 : 0);
    p.push_back(undo ? 1 : 0);
    p.push_back(0);
    if (blockCheck) {
        const size_t at = imageType == 0 ? 0x9320 : 0x80A0;
        p.insert(p.end(), original.begin() + long(at), original.begin() + long(at + 1024));
    }
    for (const auto& r : records) {
        uint8_t off[8];
        le::Put64(off, r.offset);
        p.insert(p.end(), off, off + 8);
        p.push_back(uint8_t(r.data.size()));
        p.insert(p.end(), r.data.begin(), r.data.end());
        if (undo) p.insert(p.end(), original.begin() + long(r.offset), original.begin() + long(r.offset + r.data.size()));
    }
    if (!fileId.empty()) {
        const std::string begin = "@BEGIN_FILE_ID.DIZ", end = "@END_FILE_ID.DIZ";
        p.insert(p.end(), begin.begin(), begin.end());
        p.insert(p.end(), fileId.begin(), fileId.end());
        p.insert(p.end(), end.begin(), end.end());
        p.push_back(uint8_t(fileId.size()));
        p.push_back(uint8_t(fileId.size() >> 8));
    }
    return p;
}

tBytes Patched(tBytes bytes, const std::vector<tPpfRecord>& records) {
    for (const auto& r : records) std::copy(r.data.begin(), r.data.end(), bytes.begin() + long(r.offset));
    return bytes;
}

TEST(PpfInterop, ExportedPatchAppliesWithAnIndependentApplier) {
    const std::string python = Python();
    if (python.empty()) GTEST_SKIP() << "python3 is not installed";
    cScratchDir dir;
    // Changes: single bytes, a run of 300 (two records), the last bytes, a run across the
    // 1 MiB chunk boundary.
    const tBytes original = PatternBytes((1u << 20) + 4096, 7);
    tBytes modified = original;
    for (size_t i : {size_t(0), size_t(17), size_t(5000)}) modified[i] ^= 0x5A;
    for (size_t i = 10000; i < 10300; ++i) modified[i] = uint8_t(~modified[i]);
    for (size_t i = (1u << 20) - 6; i < (1u << 20) + 10; ++i) modified[i] ^= 0xFF;
    for (size_t i = modified.size() - 3; i < modified.size(); ++i) modified[i] ^= 0x01;
    WriteBytes(dir.File("o.bin"), original);
    WriteBytes(dir.File("m.bin"), modified);
    {
        cPatchRegion orig(dir.File("o.bin"), false), mod(dir.File("m.bin"), false);
        ASSERT_TRUE(mod.Generate(orig, dir.File("p.tol")));
    }

    const tRunResult exported = Cli({"export-ppf", dir.File("p.tol"), dir.File("p.ppf")});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const tBytes tol = ReadBytes(dir.File("p.tol"));
    EXPECT_EQ(ReadBytes(dir.File("p.ppf")), tBytes(tol.begin() + 72, tol.end()));

    WriteBytes(dir.File("t.bin"), original);
    const tRunResult applied = RunProgram({python, kApplier, dir.File("p.ppf"), dir.File("t.bin")});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_EQ(ReadBytes(dir.File("t.bin")), modified);
}

TEST(PpfInterop, HandMadePpfImportsAndApplies) {
    const tBytes original = PatternBytes(40000, 3);
    const std::vector<tPpfRecord> records = {
        {0, {0xAA}}, {100, tBytes(255, 0x11)}, {355, {1, 2, 3}}, {39990, tBytes(10, 0xEE)}};
    const tBytes expected = Patched(original, records);
    struct tCase {
        const char* what;
        uint8_t imageType;
        bool blockCheck, undo;
        std::string fileId;
    } cases[] = {
        {"plain, BIN image", 0, false, false, ""},
        {"block check, GI image", 1, true, false, ""},
        {"undo data", 1, false, true, ""},
        {"block check and undo, BIN image", 0, true, true, ""},
        {"file description trailer", 1, false, true, "Quillon test patch\r\nline two"},
    };
    const std::string python = Python();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cScratchDir dir;
        const tBytes ppf = BuildPpf(records, original, c.imageType, c.blockCheck, c.undo, c.fileId);
        WriteBytes(dir.File("in.ppf"), ppf);
        const tRunResult imported =
            Cli({"import-ppf", dir.File("in.ppf"), dir.File("in.tol"), "--length", std::to_string(original.size())});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;

        // The header of ours in front of the PPF bytes, trailer left out.
        const tBytes tol = ReadBytes(dir.File("in.tol"));
        ASSERT_GE(tol.size(), 132u);
        EXPECT_EQ(std::memcmp(tol.data(), "TOLVPATC", 8), 0);
        EXPECT_EQ(le::U32(tol.data() + 8), 72u);
        EXPECT_EQ(le::U32(tol.data() + 12), 0u);
        EXPECT_EQ(le::U32(tol.data() + 16), original.size());
        EXPECT_EQ(le::U32(tol.data() + 20), original.size());
        EXPECT_EQ(tBytes(tol.begin() + 24, tol.begin() + 72), tBytes(48, 0));
        const size_t trailer = c.fileId.empty() ? 0 : 18 + c.fileId.size() + 16 + 2;
        EXPECT_EQ(tBytes(tol.begin() + 72, tol.end()), tBytes(ppf.begin(), ppf.end() - long(trailer)));

        WriteBytes(dir.File("t.bin"), original);
        {
            cPatchRegion target(dir.File("t.bin"), true);
            ASSERT_TRUE(target.Apply(dir.File("in.tol")));
        }
        EXPECT_EQ(ReadBytes(dir.File("t.bin")), expected);

        // The same in memory: the same .tol bytes, applied the same way.
        cMemorySource ppfBytes(ppf), tolBytes, inMemory(original);
        tPpfInfo info;
        const tReadResult inMemoryImport = ImportPpf(ppfBytes, "in.ppf", uint32_t(original.size()), tolBytes, &info);
        ASSERT_TRUE(inMemoryImport) << inMemoryImport.reason;
        EXPECT_EQ(tolBytes.Bytes(), tol);
        EXPECT_EQ(info.fileIdTrailer, !c.fileId.empty());
        cPatchRegion region(inMemory, 0, uint32_t(original.size()), "memory");
        ASSERT_TRUE(region.Apply(tolBytes, "in.tol"));
        EXPECT_EQ(inMemory.Bytes(), expected);

        // The independent applier reads the hand-made file the same way.
        if (!python.empty()) {
            WriteBytes(dir.File("u.bin"), original);
            const tRunResult r = RunProgram({python, kApplier, dir.File("in.ppf"), dir.File("u.bin")});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(ReadBytes(dir.File("u.bin")), expected);
        }
    }
}

// A trailer is only what follows the last record: a last record whose new bytes end in
// "@END_FILE_ID.DIZ" and two more bytes is a record. Exported, it gets an empty trailer
// behind it, so that a reader looking only at the file's end finds where the records end.
TEST(PpfInterop, ARecordThatEndsLikeATrailerIsARecord) {
    cScratchDir dir;
    const tBytes original(3000, 0xEE);
    tBytes modified = original;
    const std::string tail = std::string("@END_FILE_ID.DIZ") + char(5) + char(1);
    std::copy(tail.begin(), tail.end(), modified.end() - long(tail.size()));
    modified[100] = 0x11;
    WriteBytes(dir.File("o.bin"), original);
    WriteBytes(dir.File("m.bin"), modified);
    {
        cPatchRegion orig(dir.File("o.bin"), false), mod(dir.File("m.bin"), false);
        ASSERT_TRUE(mod.Generate(orig, dir.File("p.tol")));
    }
    const tBytes tol = ReadBytes(dir.File("p.tol"));
    ASSERT_EQ(tBytes(tol.end() - long(tail.size()), tol.end()), tBytes(tail.begin(), tail.end()));

    const tRunResult exported = Cli({"export-ppf", dir.File("p.tol"), dir.File("p.ppf")});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    tBytes expected(tol.begin() + 72, tol.end());
    const std::string empty = "@BEGIN_FILE_ID.DIZ@END_FILE_ID.DIZ";
    expected.insert(expected.end(), empty.begin(), empty.end());
    expected.insert(expected.end(), {0, 0});
    EXPECT_EQ(ReadBytes(dir.File("p.ppf")), expected);
    if (const std::string python = Python(); !python.empty()) {
        WriteBytes(dir.File("t.bin"), original);
        const tRunResult applied = RunProgram({python, kApplier, dir.File("p.ppf"), dir.File("t.bin")});
        ASSERT_EQ(applied.exitCode, 0) << applied.err;
        EXPECT_EQ(ReadBytes(dir.File("t.bin")), modified);
    }
    // Back in, the empty trailer is left out again and the records are whole.
    const tRunResult imported = Cli({"import-ppf", dir.File("p.ppf"), dir.File("back.tol"), "--length", "3000"});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    const tBytes back = ReadBytes(dir.File("back.tol"));
    EXPECT_EQ(tBytes(back.begin() + 72, back.end()), tBytes(tol.begin() + 72, tol.end()));

    // A hand-made PPF whose last record ends so is taken whole, and applies.
    const std::vector<tPpfRecord> records = {{10, {1, 2}}, {2000, tBytes(tail.begin(), tail.end())}};
    WriteBytes(dir.File("hand.ppf"), BuildPpf(records, original, 0, false, false));
    const tRunResult hand = Cli({"import-ppf", dir.File("hand.ppf"), dir.File("hand.tol"), "--length", "3000"});
    ASSERT_EQ(hand.exitCode, 0) << hand.err;
    WriteBytes(dir.File("h.bin"), original);
    {
        cPatchRegion target(dir.File("h.bin"), true);
        ASSERT_TRUE(target.Apply(dir.File("hand.tol")));
    }
    EXPECT_EQ(ReadBytes(dir.File("h.bin")), Patched(original, records));
}

TEST(PpfInterop, RefusesWhatItCannotCarry) {
    cScratchDir dir;
    const tBytes original = PatternBytes(4000, 5);
    tBytes cut = BuildPpf({{10, {1, 2, 3, 4}}}, original, 1, false, false);
    cut.pop_back();
    tBytes method = BuildPpf({}, original, 1, false, false);
    method[5] = 1;
    tBytes trailer = BuildPpf({{10, {1}}}, original, 1, false, false, "text");
    trailer[trailer.size() - 2] = 200;  // the text length no longer finds the begin marker
    tBytes shortCheck = BuildPpf({}, original, 1, false, false);
    shortCheck[57] = 1;  // says 1024 bytes of block check data follow, but the file ends
    struct tCase {
        const char* what;
        tBytes ppf;
        std::string length;
        const char* message;
        eReadStatus status = eReadStatus::Damaged;
    } cases[] = {
        {"record past the region", BuildPpf({{3998, {1, 2, 3}}}, original, 1, false, false), "4000", "past the end"},
        {"record cut short", cut, "4000", "cut short"},
        {"not PPF", tBytes(100, 'x'), "4000", "not a PPF 3.0 patch", eReadStatus::NotThisFormat},
        {"PPF 2 encoding", method, "4000", "encoding method 1", eReadStatus::NotThisFormat},
        {"block check data cut short", shortCheck, "4000", "block check"},
        {"damaged trailer", trailer, "4000", "file description"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reader's answer, from memory; its reason is what the command line prints.
        cMemorySource bytes(c.ppf);
        tPpfInfo info;
        const tReadResult read = ReadPpfLayout(bytes, "in.ppf", 0, std::stoul(c.length), info);
        EXPECT_EQ(read.status, c.status);
        EXPECT_NE(read.reason.find(c.message), std::string::npos) << read.reason;
        WriteBytes(dir.File("in.ppf"), c.ppf);
        // The import refuses with the reader's answer, its kind and its words.
        const tReadResult imported = ImportPpf(dir.File("in.ppf"), dir.File("out.tol"), uint32_t(std::stoul(c.length)));
        EXPECT_EQ(imported.cause, read.cause);
        EXPECT_NE(imported.reason.find(c.message), std::string::npos) << imported.reason;
        const tRunResult r = Cli({"import-ppf", dir.File("in.ppf"), dir.File("out.tol"), "--length", c.length});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.File("out.tol")));
        EXPECT_FALSE(std::filesystem::exists(dir.File("out.tol.quillon.part")));
    }
    // A length of 0 is a usage error; a file that is not a .tol is not exported.
    WriteBytes(dir.File("in.ppf"), BuildPpf({}, original, 1, false, false));
    EXPECT_EQ(Cli({"import-ppf", dir.File("in.ppf"), dir.File("out.tol"), "--length", "0"}).exitCode, 2);
    const tRunResult notTol = Cli({"export-ppf", dir.File("in.ppf"), dir.File("out.ppf")});
    EXPECT_EQ(notTol.exitCode, 1);
    EXPECT_NE(notTol.err.find("is not a .tol patch"), std::string::npos) << notTol.err;
    EXPECT_EQ(ExportPpf(dir.File("in.ppf"), dir.File("out.ppf")).cause, eCause::NotThisFormat);
    EXPECT_EQ(ExportPpf(dir.File("none.tol"), dir.File("out.ppf")).cause, eCause::CannotOpen);
    EXPECT_EQ(ImportPpf(dir.File("in.ppf"), dir.File("out.tol"), 0).cause, eCause::Invalid);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.ppf")));
    // Exporting onto the patch itself would destroy it.
    const tRunResult self = Cli({"import-ppf", dir.File("in.ppf"), dir.File("in.ppf"), "--length", "4000"});
    EXPECT_EQ(self.exitCode, 1);
    EXPECT_EQ(ImportPpf(dir.File("in.ppf"), dir.File("in.ppf"), 4000).cause, eCause::Invalid);
    EXPECT_EQ(ReadBytes(dir.File("in.ppf")), BuildPpf({}, original, 1, false, false));
}

}  // namespace
}  // namespace quillon::test

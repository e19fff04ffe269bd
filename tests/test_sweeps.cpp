// Truncation and damage sweeps over every reader: each fixture is cut at every 64 bytes (at
// every byte when it is under 1 KiB) and damaged at random bytes with a fixed seed. Every
// variant must give a clean refusal or a clean result: no crash, no read outside the input
// (the sanitizers watch), no exception but the reader's own codes, and no single allocation
// larger than the input could account for.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/demo_parts.h"
#include "app/object_tree.h"
#include "cat/cat_file.h"
#include "core/afs_file.h"
#include "core/binary_file.h"
#include "core/error.h"
#include "patch/patch_region.h"
#include "tests/support/afs_builder.h"
#include "tests/support/cat_builder.h"
#include "tests/support/dds_image.h"
#include "tests/support/samples.h"
#include "texture/dds_decoder.h"
#include "texture/dxt_encoder.h"
#include "xpr/xpr_builder.h"
#include "xpr/xpr_file.h"
#include "xpr/xpr_model.h"
#include "xpr/xpr_texture.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUILLON_WATCH_ALLOCATIONS 1
// The address sanitizer's runtime calls these hooks on every allocation.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace fs = std::filesystem;
using namespace quillon;

namespace {

using tBytes = std::vector<uint8_t>;

// ---- largest single allocation while a reader runs ----

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};

#ifdef QUILLON_WATCH_ALLOCATIONS
void OnMalloc(const volatile void*, size_t size) {
    if (!g_watching.load(std::memory_order_relaxed)) return;
    size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}
void OnFree(const volatile void*) {}
const bool g_hooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
#else
const bool g_hooked = false;
#endif

class cAllocationWatch {
public:
    cAllocationWatch() {
        g_largest = 0;
        g_watching = true;
    }
    ~cAllocationWatch() { g_watching = false; }
    size_t Largest() const { return g_largest.load(); }
};

// What an input of n bytes may make a reader allocate at once: a few times its size (the
// decoder's output is 8 times the DXT1 data), plus the fixed work buffers and stream buffers.
size_t AllocationCap(size_t n) { return 16 * n + (2u << 20); }

// ---- fixtures and readers ----

struct tFixture {
    std::string name;
    tBytes bytes;
};

// Runs a reader over one variant. Returns "" for a clean outcome, else what was wrong.
// intact is the fixture the variant was made from.
using tRun = std::function<std::string(const tBytes& variant, const tBytes& intact)>;

struct tReader {
    std::string name;
    std::function<std::vector<tFixture>()> fixtures;
    tRun run;
    bool samples = false;  // the fixtures are real sample files: skipped without their folder
};

tBytes ReadSample(const std::string& relative) { return fixture::ReadBytes(test::SamplesDir() / relative); }

// A scratch folder for the files readers need, one per test.
const fs::path& Scratch() {
    static const fs::path dir = fixture::TempDir("sweeps");
    return dir;
}

std::string WriteScratch(const std::string& name, const tBytes& bytes) {
    fs::path p = Scratch() / name;
    fixture::WriteBytes(p, bytes);
    return p.string();
}

// The whole file in one read (the patch sweep reads its target back thousands of times).
tBytes ReadWhole(const std::string& path) {
    tBytes out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long n = std::ftell(f);
        if (n > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
            out.resize(size_t(n));
            out.resize(std::fread(out.data(), 1, out.size(), f));
        }
    }
    std::fclose(f);
    return out;
}

std::string Fail(const std::string& what) { return what; }

// AFS: cAfsFile::Load on the file, then what the window reads from a loaded archive.
std::vector<tFixture> AfsFixtures() {
    std::vector<tFixture> out;
    {
        fixture::cAfsBuilder b(fixture::SmallAfsLayout(0x40));
        b.Add("one.bin", std::string(40, 'a'));
        out.push_back({"one_object", b.Build()});
    }
    {
        fixture::cAfsBuilder b(fixture::SmallAfsLayout(0x80));
        b.Add("e_kas.xpr", std::string(100, 'x')).Add("e_kas.cat", std::string(33, 'c')).Add("title.bin", "t");
        b.Objects()[1].dirLength = 1000;  // a directory length that disagrees with the table
        out.push_back({"three_objects", b.Build()});
    }
    {
        fixture::cAfsBuilder b(fixture::SmallAfsLayout(0x80));
        b.Layout().pointerBeforeFirst = false;
        b.Layout().pointerAfterTable = true;
        b.Add("a.bin", std::string(20, '1')).Add("b.bin", std::string(20, '2'));
        out.push_back({"pointer_after_table", b.Build()});
    }
    {
        fixture::cAfsBuilder b(fixture::SmallAfsLayout(0x40));
        b.Layout().withDirectory = false;
        b.Add("", std::string("XPR0") + std::string(20, '1')).Add("", std::string(20, '2'));
        out.push_back({"no_directory", b.Build()});
    }
    return out;
}

std::vector<tFixture> AfsSampleFixtures() {
    return {{"sample_tiny_unaligned", ReadSample("afs/tiny_unaligned.afs")},
            {"sample_pointer_after_table", ReadSample("afs/pointer_after_table.afs")}};
}

std::string RunAfs(const tBytes& v, const tBytes&) {
    const std::string path = WriteScratch("sweep.afs", v);
    cBinaryFile stream(path, cBinaryFile::eMode::Read);
    if (!stream.IsOpen()) return Fail("scratch file cannot be opened");
    cAfsFile afs;
    tReadResult rc;
    try {
        rc = afs.Load(stream);
    } catch (const cQuillonError& e) {
        return e.Code() == kErrSeek ? "" : Fail("unexpected code " + std::to_string(e.Code()));
    }
    if (!rc.IsOk()) {
        if (afs.Count() != 0 || !afs.Table().empty() || !afs.Directory().empty()) return Fail("refused but kept records");
        if (rc.reason.empty()) return Fail("refused without a reason");
        return "";
    }
    const uint32_t n = afs.Count();
    if (n == 0 || afs.Table().size() != n || afs.Directory().size() != n || afs.MaxSizes().size() != n)
        return Fail("arrays disagree with the count");
    if (uint64_t(n) * 8 > v.size()) return Fail("more objects than the table could hold");
    if (afs.HasDirectory() &&
        (afs.DirectoryOffset() > v.size() || uint64_t(n) * 48 > v.size() - afs.DirectoryOffset()))
        return Fail("directory outside the file");
    if (!afs.HasDirectory() && afs.DirectoryOffset() != 0) return Fail("a directory offset without a directory");
    const tDescriptions none;
    for (uint32_t i = 0; i < n; ++i) {
        (void)ObjectItemText(afs, i, none);
        (void)InformationText(afs, i);
    }
    return "";
}

// XPR: the walk over bytes in memory with the full model in both material layouts and with
// textures only, and the same bytes inside a larger file whose object claims its full size.
tXprBuild ModelBuild(bool doa3) {
    tXprBuild b;
    b.doa3 = doa3;
    b.withModel = true;
    for (uint32_t m = 0; m < 2; ++m) {
        tBuildMesh mesh;
        mesh.vertexKind = m;
        mesh.vertexCount = 3;
        mesh.vertices.assign(3 * (m == 0 ? 24 : 32), uint8_t(0x10 + m));
        for (uint32_t k = 0; k < 2; ++k) {
            tBuildMaterial mat;
            mat.textureNumber = k;
            mat.bitFlag = k == 1;
            mat.flag30 = k;
            mat.doa3Flags[0] = k;
            mesh.materials.push_back(mat);
        }
        b.meshes.push_back(mesh);
    }
    b.textures.push_back({MakeFormatWord(0x0C, 8, 8), DemoPixels(0x0C, 8, 8)});
    b.textures.push_back({MakeFormatWord(0x0F, 4, 4), DemoPixels(0x0F, 4, 4)});
    return b;
}

std::vector<tFixture> XprFixtures() {
    std::vector<tFixture> out;
    out.push_back({"model_standard", BuildXpr(ModelBuild(false))});
    out.push_back({"model_doa3", BuildXpr(ModelBuild(true))});
    {
        tXprBuild b = ModelBuild(false);
        b.vertexHeadersFirst = true;
        b.extraVertexHeaders = 1;
        b.skippedResource = true;
        out.push_back({"headers_first", BuildXpr(b)});
    }
    {
        tXprBuild b;
        b.textures.push_back({MakeFormatWord(0x0C, 4, 4), DemoPixels(0x0C, 4, 4)});
        b.textures.push_back({MakeFormatWord(0x0E, 8, 4), DemoPixels(0x0E, 8, 4)});
        b.textures.push_back({MakeFormatWord(0x0F, 4, 8, 2), DemoPixels(0x0F, 4, 8)});
        out.push_back({"textures_only", BuildXpr(b)});
    }
    return out;
}

std::vector<tFixture> XprSampleFixtures() {
    return {{"sample_resource_dxt1_64", ReadSample("xpr/resource_dxt1_64.xpr")},
            {"sample_debugfont_a4r4g4b4", ReadSample("xpr/debugfont_a4r4g4b4.xpr")}};
}

std::string CheckXpr(const cXprFile& xpr, size_t available) {
    for (const auto& t : xpr.Textures()) {
        if (t.HasPixels() && t.Pixels().size() != t.dataSize) return Fail("texture data size disagrees");
        if (t.Pixels().size() > available) return Fail("texture holds more than the input");
        auto image = t.BuildDdsImage();
        if (t.HasPixels() && image.size() != kDdsHeaderSize + t.dataSize) return Fail("DDS image size");
    }
    for (const auto& vb : xpr.VertexBuffers())
        if (vb.data.size() != vb.dataSize || vb.data.size() > available) return Fail("vertex data size");
    std::string text;
    for (uint32_t n = 0; n <= xpr.Textures().size() + 1; ++n) {
        xpr.DescribeTransparency(n, text, false);
        xpr.DescribeTransparency(n, text, true);
    }
    return "";
}

std::string RunXpr(const tBytes& v, const tBytes& intact) {
    for (bool doa3 : {false, true})
        for (bool texturesOnly : {false, true}) {
            cXprFile xpr;
            xpr.SetLayout(doa3);
            xpr.ParseBytes(v.data(), uint32_t(v.size()), true, texturesOnly);
            std::string fault = CheckXpr(xpr, v.size());
            if (!fault.empty()) return fault;
            cXprFile copy = xpr;
            (void)copy;
        }
    // Inside an archive: 16 bytes before, the object's size as the intact one's, and as a
    // damaged table's would-be size.
    tBytes inFile(16, 0xEE);
    inFile.insert(inFile.end(), v.begin(), v.end());
    const std::string path = WriteScratch("sweep.xpr", inFile);
    cBinaryFile stream(path, cBinaryFile::eMode::Read);
    if (!stream.IsOpen()) return Fail("scratch file cannot be opened");
    for (uint32_t claimed : {uint32_t(intact.size()), 0xFFFFFF00u}) {
        cXprFile xpr;
        xpr.SetLayout(claimed != uint32_t(intact.size()));
        try {
            xpr.Parse(stream, 16, claimed, true, false);
        } catch (const cQuillonError& e) {
            if (e.Code() != kErrSeek) return Fail("unexpected code " + std::to_string(e.Code()));
        }
        std::string fault = CheckXpr(xpr, v.size());
        if (!fault.empty()) return fault;
    }
    return "";
}

// DDS images: the texture's DDS loading (with and without pixels) and the preview decoder.
std::vector<tFixture> DdsFixtures() {
    std::vector<tFixture> out;
    out.push_back({"dxt1_8x8", test::MakeDdsImage("DXT1", 8, 8, DemoPixels(0x0C, 8, 8))});
    out.push_back({"dxt3_8x4", test::MakeDdsImage("DXT3", 8, 4, DemoPixels(0x0E, 8, 4))});
    out.push_back({"dxt5_10x6", test::MakeDdsImage("DXT5", 10, 6, DemoPixels(0x0F, 12, 8))});
    out.push_back({"dxt1_64x64", test::MakeDdsImage("DXT1", 64, 64, DemoPixels(0x0C, 64, 64))});
    return out;
}

// The real sample's texture as the export writes it (none when the sample has no texture:
// the row then fails on an empty fixture list).
std::vector<tFixture> DdsSampleFixtures() {
    cXprFile xpr;
    tBytes sample = ReadSample("xpr/resource_dxt1_64.xpr");
    xpr.ParseBytes(sample.data(), uint32_t(sample.size()), false, true);
    if (xpr.Textures().empty()) return {};
    return {{"sample_texture", xpr.Textures()[0].BuildDdsImage()}};
}

std::string RunDdsLoad(const tBytes& v, const tBytes&) {
    const std::string path = WriteScratch("sweep.dds", v);
    for (bool headerOnly : {false, true}) {
        cXprTexture t;
        if (!t.LoadDds(path, headerOnly)) {
            if (t.HasPixels() || t.dataSize != 0) return Fail("refused but changed the texture");
            continue;
        }
        if (!headerOnly && (t.Pixels().size() != t.dataSize || t.dataSize > v.size()))
            return Fail("pixel data disagrees with the header");
        if (headerOnly && t.HasPixels()) return Fail("header-only load kept pixels");
        auto image = t.BuildDdsImage();
        if (t.HasPixels() && image.size() != kDdsHeaderSize + t.dataSize) return Fail("DDS image size");
    }
    return "";
}

std::string RunDdsDecode(const tBytes& v, const tBytes&) {
    cDdsDecoder d;
    if (!d.Load(std::span<const uint8_t>(v.data(), v.size()))) {
        if (d.Decode() || !d.Pixels().empty()) return Fail("refused image decodes");
        return "";
    }
    if (!d.Decode()) return Fail("loaded image does not decode");
    if (d.Pixels().size() != size_t(d.Width()) * d.Height()) return Fail("output size");
    return "";
}

// CAT: a loose file, and the same bytes as an object that starts 3 bytes in and claims the
// intact size.
std::vector<tFixture> CatFixtures() {
    std::vector<tFixture> out;
    out.push_back({"two_materials",
                   fixture::cCatBuilder().Row(1, 2).Row(3, 4).Material(0xFF00FF00u, 1, 0.5f).Material(0x12345678u, 0, 2.0f).Build()});
    out.push_back({"rows_only", fixture::cCatBuilder().Row(7, 8).Row(9, 10).Row(11, 12).Build()});
    out.push_back({"no_ending_row", fixture::cCatBuilder().Row(1, 1).NoEndingRow().Material(1, 1, 1.0f).Build()});
    out.push_back({"trailer", fixture::cCatBuilder().Material(2, 0, 3.0f).Trailer(tBytes(24, 0x07)).Build()});
    return out;
}

std::string RunCat(const tBytes& v, const tBytes& intact) {
    const std::string path = WriteScratch("sweep.cat", v);
    cBinaryFile stream(path, cBinaryFile::eMode::Read);
    if (!stream.IsOpen()) return Fail("scratch file cannot be opened");
    struct tPlace {
        uint32_t base, size;
    };
    std::vector<tPlace> places = {
        {0, uint32_t(v.size())}, {0, uint32_t(intact.size())}, {3, uint32_t(intact.size())}, {3, 0xFFFFFF00u}};
    for (const tPlace& p : places) {
        cCatFile cat;
        const tReadResult r = cat.Load(stream, p.base, p.size);
        if (!r.IsOk() && r.reason.empty()) return Fail("refused without a reason");
        const uint64_t end = std::min<uint64_t>(v.size(), uint64_t(p.base) + p.size);
        if (!cat.Materials().empty() && cat.MaterialOffset(uint32_t(cat.Materials().size())) > end)
            return Fail("a material lies past the data");
        if (cat.OptionRows().size() * 8 > v.size()) return Fail("more rows than the data holds");
        cCatFile copy = cat;
        (void)copy;
    }
    return "";
}

// Model files: the payload of an XPR's user data as the model export writes it, read back
// for a rebuild.
std::vector<tFixture> ModelFileFixtures() {
    std::vector<tFixture> out;
    for (bool doa3 : {false, true}) {
        tBytes xprBytes = BuildXpr(ModelBuild(doa3));
        cXprFile xpr;
        xpr.SetLayout(doa3);
        xpr.ParseBytes(xprBytes.data(), uint32_t(xprBytes.size()), false, false);
        if (!xpr.UserData().empty()) out.push_back({doa3 ? "doa3" : "standard", xpr.UserData()[0].payload});
    }
    return out;
}

std::string RunModelFile(const tBytes& v, const tBytes&) {
    const std::string path = WriteScratch("sweep.mdl", v);
    cXprUserData user;
    const tReadResult r = user.LoadModelFile(path);
    for (const auto& mesh : user.meshes)
        if (mesh.materials.size() > v.size()) return Fail("more materials than bytes");
    if (user.payload.size() > v.size()) return Fail("payload larger than the file");
    // The same bytes in memory read the same.
    cMemorySource bytes(v);
    cXprUserData inMemory;
    if (inMemory.LoadModelFile(bytes).status != r.status || inMemory.meshes.size() != user.meshes.size() ||
        inMemory.payload != user.payload)
        return Fail("read differently from memory");
    return "";
}

// Patch apply: the patch file is the input; the target is one object of a scratch archive.
constexpr uint32_t kRegionStart = 0x800;
constexpr uint32_t kRegionLength = 0x9800;  // holds the block check data at 0x80A0
constexpr uint32_t kTargetBytes = kRegionStart + kRegionLength + 0x800;

const tBytes& TargetBytes() {
    static const tBytes t = [] {
        tBytes b(kTargetBytes);
        for (uint32_t i = 0; i < kTargetBytes; ++i) b[i] = uint8_t(i * 131u + (i >> 9));
        return b;
    }();
    return t;
}

tBytes PatchHeader(uint32_t length, bool blockCheck, bool undo) {
    tBytes h(kPatchRecordStart, ' ');
    std::memcpy(h.data(), "TOLVPATC", 8);
    le::Put32(&h[8], kPatchHeaderBytes);
    le::Put32(&h[12], 0);
    le::Put32(&h[16], length);
    le::Put32(&h[20], length);
    std::memcpy(&h[72], "PPF30", 5);
    h[77] = 2;
    h[128] = 1, h[129] = blockCheck ? 1 : 0, h[130] = undo ? 1 : 0, h[131] = 0;
    return h;
}

void AddRecord(tBytes& p, uint64_t offset, const tBytes& data, const tBytes* undo = nullptr) {
    uint8_t rec[9];
    le::Put64(rec, offset);
    rec[8] = uint8_t(data.size());
    p.insert(p.end(), rec, rec + 9);
    p.insert(p.end(), data.begin(), data.end());
    if (undo) p.insert(p.end(), undo->begin(), undo->end());
}

std::vector<tFixture> PatchFixtures() {
    std::vector<tFixture> out;
    {
        // Made by Generate: scattered changes, a run longer than one record, the last byte.
        tBytes region(TargetBytes().begin() + kRegionStart, TargetBytes().begin() + kRegionStart + kRegionLength);
        tBytes modified = region;
        for (uint32_t i : {0u, 1u, 2u, 700u, 0x4000u, kRegionLength - 1}) modified[i] ^= 0x5A;
        for (uint32_t i = 0x5000; i < 0x5000 + 300; ++i) modified[i] = uint8_t(~modified[i]);
        std::string a = WriteScratch("original.bin", region), b = WriteScratch("modified.bin", modified);
        std::string patch = (Scratch() / "generated.tol").string();
        cPatchRegion original(a, false), changed(b, false);
        if (changed.Generate(original, patch)) out.push_back({"generated", fixture::ReadBytes(patch)});
    }
    {
        tBytes p = PatchHeader(kRegionLength, false, true);
        tBytes undo = {1, 2, 3};
        AddRecord(p, 5, {'x', 'y', 'z'}, &undo);
        AddRecord(p, kRegionLength - 3, {'e', 'n', 'd'}, &undo);
        out.push_back({"with_undo", p});
    }
    {
        tBytes p = PatchHeader(kRegionLength, true, false);
        const uint8_t* check = TargetBytes().data() + kRegionStart + kBlockCheckOffsetGi;
        p.insert(p.end(), check, check + kPpfBlockCheckBytes);
        AddRecord(p, 16, tBytes(4, 0xFF));
        out.push_back({"block_check", p});
    }
    return out;
}

// Applies the patch v to the region at start of a fresh target; "" when only the region changed
// and a refused patch changed nothing.
std::string ApplyToRegion(const tBytes& v, uint32_t start) {
    const tBytes& target = TargetBytes();
    const std::string targetPath = WriteScratch("target.afs", target);
    const std::string patchPath = WriteScratch("sweep.tol", v);
    bool applied = false;
    try {
        cPatchRegion region(start, kRegionLength, "object.bin", targetPath, true);
        applied = region.Apply(patchPath);
    } catch (const cQuillonError& e) {
        if (e.Code() != kErrPatchBlockCheck && e.Code() != kErrWriteInPlace)
            return Fail("unexpected code " + std::to_string(e.Code()));
    }
    const tBytes after = ReadWhole(targetPath);
    if (after.size() != target.size()) return Fail("the target changed its length");
    for (uint32_t i = 0; i < kTargetBytes; ++i) {
        const bool inside = i >= start && i - start < kRegionLength;
        if (after[i] != target[i] && (!inside || !applied))
            return Fail(std::string(inside ? "a refused patch wrote at " : "written outside the region at ") +
                        std::to_string(i));
    }
    return "";
}

std::string RunPatch(const tBytes& v, const tBytes&) {
    std::string fault = ApplyToRegion(v, kRegionStart);
    // An object whose table entry runs past the end of the archive (a damaged or cut archive):
    // the patch must not make the file longer.
    if (fault.empty()) fault = ApplyToRegion(v, kTargetBytes - kRegionLength + 0x100);
    return fault;
}

// "objects.txt": the descriptions file next to the program.
std::vector<tFixture> ObjectsTxtFixtures() {
    std::vector<tFixture> out;
    std::string text = "e_kas.xpr Kasumi, first costume\r\n   title.bin Title screen\nnoblank\n\n e_kas.xpr again\n";
    text += "long.bin " + std::string(400, 'L') + "\n";  // goes on as the next line
    text += std::string(300, 'K') + " key too long\n";
    text += "tab\tkey\tvalue\nlast.bin ";
    out.push_back({"built", tBytes(text.begin(), text.end())});
    const fs::path demo = Scratch() / "demo";
    fs::create_directories(demo);
    WriteDemo(demo.string());
    if (fs::exists(demo / "objects.txt")) out.push_back({"demo", fixture::ReadBytes(demo / "objects.txt")});
    return out;
}

std::string RunObjectsTxt(const tBytes& v, const tBytes&) {
    const std::string path = WriteScratch("objects.txt", v);
    const tDescriptions loaded = LoadDescriptions(path);
    const std::string text(v.begin(), v.end());
    if (loaded != ParseDescriptions(text)) return Fail("the file and its text give different descriptions");
    for (const auto& [key, desc] : loaded) {
        if (key.empty() || key.find(' ') != std::string::npos) return Fail("bad key");
        if (key.size() + 1 + desc.size() > 254) return Fail("longer than a line");
        if (text.find(key + " " + desc) == std::string::npos) return Fail("description not from the text");
    }
    return "";
}

const std::vector<tReader>& Readers() {
    static const std::vector<tReader> readers = {
        {"Afs", AfsFixtures, RunAfs},
        {"AfsSamples", AfsSampleFixtures, RunAfs, true},
        {"Xpr", XprFixtures, RunXpr},
        {"XprSamples", XprSampleFixtures, RunXpr, true},
        {"DdsLoad", DdsFixtures, RunDdsLoad},
        {"DdsLoadSamples", DdsSampleFixtures, RunDdsLoad, true},
        {"DdsDecode", DdsFixtures, RunDdsDecode},
        {"DdsDecodeSamples", DdsSampleFixtures, RunDdsDecode, true},
        {"Cat", CatFixtures, RunCat},
        {"ModelFile", ModelFileFixtures, RunModelFile},
        {"PatchApply", PatchFixtures, RunPatch},
        {"ObjectsTxt", ObjectsTxtFixtures, RunObjectsTxt},
    };
    return readers;
}

// Words that tend to sit on a bound: written over a damaged position as well as single bytes.
constexpr uint32_t kEdgeWords[] = {0, 1, 0x7F, 0x80, 0xFF, 0x800, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFF8u, 0xFFFFFFFFu};

class Sweeps : public ::testing::TestWithParam<size_t> {};

TEST_P(Sweeps, CutAndDamagedInputsGiveOnlyCleanOutcomes) {
    const tReader& reader = Readers()[GetParam()];
    if (reader.samples) QUILLON_NEED_SAMPLES();
    const std::vector<tFixture> fixtures = reader.fixtures();
    ASSERT_FALSE(fixtures.empty());
    for (const tFixture& f : fixtures) {
        ASSERT_FALSE(f.bytes.empty()) << f.name;
        int faults = 0;
        auto check = [&](const tBytes& v, const std::string& variant) {
            if (faults >= 5) return;  // enough to show the fault; keep the log readable
            std::string fault;
            size_t largest = 0;
            {
                cAllocationWatch watch;
                try {
                    fault = reader.run(v, f.bytes);
                } catch (const std::exception& e) {
                    fault = std::string("unexpected exception: ") + e.what();
                }
                largest = watch.Largest();
            }
            if (fault.empty() && largest > AllocationCap(v.size()))
                fault = "allocated " + std::to_string(largest) + " bytes at once for " + std::to_string(v.size());
            if (!fault.empty()) {
                ++faults;
                ADD_FAILURE() << reader.name << " / " << f.name << " / " << variant << ": " << fault;
            }
        };

        check(f.bytes, "intact");
        const size_t step = f.bytes.size() < 1024 ? 1 : 64;
        for (size_t cut = 0; cut < f.bytes.size(); cut += step)
            check(tBytes(f.bytes.begin(), f.bytes.begin() + long(cut)), "cut at " + std::to_string(cut));

        std::mt19937 rng(0x51A7u + uint32_t(std::hash<std::string>{}(f.name) & 0xFFFF));
        for (int k = 0; k < 300; ++k) {
            tBytes damaged = f.bytes;
            // Half the variants hit the first 512 bytes, where the headers and tables are.
            const size_t span = k % 2 ? damaged.size() : std::min<size_t>(damaged.size(), 512);
            const int hits = 1 + int(rng() % 8);
            for (int h = 0; h < hits; ++h) {
                size_t at = rng() % span;
                if (rng() % 3 == 0 && at + 4 <= damaged.size())
                    le::Put32(&damaged[at & ~size_t(3)], kEdgeWords[rng() % std::size(kEdgeWords)]);
                else
                    damaged[at] = uint8_t(rng());
            }
            check(damaged, "damage " + std::to_string(k));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryReader, Sweeps, ::testing::Range<size_t>(0, Readers().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return Readers()[info.param].name; });

TEST(SweepsAllocationWatch, SeesALargeAllocation) {
    if (!g_hooked) GTEST_SKIP() << "allocations are watched in sanitizer builds only";
    size_t largest = 0;
    {
        cAllocationWatch watch;
        auto big = std::make_unique<uint8_t[]>(AllocationCap(100) + 1);
        big[0] = 1;
        largest = watch.Largest();
    }
    EXPECT_GT(largest, AllocationCap(100));
}

}  // namespace

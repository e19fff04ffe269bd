// The demo set: an archive in the layout of the system's own rebuild holding objects of
// several kinds, loose copies of the CAT and the XPRs, and object descriptions.
#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>

#include "app/demo_parts.h"
#include "cat/cat_file.h"
#include "core/afs_writer.h"
#include "core/binary_file.h"
#include "core/file_path.h"
#include "core/le.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    cBinaryFile out(Utf8FromPath(path), cBinaryFile::eMode::Create);
    const bool written = out.IsOpen() && out.Write(bytes.data(), bytes.size()) == bytes.size();
    if (!out.Close() || !written) throw std::runtime_error("cannot write " + Utf8FromPath(path));
}

struct tEntry {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string description;
    AfsDirEntry dir;
};

// The archive in the layout of the system's own rebuild, the directory's size after its
// pointer.
void WriteDemoArchive(const fs::path& path, const std::vector<tEntry>& entries) {
    const uint32_t count = uint32_t(entries.size());
    cBinaryFile out;
    bool ok = out.Open(Utf8FromPath(path), cBinaryFile::eMode::Create);
    cAfsWriter writer(out, count);
    ok = ok && writer.Begin({'A', 'F', 'S', 0}) == cAfsWriter::eResult::Ok;
    std::vector<AfsDirEntry> directory;
    for (const tEntry& e : entries) {
        ok = ok && writer.AddObject(e.bytes.data(), uint32_t(e.bytes.size())) == cAfsWriter::eResult::Ok;
        directory.push_back(e.dir);
    }
    ok = ok && writer.Finish(&directory, count * uint32_t(AfsDirEntry::kBytes)) == cAfsWriter::eResult::Ok;
    ok = out.Close() && ok;
    if (!ok) throw std::runtime_error("cannot write " + Utf8FromPath(path));
}

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A loose file name for an object name: its last component only, so no name can place a
// file outside the demo folder.
std::string LooseName(const std::string& name) {
    std::string leaf = Utf8FromPath(PathFromUtf8(name).filename());
    if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find('\\') != std::string::npos) return {};
    // Never over the set's own files.
    if (leaf == "demo.afs" || leaf == "demo.cat" || leaf == "objects.txt") return {};
    return leaf;
}

// Header words, two option rows and the row that ends them, four materials, and a block
// whose first word is not 3 after them.
std::vector<uint8_t> DemoCat() {
    const uint32_t header[cCatFile::kHeaderWords] = {cCatFile::kHeaderWord0, cCatFile::kHeaderWord1, 1, 0, 0};
    const CatOptionRow rows[] = {{1, 0x10}, {2, 4}, {0, 0}};
    // Skin, cloth, metal and a glowing trim: distinct colours and powers.
    const CatMaterial materials[] = {
        CatMaterial::Make(CatMaterial::kTag, 0xffe0c0a0, 0, {0.88f, 0.75f, 0.63f, 1.0f, 0.4f, 0.35f, 0.3f, 1.0f,
                                                            0.1f, 0.1f, 0.1f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}, 8.0f),
        CatMaterial::Make(CatMaterial::kTag, 0xff2040a0, 1, {0.13f, 0.25f, 0.63f, 1.0f, 0.1f, 0.1f, 0.3f, 1.0f,
                                                            0.2f, 0.2f, 0.2f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}, 4.0f),
        CatMaterial::Make(CatMaterial::kTag, 0xffc0c0c8, 2, {0.75f, 0.75f, 0.78f, 1.0f, 0.3f, 0.3f, 0.3f, 1.0f,
                                                            0.9f, 0.9f, 0.95f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}, 40.0f),
        CatMaterial::Make(CatMaterial::kTag, 0x80ffd000, 0, {1.0f, 0.82f, 0.0f, 0.5f, 0.2f, 0.16f, 0.0f, 0.5f,
                                                            0.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.4f, 0.0f, 0.5f},
                          0.123456789f),
    };
    const size_t kTrailerBytes = 8;
    std::vector<uint8_t> out(cCatFile::kHeaderBytes + sizeof rows / sizeof rows[0] * CatOptionRow::kBytes);
    for (size_t i = 0; i < cCatFile::kHeaderWords; ++i) le::Put32(&out[4 * i], header[i]);
    uint8_t* row = &out[cCatFile::kHeaderBytes];
    for (const CatOptionRow& r : rows) {
        le::Put32(row + CatOptionRow::kIdAt, r.id);
        le::Put32(row + CatOptionRow::kDataAt, r.data);
        row += CatOptionRow::kBytes;
    }
    for (const CatMaterial& m : materials) out.insert(out.end(), m.bytes.begin(), m.bytes.end());
    out.resize(out.size() + kTrailerBytes, 0);
    return out;
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = uint8_t(seed >> 16);
    }
    return v;
}

}  // namespace

void WriteDemo(const std::string& dirText) {
    const fs::path dir = PathFromUtf8(dirText);
    fs::create_directories(dir);

    std::vector<tEntry> entries;
    auto add = [&entries](const std::string& name, std::vector<uint8_t> bytes, const std::string& description,
                          std::array<uint16_t, 6> date) {
        tEntry e{name, std::move(bytes), description, {}};
        e.dir.SetName(name);
        e.dir.year = date[0], e.dir.month = date[1], e.dir.day = date[2];
        e.dir.hour = date[3], e.dir.minute = date[4], e.dir.second = date[5];
        e.dir.length = uint32_t(e.bytes.size());
        entries.push_back(std::move(e));
    };

    const std::vector<uint8_t> cat = DemoCat();
    add("readme.txt", Text("Quillon demo archive.\r\nObjects of several kinds, for trying the editor.\r\n"),
        "What this archive is", {2003, 10, 14, 9, 12, 5});
    add("suit01.cat", cat, "Material colours of the first costume", {2003, 10, 14, 9, 20, 41});
    std::array<uint16_t, 6> xprDate = {2003, 10, 15, 18, 2, 0};
    for (const tDemoFile& f : DemoXprFiles()) {
        add(f.name, f.bytes, f.description, xprDate);
        xprDate[4] = uint16_t((xprDate[4] + 7) % 60);
    }
    // The model XPR's materials come with a CAT of the same base name.
    add(kDemoModelCatName, cat, "Material colours of the demo stage", {2003, 10, 15, 18, 40, 0});
    add("stage01.bin", Pattern(5000, 1), "Stage layout data", {2003, 9, 30, 22, 45, 10});
    add("voice.adx", Pattern(3000, 2), "Voice clip, first take", {2003, 8, 2, 11, 0, 0});
    add("voice.adx", Pattern(2100, 3), "", {2003, 8, 2, 11, 5, 30});  // same name as the one before
    add("MENUDATA", Pattern(700, 4), "", {2003, 7, 21, 16, 30, 12});   // a name without a dot
    add("empty.dat", {}, "", {2003, 7, 21, 16, 31, 0});
    add("bgm_title.adx", Pattern(9000, 5), "Title music", {2003, 6, 11, 8, 15, 45});

    WriteDemoArchive(dir / "demo.afs", entries);

    WriteFile(dir / "demo.cat", cat);
    for (const tDemoFile& f : DemoXprFiles()) {
        const std::string leaf = LooseName(f.name);
        if (!leaf.empty()) WriteFile(dir / leaf, f.bytes);
    }

    // "name description" per line; a later line for the same name would replace an earlier
    // one, so a duplicate name is described once.
    std::string text;
    std::vector<std::string> described;
    for (const tEntry& e : entries) {
        if (e.description.empty() || e.name.find(' ') != std::string::npos) continue;
        if (std::find(described.begin(), described.end(), e.name) != described.end()) continue;
        described.push_back(e.name);
        text += e.name + " " + e.description + "\n";
    }
    WriteFile(dir / "objects.txt", Text(text));
}

}  // namespace quillon

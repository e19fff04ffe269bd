/*
 * Builds AFS, XPR and DDS images in memory and gives a test a document opened from a real file.
 * MakeXpr turns texture descriptions into pixels through TexPixels, and its result can go into
 * BuildAfs or straight to cCmdFixture::Open, which writes the bytes into the fixture's folder and
 * opens them. A command gets the document and the scripted desktop through Context, and Bytes then
 * reads back what is on disk. Open has to come before Bytes, which reads the path that Open
 * stores.
 */
#include "support/texcmd_fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>

#include "core/le.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_builder.h"

namespace quillon::test {

namespace fs = std::filesystem;

std::vector<uint8_t> BuildAfs(const std::vector<tAfsObject>& objects) {
    const uint32_t n = uint32_t(objects.size());
    auto align = [](uint64_t v, uint64_t a) { return (v + a - 1) / a * a; };
    // The extra 8 bytes keep the directory pointer clear of the table. With 254 objects the table
    // ends at 2040 and the pointer fills the rest of the sector; a 255th moves the first object to
    // 4096.
    uint64_t first = align(8 + 8ull * n + 8, 2048);
    std::vector<uint8_t> out(first, 0);
    std::memcpy(out.data(), "AFS\0", 4);
    le::Put32(out.data() + 4, n);
    for (uint32_t i = 0; i < n; ++i) {
        const auto& o = objects[i];
        // The entry keeps the zeros of the initial fill and no bytes are stored, but the object
        // still gets a directory record, with length 0.
        if (o.zeroEntry) continue;
        const uint64_t at = out.size();
        le::Put32(out.data() + 8 + 8 * i, uint32_t(at));
        le::Put32(out.data() + 12 + 8 * i, uint32_t(o.bytes.size()));
        out.insert(out.end(), o.bytes.begin(), o.bytes.end());
        out.resize(align(out.size(), 2048), 0);
    }
    const uint64_t dir = out.size();
    le::Put32(out.data() + first - 8, uint32_t(dir));
    le::Put32(out.data() + first - 4, uint32_t(48ull * n));
    out.resize(dir + 48ull * n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* e = out.data() + dir + 48ull * i;
        std::memcpy(e, objects[i].name.data(), std::min<size_t>(objects[i].name.size(), 32));
        le::Put16(e + 32, 2004);
        le::Put16(e + 34, 5);
        le::Put16(e + 36, 17);
        le::Put32(e + 44, objects[i].zeroEntry ? 0 : uint32_t(objects[i].bytes.size()));
    }
    return out;
}

std::vector<uint8_t> TexPixels(const tTex& t) {
    uint64_t size = PixelDataSize(t.code, t.width, t.height);
    // A code without a known data size gets four bytes a pixel, so an 8 x 8 texture still has 256
    // bytes.
    if (size == 0) size = uint64_t(t.width) * t.height * 4;
    std::vector<uint8_t> p(size);
    uint32_t x = t.seed * 2654435761u + 12345u;
    for (auto& b : p) {
        x = x * 1103515245u + 12345u;
        // Takes bits 23 to 30 because the low bits of such a generator repeat after a few steps.
        // The mask leaves x alone, so the same seed with another mask differs in every byte.
        b = uint8_t(uint8_t(x >> 23) ^ t.xorMask);
    }
    return p;
}

std::vector<uint8_t> MakeXpr(const std::vector<tTex>& textures, bool withModel) {
    tXprBuild b;
    b.withModel = withModel;
    if (withModel) {
        tBuildMesh mesh;
        mesh.vertexKind = 0;
        mesh.vertexCount = 3;
        mesh.vertices.assign(3 * 32, 0x11);
        for (uint32_t i = 0; i < textures.size(); ++i) mesh.materials.push_back({i});
        b.meshes.push_back(mesh);
    }
    for (const auto& t : textures) b.textures.push_back({MakeFormatWord(t.code, t.width, t.height, t.mips), TexPixels(t)});
    return BuildXpr(b);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> DdsBytes(const char* fourCc, uint32_t width, uint32_t height, uint32_t mips,
                              const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> d(128, 0);
    std::memcpy(d.data(), "DDS ", 4);
    le::Put32(d.data() + 4, 124);
    le::Put32(d.data() + 8, 0x81007);
    le::Put32(d.data() + 12, height);
    le::Put32(d.data() + 16, width);
    le::Put32(d.data() + 20, uint32_t(pixels.size()));
    le::Put32(d.data() + 28, mips);
    le::Put32(d.data() + 76, 32);
    le::Put32(d.data() + 80, 4);
    std::memcpy(d.data() + 84, fourCc, 4);
    le::Put32(d.data() + 108, 0x1000);
    d.insert(d.end(), pixels.begin(), pixels.end());
    return d;
}

cCmdFixture::cCmdFixture() {
    static std::atomic<int> n{0};
    m_root = fs::temp_directory_path() / ("quillon_texcmd_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    // The process id and counter keep live fixtures apart; a folder left by an earlier process
    // with the same id is cleared here.
    fs::remove_all(m_root);
    fs::create_directories(m_root);
}

cCmdFixture::~cCmdFixture() {
    // Closed first, so that the folder is not removed under an open document.
    doc.Close();
    std::error_code ec;
    fs::remove_all(m_root, ec);
}

void cCmdFixture::Open(const std::string& name, const std::vector<uint8_t>& bytes) {
    doc.Close();
    m_path = (m_root / name).string();
    WriteAll(m_path, bytes);
    doc.Open(m_path);
}

std::string cCmdFixture::Folder(const std::string& name) {
    const fs::path p = m_root / name;
    fs::create_directories(p);
    return p.string();
}

std::vector<uint8_t> cCmdFixture::Bytes() {
    // The file is read through a second handle, which would miss writes still buffered in the
    // document's stream.
    doc.Stream().Flush();
    return ReadAll(m_path);
}

// A negative kind without a text gets the document's path; for kind 0 and up an empty text stays
// empty.
tCommandContext cCmdFixture::Context(int kind, const std::string& itemText) {
    return {.desktop = desktop, .doc = doc, .kind = kind, .itemText = itemText.empty() && kind < 0 ? m_path : itemText};
}

}  // namespace quillon::test

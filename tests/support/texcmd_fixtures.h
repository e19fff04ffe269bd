// Fixtures for the texture and XPR command tests: a tiny AFS builder, XPRs of given
// textures with distinct pixels, and an open document with a scripted desktop in a
// temporary folder.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_context.h"
#include "app/document.h"
#include "support/scripted_desktop.h"

namespace quillon::test {

struct tAfsObject {
    std::string name;
    std::vector<uint8_t> bytes;
    bool zeroEntry = false;  // table entry offset 0, size 0 (the bytes are not stored)
};

// An archive laid out as the system writes one: header and table, the directory pointer in
// the 8 bytes before the first object, every object on a 2048-byte boundary (zero fill), then
// the directory. Directory lengths equal the object sizes.
std::vector<uint8_t> BuildAfs(const std::vector<tAfsObject>& objects);

// A texture for MakeXpr: code (0x0C, 0x0E, 0x0F, or an unsupported one), size, mip-map level
// count, and a seed that makes its pixels differ from every other texture's.
struct tTex {
    uint32_t code = 0x0C;
    uint32_t width = 8;
    uint32_t height = 8;
    uint32_t mips = 1;
    uint32_t seed = 0;
    uint8_t xorMask = 0;  // applied to every pixel byte: the "edited" form of the same texture
};
// Pixels of the texture's data size, a pattern drawn from the seed.
std::vector<uint8_t> TexPixels(const tTex& t);
std::vector<uint8_t> MakeXpr(const std::vector<tTex>& textures, bool withModel = false);

std::vector<uint8_t> ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes);
// Sorted file names of a folder.
std::vector<std::string> FolderNames(const std::string& folder);

// A DDS file as the system writes one, for a texture of this shape and pixels.
std::vector<uint8_t> DdsBytes(const char* fourCc, uint32_t width, uint32_t height, uint32_t mips,
                              const std::vector<uint8_t>& pixels);

// A temporary folder with an open document, a scripted desktop and folders to pick.
class cCmdFixture {
public:
    cCmdFixture();
    ~cCmdFixture();
    cCmdFixture(const cCmdFixture&) = delete;
    cCmdFixture& operator=(const cCmdFixture&) = delete;

    // Writes the file under the fixture's root and opens it as the document.
    void Open(const std::string& name, const std::vector<uint8_t>& bytes);
    // A new, empty subfolder of the root.
    std::string Folder(const std::string& name);
    std::string Root() const { return m_root.string(); }
    const std::string& Path() const { return m_path; }
    std::vector<uint8_t> Bytes();  // the open file's bytes now

    // The context of an item: kind with its item text (the archive root's text is the path).
    tCommandContext Context(int kind, const std::string& itemText = {});

    cScriptedDesktop desktop;
    cDocument doc;

private:
    std::filesystem::path m_root;
    std::string m_path;
};

}  // namespace quillon::test

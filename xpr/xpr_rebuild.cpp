#include "xpr/xpr_rebuild.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/atomic_file.h"
#include "core/binary_file.h"
#include "core/error.h"
#include "core/file_path.h"
#include "core/input_files.h"
#include "core/le.h"
#include "texture/xbox_format.h"

namespace quillon {

namespace fs = std::filesystem;

namespace {
std::string Numbered(const std::string& folder, const std::string& name, int i, const char* ext) {
    char tail[32];
    std::snprintf(tail, sizeof tail, ".%02d.%s", i, ext);
    return Utf8FromPath(PathFromUtf8(folder) / PathFromUtf8(name + tail));
}
// A format word holds each side as a 4-bit exponent: powers of two from 1 to 32768.
constexpr uint32_t kMaxFieldExponent = 15;
std::optional<uint32_t> FieldExponent(uint32_t side) {
    for (uint32_t e = 0; e <= kMaxFieldExponent; ++e)
        if ((1u << e) == side) return e;
    return std::nullopt;
}
// Why a texture read from a DDS file cannot go into a rebuilt XPR ("" when it can).
std::string RebuildRefusal(const cXprTexture& t) {
    if (!IsSupportedXboxFormat(t.formatCode)) {
        std::string type;
        if (t.IsUncompressed()) type = t.FormatName();
        else
            for (char c : std::string(t.fourCc, strnlen(t.fourCc, 4))) type += (c >= 0x20 && c < 0x7F) ? c : '?';
        return "has the type \"" + type + "\"; only DXT1, DXT2 and DXT4 are rebuilt";
    }
    const std::string shape = std::to_string(t.width) + " x " + std::to_string(t.height);
    if (!FieldExponent(t.width) || !FieldExponent(t.height))
        return "is " + shape + "; each side must be a power of two from 1 to " +
               std::to_string(1u << kMaxFieldExponent);
    const uint64_t want = PixelDataSize(t.formatCode, t.width, t.height);
    if (want != t.dataSize)
        return "is " + shape + " " + FourCcOfCode(t.formatCode) + ", which takes " + std::to_string(want) +
               " bytes of pixel data, but the file says " + std::to_string(t.dataSize);
    return {};
}
// The base name comes from a name inside an archive or an XPR: it may only name files in
// the chosen folder, never climb out of it.
bool IsPlainBaseName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos && NameFitsFileSystem(name);
}
}  // namespace

int FindNumberedFiles(const std::string& folder, const std::string& name, const std::string& extension,
                      std::vector<std::string>& paths, std::vector<std::pair<std::string, const char*>>* notFollowed) {
    paths.clear();
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(PathFromUtf8(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const eFolderEntry kind = FolderEntryKind(*it);
        if (kind == eFolderEntry::Folder || kind == eFolderEntry::Unknown) continue;
        const std::string entry = Utf8FromPath(it->path().filename());
        // <name>.??.<extension>: exactly two characters between the base name and the extension.
        if (entry.size() != name.size() + 4 + extension.size()) continue;
        if (entry.compare(0, name.size(), name) != 0) continue;
        if (entry[name.size()] != '.' || entry[name.size() + 3] != '.') continue;
        if (entry.compare(name.size() + 4, extension.size(), extension) != 0) continue;
        // A link would bring in a file from outside the folder; a FIFO would block the read.
        if (kind != eFolderEntry::File) {
            if (notFollowed) notFollowed->emplace_back(entry, FolderEntryReason(kind));
            continue;
        }
        names.push_back(entry);
    }
    std::sort(names.begin(), names.end());
    for (const auto& n : names) paths.push_back(Utf8FromPath(PathFromUtf8(folder) / PathFromUtf8(n).stem()) + "." + extension);
    return int(paths.size());
}

tReadResult ExportModel(const cXprFile& xpr, const std::string& name, const std::string& folder) {
    if (!IsPlainBaseName(name)) return tReadResult::Failed(eCause::Invalid, "Invalid base name " + name);
    if (xpr.UserData().empty()) return tReadResult::Failed(eCause::Invalid, "No model in xpr file");
    const std::vector<cXprVertexBuffer>& buffers = xpr.VertexBuffers();
    const std::vector<cXprTexture>& textures = xpr.Textures();
    // Files of a chosen folder: a link at one of their names is replaced, never followed.
    constexpr auto kInFolder = cAtomicFile::eLinks::Replace;
    if (!xpr.UserData().front().SaveModelFile(Numbered(folder, name, 0, "mdl"), kInFolder))
        return tReadResult::Failed(eCause::CannotWrite, "Unable to open mdl file for output");
    tReadResult result = tReadResult::Ok();
    for (size_t i = 0; i < buffers.size(); ++i)
        if (!buffers[i].SaveVtf(Numbered(folder, name, int(i), "vtf"), kInFolder)) {
            result = tReadResult::Failed(eCause::CannotWrite, "Unable to open vtf file for output");
            break;
        }
    for (size_t i = 0; i < textures.size(); ++i) textures[i].SaveDds(Numbered(folder, name, int(i), "dds"), nullptr, kInFolder);
    return result;
}

std::vector<std::string> ExportModelPaths(const cXprFile& xpr, const std::string& name, const std::string& folder) {
    std::vector<std::string> paths;
    if (xpr.UserData().empty()) return paths;
    paths.push_back(Numbered(folder, name, 0, "mdl"));
    for (size_t i = 0; i < xpr.VertexBuffers().size(); ++i) paths.push_back(Numbered(folder, name, int(i), "vtf"));
    for (size_t i = 0; i < xpr.Textures().size(); ++i) paths.push_back(Numbered(folder, name, int(i), "dds"));
    return paths;
}

namespace {

// Where Rebuild puts things: the header area (resource headers, then filled to 2048) and
// the positions of the data that follows it.
struct tRebuildLayout {
    std::vector<uint8_t> head;
    std::vector<size_t> vertexHeaderAt, textureHeaderAt;  // header positions in head
    uint64_t headerSize = 0;
    uint64_t vertexEnd = 0;     // data positions from the end of the header area
    uint64_t textureStart = 0;
    uint64_t textureEnd = 0;
    uint64_t totalSize = 0;
};

// The steps of the rebuild, over what it has read from the folder so far: the new XPR's
// header words, its vertex buffers and its textures.
class cRebuild {
public:
    tReadResult Run(const std::string& name, const cXprFile& tpl, const std::string& folder,
                    const std::string& outputPath);

private:
    // The files of the folder, the layout, the output file.
    tReadResult LoadRebuildModel(const std::string& name, const cXprFile& tpl, const std::string& folder,
                                 cXprUserData& model);
    tReadResult LoadRebuildVertexBuffers(const std::string& name, const std::string& folder,
                                         const cXprUserData& model);
    tReadResult LoadRebuildTextures(const std::string& name, const cXprFile& tpl, const std::string& folder,
                                    const cXprUserData& model);
    void LayOutRebuildHeader(const cXprUserData& model, const cXprFile& tpl, tRebuildLayout& layout) const;
    bool PlaceRebuildData(const cXprFile& tpl, tRebuildLayout& layout);
    tReadResult WriteRebuilt(const std::string& outputPath, const tRebuildLayout& layout) const;

    std::array<uint32_t, 3> m_header{};  // magic, total size, header size
    std::vector<cXprVertexBuffer> m_vertexBuffers;
    std::vector<cXprTexture> m_textures;
};

tReadResult cRebuild::Run(const std::string& name, const cXprFile& tpl, const std::string& folder,
                          const std::string& outputPath) {
    if (!IsPlainBaseName(name)) return tReadResult::Failed(eCause::Invalid, "Invalid base name " + name);
    // The rebuild reads only the folder's own regular files: a link or a special file
    // named as one of its files ends it before anything is read.
    std::vector<std::string> found;
    std::vector<std::pair<std::string, const char*>> notFollowed;
    for (const char* extension : {"mdl", "vtf", "dds"}) FindNumberedFiles(folder, name, extension, found, &notFollowed);
    if (!notFollowed.empty())
        return tReadResult::Failed(eCause::CannotOpen, "The model file " + notFollowed.front().first +
                                                           " was not read: " + notFollowed.front().second +
                                                           "; nothing was written");
    cXprUserData model;
    if (tReadResult r = LoadRebuildModel(name, tpl, folder, model); !r) return r;
    if (tReadResult r = LoadRebuildVertexBuffers(name, folder, model); !r) return r;
    if (tReadResult r = LoadRebuildTextures(name, tpl, folder, model); !r) return r;

    // Lay the file out: header area, vertex data, fill to 128, texture data, fill to 2048.
    tRebuildLayout layout;
    LayOutRebuildHeader(model, tpl, layout);
    if (!PlaceRebuildData(tpl, layout)) return tReadResult::Failed(eCause::TooLarge, "Rebuilt xpr file would be too large");
    return WriteRebuilt(outputPath, layout);
}

// The one model file <name>.??.mdl; the new XPR takes the template's magic.
tReadResult cRebuild::LoadRebuildModel(const std::string& name, const cXprFile& tpl, const std::string& folder,
                                       cXprUserData& model) {
    std::vector<std::string> paths;
    if (FindNumberedFiles(folder, name, "mdl", paths) != 1)
        return tReadResult::Failed(eCause::Unsupported, "Only Single Model file supported");
    m_header[0] = tpl.Magic();
    if (const tReadResult loaded = model.LoadModelFile(paths.front()); !loaded)
        return tReadResult::Failed(loaded.cause, "Unable to load mdl file");
    return tReadResult::Ok();
}

// One vertex file <name>.NN.vtf for each mesh of the model, read by the mesh's layout.
tReadResult cRebuild::LoadRebuildVertexBuffers(const std::string& name, const std::string& folder,
                                               const cXprUserData& model) {
    std::vector<std::string> paths;
    if (uint64_t(FindNumberedFiles(folder, name, "vtf", paths)) != model.MeshCount() ||
        model.meshes.size() != model.MeshCount())
        return tReadResult::Failed(eCause::Mismatch, "Wrong file count for vtf files");
    for (size_t i = 0; i < model.meshes.size(); ++i) {
        cXprVertexBuffer vb;
        bool ok = false;
        try {
            ok = vb.LoadVtf(Numbered(folder, name, int(i), "vtf"), model.meshes[i]).IsOk();
        } catch (const cQuillonError&) {
            ok = false;
        }
        if (!ok) return tReadResult::Failed(eCause::Mismatch, "VTF File format does not agree with model");
        m_vertexBuffers.push_back(std::move(vb));
    }
    return tReadResult::Ok();
}

// One DDS file <name>.NN.dds for each texture number up to the highest the materials use,
// each of a shape a format word can describe, and no more than the template has textures.
tReadResult cRebuild::LoadRebuildTextures(const std::string& name, const cXprFile& tpl, const std::string& folder,
                                          const cXprUserData& model) {
    std::vector<std::string> paths;
    const int ddsCount = FindNumberedFiles(folder, name, "dds", paths);
    uint32_t highest = 0;
    for (const auto& mesh : model.meshes)
        for (const auto& m : mesh.materials) highest = std::max(highest, m.TextureNumber());
    if (uint64_t(highest) + 1 != uint64_t(ddsCount))
        return tReadResult::Failed(eCause::Mismatch, "Number of textures does not match model");
    if (tpl.Textures().size() < size_t(ddsCount))
        return tReadResult::Failed(eCause::Mismatch, "Template xpr has fewer textures than the dds files");
    for (int i = 0; i < ddsCount; ++i) {
        cXprTexture t;
        if (const tReadResult loaded = t.LoadDds(Numbered(folder, name, i, "dds"), false); !loaded)
            return tReadResult::Failed(loaded.cause, "Unable to load dds file");
        // Only a DXT1/DXT2/DXT4 texture whose sides fit the format word's exponent fields and
        // whose data matches them can be described by a format word.
        const std::string why = RebuildRefusal(t);
        if (!why.empty())
            return tReadResult::Failed(eCause::Unsupported,
                                       "Unsupported dds file " +
                                           Utf8FromPath(PathFromUtf8(Numbered(folder, name, i, "dds")).filename()) +
                                           ": texture " + std::to_string(i) + " " + why);
        m_textures.push_back(std::move(t));
    }
    return tReadResult::Ok();
}

// The header area: the XPR header, the model's user data, a header for each vertex buffer
// and each texture (their data positions still 0), the end marker, filled to 2048.
void cRebuild::LayOutRebuildHeader(const cXprUserData& model, const cXprFile& tpl, tRebuildLayout& layout) const {
    std::vector<uint8_t>& head = layout.head;
    auto put = [&head](uint32_t v) {
        uint8_t b[4];
        le::Put32(b, v);
        head.insert(head.end(), b, b + 4);
    };
    put(m_header[0]);
    put(0);
    put(0);
    put(kResUserData);
    put(model.payloadSize);
    head.insert(head.end(), model.payload.begin(), model.payload.end());
    for (size_t i = 0; i < m_vertexBuffers.size(); ++i) {
        put(kResVertexBuffer);
        layout.vertexHeaderAt.push_back(head.size());
        put(0);
        put(0);
    }
    for (size_t i = 0; i < m_textures.size(); ++i) {
        const cXprTexture& tt = tpl.Textures()[i];
        put(kResTexture);
        layout.textureHeaderAt.push_back(head.size());
        put(tt.dataOffset);
        put(tt.word3);
        put(tt.formatWord);
        put(tt.word5);
    }
    put(kResEnd);
    head.resize((head.size() + 2047) / 2048 * 2048, 0xAD);
    layout.headerSize = head.size();
}

// Places the vertex data, then the texture data from the next multiple of 128, writes their
// positions and the textures' headers (the template's words, the format word made for the
// DDS file's shape) into the header area, and the sizes into the XPR header. False when the
// file would not fit 32-bit positions.
bool cRebuild::PlaceRebuildData(const cXprFile& tpl, tRebuildLayout& layout) {
    std::vector<uint8_t>& head = layout.head;
    uint64_t o = 0;
    for (size_t i = 0; i < m_vertexBuffers.size(); ++i) {
        auto& vb = m_vertexBuffers[i];
        vb.dataOffset = uint32_t(o);
        vb.headerPos = uint32_t(layout.vertexHeaderAt[i]);
        le::Put32(head.data() + layout.vertexHeaderAt[i], uint32_t(o));
        o += vb.dataSize;
    }
    layout.vertexEnd = o;
    o = (o + 127) / 128 * 128;
    layout.textureStart = o;
    for (size_t i = 0; i < m_textures.size(); ++i) {
        auto& t = m_textures[i];
        const cXprTexture& tt = tpl.Textures()[i];
        t.headerPos = uint32_t(layout.textureHeaderAt[i]);
        t.dataOffset = uint32_t(o);
        t.word3 = tt.word3;
        t.word5 = tt.word5;
        // The exponents of sides above 4096 (to 32768, checked when the file was read) are
        // set here: the word's fields hold them.
        t.formatWord = (RebuildFormatWord(tt.formatWord, t.formatCode, t.width, t.height) & ~0x0FF00000u) |
                       (*FieldExponent(t.width) << 20) | (*FieldExponent(t.height) << 24);
        t.mipCount = 1;
        std::memcpy(t.fourCc, FourCcOfCode(t.formatCode), 5);
        t.BuildHeader(head.data() + layout.textureHeaderAt[i]);
        o += t.dataSize;
    }
    layout.textureEnd = o;
    layout.totalSize = (layout.headerSize + layout.textureEnd + 2047) / 2048 * 2048;
    if (layout.totalSize > 0xFFFFFFFFull) return false;
    m_header[1] = uint32_t(layout.totalSize);
    m_header[2] = uint32_t(layout.headerSize);
    le::Put32(head.data() + XprHeader::kTotalSizeAt, m_header[1]);
    le::Put32(head.data() + XprHeader::kHeaderSizeAt, m_header[2]);
    return true;
}

// Writes the laid-out file: header area, vertex data, fill, texture data, fill to the end.
// Written beside the output and put in its place only when complete.
tReadResult cRebuild::WriteRebuilt(const std::string& outputPath, const tRebuildLayout& layout) const {
    cAtomicFile file;
    if (!file.Open(outputPath))
        return tReadResult::Failed(eCause::CannotWrite, "Unable to open output xpr file" + file.ReadOnlyNote());
    cBinaryFile& out = file.File();
    bool ok = out.Write(layout.head.data(), layout.head.size()) == layout.head.size();
    for (const auto& vb : m_vertexBuffers)
        if (ok && !vb.data.empty()) ok = out.Write(vb.data.data(), vb.data.size()) == vb.data.size();
    const uint64_t gap = layout.textureStart - layout.vertexEnd;
    std::vector<uint8_t> fill(std::max<uint64_t>(gap, 2048), 0xAD);
    if (ok && gap) ok = out.Write(fill.data(), gap) == gap;
    for (const auto& t : m_textures) ok = ok && t.WriteDds(&out, false) && !out.Failed();
    const uint64_t tail = layout.totalSize - layout.headerSize - layout.textureEnd;
    if (ok && tail) ok = out.Write(fill.data(), tail) == tail;
    ok = ok && file.Commit();
    if (!ok) return tReadResult::Failed(eCause::CannotWrite, "Unable to write output xpr file");
    return tReadResult::Ok();
}

}  // namespace

tReadResult RebuildXpr(const std::string& name, const cXprFile& templateXpr, const std::string& folder,
                       const std::string& outputPath) {
    return cRebuild().Run(name, templateXpr, folder, outputPath);
}

}  // namespace quillon

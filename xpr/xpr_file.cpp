#include "xpr/xpr_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "core/atomic_file.h"
#include "core/binary_file.h"
#include "core/bounds.h"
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

void cXprFile::Report(tXprMessage::eAbout about, const std::string& text, bool error, bool damage) {
    tXprMessage m{about, text, error, damage};
    m_messages.push_back(m);
    if (m_reporter) m_reporter(m);
}

void cXprFile::Clear() {
    m_dataStarts.clear();
    m_userDataEnd = 0;
    m_bytesRead = 0;
    m_textures.clear();
    m_userData.clear();
    m_vertexBuffers.clear();
}

tReadResult cXprFile::Parse(cByteStore& stream, uint32_t offset, uint32_t size, bool reportUnsupported,
                            bool texturesOnly) {
    Clear();
    m_messages.clear();
    m_stream = &stream;
    m_header.fill(0);
    m_xprSize = 0;
    m_xprOffset = offset;
    if (offset == 0) {
        const int64_t length = stream.Length();
        if (length < 0) throw cQuillonError(kErrSeek);
        // An XPR's positions are 32-bit; a longer loose file is read up to that limit.
        size = uint32_t(std::min<int64_t>(length, 0xFFFFFFFFll));
        m_inArchive = false;
    } else {
        m_inArchive = true;
    }
    m_xprSize = size;
    // The buffer holds no more than the stream has from offset on: an archive table that
    // claims more (a damaged archive) must not make us allocate what is not there.
    uint32_t room = size;
    if (m_inArchive) {
        const int64_t length = stream.Length();
        if (length < 0) throw cQuillonError(kErrSeek);
        room = int64_t(offset) >= length ? 0 : uint32_t(std::min<int64_t>(size, length - int64_t(offset)));
    }

    // Textures without their pixels and no model (the texture import): the walk looks at the
    // header area and at the first words of a model record in it, never at the data area,
    // so only those bytes are read. The walk still measures against all the bytes the XPR
    // has: the data area is there, only not read.
    if (texturesOnly && !m_pixelsKept && room > kXprHeaderSize) {
        uint8_t head[kXprHeaderSize];
        const size_t got = stream.ReadAt(offset, head, sizeof head);
        if (got < sizeof head && stream.Failed()) throw cQuillonError(kErrSeek, "cannot read the xpr");
        if (got == sizeof head) {
            const uint64_t looked = uint64_t(le::U32(head + XprHeader::kHeaderSizeAt)) + 4 * kUserDataWords;
            const uint32_t want = uint32_t(std::min<uint64_t>(room, std::max<uint64_t>(looked, kXprHeaderSize)));
            std::vector<uint8_t> buf(want);
            std::memcpy(buf.data(), head, sizeof head);
            const size_t more = want - sizeof head;
            if (more == 0 || stream.ReadAt(offset + sizeof head, buf.data() + sizeof head, more) == more)
                return Walk(buf.data(), room, reportUnsupported, texturesOnly);
            if (stream.Failed()) throw cQuillonError(kErrSeek, "cannot read the xpr");
        }
        // The stream ended before the header area did: the whole read below tells how far
        // the XPR goes.
    }

    // One read of the XPR's own bytes: the header area and the data area together. A short
    // read (the end of the stream) leaves a shorter XPR, never bytes from beyond it.
    std::vector<uint8_t> buf(room);
    const size_t got = room ? stream.ReadAt(offset, buf.data(), room) : 0;
    // A read error is not the end of the stream: an XPR cut short by it is not this XPR.
    if (got < room && stream.Failed()) throw cQuillonError(kErrSeek, "cannot read the xpr");
    buf.resize(got);
    return Walk(buf.data(), uint32_t(got), reportUnsupported, texturesOnly);
}

tReadResult cXprFile::ParseBytes(const uint8_t* data, uint32_t size, bool reportUnsupported, bool texturesOnly) {
    Clear();
    m_messages.clear();
    m_stream = nullptr;
    m_header.fill(0);
    m_xprOffset = 0;
    m_xprSize = size;
    m_inArchive = false;
    return Walk(data, size, reportUnsupported, texturesOnly);
}

// What the walk over the resource headers reads from and where it stands.
struct cXprFile::tWalk {
    const uint8_t* x;      // the XPR's bytes that were read
    uint32_t total;        // their count
    uint32_t headerSize;   // the header area as the XPR header gives it
    uint32_t headerEnd;    // the part of it that was read: resource headers lie only here
    bool reportUnsupported;
    bool texturesOnly;
    uint32_t vertexCounter = 0;  // vertex buffers taken so far, one per mesh of the model
    uint64_t copyBudget = 0;     // bytes the user data may still copy (cXprUserData::CopyBudget)
    tReadResult end;             // why a step ended the walk

    // Ends the walk at a record at pos that runs past the header area.
    std::nullopt_t Cut(uint32_t pos) {
        char text[80];
        std::snprintf(text, sizeof text, "The resource record at %u runs past the header area", unsigned(pos));
        end = tReadResult::Damaged(text);
        return std::nullopt;
    }
    // Ends the walk at the end of the header area: an end too, when the area lies wholly
    // inside the XPR.
    std::nullopt_t AreaEnd() {
        end = headerSize <= total ? tReadResult::Ok()
                                  : tReadResult::Damaged("The header area runs past the end of the xpr");
        return std::nullopt;
    }
};

tReadResult cXprFile::Walk(const uint8_t* x, uint32_t total, bool reportUnsupported, bool texturesOnly) {
    if (total < kXprHeaderSize) return tReadResult::Damaged("The xpr is shorter than its header");
    m_header[0] = le::U32(x + XprHeader::kMagicAt);
    m_header[1] = le::U32(x + XprHeader::kTotalSizeAt);
    m_header[2] = le::U32(x + XprHeader::kHeaderSizeAt);
    const uint32_t headerSize = m_header[2];
    // The resource headers live in the header area, and only in the bytes that were read.
    tWalk w{.x = x,
            .total = total,
            .headerSize = headerSize,
            .headerEnd = std::min(headerSize, total),
            .reportUnsupported = reportUnsupported,
            .texturesOnly = texturesOnly,
            .copyBudget = cXprUserData::CopyBudget(total),
            .end = tReadResult::Ok()};
    m_bytesRead = total;
    uint32_t pos = kXprHeaderSize;
    while (FitsIn(pos, 4, w.headerEnd)) {
        const uint32_t kind = le::U32(x + pos);
        std::optional<uint32_t> next;
        if (kind == kResTexture) {
            next = WalkTexture(w, pos);
        } else if (kind == kResVertexBuffer) {
            next = WalkVertexBuffer(w, pos);
        } else if (kind == kResSkipped) {
            next = FitsIn(pos, kResSkippedBytes, w.headerEnd) ? std::optional<uint32_t>(pos + kResSkippedBytes) : w.Cut(pos);
        } else if (kind == kResUserData) {
            next = WalkUserData(w, pos);
        } else if (kind == kResEnd) {
            return tReadResult::Ok();
        } else {
            char text[80];
            std::snprintf(text, sizeof text, "The resource record at %u is of an unknown kind (0x%08X)", unsigned(pos),
                          unsigned(kind));
            return tReadResult::Damaged(text);
        }
        if (!next) return w.end;  // a header cut short, or the end of the area
        pos = *next;
    }
    // Bytes left at the end of the header area that cannot hold a kind word are padding.
    w.AreaEnd();
    return w.end;
}

// Each step takes the resource whose header starts at pos and gives the position of the
// next header, or nullopt where the walk ends.

std::optional<uint32_t> cXprFile::WalkTexture(tWalk& w, uint32_t pos) {
    if (!FitsIn(pos, kResTextureBytes, w.headerEnd)) return w.Cut(pos);
    m_dataStarts.push_back(le::U32(w.x + pos + 4));
    cXprTexture t;
    std::string why;
    if (t.ParseHeader(w.x, w.total, pos + 4, w.headerSize, why, m_pixelsKept))
        m_textures.push_back(std::move(t));
    else if (w.reportUnsupported)
        Report(tXprMessage::eAbout::Texture, why);
    return pos + kResTextureBytes;
}

// A vertex buffer is read by the layout of the model's mesh of its number.
std::optional<uint32_t> cXprFile::WalkVertexBuffer(tWalk& w, uint32_t pos) {
    if (!FitsIn(pos, kResVertexBufferBytes, w.headerEnd)) return w.Cut(pos);
    m_dataStarts.push_back(le::U32(w.x + pos + 4));
    if (w.texturesOnly) return pos + kResVertexBufferBytes;
    bool ok = false;
    if (!m_userData.empty() && w.vertexCounter < m_userData.front().meshes.size()) {
        cXprVertexBuffer vb;
        try {
            ok = vb.Parse(w.x, w.total, pos + 4, w.headerSize, m_userData.front().meshes[w.vertexCounter]);
        } catch (const cQuillonError& e) {
            if (e.Code() != kErrVertexKind) throw;
            ok = false;
        }
        if (ok) {
            m_vertexBuffers.push_back(std::move(vb));
            ++w.vertexCounter;
        }
    }
    if (!ok) Report(tXprMessage::eAbout::VertexBuffer, "Unhandled vertex buffer");
    return pos + kResVertexBufferBytes;
}

std::optional<uint32_t> cXprFile::WalkUserData(tWalk& w, uint32_t pos) {
    if (!FitsIn(pos, kResUserDataBytes, w.headerEnd)) return w.Cut(pos);
    cXprUserData ud;
    ud.doa3 = m_doa3;
    std::string why;
    // The payload may run on past the header area into the data area; it must lie inside
    // the XPR. The walk then ends there, with the header area.
    if (!ud.Parse(w.x, w.total, pos + 4, w.texturesOnly, why, &w.copyBudget)) {
        Report(tXprMessage::eAbout::UserData, "User data lies outside the xpr");
        w.end = tReadResult::Damaged("User data lies outside the xpr");
        return std::nullopt;
    }
    // A broken model is reported like a refused texture; the loss is also kept in the user
    // data's problem text.
    if (!why.empty() && w.reportUnsupported) Report(tXprMessage::eAbout::Model, why, true, false);
    const uint64_t next = uint64_t(pos) + kResUserDataBytes + ud.payloadSize;
    m_userDataEnd = std::max(m_userDataEnd, next);
    if (!w.texturesOnly) m_userData.push_back(std::move(ud));
    if (next > w.headerEnd) return w.AreaEnd();
    return uint32_t(next);
}

// ---- in-place edits ----

void cXprFile::WriteAt(uint64_t pos, const uint8_t* bytes, size_t n) {
    // A stream that cannot even tell its length (a closed file) raises before anything is
    // saved or written.
    if (!m_stream || m_stream->Length() < 0) throw cQuillonError(kErrWriteInPlace);
    if (m_beforeWrite && n) m_beforeWrite(uint64_t(m_xprOffset) + pos, n);
    if (n && m_stream->WriteAt(uint64_t(m_xprOffset) + pos, bytes, n) != n) throw cQuillonError(kErrWriteInPlace);
    if (!m_stream->Flush()) throw cQuillonError(kErrWriteInPlace);
}

tReadResult cXprFile::ApplyTextureChange(size_t index, int widthChoice, int heightChoice, const std::string& typeText) {
    if (widthChoice == 0 && heightChoice == 0 && typeText.empty()) return tReadResult::Ok();
    if (index >= m_textures.size()) return tReadResult::Failed(eCause::Invalid, "No such texture. All changes aborted");
    if (widthChoice < 0 || widthChoice > 13 || heightChoice < 0 || heightChoice > 13 ||
        !(typeText.empty() || typeText == "DXT1" || typeText == "DXT2" || typeText == "DXT4")) {
        return tReadResult::Failed(eCause::Invalid, "Unknown size or type. All changes aborted");
    }
    cXprTexture& t = m_textures[index];
    const char oldLetter = t.TypeLetter();
    const uint64_t oldSize = uint64_t(t.width) * t.height / (oldLetter == '1' ? 2 : 1);
    const uint32_t newWidth = widthChoice ? (1u << (widthChoice - 1)) : t.width;
    const uint32_t newHeight = heightChoice ? (1u << (heightChoice - 1)) : t.height;
    const char newLetter = typeText.empty() ? oldLetter : typeText[3];
    const uint64_t newSize = uint64_t(newWidth) * newHeight / (newLetter == '1' ? 2 : 1);
    if (oldSize != newSize) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Old image size is %d new size is %d. Not applying changes. You must make new image size "
                      "the same as old size. All changes aborted",
                      int(oldSize), int(newSize));
        return tReadResult::Failed(eCause::Mismatch, text);
    }
    uint32_t w = t.formatWord;
    if (!typeText.empty()) {
        std::memcpy(t.fourCc, typeText.data(), 4);
        t.formatCode = CodeFromTypeLetter(newLetter);
        w = (w & ~0x0000FF00u) | (t.formatCode << 8);
    }
    if (heightChoice) {
        t.height = newHeight;
        w = (w & 0x00FFFFFFu) | (uint32_t(heightChoice - 1) << 24);
    }
    if (widthChoice) {
        t.width = newWidth;
        w = (w & ~0x00F00000u) | (uint32_t(widthChoice - 1) << 20);
    }
    // The further mip-map levels stay in the file untouched, so their count is kept; only
    // a count of 0 (which no texture can have) becomes 1.
    if (MipCountOf(w) == 0) w = (w & ~0x000F0000u) | 0x00010000u;
    // Of the resource header only the format word changes, and only it is written.
    if (w != t.formatWord) {
        uint8_t word[4];
        le::Put32(word, w);
        WriteAt(uint64_t(t.headerPos) + XprTextureHeader::kFormatWordAt, word, sizeof word);
    }
    t.formatWord = w;
    t.mipCount = MipCountOf(w);
    return tReadResult::Ok();
}

void cXprFile::ReplaceTextureData(size_t index, const std::vector<uint8_t>& bytes) {
    if (index >= m_textures.size()) throw cQuillonError(kErrWriteInPlace, "no such texture");
    cXprTexture& t = m_textures[index];
    if (bytes.size() < t.dataSize) throw cQuillonError(kErrWriteInPlace, "too few bytes for the texture");
    WriteAt(uint64_t(HeaderSize()) + t.dataOffset, bytes.data(), t.dataSize);
    if (t.HasPixels()) t.SetPixels(std::vector<uint8_t>(bytes.begin(), bytes.begin() + t.dataSize));
}

uint64_t cXprFile::TextureRoom(size_t index) const {
    if (index >= m_textures.size()) return 0;
    const cXprTexture& t = m_textures[index];
    const uint64_t start = uint64_t(HeaderSize()) + t.dataOffset;
    if (start >= m_bytesRead) return 0;
    uint64_t end = m_bytesRead;
    // The data of every other resource begins after its start, wherever its header lies.
    for (const uint32_t s : m_dataStarts) {
        const uint64_t at = uint64_t(HeaderSize()) + s;
        if (at > start && at < end) end = at;
    }
    // A model payload that runs on into the data area ends where it ends.
    if (m_userDataEnd > start) end = std::min<uint64_t>(end, start + t.dataSize);
    return std::max<uint64_t>(end - start, t.dataSize);
}

void cXprFile::ReplaceTextureLevels(size_t index, const std::vector<uint8_t>& bytes) {
    if (index >= m_textures.size()) throw cQuillonError(kErrWriteInPlace, "no such texture");
    cXprTexture& t = m_textures[index];
    if (bytes.size() < t.dataSize) throw cQuillonError(kErrWriteInPlace, "too few bytes for the texture");
    if (bytes.size() > TextureRoom(index))
        throw cQuillonError(kErrWriteInPlace, "the levels run past the texture's room");
    WriteAt(uint64_t(HeaderSize()) + t.dataOffset, bytes.data(), bytes.size());
    if (t.HasPixels()) t.SetPixels(std::vector<uint8_t>(bytes.begin(), bytes.begin() + t.dataSize));
}

std::vector<uint8_t> cXprFile::ReadTextureBytes(size_t index, uint64_t count) const {
    if (index >= m_textures.size() || count > TextureRoom(index)) throw cQuillonError(kErrSeek, "no such bytes");
    if (!m_stream || m_stream->Length() < 0) throw cQuillonError(kErrSeek, "no stream");
    const cXprTexture& t = m_textures[index];
    std::vector<uint8_t> out(static_cast<size_t>(count));
    const uint64_t at = uint64_t(m_xprOffset) + HeaderSize() + t.dataOffset;
    if (count && m_stream->ReadAt(at, out.data(), out.size()) != out.size())
        throw cQuillonError(kErrSeek, "cannot read the texture's levels");
    return out;
}

std::string tMaterialPlace::Name() const {
    std::string text = "material " + std::to_string(material) + " of mesh " + std::to_string(mesh);
    if (userData) text += " of model " + std::to_string(userData);
    return text;
}

namespace {
// The words of a block that a transparency edit sets, in ascending order.
std::vector<uint32_t> FlagWords(bool doa3, bool bitMode) {
    if (doa3) return {26, 28, 29};
    return {bitMode ? 0u : 30u};
}
uint32_t EditedFlag(uint32_t old, bool value, bool bitMode) {
    if (bitMode) return value ? (old | 1u) : (old & ~1u);
    return value ? 1u : 0u;
}
size_t BlockBytes(const cXprMaterial& m) { return m.doa3 ? m.doa3Block.size() : m.standard.size(); }
}  // namespace

std::vector<tMaterialPlace> cXprFile::UnwritableFlags(uint32_t textureNumber, bool bitMode) const {
    // Every block of the model once, by position, with its length.
    std::vector<std::pair<uint32_t, size_t>> blocks;
    for (const auto& ud : m_userData)
        for (const auto& mesh : ud.meshes)
            for (const auto& m : mesh.materials) blocks.emplace_back(m.position, BlockBytes(m));
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    // Whether the 4 bytes at pos lie (partly) inside a block other than the one at own.
    auto inOther = [&](uint64_t pos, uint32_t own) {
        // No block is longer than a DOA3 one: blocks that begin further back end before pos.
        const uint64_t from = pos >= kDoa3MaterialSize ? pos - kDoa3MaterialSize + 1 : 0;
        auto it = std::lower_bound(blocks.begin(), blocks.end(), from,
                                   [](const std::pair<uint32_t, size_t>& b, uint64_t p) { return b.first < p; });
        for (; it != blocks.end() && it->first < pos + 4; ++it)
            if (it->first != own && pos < uint64_t(it->first) + it->second) return true;
        return false;
    };
    std::vector<tMaterialPlace> out;
    for (size_t u = 0; u < m_userData.size(); ++u)
        for (size_t i = 0; i < m_userData[u].meshes.size(); ++i) {
            const auto& materials = m_userData[u].meshes[i].materials;
            for (size_t k = 0; k < materials.size(); ++k) {
                const cXprMaterial& m = materials[k];
                if (m.TextureNumber() != textureNumber) continue;
                for (uint32_t w : FlagWords(m.doa3, bitMode))
                    if (inOther(uint64_t(m.position) + 4 * w, m.position)) {
                        out.push_back({u, i, k, m.position});
                        break;
                    }
            }
        }
    return out;
}

std::vector<tMaterialPlace> cXprFile::SetTransparency(uint32_t textureNumber, bool value, bool bitMode) {
    const std::vector<tMaterialPlace> refused = UnwritableFlags(textureNumber, bitMode);
    std::unordered_set<uint32_t> skip, written;
    for (const auto& r : refused) skip.insert(r.position);
    for (auto& ud : m_userData)
        for (auto& mesh : ud.meshes)
            for (auto& m : mesh.materials) {
                if (m.TextureNumber() != textureNumber || skip.count(m.position)) continue;
                // Only the flag words that change are written, each run of adjacent ones in
                // one write; the copy takes them once they are in the file. A block that
                // several meshes share is one block: written once, every copy kept in step.
                const std::vector<uint32_t> words = FlagWords(m.doa3, bitMode);
                const bool write = written.insert(m.position).second;
                for (size_t a = 0; a < words.size();) {
                    if (EditedFlag(m.Word(words[a]), value, bitMode) == m.Word(words[a])) {
                        ++a;
                        continue;
                    }
                    size_t b = a + 1;
                    while (b < words.size() && words[b] == words[b - 1] + 1 &&
                           EditedFlag(m.Word(words[b]), value, bitMode) != m.Word(words[b]))
                        ++b;
                    std::vector<uint8_t> bytes(4 * (b - a));
                    for (size_t j = a; j < b; ++j)
                        le::Put32(bytes.data() + 4 * (j - a), EditedFlag(m.Word(words[j]), value, bitMode));
                    if (write) WriteAt(uint64_t(m.position) + 4 * words[a], bytes.data(), bytes.size());
                    for (size_t j = a; j < b; ++j) m.SetWord(words[j], le::U32(bytes.data() + 4 * (j - a)));
                    a = b;
                }
            }
    return refused;
}

std::string tTransparency::Text() const {
    if (listsWords) {
        if (users == 0) return "?,?,?";
        return std::to_string(words[0]) + "," + std::to_string(words[1]) + "," + std::to_string(words[2]);
    }
    const char* word = flag == eFlag::On ? "yes" : flag == eFlag::Off ? "no" : "\?\?\?";
    return users > 1 ? std::string(word) + "(" + std::to_string(users) + ")" : std::string(word);
}

tTransparency cXprFile::Transparency(uint32_t textureNumber, bool bitMode) const {
    using eFlag = tTransparency::eFlag;
    tTransparency out;
    out.listsWords = m_doa3 && bitMode;
    bool disagree = false;
    for (const auto& ud : m_userData)
        for (const auto& mesh : ud.meshes)
            for (const auto& m : mesh.materials) {
                if (m.TextureNumber() != textureNumber) continue;
                ++out.users;
                if (out.listsWords) {
                    out.words = {m.Word(26), m.Word(28), m.Word(29)};
                    continue;
                }
                eFlag s;
                if (!m_doa3) {
                    s = (bitMode ? (m.Word(0) & 1u) != 0 : m.Word(30) == 1) ? eFlag::On : eFlag::Off;
                } else {
                    const int on = (m.Word(26) != 0) + (m.Word(28) != 0) + (m.Word(29) != 0);
                    s = on == 3 ? eFlag::On : on == 0 ? eFlag::Off : eFlag::Mixed;
                }
                if (out.users == 1)
                    out.flag = s;
                else if ((s == eFlag::On) != (out.flag == eFlag::On))
                    disagree = true;
            }
    if (disagree) out.flag = eFlag::Mixed;
    return out;
}

bool cXprFile::DescribeTransparency(uint32_t textureNumber, std::string& text, bool bitMode) const {
    const tTransparency t = Transparency(textureNumber, bitMode);
    text = t.Text();
    return !t.listsWords && t.users > 0;
}

// ---- model export and rebuild ----

int cXprFile::FindNumberedFiles(const std::string& folder, const std::string& name, const std::string& extension,
                                std::vector<std::string>& paths,
                                std::vector<std::pair<std::string, const char*>>* notFollowed) {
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

tReadResult cXprFile::ExportModel(const std::string& name, const std::string& folder) const {
    if (!IsPlainBaseName(name)) return tReadResult::Failed(eCause::Invalid, "Invalid base name " + name);
    if (m_userData.empty()) return tReadResult::Failed(eCause::Invalid, "No model in xpr file");
    // Files of a chosen folder: a link at one of their names is replaced, never followed.
    constexpr auto kInFolder = cAtomicFile::eLinks::Replace;
    if (!m_userData.front().SaveModelFile(Numbered(folder, name, 0, "mdl"), kInFolder))
        return tReadResult::Failed(eCause::CannotWrite, "Unable to open mdl file for output");
    tReadResult result = tReadResult::Ok();
    for (size_t i = 0; i < m_vertexBuffers.size(); ++i)
        if (!m_vertexBuffers[i].SaveVtf(Numbered(folder, name, int(i), "vtf"), kInFolder)) {
            result = tReadResult::Failed(eCause::CannotWrite, "Unable to open vtf file for output");
            break;
        }
    for (size_t i = 0; i < m_textures.size(); ++i) m_textures[i].SaveDds(Numbered(folder, name, int(i), "dds"), nullptr, kInFolder);
    return result;
}

std::vector<std::string> cXprFile::ExportModelPaths(const std::string& name, const std::string& folder) const {
    std::vector<std::string> paths;
    if (m_userData.empty()) return paths;
    paths.push_back(Numbered(folder, name, 0, "mdl"));
    for (size_t i = 0; i < m_vertexBuffers.size(); ++i) paths.push_back(Numbered(folder, name, int(i), "vtf"));
    for (size_t i = 0; i < m_textures.size(); ++i) paths.push_back(Numbered(folder, name, int(i), "dds"));
    return paths;
}

// Where Rebuild puts things: the header area (resource headers, then filled to 2048) and
// the positions of the data that follows it.
struct cXprFile::tRebuildLayout {
    std::vector<uint8_t> head;
    std::vector<size_t> vertexHeaderAt, textureHeaderAt;  // header positions in head
    uint64_t headerSize = 0;
    uint64_t vertexEnd = 0;     // data positions from the end of the header area
    uint64_t textureStart = 0;
    uint64_t textureEnd = 0;
    uint64_t totalSize = 0;
};

tReadResult cXprFile::Rebuild(const std::string& name, const cXprFile& tpl, const std::string& folder,
                              const std::string& outputPath) {
    Clear();
    if (!IsPlainBaseName(name)) return tReadResult::Failed(eCause::Invalid, "Invalid base name " + name);
    m_xprSize = 0;
    m_header.fill(0);
    m_stream = nullptr;
    m_xprOffset = 0;
    m_inArchive = false;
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
    model.headerPos = 16;
    m_userData.push_back(std::move(model));
    m_xprSize = uint32_t(layout.totalSize);
    return WriteRebuilt(outputPath, layout);
}

// The one model file <name>.??.mdl; the new XPR takes the template's magic.
tReadResult cXprFile::LoadRebuildModel(const std::string& name, const cXprFile& tpl, const std::string& folder,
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
tReadResult cXprFile::LoadRebuildVertexBuffers(const std::string& name, const std::string& folder,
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
tReadResult cXprFile::LoadRebuildTextures(const std::string& name, const cXprFile& tpl, const std::string& folder,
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
void cXprFile::LayOutRebuildHeader(const cXprUserData& model, const cXprFile& tpl, tRebuildLayout& layout) const {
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
bool cXprFile::PlaceRebuildData(const cXprFile& tpl, tRebuildLayout& layout) {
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
tReadResult cXprFile::WriteRebuilt(const std::string& outputPath, const tRebuildLayout& layout) const {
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

}  // namespace quillon

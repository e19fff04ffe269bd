#include "xpr/xpr_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/bounds.h"
#include "core/error.h"
#include "core/le.h"

namespace quillon {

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
    if (const tReadResult taken = t.ParseHeader(w.x, w.total, pos + 4, w.headerSize, m_pixelsKept))
        m_textures.push_back(std::move(t));
    else if (w.reportUnsupported)
        Report(tXprMessage::eAbout::Texture, taken.reason);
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

}  // namespace quillon

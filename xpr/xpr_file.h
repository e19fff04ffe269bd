// cXprFile: the reader of one XPR packed-resource file, read from a byte store at an offset:
// the walk over its resource records, and what it kept of them (its accepted textures, its
// user data (the model) and its vertex buffers), with the questions about them that read
// only (a texture's room and its bytes, the transparency flags of the materials).
//
// What is done with a parsed XPR lives beside it: the in-place edits that write changed
// words back through the same store (cXprEdits, xpr/xpr_edits.h), the model export to a set
// of loose files and the rebuild of a new XPR from such a set (xpr/xpr_rebuild.h).
//
// The store is borrowed: cXprFile never opens or closes it.
//
// What the parse has to tell about the file (a refused texture, "Unhandled vertex buffer",
// user data outside the file) goes to the reporter, if one is set, and is kept in
// Messages() until the next Parse: each message says what it is about and why, and app/
// gives it the caption the user sees. The edits, the model export and the rebuild answer
// with a tReadResult instead: the cause by kind and the reason in words.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_source.h"
#include "core/file_object.h"
#include "core/read_result.h"
#include "xpr/xpr_model.h"
#include "xpr/xpr_texture.h"

namespace quillon {

inline constexpr uint32_t kResTexture = 0x00040001u;
inline constexpr uint32_t kResVertexBuffer = 0x00800001u;
inline constexpr uint32_t kResSkipped = 0x00830001u;
inline constexpr uint32_t kResUserData = 0x80000000u;
inline constexpr uint32_t kResEnd = 0xFFFFFFFFu;

// The 12-byte header at the XPR's first byte.
struct XprHeader {
    static constexpr size_t kMagicAt = 0;
    static constexpr size_t kTotalSizeAt = 4;
    static constexpr size_t kHeaderSizeAt = 8;  // where the data area begins
    static constexpr size_t kBytes = 12;
    static_assert(kHeaderSizeAt + 4 == kBytes);
};
inline constexpr uint32_t kXprHeaderSize = XprHeader::kBytes;

// Lengths of the resource records in the header area, each from its kind word on: the
// kind, then the texture's four header words, a vertex buffer's data offset and one more
// word, the skipped kind's two words, or the user data's payload size (the payload follows).
inline constexpr uint32_t kResTextureBytes = 4 + kXprTextureHeaderBytes;
inline constexpr uint32_t kResVertexBufferBytes = 12;
inline constexpr uint32_t kResSkippedBytes = 12;
inline constexpr uint32_t kResUserDataBytes = 8;

// What the materials that use one texture hold for one of its transparency flags: the
// typed state that the texture lists show as text.
struct tTransparency {
    enum class eFlag { Off, On, Mixed };
    int users = 0;            // materials that use the texture
    // On when every user has the flag on; Mixed when the users differ on whether it is on,
    // or the first of them has only some of its three DOA3 words set; Off otherwise (and
    // with no user).
    eFlag flag = eFlag::Off;
    // The DOA3 layout has no bit flag: its bit column lists words 26, 28 and 29 of the last
    // material that uses the texture instead, and flag stays Off.
    bool listsWords = false;
    std::array<uint32_t, 3> words{};

    // "no", "yes" or "???", followed by "(count)" when more than one material uses the
    // texture; the word list as "26,28,29" ("?,?,?" without a user).
    std::string Text() const;
};

// A material block of the model by where the walk found it: user data u, mesh m of it,
// material k of the mesh's chain, and the block's position in the XPR.
struct tMaterialPlace {
    size_t userData = 0, mesh = 0, material = 0;
    uint32_t position = 0;
    // "material 2 of mesh 0" (and " of model 1" for a further user-data block).
    std::string Name() const;
    bool operator==(const tMaterialPlace&) const = default;
};

struct tXprMessage {
    // What the message is about: a texture the parse refused, a vertex buffer it could not
    // read by the model, user data outside the file, a model it could not read whole.
    enum class eAbout { Texture, VertexBuffer, UserData, Model };
    eAbout about = eAbout::Texture;
    std::string text;  // why, in words
    bool error = true;  // shown with the error icon
    // The file's records are damaged, so a listing of it is incomplete; false for a user-data
    // block that is readable but no model the parse knows (shown all the same).
    bool damage = true;
};

class cXprFile : public cFileObject {
public:
    using tReporter = std::function<void(const tXprMessage&)>;

    uint32_t GetTypeId() const override { return kTypeXprFile; }

    void SetLayout(bool doa3) { m_doa3 = doa3; }
    bool IsDoa3() const { return m_doa3; }
    void SetReporter(tReporter reporter) { m_reporter = std::move(reporter); }
    const std::vector<tXprMessage>& Messages() const { return m_messages; }

    // Reads the XPR at offset of stream. offset 0: a loose file whose size is the file's
    // length (size is ignored). The XPR's bytes are read in one read (only those of its
    // header area, when texturesOnly and the pixels are not kept); nothing outside them is
    // read. A failing read raises cQuillonError 1.
    //
    // The magic is not checked: any bytes are walked as resource records. Ok when the walk
    // ends at the end marker (or at the end of a header area whose records are all whole);
    // Damaged, with the reason, when it stops early: the XPR is shorter than its header, a
    // record runs past the header area or the user data past the XPR, or a record has a
    // kind the walk does not know. The resources found before that are kept either way,
    // and shown: a damaged XPR is read as far as it goes.
    tReadResult Parse(cByteStore& stream, uint32_t offset, uint32_t size, bool reportUnsupported, bool texturesOnly);
    // The same walk over XPR bytes already in memory (size bytes at data), with no stream:
    // in-place edits on the result raise cQuillonError 5.
    tReadResult ParseBytes(const uint8_t* data, uint32_t size, bool reportUnsupported, bool texturesOnly);
    // Empties the three lists.
    void Clear();

    // What the parse kept.
    cByteStore* Stream() const { return m_stream; }
    uint32_t XprOffset() const { return m_xprOffset; }
    uint32_t XprSize() const { return m_xprSize; }
    bool InArchive() const { return m_inArchive; }
    uint32_t Magic() const { return m_header[0]; }
    uint32_t TotalSize() const { return m_header[1]; }
    uint32_t HeaderSize() const { return m_header[2]; }

    std::vector<cXprTexture>& Textures() { return m_textures; }
    const std::vector<cXprTexture>& Textures() const { return m_textures; }
    std::vector<cXprUserData>& UserData() { return m_userData; }
    const std::vector<cXprUserData>& UserData() const { return m_userData; }
    std::vector<cXprVertexBuffer>& VertexBuffers() { return m_vertexBuffers; }
    const std::vector<cXprVertexBuffer>& VertexBuffers() const { return m_vertexBuffers; }

    // Whether Parse copies the pixel data of every texture it takes (so by default). Without
    // them the textures are taken or refused all the same and the in-place edits work as
    // well; what only writes new pixels (the texture import) need not copy the old ones.
    // Kept across Parse.
    void SetPixelsKept(bool kept) { m_pixelsKept = kept; }

    // Bytes from the first byte of the texture's pixel data up to the data of the next
    // resource (texture or vertex buffer, accepted or not) or the end of the XPR, whichever
    // comes first: where its further mip-map levels may lie. At least its data size.
    uint64_t TextureRoom(size_t index) const;
    // Reads count bytes from the first byte of the texture's pixel data through the stream
    // (count within TextureRoom). Raises cQuillonError 1 on failure.
    std::vector<uint8_t> ReadTextureBytes(size_t index, uint64_t count) const;
    // The flag (bitMode false) or the bit flag (bitMode true) of the materials that use the
    // texture.
    tTransparency Transparency(uint32_t textureNumber, bool bitMode) const;
    // Its text (tTransparency::Text); true when any material uses the texture (false always
    // in the DOA3 layout with bitMode).
    bool DescribeTransparency(uint32_t textureNumber, std::string& text, bool bitMode) const;

private:
    // The walk over the resource headers, one step per kind of resource. A step that ends
    // the walk says why in the walk's result.
    struct tWalk;
    tReadResult Walk(const uint8_t* x, uint32_t total, bool reportUnsupported, bool texturesOnly);
    std::optional<uint32_t> WalkTexture(tWalk& w, uint32_t pos);
    std::optional<uint32_t> WalkVertexBuffer(tWalk& w, uint32_t pos);
    std::optional<uint32_t> WalkUserData(tWalk& w, uint32_t pos);
    void Report(tXprMessage::eAbout about, const std::string& text, bool error = true, bool damage = true);

    cByteStore* m_stream = nullptr;
    uint32_t m_xprOffset = 0;
    uint32_t m_xprSize = 0;
    bool m_inArchive = false;
    std::array<uint32_t, 3> m_header{};
    bool m_doa3 = false;
    bool m_pixelsKept = true;
    std::vector<cXprTexture> m_textures;
    std::vector<uint32_t> m_dataStarts;  // data offset of every texture and vertex buffer header
    uint64_t m_userDataEnd = 0;          // end of the furthest model payload, from the XPR's first byte
    uint64_t m_bytesRead = 0;            // bytes of the XPR that the parse had
    std::vector<cXprUserData> m_userData;
    std::vector<cXprVertexBuffer> m_vertexBuffers;
    tReporter m_reporter;
    std::vector<tXprMessage> m_messages;
};

}  // namespace quillon

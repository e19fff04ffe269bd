// cXprFile: one XPR packed-resource file read from a byte source at an offset — its
// accepted textures, its user data (the model) and its vertex buffers — with the in-place
// edits that write changed bytes back through the same source, the model export to a set
// of loose files and the rebuild of a new XPR from such a set.
//
// The source is borrowed: cXprFile never opens or closes it. Only Rebuild opens a file of
// its own (the output) and closes it.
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

    // ---- in-place edits (through the stream of the last Parse, open for read and write) ----

    // Called before each in-place write with the range of the file it will write (offset
    // from the start of the file, length), so that the bytes there can be saved first. It
    // may raise to stop the edit; nothing of that write is made then. Kept across Parse.
    using tBeforeWrite = std::function<void(uint64_t offset, uint64_t length)>;
    void SetBeforeWrite(tBeforeWrite hook) { m_beforeWrite = std::move(hook); }
    // Whether Parse copies the pixel data of every texture it takes (so by default). Without
    // them the textures are taken or refused all the same and the in-place edits work as
    // well; what only writes new pixels (the texture import) need not copy the old ones.
    // Kept across Parse.
    void SetPixelsKept(bool kept) { m_pixelsKept = kept; }

    // widthChoice/heightChoice: 0 no change, 1..13 for 1..4096; typeText "" or "DXT1",
    // "DXT2", "DXT4". Ok when nothing was to be done or the header was written; refused
    // with nothing written: Invalid (no such texture, an unknown size or type), Mismatch (the
    // new shape's pixel data would not be as large as the old). A failing write raises
    // cQuillonError 5.
    tReadResult ApplyTextureChange(size_t index, int widthChoice, int heightChoice, const std::string& typeText);
    // Writes data size bytes (bytes must hold that many) over the texture's pixels. Raises
    // cQuillonError 5 on failure.
    void ReplaceTextureData(size_t index, const std::vector<uint8_t>& bytes);
    // Bytes from the first byte of the texture's pixel data up to the data of the next
    // resource (texture or vertex buffer, accepted or not) or the end of the XPR, whichever
    // comes first: where its further mip-map levels may lie. At least its data size.
    uint64_t TextureRoom(size_t index) const;
    // Writes bytes (the top level, then further levels) over the texture's pixel data; they
    // must fit in TextureRoom. Raises cQuillonError 5 on failure.
    void ReplaceTextureLevels(size_t index, const std::vector<uint8_t>& bytes);
    // Reads count bytes from the first byte of the texture's pixel data through the stream
    // (count within TextureRoom). Raises cQuillonError 1 on failure.
    std::vector<uint8_t> ReadTextureBytes(size_t index, uint64_t count) const;
    // Sets or clears the transparency flag of every material using the texture and writes
    // the flag words that change, and nothing else of the blocks: standard layout bit 0 of
    // word 0 (bitMode) or word 30, DOA3 layout words 26, 28 and 29. A material whose flag
    // words lie inside another material block (blocks that follow each other at less than
    // a block's length) is left as it is, in the file and in memory: a write there would
    // change that block too (a 120-byte chain has each block's word 30 in the next block's
    // marker). Returns those materials. Raises cQuillonError 5 on failure.
    std::vector<tMaterialPlace> SetTransparency(uint32_t textureNumber, bool value, bool bitMode);
    // The materials using the texture that SetTransparency with this bitMode would leave
    // as they are; writes nothing.
    std::vector<tMaterialPlace> UnwritableFlags(uint32_t textureNumber, bool bitMode) const;
    // The flag (bitMode false) or the bit flag (bitMode true) of the materials that use the
    // texture.
    tTransparency Transparency(uint32_t textureNumber, bool bitMode) const;
    // Its text (tTransparency::Text); true when any material uses the texture (false always
    // in the DOA3 layout with bitMode).
    bool DescribeTransparency(uint32_t textureNumber, std::string& text, bool bitMode) const;

    // ---- model export and rebuild ----

    // Appends folder/<entry name without its last extension>.<extension> for every file
    // named <name>.??.<extension>; returns the count. Only regular files of the folder
    // count: a link or a special file of such a name is left out and, when notFollowed is
    // given, named there (its file name) with the reason.
    static int FindNumberedFiles(const std::string& folder, const std::string& name, const std::string& extension,
                                 std::vector<std::string>& paths,
                                 std::vector<std::pair<std::string, const char*>>* notFollowed = nullptr);
    // Writes the model file, a vertex file per vertex buffer and a DDS file per texture into
    // folder, named <name>.NN.<extension>. Refused before anything is written: Invalid (the
    // name is no plain file name, or there is no model); CannotWrite when the model or a
    // vertex file cannot be written (the DDS files are not checked here).
    tReadResult ExportModel(const std::string& name, const std::string& folder) const;
    // The files ExportModel writes, in the order it writes them.
    std::vector<std::string> ExportModelPaths(const std::string& name, const std::string& folder) const;
    // Builds a new XPR at outputPath from the files ExportModel writes, with the template's
    // magic and texture header words. Ok, or why nothing was written: Invalid (the name),
    // CannotOpen (a model file that is a link or no regular file), Unsupported (not a single
    // model, a DDS file of a type or shape a format word cannot describe), Mismatch (file
    // counts or layouts that disagree with the model or the template), the cause of a model
    // or DDS file that cannot be read, TooLarge (beyond 32-bit positions), CannotWrite.
    tReadResult Rebuild(const std::string& name, const cXprFile& templateXpr, const std::string& folder,
                        const std::string& outputPath);

private:
    // The steps of Rebuild: the files of the folder, the layout, the output file.
    struct tRebuildLayout;
    tReadResult LoadRebuildModel(const std::string& name, const cXprFile& templateXpr, const std::string& folder,
                                 cXprUserData& model);
    tReadResult LoadRebuildVertexBuffers(const std::string& name, const std::string& folder,
                                         const cXprUserData& model);
    tReadResult LoadRebuildTextures(const std::string& name, const cXprFile& templateXpr, const std::string& folder,
                                    const cXprUserData& model);
    void LayOutRebuildHeader(const cXprUserData& model, const cXprFile& templateXpr, tRebuildLayout& layout) const;
    bool PlaceRebuildData(const cXprFile& templateXpr, tRebuildLayout& layout);
    tReadResult WriteRebuilt(const std::string& outputPath, const tRebuildLayout& layout) const;

    // The walk over the resource headers, one step per kind of resource. A step that ends
    // the walk says why in the walk's result.
    struct tWalk;
    tReadResult Walk(const uint8_t* x, uint32_t total, bool reportUnsupported, bool texturesOnly);
    std::optional<uint32_t> WalkTexture(tWalk& w, uint32_t pos);
    std::optional<uint32_t> WalkVertexBuffer(tWalk& w, uint32_t pos);
    std::optional<uint32_t> WalkUserData(tWalk& w, uint32_t pos);
    void Report(tXprMessage::eAbout about, const std::string& text, bool error = true, bool damage = true);
    void WriteAt(uint64_t pos, const uint8_t* bytes, size_t n);  // raises 5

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
    tBeforeWrite m_beforeWrite;
    std::vector<tXprMessage> m_messages;
};

}  // namespace quillon

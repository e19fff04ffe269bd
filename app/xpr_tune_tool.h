// cXprTuneTool: the work of the XPR Tune window, without the window. It holds one XPR and
// the stream it was parsed from, the current texture with its pending edit, and does Apply
// (width, height, DXT type and the transparency flags of the materials that use the
// texture), Import DDS, Export DDS, Import PNG, Export PNG and, for a loose file, the reload
// after each change.
// Every change is written into the XPR at once. The window (ui/xpr_tune_dialog.h) only
// connects its widgets to it; quillon-cli drives it the same way.
//
// Streams: for an XPR object of an archive the tool borrows the document's stream (it stays
// open when the tool goes); for a loose XPR file the tool opens the file for reading and
// writing itself and closes it when it goes.
//
// The tool asks and reports only through the cDesktop it is given. Failures of the stream
// (cQuillonError 1 from a parse, 5 from an in-place write) are raised to the caller, which
// reports "Error %d".
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/undo_history.h"
#include "core/binary_file.h"
#include "texture/dds_decoder.h"
#include "xpr/xpr_file.h"

namespace quillon {

class cXprEdits;

class cDesktop;
class cDocument;

// A pending change of one transparency flag.
enum class eFlagEdit { None, Set, Clear };

// What Apply does to the current texture. Nothing is pending after it, after a new
// selection, or after ForgetPending.
struct tXprTuneEdit {
    int widthChoice = 0;   // 0: no change; 1 to 13: the dimension 1 << (choice - 1)
    int heightChoice = 0;
    std::string typeText;  // "" (no change) or "DXT1", "DXT2", "DXT4"
    // The first check box: "A&llow Transparency" ("Set transparency flags" in the DOA3 layout).
    eFlagEdit transparency = eFlagEdit::None;
    // The second: "Allow &256 bit Transparency" ("And transparency flags" in the DOA3 layout).
    eFlagEdit transparency256 = eFlagEdit::None;
    bool changed = false;  // something was chosen: the window enables Apply
};

// One row of the texture list.
struct tXprTuneRow {
    std::string type;              // the texture's FourCC text, or its format's name (cXprTexture::FormatName)
    tTransparency transparent;     // column "Transparent"
    tTransparency transparent256;  // column "Transparent 256" ("Pad 26,29,30" in the DOA3 layout)
    uint32_t width = 0, height = 0;
};

// The two check boxes of a texture.
struct tXprTuneFlags {
    bool transparent = false;
    bool transparent256 = false;
    bool operator==(const tXprTuneFlags&) const = default;
};

// The decoded pixels of the current texture, 0xAARRGGBB row by row from the top; valid
// until the next DecodeCurrent.
struct tXprTunePicture {
    uint32_t width = 0, height = 0;
    std::span<const uint32_t> pixels;
};

class cXprTuneTool {
public:
    // The choices of the two size lists (choice = position + 1) and of the type list.
    static constexpr int kSizeChoices = 13;
    static constexpr std::array<const char*, 3> kTypes = {"DXT1", "DXT2", "DXT4"};
    // The size choice of a dimension: 1 to 13 for 1, 2, 4, ... 4096; 0 for any other value.
    static int SizeChoice(uint32_t dimension);
    // A box is ticked only when exactly one material uses the texture and its flag is on;
    // never for the DOA3 word list.
    static bool Ticked(const tTransparency& t);

    cXprTuneTool(cDesktop& desktop, bool doa3);
    ~cXprTuneTool();
    cXprTuneTool(const cXprTuneTool&) = delete;
    cXprTuneTool& operator=(const cXprTuneTool&) = delete;

    // ---- choosing the XPR

    // The XPR of a tree item, as the window's two menu entries launch the editor:
    //  - for an archive document, itemKind is the object index (a negative value or an index
    //    the archive does not hold does nothing); only the object's bytes that the file holds
    //    are read, through the document's stream;
    //  - otherwise the document is a loose XPR file, opened again from doc.Path().
    // True when the XPR has textures to edit. Otherwise it has reported "Error opening file",
    // "Error %d" (a failure raised while loading) or "No recognized textures, edit cannot
    // continue", or nothing for an item that names no object.
    bool Open(cDocument& doc, int itemKind);
    // An XPR object of an archive, read through the borrowed stream. Raises cQuillonError 1
    // when positioning fails.
    void OpenObject(cBinaryFile& stream, uint32_t offset, uint32_t size, const std::string& name);
    // A loose file opened by the tool itself; false (after "Error opening file") when it
    // cannot be opened. Raises cQuillonError 1 when positioning fails.
    bool OpenLooseFile(const std::string& path);
    // An XPR is held with its stream. False before the first open and after a loose file
    // could not be opened again (its XPR is dropped; nothing more can be written).
    bool IsOpen() const { return m_stream != nullptr; }
    // Called when the XPR is dropped that way, before the user is told: a view that lists
    // the textures lets go of them.
    void SetDroppedHandler(std::function<void()> handler) { m_dropped = std::move(handler); }
    // An XPR opened from a document (Open) is written only while the document's file is the
    // one it opened: a write into a file that changed on disk since is refused, and the user
    // asked whether to open it again. On OK the tool drops its XPR (nothing more can be
    // written) and ReopenWanted() is true: its launcher opens the document again once the
    // tool's window is closed.
    bool ReopenWanted() const { return m_reopenWanted; }

    const cXprFile& Xpr() const { return m_xpr; }
    bool IsDoa3() const { return m_doa3; }
    // The object's name or the loose file's path.
    const std::string& Name() const { return m_name; }
    // The name proposed for the current texture's export: the file's name without its
    // extension, the texture's number and extension (car.xpr, texture 3: "car.03.dds").
    std::string ProposedExportName(const std::string& extension) const;

    // ---- the texture list

    int TextureCount() const { return int(m_xpr.Textures().size()); }
    // Row n (0 <= n < TextureCount()).
    tXprTuneRow Row(int n) const;
    // One of the two transparency columns of row n.
    tTransparency Transparency(int n, bool bitMode) const;
    // The check boxes as texture n shows them.
    tXprTuneFlags Flags(int n) const;

    // ---- the current texture and its pending edit

    // Makes texture n current and forgets the pending edit; false (nothing changes) when
    // there is no texture n.
    bool Select(int n);
    int Current() const { return m_current; }
    bool HasCurrent() const { return m_current >= 0 && m_current < TextureCount(); }
    const tXprTuneEdit& Pending() const { return m_pending; }
    void ForgetPending() { m_pending = {}; }
    // A choice of the lists; false (nothing pending) for a choice the lists do not offer.
    bool ChooseWidth(int choice);
    bool ChooseHeight(int choice);
    bool ChooseType(const std::string& typeText);
    // A check box ticked (set pending) or cleared (clear pending).
    void SetTransparency(bool on);
    void SetTransparency256(bool on);

    // ---- the work

    // Applies the pending edit to the current texture: width, height and type through
    // cXprEdits::ApplyTextureChange, then the flag edits in the order clear-bit, clear,
    // set-bit, set. Shows the log under "Work done" and returns its lines (each shown
    // followed by a carriage return). Empty when there is no current texture, when the
    // size change was refused (its message shown, no flag written), and when a pending flag
    // edit cannot be made for a material of the texture because its flag words lie inside
    // another material block (the materials named under "Unable to apply changes", nothing
    // written). Afterwards nothing is pending and a loose file has been read again.
    std::vector<std::string> Apply();
    // Asks for a file name ("Export DDS") and writes the current texture there; true when
    // it was written. ExportDdsFile writes to the given path without asking.
    bool ExportDds();
    bool ExportDdsFile(const std::string& path);
    // Asks for an existing file ("Import DDS") and writes its pixel data over the current
    // texture; true when it was imported. A file of another shape, with two or more
    // mip-map levels, or that cannot be read is refused with "Unable to apply changes" and
    // the XPR is unchanged. ImportDdsFile reads the given path without asking.
    bool ImportDds();
    bool ImportDdsFile(const std::string& path);
    // Asks for a file name ("Export PNG") and writes the current texture's pixels, as the
    // preview shows them without blending, as a PNG there; true when it was written.
    bool ExportPng();
    bool ExportPngFile(const std::string& path);
    // Asks for an existing file ("Import PNG") and encodes it into the current texture's own
    // format, with every mip-map level the texture has as far as its room in the XPR goes;
    // true when it was imported. A file of another width or height, one that cannot be read
    // (damaged, cut short, no PNG), and a build that cannot encode textures are refused with
    // a message and the XPR is unchanged; levels that do not fit are named.
    bool ImportPng();
    bool ImportPngFile(const std::string& path);

    // Ctrl+Z: takes back the newest change this window made (an Apply or an import), when
    // it is still the newest change of the file, and reads the XPR again from the restored
    // bytes (the document's file is closed and opened again for that). False, after a
    // message, when there is nothing to undo here or the undo was refused.
    bool UndoLast();
    // How many of this window's changes Undo can still take back.
    size_t UndoableChanges() const { return m_changes.size(); }

    // The current texture decoded for the preview; nullopt, after "Error processing image %d
    // in dds decompression" ("Cannot display texture"), when it cannot be decoded.
    std::optional<tXprTunePicture> DecodeCurrent();
    // The same message, for a view that cannot make a picture of the pixels.
    void ReportUndisplayable() const;

private:
    void CloseOwn();
    // The materials of the current texture that a flag edit of edit cannot write, named and
    // separated by commas; "" when there are none.
    std::string UnwritableMaterials(const tXprTuneEdit& edit) const;
    // The record of a change of the XPR's file, guarded by the document it came from.
    cUndoChange NewChange(std::string name);
    // Runs write, which writes into the XPR in place through the edits it is given (each range
    // saved in the change before it is written), as one undoable change named name; false (and
    // the user told) when its undo record could not be saved and nothing was written.
    bool WriteUndoable(std::string name, const std::function<void(cXprEdits&)>& write);
    // Tells why a change was not made (TellNotSaved), wanting the file opened again on OK.
    void TellNotMade(const cUndoChange& change, bool partway);
    // The XPR let go of, the view told (m_dropped).
    void Drop();
    // For a loose file, reads the XPR again from its path. False, after "Error opening
    // file", when the file cannot be opened again: the XPR is then dropped.
    bool ReloadLoose();
    // Keeps the id of a change this window made, for UndoLast.
    void Remember(const cUndoChange& change);
    // Whether path, an export's target, is the file the XPR is read from (refused with the
    // reason).
    bool RefusedAsInput(const std::string& path);

    cDesktop& m_desktop;
    bool m_doa3;
    cXprFile m_xpr;
    cBinaryFile* m_stream = nullptr;  // the borrowed stream or m_ownStream
    cBinaryFile m_ownStream;          // a loose file's stream, owned and closed here
    std::string m_path;               // the loose file's path ("" for an archive object)
    std::string m_name;
    int m_current = -1;
    tXprTuneEdit m_pending;
    std::function<void()> m_dropped;
    cDocument* m_doc = nullptr;       // the document the XPR came from (Open), borrowed
    bool m_reopenWanted = false;
    // Where the XPR lies in an archive document (it is read again from there after an undo).
    struct tObjectPlace {
        bool inArchive = false;
        uint32_t offset = 0, size = 0;
    } m_object;
    std::vector<uint64_t> m_changes;  // ids of this window's changes, oldest first
    cDdsDecoder m_decoder;            // holds the pixels of the last DecodeCurrent
};

}  // namespace quillon

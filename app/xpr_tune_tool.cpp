/*
 * Edits one texture at a time of a parsed XPR and writes the changes straight into its file, which
 * is either a loose file opened here or an archive document's stream. An XPR must be open and a
 * texture selected before the work methods do anything; choices gather in m_pending until Apply
 * writes them, while imports write at once. Old bytes are saved in a cUndoChange before they are
 * overwritten, and UndoLast works from the ids kept in m_changes. A loose file is parsed again
 * after a change, so references into m_xpr.Textures() must not be used past ReloadLoose or Drop.
 */
#include "app/xpr_tune_tool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/desktop.h"
#include "app/document.h"
#include "app/item_names.h"
#include "app/preview.h"
#include "app/text.h"
#include "app/texture_files.h"
#include "app/undo_command.h"
#include "app/xpr_source.h"
#include "core/error.h"
#include "core/input_files.h"
#include "texture/png_file.h"
#include "texture/texture_encoder.h"
#include "xpr/xpr_edits.h"

namespace quillon {

namespace {

// Pairs of shown text and pattern, parted by a bar and ended by two bars.
constexpr const char* kDdsFilter = "DDS Files (*.dds)|*.dds|All Files (*.*)|*.*||";
constexpr const char* kDdsExt = "*.dds";
constexpr const char* kPngFilter = "PNG Files (*.png)|*.png|All Files (*.*)|*.*||";
constexpr const char* kPngExt = "*.png";
// Texts of this system's own for the PNG buttons.
constexpr const char* kPngNotWritten = "No png file was written for image %d: %s";
// The \r parts the lines of a message, here as in the other texts and in the log Apply shows.
constexpr const char* kPngRefused = "The png file was not imported: %s.\rImport not done.";
constexpr const char* kPngWrongSize = "The png file is %s.\rImages are not the same dimensions.\rImport not done.";
constexpr const char* kPngLevels =
    "Image %d was imported, but not its mip map %s: %s would run past the xpr or into another resource's data.";

constexpr const char* kOpenFailed = "Error opening file";
constexpr const char* kNothingToUndo = "Nothing was changed in this window that Undo could take back.";
constexpr const char* kNotTheNewest =
    "The file was changed by another command since this window's last change.\rUse Undo of the main window, which "
    "takes the changes back in their order.";
constexpr const char* kError = "Error";
constexpr const char* kErrorCode = "Error %d";
constexpr const char* kNoTextures = "No recognized textures, edit cannot continue";
constexpr const char* kWorkDone = "Work done";
constexpr const char* kWorkingOn = "Working on image %d";
constexpr const char* kChangingType = "Changing image type to %s";
constexpr const char* kChangingHeight = "Changing image height to %d";
constexpr const char* kChangingWidth = "Changing image width to %d";
constexpr const char* kWriteFailed = "Error writing file ";
// Both halves take the same five values in the same order: width, height, data size, type letter,
// mip count. ImportDdsFile must pass the old texture's five first and then the new one's, with the
// letter as a char.
constexpr const char* kImportRefused =
    "Old image (%dx%d)(%d)[DXT%c] m(%d)\rNew image (%dx%d)(%d)[DXT%c] m(%d)\r"
    "Images are not the same dimensions.\rImport not done.";
// The caption of every change XPR Tune refuses: the size and type change the texture
// header cannot take, flags it cannot write, an import it cannot make.
constexpr const char* kChangeRefusedCaption = "Unable to apply changes";
constexpr const char* kImportRefusedCaption = kChangeRefusedCaption;
// Text of this system's own: a flag edit that would write into another material block.
constexpr const char* kFlagsInOtherBlock =
    "The transparency flags of %s lie inside another material block and cannot be written. All changes aborted";
// A longer list is cut with a count: 23 refused materials give 20 names and " and 3 more".
constexpr size_t kMaxNamedMaterials = 20;
constexpr const char* kUncompressedFixed =
    "Image %d is %s: its size and type stay as they are (a change among the DXT types keeps the data size; a "
    "change of an uncompressed texture would not). All changes aborted";
constexpr const char* kUndecodable = "Error processing image %d in dds decompression";
constexpr const char* kUndecodableCaption = "Cannot display texture";

// The log lines of the flag edits, standard and DOA3 layout; the DOA3 layout has no line for
// setting the flags.
struct tFlagLines {
    const char* clearBit;
    const char* clear;
    const char* setBit;
    // May be null, as in kDoa3Lines: the flag is still written then, and just its log line is left
    // out.
    const char* set;
};
constexpr tFlagLines kStandardLines = {"Clearing 256 Transparency flag", "Clearing Transparency flag",
                                       "Setting 256 Transparency flag", "Setting Transparency flag"};
constexpr tFlagLines kDoa3Lines = {"Clearing bit 1 of Transparency flags", "Setting Transparency flags to 0",
                                   "Anding bit 1 of Transparency flags", nullptr};

// The file chooser of Export DDS (save, asking before overwriting) and Import DDS (an existing
// file); nullopt when no name was given.
std::optional<std::string> AskFile(cDesktop& desktop, bool save, const char* ext, const char* filter,
                                   const std::string& proposed = {}) {
    tFileRequest request;
    request.save = save;
    request.proposedName = proposed;
    request.defaultExt = ext;
    request.filter = filter;
    // The parentheses are needed: the bitwise or binds tighter than the conditional, so without
    // them kHideReadOnly would become part of the condition and be lost from the flags.
    request.flags = kHideReadOnly | (save ? kOverwritePrompt : kFileMustExist);
    std::optional<std::string> path = desktop.ChooseFile(request);
    // A chosen but empty name counts as a cancelled dialog, so callers have a single case to test.
    if (!path || path->empty()) return std::nullopt;
    return path;
}
std::optional<std::string> AskDdsFile(cDesktop& desktop, bool save, const std::string& proposed = {}) {
    return AskFile(desktop, save, kDdsExt, kDdsFilter, proposed);
}

}  // namespace

// Compares with each power of two from 1 << 0 to 1 << 12. 256 matches at i = 8 and gives choice 9,
// which Apply turns back into 1 << (9 - 1) = 256. 0, 300 and 8192 match nothing and give 0.
int cXprTuneTool::SizeChoice(uint32_t dimension) {
    for (int i = 0; i < kSizeChoices; ++i)
        if (dimension == (1u << i)) return i + 1;
    return 0;
}

// With two materials on the texture the box stays clear even when both flags are on, so a clear
// box does not prove that the flags are off.
bool cXprTuneTool::Ticked(const tTransparency& t) {
    return !t.listsWords && t.users == 1 && t.flag == tTransparency::eFlag::On;
}

// The reporter captures this, which stays valid because the tool can be neither copied nor
// assigned. Both the layout and the reporter are in place before a parse can run.
cXprTuneTool::cXprTuneTool(cDesktop& desktop, bool doa3) : m_desktop(desktop), m_doa3(doa3) {
    m_xpr.SetLayout(doa3);
    m_xpr.SetReporter([this](const tXprMessage& m) {
        m_desktop.Message(m.text, XprMessageCaption(m), eButtons::Ok, m.error ? eIcon::Error : eIcon::None);
    });
}

cXprTuneTool::~cXprTuneTool() { CloseOwn(); }

// The address comparison tells an owned stream from a borrowed one: an archive document's stream
// is let go of but left open. m_doc is cleared as well, so a caller that still needs the document
// has to copy the pointer first, as UndoLast does, or set it afterwards, as Open does.
void cXprTuneTool::CloseOwn() {
    if (m_stream == &m_ownStream) m_ownStream.Close();
    m_stream = nullptr;
    m_doc = nullptr;
}

// The handler runs last, when IsOpen() and HasCurrent() are already false, so a view that asks the
// tool from inside it finds nothing to show. m_changes keeps its ids, but UndoLast stops at its
// IsOpen() test.
void cXprTuneTool::Drop() {
    CloseOwn();
    m_xpr.Clear();
    m_current = -1;
    if (m_dropped) m_dropped();
}

void cXprTuneTool::TellNotMade(const cUndoChange& change, bool partway) {
    // A file that changed on disk and is to be opened again: the XPR read from it is let go of.
    TellNotSaved(m_desktop, change, partway, [this] {
        // Set before Drop so that the dropped handler already sees ReopenWanted() as true.
        m_reopenWanted = true;
        Drop();
    });
}

// An XPR that came through Open is recorded against its document; one opened directly by
// OpenObject or OpenLooseFile has no document and is recorded under the path of its stream. Call
// it while the stream is still held, since without one the path is empty.
cUndoChange cXprTuneTool::NewChange(std::string name) {
    if (m_doc) return cUndoChange(HistoryOf(m_desktop), *m_doc, std::move(name));
    return cUndoChange(HistoryOf(m_desktop), m_stream ? m_stream->Path() : std::string(), std::move(name));
}

// ---------------------------------------------------------------- choosing the XPR

bool cXprTuneTool::Open(cDocument& doc, int itemKind) {
    try {
        if (doc.IsArchive()) {
            // Negative kinds leave here first, so the unsigned casts in the next test cannot turn
            // -1 into a huge index. Neither test touches the XPR that is already open.
            if (itemKind < 0) return false;
            const cAfsFile& afs = doc.Archive();
            if (uint32_t(itemKind) >= afs.Count() || size_t(itemKind) >= afs.Table().size()) return false;
            // Only the object's bytes that the file holds. An empty slot (offset 0) would read
            // as a loose file, the whole archive; it has no textures of its own.
            CloseOwn();
            m_xpr.Clear();
            m_current = -1;
            ForgetPending();
            uint32_t offset = 0, size = 0;
            if (ObjectExtent(doc, itemKind, offset, size))
                OpenObject(doc.Stream(), offset, size, ObjectName(doc, itemKind));
            // Kept for UndoLast, which closes the document and has to find the object again at the
            // same offset and size.
            m_object = {true, offset, size};
        } else {
            if (!OpenLooseFile(doc.Path())) return false;
            m_object = {};
        }
        // Has to follow the opening: OpenObject and OpenLooseFile both go through CloseOwn, which
        // sets m_doc to null. Set earlier, it would be lost, and changes would no longer be tied
        // to the document. The old ids go too, as they belong to the XPR held before.
        m_doc = &doc;
        m_changes.clear();
        m_reopenWanted = false;
    } catch (const cQuillonError& e) {
        m_desktop.Message(Format(kErrorCode, e.Code()), kError);
        return false;
    }
    // Tested outside the try block and after m_doc is set, so an XPR without textures stays open
    // although the result is false. An archive object with no bytes in the file ends here too,
    // because nothing was parsed for it.
    if (TextureCount() == 0) {
        m_desktop.Tell(eSaid::Refusal, kNoTextures);
        return false;
    }
    return true;
}

// Leaves m_doc null, so a caller that works with a document sets it again afterwards. An empty
// m_path marks an XPR that is not a loose file.
void cXprTuneTool::OpenObject(cBinaryFile& stream, uint32_t offset, uint32_t size, const std::string& name) {
    CloseOwn();
    m_path.clear();
    // name may be m_name itself, as in the call from UndoLast, so m_name must not be cleared
    // before this assignment.
    m_name = name;
    m_current = -1;
    ForgetPending();
    m_xpr.SetLayout(m_doa3);
    m_stream = &stream;
    m_xpr.Parse(stream, offset, size, false, false);
}

// The old XPR is let go of before the new file is tried, so a failed open leaves the tool with no
// stream and no textures instead of the former ones.
bool cXprTuneTool::OpenLooseFile(const std::string& path) {
    CloseOwn();
    m_xpr.Clear();
    m_current = -1;
    ForgetPending();
    if (!m_ownStream.Open(path, cBinaryFile::eMode::ReadWrite)) {
        m_desktop.Message(kOpenFailed, kError);
        return false;
    }
    m_stream = &m_ownStream;
    m_path = path;
    m_name = path;
    m_xpr.SetLayout(m_doa3);
    // Offset 0 makes the parser read the stream as a loose file, from its start.
    m_xpr.Parse(m_ownStream, 0, 0, false, false);
    return true;
}

// Returns true without reading when the stream is borrowed or already dropped, so callers can end
// with it for either kind of XPR. The current texture is kept where possible, unlike in
// OpenLooseFile, which resets it.
bool cXprTuneTool::ReloadLoose() {
    if (m_stream != &m_ownStream) return true;
    const int before = TextureCount();
    m_ownStream.Close();
    if (!m_ownStream.Open(m_path, cBinaryFile::eMode::ReadWrite)) {
        // Without its stream the tool cannot write any further change.
        Drop();
        m_desktop.Message(kOpenFailed, kError);
        return false;
    }
    m_xpr.Parse(m_ownStream, 0, 0, false, false);
    // The index is given up when it points past a shorter list: with texture 5 current, a fall
    // from 8 textures to 4 gives -1, while a fall to 6 keeps 5.
    if (TextureCount() != before && m_current >= TextureCount()) m_current = -1;
    return true;
}

// ---------------------------------------------------------------- the texture list

tXprTuneRow cXprTuneTool::Row(int n) const {
    const cXprTexture& t = m_xpr.Textures()[size_t(n)];
    return {t.FormatName(), Transparency(n, false), Transparency(n, true), t.width, t.height};
}

tTransparency cXprTuneTool::Transparency(int n, bool bitMode) const {
    return m_xpr.Transparency(uint32_t(n), bitMode);
}

tXprTuneFlags cXprTuneTool::Flags(int n) const {
    return {Ticked(Transparency(n, false)), Ticked(Transparency(n, true))};
}

// ---------------------------------------------------------------- current texture, pending edit

bool cXprTuneTool::Select(int n) {
    // Choosing the texture that is already current also succeeds and throws its pending edit away.
    if (n < 0 || n >= TextureCount()) return false;
    m_current = n;
    ForgetPending();
    return true;
}

// Records the choice without comparing it with the present width, so picking the size the texture
// already has still counts as a change and goes through Apply. A later choice replaces an earlier
// one.
bool cXprTuneTool::ChooseWidth(int choice) {
    if (choice < 1 || choice > kSizeChoices) return false;
    m_pending.widthChoice = choice;
    m_pending.changed = true;
    return true;
}

bool cXprTuneTool::ChooseHeight(int choice) {
    if (choice < 1 || choice > kSizeChoices) return false;
    m_pending.heightChoice = choice;
    m_pending.changed = true;
    return true;
}

bool cXprTuneTool::ChooseType(const std::string& typeText) {
    // The text must match exactly, case included: "DXT1" is taken, "dxt1" and "DXT3" are refused
    // and leave an earlier choice standing.
    for (const char* type : kTypes)
        if (typeText == type) {
            m_pending.typeText = typeText;
            m_pending.changed = true;
            return true;
        }
    return false;
}

// Ticking a box and clearing it again leaves Clear pending, not None: Apply will then write the
// cleared flag, even if it was off before. ForgetPending is the way back to no edit.
void cXprTuneTool::SetTransparency(bool on) {
    m_pending.transparency = on ? eFlagEdit::Set : eFlagEdit::Clear;
    m_pending.changed = true;
}

void cXprTuneTool::SetTransparency256(bool on) {
    m_pending.transparency256 = on ? eFlagEdit::Set : eFlagEdit::Clear;
    m_pending.changed = true;
}

// ---------------------------------------------------------------- the work

bool cXprTuneTool::WriteUndoable(std::string name, const std::function<void(cXprEdits&)>& write) {
    cUndoChange change = NewChange(std::move(name));
    try {
        // Every range the XPR is written at is saved in change before it is written.
        cXprEdits edits(m_xpr, KeepBeforeWrite(change));
        write(edits);
    } catch (const cUndoNotSaved&) {
        TellNotMade(change, false);
        return false;
    }
    change.Commit();
    Remember(change);
    return true;
}

// Checks both flag edits before a single word is written, which is what lets Apply refuse the edit
// as a whole. A material that fails for both flags is listed once.
std::string cXprTuneTool::UnwritableMaterials(const tXprTuneEdit& edit) const {
    std::vector<tMaterialPlace> places;
    for (const auto& [pending, bitMode] : {std::pair{edit.transparency256, true}, std::pair{edit.transparency, false}})
        if (pending != eFlagEdit::None)
            for (const tMaterialPlace& p : UnwritableFlags(m_xpr, uint32_t(m_current), bitMode))
                if (std::find(places.begin(), places.end(), p) == places.end()) places.push_back(p);
    std::string text;
    for (size_t i = 0; i < places.size() && i < kMaxNamedMaterials; ++i)
        text += (i ? ", " : "") + places[i].Name();
    if (places.size() > kMaxNamedMaterials) text += " and " + std::to_string(places.size() - kMaxNamedMaterials) + " more";
    return text;
}

// Runs its checks first and its writes second: uncompressed format, then unwritable flags, then
// the size and type change, then the flags. The log lines are prepared ahead and thrown away if
// the header change is refused or an undo record cannot be saved.
std::vector<std::string> cXprTuneTool::Apply() {
    if (!HasCurrent()) return {};
    const int n = m_current;
    const tXprTuneEdit edit = m_pending;
    std::vector<std::string> lines{Format(kWorkingOn, n)};
    if (!edit.typeText.empty()) lines.push_back(Format(kChangingType, edit.typeText.c_str()));
    if (edit.heightChoice) lines.push_back(Format(kChangingHeight, 1 << (edit.heightChoice - 1)));
    if (edit.widthChoice) lines.push_back(Format(kChangingWidth, 1 << (edit.widthChoice - 1)));

    const cXprTexture& current = m_xpr.Textures()[size_t(n)];
    // Stops size and type choices; an edit of the flags alone goes on for an uncompressed texture.
    if ((edit.widthChoice || edit.heightChoice || !edit.typeText.empty()) && current.IsUncompressed()) {
        m_desktop.Message(Format(kUncompressedFixed, n, current.FormatName().c_str()), kChangeRefusedCaption,
                          eButtons::Ok, eIcon::Error);
        return {};
    }
    // A flag edit that cannot be made for every material of the texture aborts the whole
    // change, as a refused size change does: nothing is written.
    if (const std::string refused = UnwritableMaterials(edit); !refused.empty()) {
        m_desktop.Message(Format(kFlagsInOtherBlock, refused.c_str()), kImportRefusedCaption, eButtons::Ok,
                          eIcon::Error);
        ForgetPending();
        return {};
    }

    // Every header word and flag word is saved in the undo record before it is written.
    cUndoChange change = NewChange(Format("XPR Tune texture %d of %s", n, FileNameOf(m_name).c_str()));
    try {
        cXprEdits edits(m_xpr, KeepBeforeWrite(change));
        bool accepted = true;
        if (edit.widthChoice || edit.heightChoice || !edit.typeText.empty()) {
            // A shape or type the header cannot take: the reader's words, nothing written.
            const tReadResult changed =
                edits.ApplyTextureChange(size_t(n), edit.widthChoice, edit.heightChoice, edit.typeText);
            if (!changed) m_desktop.Message(changed.reason, kChangeRefusedCaption, eButtons::Ok, eIcon::Error);
            accepted = changed.IsOk();
        }
        if (accepted) {
            const tFlagLines& text = m_doa3 ? kDoa3Lines : kStandardLines;
            const uint32_t t = uint32_t(n);
            auto flag = [&](const char* line, bool value, bool bitMode) {
                // The line is optional but the edit is not: setting the flag in the DOA3 layout
                // writes without a log entry.
                if (line) lines.push_back(line);
                edits.SetTransparency(t, value, bitMode);
            };
            // Both clears come before both sets, and the log follows the same order.
            if (edit.transparency256 == eFlagEdit::Clear) flag(text.clearBit, false, true);
            if (edit.transparency == eFlagEdit::Clear) flag(text.clear, false, false);
            if (edit.transparency256 == eFlagEdit::Set) flag(text.setBit, true, true);
            if (edit.transparency == eFlagEdit::Set) flag(text.set, true, false);
            std::string log;
            for (const std::string& line : lines) log += line + "\r";
            m_desktop.Message(log, kWorkDone);
        } else {
            lines.clear();
        }
    } catch (const cUndoNotSaved&) {
        // Earlier ranges may already be saved and written when a later save fails, so HasSaved()
        // tells the user whether the change stopped partway.
        TellNotMade(change, change.HasSaved());
        lines.clear();
    }
    // Reached after a caught failure too. Remember then looks at the record itself and keeps its
    // id only if something was saved, so a partly made change can still be taken back.
    change.Commit();
    Remember(change);
    ForgetPending();
    // The result is not needed here: ReloadLoose reports a failure itself, and the lines describe
    // writes that are already done.
    ReloadLoose();
    return lines;
}

std::string cXprTuneTool::ProposedExportName(const std::string& extension) const {
    std::string stem = FileNameOf(m_name);
    const size_t dot = stem.rfind('.');
    // The last dot is the one that counts, so "a.b.xpr" gives "a.b". A name whose only dot is its
    // first character keeps it whole: ".xpr" with texture 3 becomes ".xpr.03.dds".
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    char number[16];
    // At least two digits: 3 gives ".03" and 123 gives ".123". Callers check HasCurrent() first,
    // since -1 would end up in the name.
    std::snprintf(number, sizeof number, ".%02d", m_current);
    return stem + number + extension;
}

void cXprTuneTool::Remember(const cUndoChange& change) {
    // A change that saved no range has nothing to restore, and listing it would make UndoLast
    // compare against an entry that cannot be undone.
    if (change.Active() && change.Id() != 0 && change.HasSaved()) m_changes.push_back(change.Id());
}

// Takes back one change per call, and only if the history's newest entry for the path is the last
// id in m_changes. The order is fixed: copy what CloseOwn clears, close the streams, undo, open
// again, then restore the selection.
bool cXprTuneTool::UndoLast() {
    if (!IsOpen()) return false;
    if (m_changes.empty()) {
        m_desktop.Message(kNothingToUndo, undomsg::kCaption);
        return false;
    }
    // A copy, because m_doc is cleared and the document closed before the path is used again
    // below.
    const std::string path = m_doc ? m_doc->Path() : m_path;
    cUndoHistory history = HistoryOf(m_desktop);
    const std::optional<tUndoEntry> newest = history.Newest(path);
    if (!newest || newest->id != m_changes.back()) {
        // Another command changed the file since (or the change left the history): Undo of
        // the main window takes the changes back in their order.
        m_changes.clear();
        m_desktop.Message(kNotTheNewest, undomsg::kCaption, eButtons::Ok, eIcon::Warning);
        return false;
    }
    // The undo writes through a handle of its own: the streams on the file are closed first
    // (the document's too), and the XPR is read again from the restored bytes.
    const int current = m_current;
    cDocument* doc = m_doc;
    const bool inArchive = doc && m_object.inArchive;
    CloseOwn();
    if (doc) doc->Close();
    const tUndoResult result = history.Undo(path);
    // The id leaves the list whether or not the undo was made; result is looked at further down.
    m_changes.pop_back();
    bool reopened = false;
    try {
        // The document has to be open before OpenObject can borrow its stream. Without a document
        // there is nothing to open first, and OpenLooseFile handles the file itself.
        reopened = !doc || doc->Open(path).IsOk();
        if (reopened && inArchive)
            OpenObject(doc->Stream(), m_object.offset, m_object.size, m_name);
        else if (reopened)
            reopened = OpenLooseFile(path);
    } catch (const cQuillonError&) {
        reopened = false;
    }
    // Put back because both open methods cleared it. On failure Drop clears it again.
    m_doc = doc;
    if (!reopened) {
        Drop();
        m_desktop.Message(kOpenFailed, kError);
        return false;
    }
    // Opening reset the selection to -1. The old index is taken up again if the restored XPR still
    // has that texture; the pending edit stays forgotten.
    if (current >= 0 && current < TextureCount()) m_current = current;
    // Tested after the reopening, so a refused undo still leaves the tool with an open stream and
    // its textures.
    if (!result.done) {
        m_desktop.Message(result.message, undomsg::kCaption, eButtons::Ok, eIcon::Error);
        return false;
    }
    return true;
}

// Keeps an export from overwriting the file that is being edited. For an archive object m_path is
// empty and the document's path counts; a loose file opened without a document has just m_path.
bool cXprTuneTool::RefusedAsInput(const std::string& path) {
    // The file the XPR is read from (the loose file, or the archive that holds it).
    const std::string refusal = cInputFiles{m_path, m_doc ? m_doc->Path() : std::string()}.Refusal(path);
    if (refusal.empty()) return false;
    m_desktop.Message(refusal, kError, eButtons::Ok, eIcon::Error);
    return true;
}

bool cXprTuneTool::ExportDds() {
    if (!HasCurrent()) return false;
    const std::optional<std::string> path = AskDdsFile(m_desktop, true, ProposedExportName(".dds"));
    return path && ExportDdsFile(*path);
}

bool cXprTuneTool::ExportDdsFile(const std::string& path) {
    if (!HasCurrent() || RefusedAsInput(path)) return false;
    if (m_xpr.Textures()[size_t(m_current)].SaveDds(path)) return true;
    m_desktop.Message(kWriteFailed + path, kError, eButtons::Ok, eIcon::Error);
    return false;
}

bool cXprTuneTool::ImportDds() {
    if (!HasCurrent()) return false;
    const std::optional<std::string> path = AskDdsFile(m_desktop, false);
    return path && ImportDdsFile(*path);
}

bool cXprTuneTool::ImportDdsFile(const std::string& path) {
    if (!HasCurrent()) return false;
    cXprTexture incoming;
    const bool read = incoming.LoadDds(path, false).IsOk();
    const cXprTexture& old = m_xpr.Textures()[size_t(m_current)];
    // The last test catches a file whose header fits but whose pixel data is shorter than the
    // header promises; using it would leave part of the texture without data.
    if (!read || !incoming.HasSameShape(old) || incoming.mipCount >= 2 || incoming.Pixels().size() < incoming.dataSize) {
        // A zero letter is replaced because a NUL passed to %c would end the message early when it
        // is read as a C string; the text shows [DXT?] instead.
        auto letter = [](const cXprTexture& t) { return t.TypeLetter() ? t.TypeLetter() : '?'; };
        m_desktop.Message(Format(kImportRefused, int(old.width), int(old.height), int(old.dataSize), letter(old),
                                 int(old.mipCount), int(incoming.width), int(incoming.height),
                                 int(incoming.dataSize), letter(incoming), int(incoming.mipCount)),
                          kImportRefusedCaption, eButtons::Ok, eIcon::Error);
        return false;
    }
    const bool written =
        WriteUndoable(Format("XPR Tune import DDS into texture %d of %s", m_current, FileNameOf(m_name).c_str()),
                      [&](cXprEdits& edits) {
                          edits.ReplaceTextureData(size_t(m_current),
                                                   old.StoredFromDds(incoming.Pixels(), incoming.RowPitch()));
                      });
    // Without a write there is no reload. True means that the data was written and, for a loose
    // file, that it could be read again.
    return written && ReloadLoose();
}

bool cXprTuneTool::ExportPng() {
    if (!HasCurrent()) return false;
    const std::optional<std::string> path = AskFile(m_desktop, true, kPngExt, kPngFilter, ProposedExportName(".png"));
    return path && ExportPngFile(*path);
}

bool cXprTuneTool::ExportPngFile(const std::string& path) {
    if (!HasCurrent() || RefusedAsInput(path)) return false;
    std::string why;
    if (SaveTexturePng(m_xpr.Textures()[size_t(m_current)], path, why)) return true;
    // SaveTexturePng gives its reason as text, and this exact wording selects the message that
    // names the path. A change of the wording there has to be made here too.
    if (why == "cannot be written")
        m_desktop.Message(kWriteFailed + path, kError, eButtons::Ok, eIcon::Error);
    else
        m_desktop.Message(Format(kPngNotWritten, m_current, why.c_str()), kError, eButtons::Ok, eIcon::Error);
    return false;
}

bool cXprTuneTool::ImportPng() {
    if (!HasCurrent()) return false;
    const std::optional<std::string> path = AskFile(m_desktop, false, kPngExt, kPngFilter);
    return path && ImportPngFile(*path);
}

bool cXprTuneTool::ImportPngFile(const std::string& path) {
    if (!HasCurrent()) return false;
    const cXprTexture& target = m_xpr.Textures()[size_t(m_current)];
    auto refuse = [this](const std::string& text) {
        m_desktop.Message(text, kImportRefusedCaption, eButtons::Ok, eIcon::Error);
        return false;
    };
    // Asked before the file is opened, so a build without the codecs gives this reason whatever
    // the file holds.
    if (!CanReadPng() || !CanEncodeTextures()) return refuse(Format(kPngRefused, "this build cannot import png files"));
    tRgbaImage picture;
    bool wrongSize = false;
    std::string why;
    if (!ReadPngForTexture(path, target, picture, wrongSize, why))
        return refuse(wrongSize ? Format(kPngWrongSize, why.c_str()) : Format(kPngRefused, why.c_str()));
    const uint32_t levels = TextureLevelCount(target);
    // The read stops at the levels that fit the texture's room, so it does not run into the data
    // behind it, while levels still counts the full set that is to be encoded.
    const std::vector<uint8_t> current = m_xpr.ReadTextureBytes(size_t(m_current),
                                         LevelBytes(target, LevelsWithin(target, levels, m_xpr.TextureRoom(size_t(m_current)))));
    const std::vector<uint8_t> bytes = EncodeTextureLevels(picture, target, levels, current);
    if (bytes.empty()) return refuse(Format(kPngRefused, "it cannot be encoded"));
    // Worked out while target is certain to be valid: it refers into m_xpr, which Drop clears and
    // ReloadLoose parses again. The user is told after the write has succeeded.
    const tAlphaLoss loss = PartialAlphaLoss(picture, target);
    tLevelsWritten r;
    if (!WriteUndoable(Format("XPR Tune import PNG into texture %d of %s", m_current, FileNameOf(m_name).c_str()),
                       [&](cXprEdits& edits) { r = WriteTextureLevels(edits, size_t(m_current), bytes, levels); }))
        return false;
    // Missing levels give a warning, not a failure. With 5 levels wanted and 3 written, two are
    // missing and the text says "they"; with 4 written it says "it".
    if (!r.All()) {
        const std::string range = LevelRangeText(r.written, r.wanted);
        m_desktop.Message(Format(kPngLevels, m_current, range.c_str(), r.wanted - r.written > 1 ? "they" : "it"),
                          kWorkDone, eButtons::Ok, eIcon::Warning);
    }
    if (loss.Any())
        m_desktop.Message(std::string(texfilemsg::kPartialAlpha) + "\r" + AlphaLossText(m_current, FileNameOf(m_name), loss),
                          kWorkDone, eButtons::Ok, eIcon::Warning);
    // Stays behind the messages because they name m_current, which a failed reload sets to -1.
    return ReloadLoose();
}

std::optional<tXprTunePicture> cXprTuneTool::DecodeCurrent() {
    if (!HasCurrent()) return std::nullopt;
    const cXprTexture& texture = m_xpr.Textures()[size_t(m_current)];
    // A texture above the decoder's size limit is told as such, not as a decoding failure.
    const std::string tooLarge = PreviewSizeRefusal(m_current, texture.width, texture.height);
    if (!tooLarge.empty()) {
        m_desktop.Message(tooLarge, kPreviewCaption, eButtons::Ok, eIcon::Information);
        return std::nullopt;
    }
    try {
        // The texture is wrapped as a DDS image in memory and passed through the same decoder a
        // file would use. An empty image, a failed load or decode, and a lack of memory all end at
        // ReportUndisplayable below.
        const std::vector<uint8_t> image = texture.BuildDdsImage();
        if (!image.empty() && m_decoder.Load(image) && m_decoder.Decode()) {
            const uint32_t w = m_decoder.Width(), h = m_decoder.Height();
            const std::span<const uint32_t> pixels = m_decoder.Pixels();
            // The product is formed in size_t: in 32 bits, 65536 by 65536 would wrap to 0 and any
            // pixel count would pass. The returned span points into m_decoder, so the picture must
            // not outlive the tool.
            if (w > 0 && h > 0 && pixels.size() >= size_t(w) * h) return tXprTunePicture{w, h, pixels};
        }
    } catch (const std::bad_alloc&) {
    }
    ReportUndisplayable();
    return std::nullopt;
}

void cXprTuneTool::ReportUndisplayable() const {
    m_desktop.Message(Format(kUndecodable, m_current), kUndecodableCaption, eButtons::Ok, eIcon::Error);
}

}  // namespace quillon

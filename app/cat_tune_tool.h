// cCatTuneTool: the work of the Cat Tune sheet, without the sheet. It holds a copy of a CAT
// (its arrays; the stream is shared) and, for every material record, the texts of its twenty
// fields as they are now, the texts as last shown, and whether the user changed the record.
// Writing writes each changed record back into the open file in place, one 80-byte record at
// a time. Only what the user changed is written: a record left as shown is never written,
// and inside a changed record a field whose text is still the one shown keeps its exact
// stored value. The sheet (ui/cat_tune_dialog.h) only connects its fields to it; quillon-cli
// drives it the same way.
//
// The tool reports only through the cDesktop it is given.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cat/cat_file.h"

namespace quillon {

class cDesktop;
class cDocument;

// The texts of the fields. Number texts are read with the blanks around them left out
// (every Unicode blank, in UTF-8).
// Colour: leading blanks skipped, an optional "0x", hexadecimal digits up to the first other
// character; no digits give 0, a value beyond 32 bits gives 0xFFFFFFFF. Shown as "0x%08x".
uint32_t ParseColourText(const std::string& text);
std::string CatColourText(uint32_t colour);
// ID and a: decimal digits only, at most 0xFFFFFFFF.
bool ParseCatUnsigned(const std::string& text, uint32_t& out);
// Power and the channels: shown with six significant digits, trailing zeros left out, in
// exponent form below 1e-4 and from 1e6 on, a tie rounded away from zero; "-0" shows as "0".
std::string CatFloatText(float value);
// Read as a decimal number with an optional sign, '.', exponent and groups of three digits
// separated by ',' before the point, or "inf" and "nan" in any case; refused when it lies
// beyond the float range or is not 0 but would round to 0.
bool ParseCatFloat(const std::string& text, float& out);

class cCatTuneTool {
public:
    // The fields of a record: ID, color, a, Power, then the 16 channels (diffuse r g b alpha,
    // ambient, specular, emissive).
    enum eField : int { kId = 0, kColour = 1, kA = 2, kPower = 3, kChannel0 = 4, kFieldCount = 20 };
    // "ID", "color", "a", "Power", "Diffuse r" ... "Emissive Alpha"; FieldByName finds one
    // of them in any case, -1 for another name.
    static std::string FieldName(int field);
    static int FieldByName(const std::string& name);

    // A field that holds no number.
    struct tRefusal {
        uint32_t record = 0;
        int field = -1;
    };
    // Runs before "Please enter a number." is reported, so a view can show the record.
    using tShowRefusal = std::function<void(const tRefusal&)>;

    explicit cCatTuneTool(cDesktop& desktop) : m_desktop(desktop) {}

    // ---- loading

    // The CAT of a tree item, as the command finds it: an archive object (kind 0 or more) at
    // its table offset and size, a CAT file's root (kind kKindCatRoot) the whole open file.
    // False for any other item, an object index the archive does not hold, or a closed
    // stream; out is then not loaded.
    static bool LoadItem(cDocument& doc, int kind, cCatFile& out);
    // False after "Suit contains no cat materials" ("Woops") when the CAT has no material
    // record.
    static bool HasMaterials(const cCatFile& cat, cDesktop& desktop);
    // Copies cat (its arrays; the stream is shared); every record is as shown, unchanged.
    void Load(const cCatFile& cat);
    // LoadItem, HasMaterials and Load: true when there are records to edit. The records are
    // then written only while the document's file is the one it opened (SetDocument).
    bool Load(cDocument& doc, int kind);
    // The document the CAT was read from (nullptr: none). A write into its file when that
    // changed on disk since is refused, and the user asked whether to open it again; on OK
    // ReopenWanted() is true, the tool writes nothing more, and its launcher opens the
    // document again once the tool's window is closed.
    void SetDocument(cDocument* doc) { m_doc = doc; }
    bool ReopenWanted() const { return m_reopenWanted; }

    const cCatFile& Cat() const { return m_cat; }
    uint32_t RecordCount() const { return uint32_t(m_records.size()); }

    // ---- the fields of record k (k < RecordCount())

    const std::string& Text(uint32_t k, int field) const { return m_records[k].texts[size_t(field)]; }
    const std::string& ShownText(uint32_t k, int field) const { return m_records[k].shown[size_t(field)]; }
    uint32_t Colour(uint32_t k) const { return m_records[k].colour; }
    bool IsModified(uint32_t k) const { return m_records[k].modified; }
    bool AnyModified() const;

    // The field's text is now text; nothing is marked (a view fills its fields this way, and
    // typing into the colour field changes nothing by itself).
    void SetText(uint32_t k, int field, const std::string& text);
    // The user changed a field of record k.
    void MarkModified(uint32_t k);
    // Leaving the colour field: its text is parsed; a new value becomes the colour and marks
    // the record changed (true); the text is "0x%08x" of the colour afterwards.
    bool CommitColour(uint32_t k);
    // A user's edit of one field: the text is set and the record marked changed; the colour
    // is taken over as CommitColour does. EditByName: false for a name FieldByName does not
    // know.
    void Edit(uint32_t k, int field, const std::string& text);
    bool EditByName(uint32_t k, const std::string& fieldName, const std::string& text);

    // The 80-byte record as the fields hold it: the stored record with the colour and every
    // field whose text is no longer the one shown. False (and the field in badField) when a
    // number field holds no number.
    bool BuildRecord(uint32_t k, CatMaterial& out, int* badField = nullptr) const;

    // ---- checking and writing

    // Checks that every number field of record k holds a number. One that does not is
    // refused: show runs, then "Please enter a number." is reported; false, the refusal in
    // refused.
    bool Check(uint32_t k, const tShowRefusal& show = {}, tRefusal* refused = nullptr);
    // Apply / OK: takes over every colour text, then writes each changed record in order
    // and shows it again as written. Stops with false at a refused field (as Check; that
    // record and the ones after it are not written) or at a failed write (reported; the
    // record stays changed); false at once, writing nothing, once ReopenWanted().
    bool WriteChanged(const tShowRefusal& show = {}, tRefusal* refused = nullptr);

private:
    struct tRecord {
        std::array<std::string, kFieldCount> texts;  // as the fields hold them now
        std::array<std::string, kFieldCount> shown;  // as last filled in
        uint32_t colour = 0;
        bool modified = false;
    };
    // Fills record k's texts from the stored record and its colour.
    void Show(uint32_t k);
    void Refuse(const tRefusal& r, const tShowRefusal& show, tRefusal* refused);

    cDesktop& m_desktop;
    cCatFile m_cat;
    std::vector<tRecord> m_records;
    cDocument* m_doc = nullptr;  // borrowed
    bool m_reopenWanted = false;
};

}  // namespace quillon

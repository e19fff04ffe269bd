/*
 * Edits the material records of a CAT as texts and writes the changed ones back. Show turns a
 * stored record into two equal sets of texts, shown and current; SetText and Edit alter the
 * current set, BuildRecord parses only the texts that differ, and WriteChanged stores the result
 * and calls Show again. The colour goes another way: CommitColour parses its text into a number
 * kept beside the texts, and BuildRecord takes that number. Load has to run before any record is
 * addressed, since it sizes the list that the record index refers to.
 */
#include "app/cat_tune_tool.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "app/command_context.h"
#include "app/desktop.h"
#include "app/document.h"
#include "app/text.h"
#include "app/undo_command.h"

namespace quillon {

namespace {

constexpr const char* kNoMaterials = "Suit contains no cat materials";
constexpr const char* kNoMaterialsCaption = "Woops";
constexpr const char* kNotANumber = "Please enter a number.";
constexpr const char* kWriteFailed = "Could not write material %u into the file";
constexpr const char* kError = "Error";

const char* const kRows[4] = {"Diffuse", "Ambient", "Specular", "Emissive"};
const char* const kColumns[4] = {"r", "g", "b", "Alpha"};

// Length of the blank that starts at s[i] (one of the Unicode blanks, in UTF-8), or 0.
size_t BlankAt(std::string_view s, size_t i) {
    // A read past the end gives 0, which occurs in no blank, so a sequence cut off by the end of
    // the text fails to match.
    const auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned c = at(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;    // U+1680
    // U+2000 to U+200A, U+2028, U+2029, U+202F
    if (c == 0xE2 && at(1) == 0x80 &&
        ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
        return 3;
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
    return 0;
}

std::string_view Trimmed(std::string_view s) {
    size_t begin = 0, end = s.size();
    for (size_t n; begin < end && (n = BlankAt(s, begin)) != 0;) begin += n;
    // The length of a blank is known only from its first byte, so at the end the lengths 1 to 3
    // are tried, and one is taken only if a blank of exactly that length starts there. For a final
    // U+00A0, n = 1 sees the lone byte 0xA0 and fails, then n = 2 sees 0xC2 0xA0 and cuts both.
    for (bool cut = true; cut && end > begin;) {
        cut = false;
        for (size_t n = 1; n <= 3 && n <= end - begin; ++n)
            if (BlankAt(s, end - n) == n) {
                end -= n;
                cut = true;
                break;
            }
    }
    return s.substr(begin, end - begin);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Only s is lowered, so lowerWord has to be in lower case already; a capital in it could never
// match.
bool IsWordNoCase(std::string_view s, std::string_view lowerWord) {
    if (s.size() != lowerWord.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != lowerWord[i]) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- field texts

uint32_t ParseColourText(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    uint64_t v = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = char(std::tolower(static_cast<unsigned char>(text[i])));
        v = v * 16 + uint64_t(c <= '9' ? c - '0' : c - 'a' + 10);
        // Tested after each digit, so v is at most 0xffffffff before the next multiplication and
        // cannot wrap in 64 bits, however long the text is.
        if (v > 0xffffffffu) return 0xffffffffu;
    }
    return uint32_t(v);
}

std::string CatColourText(uint32_t colour) { return Format("0x%08x", colour); }

bool ParseCatUnsigned(const std::string& text, uint32_t& out) {
    const std::string_view t = Trimmed(text);
    if (t.empty()) return false;
    uint64_t v = 0;
    for (char c : t) {
        if (!IsDigit(c)) return false;
        v = v * 10 + uint64_t(c - '0');
        if (v > 0xffffffffu) return false;
    }
    // Reached only when the whole trimmed text was digits, so a refused text leaves out as the
    // caller had it. "12a" fails at the letter, where the colour parser would simply stop.
    out = uint32_t(v);
    return true;
}

std::string CatFloatText(float value) {
    const double v = value;
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Negative zero compares equal to 0 and leaves here too; the digit work below counts on a
    // first digit other than 0.
    if (v == 0) return "0";
    // Every digit of the value (a float has fewer than 120 significant ones), then six of
    // them rounded, a tie away from zero.
    const std::string exact = Format("%.120e", std::fabs(v));
    const size_t e = exact.find('e');
    std::string all = exact.substr(0, 1) + exact.substr(2, e - 2);
    int exponent = std::atoi(exact.c_str() + e + 1);
    std::string d = all.substr(0, 6);
    // The digits are exact, so the seventh alone decides. 999999.5 has the digits 9999995 and
    // exponent 5: the carry runs through all six nines, i ends at -1, and 100000 with exponent 6
    // is shown as "1e+06".
    if (all[6] >= '5') {
        int i = 5;
        while (i >= 0 && d[size_t(i)] == '9') d[size_t(i--)] = '0';
        if (i >= 0) {
            ++d[size_t(i)];
        } else {
            d = "100000";
            ++exponent;
        }
    }
    while (d.size() > 1 && d.back() == '0') d.pop_back();
    std::string out = v < 0 ? "-" : "";
    if (exponent < -4 || exponent >= 6) {
        out += d.substr(0, 1);
        if (d.size() > 1) out += "." + d.substr(1);
        out += Format("e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    } else if (exponent < 0) {
        // 0.00012345 has the digits 12345 and exponent -4, so 4 - 1 = 3 zeros go between the point
        // and the digits.
        out += "0." + std::string(size_t(-exponent - 1), '0') + d;
    } else if (d.size() <= size_t(exponent) + 1) {
        // No digit falls behind the point, and the zeros stripped above are put back: 1500 has the
        // digits 15 and exponent 3, so 3 + 1 - 2 = 2 zeros follow.
        out += d + std::string(size_t(exponent) + 1 - d.size(), '0');
    } else {
        out += d.substr(0, size_t(exponent) + 1) + "." + d.substr(size_t(exponent) + 1);
    }
    return out;
}

bool ParseCatFloat(const std::string& text, float& out) {
    const std::string_view s = Trimmed(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (IsWordNoCase(s.substr(i), "inf")) {
        out = negative ? -INFINITY : INFINITY;
        return true;
    }
    // Only an unsigned "nan" is taken. After a sign i is 1, and the text is refused further down
    // for want of digits.
    if (i == 0 && IsWordNoCase(s, "nan")) {
        out = NAN;
        return true;
    }
    std::string plain = negative ? "-" : "";  // the number without its group separators
    // nonZero notes whether a digit before the exponent differs from 0, which later tells a typed
    // zero such as "0e5" from a number that shrank to 0.
    bool digits = false, nonZero = false;
    auto digit = [&](char c) {
        plain += c;
        digits = true;
        nonZero = nonZero || c != '0';
    };
    // Before the point: digits, or one to three digits followed by groups of ",ddd".
    size_t run = 0;
    bool grouped = false;
    for (; i < s.size(); ++i) {
        if (IsDigit(s[i])) {
            digit(s[i]);
            ++run;
        } else if (s[i] == ',') {
            // The first group holds one to three digits, each later one exactly three. "1,234,567"
            // passes; "1234,567" fails here with run = 4, and "1,23" fails after the loop with run
            // = 2.
            if (grouped ? run != 3 : (run == 0 || run > 3)) return false;
            grouped = true;
            run = 0;
        } else {
            break;
        }
    }
    if (grouped && run != 3) return false;
    if (i < s.size() && s[i] == '.')
        for (plain += s[i++]; i < s.size() && IsDigit(s[i]); ++i) digit(s[i]);
    if (!digits) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        plain += s[i++];
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) plain += s[i++];
        const size_t first = i;
        for (; i < s.size() && IsDigit(s[i]); ++i) plain += s[i];
        if (i == first) return false;
    }
    if (i != s.size()) return false;
    const double d = std::strtod(plain.c_str(), nullptr);
    // Checked while the value is still a double, because converting one beyond the float range to
    // float is undefined.
    if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) return false;
    const float f = float(d);
    // 1e-60 is an ordinary double but becomes 0 as a float, and this is where it is turned down.
    if (nonZero && f == 0) return false;
    out = f;
    return true;
}

// ---------------------------------------------------------------- the tool

std::string cCatTuneTool::FieldName(int field) {
    switch (field) {
        case kId: return "ID";
        case kColour: return "color";
        case kA: return "a";
        case kPower: return "Power";
        default: break;
    }
    if (field < kChannel0 || field >= kFieldCount) return {};
    // Channels run row by row, four to a row: field 13 is channel 9, row 9 / 4 = 2 and column 9 %
    // 4 = 1, which gives "Specular g".
    const int c = field - kChannel0;
    return std::string(kRows[c / 4]) + " " + kColumns[c % 4];
}

int cCatTuneTool::FieldByName(const std::string& name) {
    // Lower is needed because IsWordNoCase lowers only its first argument. No field has an empty
    // name, so an empty text gives -1.
    for (int f = 0; f < kFieldCount; ++f)
        if (IsWordNoCase(name, Lower(FieldName(f)))) return f;
    return -1;
}

bool cCatTuneTool::LoadItem(cDocument& doc, int kind, cCatFile& out) {
    cBinaryFile& stream = doc.Stream();
    if (!stream.IsOpen()) return false;
    uint32_t base = 0, size = 0;
    if (kind >= 0) {
        const cAfsFile& afs = doc.Archive();
        if (!doc.IsArchive() || uint32_t(kind) >= afs.Count()) return false;
        base = afs.Table()[size_t(kind)].offset;
        size = afs.Table()[size_t(kind)].size;
    } else if (kind == kKindCatRoot) {
        const int64_t length = stream.Length();
        if (length < 0) return false;
        // The size handed on has 32 bits, so a longer file is clamped to UINT32_MAX instead of
        // wrapping round to a small size.
        size = uint32_t(std::min<int64_t>(length, UINT32_MAX));
    } else {
        return false;
    }
    out.Load(stream, base, size);
    return true;
}

bool cCatTuneTool::HasMaterials(const cCatFile& cat, cDesktop& desktop) {
    if (!cat.Materials().empty()) return true;
    desktop.Tell(eSaid::Refusal, kNoMaterials, kNoMaterialsCaption);
    return false;
}

void cCatTuneTool::Load(const cCatFile& cat) {
    m_cat = cat;
    // Fresh records replace the old ones, which drops texts not yet written and every modified
    // mark.
    m_records.assign(m_cat.Materials().size(), {});
    for (uint32_t k = 0; k < RecordCount(); ++k) {
        // Has to come before Show, which formats the colour held in the record and not the one in
        // the stored material.
        m_records[k].colour = m_cat.Materials()[k].Colour();
        Show(k);
    }
}

bool cCatTuneTool::Load(cDocument& doc, int kind) {
    cCatFile cat;
    // Loading goes into a local CAT first, so when the item cannot be read or has no materials the
    // tool keeps what it held.
    if (!LoadItem(doc, kind, cat) || !HasMaterials(cat, m_desktop)) return false;
    Load(cat);
    SetDocument(&doc);
    return true;
}

void cCatTuneTool::Show(uint32_t k) {
    const CatMaterial& m = m_cat.Materials()[k];
    tRecord& r = m_records[k];
    r.shown[kId] = std::to_string(m.Tag());
    r.shown[kColour] = CatColourText(r.colour);
    r.shown[kA] = std::to_string(m.A());
    r.shown[kPower] = CatFloatText(m.Power());
    for (int c = 0; c < 16; ++c) r.shown[size_t(kChannel0 + c)] = CatFloatText(m.Channel(c));
    // With both sets equal again, BuildRecord sees no field as edited.
    r.texts = r.shown;
}

bool cCatTuneTool::AnyModified() const {
    return std::any_of(m_records.begin(), m_records.end(), [](const tRecord& r) { return r.modified; });
}

void cCatTuneTool::SetText(uint32_t k, int field, const std::string& text) { m_records[k].texts[size_t(field)] = text; }

void cCatTuneTool::MarkModified(uint32_t k) { m_records[k].modified = true; }

bool cCatTuneTool::CommitColour(uint32_t k) {
    tRecord& r = m_records[k];
    const uint32_t v = ParseColourText(r.texts[kColour]);
    // A text for the same number, such as "ff" when the colour is 0x000000ff, marks nothing and is
    // only rewritten in the full form below.
    const bool changed = v != r.colour;
    if (changed) {
        r.colour = v;
        r.modified = true;
    }
    r.shown[kColour] = CatColourText(r.colour);
    r.texts[kColour] = r.shown[kColour];
    return changed;
}

void cCatTuneTool::Edit(uint32_t k, int field, const std::string& text) {
    SetText(k, field, text);
    if (field == kColour)
        CommitColour(k);
    else
        MarkModified(k);
}

bool cCatTuneTool::EditByName(uint32_t k, const std::string& fieldName, const std::string& text) {
    const int field = FieldByName(fieldName);
    if (field < 0) return false;
    Edit(k, field, text);
    return true;
}

bool cCatTuneTool::BuildRecord(uint32_t k, CatMaterial& out, int* badField) const {
    const tRecord& r = m_records[k];
    out = m_cat.Materials()[k];
    out.SetColour(r.colour);
    // Comparing texts keeps the rounding of the display out of the file: a stored 0.123456789 is
    // shown as "0.123457", and while that text stands the stored value is kept. Typing the shown
    // text again counts as unchanged too.
    auto changed = [&r](int f) { return r.texts[size_t(f)] != r.shown[size_t(f)]; };
    auto bad = [badField](int f) {
        if (badField) *badField = f;
        return false;
    };
    uint32_t u = 0;
    float x = 0;
    // The first field that fails ends the build, in the order ID, a, Power, channels; out is then
    // only partly filled and should not be used.
    if (changed(kId)) {
        if (!ParseCatUnsigned(r.texts[kId], u)) return bad(kId);
        out.SetTag(u);
    }
    if (changed(kA)) {
        if (!ParseCatUnsigned(r.texts[kA], u)) return bad(kA);
        out.SetA(u);
    }
    if (changed(kPower)) {
        if (!ParseCatFloat(r.texts[kPower], x)) return bad(kPower);
        out.SetPower(x);
    }
    for (int c = 0; c < 16; ++c) {
        if (!changed(kChannel0 + c)) continue;
        if (!ParseCatFloat(r.texts[size_t(kChannel0 + c)], x)) return bad(kChannel0 + c);
        out.SetChannel(c, x);
    }
    return true;
}

void cCatTuneTool::Refuse(const tRefusal& r, const tShowRefusal& show, tRefusal* refused) {
    if (show) show(r);
    m_desktop.Message(kNotANumber, {}, eButtons::Ok, eIcon::Warning);
    if (refused) *refused = r;
}

// Runs BuildRecord into a record that is thrown away, just for its verdict. A colour text not yet
// committed is not looked at, and it could not be refused anyway, since every text parses to some
// colour.
bool cCatTuneTool::Check(uint32_t k, const tShowRefusal& show, tRefusal* refused) {
    CatMaterial probe;
    int bad = -1;
    if (BuildRecord(k, probe, &bad)) return true;
    Refuse({k, bad}, show, refused);
    return false;
}

bool cCatTuneTool::WriteChanged(const tShowRefusal& show, tRefusal* refused) {
    // The records were read from a file that is to be opened again: nothing of them is written.
    if (m_reopenWanted) return false;
    // A colour typed into a field that still has the focus is taken over, not lost.
    for (uint32_t k = 0; k < RecordCount(); ++k) CommitColour(k);
    // Each record's old bytes go into the undo record before it is written; the change is
    // named by the count of records written, once they are.
    // The path of the file the CAT was read from (none when it was read from memory); a CAT
    // of the document is guarded by the document's stamp.
    const auto* file = dynamic_cast<const cBinaryFile*>(m_cat.Stream());
    cUndoChange change = m_doc ? cUndoChange(HistoryOf(m_desktop), *m_doc, "Cat Tune")
                               : cUndoChange(HistoryOf(m_desktop), file ? file->Path() : std::string(), "Cat Tune");
    int written = 0;
    // Called on each way out from here on, because the count is final only then; 1 gives "Cat Tune
    // (1 material)" and 2 gives "Cat Tune (2 materials)".
    auto name = [&] {
        change.SetName(Format(written == 1 ? "Cat Tune (%d material)" : "Cat Tune (%d materials)", written));
    };
    for (uint32_t k = 0; k < RecordCount(); ++k) {
        if (!m_records[k].modified) continue;
        CatMaterial record;
        int bad = -1;
        // Records are finished one at a time, so a refusal here leaves the earlier ones written
        // and unmarked, and another call carries on from this record.
        if (!BuildRecord(k, record, &bad)) {
            Refuse({k, bad}, show, refused);
            name();
            return false;
        }
        // Only the words that differ from the record as read are written, and kept.
        bool kept = true;
        // Every range has to be kept before the write replaces its bytes in the file. The first
        // Keep that fails skips the remaining ones through the short circuit, and the record is
        // then not written.
        if (m_cat.Stream())
            for (const auto& [at, n] : m_cat.ChangedRanges(k, record)) kept = kept && change.Keep(at, n);
        if (!kept) {
            TellNotSaved(m_desktop, change, written > 0, [this] { m_reopenWanted = true; });
            name();
            return false;
        }
        // Counted before the write, so the name given after a failed write includes this record,
        // whose old bytes the change already holds.
        ++written;
        if (!m_cat.WriteMaterial(k, record)) {
            name();
            m_desktop.Message(Format(kWriteFailed, k), kError, eButtons::Ok, eIcon::Error);
            return false;
        }
        // The stored material and the colour are updated before Show, which formats from both.
        // Typed texts then take their displayed form: "1,500" in a channel becomes "1500".
        m_cat.Materials()[k] = record;
        m_records[k].colour = record.Colour();
        m_records[k].modified = false;
        Show(k);
    }
    name();
    return true;
}

}  // namespace quillon

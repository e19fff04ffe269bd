/*
 * Reads typed lengths and dates, judges new object names, and writes the changed part of an
 * object's directory entry into the open file. The caller puts parsed values into the in-memory
 * directory, and WriteObjectProperties or WriteEntry then writes what stands there. RenameObject
 * instead changes a copy and updates the directory after the write. Both routes end in
 * WriteEntryBytes, which needs the old bytes in the undo history before it touches the archive.
 */
#include "app/property_commands.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include "app/object_commands.h"
#include "app/object_names.h"
#include "app/text.h"
#include "app/undo_command.h"

namespace quillon {

namespace {

// The result is a view into the caller's text and must not outlive it.
std::string_view Trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A decimal number with an optional sign; false beyond limit (in magnitude) or without digits.
bool ParseDecimal(std::string_view s, bool allowMinus, uint64_t limit, bool& negative, uint64_t& value) {
    s = Trimmed(s);
    negative = false;
    // A '-' that is not allowed stays in s and fails the digit test below, so "-5" is refused as
    // an Aux Size, not read as 5.
    if (!s.empty() && (s.front() == '+' || (allowMinus && s.front() == '-'))) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint64_t(c - '0');
        // Tested after each digit, so value is at most limit before the next multiplication; with
        // the limits used here (at most 0xffffffff) 64 bits cannot overflow, however long the text
        // is.
        if (value > limit) return false;
    }
    return true;
}

}  // namespace

bool ParseAuxSize(const std::string& text, uint32_t& out) {
    bool negative = false;
    uint64_t v = 0;
    // out keeps its old value when the text is refused.
    if (!ParseDecimal(text, false, 0xffffffffu, negative, v)) return false;
    out = uint32_t(v);
    return true;
}

bool ParseDateField(const std::string& text, int16_t& out) {
    bool negative = false;
    uint64_t v = 0;
    if (!ParseDecimal(text, true, 32768, negative, v)) return false;
    // The limit of 32768 is there for the negative end: "-32768" passes and is negated in 64 bits,
    // while "32768" gets past ParseDecimal and is refused here.
    if (!negative && v > 32767) return false;
    out = int16_t(negative ? -int64_t(v) : int64_t(v));
    return true;
}

tEntryFields EntryFields(const AfsDirEntry& e) {
    return {e.length, {int16_t(e.year), int16_t(e.month), int16_t(e.day), int16_t(e.hour), int16_t(e.minute),
                       int16_t(e.second)}};
}

// A date field of -1 is stored as 65535, which EntryFields turns back into -1. Only the entry in
// memory changes.
void SetEntryFields(AfsDirEntry& e, const tEntryFields& f) {
    e.length = f.length;
    e.year = uint16_t(f.date[0]);
    e.month = uint16_t(f.date[1]);
    e.day = uint16_t(f.date[2]);
    e.hour = uint16_t(f.date[3]);
    e.minute = uint16_t(f.date[4]);
    e.second = uint16_t(f.date[5]);
}

bool CanWriteEntry(cDesktop& desktop, const cAfsFile& archive, uint32_t index) {
    if (archive.HasDirectory()) return true;
    // An index outside the directory gives an empty name in the message instead of a read past the
    // end.
    const std::string name = index < archive.Directory().size() ? archive.Directory()[index].Name() : std::string();
    desktop.Message(Format(objmsg::kNoDirectory, name.c_str()), {}, eButtons::Ok, eIcon::Warning);
    return false;
}

std::string EntryWriteFailedText(uint32_t index, const std::string& detail) {
    return "Error writing the directory entry of object " + std::to_string(index) + " to the file\r" + detail;
}

namespace {

// After NotSaved the user has already been told, so callers add no message; after Failed the
// reason is in failure and the caller must report it.
enum class eEntryWrite { Written, NotSaved, Failed };

// Saves bytes [from, from + n) of entry index in the undo history under changeName, then
// writes them from entry (a copy: the document may be opened again while the record is
// saved, which replaces its directory).
eEntryWrite WriteEntryBytes(cDesktop& desktop, cDocument& doc, uint32_t index, const AfsDirEntry entry, size_t from,
                            size_t n, const std::string& changeName, std::string& failure,
                            const std::function<void()>& reopen) {
    cAfsFile& archive = doc.Archive();
    cUndoChange change(HistoryOf(desktop), doc, changeName);
    // The range is counted from the start of the file. With 48-byte entries, the date of entry 2
    // (from = 32) starts 2 x 48 + 32 = 128 bytes after the directory's offset. The 64-bit casts
    // keep the product from wrapping.
    if (!change.Keep(uint64_t(archive.DirectoryOffset()) + uint64_t(AfsDirEntry::kBytes) * index + from, n)) {
        TellNotSaved(desktop, change, false, reopen);
        return eEntryWrite::NotSaved;
    }
    try {
        archive.WriteDirectoryEntryBytes(entry, index, from, n);
    } catch (const std::exception& e) {
        // Committed even though the write failed: it may have changed some of the bytes, and the
        // history must still hold the old ones.
        change.Commit();
        failure = e.what();
        return eEntryWrite::Failed;
    }
    change.Commit();
    return eEntryWrite::Written;
}

// The page edits the date and the length, the entry's last 16 bytes: only they are written
// (and kept for undo); the name stays as the file has it.
eEntryWrite WriteFieldBytes(cDesktop& desktop, cDocument& doc, uint32_t index, std::string& failure,
                            const std::function<void()>& reopen) {
    // WriteObjectProperties comes here without CanWriteEntry, so this test guards the indexing
    // below.
    if (index >= doc.Archive().Directory().size()) {
        failure = "no such object";
        return eEntryWrite::Failed;
    }
    const AfsDirEntry& entry = doc.Archive().Directory()[index];
    return WriteEntryBytes(desktop, doc, index, entry, AfsDirEntry::kYearAt, AfsDirEntry::kBytes - AfsDirEntry::kYearAt,
                           "Properties of " + entry.Name(), failure, reopen);
}

bool HasControlCharacter(const std::string& name) {
    // Without the cast, a UTF-8 byte such as 0xc3 would be negative where char is signed and count
    // as a control character.
    return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

std::optional<std::string> WriteObjectProperties(cDesktop& desktop, cDocument& doc, uint32_t index,
                                                 const std::function<void()>& reopen) {
    std::string failure;
    // NotSaved gives nullopt too, so nullopt does not prove that the entry was written; WriteEntry
    // tells the two apart.
    if (WriteFieldBytes(desktop, doc, index, failure, reopen) == eEntryWrite::Failed) return failure;
    return std::nullopt;
}

bool WriteEntry(cDesktop& desktop, cDocument& doc, uint32_t index, const std::function<void()>& reopen) {
    if (!CanWriteEntry(desktop, doc.Archive(), index)) return false;
    std::string failure;
    switch (WriteFieldBytes(desktop, doc, index, failure, reopen)) {
        case eEntryWrite::Written: return true;
        case eEntryWrite::NotSaved: return false;
        case eEntryWrite::Failed: break;
    }
    desktop.Message(EntryWriteFailedText(index, failure), propmsg::kError, eButtons::Ok, eIcon::Error);
    return false;
}

std::optional<std::string> NameRefusal(const cAfsFile& archive, uint32_t index, const std::string& name) {
    if (name.size() >= AfsDirEntry::kNameBytes) return Format(propmsg::kNameTooLong, name.c_str(), int(name.size()));
    const std::optional<std::string> path = ObjectPath(name);
    if (!path || HasControlCharacter(name)) return Format(propmsg::kNameUnsafe, name.c_str());
    // The key is made from the path, not from the raw name, so that both kinds of folder separator
    // compare equal.
    const std::string key = cTextureNamer::Key(*path);
    const auto& dir = archive.Directory();
    for (size_t i = 0; i < dir.size(); ++i) {
        // Skipping the object itself allows a rename that only changes letter case, such as
        // "Tex.xpr" to "tex.xpr".
        if (i == index) continue;
        const std::string other = dir[i].Name();
        const std::optional<std::string> otherPath = ObjectPath(other);
        // A present name that ObjectPath refuses has no key, so it is compared byte for byte.
        if (otherPath ? cTextureNamer::Key(*otherPath) == key : other == name)
            return Format(propmsg::kNameTaken, unsigned(i), other.c_str());
    }
    return std::nullopt;
}

bool RenameObject(cDesktop& desktop, cDocument& doc, uint32_t index, const std::string& name,
                  const std::function<void()>& reopen) {
    cAfsFile& archive = doc.Archive();
    if (!CanWriteEntry(desktop, archive, index)) return false;
    if (index >= archive.Directory().size()) return false;
    AfsDirEntry entry = archive.Directory()[index];
    const std::string old = entry.Name();
    // Comes before NameRefusal, so an object whose present name breaks the rules can keep it
    // without a warning.
    if (name == old) return true;
    if (const std::optional<std::string> why = NameRefusal(archive, index, name)) {
        desktop.Message(*why, propmsg::kError, eButtons::Ok, eIcon::Warning);
        return false;
    }
    entry.SetName(name);
    std::string failure;
    switch (WriteEntryBytes(desktop, doc, index, entry, AfsDirEntry::kNameAt, AfsDirEntry::kNameBytes,
                            "Rename of object " + std::to_string(index) + " from " + old + " to " + name, failure,
                            reopen)) {
        // The directory is asked for again because the document may have been opened again during
        // the save. Memory takes the new name only once the file holds it.
        case eEntryWrite::Written: doc.Archive().Directory()[index].SetName(name); return true;
        case eEntryWrite::NotSaved: return false;
        case eEntryWrite::Failed: break;
    }
    desktop.Message(EntryWriteFailedText(index, failure), propmsg::kError, eButtons::Ok, eIcon::Error);
    return false;
}

}  // namespace quillon

// The object property page's work: the directory entry of an archive object as the
// "Auxilliary Information" page edits it (its length, "Aux Size", and its six date and time
// fields, read from text as the page reads them), and the write of those fields (the
// entry's last 16 bytes) into the open file in place, their old bytes saved in the undo
// history first; and the object's new name, written the same way into the entry's first 32
// bytes. The pages (ui/afs_properties.h), the window and quillon-cli's set-entry all go
// through here.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/desktop.h"
#include "app/document.h"

namespace quillon {

namespace propmsg {
inline constexpr const char* kNotUnsigned = "Please enter an unsigned integer.";
inline constexpr const char* kNotShort = "Please enter an integer between -32768 and 32767.";
inline constexpr const char* kError = "Error";
// Why a new name is refused.
inline constexpr const char* kNameTooLong = "The name \"%s\" is %d bytes long; an object's name takes at most 31.";
inline constexpr const char* kNameUnsafe =
    "The name \"%s\" cannot be used as a file name: it must not be empty, have an empty part, \".\" or \"..\" "
    "between its folder separators, a drive or a control character.";
inline constexpr const char* kNameTaken = "Object %u is named \"%s\" already; two objects cannot share a name.";
}  // namespace propmsg

// "Aux Size": an unsigned decimal number of at most 32 bits; blanks around it are allowed.
bool ParseAuxSize(const std::string& text, uint32_t& out);
// "Year" ... "Second": a decimal integer from -32768 to 32767; blanks around it are allowed.
bool ParseDateField(const std::string& text, int16_t& out);

// The page's seven fields: the length, then year, month, day, hour, minute and second as the
// signed 16-bit integers the page edits (stored as the same 16 bits).
struct tEntryFields {
    uint32_t length = 0;
    std::array<int16_t, 6> date{};
};
tEntryFields EntryFields(const AfsDirEntry& entry);
void SetEntryFields(AfsDirEntry& entry, const tEntryFields& fields);

// Whether entry index has a place in the file. For an archive without a name directory it
// has none: "This archive has no name directory ..." is reported and false returned.
bool CanWriteEntry(cDesktop& desktop, const cAfsFile& archive, uint32_t index);

// Saves the old date and length bytes of the entry in the undo history, then writes them as
// the page left them in the archive's directory (the name is not written). When the record
// cannot be saved, or the file changed on disk since the document opened it, the user is
// told and nothing is written; for the latter reopen (when given) runs if the user asks for
// the file to be opened again. Returns the reason of a failed write (for the window's
// message), or nullopt.
std::optional<std::string> WriteObjectProperties(cDesktop& desktop, cDocument& doc, uint32_t index,
                                                 const std::function<void()>& reopen = {});

// CanWriteEntry, then WriteObjectProperties with a failure reported under "Error": true when
// the entry was written.
bool WriteEntry(cDesktop& desktop, cDocument& doc, uint32_t index, const std::function<void()>& reopen = {});

// Why object index of the archive may not be named name, or nullopt when it may: at most 31
// bytes (the entry keeps a zero after it); usable as the file the batch export writes for
// it (ObjectPath: parts separated by '\\' or '/', none empty, "." or "..", no drive prefix),
// with no control character; and no other object's name the same file name (compared as the
// texture naming compares names, without regard to ASCII letter case, so that the exports
// keep them apart on every system; "a\\b" and "a/b" are one).
std::optional<std::string> NameRefusal(const cAfsFile& archive, uint32_t index, const std::string& name);

// Gives object index the new name in the open archive: CanWriteEntry, then NameRefusal (told
// under "Error"), then the entry's 32 name bytes (the name and zeros) saved in the undo
// history and written in place through the directory entry writer; nothing else of the entry
// or the file is written. A name equal to the present one writes nothing. On a failure the
// user is told as WriteEntry tells; the in-memory entry keeps its old name when nothing was
// written. True when the name is the object's now.
bool RenameObject(cDesktop& desktop, cDocument& doc, uint32_t index, const std::string& name,
                  const std::function<void()>& reopen = {});
std::string EntryWriteFailedText(uint32_t index, const std::string& detail);

}  // namespace quillon

// Where the XPR of a tree item lies in the open document, and the one way it is read: an
// XPR object of the archive at its table offset and size (cut to the bytes the file holds),
// or a loose XPR file whole. The window's loaded XPR, the XPR commands and the texture
// commands all find and parse their XPR here; each turns a failure into its own message.
#pragma once
#include <cstdint>
#include <string>

#include "core/read_result.h"

namespace quillon {

class cDocument;
class cXprFile;
struct tXprMessage;

// Why an item's XPR could not be had.
enum class eXprFailure {
    None,      // found, or parsed
    NotAnXpr,  // the item stands for no XPR: another kind, or an object not named ".xpr"
    NotOpen,   // the document has no open stream
};

// Where an XPR's bytes lie in the open document.
struct tXprSource {
    eXprFailure failure = eXprFailure::NotAnXpr;  // None when the rest is set
    bool loose = false;      // the open file itself, from offset 0 to its end
    int objectIndex = -1;    // the archive object, when not loose
    std::string name;        // the object's directory name, or the loose file's name
    uint32_t offset = 0;     // the object's bytes inside the file (0 and 0 when loose)
    uint32_t size = 0;
    // False for an object without bytes of its own in the file (empty, at 0 or past the
    // end): it reads as an XPR without resources.
    bool hasBytes = false;

    explicit operator bool() const { return failure == eXprFailure::None; }
};

// Archive object index of the open document, whatever its name; NotOpen without a stream.
tXprSource ObjectXpr(cDocument& doc, int index);
// The open loose file; name is the file name of itemText. NotOpen without a stream.
tXprSource LooseXpr(cDocument& doc, const std::string& itemText);
// The XPR a tree item stands for: an archive object whose directory name contains ".xpr"
// (kind 0 or more), or the root of a loose XPR file (kind -30). NotAnXpr for any other item.
tXprSource ItemXpr(cDocument& doc, int kind, const std::string& itemText);

// Parses the XPR at source into xpr (an object without bytes of its own empties it); the
// parsed XPR keeps what was read before a failure. Ok, or: NotThisFormat when the source
// stands for no XPR, CannotOpen when the document has no open stream, and a cQuillonError
// of the parse with its code and text (cause CannotRead for a read that failed, Damaged
// otherwise); other exceptions pass through. A parse that stops at damaged records is
// still Ok here: what was found is shown, and the parse's own messages tell the damage.
// The caption the user sees over a message of the parse: "Unknown Texture" for a texture
// the parse refused, "Error" for the others.
const char* XprMessageCaption(const tXprMessage& message);

tReadResult ParseXpr(cDocument& doc, const tXprSource& source, cXprFile& xpr, bool reportUnsupported,
                   bool texturesOnly);

}  // namespace quillon

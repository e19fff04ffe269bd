// Names that the texture and XPR commands take from the tree, the archive's directory and
// the XPR, and the rule that keeps the files they name inside the folder the user chose.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

class cDocument;

// True when a name from inside an archive or an XPR may be used as (part of) a file name in
// the chosen folder: not empty, not "." or "..", no '/' or '\\', no drive prefix ("C:"), and
// on Windows none of the names that file system cannot hold (NameFitsFileSystem).
bool IsPlainName(const std::string& name);

// The path of name inside folder, joined with the platform's separator.
std::string JoinPath(const std::string& folder, const std::string& name);

// True when both paths name one existing file (hard and symbolic links included): the open
// file is never chosen as the target of a command that truncates its target.
bool SameFile(const std::string& a, const std::string& b);

// The form of a file name under which the file system tells names apart: the name itself on
// Linux; on Windows, whose file systems ignore letter case, its upper-case form (as UTF-8).
// Two names with one key name one file; a set of keys finds the names taken so far.
std::string FileNameKey(const std::string& name);

// True when the two names, in one folder, would name one file: byte for byte on Linux,
// without regard to letter case on Windows.
bool SameFileName(const std::string& a, const std::string& b);

// The file name of an item text that may hold a path: everything after the last '/' or '\\'.
std::string FileNameOf(const std::string& text);

// The name without its last extension: the part after the last dot and the dot itself are
// removed ("a.b.xpr" gives "a.b"); a name without a dot stays whole.
std::string WithoutLastExtension(const std::string& name);

// The directory name of archive object index of the open document, or "" when the document
// is no archive or has no such object.
std::string ObjectName(cDocument& doc, int index);

// Range of the bytes of archive object index that lie inside the file: false when the object
// is empty, starts at 0 (an XPR at offset 0 would be the whole archive) or beyond the end;
// otherwise size is cut to the bytes the file really holds.
bool ObjectExtent(cDocument& doc, int index, uint32_t& offset, uint32_t& size);

// Up to `limit` entries, each on its own line after a carriage return, then "... and %d more".
std::string NameList(const std::vector<std::string>& names, size_t limit = 20);

}  // namespace quillon

// Where object bytes may be written in place. The table of an archive comes from the file
// and is not checked when the archive is opened beyond what reading it needs, so a damaged
// table can place an object past the end of the file or over the archive's own records.
#pragma once
#include <cstdint>

namespace quillon {

class cAfsFile;

// Shown when an in-place write is refused for that reason ("%s" the object's name).
inline constexpr const char* kObjectOutsideArchive =
    "The archive's table places object %s outside the archive's data.\rNothing was written.";

// True when length bytes at offset lie inside the archive file and clear of its header and
// table (the first 8 + 8 * count bytes) and of its name directory, when it has one; an
// empty range always fits. Writing there can neither grow the file nor overwrite what
// describes the archive.
bool InPlaceRangeFits(const cAfsFile& archive, uint64_t offset, uint64_t length);

}  // namespace quillon

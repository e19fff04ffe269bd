/*
 * Checks an in-place write range against the archive's end, table and name directory.
 */
#include "app/object_bounds.h"

#include "core/afs_file.h"
#include "core/bounds.h"

namespace quillon {

bool InPlaceRangeFits(const cAfsFile& archive, uint64_t offset, uint64_t length) {
    if (length == 0) return true;
    const uint64_t total = archive.FileLength();
    // Tested first, so that offset + length below cannot wrap.
    if (!FitsIn(offset, length, total)) return false;
    const uint64_t end = offset + length;
    const uint64_t tableEnd = AfsHeader::kBytes + uint64_t(archive.Count()) * AfsTableEntry::kBytes;
    if (offset < tableEnd) return false;
    if (!archive.HasDirectory()) return true;  // no directory in the file to keep clear of
    const uint64_t dirStart = archive.DirectoryOffset();
    const uint64_t dirEnd = dirStart + uint64_t(archive.Count()) * AfsDirEntry::kBytes;
    // Both ranges are half-open: with a directory from 1000 to 1480, a write ending at 1000 still
    // fits.
    if (offset < dirEnd && end > dirStart) return false;
    return true;
}

}  // namespace quillon

/*
 * Converts the two patch headers and the record head between raw bytes and structs, and steps
 * through the records without reading their data. Parsing only reports whether a magic matched, so
 * refusing a patch is left to the caller. The record walk writes nothing, which lets Apply check a
 * whole patch with it before changing the target.
 */
#include "patch/patch_format.h"

#include <cstring>

#include "core/bounds.h"
#include "core/byte_source.h"
#include "core/le.h"

namespace quillon {

namespace {
constexpr char kTolMagic[PatchHeader::kMagicBytes] = {'T', 'O', 'L', 'V', 'P', 'A', 'T', 'C'};
constexpr char kPpfMagic[PpfHeader::kMagicBytes] = {'P', 'P', 'F', '3', '0'};
}  // namespace

PatchHeader PatchHeader::Parse(const uint8_t* in) {
    PatchHeader h;
    h.magic = std::memcmp(in + kMagicAt, kTolMagic, kMagicBytes) == 0;
    h.headerLength = le::U32(in + kHeaderLengthAt);
    h.sizeMismatch = le::U32(in + kSizeMismatchAt);
    h.originalLength = le::U32(in + kOriginalLengthAt);
    h.modifiedLength = le::U32(in + kModifiedLengthAt);
    return h;
}

// The magic is written whatever the magic field holds, so a header parsed from foreign bytes would
// build as a valid one. The description stays zero because out starts zeroed.
std::array<uint8_t, kPatchHeaderBytes> PatchHeader::Build() const {
    std::array<uint8_t, kPatchHeaderBytes> out{};
    std::memcpy(out.data() + kMagicAt, kTolMagic, kMagicBytes);
    le::Put32(out.data() + kHeaderLengthAt, headerLength);
    le::Put32(out.data() + kSizeMismatchAt, sizeMismatch);
    le::Put32(out.data() + kOriginalLengthAt, originalLength);
    le::Put32(out.data() + kModifiedLengthAt, modifiedLength);
    return out;
}

PpfHeader PpfHeader::Parse(const uint8_t* in) {
    PpfHeader h;
    h.magic = std::memcmp(in + kMagicAt, kPpfMagic, kMagicBytes) == 0;
    h.method = in[kMethodAt];
    h.imageType = in[kImageTypeAt];
    h.blockCheck = in[kBlockCheckAt];
    h.undo = in[kUndoAt];
    return h;
}

std::array<uint8_t, kPpfHeaderBytes> PpfHeader::Build() const {
    std::array<uint8_t, kPpfHeaderBytes> out{};
    std::memcpy(out.data() + kMagicAt, kPpfMagic, kMagicBytes);
    out[kMethodAt] = method;
    std::memset(out.data() + kDescriptionAt, ' ', kDescriptionBytes);
    out[kImageTypeAt] = imageType;
    out[kBlockCheckAt] = blockCheck;
    out[kUndoAt] = undo;
    out[kReservedAt] = 0;
    return out;
}

PpfRecordHead PpfRecordHead::Parse(const uint8_t* in) { return {le::U64(in + kOffsetAt), in[kCountAt]}; }

// The count is stored in one byte, so it must not exceed 255; 256 would be written as 0.
// EncodeChunk ends its runs at kPpfMaxRun for this.
void PpfRecordHead::Build(uint8_t* out) const {
    le::Put64(out + kOffsetAt, offset);
    out[kCountAt] = uint8_t(count);
}

tPpfRecordWalk WalkPpfRecords(cByteSource& f, uint64_t from, uint64_t to, bool undo, uint64_t regionLength,
                              uint64_t stopAt, const std::function<void(const PpfRecordHead&)>& onRecord) {
    tPpfRecordWalk walk;
    const uint64_t dataFactor = undo ? 2 : 1;
    for (uint64_t pos = from; pos < to; ++walk.records) {
        walk.at = pos;
        // Tested before the read, so a trailer is never parsed as a record. A stopAt equal to to
        // gives Whole, since the loop has ended by then.
        if (pos == stopAt) {
            walk.result = ePpfRecords::StopAt;
            return walk;
        }
        uint8_t rec[PpfRecordHead::kBytes];
        if (to - pos < sizeof rec || f.ReadAt(pos, rec, sizeof rec) != sizeof rec) {
            walk.result = ePpfRecords::CutShort;
            return walk;
        }
        const PpfRecordHead head = PpfRecordHead::Parse(rec);
        const uint64_t data = uint64_t(head.count) * dataFactor;
        // The check above left at least 9 bytes, so the subtraction cannot wrap. With undo, a
        // count of 255 needs 510 data bytes.
        if (data > to - pos - sizeof rec) {
            walk.result = ePpfRecords::CutShort;
            return walk;
        }
        if (!FitsIn(head.offset, head.count, regionLength)) {
            walk.result = ePpfRecords::PastRegion;
            return walk;
        }
        if (onRecord) onRecord(head);
        // Cannot pass to, as data was checked against what remains.
        pos += sizeof rec + data;
    }
    walk.at = to;
    return walk;
}

}  // namespace quillon

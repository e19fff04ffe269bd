// The records of a patch file, each read and written in one place: our own 72-byte header,
// the 60-byte PPF 3.0 header that follows it, and the walk over the PPF records.
//
// A PPF record is an 8-byte offset, a 1-byte count, count new bytes and, when the patch
// carries undo data, count old bytes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace quillon {

class cByteSource;

inline constexpr uint32_t kPatchHeaderBytes = 72;
inline constexpr uint32_t kPpfHeaderBytes = 60;
inline constexpr uint32_t kPatchRecordStart = kPatchHeaderBytes + kPpfHeaderBytes;  // 132
inline constexpr uint32_t kPpfBlockCheckBytes = 1024;
inline constexpr uint32_t kPpfMaxRun = 255;
// Where the block check data of a PPF 3.0 patch is compared in the target.
inline constexpr uint64_t kBlockCheckOffsetGi = 0x80A0;   // image type other than 0
inline constexpr uint64_t kBlockCheckOffsetBin = 0x9320;  // image type 0 (BIN)

// Our header in front of the PPF part of a .tol patch.
struct PatchHeader {
    static constexpr size_t kMagicAt = 0;           // "TOLVPATC"
    static constexpr size_t kMagicBytes = 8;
    static constexpr size_t kHeaderLengthAt = 8;    // 72
    static constexpr size_t kSizeMismatchAt = 12;   // 1 when the two regions' lengths differ
    static constexpr size_t kOriginalLengthAt = 16;
    static constexpr size_t kModifiedLengthAt = 20;
    static constexpr size_t kDescriptionAt = 24;    // zero-filled
    static constexpr size_t kDescriptionBytes = 48;
    static_assert(kDescriptionAt + kDescriptionBytes == kPatchHeaderBytes);

    bool magic = true;  // the first 8 bytes are "TOLVPATC"
    uint32_t headerLength = kPatchHeaderBytes;
    uint32_t sizeMismatch = 0;
    uint32_t originalLength = 0;
    uint32_t modifiedLength = 0;

    // Reads the fields of the kPatchHeaderBytes bytes at in; checks nothing.
    static PatchHeader Parse(const uint8_t* in);
    // The magic is there and the header length is 72.
    bool IsPatch() const { return magic && headerLength == kPatchHeaderBytes; }
    // The header bytes: the magic, the fields, an empty description.
    std::array<uint8_t, kPatchHeaderBytes> Build() const;
};

// The PPF 3.0 header.
struct PpfHeader {
    static constexpr size_t kMagicAt = 0;  // "PPF30"
    static constexpr size_t kMagicBytes = 5;
    static constexpr size_t kMethodAt = 5;
    static constexpr size_t kDescriptionAt = 6;  // filled with spaces
    static constexpr size_t kDescriptionBytes = 50;
    static constexpr size_t kImageTypeAt = 56;
    static constexpr size_t kBlockCheckAt = 57;
    static constexpr size_t kUndoAt = 58;
    static constexpr size_t kReservedAt = 59;
    static_assert(kDescriptionAt + kDescriptionBytes == kImageTypeAt);
    static_assert(kReservedAt + 1 == kPpfHeaderBytes);
    static constexpr uint8_t kMethod = 2;  // the encoding method of PPF 3.0

    bool magic = true;  // the first 5 bytes are "PPF30"
    uint8_t method = kMethod;
    uint8_t imageType = 1;  // 0 BIN, 1 GI
    uint8_t blockCheck = 0;  // not 0: 1024 bytes of block check data follow the header
    uint8_t undo = 0;        // not 0: every record carries its old bytes after the new ones

    // Reads the fields of the kPpfHeaderBytes bytes at in; checks nothing.
    static PpfHeader Parse(const uint8_t* in);
    // Where the records start, counted from the header's first byte.
    uint64_t RecordStart() const { return kPpfHeaderBytes + (blockCheck ? kPpfBlockCheckBytes : 0); }
    // The header bytes: magic, method, a description of spaces, the three flags, 0.
    std::array<uint8_t, kPpfHeaderBytes> Build() const;

    // The fields in the order of the file, as [at, at + bytes) spans.
    struct tSpan {
        size_t at, bytes;
    };
    static constexpr std::array<tSpan, 7> kFields = {{{kMagicAt, kMagicBytes},
                                                      {kMethodAt, 1},
                                                      {kDescriptionAt, kDescriptionBytes},
                                                      {kImageTypeAt, 1},
                                                      {kBlockCheckAt, 1},
                                                      {kUndoAt, 1},
                                                      {kReservedAt, 1}}};
};

// The fixed part of a PPF record.
struct PpfRecordHead {
    static constexpr size_t kOffsetAt = 0;
    static constexpr size_t kCountAt = 8;
    static constexpr size_t kBytes = 9;
    static_assert(kCountAt + 1 == kBytes);

    uint64_t offset = 0;  // from the start of the region
    uint32_t count = 0;   // new bytes that follow

    static PpfRecordHead Parse(const uint8_t* in);
    void Build(uint8_t* out) const;
};

// How a walk over PPF records ended.
enum class ePpfRecords {
    Whole,       // every record complete and inside the region, the last ending at the end
    CutShort,    // a record runs past the end (or could not be read)
    PastRegion,  // a record writes past the end of the region
    StopAt,      // the walk reached the position it was told to stop at
};
struct tPpfRecordWalk {
    ePpfRecords result = ePpfRecords::Whole;
    uint64_t records = 0;  // whole records before the one that ended the walk
    uint64_t at = 0;       // file position where the walk ended (the record that ended it)
};

// Walks the records that lie at file positions [from, to) of f, with undo data when undo,
// for a region of regionLength bytes. Each record head is read where it lies; the data is
// stepped over. When a record would begin exactly at stopAt, the walk ends there with
// StopAt (a reader uses it for a trailer that may follow the last record). onRecord, when
// set, is called with the head of every whole record inside the region, in file order.
tPpfRecordWalk WalkPpfRecords(cByteSource& f, uint64_t from, uint64_t to, bool undo, uint64_t regionLength,
                              uint64_t stopAt = UINT64_MAX,
                              const std::function<void(const PpfRecordHead&)>& onRecord = {});

}  // namespace quillon

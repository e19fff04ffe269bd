// Moving patches between Quillon and other PPF 3.0 tools.
//
// A .tol patch is a 72-byte header of our own followed by a complete PPF 3.0 patch whose
// record offsets count from the start of the region. ExportPpf writes that PPF part on its
// own; ImportPpf puts our header in front of a PPF 3.0 patch made elsewhere.
//
// Both walk the PPF records before they write anything, and refuse a patch whose records
// do not end exactly at the end of the file (or at its file-description trailer), or that
// would write past the region. A trailer is only what follows the last record.
//
// ReadPpfLayout is the reader and answers with tReadResult. ExportPpf and ImportPpf read
// and write: they answer true or false with the message in error, the reader's reason when
// the patch is refused, or what could not be opened or written.
#pragma once
#include <cstdint>
#include <string>

#include "core/byte_source.h"
#include "core/read_result.h"

namespace quillon {

inline constexpr uint32_t kPpfFileIdMax = 3072;  // longest FILE_ID.DIZ text PPF 3.0 allows

// What the walk of a PPF 3.0 patch found. Offsets count from the patch's "PPF30" magic.
struct tPpfInfo {
    uint8_t imageType = 0;     // 0 BIN, 1 GI
    bool blockCheck = false;   // 1024 bytes of block check data follow the header
    bool undo = false;         // every record carries its old bytes after the new ones
    uint64_t recordStart = 0;  // 60, or 1084 with block check data
    uint64_t recordEnd = 0;    // where the records end: the file's end, or the trailer's start
    uint64_t records = 0;
    bool fileIdTrailer = false;  // a FILE_ID.DIZ trailer followed the records
    // No trailer, but the last record's bytes end in "@END_FILE_ID.DIZ" and two more bytes,
    // as a trailer would: a reader that looks only at the end of the file takes them for one.
    bool endsLikeTrailer = false;
};

// Checks the PPF 3.0 patch that starts at byte `base` of the file at path (the whole file
// from there on): "PPF30" magic, encoding method 2, every record complete and inside a
// region of regionLength bytes. NotThisFormat without the magic or with another method;
// Damaged when the records do not hold together (or the file cannot be opened or read).
// The reason names the file and is the text the user is shown.
tReadResult ReadPpfLayout(const std::string& path, uint64_t base, uint64_t regionLength, tPpfInfo& info);
// The same from a byte source, named name in the reason.
tReadResult ReadPpfLayout(cByteSource& source, const std::string& name, uint64_t base, uint64_t regionLength,
                          tPpfInfo& info);

// Writes the PPF 3.0 part of the .tol patch tolPath (its bytes from offset 72 on) to
// ppfPath, followed by an empty FILE_ID.DIZ trailer when the records end like a trailer.
// Refuses a file that is not a .tol patch or whose records are damaged; ppfPath is not
// created then. ppfPath must not be tolPath. The reason names the file and is the text the
// user is shown; the cause: Invalid (ppfPath is tolPath), CannotOpen, NotThisFormat (no .tol
// patch, no PPF 3.0 part), Damaged, CannotWrite.
tReadResult ExportPpf(const std::string& tolPath, const std::string& ppfPath);

// Writes tolPath: our 72-byte header for a region of regionLength bytes (the original and
// modified lengths both regionLength, no size mismatch, an empty description) followed by
// the header, block check data and records of the PPF 3.0 patch ppfPath, undo data kept.
// A FILE_ID.DIZ trailer is left out: the .tol reader would take it for records. Refuses a
// patch that is not PPF 3.0, whose records are damaged or reach past the region, or a
// regionLength of 0 (cause Invalid, as for tolPath naming ppfPath); tolPath is not created
// then. Reason and cause as for ExportPpf.
tReadResult ImportPpf(const std::string& ppfPath, const std::string& tolPath, uint32_t regionLength,
                      tPpfInfo* info = nullptr);
// The same from a PPF 3.0 patch in a byte source (named ppfName in messages) into the sink
// tol, from its first byte on.
tReadResult ImportPpf(cByteSource& ppf, const std::string& ppfName, uint32_t regionLength, cByteSink& tol,
                      tPpfInfo* info = nullptr);

}  // namespace quillon

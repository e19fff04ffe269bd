#include "patch/ppf_interop.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"
#include "core/binary_file.h"
#include "core/byte_copier.h"
#include "core/file_path.h"
#include "core/input_files.h"
#include "core/le.h"
#include "patch/patch_format.h"

namespace quillon {
namespace {

constexpr char kBeginId[] = "@BEGIN_FILE_ID.DIZ";  // 18 bytes
constexpr char kEndId[] = "@END_FILE_ID.DIZ";      // 16 bytes
constexpr uint64_t kBeginIdBytes = sizeof kBeginId - 1;
constexpr uint64_t kEndIdBytes = sizeof kEndId - 1;

bool ReadAt(cByteSource& f, uint64_t at, void* dst, size_t n) { return f.ReadAt(at, dst, n) == n; }

// Writes head, bytes [from, to) of src and tail into dst from its first byte.
bool WriteWrapped(cByteSource& src, uint64_t from, uint64_t to, const std::vector<uint8_t>& head, cByteSink& dst,
                  const std::vector<uint8_t>& tail = {}) {
    bool ok = head.empty() || dst.WriteAt(0, head.data(), head.size()) == head.size();
    cCopier copier;
    ok = ok && copier.CopyAt(src, from, dst, head.size(), to - from) == cCopier::eResult::Ok;
    const uint64_t end = head.size() + (to - from);
    ok = ok && (tail.empty() || dst.WriteAt(end, tail.data(), tail.size()) == tail.size());
    return ok;
}

// The same into a new file at dstPath, written beside it and renamed over it at the end, so
// a failure never leaves a cut-short patch (nor destroys a file that was there before).
tReadResult WriteWrapped(cByteSource& src, uint64_t from, uint64_t to, const std::vector<uint8_t>& head,
                         const std::string& dstPath, const std::vector<uint8_t>& tail = {}) {
    cAtomicFile file(dstPath);
    if (!file.IsOpen()) return tReadResult::Failed(eCause::CannotWrite, "Cannot create " + dstPath);
    const bool ok = WriteWrapped(src, from, to, head, file.File(), tail) && file.Commit();
    if (!ok) return tReadResult::Failed(eCause::CannotWrite, "Cannot write " + dstPath);
    return tReadResult::Ok();
}

// Our header for a region of regionLength bytes: both lengths regionLength, no size
// mismatch, an empty description.
std::vector<uint8_t> TolHeader(uint32_t regionLength) {
    PatchHeader header;
    header.originalLength = header.modifiedLength = regionLength;
    const auto bytes = header.Build();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

tReadResult ReadPpfLayout(const std::string& path, uint64_t base, uint64_t regionLength, tPpfInfo& info) {
    info = {};
    cBinaryFile f(path, cBinaryFile::eMode::Read);
    if (!f.IsOpen()) return tReadResult::Damaged("Cannot open " + path);
    return ReadPpfLayout(f, path, base, regionLength, info);
}

tReadResult ReadPpfLayout(cByteSource& f, const std::string& path, uint64_t base, uint64_t regionLength,
                          tPpfInfo& info) {
    info = {};
    const int64_t length = f.Length();
    uint8_t head[kPpfHeaderBytes];
    if (length < 0 || uint64_t(length) < base || uint64_t(length) - base < kPpfHeaderBytes ||
        !ReadAt(f, base, head, sizeof head) || !PpfHeader::Parse(head).magic)
        return tReadResult::NotThisFormat(path + " is not a PPF 3.0 patch");
    const PpfHeader header = PpfHeader::Parse(head);
    if (header.method != PpfHeader::kMethod)
        return tReadResult::NotThisFormat(path + " is not a PPF 3.0 patch (encoding method " +
                                          std::to_string(header.method) + ")");
    const uint64_t size = uint64_t(length) - base;
    info.imageType = header.imageType;
    info.blockCheck = header.blockCheck != 0;
    info.undo = header.undo != 0;
    info.recordStart = header.RecordStart();
    if (info.recordStart > size) return tReadResult::Damaged(path + ": the block check data is cut short");

    // An optional trailer: "@BEGIN_FILE_ID.DIZ", the text, "@END_FILE_ID.DIZ", the text's
    // length in 2 bytes. It is only what follows the last record: the walk below takes it
    // where a record would begin and the rest of the file is exactly such a trailer. A record
    // whose own bytes happen to end like a trailer stays a record.
    uint64_t trailerStart = UINT64_MAX;  // where a trailer of the stated length would begin
    bool endMarker = false;
    if (size - info.recordStart >= kBeginIdBytes + kEndIdBytes + 2) {
        uint8_t tail[kEndIdBytes + 2];
        if (!ReadAt(f, base + size - sizeof tail, tail, sizeof tail)) return tReadResult::Damaged("Cannot read " + path);
        if (std::memcmp(tail, kEndId, kEndIdBytes) == 0) {
            endMarker = true;
            const uint64_t textBytes = le::U16(tail + kEndIdBytes);
            const uint64_t trailer = kBeginIdBytes + textBytes + kEndIdBytes + 2;
            if (textBytes <= kPpfFileIdMax && trailer <= size - info.recordStart) trailerStart = size - trailer;
        }
    }
    auto damagedTrailer = [&] { return tReadResult::Damaged(path + ": the file description at its end is damaged"); };

    // Every record complete, inside the region, and the last one ending at the trailer or at
    // the end of the file. The walk stops where a trailer of the stated length would begin;
    // it is one when its begin marker is there, else the walk goes on over records.
    auto beginMarkerAt = [&](uint64_t pos) {
        uint8_t rec[kBeginIdBytes];
        return size - pos >= kBeginIdBytes && ReadAt(f, base + pos, rec, sizeof rec) &&
               std::memcmp(rec, kBeginId, kBeginIdBytes) == 0;
    };
    uint64_t from = info.recordStart;
    tPpfRecordWalk walk = WalkPpfRecords(f, base + from, base + size, info.undo, regionLength,
                                         trailerStart == UINT64_MAX ? UINT64_MAX : base + trailerStart);
    if (walk.result == ePpfRecords::StopAt) {
        if (beginMarkerAt(trailerStart)) {
            info.records = walk.records;
            info.recordEnd = trailerStart;
            info.fileIdTrailer = true;
            return tReadResult::Ok();
        }
        // Not a trailer after all: the records go on from there.
        const uint64_t before = walk.records;
        walk = WalkPpfRecords(f, base + trailerStart, base + size, info.undo, regionLength);
        walk.records += before;
    }
    info.records = walk.records;
    info.recordEnd = size;
    if (walk.result == ePpfRecords::Whole) {
        info.endsLikeTrailer = endMarker;
        return tReadResult::Ok();
    }
    // A begin marker where no record fits, or a record cut short by a file that ends like a
    // trailer, is a trailer that does not add up.
    const bool beginMarker = beginMarkerAt(walk.at - base);
    const std::string record = path + ": record " + std::to_string(walk.records + 1);
    if (walk.result == ePpfRecords::CutShort) {
        if (beginMarker || endMarker) return damagedTrailer();
        return tReadResult::Damaged(record + " is cut short");
    }
    if (beginMarker) return damagedTrailer();
    return tReadResult::Damaged(record + " writes past the end of a region of " + std::to_string(regionLength) +
                                " bytes");
}

tReadResult ExportPpf(const std::string& tolPath, const std::string& ppfPath) {
    if (cInputFiles{tolPath}.Holds(ppfPath))
        return tReadResult::Failed(eCause::Invalid, "The PPF file cannot be the patch itself");
    cBinaryFile tol(tolPath, cBinaryFile::eMode::Read);
    if (!tol.IsOpen()) return tReadResult::Failed(eCause::CannotOpen, "Cannot open " + tolPath);
    uint8_t head[kPatchHeaderBytes];
    const int64_t length = tol.Length();
    if (length < int64_t(kPatchHeaderBytes) || !ReadAt(tol, 0, head, sizeof head) ||
        !PatchHeader::Parse(head).IsPatch())
        return tReadResult::NotThisFormat(tolPath + " is not a .tol patch");
    tPpfInfo info;
    if (const tReadResult r = ReadPpfLayout(tol, tolPath, kPatchHeaderBytes, PatchHeader::Parse(head).originalLength, info);
        !r)
        return r;
    if (info.fileIdTrailer) return tReadResult::Damaged(tolPath + ": the patch's records are damaged");
    // Records that end like a trailer would be cut off by a tool that looks only at the end
    // of the file; an empty trailer behind them tells every reader where they end.
    std::vector<uint8_t> tail;
    if (info.endsLikeTrailer) {
        tail.assign(kBeginId, kBeginId + kBeginIdBytes);
        tail.insert(tail.end(), kEndId, kEndId + kEndIdBytes);
        tail.insert(tail.end(), {0, 0});
    }
    return WriteWrapped(tol, kPatchHeaderBytes, uint64_t(length), {}, ppfPath, tail);
}

tReadResult ImportPpf(cByteSource& ppf, const std::string& ppfName, uint32_t regionLength, cByteSink& tol,
                      tPpfInfo* infoOut) {
    if (regionLength == 0) return tReadResult::Failed(eCause::Invalid, "The region length must be above 0");
    tPpfInfo info;
    if (const tReadResult r = ReadPpfLayout(ppf, ppfName, 0, regionLength, info); !r) return r;
    if (!WriteWrapped(ppf, 0, info.recordEnd, TolHeader(regionLength), tol))
        return tReadResult::Failed(eCause::CannotWrite, "Cannot write the patch");
    if (infoOut) *infoOut = info;
    return tReadResult::Ok();
}

tReadResult ImportPpf(const std::string& ppfPath, const std::string& tolPath, uint32_t regionLength,
                      tPpfInfo* infoOut) {
    if (regionLength == 0) return tReadResult::Failed(eCause::Invalid, "The region length must be above 0");
    if (cInputFiles{ppfPath}.Holds(tolPath))
        return tReadResult::Failed(eCause::Invalid, "The patch cannot be written over the PPF file");
    cBinaryFile ppf(ppfPath, cBinaryFile::eMode::Read);
    if (!ppf.IsOpen()) return tReadResult::Failed(eCause::CannotOpen, "Cannot open " + ppfPath);
    tPpfInfo info;
    if (const tReadResult r = ReadPpfLayout(ppf, ppfPath, 0, regionLength, info); !r) return r;
    if (tReadResult written = WriteWrapped(ppf, 0, info.recordEnd, TolHeader(regionLength), tolPath); !written)
        return written;
    if (infoOut) *infoOut = info;
    return tReadResult::Ok();
}

}  // namespace quillon

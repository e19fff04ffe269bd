#include "patch/patch_region.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/bounds.h"
#include "core/error.h"

namespace quillon {

namespace {
// The system's reason for the last failed call.
std::string SystemReason() { return errno ? std::strerror(errno) : "input/output error"; }

std::unique_ptr<uint8_t[]> WorkBuffer() {
    std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[kPatchChunk]);
    if (!p) throw cQuillonError(kErrPatchBuffer, "cannot allocate a patch work buffer");
    return p;
}

// Each chunk is read and compared in pieces small enough to stay in the processor's
// cache; a piece found equal while hot is not looked at again.
constexpr uint32_t kPiece = 256 * 1024;
constexpr uint32_t kPieces = kPatchChunk / kPiece;

// First index at or after i where a and b differ, or n. clean[p] says that piece p is equal.
uint32_t SkipEqual(const uint8_t* a, const uint8_t* b, uint32_t i, uint32_t n, const bool* clean) {
    for (;;) {
        if (i >= n) return n;
        uint32_t piece = i / kPiece;
        if (!clean[piece]) break;
        i = (piece + 1) * kPiece;
    }
    // Whole blocks first with the library's vectorised compare; most of a region is unchanged.
    constexpr uint32_t kBlock = 256;
    while (n - i >= kBlock && std::memcmp(a + i, b + i, kBlock) == 0) {
        i += kBlock;
        if (i % kPiece == 0) return SkipEqual(a, b, i, n, clean);
    }
    while (i + 8 <= n) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
        i += 8;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}
}  // namespace

cPatchRegion::cPatchRegion(uint32_t start, uint32_t length, std::string name, std::string path, bool writable)
    : m_name(std::move(name)), m_length(length), m_path(std::move(path)), m_start(start) {
    errno = 0;
    if (!m_file.Open(m_path, writable ? cBinaryFile::eMode::ReadWrite : cBinaryFile::eMode::Read))
        throw cQuillonError(kErrWriteInPlace, "cannot open " + m_path + ": " + SystemReason());
}

cPatchRegion::cPatchRegion(std::string path, bool writable) : m_path(std::move(path)) {
    errno = 0;
    if (!m_file.Open(m_path, writable ? cBinaryFile::eMode::ReadWrite : cBinaryFile::eMode::Read))
        throw cQuillonError(kErrWriteInPlace, "cannot open " + m_path + ": " + SystemReason());
    int64_t len = m_file.Length();
    if (len < 0) throw cQuillonError(kErrWriteInPlace, "cannot position " + m_path);
    m_length = uint64_t(len);
}

cPatchRegion::cPatchRegion(cByteSource& target, cByteSink* writes, uint32_t start, uint32_t length,
                           std::string name)
    : m_name(name), m_target(&target), m_writes(writes), m_length(length), m_path(std::move(name)),
      m_start(start) {}

void cPatchRegion::WritePatch(const void* p, size_t n) {
    errno = 0;
    if (m_newPatch.File().Write(p, n) != n)
        throw cQuillonError(kErrPatchFile, "cannot write " + m_newPatch.Target() + ": " + SystemReason());
}

bool cPatchRegion::Finish(bool ranToEnd) {
    bool cancelled = false;
    if (m_progress && m_progress->Present()) {
        cancelled = m_progress->IsCancelled();
        m_progress->Release();
    }
    return ranToEnd && !cancelled;
}

void cPatchRegion::EncodeChunk(const uint8_t* a, const uint8_t* b, uint32_t n, uint64_t base, const bool* clean) {
    uint8_t rec[PpfRecordHead::kBytes + kPpfMaxRun];
    uint32_t i = 0;
    while (i < n) {
        i = SkipEqual(a, b, i, n, clean);
        if (i >= n) break;
        // A run of changed bytes, at most 255 long and never past the chunk's end.
        uint32_t runStart = i;
        uint32_t run = 0;
        do {
            ++run;
            ++i;
        } while (i < n && a[i] != b[i] && run < kPpfMaxRun);
        PpfRecordHead{base + runStart, run}.Build(rec);
        std::memcpy(rec + PpfRecordHead::kBytes, b + runStart, run);
        WritePatch(rec, PpfRecordHead::kBytes + run);
        // After a full 255-byte record the byte at i is examined afresh; otherwise it is
        // unchanged (or the end) and is skipped by the next SkipEqual.
    }
}

bool cPatchRegion::Generate(cPatchRegion& original, const std::string& patchPath, cAtomicFile::eLinks links) {
    m_refusal.clear();
    if (!IsOpen() || !original.IsOpen()) return false;
    if (m_length == 0 || original.m_length == 0) return false;
    // The header holds 32-bit lengths; a longer file cannot be described.
    const cPatchRegion* tooLong = original.m_length > UINT32_MAX ? &original : m_length > UINT32_MAX ? this : nullptr;
    if (tooLong) {
        m_refusal = tooLong->m_path + " is 4 GiB or larger; a patch describes files below 4 GiB";
        return false;
    }

    PatchHeader header;
    header.sizeMismatch = m_length != original.m_length ? 1 : 0;
    header.originalLength = uint32_t(original.m_length);
    header.modifiedLength = uint32_t(m_length);
    if (m_length != original.m_length) return false;

    // The patch is written beside its name and takes it only when complete.
    if (!m_newPatch.Open(patchPath, false, links)) throw cQuillonError(kErrPatchFile, m_newPatch.Error());
    try {
        const auto headerBytes = header.Build();
        WritePatch(headerBytes.data(), headerBytes.size());
        // The PPF 3.0 header (image type 1, no block check, no undo data), one write for
        // each field; a failed write of it raises its own code.
        const auto ppf = PpfHeader{}.Build();
        for (const PpfHeader::tSpan& field : PpfHeader::kFields)
            if (m_newPatch.File().Write(ppf.data() + field.at, field.bytes) != field.bytes)
                throw cQuillonError(kErrPatchPpfHeader, "cannot write the PPF header");

        auto bufA = WorkBuffer();
        auto bufB = WorkBuffer();
        uint64_t atA = original.m_start, atB = m_start;  // where each region is read next

        if (m_progress && m_progress->Present()) {
            int steps = int(original.m_length / kPatchChunk);
            m_progress->SetRange(0, steps == 0 ? 1 : steps, 1);
        }
        int64_t remaining = int64_t(original.m_length);
        uint64_t position = 0;
        bool cancelled = false;
        for (;;) {
            uint32_t chunk = uint32_t(remaining < int64_t(kPatchChunk) ? remaining : int64_t(kPatchChunk));
            // Up to a chunk of the original, and as many bytes of this region, piece by piece.
            uint32_t n = 0, m = 0;
            bool clean[kPieces];
            for (uint32_t p = 0; p < kPieces; ++p) clean[p] = false;
            while (n < chunk) {
                uint32_t want = std::min(kPiece, chunk - n);
                uint32_t got = uint32_t(original.m_target->ReadAt(atA, bufA.get() + n, want));
                atA += got;
                // A read error is not the end of the region: a patch of what was read so far
                // would look complete.
                if (original.m_target->Failed()) throw cQuillonError(kErrWriteInPlace, "cannot read " + original.m_path);
                if (got == 0) break;
                uint32_t mod = m == n ? uint32_t(m_target->ReadAt(atB, bufB.get() + n, got)) : 0;
                atB += mod;
                if (m_target->Failed()) throw cQuillonError(kErrWriteInPlace, "cannot read " + m_path);
                clean[n / kPiece] = mod == got && std::memcmp(bufA.get() + n, bufB.get() + n, got) == 0;
                n += got;
                m += mod;
                if (got < want) break;
            }
            remaining -= chunk;
            if (n > 0) {
                // Only the bytes read from both sides are compared.
                EncodeChunk(bufA.get(), bufB.get(), m, position, clean);
                if (m < n) n = 0;  // the modified side ended early: nothing more to compare
                else position += n;
            }
            if (m_progress && m_progress->Present()) {
                m_progress->Step();
                m_progress->PumpEvents();
                cancelled = m_progress->IsCancelled();
            }
            if (n == 0 || remaining <= 0 || cancelled) break;
        }
        // A patch that stopped half-way (cancelled, or by an error) is not kept: applied
        // later it would change only part of what it was made for.
        if (!Finish(true)) {
            m_newPatch.Abandon();
            return false;
        }
        if (!m_newPatch.Commit()) throw cQuillonError(kErrPatchFile, m_newPatch.Error());
        return true;
    } catch (...) {
        m_newPatch.Abandon();
        throw;
    }
}

bool cPatchRegion::ReadLayout(cByteSource& patch, tLayout& layout) {
    if (m_length > UINT32_MAX) return false;
    // A region that runs past the end of the target (an archive cut short, or a table entry
    // larger than the file) is refused: writing there would make the file longer.
    const int64_t targetLength = m_target->Length();
    if (targetLength < 0 || !FitsIn(m_start, m_length, uint64_t(targetLength))) return false;
    const int64_t patchLength = patch.Length();
    uint8_t head[kPatchRecordStart] = {};
    if (patchLength < int64_t(kPatchHeaderBytes) || patch.ReadAt(0, head, kPatchHeaderBytes) != kPatchHeaderBytes)
        return false;
    const PatchHeader header = PatchHeader::Parse(head);
    if (!header.IsPatch() || header.originalLength != uint32_t(m_length)) return false;
    // The PPF header must be there in full to know where the records start. Its magic and
    // method are not checked here: a patch is taken on its own header and its records.
    if (patchLength < int64_t(kPatchRecordStart) ||
        patch.ReadAt(kPatchHeaderBytes, head + kPatchHeaderBytes, kPpfHeaderBytes) != kPpfHeaderBytes)
        return false;
    layout.ppf = PpfHeader::Parse(head + kPatchHeaderBytes);
    layout.patchLength = uint64_t(patchLength);
    layout.recordStart = kPatchHeaderBytes + layout.ppf.RecordStart();
    return patchLength >= int64_t(layout.recordStart);
}

bool cPatchRegion::WrittenSpans(const std::string& patchPath, std::vector<tByteSpan>& spans) {
    spans.clear();
    if (!IsOpen()) return false;
    cBinaryFile patch(patchPath, cBinaryFile::eMode::Read);
    tLayout layout;
    if (!patch.IsOpen() || !ReadLayout(patch, layout)) return false;
    const tPpfRecordWalk walk =
        WalkPpfRecords(patch, layout.recordStart, layout.patchLength, layout.ppf.undo != 0, m_length, UINT64_MAX,
                       [&](const PpfRecordHead& record) {
                           if (record.count == 0) return;
                           const uint64_t at = uint64_t(m_start) + record.offset;
                           if (!spans.empty() && spans.back().offset + spans.back().length == at)
                               spans.back().length += record.count;
                           else
                               spans.push_back({at, record.count});
                       });
    if (walk.result != ePpfRecords::Whole) spans.clear();
    return walk.result == ePpfRecords::Whole;
}

bool cPatchRegion::Apply(const std::string& patchPath) {
    m_wrote = false;
    if (!IsOpen()) return false;
    cBinaryFile patch;
    if (!patch.Open(patchPath, cBinaryFile::eMode::Read)) return false;
    return Apply(patch, patchPath);
}

bool cPatchRegion::Apply(cByteSource& patch, const std::string& patchName) {
    m_wrote = false;
    if (!IsOpen()) return false;
    if (!m_writes) throw cQuillonError(kErrWriteInPlace, "cannot write into " + m_path + ": it is only read");
    tLayout layout;
    if (!ReadLayout(patch, layout)) return false;
    const PpfHeader& ppf = layout.ppf;
    const int64_t patchLength = int64_t(layout.patchLength);
    const uint64_t recordStart = layout.recordStart;
    if (ppf.blockCheck != 0) {
        uint8_t expect[kPpfBlockCheckBytes], actual[kPpfBlockCheckBytes];
        if (patch.ReadAt(kPatchRecordStart, expect, sizeof expect) != sizeof expect) return false;
        uint64_t at = m_start + (ppf.imageType != 0 ? kBlockCheckOffsetGi : kBlockCheckOffsetBin);
        if (m_target->ReadAt(at, actual, sizeof actual) != sizeof actual ||
            std::memcmp(expect, actual, sizeof expect) != 0)
            throw cQuillonError(kErrPatchBlockCheck, "the block check data does not match the target");
    }

    // First pass: every record must lie inside the region and inside the patch file, so a
    // damaged patch is refused before the first byte of the target is written.
    const uint64_t undoFactor = ppf.undo ? 2 : 1;
    const tPpfRecordWalk walk = WalkPpfRecords(patch, recordStart, uint64_t(patchLength), ppf.undo != 0, m_length);
    if (walk.result != ePpfRecords::Whole) return false;
    const uint64_t recordCount = walk.records;

    if (m_progress && m_progress->Present()) {
        int64_t steps = (patchLength - int64_t(recordStart)) / 8;
        m_progress->SetRange(0, steps > 0 ? int(steps > INT32_MAX ? INT32_MAX : steps) : 1, 1);
    }
    bool cancelled = false;
    uint8_t data[2 * kPpfMaxRun];
    uint64_t at = recordStart;  // the next record in the patch
    for (uint64_t r = 0; r < recordCount && !cancelled; ++r) {
        uint8_t rec[PpfRecordHead::kBytes];
        // The first pass found every record whole: a short read now is a read error, and the
        // records written so far must not be reported as the whole patch.
        if (patch.ReadAt(at, rec, sizeof rec) != sizeof rec) throw cQuillonError(kErrPatchFile, "cannot read " + patchName);
        at += sizeof rec;
        const PpfRecordHead record = PpfRecordHead::Parse(rec);
        const uint32_t count = record.count;
        uint32_t bytes = count * uint32_t(undoFactor);  // undo data follows and is skipped
        if (bytes && patch.ReadAt(at, data, bytes) != bytes) throw cQuillonError(kErrPatchFile, "cannot read " + patchName);
        at += bytes;
        if (count > 0) {
            m_wrote = true;
            if (m_writes->WriteAt(m_start + record.offset, data, count) != count)
                throw cQuillonError(kErrWriteInPlace, "cannot write into " + m_path);
        }
        if (m_progress && m_progress->Present()) {
            m_progress->Step();
            m_progress->PumpEvents();
            cancelled = m_progress->IsCancelled();
        }
    }
    if (!m_writes->Flush()) throw cQuillonError(kErrWriteInPlace, "cannot write into " + m_path);
    return Finish(true);
}

}  // namespace quillon

// cPatchRegion: a byte range of a file (a whole loose file, or one object of an archive)
// that a patch file (.tol) is generated from or applied to.
//
// A patch file is our own 72-byte header ("TOLVPATC", header length, size-mismatch flag,
// original and modified region lengths, 48 bytes of description) followed by a PPF 3.0
// patch whose record offsets count from the start of the region (patch/patch_format.h
// reads and writes both headers and walks the records). The codes it raises are in
// core/error.h.
//
// A region made from a path owns its target file (opened at construction, closed on
// destruction); one made on a byte source or store borrows it: a source is only read (a side
// of Generate), a store is read and written (Apply). The region owns the patch file while
// Generate or Apply runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/binary_file.h"
#include "core/error.h"
#include "patch/patch_format.h"

namespace quillon {

inline constexpr uint32_t kPatchChunk = 1u << 20;  // 1,048,576-byte work buffers

// The progress window a region drives during Generate or Apply. It belongs to the caller
// until the run reaches its loop's end; then the region calls Release, which destroys the
// window and clears the caller's variable (the window passes to the region for the run).
class cPatchProgress {
public:
    virtual ~cPatchProgress() = default;
    virtual bool Present() const = 0;  // false once there is no window
    virtual void SetRange(int lower, int upper, int step) = 0;
    virtual void Step() = 0;
    virtual void PumpEvents() = 0;  // with cancel on escape
    virtual bool IsCancelled() const = 0;
    virtual void Release() = 0;
};

class cPatchRegion {
public:
    // One object of an archive: start offset and length from the archive's table.
    // Raises cQuillonError(5) when the file cannot be opened.
    cPatchRegion(uint32_t start, uint32_t length, std::string name, std::string path, bool writable);
    // A whole file: start 0, length the file's length. Raises cQuillonError(5) when the file
    // cannot be opened.
    cPatchRegion(std::string path, bool writable);
    // length bytes from start of bytes the caller keeps (in memory, say); name stands for
    // them in messages. A region on a source only is read: Apply refuses it (raises 5)
    // before it reads the patch.
    cPatchRegion(cByteSource& target, uint32_t start, uint32_t length, std::string name)
        : cPatchRegion(target, nullptr, start, length, std::move(name)) {}
    cPatchRegion(cByteStore& target, uint32_t start, uint32_t length, std::string name)
        : cPatchRegion(target, &target, start, length, std::move(name)) {}
    cPatchRegion(const cPatchRegion&) = delete;
    cPatchRegion& operator=(const cPatchRegion&) = delete;

    void SetProgress(cPatchProgress* progress) { m_progress = progress; }

    // Called on the region that holds the modified bytes; writes a patch that turns the
    // original region into this one. The patch is written beside patchPath and takes its
    // place only when complete, so a file standing there stays whole unless it succeeds.
    // False when the regions were refused (not open, empty, lengths differ) or the run was
    // cancelled; nothing is written then. Raises 6 (patch file cannot be created or written),
    // -15, -16, 5 (a region cannot be read); nothing is written then either. links: what a
    // symbolic link at patchPath means (a patch among many in a chosen folder replaces it).
    bool Generate(cPatchRegion& original, const std::string& patchPath,
                  cAtomicFile::eLinks links = cAtomicFile::eLinks::Follow);

    // Called on a writable region; writes the patch's records into it. The whole patch is
    // checked before the first byte is written: a wrong header, a record that reaches past
    // the region or a record cut short by the end of the file refuses it (false, nothing
    // written). False also when cancelled (the records written so far stay).
    // Raises -17 (block check mismatch), 5 (a write into the target failed), 6 (the patch file
    // could not be read after the check).
    bool Apply(const std::string& patchPath);
    // The same with the patch's bytes in a byte source; patchName stands for it in messages.
    bool Apply(cByteSource& patch, const std::string& patchName);

    // The byte ranges of the target file (offsets from the start of the file) that Apply
    // would write with this patch, in the patch's order, touching records joined. False,
    // with spans empty, when Apply would refuse the patch for its header or its records.
    struct tByteSpan {
        uint64_t offset = 0;
        uint64_t length = 0;
    };
    bool WrittenSpans(const std::string& patchPath, std::vector<tByteSpan>& spans);

    // Why the last Generate returned false without writing a patch, when the reason is one
    // the caller's own text does not give (a file too long to describe); empty otherwise.
    const std::string& Refusal() const { return m_refusal; }
    // Whether the last Apply wrote (or tried to write) any byte into the target; false after
    // a refusal, a block check mismatch or an error before the first record.
    bool Wrote() const { return m_wrote; }

    const std::string& Name() const { return m_name; }
    const std::string& Path() const { return m_path; }
    uint32_t Start() const { return m_start; }
    uint64_t Length() const { return m_length; }
    bool IsOpen() const { return m_target == &m_file ? m_file.IsOpen() : m_target != nullptr; }

private:
    struct tLayout {
        PpfHeader ppf;
        uint64_t patchLength = 0;
        uint64_t recordStart = 0;  // where the records begin in the patch file
    };
    // Reads and checks the two headers of patch against this region. False when the patch
    // is refused.
    bool ReadLayout(cByteSource& patch, tLayout& layout);
    cPatchRegion(cByteSource& target, cByteSink* writes, uint32_t start, uint32_t length, std::string name);
    bool Finish(bool ranToEnd);
    void EncodeChunk(const uint8_t* a, const uint8_t* b, uint32_t n, uint64_t base, const bool* clean);
    void WritePatch(const void* p, size_t n);

    std::string m_name;
    cBinaryFile m_file;                // the target opened by path
    cByteSource* m_target = &m_file;  // the target: m_file, or bytes the caller keeps
    cByteSink* m_writes = &m_file;    // where Apply writes them; null for a source only
    uint64_t m_length = 0;  // a whole file above 4 GiB is kept as is and refused by Generate/Apply
    std::string m_path;
    uint32_t m_start = 0;
    cAtomicFile m_newPatch;  // the patch Generate writes
    cPatchProgress* m_progress = nullptr;
    std::string m_refusal;
    bool m_wrote = false;
};

}  // namespace quillon

// The record of what the program writes, and the dry run that keeps every write from the
// disk. While it is on, cBinaryFile opens its files here: a file written through is wrapped
// in a byte source that records each write, and in a dry run the source keeps the writes
// from the disk. The state and the kept bytes live here.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/binary_file.h"
#include "core/byte_source.h"

namespace quillon {

// cWriteJournal: what cBinaryFile writes while it is on, file by file, for a caller that
// reports what a command wrote (quillon-cli's --json and --dry-run).
//
// In a dry run nothing reaches the disk. A file opened to be written in place is opened for
// reading only, and the bytes written into it are kept in memory over the file's own, for
// every cBinaryFile of that file, so a command that reads back what it wrote sees it. A file
// that would be created or truncated is neither: its writes are counted and dropped, and it
// reads as empty. RenameFile moves only the record.
//
// Process-wide and not thread-safe: while it is on, the batch commands do all their file
// work in the calling thread (core/io_threads.h), so that it also records in a fixed order.
class cWriteJournal {
public:
    struct tRange {
        uint64_t offset = 0;
        uint64_t bytes = 0;
    };
    struct tFile {
        std::string path;            // as the first cBinaryFile that wrote it named it
        bool created = false;        // created or truncated (not written in place)
        std::vector<tRange> ranges;  // in file order; ranges that touch are one
        uint64_t Bytes() const;
    };

    // Starts a new record (an earlier one is dropped); dryRun keeps every write from the disk.
    static void Start(bool dryRun);
    // Ends the record and lets go of the kept bytes; files still open stay as they were opened.
    static void Stop();
    static bool Active();
    static bool DryRun();
    // The files written since Start, in the order of their first write.
    static std::vector<tFile> Files();
    // Files under folder are not recorded (a program's own bookkeeping, such as the undo
    // history, is not what a command wrote); in a dry run they are kept from the disk all
    // the same. Until the next Start.
    static void Exclude(const std::string& folder);

    // The file cBinaryFile reads and writes for path in mode while the journal is on; nullptr
    // (errno says why) when it cannot be opened. The file itself comes from the opener in
    // use (cFileOpener). A file opened for writing records its writes. In a dry run a file
    // to be written in place is opened for reading only, with the writes kept over its
    // bytes (also for a file that was only read, once the run wrote into it); a file to be
    // created is not: it takes writes, counts them and reads as empty.
    static std::unique_ptr<cByteStore> Open(const std::string& path, eOpenMode mode);

    // Used by the journal's sources.
    static int Attach(const std::string& path, bool created);
    static int Find(const std::string& path);
    static void Record(int file, uint64_t offset, const void* bytes, size_t n);
    static uint64_t KeptEnd(int file);
    static bool Created(int file);
    static void Overlay(int file, uint64_t offset, uint8_t* dst, size_t n);
    static void MoveRecord(const std::string& from, const std::string& to);
    // A file that was removed again (a temporary file given up) was not written after all:
    // its record goes. A file of the name made later is a new record.
    static void Forget(const std::string& path);
};

// Renames from to to (replacing to), as std::filesystem::rename does; in a dry run only the
// journal's record moves and nothing changes on the disk.
bool RenameFile(const std::string& from, const std::string& to, std::error_code& ec);

}  // namespace quillon

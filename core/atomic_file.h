// cAtomicFile: a new file that takes its target's place only when it is complete.
//
// The bytes go into a temporary file beside the target (same folder, so the final rename
// stays on one file system and is atomic), named TARGET.quillon.part, TARGET.quillon1.part,
// ... whichever is free. A name too long for that (the file system allows 255 bytes, most
// often) takes the short form .NAME~HASH.quillon.part, NAME cut to fit and HASH of the whole
// name. Commit flushes it, forces it to the disk, and renames it over the target; until then
// a file standing at the target is neither truncated nor touched. Destroying the object
// without a successful Commit (a failure, a cancel, an exception) closes and removes the
// temporary file, so the target is either absent, whole as it was, or whole as written.
//
// The target is either a file the user named (Follow: a symbolic link there is followed and
// the file it names is replaced, the link stays) or a file of batch work inside a folder the
// user chose (Replace: a link there is never followed; the new file replaces the link itself
// and the file it named stays as it was, as an unpacking tool does). A target that the user
// may not write (its mode gives write permission to nobody, or the system says this user
// may not write it) is refused, as a copy refuses it, unless SetReplaceReadOnly allows it:
// the rename needs only the folder's permission, and would replace it all the same.
//
// A program that is killed (or loses its power) before either leaves its temporary file
// behind. The writer holds a lock on its temporary file from its creation until it is renamed
// or removed (POSIX: flock, which the system drops with the process). The file is created
// (O_EXCL, never through a link) and locked at once, and the writer checks that its name still
// stands for it once it holds the lock; a later Open for the same target first removes the
// files of those names that are plain files nobody holds, each only when the name still
// stands for the file it locked (in the order of the names, up to the first free one). A
// name that holds anything but a plain file (a folder, a link, a FIFO) is never opened nor
// removed: the next name is taken. Where no such lock exists (Windows) a left file stays, and
// the next free name is taken.
//
// The writer works through File(), an ordinary cBinaryFile, so every writer that takes a
// byte sink (or a cBinaryFile&) can write through it. The object owns the temporary file and
// closes it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/binary_file.h"

namespace quillon {

class cAtomicFile {
public:
    // How files are written; the whole program uses one way. Direct writes straight into
    // the target as a plain create-and-truncate does, without the temporary file: it exists
    // only so that the benchmarks can show what the safe way costs.
    enum class ePolicy { TempAndRename, Direct };
    static void SetPolicy(ePolicy policy);
    static ePolicy Policy();

    // What a symbolic link at the target means (see above).
    enum class eLinks {
        Follow,   // a file the user named: the file the link names is replaced
        Replace   // batch work in a chosen folder: the link itself is replaced
    };
    // Whether a read-only target is replaced all the same (quillon-cli's --force); off by
    // default, and the window never turns it on. Process-wide.
    static void SetReplaceReadOnly(bool replace);
    static bool ReplaceReadOnly();

    cAtomicFile() = default;
    // Opens at once; see Open.
    explicit cAtomicFile(const std::string& target, bool readable = false, eLinks links = eLinks::Follow) {
        Open(target, readable, links);
    }
    ~cAtomicFile() { Abandon(); }
    cAtomicFile(const cAtomicFile&) = delete;
    cAtomicFile& operator=(const cAtomicFile&) = delete;

    // Creates the temporary file for target (links: what a symbolic link at target means).
    // readable: the stream can be read back as well as written. False when it cannot be
    // created or target is read-only; Error() tells why.
    bool Open(const std::string& target, bool readable = false, eLinks links = eLinks::Follow);
    bool IsOpen() const { return m_file.IsOpen(); }

    // The stream to write; positioning and reading back work as on any cBinaryFile.
    cBinaryFile& File() { return m_file; }
    const std::string& Target() const { return m_target; }
    const std::string& TempPath() const { return m_temp; }

    // Flushes, forces the bytes to the disk, closes, and renames the temporary file over
    // the target, then asks for the folder entry on the disk too (a folder that cannot be
    // synced does not undo the rename). False when a step up to the rename fails or a write
    // failed before (cBinaryFile::Failed): the temporary file is removed then, and the
    // target left as it was. A committed file can be neither written nor abandoned.
    // syncFolder false leaves the folder to the caller: a batch that writes many files into
    // one folder syncs it once at its end (SyncFolder). Until then a crash may lose the
    // rename, so the target is still whole, either as it was or as written.
    bool Commit(bool syncFolder = true);
    // Lets the bytes written so far start on their way to the disk, without waiting for
    // them: a long write calls it now and then, so that Commit waits for its last part only.
    // Nothing when files are written straight into place.
    void StartWriteback();

    // Commit in its three steps, for cAtomicBatch: Finish checks the writes and flushes them
    // (the file stays open), Sync forces them to the disk, Publish closes and renames. Each
    // returns false, with the temporary file removed, when it fails.
    bool Finish();
    bool Sync();
    // Sync for a file whose file system was forced to the disk after Finish (SyncFileSystem):
    // only asks whether the file's own writes failed.
    bool SyncAlong();
    bool Publish(bool syncFolder);
    // Closes and removes the temporary file; the target stays as it was. Does nothing after
    // a Commit or when nothing is open.
    void Abandon();

    // Removes the temporary files of target that a killed writer left, in the order of their
    // names up to the first free one; a file whose writer still holds it stays, and so does
    // anything that is not a plain file.
    static void RemoveAbandoned(const std::string& target, eLinks links = eLinks::Follow);
    // The name of the nth temporary file of the file at path (a link followed or not, as
    // links says): n 0 is TARGET.quillon.part, then TARGET.quillon1.part, ...; the short form
    // (.NAME~HASH.quillon.part, .NAME~HASH.quillon1.part, ...) where that is too long.
    static std::string TempName(const std::string& path, int n, eLinks links = eLinks::Follow);

    // Why Open or Commit failed (text for a message, in English).
    const std::string& Error() const { return m_error; }
    // Whether Open refused because the target is read-only.
    bool RefusedReadOnly() const { return m_readOnly; }
    // What a message of the caller's adds for that refusal: a line break and Error(); empty
    // for any other failure, whose message stays as it was.
    std::string ReadOnlyNote() const { return m_readOnly ? "\r" + m_error : std::string(); }

    // The file system the temporary file lies on, and forcing all of it to the disk at once
    // (Linux: syncfs): what a batch of many files does in place of one sync a file. Without
    // a way to (other systems, files written straight into place, a dry run) FileSystem is
    // false and each file is synced on its own.
    bool FileSystem(uint64_t& id) const;
    bool SyncFileSystem() const;

private:
    bool Fail(const std::string& what);
    // Creates and locks the temporary file of name temp; false when the name is taken (or
    // lost to a cleaner), with errno 0, or cannot be created (errno says why).
    bool CreateTemp(const std::string& temp, bool readable);
    // Creates the file without a name in folder (Linux: O_TMPFILE), to be linked to its
    // target by Publish; false when the system cannot (the temporary name is taken then),
    // with errno 0, or when it was created but cannot be opened (errno says why).
    bool CreateUnnamed(const std::string& folder);
    // Publish's naming of an unnamed file: linked to the target when the name is still free,
    // else under a temporary name (m_temp) that Publish renames over the target.
    bool Name(bool& done);

    cBinaryFile m_file;
    std::string m_target;
    std::string m_temp;  // empty when Direct, or when there is nothing to remove
    std::string m_error;
    int m_lock = -1;     // the lock held on m_temp (POSIX), -1 without one
    bool m_readOnly = false;
    bool m_unnamed = false;  // the file has no name yet (m_lock is its descriptor)
};

// Many new files, each as cAtomicFile writes one, put in place in groups: every file of a
// group is forced to the disk before the first of them is renamed. A batch export of
// thousands of small files then waits for the disk once a group instead of once a file,
// and still never leaves a target cut short. Where the system can force a whole file system
// to the disk (Linux), a group is forced with one such call for each file system its files
// lie on, not one sync a file; a group is as large as the open files the process may hold
// allow (its files stay open until they are renamed), by default up to 1024 files or
// 256 MiB, so an export of 10,000 small files waits for the disk about ten times. A full
// group is put in place on threads of the batch while the caller writes the next one (at
// most one more group waits), so the copying and the disk work side by side: one thread
// forces a group to the disk while another renames the files of the group before it. The
// files are still put in place in the order they were added. With those threads, a file of
// 64 KiB or more starts for the disk as soon as it is added, so the disk writes while a group fills. The folders the files went
// into are forced to the disk once, by Flush. Without I/O threads (core/io_threads.h) Add and Flush put the groups
// in place themselves. Files not yet put in place when the batch is destroyed are removed.
//
// What a crash leaves: a file whose group was not yet forced to the disk is a temporary
// file (removed by the next run for the same target), its target as it was; a renamed file
// is whole, since its bytes reached the disk before the rename; a rename after the last
// folder sync may be lost, which leaves the target as it was and the whole temporary file
// beside it. Once Flush has returned true, every file is in place on the disk.
class cAtomicBatch {
public:
    // What a file that fails does to the batch: Stop ends it there (the files after it are
    // removed too), EachOnItsOwn leaves the others to go in place (an export of textures,
    // whose files do not depend on each other); the failed ones are in FailedTargets().
    enum class eOnFailure { Stop, EachOnItsOwn };
    static constexpr size_t kGroupFiles = 1024;
    static constexpr uint64_t kGroupBytes = uint64_t(256) << 20;
    explicit cAtomicBatch(size_t groupFiles = kGroupFiles, uint64_t groupBytes = kGroupBytes,
                          eOnFailure onFailure = eOnFailure::Stop);
    ~cAtomicBatch();  // waits for the group being renamed; the others are removed

    // Takes a file that was written in full (bytes long); puts the group in place when it is
    // full. False when a file could not be finished or put in place, this one or one added
    // before: FailedTarget() names it, the files before it are in place, it and the ones
    // after it are removed (this one too).
    bool Add(std::unique_ptr<cAtomicFile> file, uint64_t bytes);
    // Puts every pending file in place and waits until that is done, the folders they went
    // into synced. False when a failure stopped the batch (never with EachOnItsOwn).
    bool Flush();
    // How many files were put in place so far.
    size_t Published() const { return m_published.load(); }
    // The first file that failed, in the order of Add; empty while none has.
    std::string FailedTarget() const;
    // Every file that failed, in the order in which the failures were found.
    std::vector<std::string> FailedTargets() const;

private:
    struct tGroup {
        std::vector<std::unique_ptr<cAtomicFile>> files;
        uint64_t first = 0;         // the number of its first file, counted in the order of Add
        std::vector<bool> synced;  // which of its files are on the disk (SyncGroup)
    };
    // Hands the pending files on as a group: to the threads, or put in place at once.
    void Hand();
    // Forces every file of the group to the disk; RenameGroup then renames them in order and
    // notes their folders. Both stop at the first failure, which they record, and at any
    // failure of a file before theirs.
    void SyncGroup(tGroup& group);
    void RenameGroup(tGroup& group);
    // Forces the folders of the renamed files to the disk.
    void SyncFolders();
    // A failure of the file numbered number (in the order of Add).
    void Fail(const std::string& target, uint64_t number);
    bool HasFailed() const { return m_hasFailed.load(); }
    // Whether the file numbered number comes at or after a failure that stops the batch.
    bool Reached(uint64_t number) const;
    void RunSync();    // a thread: syncs the handed groups, one after the other
    void RunRename();  // a thread: renames the synced groups, one after the other

    size_t m_groupFiles;
    uint64_t m_groupBytes;
    bool m_stopOnFailure;
    uint64_t m_pendingBytes = 0;
    uint64_t m_added = 0;  // files taken by Add
    tGroup m_pending;
    std::atomic<size_t> m_published{0};
    std::atomic<bool> m_hasFailed{false};
    std::atomic<uint64_t> m_failedAt{UINT64_MAX};  // the number of the file that stopped the batch

    mutable std::mutex m_mutex;      // guards what follows
    std::condition_variable m_wake;  // a group handed on, synced or done, or the end
    std::vector<std::string> m_failed;
    std::deque<tGroup> m_queue;   // handed on, to be synced
    std::deque<tGroup> m_synced;  // synced, to be renamed (one at most)
    std::set<std::string> m_folders;  // of files renamed since the last SyncFolders
    bool m_syncing = false;   // the sync thread is syncing a group
    bool m_renaming = false;  // the rename thread is renaming a group
    bool m_stop = false;
    // Started with the first group handed on: a group is synced on one while the group
    // before it is renamed on the other (the sync waits for the disk, the renames for the
    // folder), so neither waits for the other.
    std::thread m_syncThread, m_renameThread;
};

// The links of a file written for batch (see cAtomicFile::eLinks): a file handed to a batch
// is batch work in a chosen folder, one written on its own is a file the user named.
inline cAtomicFile::eLinks LinksFor(const cAtomicBatch* batch) {
    return batch ? cAtomicFile::eLinks::Replace : cAtomicFile::eLinks::Follow;
}

// Puts a file that was written in full in place: with its batch when batch is given (true
// then means it was taken up; the batch tells later whether it went in place), at once
// otherwise (cAtomicFile::Commit).
bool PutInPlace(std::unique_ptr<cAtomicFile> file, cAtomicBatch* batch);

// Forces the data written into file to the disk (fsync). False on failure, and for a file
// that is not open.
bool SyncToDisk(cByteSink& file);
// Forces the entries of a folder (a rename, a new or removed file) to the disk. False on
// failure; a file system that cannot sync folders counts as done.
bool SyncFolder(const std::string& folder);

}  // namespace quillon

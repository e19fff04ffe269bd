// The undo history of in-place changes: before a command writes into an open file, the
// bytes about to be overwritten are saved, so that the change can be taken back later.
//
// Every change is two files in the history folder ($XDG_STATE_HOME/quillon/history/, by
// default ~/.local/state/quillon/history/, on Windows
// %LOCALAPPDATA%\Quillon\history\), named by a number that grows with each change:
//  - N.tol, a patch in our own format for the whole file (region start 0, both lengths the
//    file's length) whose records hold the old bytes: applied, it restores them;
//  - N.json, what the patch cannot say: the change's name ("Import textures (12 textures)"),
//    the file's path and identity (device, inode, length, modification time), its state, and
//    for every saved range a hash of the bytes the change left there.
// The .json is replaced whole (written beside and renamed) at each step, so it is always
// either the old or the new state. Its ranges are one string of "offset length check"
// items joined by ';', so that it grows with the number of ranges and is read at any size;
// an index that cannot be read is dropped with its record. Ranges that lie close together
// are saved as one (the unchanged bytes between them too), so that a patch whose records
// skip single unchanged bytes is one range, not thousands.
//
// A change is Pending from its first saved range until it is committed after the writes;
// one that stays Pending was cut off (the program was killed, the power went), and the file
// may hold any mix of old and new bytes in its ranges. Undo then restores the old bytes
// without the check, since there is nothing else to check against. Undoing marks the entry
// Undoing first, so an undo that was itself cut off can be run again. While a change is
// Pending, its index is rewritten at its first Save and whenever the record has doubled
// since, with the ranges saved so far and the record length they fill; a record found
// shorter than that, or whose records do not fill those ranges, is damaged.
//
// Before anything is written, Undo checks the record against the index: every record lies
// inside the ranges, and the records fill every range exactly (for a Pending change, those
// its index lists); otherwise the undo is refused as damaged.
//
// The history keeps at most a number of changes and of bytes for each file (default 50
// changes, 2 GiB), dropping the oldest first, so that the changes of one file do not push
// out those of another; over all files it keeps at most four times the byte limit. The
// newest change is kept even when it alone is larger than the byte limit. The next change
// also removes what a killed writer left: a record without its index and an index's
// temporary file, once they are some minutes old (a younger one may belong to a change
// that another process is starting).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/file_stamp.h"
#include "core/binary_file.h"
#include "core/file_lock.h"

namespace quillon {

class cDocument;
class cSettings;

struct tUndoLimits {
    bool enabled = true;
    uint32_t maxChanges = 50;
    uint64_t maxBytes = uint64_t(2) << 30;  // both per file
    uint64_t maxTotalBytes = 0;              // over all files; 0: four times maxBytes
    uint64_t TotalBytes() const { return maxTotalBytes ? maxTotalBytes : maxBytes * 4; }
};


enum class eUndoState { Pending, Done, Undoing };

struct tUndoRange {
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string check;  // hash of the bytes the change wrote (empty while Pending)
};

struct tUndoEntry {
    uint64_t id = 0;
    std::string name;
    std::string path;            // absolute, links resolved
    tFileIdentity before, after;  // the file before the change, and after it (when Done)
    eUndoState state = eUndoState::Pending;
    int64_t time = 0;            // seconds since the epoch when the change began
    std::vector<tUndoRange> ranges;
    uint64_t recordBytes = 0;    // size of the .tol record
    // The record's length that the records in ranges fill exactly (the whole record when
    // Done; for a Pending change, what its last written index knew of; 0: not known).
    uint64_t rangesFill = 0;
    // A change that replaced the whole file (cUndoReplacement): the old file is kept whole
    // in the history (N.old) instead of ranges in a record.
    bool wholeFile = false;
};

struct tUndoResult {
    bool done = false;
    std::string name;     // the change undone (or refused)
    std::string message;  // for the user: why it was refused, or what was done
};

class cUndoHistory {
public:
    // The history kept in folder; an empty folder means DefaultFolder().
    explicit cUndoHistory(std::string folder = {}, tUndoLimits limits = {});
    // $XDG_STATE_HOME/quillon/history; without it ~/.local/state/quillon/history, on Windows
    // %LOCALAPPDATA%\Quillon\history.
    static std::string DefaultFolder();
    // The history at its default folder with the limits the settings hold.
    static cUndoHistory FromSettings(cSettings& settings);
    static tUndoLimits LimitsFromSettings(cSettings& settings);

    const std::string& Folder() const { return m_folder; }
    const tUndoLimits& Limits() const { return m_limits; }
    void SetLimits(const tUndoLimits& limits) { m_limits = limits; }

    // The changes of the file at path (matched by its absolute path), newest first.
    std::vector<tUndoEntry> List(const std::string& path) const;
    // Every change in the history, oldest first.
    std::vector<tUndoEntry> All() const;
    // The newest change of path, if there is one.
    std::optional<tUndoEntry> Newest(const std::string& path) const;

    // Restores the bytes of path that its newest change overwrote, and drops that change
    // from the history. Refused, writing nothing, when the file is not the one the change
    // was made to, when its length changed, or when the bytes in a range are no longer what
    // the change wrote, or when the record does not match its index (damaged). The file must
    // not be open for writing elsewhere in this program.
    tUndoResult Undo(const std::string& path);

    // Drops the changes whose index cannot be read, with their records, then the oldest
    // changes of each file until it is within the limits per file, then the oldest changes
    // of all until the history is within the limit over all files; keepId is never dropped.
    void Prune(uint64_t keepId = 0) const;

    // The file names of a change's two files, and the kept file of a change that replaced
    // the whole file.
    std::string RecordPath(uint64_t id) const;
    std::string IndexPath(uint64_t id) const;
    std::string KeptPath(uint64_t id) const;

    // The absolute path with links resolved, by which changes are matched to files.
    static std::string KeyPath(const std::string& path);
    // A key as it is compared: on Windows in one letter case, as the file system names files.
    static std::string KeyFold(const std::string& key);

private:
    friend class cUndoChange;
    friend class cUndoReplacement;
    // Undo of a change that replaced the whole file: the kept file put back.
    tUndoResult UndoWholeFile(tUndoEntry& e, const std::string& key, const std::string& path,
                              const tFileIdentity& now);
    bool WriteIndex(const tUndoEntry& entry, std::string& error) const;
    // A change whose writes are over: the file's identity after it, the entry marked done and
    // written, then the history pruned around it. False, with error, when the entry cannot
    // be written (the change then stays as its last index said).
    bool FinishEntry(tUndoEntry& entry, std::string& error) const;
    // The entry of id; nullopt when there is none, or (unreadable set) when its index
    // cannot be read or parsed. Without withRanges, the ranges are not parsed (they are
    // left empty) where the index allows it.
    std::optional<tUndoEntry> ReadIndex(uint64_t id, bool* unreadable = nullptr, bool withRanges = true) const;
    // Removes the records without an index and the index temporary files that are old
    // enough to have been left by a writer that was killed.
    void RemoveOrphans() const;
    std::vector<uint64_t> Ids() const;
    void Remove(uint64_t id) const;
    // Takes the next free id by creating its (empty) record into record, left open for
    // writing; the orphans are removed first. nullopt, with error, when no record can be made.
    std::optional<uint64_t> ReserveRecord(cBinaryFile& record, std::string& error) const;

    std::string m_folder;
    tUndoLimits m_limits;
};

// One change to one file, recorded while a command makes it:
//   cUndoChange change(cUndoHistory::FromSettings(settings), path, "Import object car.xpr");
//   if (!change.Keep(offset, length)) { tell change.Error(); write nothing; }
//   ... the write ...
//   change.Commit();
// Add copies the bytes of a range as they are now for the record (gathered in memory and
// written into it in pieces of 1 MiB, the rest at the next Save); Save makes what was added
// durable. Nothing may be written into a range before a Save after its Add returned
// true. A byte is saved once: the part of a range that an earlier Add of the same change
// covered is not saved again, so the record holds the bytes from before the change. A Save
// with nothing added since the last one has nothing to make durable and costs nothing, so a
// command may Add the ranges of many writes, Save once, and still Keep before each write.
//
// With the history off, every call succeeds and nothing is recorded. Destroying a change
// that saved ranges but was neither committed nor discarded commits it (a command that
// stopped half-way has still written what it wrote).
//
// A change of the open document's file (the constructor with the document) is also the
// guard of its writes: the first Add, the moment before the first write, compares the file
// on the disk with the document's stamp and refuses, saving nothing, when another program
// changed or replaced it since (Refusal() says ChangedOnDisk) or when that cannot be told
// (CannotCheck); every later Add is refused too. This holds with the history off as well.
// Commit takes the document's stamp again after the writes, so the next change of the same
// document is measured against the file as this one left it.
//
// A change is also the file's one writer: the first Add takes the file's lock (cFileLock)
// before anything else, the stamp check included, so that a writer that waited for another
// sees what the other wrote and is refused ChangedOnDisk. A file still held by another
// writer after the lock's wait is refused Busy, saving and writing nothing. The lock is held
// until Commit or Discard (after the history entry and the new stamp), or the destruction,
// and let go at once when the change is refused before anything was written; an Add after
// those takes it again. Undo takes the same lock.
class cUndoChange {
public:
    enum class eRefusal { None, NotSaved, ChangedOnDisk, CannotCheck, Busy };

    cUndoChange(const cUndoHistory& history, const std::string& path, std::string name);
    cUndoChange(const cUndoHistory& history, cDocument& doc, std::string name);
    ~cUndoChange();
    cUndoChange(const cUndoChange&) = delete;
    cUndoChange& operator=(const cUndoChange&) = delete;

    bool Active() const { return m_history.Limits().enabled; }
    void SetName(std::string name) { m_entry.name = std::move(name); }
    const std::string& Name() const { return m_entry.name; }
    // The changed file's path, absolute with links resolved.
    const std::string& Path() const { return m_entry.path; }

    // False when the document's file changed on disk, when the bytes cannot be read or the
    // record cannot be written (a full disk); Error() and Refusal() tell why, and the record
    // is back to what the last Save made durable.
    bool Add(uint64_t offset, uint64_t length);
    bool Save();
    bool Keep(uint64_t offset, uint64_t length) { return Add(offset, length) && Save(); }

    // After the writes (the writer's stream flushed): takes the hash of the bytes now in
    // every saved range and marks the change done. False when that fails; the change then
    // stays Pending and Undo still restores it without the check.
    bool Commit();
    // Nothing was written: the record is removed.
    void Discard();

    const std::string& Error() const { return m_error; }
    eRefusal Refusal() const { return m_refusal; }
    uint64_t Id() const { return m_entry.id; }
    // Whether a range was saved (and so may have been written over since).
    bool HasSaved() const { return !m_savedCovered.empty(); }

private:
    bool Start();
    bool Fail(const std::string& why);
    // The file's lock taken (once per run of writes); false (refused Busy) when another
    // writer kept it for the whole wait.
    bool LockFile();
    // The end of a run of writes: the document stamped again, then the lock let go.
    void EndWrites();
    void DropRecord();
    // A refusal before anything of the change was written: the lock let go at once.
    void ReleaseUnwritten();
    // The document's file checked against its stamp, once; false (refused) when it changed.
    bool CheckDocument();
    bool CommitRecord();
    void Restamp();
    bool ReadFileAt(uint64_t offset, uint8_t* dst, size_t n);
    // Writes the records gathered so far into the record; false when that fails.
    bool WriteStage();

    cUndoHistory m_history;
    tUndoEntry m_entry;
    std::string m_error;
    bool m_started = false;
    bool m_finished = false;
    cBinaryFile m_source;  // the changed file, for reading
    cBinaryFile m_record;  // the .tol being written
    uint64_t m_savedLength = 0;  // length of the record at the last Save
    uint64_t m_indexedLength = 0;  // the record length the index last listed ranges for
    // The ranges saved so far, start -> end; the copy at the last Save.
    std::map<uint64_t, uint64_t> m_covered, m_savedCovered;
    bool m_unsaved = false;  // bytes were added to the record since the last Save
    uint64_t m_unstarted = 0;  // bytes written since the record's writeback was last started
    // Records added and not yet written (WriteStage): m_staged bytes of a buffer made at the
    // first Add, which the records are built in (no buffer of their own to copy them from).
    std::unique_ptr<uint8_t[]> m_stage;
    size_t m_staged = 0;
    cDocument* m_doc = nullptr;  // the guarded document, borrowed
    bool m_checked = false;      // its file was found as stamped: writes may follow
    bool m_restamped = false;
    eRefusal m_refusal = eRefusal::None;
    cFileLock m_lock;          // the file's writer lock, from the first Add to the end
    bool m_lockTried = false;  // the lock was asked for in this run of writes
};

// One change that replaces a whole file with a new one (an archive rebuilt in place): the file
// as it was is kept in the history, as N.old beside the change's index (a hard link where the
// history lies on the same file system, so that it costs no room, a copy elsewhere), and
// undo puts it back in the file's place once the file is still as the change left it.
//   cUndoReplacement change(history, path, "Apply mod ...");
//   ... the new file written beside path, complete ...
//   if (!change.KeepOld()) { tell change.Error(); the new file is not put in place; }
//   if (renamed over path) change.Commit(); else change.Discard();
// The caller holds the file's writer lock throughout. With the history off, every call
// succeeds and nothing is kept. A change cut off between KeepOld and Commit stays Pending:
// undo then puts the kept file back unless the file is still the old one.
class cUndoReplacement {
public:
    cUndoReplacement(const cUndoHistory& history, const std::string& path, std::string name);

    // Whether keeping the old file costs a copy of it (the history lies on another file
    // system than path), and so room for its size in the history's folder.
    static bool KeepingCopies(const cUndoHistory& history, const std::string& path);

    bool KeepOld();
    bool Commit();
    void Discard();
    const std::string& Error() const { return m_error; }

private:
    cUndoHistory m_history;
    tUndoEntry m_entry;
    std::string m_error;
    bool m_kept = false;
};

}  // namespace quillon

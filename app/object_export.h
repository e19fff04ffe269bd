// The copying of "Export objects": each object's bytes into a new file of the chosen folder,
// on a few threads (core/io_threads.h) where the archive can be opened once more for each,
// otherwise in the calling thread. The caller hands out the objects in their order and takes
// their outcomes back in the same order, so that the messages, the lists of objects left out
// and the order in which the files are put in place are those of an export done one object
// after the other; it stops taking where that export would have stopped (a failed write, a
// cancel), and what was copied beyond is removed.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/atomic_file.h"
#include "core/binary_file.h"
#include "core/byte_copier.h"

namespace quillon {

// The subfolders of an export, made inside its folder when a name with folder parts first
// needs one; each is made once, and one that could not be made is remembered as such.
// Safe to use from several threads.
class cExportSubfolders {
public:
    explicit cExportSubfolders(std::string folder) : m_folder(std::move(folder)) {}
    // Whether the folder of name, the file of object `object`, exists (true for a name
    // without folder parts). A folder part that is a symbolic link counts as none (why says
    // so): the export never writes through one.
    bool MakeFolderOf(const std::string& name, uint64_t object, std::string* why = nullptr);
    // Removes the folders that were made for objects from `first` on and are empty: those
    // that an export which ended before them copied ahead into.
    void RemoveMadeFrom(uint64_t first);

private:
    struct tFolder {
        bool exists = false;
        bool made = false;    // made by this export (it was not there)
        bool link = false;    // a symbolic link stands there
        uint64_t object = 0;  // the object it was made for
    };
    std::string m_folder;
    std::mutex m_mutex;
    std::map<std::string, tFolder> m_folders;  // each part of the way: "a", "a/b", ...
};

// What became of one object.
struct tExportOutcome {
    enum class eKind {
        Written,      // file holds its bytes, whole, not yet in place
        Unsafe,       // no usable file name
        ArchiveFile,  // its file would be the open archive
        NotCreated,   // its file (or folder) could not be created
        NotRead,      // its bytes lie past the end of the archive
        WriteFailed   // a write failed: the export ends here
    };
    eKind kind = eKind::Written;
    std::unique_ptr<cAtomicFile> file{};
    std::string reason{};  // NotCreated: which file and the system's reason
};

// One object to export.
struct tExportJob {
    uint64_t object = 0;            // its index
    uint64_t offset = 0, size = 0;  // its bytes in the archive
    std::string name;               // its file name in the folder
    std::string path;               // the file to write
    // Set when the caller already knows the outcome; the object is then not copied.
    std::optional<tExportOutcome::eKind> decided{};
};

class cExportCopiers {
public:
    // archive: the open archive, read by the calling thread when there are no threads.
    // isOpenArchive: whether a path names the open archive, whose file is never written
    // (called on the threads, before an object's folder and file are made).
    cExportCopiers(cBinaryFile& archive, cExportSubfolders& subfolders,
                   std::function<bool(const std::string&)> isOpenArchive = {});
    ~cExportCopiers();  // Stop
    // Waits for the objects the threads are copying and removes the files of every outcome
    // not taken. Nothing may be handed out or taken after it.
    void Stop();

    // How many objects may be handed out beyond the one taken next.
    size_t Ahead() const { return m_threads.empty() ? 0 : 4 * m_threads.size(); }
    void Hand(tExportJob job);
    // The outcome of the oldest object handed out and not yet taken; waits for it.
    tExportOutcome Take();

private:
    struct tSlot {
        tExportJob job;
        std::optional<tExportOutcome> outcome;
    };
    tExportOutcome Copy(cByteSource& archive, cCopier& copier, const tExportJob& job);
    void Work(cBinaryFile archive);

    cBinaryFile& m_archive;
    cExportSubfolders& m_subfolders;
    const std::function<bool(const std::string&)> m_isOpenArchive;
    std::unique_ptr<cCopier> m_copier;  // the calling thread's
    std::vector<std::thread> m_threads;

    std::mutex m_mutex;               // guards what follows
    std::condition_variable m_work;   // for the threads: an object handed out, the end
    std::condition_variable m_ready;  // for the caller: an outcome ready
    std::deque<tSlot> m_slots;       // from the next to take on
    uint64_t m_taken = 0;            // objects taken so far (the number of m_slots' first)
    uint64_t m_started = 0;          // objects a thread has started on (counted the same way)
    bool m_stop = false;
};

}  // namespace quillon

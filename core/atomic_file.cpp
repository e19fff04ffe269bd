#include "core/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/file_path.h"
#include "core/io_threads.h"
#include "core/write_journal.h"

#if defined(_WIN32)
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillon {

namespace fs = std::filesystem;

namespace {

cAtomicFile::ePolicy g_policy = cAtomicFile::ePolicy::TempAndRename;

// The file a name stands for: a symbolic link is followed to the file it names (which need
// not exist yet), so that replacing it replaces that file and leaves the link in place.
fs::path FollowLinks(fs::path p) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec)) || ec) return p;
        fs::path link = fs::read_symlink(p, ec);
        if (ec) return p;
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    return p;
}

std::string Reason() { return errno ? std::strerror(errno) : "input/output error"; }

// How many temporary names one target may take.
constexpr int kTempNames = 1000;

std::atomic<bool> g_replaceReadOnly{false};

// The longest file name (in bytes) the folder's file system takes. Asked only of a name
// that may be too long: most file systems take 255 bytes.
size_t NameLimit([[maybe_unused]] const fs::path& folder) {
#if !defined(_WIN32)
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (limit > 0) return size_t(limit);
#endif
    return 255;
}

// The first bytes of a UTF-8 name, at most n, never cutting a character in two.
std::string Utf8Prefix(const std::string& text, size_t n) {
    if (text.size() <= n) return text;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// FNV-1a of the name, so that two long names alike in their first bytes take different
// short temporary names.
std::string NameHash(const std::string& text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    char out[9];
    std::snprintf(out, sizeof out, "%08x", unsigned(h));
    return out;
}

#if !defined(_WIN32)
// Whether the name still stands for the file open as fd (not a link, not another file).
bool NameIsFile(const std::string& name, int fd) {
    struct stat named {}, open {};
    return ::lstat(name.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}
#endif

// Lets go of the lock a writer holds on its temporary file.
void Unlock(int& fd) {
#if !defined(_WIN32)
    if (fd >= 0) ::close(fd);
#endif
    fd = -1;
}

// Removes temp when it is a plain file that no writer holds: one a killed run left. False
// when it stays (held, not a plain file, or where there are no such locks). Anything else
// at the name (a FIFO would block an open, a link leads elsewhere) is never opened.
bool RemoveIfAbandoned(const std::string& temp) {
#if defined(_WIN32)
    (void)temp;
    return false;
#else
    struct stat st {};
    if (::lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool removed = false;
    // Locked, and the name still stands for the file locked: a writer that creates a file of
    // the name after this one was removed is never the one removed.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && NameIsFile(temp, fd)) removed = ::unlink(temp.c_str()) == 0;
    ::close(fd);
    return removed;
#endif
}

// Whether the user may not write the file at path (links followed): a plain file whose mode
// gives write permission to nobody (read-only even to an administrator, whom the system lets
// write it), or one the system says this user may not write. A file on a read-only file
// system counts too. Anything else (nothing there, a folder) is left to the rename.
bool IsReadOnly(const fs::path& path) {
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_READONLY);
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    return ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS);
#endif
}

// How many files a batch may hold open at once: each file waiting for its group holds two
// (its stream and its lock), and four groups may wait (one filled, one handed on, one being
// synced or waiting for its renames, one being renamed). The process's limit is raised to
// what the system allows first, once; some room is left for everything else.
size_t GroupFilesAllowed(size_t wanted) {
#if defined(_WIN32)
    return wanted;
#else
    static const size_t allowed = [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return size_t(64);
        const rlim_t most = std::min<rlim_t>(limit.rlim_max, 65536);
        if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < most) {
            rlimit raised = limit;
            raised.rlim_cur = most;
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
        }
        const rlim_t open = limit.rlim_cur == RLIM_INFINITY ? 65536 : limit.rlim_cur;
        return open > 512 ? size_t((open - 256) / 8) : size_t(16);
    }();
    return std::max<size_t>(1, std::min(wanted, allowed));
#endif
}

}  // namespace

std::string cAtomicFile::TempName(const std::string& path, int n, eLinks links) {
    const fs::path real = links == eLinks::Follow ? FollowLinks(PathFromUtf8(path)) : PathFromUtf8(path);
    const std::string number = n == 0 ? std::string() : std::to_string(n);
    const std::string name = Utf8FromPath(real.filename());
    const std::string plain = name + ".quillon" + number + ".part";
    if (plain.size() <= 128 || plain.size() <= NameLimit(real.parent_path())) return Utf8FromPath(real) + ".quillon" + number + ".part";
    // Too long for the file system: a short name of the same folder, still ours by its ending.
    const std::string tail = "~" + NameHash(name) + ".quillon" + number + ".part";
    const size_t limit = NameLimit(real.parent_path());
    const size_t room = limit > tail.size() + 1 ? limit - tail.size() - 1 : 0;
    return Utf8FromPath(real.parent_path() / PathFromUtf8("." + Utf8Prefix(name, room) + tail));
}

namespace {
// RemoveAbandoned, telling the number of the first name it found free (-1: none, or not
// looked at in a dry run).
int RemoveAbandonedUpToFree(const std::string& target, cAtomicFile::eLinks links) {
    // A dry run changes nothing on the disk, not even what a killed run left.
    if (cWriteJournal::DryRun()) return -1;
    for (int n = 0; n < kTempNames; ++n) {
        const std::string temp = cAtomicFile::TempName(target, n, links);
        std::error_code ec;
        if (fs::symlink_status(PathFromUtf8(temp), ec).type() == fs::file_type::not_found) return n;
        RemoveIfAbandoned(temp);
    }
    return -1;
}
}  // namespace

void cAtomicFile::RemoveAbandoned(const std::string& target, eLinks links) { RemoveAbandonedUpToFree(target, links); }

void cAtomicFile::SetReplaceReadOnly(bool replace) { g_replaceReadOnly = replace; }
bool cAtomicFile::ReplaceReadOnly() { return g_replaceReadOnly; }

void cAtomicFile::SetPolicy(ePolicy policy) { g_policy = policy; }
cAtomicFile::ePolicy cAtomicFile::Policy() { return g_policy; }

// A dry run's file has nothing on the disk to force: its Sync is a Flush. A cBinaryFile that
// is not open fails its Sync.
bool SyncToDisk(cByteSink& file) { return file.Sync(); }

bool SyncFolder(const std::string& folder) {
#if defined(_WIN32)
    (void)folder;
    return true;
#else
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // Some file systems cannot sync a folder; the rename is then as durable as they make it.
    const bool ok = rc == 0 || errno == EINVAL || errno == ENOTSUP;
    ::close(fd);
    return ok;
#endif
}

bool cAtomicFile::Fail(const std::string& what) {
    m_error = what;
    Abandon();
    return false;
}

bool cAtomicFile::CreateTemp(const std::string& temp, bool readable) {
#if !defined(_WIN32)
    if (!cWriteJournal::DryRun()) {
        // Made empty just now: opened as it is, for reading too (readable or not).
        const auto mode = cBinaryFile::eMode::WriteCreated;
        // Created and locked in one go, so that a cleaner of left files can never take it for
        // one: it removes only what it can lock, and checks the name once it holds the lock.
        // The creation never follows a link and never opens what stands there (O_EXCL).
        errno = 0;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0) {
            if (errno == EEXIST) errno = 0;
            return false;
        }
        // A cleaner that locked it in the moment between: it removes it, the next name is tried.
        // A file system without such locks gives the file no lock, as before.
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if ((!held && errno == EWOULDBLOCK) || !NameIsFile(temp, fd)) {
            ::close(fd);
            errno = 0;
            return false;
        }
        if (held) {
            m_lock = fd;
        } else {
            ::close(fd);
        }
        // The name is ours now: the stream opens the file just made.
        errno = 0;
        if (!m_file.Open(temp, mode)) {
            const int why = errno;
            ::unlink(temp.c_str());
            Unlock(m_lock);
            errno = why ? why : EIO;
            return false;
        }
        return true;
    }
#endif
    errno = 0;
    if (!m_file.Open(temp, cBinaryFile::eMode::CreateNew)) {
        if (errno == EEXIST) errno = 0;
        return false;
    }
    if (readable) {
        // Reopened for reading and writing; the name is ours now.
        m_file.Close();
        if (!m_file.Open(temp, cBinaryFile::eMode::ReadWrite)) {
            const int why = errno;
            std::error_code ec;
            fs::remove(PathFromUtf8(temp), ec);
            errno = why ? why : EIO;
            return false;
        }
    }
    return true;
}

bool cAtomicFile::CreateUnnamed([[maybe_unused]] const std::string& folder) {
#if defined(__linux__) && defined(O_TMPFILE)
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Not on this file system (or the folder cannot take it): the file gets a temporary
        // name, whose creation tells what is wrong.
        errno = 0;
        return false;
    }
    // Locked as a named temporary file is, for the case where it takes one in the end.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    // The file is written through a descriptor of its own for the same open file.
    errno = 0;
    if (!m_file.OpenDescriptor(fd, "/proc/self/fd/" + std::to_string(fd), cBinaryFile::eMode::WriteCreated)) {
        const int why = errno;
        ::close(fd);
        errno = why == ENOENT ? 0 : (why ? why : EIO);  // no /proc: the present way
        return false;
    }
    m_lock = fd;
    m_unnamed = true;
    return true;
#else
    errno = 0;
    return false;
#endif
}

bool cAtomicFile::Name([[maybe_unused]] bool& done) {
    done = false;
#if defined(__linux__)
    std::error_code ec;
    // A link is made only where nothing stands: a file, a link or anything else that took
    // the name meanwhile is replaced by the rename, as a file with a temporary name does.
    if (cFileOpener::Current().Link(m_lock, m_target, ec)) {
        m_unnamed = false;
        done = true;
        return true;
    }
    if (ec != std::errc::file_exists) return Fail("cannot replace " + m_target + ": " + ec.message());
    for (int n = 0; n < kTempNames; ++n) {
        const std::string temp = TempName(m_target, n, eLinks::Replace);
        if (cFileOpener::Current().Link(m_lock, temp, ec)) {
            m_temp = temp;
            m_unnamed = false;
            return true;
        }
        if (ec != std::errc::file_exists) break;
    }
    return Fail("cannot replace " + m_target + ": " + ec.message());
#else
    return Fail("cannot replace " + m_target);
#endif
}

bool cAtomicFile::Open(const std::string& target, bool readable, eLinks links) {
    Abandon();
    m_error.clear();
    m_readOnly = false;
    m_target = target;
    const fs::path real = links == eLinks::Follow ? FollowLinks(PathFromUtf8(target)) : PathFromUtf8(target);
    std::error_code ec;
    // What stands at the name, asked once: a batch makes thousands of new files, most of
    // them where nothing stands.
    const fs::file_status here = fs::symlink_status(real, ec);
    const bool absent = here.type() == fs::file_type::not_found;
    // A link replaced is not the file it names: only a file that is replaced itself is asked.
    const bool atLink = links == eLinks::Replace && fs::is_symlink(here);
    if (!g_replaceReadOnly && !atLink && !absent && IsReadOnly(real)) {
        m_error = "cannot replace " + Utf8FromPath(real) + ": the file is read-only";
        m_readOnly = true;
        return false;
    }
    if (g_policy == ePolicy::Direct) {
        const auto mode = readable ? cBinaryFile::eMode::CreateRW : cBinaryFile::eMode::Create;
        if (!m_file.Open(target, mode)) {
            m_error = "cannot create " + target + ": " + Reason();
            return false;
        }
        m_temp = target;  // removed again when abandoned, as a plain writer removes a cut-short file
        return true;
    }
    auto created = [&](const std::string& temp) {
        m_temp = temp;
        m_target = Utf8FromPath(real);
        // The new file keeps the permissions of the one it replaces.
        const fs::file_status old = absent                    ? here
                                    : links == eLinks::Follow ? fs::status(real, ec)
                                                              : fs::symlink_status(real, ec);
        if (!absent && !ec && fs::is_regular_file(old)) fs::permissions(PathFromUtf8(temp), old.permissions(), ec);
        return true;
    };
    auto failed = [&] {
        m_error = "cannot create a file beside " + target + ": " + Reason();
        return false;
    };
    // A new file of batch work where nothing stands: created without a name, so that the
    // folder takes one step for it (its link, in Publish) instead of two, and a crash before
    // then leaves nothing behind. Where the system cannot, the temporary name is taken.
    if (absent && links == eLinks::Replace && !cWriteJournal::Active()) {
        if (CreateUnnamed(Utf8FromPath(real.parent_path()))) {
            m_target = Utf8FromPath(real);
            return true;
        }
        if (errno != 0) return failed();
    }
    // Most often nothing stands at the first name (a batch makes thousands of new files):
    // the file is created there at once, the creation telling whether the name is free, and
    // there is nothing before that name for the cleanup below to remove.
    if (!cWriteJournal::DryRun()) {
        const std::string first = TempName(target, 0, links);
        if (CreateTemp(first, readable)) return created(first);
        if (errno != 0) return failed();
    }
    // What killed writers left goes first; a file of the name that stays is another
    // writer's at work (or not a file of ours), and the next name is tried.
    const int firstFree = RemoveAbandonedUpToFree(target, links);
    for (int n = 0; n < kTempNames; ++n) {
        const std::string temp = TempName(target, n, links);
        // The first name was just found free (and the creation below takes no name that
        // is not); any other is asked.
        if (!(n == 0 && firstFree == 0) &&
            fs::symlink_status(PathFromUtf8(temp), ec).type() != fs::file_type::not_found)
            continue;
        if (CreateTemp(temp, readable)) return created(temp);
        if (errno != 0) break;
    }
    return failed();
}

void cAtomicFile::StartWriteback() {
    if (g_policy == ePolicy::TempAndRename && m_file.IsOpen()) m_file.StartWriteback();
}

bool cAtomicFile::Commit(bool syncFolder) { return Finish() && Sync() && Publish(syncFolder); }

bool cAtomicFile::Finish() {
    if (!m_file.IsOpen()) return Fail(m_error.empty() ? "nothing was written to " + m_target : m_error);
    if (m_file.Failed()) return Fail("cannot write " + m_target + ": " + Reason());
    errno = 0;
    if (!m_file.Flush()) return Fail("cannot write " + m_target + ": " + Reason());
    return true;
}

bool cAtomicFile::Sync() {
    if (!m_file.IsOpen()) return Fail(m_error.empty() ? "nothing was written to " + m_target : m_error);
    // Written straight into place: nothing more to do before the close.
    if (g_policy == ePolicy::Direct && m_temp == m_target) return true;
    errno = 0;
    if (!SyncToDisk(m_file)) return Fail("cannot write " + m_target + " to the disk: " + Reason());
    return true;
}

bool cAtomicFile::SyncAlong() {
    if (!m_file.IsOpen()) return Fail(m_error.empty() ? "nothing was written to " + m_target : m_error);
    errno = 0;
    if (!m_file.SyncedAlong()) return Fail("cannot write " + m_target + " to the disk: " + Reason());
    return true;
}

bool cAtomicFile::FileSystem([[maybe_unused]] uint64_t& id) const {
#if defined(__linux__)
    // The lock is held on the temporary file itself, so it names its file system; without
    // one (a dry run, a file written straight into place) the file is synced on its own.
    struct stat st {};
    if (m_lock < 0 || !m_file.IsOpen() || ::fstat(m_lock, &st) != 0) return false;
    id = uint64_t(st.st_dev);
    return true;
#else
    return false;
#endif
}

bool cAtomicFile::SyncFileSystem() const {
#if defined(__linux__)
    // Reports a write of any file there that failed since the file was opened, so a false
    // here may be another file's: the caller then syncs each file on its own.
    return m_lock >= 0 && ::syncfs(m_lock) == 0;
#else
    return false;
#endif
}

bool cAtomicFile::Publish(bool syncFolder) {
    if (!m_file.IsOpen()) return Fail(m_error.empty() ? "nothing was written to " + m_target : m_error);
    errno = 0;
    if (!m_file.Close()) return Fail("cannot write " + m_target + ": " + Reason());
    if (g_policy == ePolicy::Direct && m_temp == m_target) {
        m_temp.clear();
        return true;
    }
    if (m_unnamed) {
        bool linked = false;
        if (!Name(linked)) return false;
        if (linked) {
            Unlock(m_lock);
            if (syncFolder) SyncFolder(Utf8FromPath(PathFromUtf8(m_target).parent_path()));
            return true;
        }
    }
    std::error_code ec;
    if (!RenameFile(m_temp, m_target, ec)) return Fail("cannot replace " + m_target + ": " + ec.message());
    m_temp.clear();
    Unlock(m_lock);
    if (syncFolder) SyncFolder(Utf8FromPath(PathFromUtf8(m_target).parent_path()));
    return true;
}

cAtomicBatch::cAtomicBatch(size_t groupFiles, uint64_t groupBytes, eOnFailure onFailure)
    : m_groupFiles(GroupFilesAllowed(groupFiles)), m_groupBytes(groupBytes), m_stopOnFailure(onFailure == eOnFailure::Stop) {}

bool PutInPlace(std::unique_ptr<cAtomicFile> file, cAtomicBatch* batch) {
    if (!batch) return file->Commit();
    const int64_t bytes = file->File().Tell();
    return batch->Add(std::move(file), uint64_t(std::max<int64_t>(bytes, 0)));
}

cAtomicBatch::~cAtomicBatch() {
    std::deque<tGroup> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // Groups not yet taken up are removed after the lock is let go.
        for (auto* queue : {&m_queue, &m_synced})
            for (auto& group : *queue) dropped.push_back(std::move(group));
        m_queue.clear();
        m_synced.clear();
    }
    m_wake.notify_all();
    if (m_syncThread.joinable()) m_syncThread.join();
    if (m_renameThread.joinable()) m_renameThread.join();
    // What was renamed stays renamed; its folders go to the disk all the same.
    SyncFolders();
}  // dropped, and the pending files, abandon themselves

std::string cAtomicBatch::FailedTarget() const {
    std::lock_guard lock(m_mutex);
    return m_failed.empty() ? std::string() : m_failed.front();
}

std::vector<std::string> cAtomicBatch::FailedTargets() const {
    std::lock_guard lock(m_mutex);
    return m_failed;
}

void cAtomicBatch::Fail(const std::string& target, uint64_t number) {
    std::lock_guard lock(m_mutex);
    if (!m_stopOnFailure) {
        m_failed.push_back(target);
        return;
    }
    // The sync of a later group may fail while an earlier one is still being renamed: the
    // failure that counts is the first in the order of Add.
    if (number < m_failedAt) {
        m_failed = {target};
        m_failedAt = number;
    }
    m_hasFailed = true;
}

bool cAtomicBatch::Reached(uint64_t number) const { return m_stopOnFailure && number >= m_failedAt.load(); }

namespace {
// A file of a batch at least this large starts for the disk as soon as the batch takes it.
constexpr uint64_t kWritebackFileBytes = uint64_t(64) << 10;
}  // namespace

bool cAtomicBatch::Add(std::unique_ptr<cAtomicFile> file, uint64_t bytes) {
    if (HasFailed()) return false;  // file is removed as it goes
    if (!file->Finish()) {
        const std::string target = file->Target();
        // The files before it still go in place.
        if (m_stopOnFailure) Flush();
        Fail(target, m_added);
        return false;
    }
    // With the batch's threads, a large file's bytes start on their way to the disk now, so
    // that the disk writes while the group fills and the group's sync waits only for its last
    // files. Small files are left to the group's sync, which sends them together: a request
    // for each of thousands of small files cost more than it saved. Without threads the
    // caller does every step and leaves this to the group's sync too (asking waits for the
    // disk to take the request, in the caller's thread).
    if (bytes >= kWritebackFileBytes && IoThreads() > 0) file->StartWriteback();
    if (m_pending.files.empty()) m_pending.first = m_added;
    m_pending.files.push_back(std::move(file));
    ++m_added;
    m_pendingBytes += bytes;
    if (m_pending.files.size() >= m_groupFiles || m_pendingBytes >= m_groupBytes) Hand();
    return !HasFailed();
}

bool cAtomicBatch::Flush() {
    Hand();
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [&] { return m_queue.empty() && m_synced.empty() && !m_syncing && !m_renaming; });
    lock.unlock();
    SyncFolders();
    return !HasFailed();
}

void cAtomicBatch::SyncFolders() {
    std::set<std::string> folders;
    {
        std::lock_guard lock(m_mutex);
        folders.swap(m_folders);
    }
    for (const auto& folder : folders) SyncFolder(folder);
}

void cAtomicBatch::Hand() {
    if (m_pending.files.empty()) return;
    tGroup group = std::move(m_pending);
    m_pending = {};
    m_pendingBytes = 0;
    if (IoThreads() == 0) {
        SyncGroup(group);
        RenameGroup(group);
        return;  // what was not put in place is removed as group goes
    }
    std::unique_lock lock(m_mutex);
    if (!m_syncThread.joinable()) {
        m_syncThread = std::thread([this] { RunSync(); });
        m_renameThread = std::thread([this] { RunRename(); });
    }
    // One group waits at most: the caller never runs far ahead of the disk.
    m_wake.wait(lock, [&] { return m_queue.empty() || m_hasFailed; });
    if (m_hasFailed) return;
    m_queue.push_back(std::move(group));
    lock.unlock();
    m_wake.notify_all();
}

void cAtomicBatch::RunSync() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A group is taken once the one synced before it has gone on to its renames, so that
        // the sync of a group and the renames of the one before it go side by side.
        m_wake.wait(lock, [&] { return m_stop || (!m_queue.empty() && m_synced.empty()); });
        if (m_stop) return;
        tGroup group = std::move(m_queue.front());
        m_queue.pop_front();
        m_syncing = true;
        lock.unlock();
        m_wake.notify_all();  // room for the next group
        try {
            SyncGroup(group);
        } catch (...) {
            // Nothing may leave the thread: the group counts as failed at its first file.
            std::fill(group.synced.begin(), group.synced.end(), false);
            Fail(group.files.front()->Target(), group.first);
        }
        lock.lock();
        m_syncing = false;
        if (!m_stop) m_synced.push_back(std::move(group));
        m_wake.notify_all();
        if (m_stop) {
            lock.unlock();
            group = {};  // removed outside the lock
            return;
        }
    }
}

void cAtomicBatch::RunRename() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || !m_synced.empty(); });
        if (m_stop) return;
        tGroup group = std::move(m_synced.front());
        m_synced.pop_front();
        m_renaming = true;
        lock.unlock();
        m_wake.notify_all();  // room for the next synced group
        try {
            RenameGroup(group);
        } catch (...) {
            Fail(group.files.front()->Target(), group.first);
        }
        group = {};  // what was not put in place is removed here, outside the lock
        lock.lock();
        m_renaming = false;
        m_wake.notify_all();
    }
}

void cAtomicBatch::SyncGroup(tGroup& group) {
    // All to the disk first, then all renamed (RenameGroup): a file is never put in place
    // before its bytes are on the disk. A file that fails stops the batch there, and no file
    // after a failure is synced. (Or, each on its own, a file that fails is left out and the
    // others go on.)
    // Each file system the files lie on is forced to the disk once, when its first file
    // comes; where that cannot be done, or fails, each of its files is synced on its own
    // (whose sync then names the file that failed).
    auto& files = group.files;
    group.synced.assign(files.size(), false);
    std::vector<std::pair<uint64_t, bool>> systems;  // a file system, and whether it was synced
    for (size_t i = 0; i < files.size(); ++i) {
        if (Reached(group.first + i)) break;
        uint64_t id = 0;
        bool along = false;
        if (files[i]->FileSystem(id)) {
            auto it = std::find_if(systems.begin(), systems.end(), [&](const auto& s) { return s.first == id; });
            if (it == systems.end()) it = systems.insert(systems.end(), {id, files[i]->SyncFileSystem()});
            along = it->second;
        }
        group.synced[i] = along ? files[i]->SyncAlong() : files[i]->Sync();
        if (!group.synced[i]) {
            Fail(files[i]->Target(), group.first + i);
            if (m_stopOnFailure) break;
        }
    }
}

void cAtomicBatch::RenameGroup(tGroup& group) {
    // In the order of Add, up to the first failure of the batch (a sync of a later group may
    // have failed meanwhile: the files before it still go in place).
    auto& files = group.files;
    std::set<std::string> folders;
    for (size_t i = 0; i < files.size() && i < group.synced.size(); ++i) {
        if (!group.synced[i] || Reached(group.first + i)) {
            if (m_stopOnFailure) break;
            continue;
        }
        const std::string folder = Utf8FromPath(PathFromUtf8(files[i]->Target()).parent_path());
        const std::string target = files[i]->Target();
        if (!files[i]->Publish(false)) {
            Fail(target, group.first + i);
            if (m_stopOnFailure) break;
            continue;
        }
        ++m_published;
        folders.insert(folder);
    }
    std::lock_guard lock(m_mutex);
    m_folders.merge(folders);
}

void cAtomicFile::Abandon() {
    m_file.Close();
    if (!m_temp.empty()) {
        std::error_code ec;
        fs::remove(PathFromUtf8(m_temp), ec);
        cWriteJournal::Forget(m_temp);
        m_temp.clear();
    }
    // An unnamed file vanishes with its last descriptor.
    m_unnamed = false;
    Unlock(m_lock);
}

}  // namespace quillon

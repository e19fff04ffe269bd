#include "app/object_export.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/byte_copier.h"
#include "core/file_path.h"
#include "core/io_threads.h"

namespace quillon {

namespace fs = std::filesystem;

bool cExportSubfolders::MakeFolderOf(const std::string& name, uint64_t object, std::string* why) {
    const size_t cut = name.rfind('/');
    if (cut == std::string::npos) return true;
    std::lock_guard lock(m_mutex);
    // Part by part, so that each folder this export makes is known as its own. A part that
    // is a symbolic link is never entered: it would lead the files out of the chosen folder.
    for (size_t end = name.find('/'); end != std::string::npos && end <= cut; end = name.find('/', end + 1)) {
        auto [it, added] = m_folders.try_emplace(name.substr(0, end));
        if (added) {
            std::error_code ec;
            const fs::path sub = PathFromUtf8(m_folder) / PathFromUtf8(it->first);
            it->second.link = fs::is_symlink(fs::symlink_status(sub, ec));
            if (!it->second.link) {
                it->second.made = fs::create_directory(sub, ec);
                // Asked of the entry itself, made or found: a link put there meanwhile is no folder.
                it->second.exists = fs::symlink_status(sub, ec).type() == fs::file_type::directory;
            }
            it->second.object = object;
        }
        if (!it->second.exists) {
            if (why && it->second.link) *why = "the folder " + it->first + " is a symbolic link, which is not followed";
            return false;
        }
    }
    return true;
}

void cExportSubfolders::RemoveMadeFrom(uint64_t first) {
    std::lock_guard lock(m_mutex);
    // The deepest first: a folder is empty only once the ones inside it are gone.
    for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) {
        if (!it->second.made || it->second.object < first) continue;
        std::error_code ec;
        fs::remove(PathFromUtf8(m_folder) / PathFromUtf8(it->first), ec);  // only when empty
    }
}

cExportCopiers::cExportCopiers(cBinaryFile& archive, cExportSubfolders& subfolders,
                               std::function<bool(const std::string&)> isOpenArchive)
    : m_archive(archive),
      m_subfolders(subfolders),
      m_isOpenArchive(std::move(isOpenArchive)),
      m_copier(std::make_unique<cCopier>()) {
    // Each thread reads through a handle of its own: the archive's stream has one position.
    for (int t = 0; t < IoThreads(); ++t) {
        cBinaryFile again = archive.OpenAgainForReading();
        if (!again.IsOpen()) break;
        again.AdviseSequential();
        m_threads.emplace_back([this, a = std::move(again)]() mutable { Work(std::move(a)); });
    }
}

cExportCopiers::~cExportCopiers() { Stop(); }

void cExportCopiers::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    for (auto& t : m_threads) t.join();
    m_threads.clear();
    // The files of what was not taken are removed here, every thread done.
    m_slots.clear();
}

void cExportCopiers::Hand(tExportJob job) {
    {
        std::lock_guard lock(m_mutex);
        m_slots.push_back({std::move(job), std::nullopt});
        tSlot& slot = m_slots.back();
        if (slot.job.decided) slot.outcome = tExportOutcome{.kind = *slot.job.decided};
    }
    // One thread is enough for one object; an object decided already needs none.
    m_work.notify_one();
}

tExportOutcome cExportCopiers::Take() {
    std::unique_lock lock(m_mutex);
    // Nothing handed out (a caller's slip): nothing to wait for, and the export ends.
    if (m_slots.empty()) return {.kind = tExportOutcome::eKind::WriteFailed};
    if (m_threads.empty()) {
        // No threads: the object is copied now, by the calling thread.
        tSlot slot = std::move(m_slots.front());
        m_slots.pop_front();
        ++m_taken;
        ++m_started;
        lock.unlock();
        return slot.outcome ? std::move(*slot.outcome) : Copy(m_archive, *m_copier, slot.job);
    }
    m_ready.wait(lock, [&] { return m_slots.front().outcome.has_value(); });
    tExportOutcome out = std::move(*m_slots.front().outcome);
    m_slots.pop_front();
    ++m_taken;
    m_started = std::max(m_started, m_taken);
    return out;
}

void cExportCopiers::Work(cBinaryFile archive) {
    cCopier copier;
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The first object no thread has started on and whose outcome is not known yet.
        m_work.wait(lock, [&] {
            if (m_stop) return true;
            while (m_started - m_taken < m_slots.size() && m_slots[m_started - m_taken].outcome) ++m_started;
            return m_started - m_taken < m_slots.size();
        });
        if (m_stop) return;
        const uint64_t number = m_started++;
        const tExportJob job = m_slots[number - m_taken].job;
        lock.unlock();
        tExportOutcome out;
        try {
            out = Copy(archive, copier, job);
        } catch (...) {
            // Nothing may leave a thread; the export ends at this object as at a failed write.
            out = tExportOutcome{.kind = tExportOutcome::eKind::WriteFailed};
        }
        lock.lock();
        // The slot stays until its outcome is taken, so it is still there.
        m_slots[number - m_taken].outcome = std::move(out);
        // Only the caller waits for outcomes, and only for the oldest one.
        if (number == m_taken) m_ready.notify_one();
    }
}

tExportOutcome cExportCopiers::Copy(cByteSource& archive, cCopier& copier, const tExportJob& job) {
    using eKind = tExportOutcome::eKind;
    // Beside its name first, in its place only when whole and on the disk.
    if (m_isOpenArchive && m_isOpenArchive(job.path)) return {.kind = eKind::ArchiveFile};
    auto out = std::make_unique<cAtomicFile>();
    // A link at the file's name is replaced, never followed (the file it names stays).
    std::string why;
    if (!m_subfolders.MakeFolderOf(job.name, job.object, &why))
        return {.kind = eKind::NotCreated, .reason = why.empty() ? "the folder of " + job.path + " cannot be made" : why};
    if (!out->Open(job.path, false, cAtomicFile::eLinks::Replace)) return {.kind = eKind::NotCreated, .reason = out->Error()};
    const auto r = copier.CopyAt(archive, job.offset, out->File(), 0, job.size);
    // A table entry past the end of the file: this object has no file, the others are
    // still exported.
    if (r == cCopier::eResult::ReadShort) return {.kind = eKind::NotRead};
    // A file cut short is not an export.
    if (r != cCopier::eResult::Ok) return {.kind = eKind::WriteFailed};
    // Not started on its way to the disk here: a request for every small file costs the
    // copying threads more than the group's one sync of the file system, which sends the
    // bytes of the whole group at once while the next group is copied.
    return {.kind = eKind::Written, .file = std::move(out)};
}

}  // namespace quillon

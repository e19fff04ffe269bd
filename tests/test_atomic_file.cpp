// cAtomicFile: a new file takes the target's place only when it is complete; a file at the
// target stays whole on every failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/binary_file.h"
#include "core/io_threads.h"
#include "support/faulty_source.h"
#include "support/object_fixtures.h"

namespace quillon::test {
namespace {
using namespace quillon::objtest;
namespace fs = std::filesystem;

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool WriteAllTo(cAtomicFile& f, const std::vector<uint8_t>& bytes) {
    return f.File().Write(bytes.data(), bytes.size()) == bytes.size();
}

TEST(AtomicFile, CommitReplacesTheTargetWholeAndKeepsItsPermissions) {
    cTempDir dir;
    const fs::path target = dir / "out.bin";
    WriteAll(target, Pattern(5000, 1));
    ::chmod(target.c_str(), 0640);
    {
        cAtomicFile f(target.string());
        ASSERT_TRUE(f.IsOpen()) << f.Error();
        EXPECT_EQ(f.TempPath(), target.string() + ".quillon.part");
        ASSERT_TRUE(WriteAllTo(f, Pattern(100, 2)));
        // Until the commit the old file is there as it was.
        EXPECT_EQ(ReadAll(target), Pattern(5000, 1));
        ASSERT_TRUE(f.Commit()) << f.Error();
    }
    EXPECT_EQ(ReadAll(target), Pattern(100, 2));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.bin"});
}

TEST(AtomicFile, AnExistingTargetStaysWholeOnEveryFailure) {
    struct tCase {
        const char* what;
        std::function<void()> arm;                 // fault plan, set before Open
        std::function<bool(cAtomicFile&)> finish;  // what the writer does after writing
    };
    const auto commit = [](cAtomicFile& f) { return f.Commit(); };
    const std::vector<tCase> cases = {
        {"destroyed without a commit (cancel, exception)", [] {}, [](cAtomicFile&) { return false; }},
        {"abandoned", [] {}, [](cAtomicFile& f) { f.Abandon(); return f.Commit(); }},
        {"a full disk", [] { cFaultInjector::DiskFullAfter(1000); }, commit},
        {"a failed write", [] { cFaultInjector::FailNth(cFaultInjector::Write, 2); }, commit},
        {"the temporary file cannot be created", [] { cFaultInjector::FailNth(cFaultInjector::Open, 1); }, commit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cTempDir dir;
        const fs::path target = dir / "out.bin";
        WriteAll(target, Pattern(5000, 1));
        cFaultInjector::Reset();
        c.arm();
        {
            cAtomicFile f(target.string());
            if (f.IsOpen())
                for (int i = 0; i < 4; ++i) f.File().Write(Pattern(1000, 3).data(), 1000);
            EXPECT_FALSE(c.finish(f));
        }
        cFaultInjector::Reset();
        EXPECT_EQ(ReadAll(target), Pattern(5000, 1));
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.bin"});
    }
}

TEST(AtomicFile, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
    cTempDir dir;
    // A folder with a file in it cannot be replaced by a file.
    const fs::path target = dir / "out.bin";
    fs::create_directories(target);
    WriteAll(target / "keep", Pattern(10, 1));
    cAtomicFile f(target.string());
    ASSERT_TRUE(f.IsOpen());
    ASSERT_TRUE(WriteAllTo(f, Pattern(100, 2)));
    EXPECT_FALSE(f.Commit());
    EXPECT_NE(f.Error().find("cannot replace"), std::string::npos) << f.Error();
    EXPECT_EQ(ReadAll(target / "keep"), Pattern(10, 1));
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.bin"});
}

// A temporary file whose writer still works on it is never taken; one a killed writer left
// (nobody holds its lock) is removed by the next writer of the same target, which takes
// its name. Files of other names (another program's "out.bin.part") are never touched.
TEST(AtomicFile, TheTemporaryNameNeverTakesALiveWritersFileAndClearsAKilledOnes) {
    cTempDir dir;
    const fs::path target = dir / "out.bin";
    WriteAll(dir / "out.bin.part", Pattern(10, 9));  // another program's partial file
    {
        cAtomicFile live(target.string());  // a writer at work, holding its lock
        ASSERT_TRUE(live.IsOpen());
        EXPECT_EQ(live.TempPath(), target.string() + ".quillon.part");
        cAtomicFile f(target.string());
        ASSERT_TRUE(f.IsOpen());
        EXPECT_EQ(f.TempPath(), target.string() + ".quillon1.part");
        ASSERT_TRUE(WriteAllTo(f, Pattern(100, 2)));
        ASSERT_TRUE(f.Commit());
        EXPECT_EQ(ReadAll(target), Pattern(100, 2));
        EXPECT_EQ(ReadAll(live.TempPath()), std::vector<uint8_t>{});
    }
    // What a killed writer leaves: its temporary file, without a holder.
    WriteAll(dir / "out.bin.quillon.part", Pattern(30, 4));
    WriteAll(dir / "out.bin.quillon1.part", Pattern(30, 5));
    {
        cAtomicFile f(target.string());
        ASSERT_TRUE(f.IsOpen());
        EXPECT_EQ(f.TempPath(), target.string() + ".quillon.part");
        EXPECT_EQ(ReadAll(f.TempPath()), std::vector<uint8_t>{});
        ASSERT_TRUE(WriteAllTo(f, Pattern(100, 3)));
        ASSERT_TRUE(f.Commit());
    }
    EXPECT_EQ(ReadAll(target), Pattern(100, 3));
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"out.bin", "out.bin.part"}));
    EXPECT_EQ(ReadAll(dir / "out.bin.part"), Pattern(10, 9));
}

TEST(AtomicFile, ALinkAtTheTargetIsFollowedAndStaysALink) {
    cTempDir dir;
    fs::create_directories(dir / "real");
    WriteAll(dir / "real" / "data.bin", Pattern(50, 1));
    fs::create_symlink(fs::path("real") / "data.bin", dir / "link.bin");
    cAtomicFile f((dir / "link.bin").string());
    ASSERT_TRUE(f.IsOpen());
    ASSERT_TRUE(WriteAllTo(f, Pattern(70, 2)));
    ASSERT_TRUE(f.Commit());
    EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
    EXPECT_EQ(ReadAll(dir / "real" / "data.bin"), Pattern(70, 2));
}

// Runs body with the batches' own thread on or off, and off again afterwards.
template <typename F>
void WithBackground(bool background, F body) {
    SetIoThreads(background ? 2 : 0);
    body();
    SetIoThreads(0);
}

TEST(AtomicFile, ABatchPutsWholeFilesInPlaceAndStopsAtTheFirstThatFails) {
    // A write that fails (the file's own Add fails) and a sync that fails (found while the
    // group is put in place, on the batch's thread when it has one): the files before the
    // failed one are in place and whole, it and the ones after it are not, a file that stood
    // at a target that was not reached stays, and no temporary file is left.
    // Each on its own, only the failed file is left out.
    using eOn = cAtomicBatch::eOnFailure;
    struct tCase {
        const char* what;
        bool background;
        cFaultInjector::eOp op;
        eOn onFailure = eOn::Stop;
    };
    for (const tCase c : {tCase{"a write, in the caller", false, cFaultInjector::Write},
                          tCase{"a write, with the thread", true, cFaultInjector::Write},
                          tCase{"a sync, in the caller", false, cFaultInjector::Sync},
                          tCase{"a sync, with the thread", true, cFaultInjector::Sync},
                          tCase{"a write, each on its own", true, cFaultInjector::Write, eOn::EachOnItsOwn},
                          tCase{"a sync, each on its own", true, cFaultInjector::Sync, eOn::EachOnItsOwn}}) {
        SCOPED_TRACE(c.what);
        WithBackground(c.background, [&] {
            cTempDir dir;
            const int count = 20, failing = 7;
            WriteAll(dir / "f7", Pattern(30, 9));  // stands at the target of the file that fails
            int added = 0;
            {
                cAtomicBatch batch(3, uint64_t(64) << 20, c.onFailure);
                for (int i = 1; i <= count; ++i) {
                    auto f = std::make_unique<cAtomicFile>((dir / ("f" + std::to_string(i))).string());
                    ASSERT_TRUE(f->IsOpen());
                    if (i == failing && c.op == cFaultInjector::Write) cFaultInjector::FailNth(c.op, 1);
                    // The groups go 1-3, 4-6, 7-9: the 7th sync is f7's.
                    if (i == 1 && c.op == cFaultInjector::Sync) cFaultInjector::FailNth(c.op, failing);
                    f->File().Write(Pattern(100, uint8_t(i)).data(), 100);
                    if (c.op == cFaultInjector::Write) cFaultInjector::Reset();
                    const bool taken = batch.Add(std::move(f), 100);
                    if (!taken && c.onFailure == eOn::Stop) break;
                    ++added;
                }
                const bool stops = c.onFailure == eOn::Stop;
                EXPECT_EQ(batch.Flush(), !stops);
                EXPECT_EQ(batch.FailedTargets(), std::vector<std::string>{(dir / "f7").string()});
                EXPECT_EQ(batch.Published(), size_t(stops ? failing - 1 : count - 1));
            }
            cFaultInjector::Reset();
            // The failure stops the adding at once or, found on the thread, a little later.
            EXPECT_GE(added, failing - 1);
            std::vector<std::string> expected;
            for (int i = 1; i <= count; ++i) {
                const std::string name = "f" + std::to_string(i);
                const bool inPlace = i < failing || (c.onFailure == eOn::EachOnItsOwn && i != failing);
                if (inPlace) {
                    EXPECT_EQ(ReadAll(dir / name), Pattern(100, uint8_t(i))) << name;
                }
                if (inPlace || i == failing) expected.push_back(name);
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(ReadAll(dir / "f7"), Pattern(30, 9));
            EXPECT_EQ(Names(dir.Path()), expected);
        });
    }

    // Destroyed with files pending, a group handed to the thread among them: every file not
    // put in place is removed, and all that were put in place are whole.
    for (const bool background : {false, true}) {
        WithBackground(background, [&] {
            cTempDir other;
            size_t published = 0;
            {
                cAtomicBatch batch(2);
                for (int i = 0; i < 5; ++i) {
                    auto f = std::make_unique<cAtomicFile>((other / ("g" + std::to_string(i))).string());
                    f->File().Write(Pattern(10, uint8_t(i)).data(), 10);
                    EXPECT_TRUE(batch.Add(std::move(f), 10));
                }
                published = batch.Published();
            }
            const auto names = Names(other.Path());
            EXPECT_LE(names.size(), 4u);
            EXPECT_GE(names.size(), published);
            for (const auto& name : names) EXPECT_EQ(ReadAll(other / name), Pattern(10, uint8_t(name[1] - '0'))) << name;
        });
    }
}


// Counts how the files it opens are forced to the disk: each on its own (Sync, an fsync) or
// with their whole file system (SyncedAlong after one syncfs).
class cSyncCounter final : public cFileOpener {
public:
    struct tCounts {
        std::atomic<int> own{0}, along{0};
    };
    class cSource final : public cByteStore {
    public:
        cSource(std::unique_ptr<cByteStore> inner, tCounts& counts) : m_inner(std::move(inner)), m_counts(counts) {}
        size_t ReadAt(uint64_t offset, void* dst, size_t n) override { return m_inner->ReadAt(offset, dst, n); }
        size_t WriteAt(uint64_t offset, const void* src, size_t n) override { return m_inner->WriteAt(offset, src, n); }
        int64_t Length() override { return m_inner->Length(); }
        bool Flush() override { return m_inner->Flush(); }
        bool Sync() override {
            ++m_counts.own;
            return m_inner->Sync();
        }
        bool SyncedAlong() override {
            ++m_counts.along;
            return m_inner->SyncedAlong();
        }
        bool Close() override { return m_inner->Close(); }
        bool Failed() const override { return m_inner->Failed(); }

    private:
        std::unique_ptr<cByteStore> m_inner;
        tCounts& m_counts;
    };
    std::unique_ptr<cByteStore> Open(const std::string& path, eOpenMode mode) override {
        auto file = cFileSource::Open(path, mode);
        if (!file) return nullptr;
        return std::make_unique<cSource>(std::move(file), counts);
    }
    tCounts counts;
};

// A batch waits for the disk once a group, not once a file: where the file system can be
// synced whole (Linux), no file of it is synced on its own, and every file is still in place
// and whole after Flush. Elsewhere each file is synced on its own.
TEST(AtomicFile, ABatchSyncsItsFileSystemOnceAGroupNotEachFile) {
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "with the thread" : "in the caller");
        WithBackground(background, [&] {
            cTempDir dir;
            cSyncCounter counter;
            cFileOpener* before = cFileOpener::Replace(&counter);
            const int count = 40;
            bool flushed = false;
            {
                cAtomicBatch batch(16);
                for (int i = 0; i < count; ++i) {
                    auto f = std::make_unique<cAtomicFile>((dir / ("t" + std::to_string(i))).string(), false,
                                                           cAtomicFile::eLinks::Replace);
                    f->File().Write(Pattern(300, uint8_t(i)).data(), 300);
                    EXPECT_TRUE(batch.Add(std::move(f), 300));
                }
                flushed = batch.Flush();
            }
            cFileOpener::Replace(before);
            EXPECT_TRUE(flushed);
#if defined(__linux__)
            EXPECT_EQ(counter.counts.own.load(), 0);
            EXPECT_EQ(counter.counts.along.load(), count);
#else
            EXPECT_EQ(counter.counts.own.load(), count);
#endif
            ASSERT_EQ(Names(dir.Path()).size(), size_t(count));
            for (int i = 0; i < count; ++i) EXPECT_EQ(ReadAll(dir / ("t" + std::to_string(i))), Pattern(300, uint8_t(i)));
        });
    }
}

#if defined(__linux__)
// Holds the rename of one file until the sync of another has failed, and fails that sync:
// shows whether a group is synced while the group before it is still being renamed.
class cHeldRename final : public cFileOpener {
public:
    class cSource final : public cByteStore {
    public:
        cSource(std::unique_ptr<cByteStore> inner, cHeldRename& owner, std::string path)
            : m_inner(std::move(inner)), m_owner(owner), m_path(std::move(path)) {}
        size_t ReadAt(uint64_t offset, void* dst, size_t n) override { return m_inner->ReadAt(offset, dst, n); }
        size_t WriteAt(uint64_t offset, const void* src, size_t n) override { return m_inner->WriteAt(offset, src, n); }
        int64_t Length() override { return m_inner->Length(); }
        bool Flush() override { return m_inner->Flush(); }
        bool Sync() override { return m_inner->Sync(); }
        bool SyncedAlong() override {
            if (m_path != m_owner.failing) return m_inner->SyncedAlong();
            m_owner.failed.set_value();
            return false;
        }
        bool Close() override { return m_inner->Close(); }
        bool Failed() const override { return m_inner->Failed(); }

    private:
        std::unique_ptr<cByteStore> m_inner;
        cHeldRename& m_owner;
        std::string m_path;
    };
    std::unique_ptr<cByteStore> Open(const std::string& path, eOpenMode mode) override {
        auto file = cFileSource::Open(path, mode);
        if (!file) return nullptr;
        // A new file may have no name yet: the files are told apart by the order they are
        // opened in (f1, f2, ...).
        return std::make_unique<cSource>(std::move(file), *this, "f" + std::to_string(++opened));
    }
    bool Rename(const std::string& from, const std::string& to, std::error_code& ec) override {
        Hold(to);
        return cFileOpener::Rename(from, to, ec);
    }
    bool Link(int fd, const std::string& to, std::error_code& ec) override {
        Hold(to);
        return cFileOpener::Link(fd, to, ec);
    }
    void Hold(const std::string& to) {
        if (fs::path(to).filename() == held)
            heldUntilFailure = seen.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    int opened = 0;
    std::string held, failing;
    std::promise<void> failed;
    std::shared_future<void> seen = failed.get_future().share();
    bool heldUntilFailure = false;
};

// With its threads, a batch forces a group to the disk while the group before it is still
// being renamed; a sync that fails there stops the batch at its own file: the files before
// it, in the group being renamed and in its own, still go in place.
TEST(AtomicFile, ABatchSyncsAGroupWhileTheOneBeforeIsRenamed) {
    WithBackground(true, [&] {
        cTempDir dir;
        cHeldRename opener;
        opener.held = "f1";
        opener.failing = "f5";
        cFileOpener* before = cFileOpener::Replace(&opener);
        bool flushed = true;
        std::vector<std::string> failedTargets;
        size_t published = 0;
        {
            cAtomicBatch batch(3);  // groups f1-f3, f4-f6, f7-f9
            for (int i = 1; i <= 9; ++i) {
                auto f = std::make_unique<cAtomicFile>((dir / ("f" + std::to_string(i))).string(), false,
                                                       cAtomicFile::eLinks::Replace);
                f->File().Write(Pattern(50, uint8_t(i)).data(), 50);
                if (!batch.Add(std::move(f), 50)) break;
            }
            flushed = batch.Flush();
            failedTargets = batch.FailedTargets();
            published = batch.Published();
        }
        cFileOpener::Replace(before);
        EXPECT_TRUE(opener.heldUntilFailure);  // f5's sync came while f1 waited for its rename
        EXPECT_FALSE(flushed);
        EXPECT_EQ(failedTargets, std::vector<std::string>{(dir / "f5").string()});
        EXPECT_EQ(published, 4u);
        EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"f1", "f2", "f3", "f4"}));
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(ReadAll(dir / ("f" + std::to_string(i))), Pattern(50, uint8_t(i)));
    });
}
#endif

#if defined(__linux__)
// A new file of batch work where nothing stands has no name until it is put in place: the
// folder holds nothing of it while it is written, a writer that gives up (or is killed)
// leaves nothing behind, and a name taken meanwhile is replaced as an existing file is.
TEST(AtomicFile, ANewBatchFileHasNoNameUntilItIsPutInPlace) {
    struct tCase {
        const char* label;
        const char* meanwhile;  // what appears at the name while the file is written
        bool commit;
    };
    for (const tCase& c : {tCase{"committed", nullptr, true}, tCase{"abandoned", nullptr, false},
                           tCase{"a file took the name", "file", true}, tCase{"a link took the name", "link", true}}) {
        SCOPED_TRACE(c.label);
        cTempDir dir;
        WriteAll(dir / "victim.txt", Pattern(40, 1));
        {
            cAtomicFile f((dir / "new.bin").string(), false, cAtomicFile::eLinks::Replace);
            ASSERT_TRUE(f.IsOpen()) << f.Error();
            ASSERT_TRUE(WriteAllTo(f, Pattern(90, 3)));
            EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"victim.txt"});
            if (c.meanwhile && std::string(c.meanwhile) == "file") WriteAll(dir / "new.bin", Pattern(10, 4));
            if (c.meanwhile && std::string(c.meanwhile) == "link") fs::create_symlink("victim.txt", dir / "new.bin");
            if (c.commit) {
                ASSERT_TRUE(f.Commit()) << f.Error();
            }
        }
        if (c.commit) {
            EXPECT_FALSE(fs::is_symlink(dir / "new.bin"));
            EXPECT_EQ(ReadAll(dir / "new.bin"), Pattern(90, 3));
            EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"new.bin", "victim.txt"}));
        } else {
            EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"victim.txt"});
        }
        EXPECT_EQ(ReadAll(dir / "victim.txt"), Pattern(40, 1));
    }
}
#endif

// Batch work in a chosen folder never follows a link at a file's name: the new file replaces
// the link, and the file it named (or the name a dangling one gives) stays as it was.
TEST(AtomicFile, ReplacingALinkLeavesTheFileItNamesAlone) {
    struct tCase {
        const char* label;
        bool dangling;
    };
    for (const tCase& c : {tCase{"link to a file", false}, tCase{"dangling link", true}}) {
        SCOPED_TRACE(c.label);
        cTempDir dir;
        fs::create_directories(dir / "out");
        if (!c.dangling) WriteAll(dir / "victim.txt", Pattern(40, 1));
        fs::create_symlink(fs::path("..") / "victim.txt", dir / "out" / "good.bin");
        cAtomicFile f((dir / "out" / "good.bin").string(), false, cAtomicFile::eLinks::Replace);
        ASSERT_TRUE(f.IsOpen()) << f.Error();
        ASSERT_TRUE(WriteAllTo(f, Pattern(70, 2)));
        ASSERT_TRUE(f.Commit());
        EXPECT_FALSE(fs::is_symlink(dir / "out" / "good.bin"));
        EXPECT_EQ(ReadAll(dir / "out" / "good.bin"), Pattern(70, 2));
        if (c.dangling)
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "victim.txt")));
        else
            EXPECT_EQ(ReadAll(dir / "victim.txt"), Pattern(40, 1));
        EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"good.bin"});
    }
}

// A target whose mode lets nobody write it is refused (as root too, whom the system lets write
// anything), reached through a link or not; it is replaced only when that is allowed. A
// link replaced is not asked about: the read-only file it names stays untouched.
TEST(AtomicFile, AReadOnlyTargetIsRefusedUnlessReplacingItIsAllowed) {
    cTempDir dir;
    const fs::path target = dir / "rebuilt.afs";
    WriteAll(target, Pattern(30, 1));
    ::chmod(target.c_str(), 0444);
    fs::create_symlink("rebuilt.afs", dir / "link.afs");
    for (const fs::path& name : {target, dir / "link.afs"}) {
        cAtomicFile f(name.string());
        EXPECT_FALSE(f.IsOpen());
        EXPECT_TRUE(f.RefusedReadOnly());
        EXPECT_EQ(f.Error(), "cannot replace " + target.string() + ": the file is read-only");
        EXPECT_EQ(f.ReadOnlyNote(), "\r" + f.Error());
    }
    EXPECT_EQ(ReadAll(target), Pattern(30, 1));
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"link.afs", "rebuilt.afs"}));
    {
        cAtomicFile f((dir / "link.afs").string(), false, cAtomicFile::eLinks::Replace);
        ASSERT_TRUE(f.IsOpen()) << f.Error();
        ASSERT_TRUE(WriteAllTo(f, Pattern(5, 3)));
        ASSERT_TRUE(f.Commit());
        EXPECT_EQ(ReadAll(target), Pattern(30, 1));
    }
    cAtomicFile::SetReplaceReadOnly(true);
    cAtomicFile f(target.string());
    cAtomicFile::SetReplaceReadOnly(false);
    ASSERT_TRUE(f.IsOpen()) << f.Error();
    ASSERT_TRUE(WriteAllTo(f, Pattern(50, 2)));
    ASSERT_TRUE(f.Commit());
    EXPECT_EQ(ReadAll(target), Pattern(50, 2));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0444));
}

// What stands at a temporary name and is no plain file (a FIFO, whose open would wait for a
// writer forever, a link, a folder) is never opened nor removed: the next name is taken.
TEST(AtomicFile, ALeftoverThatIsNoPlainFileIsNeitherOpenedNorRemoved) {
    cTempDir dir;
    const fs::path target = dir / "out.bin";
    const fs::path fifo = dir / "out.bin.quillon.part";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    WriteAll(dir / "elsewhere.bin", Pattern(10, 7));
    fs::create_symlink("elsewhere.bin", dir / "out.bin.quillon1.part");
    fs::create_directories(dir / "out.bin.quillon2.part");
    auto open = std::async(std::launch::async, [&] {
        cAtomicFile f(target.string());
        return f.IsOpen() && WriteAllTo(f, Pattern(60, 2)) && f.Commit() && f.TempPath().empty();
    });
    if (open.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Lets the open that waits on the FIFO go on, so that the test ends.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        FAIL() << "the open waited on the FIFO";
    }
    EXPECT_TRUE(open.get());
    EXPECT_EQ(ReadAll(target), Pattern(60, 2));
    EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_symlink(dir / "out.bin.quillon1.part"));
    EXPECT_TRUE(fs::is_directory(dir / "out.bin.quillon2.part"));
    EXPECT_EQ(ReadAll(dir / "elsewhere.bin"), Pattern(10, 7));
}

// A name as long as the file system allows still gets a temporary file beside it: a short
// name, hidden and ending as ours do, that a later writer clears when a killed one left it.
TEST(AtomicFile, ATargetNameNearTheLimitGetsAShortTemporaryName) {
    cTempDir dir;
    const fs::path target = dir / (std::string(246, 'n') + ".bin");  // 250 bytes
    {
        cAtomicFile f(target.string());
        ASSERT_TRUE(f.IsOpen()) << f.Error();
        const std::string temp = fs::path(f.TempPath()).filename().string();
        EXPECT_LE(temp.size(), 255u);
        EXPECT_EQ(temp.front(), '.');
        EXPECT_EQ(temp.substr(temp.size() - 13), ".quillon.part");
        EXPECT_EQ(fs::path(f.TempPath()).parent_path(), dir.Path());
        ASSERT_TRUE(WriteAllTo(f, Pattern(80, 1)));
        ASSERT_TRUE(f.Commit());
    }
    EXPECT_EQ(ReadAll(target), Pattern(80, 1));
    // Two long names alike in their first bytes take different temporary names.
    EXPECT_NE(cAtomicFile::TempName(target.string(), 0),
              cAtomicFile::TempName((dir / (std::string(246, 'n') + ".bim")).string(), 0));
    // A short name keeps the name users know.
    EXPECT_EQ(cAtomicFile::TempName((dir / "a.bin").string(), 1), (dir / "a.bin").string() + ".quillon1.part");
    WriteAll(cAtomicFile::TempName(target.string(), 0), Pattern(9, 9));  // a killed writer's
    {
        cAtomicFile f(target.string());
        ASSERT_TRUE(f.IsOpen());
        EXPECT_EQ(f.TempPath(), cAtomicFile::TempName(target.string(), 0));
        ASSERT_TRUE(f.Commit());
    }
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{target.filename().string()});
}

// Writers of one new file at the same time each get a temporary file of their own, and none
// clears another's as a left one: all succeed, and the target is whole, one of theirs.
TEST(AtomicFile, ConcurrentWritersOfOneTargetAllSucceed) {
    cTempDir dir;
    const fs::path target = dir / "same.bin";
    constexpr int kWriters = 8, kRounds = 40;
    std::vector<int> failures(kWriters, 0);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int r = 0; r < kRounds; ++r) {
                cAtomicFile f(target.string());
                if (!f.IsOpen() || !WriteAllTo(f, Pattern(4096, uint8_t(w + 1))) || !f.Commit(false)) ++failures[size_t(w)];
            }
        });
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures, std::vector<int>(kWriters, 0));
    const auto bytes = ReadAll(target);
    bool one = false;
    for (int w = 0; w < kWriters; ++w) one = one || bytes == Pattern(4096, uint8_t(w + 1));
    EXPECT_TRUE(one);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"same.bin"});
}

}  // namespace
}  // namespace quillon::test

// One writer at a time per file: the lock itself (bounded wait, dropped with its holder's
// process, kept while other descriptors of the file come and go, following a file renamed
// over the name), and quillon-cli writers of one archive started together, whose result is
// always that of one writer after the other, every change undoing back to the original.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/object_commands.h"
#include "core/binary_file.h"
#include "core/file_lock.h"
#include "fault_walk_fixtures.h"
#include "support/run_program.h"

namespace quillon::test {
namespace {

using namespace faultwalk;
using namespace std::chrono_literals;
using tClock = std::chrono::steady_clock;

class cLockFolder {
public:
    cLockFolder() {
        m_root = fs::temp_directory_path() / ("quillon_lock_" + std::to_string(::getpid()) + "_" +
                                              std::to_string(s_count++));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "state");
    }
    ~cLockFolder() {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    cLockFolder(const cLockFolder&) = delete;
    cLockFolder& operator=(const cLockFolder&) = delete;

    std::string At(const std::string& name) const { return (m_root / name).string(); }
    std::string Folder(const std::string& name) const {
        fs::create_directories(m_root / name);
        return At(name);
    }
    // quillon-cli with args ("{}/x" is x in the folder), with a history of the folder's own.
    tRunResult Cli(std::vector<std::string> args) const {
        for (auto& a : args)
            if (a.rfind("{}", 0) == 0) a = (m_root / a.substr(3)).string();
        args.insert(args.begin(), QUILLON_CLI_PATH);
        tRunOptions options;
        options.extraEnv = {"XDG_STATE_HOME=" + At("state")};
        return RunProgram(args, options);
    }

private:
    fs::path m_root;
    static inline std::atomic<int> s_count = 0;
};

// A child process that takes the lock on path, says so through a pipe, and waits to be killed.
pid_t HoldInChild(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        cFileLock lock;
        const char ok = lock.Lock(path, 0ms) == cFileLock::eResult::Locked ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    const bool told = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
    if (!told && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// The lock as another process sees it: whether a child could take it at once.
bool FreeForAnotherProcess(const std::string& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        cFileLock lock;
        ::_exit(lock.Lock(path, 0ms) == cFileLock::eResult::Locked ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileLock, ASecondWriterWaitsItsTimeAndIsRefusedThenGetsTheFreedLock) {
    cLockFolder f;
    const std::string path = f.At("game.afs");
    WriteAll(path, Bytes(100, 1));
    cFileLock first;
    ASSERT_EQ(first.Lock(path, 0ms), cFileLock::eResult::Locked);

    cFileLock second;
    const auto start = tClock::now();
    EXPECT_EQ(second.Lock(path, 300ms), cFileLock::eResult::Busy);
    const auto waited = tClock::now() - start;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 3s);
    EXPECT_FALSE(second.Locked());

    // Let go of while the second one waits: it gets the lock then, not at the end of its wait.
    std::thread release([&] {
        std::this_thread::sleep_for(200ms);
        first.Unlock();
    });
    const auto again = tClock::now();
    EXPECT_EQ(second.Lock(path, 5s), cFileLock::eResult::Locked);
    EXPECT_LT(tClock::now() - again, 3s);
    release.join();

    // Readers and other descriptors of the file: reading works, and opening and closing the
    // file elsewhere in the process does not let go of the lock.
    {
        cBinaryFile reader(path, cBinaryFile::eMode::Read);
        uint8_t b[100];
        EXPECT_EQ(reader.Read(b, sizeof b), sizeof b);
    }
    EXPECT_FALSE(FreeForAnotherProcess(path));
    second.Unlock();
    EXPECT_TRUE(FreeForAnotherProcess(path));

    // A missing file cannot be locked, and says why.
    cFileLock missing;
    EXPECT_EQ(missing.Lock(f.At("none.afs"), 0ms), cFileLock::eResult::Failed);
    EXPECT_NE(missing.Error().find("none.afs"), std::string::npos) << missing.Error();
}

TEST(FileLock, TheLockGoesWithItsHoldersProcess) {
    cLockFolder f;
    const std::string path = f.At("game.afs");
    WriteAll(path, Bytes(100, 1));
    const pid_t holder = HoldInChild(path);
    ASSERT_GT(holder, 0);
    cFileLock lock;
    EXPECT_EQ(lock.Lock(path, 100ms), cFileLock::eResult::Busy);
    // Killed while this one waits, nothing cleaned up: the system lets go of its lock.
    std::thread kill([holder] {
        std::this_thread::sleep_for(200ms);
        ::kill(holder, SIGKILL);
    });
    EXPECT_EQ(lock.Lock(path, 5s), cFileLock::eResult::Locked);
    kill.join();
    ::waitpid(holder, nullptr, 0);
}

TEST(FileLock, AWriterThatWaitedLocksTheFileRenamedOverTheName) {
    cLockFolder f;
    const std::string path = f.At("game.afs");
    WriteAll(path, Bytes(100, 1));
    cFileLock first;
    ASSERT_EQ(first.Lock(path, 0ms), cFileLock::eResult::Locked);
    cFileLock::eResult waited = cFileLock::eResult::Failed;
    cFileLock second;
    std::thread waiter([&] { waited = second.Lock(path, 5s); });
    std::this_thread::sleep_for(200ms);
    // A rebuild replaces the file while its old one is locked, then lets go of the old one.
    WriteAll(f.At("new.afs"), Bytes(100, 2));
    fs::rename(f.At("new.afs"), path);
    first.Unlock();
    waiter.join();
    ASSERT_EQ(waited, cFileLock::eResult::Locked);
    // Held on the file the name has now.
    EXPECT_FALSE(FreeForAnotherProcess(path));
}

// A rebuild whose target another writer is changing in place does not replace it under that
// writer: refused when the writer keeps it for the whole wait, done once it is free.
TEST(FileLock, ARebuildDoesNotReplaceATargetAnotherWriterHolds) {
    tWorld w;
    OpenGame(w, kKindArchiveRoot);
    const std::string in = w.fx.Folder("in");
    WriteAll(in + "/readme.txt", Bytes(9000, 5));  // larger than its object: a rebuild
    const std::string target = w.At("other.afs");
    const std::vector<uint8_t> old = Bytes(500, 3);
    WriteAll(target, old);
    auto run = [&] {
        w.fx.desktop.messages.clear();
        w.fx.desktop.folders = {in};
        w.fx.desktop.files = {target};
        w.fx.desktop.answers = {{eQuestion::AfsResize, eAnswer::Ok}, {eQuestion::UseNewAfs, eAnswer::Cancel}};
        auto c = w.Ctx();
        ImportObjects(c);
    };
    ::setenv("QUILLON_LOCK_WAIT_MS", "200", 1);
    {
        cFileLock other;
        ASSERT_EQ(other.Lock(target, 0ms), cFileLock::eResult::Locked);
        run();
        EXPECT_EQ(ReadAll(target), old);
        const auto& log = w.fx.desktop.messages;
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const tMessage& m) {
            return m.text == "The file is being changed by another program\r" + target +
                                 "\rThe new archive was not written." &&
                   m.icon == eIcon::Error;
        })) << (log.empty() ? std::string("no message") : w.fx.desktop.Log().back());
        for (const auto& e : fs::directory_iterator(w.fx.Root()))
            EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
    }
    ::unsetenv("QUILLON_LOCK_WAIT_MS");
    run();
    const auto rebuilt = ReadAll(target);
    EXPECT_NE(rebuilt, old);
    EXPECT_EQ(std::vector<uint8_t>(rebuilt.begin(), rebuilt.begin() + 4), (std::vector<uint8_t>{'A', 'F', 'S', 0}));
}

// Readers take no lock: listing and exporting work while a writer holds the archive.
TEST(FileLock, ReadersAreNotHeldUpByAWriter) {
    cLockFolder f;
    WriteAll(f.At("game.afs"), GameAfs());
    cFileLock writer;
    ASSERT_EQ(writer.Lock(f.At("game.afs"), 0ms), cFileLock::eResult::Locked);
    const auto start = tClock::now();
    const tRunResult list = f.Cli({"list", "{}/game.afs", "-q"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    const tRunResult exported = f.Cli({"export-object", "{}/game.afs", "2", "{}/readme.txt", "-q"});
    EXPECT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(ReadAll(f.At("readme.txt")), tGameObjects().readme);
    EXPECT_LT(tClock::now() - start, 4s);  // no wait for the lock
}

// Writers of one archive started together, round after round. In every round the archive
// ends as the writers would have left it one after the other (in some order), or, for each
// writer that was refused, as the others alone left it; each writer that said it succeeded
// left one change, and undoing them all gives back the original bytes.
struct tWritersRow {
    const char* name;
    int rounds;
    std::function<void(cLockFolder&)> setup;
    std::vector<std::vector<std::string>> writers;
};

std::vector<tWritersRow> WritersRows() {
    auto game = [](cLockFolder& f) { WriteAll(f.At("game.afs"), GameAfs()); };
    std::vector<tWritersRow> rows;
    rows.push_back({"import-objects beside apply-patch on one object", 20,
                    [game](cLockFolder& f) {
                        game(f);
                        const std::string in = f.Folder("in");
                        WriteAll(in + "/readme.txt", Bytes(3000, 77));
                        WriteAll(in + "/notes.bin", Inverted(tGameObjects().notes));
                        WriteAll(f.At("edited.afs"), EditedGameAfs());
                        MakeObjectPatch(f.At("game.afs"), f.At("edited.afs"), 2, f.At("readme.tol"));
                    },
                    {{"import-objects", "{}/game.afs", "{}/in", "-q"},
                     {"apply-patch", "{}/game.afs", "{}/readme.tol", "--object", "2", "-q"}}});
    tWritersRow many{"eight import-object runs into one object", 4,
                     [game](cLockFolder& f) {
                         game(f);
                         for (int k = 0; k < 8; ++k)
                             WriteAll(f.At("readme" + std::to_string(k) + ".txt"), Bytes(3000, uint8_t(20 + k)));
                     },
                     {}};
    for (int k = 0; k < 8; ++k)
        many.writers.push_back({"import-object", "{}/game.afs", "2", "{}/readme" + std::to_string(k) + ".txt", "-q"});
    rows.push_back(many);
    return rows;
}

// The archive after the writers of `order` ran one after the other, in a folder of its own.
std::vector<uint8_t> SerialResult(const tWritersRow& row, const std::vector<size_t>& order) {
    cLockFolder f;
    row.setup(f);
    for (size_t i : order) {
        const tRunResult r = f.Cli(row.writers[i]);
        EXPECT_EQ(r.exitCode, 0) << row.writers[i][0] << ": " << r.err;
    }
    return ReadAll(f.At("game.afs"));
}

class WritersTogether : public ::testing::TestWithParam<size_t> {};

TEST_P(WritersTogether, EndAsOneAfterTheOtherAndUndoToTheOriginal) {
    const tWritersRow row = WritersRows()[GetParam()];
    const size_t n = row.writers.size();
    // The results of the orders that can come out: with two writers every order and each
    // one alone; with many, whose writes cover the same bytes whole, the last one's alone.
    std::vector<std::pair<std::vector<size_t>, std::vector<uint8_t>>> serial;
    if (n == 2) {
        for (const std::vector<size_t>& order : std::vector<std::vector<size_t>>{{0, 1}, {1, 0}, {0}, {1}})
            serial.push_back({order, SerialResult(row, order)});
    } else {
        for (size_t i = 0; i < n; ++i) serial.push_back({{i}, SerialResult(row, {i})});
    }
    for (int round = 0; round < row.rounds; ++round) {
        SCOPED_TRACE(std::string(row.name) + ", round " + std::to_string(round));
        cLockFolder f;
        row.setup(f);
        const auto original = ReadAll(f.At("game.afs"));
        std::vector<tRunResult> results(n);
        std::vector<std::thread> runs;
        std::atomic<size_t> ready = 0;
        for (size_t i = 0; i < n; ++i)
            runs.emplace_back([&, i] {
                ++ready;
                while (ready < n) std::this_thread::yield();
                results[i] = f.Cli(row.writers[i]);
            });
        for (auto& t : runs) t.join();

        std::set<size_t> done;
        for (size_t i = 0; i < n; ++i) {
            // Done, or refused with the reason told (another writer had it, or had changed it).
            if (results[i].exitCode == 0) {
                done.insert(i);
            } else {
                EXPECT_NE(results[i].err.find("Nothing was written."), std::string::npos)
                    << "exit " << results[i].exitCode << ": " << results[i].err;
            }
        }
        ASSERT_FALSE(done.empty());
        const auto now = ReadAll(f.At("game.afs"));
        bool matched = false;
        for (const auto& [order, bytes] : serial) {
            // An order of exactly the writers that were done (for many writers: the last one).
            const std::set<size_t> in(order.begin(), order.end());
            if ((n == 2 ? in == done : done.count(order[0]) == 1) && bytes == now) matched = true;
        }
        EXPECT_TRUE(matched) << done.size() << " writer(s) done: the archive is no order of them";

        for (size_t k = 0; k < done.size(); ++k) {
            const tRunResult undo = f.Cli({"undo", "{}/game.afs"});
            EXPECT_EQ(undo.exitCode, 0) << undo.err;
        }
        EXPECT_NE(f.Cli({"undo", "{}/game.afs"}).exitCode, 0) << "a change left over";
        EXPECT_EQ(ReadAll(f.At("game.afs")), original);
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, WritersTogether, ::testing::Range(size_t(0), WritersRows().size()),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace quillon::test

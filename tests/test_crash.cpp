// The crash test: quillon-cli is killed (SIGKILL, as a crash: nothing flushed, nothing cleaned
// up) right after its Nth write into a file, for N over the writes of a clean run, during the
// rebuild of an archive, the in-place batch import, the texture import and Apply Multiple
// Patches. After every kill:
// - a command that makes a new file left it either absent or complete, the open archive byte
//   for byte as it was, and no file beside them but its own temporary file, which the next
//   run of the command removes;
// - a command that writes into the archive in place left it either as it was or such that
//   `quillon-cli undo` gives back its exact bytes from before the command;
// and the command then runs cleanly on what the crash left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fault_walk_fixtures.h"
#include "support/run_program.h"

namespace quillon::test {
namespace {

using namespace faultwalk;

std::vector<std::string> FilesUnder(const fs::path& root, const fs::path& skip) {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) names.push_back(fs::relative(it->path(), root).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One crash world: a fresh folder with the archive and the command's inputs, and a history
// folder of its own.
class cCrashWorld {
public:
    cCrashWorld() {
        m_root = fs::temp_directory_path() / ("quillon_crash_" + std::to_string(::getpid()) + "_" +
                                              std::to_string(s_count++));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "state");
    }
    ~cCrashWorld() {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    cCrashWorld(const cCrashWorld&) = delete;
    cCrashWorld& operator=(const cCrashWorld&) = delete;

    std::string At(const std::string& name) const { return (m_root / name).string(); }
    std::string Folder(const std::string& name) const {
        fs::create_directories(m_root / name);
        return At(name);
    }
    // The files of the world, the history folder left out.
    std::vector<std::string> Files() const { return FilesUnder(m_root, m_root / "state"); }

    // quillon-cli with args ("{}" stands for the world's folder), killed after the Nth write
    // (0: only counted).
    tRunResult Cli(std::vector<std::string> args, long killAfter = -1) const {
        for (auto& a : args)
            if (a.rfind("{}", 0) == 0) a = (m_root / a.substr(3)).string();
        args.insert(args.begin(), QUILLON_CLI_PATH);
        tRunOptions options;
        options.extraEnv = {"XDG_STATE_HOME=" + At("state")};
        if (killAfter >= 0) options.extraEnv.push_back("QUILLON_KILL_AFTER_WRITES=" + std::to_string(killAfter));
        return RunProgram(args, options);
    }

private:
    fs::path m_root;
    static inline std::atomic<int> s_count = 0;
};

struct tCrashRow {
    const char* name;
    std::function<void(cCrashWorld&)> setup;  // game.afs and the inputs
    std::vector<std::string> args;            // the command; "{}/x" is x in the world
    std::string newFile;                      // the file the command makes; empty: in place
};

std::vector<tCrashRow> CrashRows() {
    auto game = [](cCrashWorld& w) { WriteAll(w.At("game.afs"), GameAfs()); };
    return {
        {"rebuild",
         [game](cCrashWorld& w) {
             game(w);
             const std::string in = w.Folder("in");
             WriteAll(in + "/readme.txt", Bytes(9000, 5));  // larger than its object
             WriteAll(in + "/notes.bin", Inverted(tGameObjects().notes));
         },
         {"import-objects", "{}/game.afs", "{}/in", "--output", "{}/new.afs", "-q"},
         "new.afs"},
        {"batch import in place",
         [game](cCrashWorld& w) {
             game(w);
             const std::string in = w.Folder("in");
             WriteAll(in + "/readme.txt", Inverted(tGameObjects().readme));
             WriteAll(in + "/notes.bin", Inverted(tGameObjects().notes));
         },
         {"import-objects", "{}/game.afs", "{}/in", "-q"},
         {}},
        {"texture import",
         [game](cCrashWorld& w) {
             game(w);
             const std::string in = w.Folder("in");
             const auto c = Char01Tex(0xFF), s = StageTex(0xFF);
             WriteAll(in + "/char01.00.dds", DdsOf(c[0]));
             WriteAll(in + "/char01.01.dds", DdsOf(c[1]));
             WriteAll(in + "/stage.01.dds", DdsOf(s[1]));
         },
         {"import-textures", "{}/game.afs", "{}/in", "--scheme", "0"},
         {}},
        {"apply multiple patches",
         [game](cCrashWorld& w) {
             game(w);
             WriteAll(w.At("edited.afs"), EditedGameAfs());
             const std::string in = w.Folder("patches");
             MakeObjectPatch(w.At("game.afs"), w.At("edited.afs"), 2, in + "/readme.txt.2.tol");
             MakeObjectPatch(w.At("game.afs"), w.At("edited.afs"), 4, in + "/notes.bin.4.tol");
         },
         {"apply-patches", "{}/game.afs", "{}/patches"},
         {}},
    };
}

// The writes of a clean run, from the count quillon-cli prints when asked to only count.
long CountedWrites(const tRunResult& r) {
    const std::string tag = "quillon-cli: ";
    const size_t at = r.err.rfind(tag);
    if (at == std::string::npos) return -1;
    return std::strtol(r.err.c_str() + at + tag.size(), nullptr, 10);
}

// Every write when there are few; else the first and the last ones and a spread between.
std::vector<long> KillPoints(long writes) {
    constexpr long kEdge = 8, kMiddle = 16;
    std::set<long> points;
    if (writes <= 2 * kEdge + kMiddle) {
        for (long n = 1; n <= writes; ++n) points.insert(n);
    } else {
        for (long n = 1; n <= kEdge; ++n) points.insert(n), points.insert(writes + 1 - n);
        for (long k = 1; k <= kMiddle; ++k) points.insert(kEdge + (writes - 2 * kEdge) * k / (kMiddle + 1));
    }
    return {points.begin(), points.end()};
}

bool IsOwnTemporary(const std::string& name, const std::string& target) {
    return name.rfind(target + ".quillon", 0) == 0 && name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0;
}

class CrashTest : public ::testing::TestWithParam<size_t> {};

TEST_P(CrashTest, AKilledCommandLeavesTheFilesWholeOrUndoable) {
    const tCrashRow row = CrashRows()[GetParam()];
    const bool inPlace = row.newFile.empty();

    // The clean run: what the command makes, and how many writes it takes.
    std::vector<uint8_t> original, cleanArchive, cleanNew;
    std::vector<std::string> inputs;
    long writes = 0;
    {
        cCrashWorld w;
        row.setup(w);
        original = ReadAll(w.At("game.afs"));
        inputs = w.Files();
        const tRunResult r = w.Cli(row.args, 0);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        writes = CountedWrites(r);
        ASSERT_GT(writes, 0) << r.err;
        cleanArchive = ReadAll(w.At("game.afs"));
        if (!inPlace) cleanNew = ReadAll(w.At(row.newFile));
        ASSERT_EQ(cleanArchive != original, inPlace);
    }
    // How the kills ended: the archive changed (in place) or the new file there, and a
    // temporary file left; shown with the count of writes.
    std::atomic<int> changedOrThere = 0, leftTemporary = 0;
    // One kill point, in a world of its own; a few run side by side.
    auto killAt = [&](long n) {
        SCOPED_TRACE(std::string(row.name) + ", killed after write " + std::to_string(n));
        cCrashWorld w;
        row.setup(w);
        const tRunResult killed = w.Cli(row.args, n);
        ASSERT_EQ(killed.signal, SIGKILL) << "exit " << killed.exitCode << ": " << killed.err;

        if (inPlace) {
            // As it was, or back to it by undo; no file appears beside it.
            EXPECT_EQ(w.Files(), inputs);
            const bool changed = ReadAll(w.At("game.afs")) != original;
            changedOrThere += changed ? 1 : 0;
            const tRunResult undo = w.Cli({"undo", "{}/game.afs"});
            if (changed) {
                EXPECT_EQ(undo.exitCode, 0) << undo.err;
                // A change cut off before it was named still says what it was.
                EXPECT_EQ((undo.out + undo.err).find("Undid \"\""), std::string::npos) << undo.out << undo.err;
            }
            EXPECT_EQ(ReadAll(w.At("game.afs")), original) << undo.out << undo.err;
        } else {
            // The archive untouched; the new file absent or whole; nothing else but its own
            // temporary file.
            EXPECT_EQ(ReadAll(w.At("game.afs")), original);
            if (fs::exists(w.At(row.newFile))) {
                EXPECT_EQ(ReadAll(w.At(row.newFile)), cleanNew);
                ++changedOrThere;
            }
            for (const auto& f : w.Files()) {
                if (std::find(inputs.begin(), inputs.end(), f) != inputs.end() || f == row.newFile) continue;
                EXPECT_TRUE(IsOwnTemporary(f, row.newFile)) << "left: " << f;
                ++leftTemporary;
            }
        }

        // The next run works on what the crash left, and leaves nothing of it behind.
        const tRunResult again = w.Cli(row.args);
        ASSERT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(ReadAll(w.At("game.afs")), cleanArchive);
        std::vector<std::string> expected = inputs;
        if (!inPlace) {
            EXPECT_EQ(ReadAll(w.At(row.newFile)), cleanNew);
            expected.push_back(row.newFile);
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(w.Files(), expected);
    };
    const std::vector<long> points = KillPoints(writes);
    std::atomic<size_t> next = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < points.size();) killAt(points[i]);
        });
    for (auto& t : workers) t.join();
    std::printf("[ crash    ] %s: %ld writes; of the kills %d left the %s, %d a temporary file\n", row.name, writes,
                changedOrThere.load(), inPlace ? "archive changed" : "new file in place", leftTemporary.load());
}

INSTANTIATE_TEST_SUITE_P(Cli, CrashTest, ::testing::Range(size_t(0), CrashRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string n = CrashRows()[info.param].name;
                             for (auto& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
}  // namespace quillon::test

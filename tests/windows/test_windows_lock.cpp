// The writer lock on Windows: a second holder is refused after its wait, while the file stays
// open to readers and to writes through other handles (the locked byte lies far past its
// end).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/binary_file.h"
#include "core/file_lock.h"
#include "core/file_path.h"

using namespace quillon;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Takes the lock on one scratch file through three cFileLock objects in turn and checks who gets
// it. WriteBytes creates the file and closes its handle before the first lock is tried, returning
// false on a failed open, short write or failed close. The order matters: first must hold the lock
// through both refusals of second and let go before third asks.
bool WriteBytes(const std::string& path, const std::string& bytes) {
    cBinaryFile f(path, cBinaryFile::eMode::Create);
    return f.IsOpen() && f.Write(bytes.data(), bytes.size()) == bytes.size() && f.Close();
}

TEST(WindowsLock, OneHolderAtATimeAndTheFileStaysUsable) {
    wchar_t temp[MAX_PATH + 1] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    // The process id keeps simultaneous runs apart, and the spaces and non-ASCII letters put the
    // UTF-8 path conversion to the test.
    const fs::path root = fs::path(temp) / PathFromUtf8("quillon lock テスト " + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root);
    ASSERT_TRUE(fs::create_directories(root));
    const std::string path = Utf8FromPath(root / "game.afs");
    ASSERT_TRUE(WriteBytes(path, "0123456789"));

    cFileLock first, second;
    ASSERT_EQ(first.Lock(path, 0ms), cFileLock::eResult::Locked) << first.Error();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(second.Lock(path, 200ms), cFileLock::eResult::Busy);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    {
        cBinaryFile rw(path, cBinaryFile::eMode::ReadWrite);
        ASSERT_TRUE(rw.IsOpen());
        char b[10];
        EXPECT_EQ(rw.Read(b, sizeof b), sizeof b);
        EXPECT_TRUE(rw.Seek(2));
        EXPECT_EQ(rw.Write("ab", 2), 2u);
        EXPECT_TRUE(rw.Close());
    }
    // Closing rw must not have released the lock that first holds.
    EXPECT_EQ(second.Lock(path, 0ms), cFileLock::eResult::Busy);
    first.Unlock();
    cFileLock third;
    EXPECT_EQ(third.Lock(path, 0ms), cFileLock::eResult::Locked);
    third.Unlock();
    std::error_code ec;
    // With an error code, a failed clean-up does not throw and fail the test.
    fs::remove_all(root, ec);
}

}  // namespace

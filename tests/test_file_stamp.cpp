// cFileStamp: a file is the stamped one only while its identity, size, time and first bytes
// are as they were; the document stamps its file when it opens it and again after its own
// writes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/document.h"
#include "app/file_stamp.h"
#include "core/binary_file.h"
#include "support/object_fixtures.h"

namespace quillon::test {
namespace {
using namespace quillon::objtest;
namespace fs = std::filesystem;

// Each row of the first test's table gets a fresh 100-byte file in its own temporary folder: the
// file is stamped, changed in one way, and the answer of Check is compared with the expected one.
// The second test reaches the stamp through cDocument, where a write to the stream leaves the old
// stamp in force until Restamp is called. Both work on real files, so the order of stamping,
// changing and checking is what gives each expectation its meaning.
TEST(FileStamp, TellsEveryKindOfChangeFromNone) {
    struct tCase {
        const char* what;
        std::function<void(const fs::path&)> change;
        cFileStamp::eCheck expected;
    };
    // Puts the modification time back after the write, so a Changed answer has to come from some
    // other property.
    const auto keepTime = [](const fs::path& p, const std::function<void()>& write) {
        const auto time = fs::last_write_time(p);
        write();
        fs::last_write_time(p, time);
    };
    const std::vector<tCase> cases = {
        {"nothing", [](const fs::path&) {}, cFileStamp::eCheck::Same},
        {"read only", [](const fs::path& p) { ReadAll(p); }, cFileStamp::eCheck::Same},
        {"a byte of the head, time kept",
         [&](const fs::path& p) {
             keepTime(p, [&] {
                 auto b = ReadAll(p);
                 // Offset 3 lies within the 16 bytes passed to Take, and the length stays 100, so
                 // only the content can give this change away.
                 b[3] ^= 1;
                 WriteAll(p, b);
             });
         },
         cFileStamp::eCheck::Changed},
        {"another time", [](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(1)); },
         cFileStamp::eCheck::Changed},
        {"one byte longer, time kept",
         [&](const fs::path& p) { keepTime(p, [&] { fs::resize_file(p, 101); }); },
         cFileStamp::eCheck::Changed},
        {"replaced by a copy of itself, time kept",
         [](const fs::path& p) {
             const auto time = fs::last_write_time(p);
             const fs::path other = p.string() + ".new";
             // The copy is made while the original still exists, so it is a different file on
             // disk; after the rename, name, size, bytes and time all match and only the identity
             // differs.
             WriteAll(other, ReadAll(p));
             fs::last_write_time(other, time);
             fs::rename(other, p);
         },
         cFileStamp::eCheck::Changed},
        {"removed", [](const fs::path& p) { fs::remove(p); }, cFileStamp::eCheck::Changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cTempDir dir;
        const fs::path file = dir / "game.afs";
        WriteAll(file, Pattern(100, 7));
        cFileStamp stamp;
        ASSERT_TRUE(stamp.Take(file.string(), 16));
        c.change(file);
        EXPECT_EQ(stamp.Check(), c.expected);
    }
    // A stamp that was never taken answers Unreadable, unlike the removed file above, which had a
    // stamp and answers Changed.
    cFileStamp none;
    EXPECT_FALSE(none.Take("/nonexistent/quillon/file", 16));
    EXPECT_EQ(none.Check(), cFileStamp::eCheck::Unreadable);
}

// The document's stamp: taken at Open, kept over Close, taken again after its own writes.
TEST(FileStamp, TheDocumentStampsItsFileAndItsOwnWrites) {
    cTempDir dir;
    const fs::path file = dir / "x.xpr";
    WriteAll(file, Pattern(300, 1));
    cDocument doc;
    ASSERT_TRUE(doc.Open(file.string()).IsOk());
    EXPECT_EQ(doc.CheckOnDisk(), cFileStamp::eCheck::Same);
    const uint8_t byte = 9;
    ASSERT_TRUE(doc.Stream().Seek(10));
    ASSERT_EQ(doc.Stream().Write(&byte, 1), 1u);
    // A write soon after Open can fall within the same clock tick, so a full second is added to
    // make the difference certain.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));  // as the write may move it
    EXPECT_EQ(doc.CheckOnDisk(), cFileStamp::eCheck::Changed);
    doc.Restamp();
    EXPECT_EQ(doc.CheckOnDisk(), cFileStamp::eCheck::Same);
    doc.Close();
    EXPECT_EQ(doc.CheckOnDisk(), cFileStamp::eCheck::Same);
    // Growing from 300 to 301 bytes after Close shows that the kept stamp is compared with the
    // disk again.
    fs::resize_file(file, 301);
    EXPECT_EQ(doc.CheckOnDisk(), cFileStamp::eCheck::Changed);
}

}  // namespace
}  // namespace quillon::test

// cDocument::Open: the kind of every file it is given, and why one is not opened.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/document.h"
#include "support/object_fixtures.h"

namespace quillon::test {
namespace {
using namespace quillon::objtest;

TEST(Document, OpenSaysWhyAFileIsNotOpenedByKind) {
    cTempDir dir;
    WriteAll(dir / "stage.xpr", {1, 2, 3});
    WriteAll(dir / "notes.txt", {'h', 'i'});
    // Starts like an archive, but its table runs past the end of the file.
    WriteAll(dir / "bad.afs", {'A', 'F', 'S', 0, 0xff, 0xff, 0, 0, 1, 2, 3, 4});
    std::filesystem::create_directories(dir / "folder.afs");
    struct tCase {
        const char* name;
        eCause cause;
        bool open;         // the stream stays open
        bool keepsPath;    // the path is kept
        const char* says;  // part of the reason
    };
    const tCase cases[] = {
        {"stage.xpr", eCause::None, true, true, ""},
        {"notes.txt", eCause::NotThisFormat, false, false, "not an afs archive"},
        {"bad.afs", eCause::Damaged, false, true, ""},
        {"missing.afs", eCause::CannotOpen, false, true, std::strerror(ENOENT)},
        {"folder.afs", eCause::CannotOpen, false, true, ""},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.name);
        cDocument doc;
        const std::string path = (dir / c.name).string();
        const tReadResult r = doc.Open(path);
        EXPECT_EQ(r.cause, c.cause);
        EXPECT_EQ(r.IsOk(), c.cause == eCause::None);
        EXPECT_EQ(r.status, c.cause == eCause::None            ? eReadStatus::Ok
                            : c.cause == eCause::NotThisFormat ? eReadStatus::NotThisFormat
                                                               : eReadStatus::Damaged);
        EXPECT_NE(r.reason.find(c.says), std::string::npos) << r.reason;
        EXPECT_EQ(r.IsOk(), r.reason.empty()) << r.reason;
        EXPECT_EQ(doc.Stream().IsOpen(), c.open);
        EXPECT_EQ(doc.Path(), c.keepsPath ? path : std::string());
    }
}

}  // namespace
}  // namespace quillon::test

// Renaming an archive object: which names are refused and why, the write of only the name
// bytes of its directory entry, and quillon-cli set-entry --name with its undo.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/property_commands.h"
#include "support/run_program.h"
#include "support/texcmd_fixtures.h"

namespace quillon::test {
namespace {

// Exercises renaming at three levels: the verdict of NameRefusal alone, RenameObject on an open
// document, and the command-line program run as a separate process. The tests build the same
// three-object archive and, except where the directory is removed, rename object 2, so objects 0
// and 1 supply the names that collide. Where a write could happen, the file's bytes are compared
// with a copy taken beforehand, so a stray change is caught even when the message or exit code is
// right.
const std::vector<tAfsObject> kObjects = {{"a.bin", std::vector<uint8_t>(100, 1)},
                                          {"stage1\\tex.xpr", std::vector<uint8_t>(200, 2)},
                                          {"b.bin", std::vector<uint8_t>(300, 3)}};

TEST(RenameObject, NamesThatAreRefusedAndWhy) {
    cCmdFixture fx;
    fx.Open("t.afs", BuildAfs(kObjects));
    // The two lengths on either side of the limit: 31 bytes leave room for one zero in the 32-byte
    // name field, 32 would fill it.
    const std::string longest(31, 'n'), tooLong(32, 'n');
    const std::string unsafe = "cannot be used as a file name";
    const struct {
        std::string name;
        std::string refusal;  // "" when the name is taken; else a part of the refusal
    } cases[] = {
        {"c.bin", ""},
        {"b.bin", ""},  // its own name
        {"B.BIN", ""},  // its own name in other letters
        {"stage1/other.xpr", ""},
        {longest, ""},
        {tooLong, "The name \"" + tooLong + "\" is 32 bytes long; an object's name takes at most 31."},
        {"A.bin", "Object 0 is named \"a.bin\" already; two objects cannot share a name."},
        {"STAGE1/tex.xpr", "Object 1 is named \"stage1\\tex.xpr\" already; two objects cannot share a name."},
        {"", unsafe},
        {"..", unsafe},
        {"x\\..\\b.bin", unsafe},
        {"stage1/", unsafe},
        {"C:b.bin", unsafe},
        {"b\t.bin", unsafe},
        {"b\x7f.bin", unsafe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Index 2 is the object being renamed, so "B.BIN" meets only itself and passes, while
        // "A.bin" meets object 0. "STAGE1/tex.xpr" shows that the comparison ignores both letter
        // case and the kind of slash.
        const std::optional<std::string> why = NameRefusal(fx.doc.Archive(), 2, c.name);
        if (c.refusal.empty()) {
            EXPECT_FALSE(why) << *why;
        } else {
            // An assertion, because the next line dereferences the optional. A failure here ends
            // the whole test, not just this case.
            ASSERT_TRUE(why);
            EXPECT_NE(why->find(c.refusal), std::string::npos) << *why;
        }
    }
}

TEST(RenameObject, WritesOnlyTheNameBytesAndRefusesWithoutWriting) {
    cCmdFixture fx;
    fx.Open("t.afs", BuildAfs(kObjects));
    const std::vector<uint8_t> before = fx.Bytes();
    // Entry 2 starts two whole entries into the directory, and its name field comes first, so this
    // is also the position of the name's first byte.
    const size_t at = fx.doc.Archive().DirectoryOffset() + 2 * AfsDirEntry::kBytes;

    ASSERT_FALSE(RenameObject(fx.desktop, fx.doc, 2, "a.bin"));
    EXPECT_EQ(fx.desktop.Texts(),
              std::vector<std::string>{"Object 0 is named \"a.bin\" already; two objects cannot share a name."});
    EXPECT_EQ(fx.desktop.messages[0].caption, "Error");
    EXPECT_EQ(fx.doc.Archive().Directory()[2].Name(), "b.bin");
    EXPECT_EQ(fx.Bytes(), before);

    // The refusal's message is still in the list and would fail the check that a successful rename
    // says nothing.
    fx.desktop.messages.clear();
    ASSERT_TRUE(RenameObject(fx.desktop, fx.doc, 2, "c"));
    EXPECT_TRUE(fx.desktop.messages.empty());
    // The fixture reads its bytes from the file, so anything still buffered in the stream has to
    // reach it first.
    fx.doc.Stream().Flush();
    std::vector<uint8_t> want = before;
    // The expected field is 'c' followed by 31 zeros, so a leftover ".bin" from the longer old
    // name would fail the comparison.
    std::fill(want.begin() + std::ptrdiff_t(at), want.begin() + std::ptrdiff_t(at + 32), 0);
    want[at] = 'c';
    EXPECT_EQ(fx.Bytes(), want);
    EXPECT_EQ(fx.doc.Archive().Directory()[2].Name(), "c");
}

TEST(RenameObject, AnArchiveWithoutADirectoryHasNoNameToWrite) {
    cCmdFixture fx;
    fx.Open("t.afs", BuildAfs(kObjects));
    // The directory pointer before object 0 made 0: no name directory.
    std::vector<uint8_t> bytes = fx.Bytes();
    // Taken while the intact archive is still loaded, since the offset is needed to build the
    // damaged copy that replaces it.
    const size_t pointer = fx.doc.Archive().PointerOffset();
    std::fill(bytes.begin() + std::ptrdiff_t(pointer), bytes.begin() + std::ptrdiff_t(pointer + 8), 0);
    fx.Open("t.afs", bytes);
    // Confirms that the zeroed pointer had its effect; otherwise the refusal below could have
    // another cause.
    ASSERT_FALSE(fx.doc.Archive().HasDirectory());
    EXPECT_FALSE(RenameObject(fx.desktop, fx.doc, 1, "x.xpr"));
    ASSERT_EQ(fx.desktop.messages.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so the message may go on
    // after this sentence.
    EXPECT_EQ(fx.desktop.messages[0].text.rfind("This archive has no name directory.", 0), 0u);
    EXPECT_EQ(fx.Bytes(), bytes);
}

TEST(RenameObjectCli, SetEntryNameWritesTheNameAndUndoTakesItBack) {
    cCmdFixture fx;
    fx.Open("t.afs", BuildAfs(kObjects));
    fx.doc.Close();
    const std::string archive = fx.Path();
    const std::vector<uint8_t> before = fx.Bytes();
    // The state folder lies under the fixture's own root and every run gets the same one, so the
    // later undo, a separate process, looks where set-entry did.
    const tRunOptions env{false, {"XDG_STATE_HOME=" + fx.Root() + "/state"}};
    auto cli = [&](std::vector<std::string> args) {
        args.insert(args.begin(), QUILLON_CLI_PATH);
        return RunProgram(args, env);
    };

    // The refused name is paired with a new length, so the command has to settle the refusal
    // before it writes either value.
    const tRunResult refused = cli({"set-entry", archive, "2", "--name", "STAGE1/tex.xpr", "--length", "7"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "Error: Object 1 is named \"stage1\\tex.xpr\" already; two objects cannot share a name.\n");
    EXPECT_EQ(fx.Bytes(), before) << "the length was written although the name was refused";
    EXPECT_EQ(cli({"set-entry", archive, "2", "--name", std::string(32, 'n')}).exitCode, 1);
    EXPECT_EQ(fx.Bytes(), before);

    const tRunResult r = cli({"set-entry", archive, "2", "--name", "stage1\\b.bin", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["entry"]["name"], "stage1\\b.bin");
    std::vector<uint8_t> renamed = fx.Bytes();
    // A second fixture parses the renamed bytes, which leaves the first document closed while the
    // undo below runs on its file.
    cCmdFixture check;
    check.Open("t.afs", renamed);
    EXPECT_EQ(check.doc.Archive().Directory()[2].Name(), "stage1\\b.bin");
    EXPECT_EQ(check.doc.Archive().Directory()[2].length, 300u);
    // Only the entry's 32 name bytes differ.
    const size_t at = check.doc.Archive().DirectoryOffset() + 2 * AfsDirEntry::kBytes;
    for (size_t i = 0; i < before.size(); ++i)
        if (i < at || i >= at + AfsDirEntry::kNameBytes) {
            ASSERT_EQ(before[i], renamed[i]) << "byte " << i;
        }

    const tRunResult undo = cli({"undo", archive});
    ASSERT_EQ(undo.exitCode, 0) << undo.err;
    EXPECT_EQ(undo.out, "Undo: Undid \"Rename of object 2 from b.bin to stage1\\b.bin\".\n");
    EXPECT_EQ(fx.Bytes(), before);
}

}  // namespace
}  // namespace quillon::test

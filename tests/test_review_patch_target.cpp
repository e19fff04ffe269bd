// Generate Patch writes the patch file the user names in a save chooser that does not ask
// before replacing a file. Naming the file the patch is made from (the open file, or the
// original it is compared with) would truncate it while it is being read.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/patch_commands.h"
#include "support/patch_fixtures.h"
#include "support/scripted_desktop.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

// Runs GeneratePatch with a target that is one of its own two sources, first for a whole open file
// and then for one object of an archive. The scripted desktop's file list holds the original first
// and the target second. Each test tries both collisions, and after closing the document it
// compares both files with the bytes written at the start of the round, so a truncated source
// shows up even if the right message appeared.
TEST(ReviewPatchTarget, GeneratingIntoOneOfItsOwnSourcesIsRefused) {
    cScratchDir dir;
    fs::create_directories(dir.Path() / "orig");
    const tBytes orig = PatternBytes(3000, 5);
    tBytes mod = orig;
    mod[10] ^= 0xFF;
    const std::string open = dir.File("model.xpr"), original = (dir.Path() / "orig" / "model.xpr").string();
    for (const std::string& target : {open, original}) {
        SCOPED_TRACE(target);
        // Both files are written afresh in each round, so damage done in the first cannot carry
        // over into the second.
        WriteBytes(open, mod);
        WriteBytes(original, orig);
        cScriptedDesktop desktop;
        cDocument doc;
        ASSERT_TRUE(doc.Open(open).IsOk());
        std::vector<std::string> reopened;
        tCommandContext ctx{.desktop = desktop,
                            .doc = doc,
                            .openFile =
                                [&](const std::string& p) {
                                    reopened.push_back(p);
                                    doc.Open(p);
                                },
                            .kind = kKindXprRoot,
                            .itemText = open};
        desktop.files = {original, target};
        GeneratePatch(ctx);
        ASSERT_FALSE(desktop.messages.empty());
        EXPECT_NE(desktop.messages.back().text.find("is one of the files the patch is made from"), std::string::npos)
            << desktop.messages.back().text;
        // Even a refused command must hand the open file back through openFile, exactly once and
        // under the same path.
        EXPECT_EQ(reopened, std::vector<std::string>{open});
        doc.Close();
        EXPECT_EQ(ReadBytes(open), mod);
        EXPECT_EQ(ReadBytes(original), orig);
    }
}

// The archive counterpart: the patch covers a single object, but the target is still refused by
// comparing it with the archive files.
TEST(ReviewPatchTarget, GeneratingForAnObjectIntoEitherArchiveIsRefused) {
    cScratchDir dir;
    std::vector<tPatchObject> objects = {{"a.bin", PatternBytes(3000, 1)}, {"b.bin", PatternBytes(500, 2)}};
    const tBytes orig = BuildPatchAfs(objects);
    // Flipped between the two builds, so the archives differ inside object 0, which is the one
    // chosen below as the subobject.
    objects[0].bytes[7] ^= 0xFF;
    const tBytes mod = BuildPatchAfs(objects);
    const std::string open = dir.File("game.afs"), original = dir.File("orig.afs");
    for (const std::string& target : {open, original}) {
        SCOPED_TRACE(target);
        WriteBytes(open, mod);
        WriteBytes(original, orig);
        cScriptedDesktop desktop;
        cDocument doc;
        ASSERT_TRUE(doc.Open(open).IsOk());
        tCommandContext ctx{.desktop = desktop, .doc = doc, .openFile = [&](const std::string& p) { doc.Open(p); }};
        desktop.files = {original, target};
        desktop.subobjects = {0};
        GeneratePatch(ctx);
        ASSERT_FALSE(desktop.messages.empty());
        EXPECT_NE(desktop.messages.back().text.find("is one of the files the patch is made from"), std::string::npos)
            << desktop.messages.back().text;
        // Here only the end state counts: the archive must be open after the refusal, however
        // often openFile was called.
        EXPECT_TRUE(doc.Stream().IsOpen());
        doc.Close();
        EXPECT_EQ(ReadBytes(open), mod);
        EXPECT_EQ(ReadBytes(original), orig);
    }
}

}  // namespace
}  // namespace quillon::test

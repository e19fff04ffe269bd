// XPR Tune's work without the window: cXprTuneTool driven through the scripted desktop on
// XPRs built in code, the file compared byte for byte before and after.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/document.h"
#include "app/xpr_tune_tool.h"
#include "core/le.h"
#include "support/scripted_desktop.h"
#include "support/xprtune_fixtures.h"
#include "xpr_test_util.h"

namespace quillon::test {
namespace {

using eFlag = tTransparency::eFlag;

std::set<size_t> Changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::set<size_t> out;
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        if (i >= a.size() || i >= b.size() || a[i] != b[i]) out.insert(i);
    return out;
}

// Some bytes changed, all of them inside [from, from + n).
bool ChangedWithin(const std::set<size_t>& changed, size_t from, size_t n) {
    if (changed.empty()) return false;
    for (size_t i : changed)
        if (i < from || i >= from + n) return false;
    return true;
}

class XprTuneTool : public ::testing::Test {
protected:
    // A loose XPR file opened by the tool.
    void OpenLoose(const std::vector<uint8_t>& bytes) {
        path = dir.File("tune.xpr");
        WriteFile(path, bytes);
        ASSERT_TRUE(tool.OpenLooseFile(path));
        before = ReadFile(path);
    }
    std::vector<uint8_t> Now() { return ReadFile(path); }

    cXprScratchDir dir;
    std::string path;
    std::vector<uint8_t> before;
    cScriptedDesktop desktop;
    cXprTuneTool tool{desktop, false};
};

TEST_F(XprTuneTool, ApplyChangesTypeAndHeightOfAnArchiveObjectInPlace) {
    std::vector<uint32_t> offsets;
    path = dir.File("a.afs");
    WriteFile(path, BuildAfs({{"junk.bin", std::vector<uint8_t>(64, 0xFF)}, {"stage.xpr", TuneXpr(false)}}, &offsets));
    before = ReadFile(path);
    cDocument doc;
    ASSERT_TRUE(doc.Open(path).IsOk());
    ASSERT_TRUE(tool.Open(doc, 1));
    EXPECT_EQ(tool.Name(), "stage.xpr");
    ASSERT_EQ(tool.TextureCount(), 4);

    ASSERT_TRUE(tool.Select(0));
    EXPECT_TRUE(tool.ChooseHeight(cXprTuneTool::SizeChoice(128)));
    EXPECT_TRUE(tool.ChooseType("DXT4"));
    EXPECT_TRUE(tool.Pending().changed);
    const std::vector<std::string> lines = tool.Apply();
    EXPECT_EQ(lines, (std::vector<std::string>{"Working on image 0", "Changing image type to DXT4",
                                                "Changing image height to 128"}));
    EXPECT_EQ(desktop.Log(),
              std::vector<std::string>{
                  "Work done: Working on image 0\rChanging image type to DXT4\rChanging image height to 128\r"});
    EXPECT_FALSE(tool.Pending().changed);

    // Only the format word of the texture changed; the row shows it from memory.
    doc.Stream().Flush();
    const size_t formatWord = offsets[1] + tool.Xpr().Textures()[0].headerPos + 8;
    EXPECT_TRUE(ChangedWithin(Changed(before, ReadFile(path)), formatWord, 4));
    const uint32_t word = le::U32(&ReadFile(path)[formatWord]);
    EXPECT_EQ((word >> 8) & 0xFF, 0x0Fu);  // DXT4
    EXPECT_EQ((word >> 24) & 0xF, 7u);     // height 1 << 7
    const tXprTuneRow row = tool.Row(0);
    EXPECT_EQ(row.type, "DXT4");
    EXPECT_EQ(row.width, 256u);
    EXPECT_EQ(row.height, 128u);
}

TEST_F(XprTuneTool, RefusedChoicesAndARefusedSizeChangeWriteNothing) {
    OpenLoose(TuneXpr(false));
    EXPECT_TRUE(tool.Apply().empty());  // no current texture
    EXPECT_FALSE(tool.Select(4));
    ASSERT_TRUE(tool.Select(0));
    // Choices the lists do not offer leave nothing pending.
    EXPECT_FALSE(tool.ChooseWidth(0));
    EXPECT_FALSE(tool.ChooseWidth(14));
    EXPECT_FALSE(tool.ChooseHeight(-1));
    EXPECT_FALSE(tool.ChooseType("DXT3"));
    EXPECT_FALSE(tool.Pending().changed);
    EXPECT_EQ(cXprTuneTool::SizeChoice(4096), 13);
    EXPECT_EQ(cXprTuneTool::SizeChoice(3), 0);

    // 512 x 256 DXT1 is twice the size: refused, and the pending flag is not written either.
    EXPECT_TRUE(tool.ChooseWidth(cXprTuneTool::SizeChoice(512)));
    tool.SetTransparency(true);
    EXPECT_TRUE(tool.Apply().empty());
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].caption, "Unable to apply changes");
    EXPECT_EQ(desktop.messages[0].text,
              "Old image size is 32768 new size is 65536. Not applying changes. You must make new image size the same "
              "as old size. All changes aborted");
    EXPECT_EQ(Now(), before);
    EXPECT_FALSE(tool.Pending().changed);
    EXPECT_EQ(tool.Row(0).width, 256u);
}

TEST_F(XprTuneTool, ImportDdsReplacesThePixelsOrRefusesAnotherShape) {
    OpenLoose(TuneXpr(false));
    ASSERT_TRUE(tool.Select(0));
    std::vector<uint8_t> dds = tool.Xpr().Textures()[0].BuildDdsImage();
    for (size_t i = 128; i < dds.size(); ++i) dds[i] = uint8_t(i * 7);
    std::vector<uint8_t> twoMips = dds;
    le::Put32(&twoMips[28], 2);
    WriteFile(dir.File("in.dds"), dds);
    WriteFile(dir.File("mips.dds"), twoMips);

    EXPECT_FALSE(tool.ImportDdsFile(dir.File("mips.dds")));
    EXPECT_EQ(desktop.Log(), std::vector<std::string>{
                                 "Unable to apply changes: Old image (256x256)(32768)[DXT1] m(1)\rNew image "
                                 "(256x256)(32768)[DXT1] m(2)\rImages are not the same dimensions.\rImport not done."});
    EXPECT_EQ(Now(), before);

    desktop.messages.clear();
    desktop.files.push_back(dir.File("in.dds"));
    EXPECT_TRUE(tool.ImportDds());
    ASSERT_EQ(desktop.fileRequests.size(), 1u);
    EXPECT_FALSE(desktop.fileRequests[0].save);
    EXPECT_EQ(desktop.fileRequests[0].filter, "DDS Files (*.dds)|*.dds|All Files (*.*)|*.*||");
    EXPECT_TRUE(desktop.messages.empty());
    const size_t at = tool.Xpr().HeaderSize() + tool.Xpr().Textures()[0].dataOffset;
    const auto after = Now();
    EXPECT_TRUE(ChangedWithin(Changed(before, after), at, 32768));
    EXPECT_TRUE(std::equal(dds.begin() + 128, dds.end(), after.begin() + std::ptrdiff_t(at)));
    // The loose file was read again: the tool holds the new pixels.
    EXPECT_EQ(tool.Xpr().Textures()[0].Pixels(), std::vector<uint8_t>(dds.begin() + 128, dds.end()));
}

// The typed state and the check boxes made from it, written through Apply and read back from
// the file, in both layouts.
TEST_F(XprTuneTool, TransparencyFlagsRoundTrip) {
    for (bool doa3 : {false, true}) {
        SCOPED_TRACE(doa3 ? "DOA3" : "standard");
        desktop.messages.clear();
        cXprTuneTool t(desktop, doa3);
        path = dir.File(doa3 ? "doa3.xpr" : "standard.xpr");
        WriteFile(path, TuneXpr(doa3));
        before = ReadFile(path);
        ASSERT_TRUE(t.OpenLooseFile(path));

        // Two materials with the flag on: the state says so, the box stays clear.
        const tTransparency two = t.Transparency(1, false);
        EXPECT_EQ(two.users, 2);
        EXPECT_EQ(two.flag, eFlag::On);
        EXPECT_EQ(two.Text(), "yes(2)");
        EXPECT_EQ(t.Flags(1), (tXprTuneFlags{false, false}));
        EXPECT_EQ(t.Transparency(3, false).flag, eFlag::Mixed);
        EXPECT_EQ(t.Transparency(2, true).Text(), doa3 ? "?,?,?" : "no");

        ASSERT_TRUE(t.Select(0));
        EXPECT_EQ(t.Flags(0), (tXprTuneFlags{false, false}));
        t.SetTransparency(true);
        t.SetTransparency256(true);
        using tLines = std::vector<std::string>;
        const tLines set = doa3 ? tLines{"Working on image 0", "Anding bit 1 of Transparency flags"}
                                : tLines{"Working on image 0", "Setting 256 Transparency flag",
                                         "Setting Transparency flag"};
        EXPECT_EQ(t.Apply(), set);
        // A new tool reads the flags back from the file.
        cXprTuneTool again(desktop, doa3);
        ASSERT_TRUE(again.OpenLooseFile(path));
        const tXprTuneRow row = again.Row(0);
        EXPECT_EQ(row.transparent.users, 1);
        EXPECT_EQ(row.transparent.flag, eFlag::On);
        EXPECT_EQ(row.transparent256.listsWords, doa3);
        EXPECT_EQ(row.transparent256.Text(), doa3 ? "1,1,1" : "yes");
        EXPECT_EQ(again.Flags(0), (tXprTuneFlags{true, !doa3}));

        // Clearing both gives the file back as it was.
        ASSERT_TRUE(t.Select(0));
        t.SetTransparency(false);
        t.SetTransparency256(false);
        const tLines clear =
            doa3 ? tLines{"Working on image 0", "Clearing bit 1 of Transparency flags",
                          "Setting Transparency flags to 0"}
                 : tLines{"Working on image 0", "Clearing 256 Transparency flag", "Clearing Transparency flag"};
        EXPECT_EQ(t.Apply(), clear);
        EXPECT_EQ(t.Flags(0), (tXprTuneFlags{false, false}));
        EXPECT_EQ(ReadFile(path), before);
    }
}

// Material blocks 120 bytes apart: word 30 of each block but the last is the next block's
// marker. A flag edit that would write there aborts the whole Apply, the size change and the
// other flag edit included, and names the material; the last block's flag is written.
TEST_F(XprTuneTool, AFlagEditIntoAnotherBlockAbortsTheWholeApply) {
    uint32_t chainAt = 0;
    OpenLoose(ChainXpr(120, chainAt));
    ASSERT_TRUE(tool.Select(0));
    EXPECT_TRUE(tool.ChooseType("DXT4"));
    EXPECT_TRUE(tool.ChooseHeight(cXprTuneTool::SizeChoice(2)));  // 8 bytes, as the 4 x 4 DXT1
    tool.SetTransparency256(true);  // bit 0 of word 0 of block 0 lies in no other block
    tool.SetTransparency(true);
    EXPECT_TRUE(tool.Apply().empty());
    EXPECT_EQ(desktop.Log(), std::vector<std::string>{
                                 "Unable to apply changes: The transparency flags of material 0 of mesh 0 lie inside "
                                 "another material block and cannot be written. All changes aborted"});
    EXPECT_EQ(Now(), before);
    EXPECT_FALSE(tool.Pending().changed);

    desktop.messages.clear();
    ASSERT_TRUE(tool.Select(3));
    tool.SetTransparency(true);
    EXPECT_EQ(tool.Apply(), (std::vector<std::string>{"Working on image 3", "Setting Transparency flag"}));
    EXPECT_EQ(Changed(before, Now()), (std::set<size_t>{chainAt + 3 * 120 + 120}));
    EXPECT_EQ(tool.Transparency(3, false).Text(), "yes");
    EXPECT_EQ(tool.Xpr().UserData().at(0).meshes.at(0).materials.size(), 4u);
}

TEST_F(XprTuneTool, ALooseFileThatCannotBeOpenedAgainIsDropped) {
    // The undo history off: with it, a file that is gone cannot be saved from and the
    // change is not made at all.
    desktop.settings.SetInt(kUndoHistoryKey, 0);
    OpenLoose(TuneXpr(false));
    int dropped = 0;
    tool.SetDroppedHandler([&] {
        ++dropped;
        EXPECT_EQ(desktop.messages.size(), 1u);  // "Work done", not yet "Error opening file"
    });
    ASSERT_TRUE(tool.Select(0));
    tool.SetTransparency(true);
    std::filesystem::remove(path);
    EXPECT_EQ(tool.Apply().size(), 2u);
    EXPECT_EQ(desktop.Log(), (std::vector<std::string>{"Work done: Working on image 0\rSetting Transparency flag\r",
                                                       "Error: Error opening file"}));
    EXPECT_EQ(dropped, 1);
    EXPECT_FALSE(tool.IsOpen());
    EXPECT_EQ(tool.TextureCount(), 0);
    EXPECT_FALSE(tool.HasCurrent());
}

}  // namespace
}  // namespace quillon::test

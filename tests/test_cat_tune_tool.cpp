// Cat Tune's work without the sheet: cCatTuneTool driven through the scripted desktop on
// CAT files built in code, and the texts of its number fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/cat_tune_tool.h"
#include "app/command_context.h"
#include "app/document.h"
#include "app/object_tree.h"
#include "core/le.h"
#include "support/afs_builder.h"
#include "support/cat_builder.h"
#include "support/scripted_desktop.h"

namespace quillon::test {
namespace {

using fixture::cCatBuilder;
namespace fs = std::filesystem;

// One option row puts records 0, 1 and 2 at 20 + 8 + 8 = 36, 116 and 196. The tool edits the file
// that doc holds open, and `before` keeps the bytes as first written for comparison.
class CatTuneTool : public ::testing::Test {
protected:
    void SetUp() override {
        cCatBuilder b;
        b.Row(4, 4).Material(0x11111111, 1, 0.25f).Material(0x22222222, 2, 0.5f).Material(0, 3, 0.75f);
        before = b.Build();
        fixture::WriteBytes(path, before);
        ASSERT_TRUE(doc.Open(path.string()).IsOk());
        ASSERT_TRUE(tool.Load(doc, kKindCatRoot));
    }
    void TearDown() override {
        doc.Close();
        fs::remove_all(dir);
    }
    std::vector<uint8_t> Now() {
        // The tool's writes go through the document's stream, so its buffer must be emptied before
        // the file is read by path.
        doc.Stream().Flush();
        return fixture::ReadBytes(path);
    }

    // Members are built in the order declared and destroyed in reverse: path needs dir, and the
    // tool is given desktop, so both must stay ahead of their users.
    fs::path dir = fixture::TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path path = dir / "suit.cat";
    std::vector<uint8_t> before;
    cDocument doc;
    cScriptedDesktop desktop;
    cCatTuneTool tool{desktop};
};

TEST_F(CatTuneTool, EditsByNameWriteOnlyThatRecord) {
    ASSERT_EQ(tool.RecordCount(), 3u);
    EXPECT_EQ(tool.Text(1, cCatTuneTool::kColour), "0x22222222");
    EXPECT_EQ(tool.Text(1, cCatTuneTool::kChannel0 + 1), "0.51");
    EXPECT_FALSE(tool.AnyModified());

    EXPECT_FALSE(tool.EditByName(1, "Glow", "1"));
    EXPECT_FALSE(tool.AnyModified());
    EXPECT_TRUE(tool.EditByName(1, "ambient G", "0.875"));
    // Colour text is read as hexadecimal even without a prefix, and is shown again with 0x and
    // eight digits.
    EXPECT_TRUE(tool.EditByName(1, "color", "ff"));
    EXPECT_EQ(tool.Text(1, cCatTuneTool::kColour), "0x000000ff");
    EXPECT_TRUE(tool.IsModified(1));
    EXPECT_FALSE(tool.IsModified(0));

    EXPECT_TRUE(tool.WriteChanged());
    EXPECT_TRUE(desktop.messages.empty());
    // The expected record starts from the original bytes and changes two fields only. A tool that
    // wrote every field back from its rounded text could alter the others and fail here.
    CatMaterial expected = CatMaterial::FromBytes(&before[tool.Cat().MaterialOffset(1)]);
    expected.SetChannel(5, 0.875f);
    expected.SetColour(0xff);
    std::vector<uint8_t> file = before;
    std::copy(expected.bytes.begin(), expected.bytes.end(), file.begin() + long(tool.Cat().MaterialOffset(1)));
    EXPECT_EQ(Now(), file);  // every other field of record 1 keeps its exact bytes
    // cCatFile::WriteMaterial leaves the list in memory alone, so the tool has to update it after
    // a write.
    EXPECT_EQ(tool.Cat().Materials()[1], expected);
    EXPECT_FALSE(tool.AnyModified());
    EXPECT_EQ(tool.ShownText(1, cCatTuneTool::kChannel0 + 5), "0.875");
}

TEST_F(CatTuneTool, ANumberFieldWithoutANumberIsRefusedBeforeAnythingIsWritten) {
    tool.Edit(0, cCatTuneTool::kA, "99");
    tool.Edit(1, cCatTuneTool::kPower, "abc");
    tool.Edit(2, cCatTuneTool::kId, "4");
    // Starting at 99 tells a callback that never ran from one that ran before the message, which
    // stores 0.
    size_t messagesWhenShown = 99;
    cCatTuneTool::tRefusal refused;
    EXPECT_FALSE(tool.WriteChanged([&](const cCatTuneTool::tRefusal&) { messagesWhenShown = desktop.messages.size(); },
                                   &refused));
    EXPECT_EQ(messagesWhenShown, 0u);  // the view shows the record before the message
    EXPECT_EQ(refused.record, 1u);
    EXPECT_EQ(refused.field, int(cCatTuneTool::kPower));
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, "Please enter a number.");
    EXPECT_EQ(desktop.messages[0].icon, eIcon::Warning);
    // Record 0 went out before the refusal; 1 and 2 did not.
    auto now = Now();
    EXPECT_EQ(le::U32(&now[tool.Cat().MaterialOffset(0) + 8]), 99u);
    EXPECT_TRUE(std::equal(now.begin() + long(tool.Cat().MaterialOffset(1)), now.end(),
                           before.begin() + long(tool.Cat().MaterialOffset(1))));
    // Records are written in order and the refusal at record 1 stops the loop. The unwritten
    // edits, record 2's valid one included, stay marked as modified.
    EXPECT_TRUE(tool.IsModified(1));
    EXPECT_TRUE(tool.IsModified(2));
}

// An archive without a name directory: its CAT object is told by its content, gets a .cat
// name, sits in the tree with the CAT picture and Cat Tune, and is edited in place.
TEST(CatTuneWithoutNames, ACatObjectOfAnArchiveWithoutADirectoryIsACat) {
    const fs::path dir = fixture::TempDir("CatTuneWithoutNames");
    cCatBuilder cat;
    cat.Row(4, 4).Material(0x11111111, 1, 0.25f).Material(0x22222222, 2, 0.5f);
    fixture::cAfsBuilder b;
    b.Layout().withDirectory = false;
    // The filler object comes first so that the CAT object has index 1, the number its made-up
    // name 00001.cat carries.
    b.Add("", std::vector<uint8_t>(100, 0xEE)).Add("", cat.Build());
    const auto before = b.Build();
    const fs::path path = dir / "nodir.afs";
    fixture::WriteBytes(path, before);
    cDocument doc;
    ASSERT_TRUE(doc.Open(path.string()).IsOk());
    ASSERT_FALSE(doc.Archive().HasDirectory());
    EXPECT_EQ(doc.Archive().Directory()[1].Name(), "00001.cat");

    cObjectTree tree;
    tree.BuildArchive(doc.Archive(), path.string());
    const tTreeNode* item = tree.Find("00001.cat");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->kind, 1);
    EXPECT_EQ(tree.PictureFor(*item), kPicCat);
    const auto menu = ContextMenuEntries(item->kind, item->text);
    EXPECT_TRUE(std::any_of(menu.begin(), menu.end(), [](const tMenuEntry& e) { return e.id == kCmdCatBlockProperties; }));

    cScriptedDesktop desktop;
    cCatTuneTool tool(desktop);
    ASSERT_TRUE(tool.Load(doc, item->kind));
    ASSERT_EQ(tool.RecordCount(), 2u);
    tool.Edit(1, cCatTuneTool::kA, "7");
    EXPECT_TRUE(tool.WriteChanged());
    doc.Stream().Flush();
    auto expected = before;
    // MaterialOffset counts from the start of the archive, not of the CAT object, so it can index
    // the whole file's bytes.
    le::Put32(&expected[tool.Cat().MaterialOffset(1) + CatMaterial::kAAt], 7);
    EXPECT_EQ(fixture::ReadBytes(path), expected);
    doc.Close();
    fs::remove_all(dir);
}

// The number texts the fields show and accept.
TEST(CatTuneTexts, NumberTexts) {
    auto bits = [](uint32_t b) {
        // Copying the bits reaches values that a plain conversion from the integer would not give,
        // such as negative zero, the smallest denormal and a NaN with its sign bit set.
        float f;
        std::memcpy(&f, &b, 4);
        return f;
    };
    // Six significant digits are shown, and an exact tie goes away from zero: 939964.5 gives
    // 939965 and -8404.625 gives -8404.63, where rounding ties to even would give 939964 and
    // -8404.62. The sign of zero and of NaN is dropped.
    const struct {
        float value;
        const char* text;
    } shown[] = {
        {0.51f, "0.51"},           {0.123456789f, "0.123457"}, {5.0f, "5"},
        {939964.5f, "939965"},     {-8404.625f, "-8404.63"},   {1e-7f, "1e-07"},
        {1646185.0f, "1.64619e+06"}, {bits(0x80000000u), "0"}, {bits(0x00000001u), "1.4013e-45"},
        {INFINITY, "inf"},         {-INFINITY, "-inf"},        {bits(0xffc00000u), "nan"},
        {999999.5f, "1e+06"},      {0.0001f, "0.0001"},        {123456.0f, "123456"},
    };
    for (const auto& c : shown) EXPECT_EQ(CatFloatText(c.value), c.text) << c.text;

    // Commas are accepted only as proper groups of three in the whole part, so 1,234e5 is 1234e5
    // but 1,00 and 1e1,000 are refused. A number too large for a float is refused, and so is a
    // nonzero one that would round to zero: 1e-45 still gives the smallest denormal, 7e-46 does
    // not. A written zero passes with any exponent shown here.
    const struct {
        const char* text;
        bool ok;
        float value;
    } read[] = {
        {"12.5", true, 12.5f},      {" +1.5\t", true, 1.5f},  {"\xc2\xa0" "2\xe3\x80\x80", true, 2.0f},
        {"1,000.5", true, 1000.5f}, {"1,234e5", true, 1.234e8f}, {".5", true, 0.5f},
        {"5.", true, 5.0f},         {"1E5", true, 1e5f},      {"iNf", true, INFINITY},
        {"-inf", true, -INFINITY},  {"1e-45", true, bits(1)}, {"0e99999", true, 0.0f},
        {"1,00", false, 0},         {"1234,567", false, 0},   {",100", false, 0},
        {"1e1,000", false, 0},      {"-nan", false, 0},       {"Infinity", false, 0},
        {"0x10", false, 0},         {"1.5f", false, 0},       {"1e", false, 0},
        {"", false, 0},             {"3.4028236e38", false, 0}, {"7e-46", false, 0},
        {"1e-400", false, 0},       {"abc", false, 0},
    };
    for (const auto& c : read) {
        // No accepted text stands for -1, so a parser that reports success without storing a value
        // is caught.
        float v = -1;
        EXPECT_EQ(ParseCatFloat(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // NaN is unequal to itself, so it cannot go through the table's equality check.
    EXPECT_TRUE(std::isnan([] {
        float v = 0;
        ParseCatFloat("NaN", v);
        return v;
    }()));

    uint32_t u = 0;
    EXPECT_TRUE(ParseCatUnsigned(" 4294967295 ", u));
    EXPECT_EQ(u, 0xffffffffu);
    // One above the 32-bit maximum is refused instead of wrapping to 0. A leading plus is refused
    // too, although ParseCatFloat takes one.
    EXPECT_FALSE(ParseCatUnsigned("4294967296", u));
    EXPECT_FALSE(ParseCatUnsigned("+4", u));
    EXPECT_EQ(CatColourText(0xff), "0x000000ff");
}

}  // namespace
}  // namespace quillon::test

/*
 * Drives the CAT material sheet through its widgets with Qt test events, then compares the file's
 * bytes with those from before. The fixture writes a built CAT into a scratch folder, opens it as
 * a read-write stream and loads the cat object from it; a sheet made on that object writes its
 * edits back to the same file. Messages go to the scripted desktop, where the tests read them.
 * Typed text reaches the file only through Apply or OK. The last test goes through the command
 * instead, with documents opened from disk.
 */
#include <gtest/gtest.h>

#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>

#include <QTimer>

#include "app/command_context.h"
#include "app/document.h"
#include "support/afs_builder.h"
#include "support/cat_builder.h"
#include "support/qt_test_app.h"
#include "support/scripted_desktop.h"
#include "ui/cat_tune_dialog.h"

using namespace quillon;
using namespace quillon::fixture;
namespace fs = std::filesystem;

namespace {

// The byte checks below rely on the 80-byte record: id at 0, colour at 4, A at 8, sixteen floats
// from 12 and power at 76. Channel 15, for example, lies at 12 + 15 * 4 = 72 and ends where power
// begins.
class CatTune : public ::testing::Test {
protected:
    // Takes the running test's name, so tests do not share a folder. Members are initialised in
    // order, so path has to stay below dir.
    fs::path dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path path = dir / "suit.cat";
    cBinaryFile stream;
    cCatFile cat;
    test::cScriptedDesktop desktop;
    std::vector<uint8_t> before;

    void SetUp() override { test::QtTestApp(); }
    void TearDown() override {
        // Closed before the folder is deleted, since some platforms refuse to remove a file that
        // is still open.
        stream.Close();
        fs::remove_all(dir);
    }
    // Writes bytes to the file and loads the CAT at [base, base + size).
    void Open(const std::vector<uint8_t>& bytes, uint32_t base, uint32_t size) {
        before = bytes;
        WriteBytes(path, bytes);
        ASSERT_TRUE(stream.Open(path.string(), cBinaryFile::eMode::ReadWrite));
        cat.Load(stream, base, size);
    }
    void Open(const std::vector<uint8_t>& bytes) { Open(bytes, 0, uint32_t(bytes.size())); }
    std::vector<uint8_t> Now() {
        // The read below goes through the path, not the stream, so buffered writes have to reach
        // the file first.
        stream.Flush();
        return ReadBytes(path);
    }
    static void Type(QLineEdit* e, const QString& text) {
        // With the old text selected, the typed keys replace it. Key events also raise textEdited,
        // which setText does not.
        e->selectAll();
        QTest::keyClicks(e, text);
    }
    static void LeaveField(QLineEdit* e) {
        // Sent straight to the field, so leaving it needs neither a shown window nor real keyboard
        // focus.
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(e, &out);
    }
    static cCatBuilder ThreeMaterials() {
        cCatBuilder b;
        b.Row(4, 4).Material(0x11111111, 1, 0.25f).Material(0x22222222, 2, 0.5f).Material(0, 3, 0.75f);
        return b;
    }
};

}  // namespace

TEST_F(CatTune, OnePagePerRecordTitledMatN) {
    Open(ThreeMaterials().Build());
    cCatMaterialsSheet sheet("suit01.cat (372)", cat, desktop);
    EXPECT_EQ(sheet.windowTitle(), "suit01.cat (372)");
    ASSERT_EQ(sheet.PageCount(), 3);
    EXPECT_EQ(sheet.Tabs()->tabText(0), "Mat 0");
    EXPECT_EQ(sheet.Tabs()->tabText(2), "Mat 2");
    cCatMaterialsPage* p = sheet.Page(1);
    EXPECT_EQ(p->Field(cCatMaterialsPage::kId)->text(), "3");
    EXPECT_EQ(p->Field(cCatMaterialsPage::kColour)->text(), "0x22222222");
    EXPECT_EQ(p->Field(cCatMaterialsPage::kA)->text(), "2");
    EXPECT_EQ(p->Field(cCatMaterialsPage::kChannel0 + 1)->text(), "0.51");
    EXPECT_EQ(p->Field(cCatMaterialsPage::kPower)->text(), "5");
    // Filling the fields from the record must not count as an edit.
    EXPECT_FALSE(p->IsModified());
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
}

TEST_F(CatTune, NoMaterialsSaysWoopsAndWritesNothing) {
    cCatBuilder b;
    b.Header(33, 20).Material(1, 1, 1.0f);
    Open(b.Build());
    // With no materials the call reports through the desktop and returns, so no modal sheet is
    // left waiting for input.
    RunCatTune(nullptr, "bad.cat", cat, desktop);
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, "Suit contains no cat materials");
    EXPECT_EQ(desktop.messages[0].caption, "Woops");
    EXPECT_EQ(Now(), before);
}

TEST_F(CatTune, ColourTextIsParsedWhenTheFieldIsLeft) {
    Open(ThreeMaterials().Build());
    cCatMaterialsSheet sheet("c", cat, desktop);
    struct tCase {
        int page;
        const char* typed;
        const char* shown;
        bool modified;
    };
    // Text is read as hex with or without 0x, text without digits gives 0, and a value over 32
    // bits is held at 0xffffffff. Modified follows the value, not the text: "zz" becomes 0, which
    // changes page 1 (0x22222222) but not page 2.
    const tCase cases[] = {
        {0, "ff", "0x000000ff", true},       {0, "0x1234", "0x00001234", true},
        {1, "zz", "0x00000000", true},       {2, "zz", "0x00000000", false},  // page 2's colour is 0
        {2, "  0X0", "0x00000000", false},   {1, "123456789", "0xffffffff", true},
    };
    for (const tCase& c : cases) {
        // A new sheet for each case keeps one case's edit from marking the next; nothing is
        // applied, so the records stay as loaded.
        cCatMaterialsSheet s("c", cat, desktop);
        QLineEdit* e = s.Page(c.page)->Field(cCatMaterialsPage::kColour);
        Type(e, c.typed);
        EXPECT_FALSE(s.Page(c.page)->IsModified()) << c.typed;  // typing alone changes nothing
        LeaveField(e);
        EXPECT_EQ(e->text(), c.shown) << c.typed;
        EXPECT_EQ(s.Page(c.page)->IsModified(), c.modified) << c.typed;
        EXPECT_EQ(s.ApplyButton()->isEnabled(), c.modified) << c.typed;
    }
    LeaveField(sheet.Page(0)->Field(cCatMaterialsPage::kColour));  // left unchanged
    EXPECT_FALSE(sheet.Page(0)->IsModified());
    // Leading white space is skipped and parsing stops at the first character that is not a hex
    // digit, here the Z.
    EXPECT_EQ(ParseColourText("\t0xFfZ"), 0xffu);
    EXPECT_EQ(ParseColourText(""), 0u);
}

TEST_F(CatTune, OkWritesOnlyTheChangedRecordAndKeepsUntouchedFieldsExact) {
    // 0.123456789f shows as 0.123457, so writing the shown text back would alter the float. An
    // untouched field has to keep its stored bits.
    auto m1 = CatMaterial::Make(3, 0xabcdef01, 7, {0.123456789f, 0.2f, 0.3f, 1.0f}, 2.5f);
    cCatBuilder b;
    b.Row(4, 4).Material(0x11111111, 1, 0.123456789f).Material(m1).Material(0, 3, 0.75f);
    Open(b.Build());
    cCatMaterialsSheet sheet("c", cat, desktop);
    cCatMaterialsPage* p = sheet.Page(1);
    EXPECT_EQ(p->Field(cCatMaterialsPage::kChannel0)->text(), "0.123457");
    Type(p->Field(cCatMaterialsPage::kChannel0 + 5), "0.875");  // ambient green
    EXPECT_TRUE(p->IsModified());
    EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
    QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);

    auto expected = before;
    // The expected file is the old one with record 1 replaced by m1 with channel 5 changed, so a
    // stray write anywhere else fails the comparison.
    CatMaterial written = m1;
    written.SetChannel(5, 0.875f);
    std::copy(written.bytes.begin(), written.bytes.end(), expected.begin() + long(cat.MaterialOffset(1)));
    EXPECT_EQ(Now(), expected);  // diffuse red stays 0.123456789, pages 0 and 2 untouched
    EXPECT_EQ(sheet.Cat().Materials()[1], written);
    EXPECT_FALSE(p->IsModified());
    EXPECT_TRUE(desktop.messages.empty());
}

TEST_F(CatTune, RetypedFieldIsWrittenAsShownAndIdChangeEndsTheList) {
    cCatBuilder b;
    b.Material(CatMaterial::Make(3, 1, 1, {0.123456789f}, 1.0f)).Material(2, 2, 2.0f);
    Open(b.Build());
    cCatMaterialsSheet sheet("c", cat, desktop);
    cCatMaterialsPage* p = sheet.Page(0);
    // The added 0 keeps the shown number but makes the field an edited one, so the rounded
    // 0.123457 is written in place of 0.123456789.
    Type(p->Field(cCatMaterialsPage::kChannel0), p->Field(cCatMaterialsPage::kChannel0)->text() + "0");
    Type(p->Field(cCatMaterialsPage::kId), "4");
    QTest::mouseClick(sheet.ApplyButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
    auto now = Now();
    EXPECT_EQ(le::U32(&now[28]), 4u);
    EXPECT_EQ(le::F32(&now[28 + 12]), 0.123457f);
    // Loading again shows the effect of the id: a record whose id is not 3 ends the list, so with
    // 4 in the first record the second one is not reached either.
    cCatFile again;
    again.Load(stream, 0, uint32_t(now.size()));
    EXPECT_TRUE(again.Materials().empty());
}

TEST_F(CatTune, ColourStillInTheFocusedFieldIsTakenOnOk) {
    Open(ThreeMaterials().Build());
    cCatMaterialsSheet sheet("c", cat, desktop);
    Type(sheet.Page(2)->Field(cCatMaterialsPage::kColour), "ff00ff");  // never left
    // click() does not move the focus, so no focus-out event parses the colour; OK has to take the
    // pending text itself.
    sheet.OkButton()->click();
    auto now = Now();
    EXPECT_EQ(le::U32(&now[cat.MaterialOffset(2) + 4]), 0xff00ffu);
    auto expected = before;
    le::Put32(&expected[cat.MaterialOffset(2) + 4], 0xff00ff);
    EXPECT_EQ(now, expected);
}

TEST_F(CatTune, NotANumberIsRefusedAndNothingIsWrittenUntilCorrected) {
    Open(ThreeMaterials().Build());
    cCatMaterialsSheet sheet("c", cat, desktop);
    // Shown here because the test tells a refused OK from an accepted one by whether the sheet is
    // still visible.
    sheet.show();
    cCatMaterialsPage* p = sheet.Page(1);
    sheet.Tabs()->setCurrentIndex(1);
    Type(p->Field(cCatMaterialsPage::kPower), "abc");
    sheet.Tabs()->setCurrentIndex(0);  // leaving the page is refused
    EXPECT_EQ(sheet.Tabs()->currentIndex(), 1);
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, "Please enter a number.");
    // The bad number also blocks OK: the sheet stays open and the file keeps its bytes.
    sheet.OkButton()->click();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(Now(), before);
    Type(p->Field(cCatMaterialsPage::kPower), "12.5");
    sheet.OkButton()->click();
    EXPECT_FALSE(sheet.isVisible());
    auto now = Now();
    EXPECT_EQ(le::F32(&now[cat.MaterialOffset(1) + 76]), 12.5f);
}

TEST_F(CatTune, CancelWritesNothingAndEarlierApplyStays) {
    Open(ThreeMaterials().Build());
    cCatMaterialsSheet sheet("c", cat, desktop);
    Type(sheet.Page(0)->Field(cCatMaterialsPage::kA), "99");
    sheet.ApplyButton()->click();
    auto applied = Now();
    EXPECT_EQ(le::U32(&applied[cat.MaterialOffset(0) + 8]), 99u);
    // Typed after Apply, so Cancel drops the 100 while the 99 already written stays in the file.
    Type(sheet.Page(0)->Field(cCatMaterialsPage::kA), "100");
    sheet.CancelButton()->click();
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_EQ(Now(), applied);
}

TEST_F(CatTune, CatObjectInsideAnArchiveChangesOnly80Bytes) {
    cAfsBuilder ab(SmallAfsLayout());
    ab.Add("a.bin", std::vector<uint8_t>(30, 0xaa)).Add("suit.cat", ThreeMaterials().Build()).Add("z", "zz");
    auto bytes = ab.Build();
    // The CAT is loaded at its object's offset in the archive. MaterialOffset counts from the
    // start of the file, so it indexes the archive's bytes directly.
    Open(bytes, ab.Offsets()[1], uint32_t(ThreeMaterials().Build().size()));
    cCatMaterialsSheet sheet("suit.cat (276)", cat, desktop);
    Type(sheet.Page(2)->Field(cCatMaterialsPage::kChannel0 + 15), "0");
    sheet.OkButton()->click();
    auto now = Now();
    // Finds the lowest and highest changed byte; both must fall within the 80 bytes of record 2,
    // leaving the archive's tables and the other objects as they were.
    size_t first = now.size(), last = 0;
    for (size_t i = 0; i < now.size(); ++i)
        if (now[i] != before[i]) first = std::min(first, i), last = i;
    EXPECT_GE(first, cat.MaterialOffset(2));
    EXPECT_LT(last, cat.MaterialOffset(2) + 80);
    EXPECT_EQ(le::F32(&now[cat.MaterialOffset(2) + 12 + 60]), 0.0f);
}

// The command finds the CAT of the context item and shows the sheet modally.
TEST(CatTuneCommand, ArchiveObjectAndLooseCat) {
    test::QtTestApp();
    fs::path dir = TempDir("cat_tune_command");
    cAfsBuilder ab(SmallAfsLayout());
    cCatBuilder two;
    two.Material(1, 1, 1.0f).Material(2, 2, 2.0f);
    ab.Add("x.bin", "xxxx").Add("suit.cat", two.Build()).Add("bad.cat", "not a cat at all, not at all");
    WriteBytes(dir / "a.afs", ab.Build());
    WriteBytes(dir / "loose.cat", cCatBuilder().Material(3, 3, 3.0f).Build());

    struct tCase {
        std::string file;
        int kind;
        std::string text;
        int pages;  // -1: no sheet
    };
    // For an archive item, kind is the object's 0-based index: 1 is suit.cat, 2 is bad.cat, and 9
    // is past the three objects.
    const tCase cases[] = {{"a.afs", 1, "suit.cat (196)", 2},
                           {"a.afs", 2, "bad.cat (28)", -1},
                           {"a.afs", 9, "none", -1},
                           {"loose.cat", kKindCatRoot, (dir / "loose.cat").string(), 1}};
    for (const tCase& c : cases) {
        cDocument doc;
        ASSERT_TRUE(doc.Open((dir / c.file).string()).IsOk());
        test::cScriptedDesktop desktop;
        tCommandContext ctx{.desktop = desktop, .doc = doc, .kind = c.kind, .itemText = c.text};
        QString title;
        int pages = -1;
        // Queued before the command because the modal sheet blocks it; the timer fires inside the
        // sheet's event loop and rejects it, so the command can return.
        QTimer::singleShot(0, [&] {
            if (auto* sheet = qobject_cast<cCatMaterialsSheet*>(QApplication::activeModalWidget())) {
                title = sheet->windowTitle();
                pages = sheet->PageCount();
                sheet->reject();
            }
        });
        RunCatTuneCommand(nullptr, ctx);
        // When no sheet opened, the timer has not fired yet. Running it here, with pages left at
        // -1, keeps it from firing later with references to locals that are gone.
        QApplication::processEvents();
        EXPECT_EQ(pages, c.pages) << c.text;
        if (c.pages > 0) {
            EXPECT_EQ(title.toStdString(), c.text);
        }
        // Only the object that is no CAT gives a message; the index without an object is passed
        // over silently.
        EXPECT_EQ(desktop.Texts(), c.kind == 2 ? std::vector<std::string>{"Suit contains no cat materials"}
                                               : std::vector<std::string>{})
            << c.text;
    }
    fs::remove_all(dir);
}

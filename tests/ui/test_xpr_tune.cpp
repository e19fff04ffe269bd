// The XPR Tune window driven as a user would: rows selected, lists and boxes changed, Apply,
// Export and Import DDS pressed; the XPR file is compared byte for byte before and after.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <set>

#include "app/command_context.h"
#include "app/document.h"
#include "app/preview.h"
#include "core/error.h"
#include "core/le.h"
#include "support/faulty_source.h"
#include "support/scripted_desktop.h"
#include "support/xprtune_fixtures.h"
#include "texture/dds_decoder.h"
#include "texture/png_file.h"
#include "texture/xbox_format.h"
#include "ui/xpr_tune_dialog.h"
#include "xpr_test_util.h"

using namespace quillon;
using namespace quillon::test;

// The font library keeps its configuration for the life of the process; that is not a leak
// of ours. Weak, so another definition in this binary takes precedence without a clash.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Qt allows one application object in a process, so the first test creates it and later ones find
// it. argc and argv are static because QApplication keeps referring to them for as long as it
// lives.
void EnsureApp() {
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "quillon_ui_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Byte positions where a and b differ.
std::set<size_t> Changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Where the lengths differ, every position past the shorter end counts as changed: sizes 3 and
    // 5 give at least 3 and 4. The length tests come first so that neither vector is read past its
    // end.
    std::set<size_t> out;
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        if (i >= a.size() || i >= b.size() || a[i] != b[i]) out.insert(i);
    return out;
}
// Positions [from, from + n) that may change.
std::set<size_t> Range(size_t from, size_t n) {
    std::set<size_t> out;
    for (size_t i = 0; i < n; ++i) out.insert(from + i);
    return out;
}
// A subset test: an empty set of changes passes too, so it shows that nothing else was touched,
// not that something was written.
bool Within(const std::set<size_t>& changed, const std::set<size_t>& allowed) {
    for (size_t i : changed)
        if (!allowed.count(i)) return false;
    return true;
}

// The text must match an entry exactly, including the leading blanks of the size lists (" 128").
// setCurrentIndex alone does not send activated, so it is sent by hand. A failed ASSERT leaves
// only this function, not the test that called it.
void Choose(QComboBox* box, const QString& text) {
    const int i = box->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    box->setCurrentIndex(i);
    emit box->activated(i);  // what a user's choice sends
}

// The XPR Tune window that RunXprTune is running modally.
cXPRDialog* RunningTune() {
    // The modal window is asked for first; if Qt names another widget or none, a visible top-level
    // tune window will do. Null means that none is open, and callers check for it.
    if (auto* d = qobject_cast<cXPRDialog*>(QApplication::activeModalWidget())) return d;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<cXPRDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

// Reads the display text from the model rather than from the view, so neither scrolling nor
// painting matters.
QString Cell(cXPRDialog& d, int row, int col) {
    return d.TextureModel()->data(d.TextureModel()->index(row, col), Qt::DisplayRole).toString();
}

QStringList Row(cXPRDialog& d, int row) {
    QStringList out;
    for (int c = 0; c < 6; ++c) out << Cell(d, row, c);
    return out;
}

// Fixture that gives each test its own scratch folder and scripted desktop. Tests either open a
// loose file directly with OpenLoose or let RunXprTune run the window modally and act from a
// timer.
class XprTune : public ::testing::Test {
protected:
    // Injected faults are global state. They are cleared on both sides of a test, so one left
    // armed by a test that stopped early cannot strike the next.
    void SetUp() override {
        EnsureApp();
        cFaultInjector::Reset();
    }
    void TearDown() override { cFaultInjector::Reset(); }

    // A loose XPR file opened by the window.
    std::unique_ptr<cXPRDialog> OpenLoose(const std::vector<uint8_t>& bytes, bool doa3) {
        // Each call writes the same tune.xpr, so a second window opened in one test replaces the
        // file of the first, and FileBytes then reads the new one. The load is checked with EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        path = dir.File("tune.xpr");
        WriteFile(path, bytes);
        auto d = std::make_unique<cXPRDialog>(desktop, doa3);
        EXPECT_TRUE(d->LoadLooseFile(path));
        d->show();
        return d;
    }
    // Reads from disk, not from the window's memory, so a change counts only once it has reached
    // the file.
    std::vector<uint8_t> FileBytes() { return ReadFile(path); }

    // Positions inside the XPR of texture t's format word and of the materials using it.
    static size_t FormatWordPos(const cXPRDialog& d, int t) { return d.Xpr().Textures()[size_t(t)].headerPos + 8; }
    // Gathers the start of each material that refers to texture t, through all user data and
    // meshes. In a loose file these are file positions too: word w of a material is at position +
    // 4 * w.
    static std::vector<uint32_t> MaterialsOf(const cXPRDialog& d, uint32_t t) {
        std::vector<uint32_t> out;
        for (const auto& ud : d.Xpr().UserData())
            for (const auto& mesh : ud.meshes)
                for (const auto& m : mesh.materials)
                    if (m.TextureNumber() == t) out.push_back(m.position);
        return out;
    }

    cXprScratchDir dir;
    std::string path;
    cScriptedDesktop desktop;
};

// The same four textures are shown in both layouts. Only the wording of the fourth column and the
// two boxes, and the way the material flags are read, depend on the layout.
TEST_F(XprTune, ColumnsAndRowTextsInBothLayouts) {
    for (bool doa3 : {false, true}) {
        SCOPED_TRACE(doa3 ? "DOA3" : "standard");
        auto d = OpenLoose(TuneXpr(doa3), doa3);
        auto* model = d->TextureModel();
        QStringList headers;
        for (int c = 0; c < 6; ++c) headers << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        EXPECT_EQ(headers, (QStringList{"#", "Type", "Transparent", doa3 ? "Pad 26,29,30" : "Transparent 256", "Width",
                                        "Height"}));
        const int widths[6] = {20, 40, 90, 100, 40, 50};
        // At least the given widths, and room for every header text.
        const QFontMetrics fm(d->TextureList()->horizontalHeader()->font());
        // The header text must be strictly narrower than its column, so a wide font may push a
        // column past the listed minimum but may not cut the heading.
        for (int c = 0; c < 6; ++c) {
            EXPECT_GE(d->TextureList()->columnWidth(c), widths[c]);
            EXPECT_GT(d->TextureList()->columnWidth(c), fm.horizontalAdvance(headers[c]));
        }
        // "(2)" is added when two materials use the texture; question marks stand for materials
        // whose flags do not give one answer.
        ASSERT_EQ(model->rowCount(), 4);
        EXPECT_EQ(Row(*d, 0), (QStringList{"0", "DXT1", "no", doa3 ? "0,0,0" : "no", "256", "256"}));
        EXPECT_EQ(Row(*d, 1), (QStringList{"1", "DXT4", "yes(2)", doa3 ? "1,1,1" : "yes(2)", "512", "512"}));
        EXPECT_EQ(Row(*d, 2), (QStringList{"2", "DXT1", "no", doa3 ? "?,?,?" : "no", "4096", "4"}));
        // DOA3: 1,0,1 is mixed and 0,0,0 is off; standard: word 30 1 and 0 disagree.
        EXPECT_EQ(Row(*d, 3), (QStringList{"3", "DXT2", "\?\?\?(2)", doa3 ? "0,0,0" : "\?\?\?(2)", "64", "64"}));

        EXPECT_EQ(d->windowTitle(), "XPR Tune Textures");
        EXPECT_EQ(d->NameLine()->text().toStdString(), path);
        // The same two boxes serve both layouts under different labels, so the tests below use one
        // pair of accessors for either.
        EXPECT_EQ(d->TransparencyBox()->text(), doa3 ? "Set transparency flags" : "A&llow Transparency");
        EXPECT_EQ(d->Transparency256Box()->text(), doa3 ? "And transparency flags" : "Allow &256 bit Transparency");
        EXPECT_EQ(d->TitlePicture()->size(), QSize(64, 26));
        QStringList sizes;
        for (int i = 0; i < d->WidthList()->count(); ++i) sizes << d->WidthList()->itemText(i);
        // Sizes are padded to four characters, and Choose and the comparisons with currentText
        // need those blanks. The entries are the powers of two from 1 to 4096, which makes 13.
        EXPECT_EQ(sizes, (QStringList{"   1", "   2", "   4", "   8", "  16", "  32", "  64", " 128", " 256", " 512",
                                      "1024", "2048", "4096"}));
        EXPECT_EQ(d->HeightList()->count(), 13);
        EXPECT_EQ(d->TypeList()->count(), 3);
        // Nothing selected yet: Apply, Export and Import are off, and Apply does nothing.
        EXPECT_FALSE(d->ApplyButton()->isEnabled());
        EXPECT_FALSE(d->ExportButton()->isEnabled());
        EXPECT_FALSE(d->ImportButton()->isEnabled());
        EXPECT_EQ(d->ExportPngButton()->text(), "Export &PNG");
        EXPECT_EQ(d->ImportPngButton()->text(), "Import P&NG");
        EXPECT_FALSE(d->ExportPngButton()->isEnabled());
        EXPECT_FALSE(d->ImportPngButton()->isEnabled());
        EXPECT_TRUE(desktop.messages.empty());
    }
}

TEST_F(XprTune, SelectingARowShowsTheTexture) {
    auto d = OpenLoose(TuneXpr(false), false);
    // Expected control states for each row; the sizes are written as the lists show them, with
    // padding.
    struct {
        int row;
        const char *type, *width, *height;
        bool allow, allow256;
    } cases[] = {
        {0, "DXT1", " 256", " 256", false, false},
        {1, "DXT4", " 512", " 512", false, false},  // "yes(2)" is not "yes"
        {2, "DXT1", "4096", "   4", false, false},
        {3, "DXT2", "  64", "  64", false, false},
    };
    // Filling the controls from a selection must not count as an edit, so Apply stays off, while
    // Export and Import come on.
    for (const auto& c : cases) {
        d->TextureList()->selectRow(c.row);
        EXPECT_EQ(d->CurrentTexture(), c.row);
        EXPECT_EQ(d->TypeList()->currentText(), c.type);
        EXPECT_EQ(d->WidthList()->currentText(), c.width);
        EXPECT_EQ(d->HeightList()->currentText(), c.height);
        EXPECT_EQ(d->TransparencyBox()->isChecked(), c.allow);
        EXPECT_EQ(d->Transparency256Box()->isChecked(), c.allow256);
        EXPECT_TRUE(d->ExportButton()->isEnabled());
        EXPECT_TRUE(d->ImportButton()->isEnabled());
        EXPECT_FALSE(d->ApplyButton()->isEnabled());
    }
    // A single material that is on ticks both boxes.
    tXprBuild one = TuneXprBuild(false);
    one.meshes[1].materials.clear();  // texture 1 keeps one material, on
    // This overwrites the file that d was loaded from; from here on FileBytes means the file of e.
    auto e = OpenLoose(BuildXpr(one), false);
    e->TextureList()->selectRow(1);
    EXPECT_TRUE(e->TransparencyBox()->isChecked());
    EXPECT_TRUE(e->Transparency256Box()->isChecked());
    // A change enables Apply; a new selection forgets it.
    Choose(e->HeightList(), "  16");
    EXPECT_TRUE(e->ApplyButton()->isEnabled());
    // Moving to another row drops the height chosen for row 1, so it cannot be applied to the
    // wrong texture.
    e->TextureList()->selectRow(0);
    EXPECT_FALSE(e->ApplyButton()->isEnabled());
    // Taken after the dropped change, so the comparison below shows that the click on the disabled
    // button wrote nothing.
    const auto before = FileBytes();
    QTest::mouseClick(e->ApplyButton(), Qt::LeftButton);  // disabled: nothing happens
    EXPECT_EQ(FileBytes(), before);
    EXPECT_TRUE(desktop.messages.empty());
}

// The new type and height must be chosen together. DXT1 takes half a byte per pixel and DXT4 a
// whole one, so 256 x 256 / 2 and 256 x 128 both come to 32768 bytes and the size check lets them
// through.
TEST_F(XprTune, ApplyTypeAndHeightWritesTheFormatWordOnly) {
    auto d = OpenLoose(TuneXpr(false), false);
    const auto before = FileBytes();
    d->TextureList()->selectRow(0);
    Choose(d->HeightList(), " 128");
    Choose(d->TypeList(), "DXT4");
    QTest::mouseClick(d->ApplyButton(), Qt::LeftButton);
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].caption, "Work done");
    // The log has a fixed order, type before height, although the height was chosen first here.
    EXPECT_EQ(desktop.messages[0].text,
              "Working on image 0\rChanging image type to DXT4\rChanging image height to 128\r");
    const auto after = FileBytes();
    const size_t fw = FormatWordPos(*d, 0);
    // Bytes of the word that happen to keep their value do not show up as changed, so the test is
    // for a subset and the fields are checked one by one below.
    EXPECT_TRUE(Within(Changed(before, after), Range(fw, 4)));
    const uint32_t word = le::U32(&after[fw]);
    // Bits 8 to 15 hold the type code, 0x0F for DXT4; bits 24 to 27 hold the height as a power of
    // two, and 2 to the 7th is 128.
    EXPECT_EQ((word >> 8) & 0xFF, 0x0Fu);
    EXPECT_EQ((word >> 24) & 0xF, 7u);
    EXPECT_EQ(Row(*d, 0), (QStringList{"0", "DXT4", "no", "no", "256", "128"}));
    EXPECT_EQ(d->TypeList()->currentText(), "DXT4");
    EXPECT_EQ(d->HeightList()->currentText(), " 128");
    EXPECT_FALSE(d->ApplyButton()->isEnabled());

    // Width change alone on the 4096 x 4 texture: 2048 x 8 keeps the size; the log has the width.
    desktop.messages.clear();
    // Both sizes come to 8192 bytes in DXT1: 4096 * 4 / 2 and 2048 * 8 / 2. Height is logged
    // before width, again whatever the order of choice.
    d->TextureList()->selectRow(2);
    Choose(d->WidthList(), "2048");
    Choose(d->HeightList(), "   8");
    QTest::mouseClick(d->ApplyButton(), Qt::LeftButton);
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text,
              "Working on image 2\rChanging image height to 8\rChanging image width to 2048\r");
    EXPECT_EQ(Row(*d, 2), (QStringList{"2", "DXT1", "no", "no", "2048", "8"}));
}

// Doubling only the width takes DXT1 from 256 * 256 / 2 = 32768 bytes to 512 * 256 / 2 = 65536.
// The texture's data has to keep its size, so the whole request is refused.
TEST_F(XprTune, SizeChangeIsRefusedAndNoFlagIsWritten) {
    auto d = OpenLoose(TuneXpr(false), false);
    const auto before = FileBytes();
    d->TextureList()->selectRow(0);
    Choose(d->WidthList(), " 512");
    // A flag change by itself would be allowed. It is pending here to show that a refused size
    // takes it down as well and that no half of the request is written.
    d->TransparencyBox()->click();
    QTest::mouseClick(d->ApplyButton(), Qt::LeftButton);
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].caption, "Unable to apply changes");
    EXPECT_EQ(desktop.messages[0].icon, eIcon::Error);
    EXPECT_EQ(desktop.messages[0].text,
              "Old image size is 32768 new size is 65536. Not applying changes. You must make new image size the same "
              "as old size. All changes aborted");
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(Row(*d, 0), (QStringList{"0", "DXT1", "no", "no", "256", "256"}));
    // The controls show the texture again and nothing is pending.
    EXPECT_EQ(d->WidthList()->currentText(), " 256");
    EXPECT_FALSE(d->TransparencyBox()->isChecked());
    EXPECT_FALSE(d->ApplyButton()->isEnabled());
}

// In this layout the Transparent column follows word 30 of the material, and the 256 column
// follows bit 0 of word 0. The test changes the two separately and checks that neither touches the
// other.
TEST_F(XprTune, TransparencyFlagsStandardLayout) {
    auto d = OpenLoose(TuneXpr(false), false);
    const auto before = FileBytes();
    d->TextureList()->selectRow(0);
    d->TransparencyBox()->click();  // set
    QTest::mouseClick(d->ApplyButton(), Qt::LeftButton);
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, "Working on image 0\rSetting Transparency flag\r");
    const auto mats = MaterialsOf(*d, 0);
    // With a single material there is a single place to change, so the set of changed bytes can be
    // compared exactly.
    ASSERT_EQ(mats.size(), 1u);
    auto after = FileBytes();
    // Word 30 starts at byte 30 * 4 = 120. It is little-endian, so going from 0 to 1 alters only
    // its first byte.
    EXPECT_EQ(Changed(before, after), Range(mats[0] + 120, 1));  // word 30: 0 -> 1
    EXPECT_EQ(le::U32(&after[mats[0] + 120]), 1u);
    EXPECT_EQ(Cell(*d, 0, 2), "yes");
    EXPECT_TRUE(d->TransparencyBox()->isChecked());

    // Texture 1 (two materials on): clear-bit, then set, in that order in the log.
    desktop.messages.clear();
    // A new starting point, so the flag just written for texture 0 is not counted among the
    // changes of texture 1.
    const auto mid = FileBytes();
    d->TextureList()->selectRow(1);
    // The clicks decide what is pending, not the difference from the start: two clicks leave the
    // box as it was, yet a clear is still carried out. Texture 1 starts unticked because "yes(2)"
    // is not taken as "yes".
    d->Transparency256Box()->click();  // ticked
    d->Transparency256Box()->click();  // cleared again: clear-bit pending
    d->TransparencyBox()->click();     // ticked: set pending
    QTest::mouseClick(d->ApplyButton(), Qt::LeftButton);
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, "Working on image 1\rClearing 256 Transparency flag\rSetting Transparency flag\r");
    after = FileBytes();
    std::set<size_t> allowed;
    // Word 30 is already 1 in both materials, so setting it again alters no byte. The only
    // differences are the low bytes of word 0, one for each material.
    for (uint32_t m : MaterialsOf(*d, 1)) {
        EXPECT_EQ(le::U32(&after[m]) & 1u, 0u);
        EXPECT_EQ(le::U32(&after[m + 120]), 1u);
        allowed.insert(m);  // bit 0 of word 0
    }
    // Compared exactly: a missing material or a stray write would both fail here.
    EXPECT_EQ(Changed(mid, after), allowed);
    EXPECT_EQ(Row(*d, 1), (QStringList{"1", "DXT4", "yes(2)", "no(2)", "512", "512"}));

    // Clearing the flag of texture 0 again.
    desktop.messages.clear();
    // The box is now ticked, since texture 0 has one material with its flag on, so a single click
    // asks for a clear.
    d->TextureList()->selectRow(0);
    d->TransparencyBox()->click();
    QTest::mouseClick(d->ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(desktop.messages.at(0).text, "Working on image 0\rClearing Transparency flag\r");
    EXPECT_EQ(Cell(*d, 0, 2), "no");
}

// In this layout one box writes three whole words of each material and the other works on their
// lowest bit. The test sets the flags, clears them and sets the bit in one Apply, then clears the
// bit, and must end on the original bytes.
TEST_F(XprTune, TransparencyFlagsDoa3Layout) {
    auto d = OpenLoose(TuneXpr(true), true);
    const auto before = FileBytes();
    d->TextureList()->selectRow(0);
    EXPECT_FALSE(d->Transparency256Box()->isChecked());
    d->TransparencyBox()->click();  // "Set transparency flags": no log line of its own
    QTest::mouseClick(d->ApplyButton(), Qt::LeftButton);
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, "Working on image 0\r");
    EXPECT_EQ(desktop.messages[0].caption, "Work done");
    const auto mats = MaterialsOf(*d, 0);
    ASSERT_EQ(mats.size(), 1u);
    auto after = FileBytes();
    std::set<size_t> words;
    // Words are counted from 0, so these are bytes 104, 112 and 116 of the material. Each goes
    // from 0 to 1, so only its first byte changes.
    for (uint32_t w : {26u, 28u, 29u}) {
        EXPECT_EQ(le::U32(&after[mats[0] + 4 * w]), 1u);
        words.insert(mats[0] + 4 * w);
    }
    EXPECT_EQ(Changed(before, after), words);
    EXPECT_EQ(Row(*d, 0), (QStringList{"0", "DXT1", "yes", "1,1,1", "256", "256"}));
    EXPECT_TRUE(d->TransparencyBox()->isChecked());

    desktop.messages.clear();
    // Both requests go into one Apply, and their order decides the result: the words are first set
    // to 0 and then given the bit, which ends at 1,1,1. The other way round would end at 0,0,0.
    d->TransparencyBox()->click();    // clear
    d->Transparency256Box()->click();  // "And transparency flags": set-bit
    QTest::mouseClick(d->ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(desktop.messages.at(0).text,
              "Working on image 0\rSetting Transparency flags to 0\rAnding bit 1 of Transparency flags\r");
    EXPECT_EQ(Cell(*d, 0, 3), "1,1,1");

    desktop.messages.clear();
    // Two clicks again, because only a click that leaves the box unticked asks for the bit to be
    // cleared.
    d->Transparency256Box()->click();  // ticked
    d->Transparency256Box()->click();  // cleared: clear-bit
    QTest::mouseClick(d->ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(desktop.messages.at(0).text, "Working on image 0\rClearing bit 1 of Transparency flags\r");
    EXPECT_EQ(Row(*d, 0), (QStringList{"0", "DXT1", "no", "0,0,0", "256", "256"}));
    // 1 with its lowest bit cleared is 0, so all three words are back at their first value and the
    // file equals the one the test began with.
    EXPECT_EQ(Changed(before, FileBytes()), std::set<size_t>{});
}

TEST_F(XprTune, ExportDdsWritesTheCurrentTexture) {
    auto d = OpenLoose(TuneXpr(false), false);
    // Export is disabled until a row is selected.
    d->TextureList()->selectRow(3);
    const std::string out = dir.File("out.dds");
    // The scripted desktop answers each file chooser with the next queued path; with the queue
    // empty, the chooser counts as cancelled.
    desktop.files.push_back(out);
    QTest::mouseClick(d->ExportButton(), Qt::LeftButton);
    ASSERT_EQ(desktop.fileRequests.size(), 1u);
    const tFileRequest& r = desktop.fileRequests[0];
    EXPECT_TRUE(r.save);
    // The texture's name: the file's without its extension, and the texture's number.
    EXPECT_EQ(r.proposedName.substr(r.proposedName.size() < 7 ? 0 : r.proposedName.size() - 7), ".03.dds");
    // The old extension must be gone from the whole proposal, not just replaced at its end.
    EXPECT_EQ(r.proposedName.find(".xpr"), std::string::npos);
    EXPECT_EQ(r.defaultExt, "*.dds");
    EXPECT_EQ(r.filter, "DDS Files (*.dds)|*.dds|All Files (*.*)|*.*||");
    EXPECT_TRUE(r.flags & kOverwritePrompt);
    // The file must be exactly the DDS image the texture builds in memory, header and pixels.
    EXPECT_EQ(ReadFile(out), d->Xpr().Textures()[3].BuildDdsImage());
    // Cancelled chooser: nothing written, nothing said.
    QTest::mouseClick(d->ExportButton(), Qt::LeftButton);
    EXPECT_TRUE(desktop.messages.empty());
    // A file that cannot be created is reported.
    desktop.files.push_back(dir.File("no-such-dir/x.dds"));
    // The folder in the path does not exist, so creating the file fails; that has to give one
    // message and leave the window usable.
    QTest::mouseClick(d->ExportButton(), Qt::LeftButton);
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].caption, "Error");
}

// Export and import are tried in one round: the exported picture is read back, altered and
// imported, so the import gets a PNG whose size is known to fit the texture.
TEST_F(XprTune, PngButtonsExportAndImportTheCurrentTexture) {
    auto d = OpenLoose(TuneXpr(false), false);
    d->TextureList()->selectRow(3);
    ASSERT_TRUE(d->ExportPngButton()->isEnabled());
    const std::string out = dir.File("out.png");
    desktop.files.push_back(out);
    QTest::mouseClick(d->ExportPngButton(), Qt::LeftButton);
    ASSERT_EQ(desktop.fileRequests.size(), 1u);
    EXPECT_TRUE(desktop.fileRequests[0].save);
    EXPECT_EQ(desktop.fileRequests[0].defaultExt, "*.png");
    EXPECT_EQ(desktop.fileRequests[0].filter, "PNG Files (*.png)|*.png|All Files (*.*)|*.*||");
    const tPngRead png = ReadPngFile(out);
    ASSERT_TRUE(png.Ok()) << png.result.reason;
    EXPECT_EQ(png.image.width, 64u);
    // Kept for the comparison at the end; the preview has to change without the row being selected
    // again.
    const QImage oldPicture = d->Preview()->Picture();

    // The picture turned upside down comes back into the texture; the preview follows.
    tRgbaImage flipped = png.image;
    for (uint32_t y = 0; y < flipped.height; ++y)
        std::memcpy(flipped.Pixel(0, y), png.image.Pixel(0, png.image.height - 1 - y), size_t(flipped.width) * 4);
    ASSERT_TRUE(WritePng(dir.File("in.png"), ArgbFromRgba(flipped.rgba), flipped.width, flipped.height));
    desktop.files.push_back(dir.File("in.png"));
    QTest::mouseClick(d->ImportPngButton(), Qt::LeftButton);
    EXPECT_TRUE(desktop.messages.empty());
    // Requests add up over the test: 0 was the export and 1 is this import.
    EXPECT_TRUE(desktop.fileRequests[1].flags & kFileMustExist);
    EXPECT_NE(d->Preview()->Picture(), oldPicture);
}

TEST_F(XprTune, ImportDdsReplacesThePixelsOnly) {
    auto d = OpenLoose(TuneXpr(false), false);
    const auto before = FileBytes();
    d->TextureList()->selectRow(0);
    const cXprTexture& t = d->Xpr().Textures()[0];
    std::vector<uint8_t> dds = t.BuildDdsImage();
    // A DDS file begins with 128 bytes, the magic number and the header. They are left alone so
    // that type, size and mip count still match; only the pixel data gets a new pattern, such as
    // 896 mod 256 = 128 for the byte at 128.
    for (size_t i = 128; i < dds.size(); ++i) dds[i] = uint8_t(i * 7);
    const std::string in = dir.File("in.dds");
    WriteFile(in, dds);
    desktop.files.push_back(in);
    const QImage oldPicture = d->Preview()->Picture();
    QTest::mouseClick(d->ImportButton(), Qt::LeftButton);
    EXPECT_TRUE(desktop.messages.empty());
    ASSERT_EQ(desktop.fileRequests.size(), 1u);
    EXPECT_FALSE(desktop.fileRequests[0].save);
    EXPECT_TRUE(desktop.fileRequests[0].flags & kFileMustExist);
    const auto after = FileBytes();
    // A texture's data offset counts from the end of the XPR's header, so the header size is added
    // to get the file position.
    const size_t at = d->Xpr().HeaderSize() + d->Xpr().Textures()[0].dataOffset;
    // 32768 bytes is 256 x 256 in DXT1. No header byte and no neighbouring texture may change.
    EXPECT_TRUE(Within(Changed(before, after), Range(at, 32768)));
    EXPECT_TRUE(std::equal(dds.begin() + 128, dds.end(), after.begin() + std::ptrdiff_t(at)));
    // The window's own copy has to follow the file, because the preview and a later export are
    // made from it.
    EXPECT_EQ(d->Xpr().Textures()[0].Pixels(), std::vector<uint8_t>(dds.begin() + 128, dds.end()));
    EXPECT_NE(d->Preview()->Picture(), oldPicture);  // the preview shows the new pixels
}

// An import must match the texture in type, size and mip count. Each case breaks the match in its
// own way, and the message lists both images so that the user can see where they differ.
TEST_F(XprTune, ImportDdsRefusals) {
    auto d = OpenLoose(TuneXpr(false), false);
    const auto before = FileBytes();
    d->TextureList()->selectRow(0);
    std::vector<uint8_t> twoMips = d->Xpr().Textures()[0].BuildDdsImage();
    // Offset 28 of a DDS file is the mip-map count.
    le::Put32(&twoMips[28], 2);  // same type, size and data, but two mip-map levels
    std::vector<uint8_t> otherType = d->Xpr().Textures()[0].BuildDdsImage();
    // Offset 84 is the four-character type code. The data keeps its length, so both images are
    // reported with 32768 bytes and only the type gives the mismatch away.
    std::memcpy(&otherType[84], "DXT3", 4);
    WriteFile(dir.File("mips.dds"), twoMips);
    WriteFile(dir.File("dxt3.dds"), otherType);
    struct {
        std::string file, text;
    } cases[] = {
        {dir.File("mips.dds"),
         "Old image (256x256)(32768)[DXT1] m(1)\rNew image (256x256)(32768)[DXT1] m(2)\r"
         "Images are not the same dimensions.\rImport not done."},
        {dir.File("dxt3.dds"),
         "Old image (256x256)(32768)[DXT1] m(1)\rNew image (256x256)(32768)[DXT3] m(1)\r"
         "Images are not the same dimensions.\rImport not done."},
        {dir.File("missing.dds"),
         "Old image (256x256)(32768)[DXT1] m(1)\rNew image (0x0)(0)[DXT?] m(0)\r"
         "Images are not the same dimensions.\rImport not done."},
    };
    // A missing file takes the same path as a mismatch: it is described as an empty image, 0x0
    // with no type, and gets no message of its own about opening.
    for (const auto& c : cases) {
        desktop.messages.clear();
        desktop.files.push_back(c.file);
        QTest::mouseClick(d->ImportButton(), Qt::LeftButton);
        ASSERT_EQ(desktop.messages.size(), 1u) << c.file;
        EXPECT_EQ(desktop.messages[0].text, c.text);
        EXPECT_EQ(desktop.messages[0].caption, "Unable to apply changes");
        EXPECT_EQ(desktop.messages[0].icon, eIcon::Error);
    }
    // Checked once after the loop, which is enough: a byte written by any of the cases would still
    // be there.
    EXPECT_EQ(FileBytes(), before);
}

TEST_F(XprTune, PreviewWithAndWithoutAlphaBlend) {
    // Set before the window is made, because the window takes the first state of its blend box
    // from this setting.
    desktop.settings.SetInt("ChkTransparentOn", 1);
    auto d = OpenLoose(TuneXpr(false), false);
    EXPECT_TRUE(d->AlphaBlendBox()->isChecked());
    d->TextureList()->selectRow(1);  // 512 x 512 DXT4, alpha falling from top to bottom

    // The expected colours come from decoding the texture's DDS image here, separately from the
    // window.
    cDdsDecoder decoder;
    ASSERT_TRUE(decoder.Load(d->Xpr().Textures()[1].BuildDdsImage()));
    ASSERT_TRUE(decoder.Decode());
    const auto pixels = decoder.Pixels();
    const std::vector<uint32_t> blended = BlendOverGrey(pixels, 512, 512);
    auto at = [](const QImage& img, int x, int y) { return uint32_t(img.pixel(x, y)); };

    QImage shown = d->Preview()->Picture();
    ASSERT_EQ(shown.size(), QSize(512, 512));
    // Column 5 is sampled in the first, a middle and the last line, so that the comparison covers
    // high and low alpha. Pixels are stored line by line, which puts (5, y) at y * 512 + 5.
    for (int y : {0, 200, 511}) EXPECT_EQ(at(shown, 5, y), blended[size_t(y) * 512 + 5]) << y;
    d->AlphaBlendBox()->click();
    shown = d->Preview()->Picture();
    // Without blending the alpha is ignored: the colour stays as decoded and its alpha byte is
    // forced to 255.
    for (int y : {0, 200, 511}) EXPECT_EQ(at(shown, 5, y), pixels[size_t(y) * 512 + 5] | 0xFF000000u) << y;
    // The bottom rows are clear: blended they are grey-lifted, unblended they are not.
    EXPECT_NE(blended[511 * 512 + 5], pixels[511 * 512 + 5] | 0xFF000000u);

    // Fitted and centred: square fills the area; 4096 x 4 is as wide as the area.
    const QSize area = d->Preview()->size();
    // A square picture can fill the area only if the area is square itself, so this also pins the
    // preview's shape.
    EXPECT_EQ(d->Preview()->Target(), QRect(0, 0, area.width(), area.height()));
    d->TextureList()->selectRow(2);
    // The scale is the area's width over 4096, and the height is cut to whole pixels: an area 2048
    // wide would give 2. What is left over is split above and below.
    const int h = int(double(area.width()) / 4096.0 * 4.0);
    EXPECT_EQ(d->Preview()->Target(), QRect(0, (area.height() - h) / 2, area.width(), h));
    EXPECT_TRUE(desktop.messages.empty());
}

// The window is divided down the middle, with the list and edit controls on the left and the name,
// preview and DDS controls on the right. The first size doubles as the minimum, so the layout is
// checked at its tightest and then with room to spare.
TEST_F(XprTune, ResizeSplitsAtHalfAndKeepsTheMinimum) {
    auto d = OpenLoose(TuneXpr(false), false);
    const QSize initial = d->size();
    EXPECT_EQ(d->minimumSize(), initial);
    for (QSize s : {initial, QSize(1200, 800)}) {
        d->resize(s);
        // Lets pending layout and resize events run, so that the positions read below belong to
        // the new size.
        QApplication::processEvents();
        const int half = d->width() / 2;
        SCOPED_TRACE(s.width());
        const QRect list = d->TextureList()->geometry(), preview = d->Preview()->geometry();
        EXPECT_LE(list.right(), half);
        EXPECT_GE(preview.left(), half);
        EXPECT_GE(d->NameLine()->geometry().left(), half);
        EXPECT_LE(preview.right(), d->width());
        // The edit controls below the list, the DDS buttons and Done below the preview.
        EXPECT_GT(d->WidthList()->mapTo(d.get(), QPoint(0, 0)).y(), list.bottom());
        EXPECT_LT(d->WidthList()->mapTo(d.get(), QPoint(0, 0)).x(), half);
        for (QWidget* w : std::initializer_list<QWidget*>{d->ExportButton(), d->ImportButton(), d->ExportPngButton(),
                                                          d->ImportPngButton(), d->AlphaBlendBox(), d->DoneButton()}) {
            // These widgets may sit inside other widgets, where geometry() would be relative to
            // the parent; mapTo gives positions in the window itself.
            const QPoint p = w->mapTo(d.get(), QPoint(0, 0));
            EXPECT_GT(p.y(), preview.bottom());
            EXPECT_GE(p.x(), half);
            EXPECT_LE(p.x() + w->width(), d->width());
            EXPECT_LE(p.y() + w->height(), d->height());
        }
        EXPECT_LE(d->ApplyButton()->mapTo(d.get(), QPoint(0, 0)).x() + d->ApplyButton()->width(), half);
    }
    // Measured at the last size, 1200 wide: the list must grow with its half of 600 and not stay
    // at its first width.
    EXPECT_GT(d->TextureList()->width(), 400);
}

// ---- the launcher

TEST_F(XprTune, LaunchMessages) {
    // A loose XPR without textures.
    path = dir.File("none.xpr");
    WriteFile(path, BuildXpr(tXprBuild{}));
    cDocument doc;
    ASSERT_TRUE(doc.Open(path).IsOk());
    // The launcher returns false whenever the window does not get to run, with or without a
    // message.
    EXPECT_FALSE(RunXprTune(nullptr, desktop, doc, kKindXprRoot, false));
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, "No recognized textures, edit cannot continue");
    EXPECT_EQ(desktop.messages[0].caption, "");

    // A positioning failure while loading.
    desktop.messages.clear();
    const std::string good = dir.File("good.xpr");
    WriteFile(good, TuneXpr(false));
    cDocument doc2;
    ASSERT_TRUE(doc2.Open(good).IsOk());
    // Armed only after the document is open, so the first seek to fail is one made while the
    // launcher loads the XPR.
    cFaultInjector::FailNth(cFaultInjector::Seek, 1);
    EXPECT_FALSE(RunXprTune(nullptr, desktop, doc2, kKindXprRoot, false));
    // Cleared at once, or the fault could reach the cases below.
    cFaultInjector::Reset();
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, "Error 1");
    EXPECT_EQ(desktop.messages[0].caption, "Error");

    // The file cannot be opened by the window.
    desktop.messages.clear();
    // The document is already open, but for a loose XPR the window opens the file again by its
    // path, and that is what fails now.
    std::filesystem::remove(good);
    EXPECT_FALSE(RunXprTune(nullptr, desktop, doc2, kKindXprRoot, false));
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, "Error opening file");
    EXPECT_EQ(desktop.messages[0].caption, "Error");

    // An archive: a negative item does nothing; an object that is no XPR has no textures.
    desktop.messages.clear();
    const std::string afsPath = dir.File("a.afs");
    WriteFile(afsPath, BuildAfs({{"junk.bin", std::vector<uint8_t>(64, 0xFF)}, {"t.xpr", TuneXpr(false)}}));
    cDocument archive;
    ASSERT_TRUE(archive.Open(afsPath).IsOk());
    ASSERT_TRUE(archive.IsArchive());
    EXPECT_FALSE(RunXprTune(nullptr, desktop, archive, kKindArchiveRoot, false));
    // The archive has objects 0 and 1 only; a number past the end is passed over in silence, just
    // like a negative one.
    EXPECT_FALSE(RunXprTune(nullptr, desktop, archive, 7, false));  // no such object
    EXPECT_TRUE(desktop.messages.empty());
    // Object 0 exists but holds 64 bytes of 0xFF, so it is looked at and found to have no
    // textures, which does give a message.
    EXPECT_FALSE(RunXprTune(nullptr, desktop, archive, 0, false));
    EXPECT_EQ(desktop.Texts(), std::vector<std::string>{"No recognized textures, edit cannot continue"});
}

TEST_F(XprTune, ArchiveObjectIsEditedInPlaceThroughTheDocumentStream) {
    std::vector<uint32_t> offsets;
    const std::string afsPath = dir.File("a.afs");
    WriteFile(afsPath, BuildAfs({{"junk.bin", std::vector<uint8_t>(64, 0xFF)}, {"stage.xpr", TuneXpr(false)}}, &offsets));
    cDocument archive;
    ASSERT_TRUE(archive.Open(afsPath).IsOk());
    const auto before = ReadFile(afsPath);

    // An ASSERT inside the timer's function leaves only that function, so this flag tells the test
    // afterwards that the window really was reached.
    bool ran = false;
    size_t formatWordPos = 0;
    // RunXprTune blocks until its window closes. The timer is therefore set beforehand and fires
    // inside the window's own event loop.
    QTimer::singleShot(0, [&] {
        auto* d = RunningTune();
        ASSERT_NE(d, nullptr);
        ran = true;
        EXPECT_EQ(d->NameLine()->text(), "stage.xpr");
        d->TextureList()->selectRow(0);
        Choose(d->HeightList(), " 128");
        Choose(d->TypeList(), "DXT4");
        QTest::mouseClick(d->ApplyButton(), Qt::LeftButton);
        // Shown from memory, the file not read again.
        EXPECT_EQ(Row(*d, 0), (QStringList{"0", "DXT4", "no", "no", "256", "128"}));
        // Positions in the XPR count from its own start, so the object's offset in the archive is
        // added. It is worked out here, while the window still exists.
        formatWordPos = offsets[1] + FormatWordPos(*d, 0);
        QTest::mouseClick(d->DoneButton(), Qt::LeftButton);
    });
    EXPECT_TRUE(RunXprTune(nullptr, desktop, archive, 1, false));
    ASSERT_TRUE(ran);
    EXPECT_TRUE(archive.Stream().IsOpen());  // borrowed, still open
    // The edit went through the document's stream and may still be in its buffer, while ReadFile
    // opens the file separately.
    archive.Stream().Flush();
    // Only the format word of the object may differ: the archive's table, its directory and the
    // junk object stay as they were.
    EXPECT_TRUE(Within(Changed(before, ReadFile(afsPath)), Range(formatWordPos, 4)));
    EXPECT_EQ(desktop.Texts(), std::vector<std::string>{
                                   "Working on image 0\rChanging image type to DXT4\rChanging image height to 128\r"});
}

// Ctrl+Z takes back the window's last changes, newest first, in an archive object and in a
// loose file, and draws the list from the restored bytes; with nothing left it says so.
TEST_F(XprTune, CtrlZUndoesTheWindowsChanges) {
    std::vector<uint32_t> offsets;
    const std::string afsPath = dir.File("u.afs");
    WriteFile(afsPath, BuildAfs({{"junk.bin", std::vector<uint8_t>(64, 0xFF)}, {"stage.xpr", TuneXpr(false)}}, &offsets));
    cDocument archive;
    ASSERT_TRUE(archive.Open(afsPath).IsOk());
    const auto before = ReadFile(afsPath);
    bool ran = false;
    std::vector<uint8_t> afterOne;
    // Makes two changes and takes them back one at a time. Each Apply is one step of the history,
    // however many settings it alters.
    QTimer::singleShot(0, [&] {
        auto* d = RunningTune();
        ASSERT_NE(d, nullptr);
        ran = true;
        d->TextureList()->selectRow(0);
        Choose(d->HeightList(), " 128");
        Choose(d->TypeList(), "DXT4");
        QTest::mouseClick(d->ApplyButton(), Qt::LeftButton);
        archive.Stream().Flush();
        // The state between the two changes, which the first undo has to bring back exactly.
        afterOne = ReadFile(afsPath);
        ASSERT_NE(afterOne, before);
        // 512 x 64 and 256 x 128 are both 32768 bytes in DXT4, so the second change passes the
        // size check.
        Choose(d->HeightList(), "  64");
        Choose(d->WidthList(), " 512");
        QTest::mouseClick(d->ApplyButton(), Qt::LeftButton);
        EXPECT_EQ(Row(*d, 0), (QStringList{"0", "DXT4", "no", "no", "512", "64"}));
        // Drops the two "Work done" messages, so that anything found later was said by an undo.
        desktop.messages.clear();
        QApplication::setActiveWindow(d);  // a shortcut goes to the active window
        QTest::keyClick(d, Qt::Key_Z, Qt::ControlModifier);
        // Read without a flush, so the undo itself must have brought its bytes to the file.
        EXPECT_EQ(ReadFile(afsPath), afterOne);
        EXPECT_EQ(Row(*d, 0), (QStringList{"0", "DXT4", "no", "no", "256", "128"}));
        QTest::keyClick(d, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(ReadFile(afsPath), before);
        EXPECT_EQ(Row(*d, 0).at(1), "DXT1");
        EXPECT_TRUE(desktop.messages.empty()) << desktop.Log().front();
        // The third press finds no change left: it explains itself with a message and leaves the
        // file alone.
        QTest::keyClick(d, Qt::Key_Z, Qt::ControlModifier);
        ASSERT_EQ(desktop.messages.size(), 1u);
        EXPECT_EQ(desktop.messages[0].caption, "Undo");
        EXPECT_EQ(ReadFile(afsPath), before);
        QTest::mouseClick(d->DoneButton(), Qt::LeftButton);
    });
    EXPECT_TRUE(RunXprTune(nullptr, desktop, archive, 1, false));
    ASSERT_TRUE(ran);
    EXPECT_TRUE(archive.Stream().IsOpen());
    EXPECT_EQ(ReadFile(afsPath), before);

    // A loose file.
    desktop.messages.clear();
    // A loose file is reached by its own path rather than through a document's stream, so undo is
    // tried there as well.
    auto d = OpenLoose(TuneXpr(false), false);
    const auto looseBefore = FileBytes();
    d->TextureList()->selectRow(0);
    Choose(d->HeightList(), " 128");
    Choose(d->TypeList(), "DXT4");
    QTest::mouseClick(d->ApplyButton(), Qt::LeftButton);
    ASSERT_NE(FileBytes(), looseBefore);
    d->show();
    QApplication::setActiveWindow(d.get());
    QTest::keyClick(d.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(FileBytes(), looseBefore);
    EXPECT_EQ(Row(*d, 0).at(1), "DXT1");
}

// A write that fails halfway through an Apply must close the window and report the error code,
// rather than go on with a file that no longer matches what is shown.
TEST_F(XprTune, WriteFailureWhileOpenEndsTheWindowWithItsCode) {
    desktop.settings.SetInt(kUndoHistoryKey, 0);  // the writes counted below are the XPR's own
    const std::string p = dir.File("w.xpr");
    WriteFile(p, TuneXpr(false));
    cDocument doc;
    ASSERT_TRUE(doc.Open(p).IsOk());
    bool closed = false;
    QTimer::singleShot(0, [&] {
        auto* d = RunningTune();
        ASSERT_NE(d, nullptr);
        d->TextureList()->selectRow(1);  // two materials with the flag on
        // The two clicks leave the box unticked with a clear pending. Two materials mean two
        // writes, so there is a second one to fail.
        d->TransparencyBox()->click();
        d->TransparencyBox()->click();  // cleared: clear pending
        // Armed right before Apply, so that no earlier write is counted.
        cFaultInjector::FailNth(cFaultInjector::Write, 2);  // the first block is written, the second fails
        QTest::mouseClick(d->ApplyButton(), Qt::LeftButton);
        closed = !d->isVisible();
        // Closes the window if it failed to close itself; otherwise RunXprTune would never return
        // and the test would hang instead of failing.
        if (!closed) d->reject();
    });
    // Still the untouched file: the timer's function does not run until RunXprTune starts its
    // event loop.
    const auto before = ReadFile(p);
    // True means that the window was run, not that its changes were written; the failure is told
    // by the message alone.
    EXPECT_TRUE(RunXprTune(nullptr, desktop, doc, kKindXprRoot, false));
    cFaultInjector::Reset();
    EXPECT_TRUE(closed);
    // The whole log is compared, so no "Work done" may appear next to the error.
    EXPECT_EQ(desktop.Log(), std::vector<std::string>{"Error: Error 5"});
    EXPECT_FALSE(Changed(before, ReadFile(p)).empty());  // the first block stays written
}

}  // namespace

// Screenshots for a person to look at: run under a real X server with
// QUILLON_XPRTUNE_SHOTS=<folder> (e.g. xvfb-run); skipped otherwise.
#include "app/demo_parts.h"

namespace {
TEST_F(XprTune, Screenshots) {
    const char* folder = std::getenv("QUILLON_XPRTUNE_SHOTS");
    // An empty value counts as not set, since the pictures need a folder to go to.
    if (!folder || !*folder) GTEST_SKIP() << "QUILLON_XPRTUNE_SHOTS not set";
    std::vector<uint8_t> stage;
    // Picks the demo file by name; if the demo set no longer has it, the check below stops the
    // test before a window is opened.
    for (const auto& f : DemoXprFiles())
        if (f.name == "stage01.xpr") stage = f.bytes;
    ASSERT_FALSE(stage.empty());
    desktop.settings.SetInt("ChkTransparentOn", 1);
    // Each entry gives two pictures, name.png at the first size and name_resized.png after
    // resizing, with the row to select for the first.
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool doa3;
        int row;
    } shots[] = {{"xprtune_std", stage, false, 1}, {"xprtune_doa3", TuneXpr(true), true, 2}};
    for (auto& s : shots) {
        auto d = OpenLoose(s.bytes, s.doa3);
        d->move(20, 20);
        d->TextureList()->selectRow(s.row);
        // Twenty rounds of 20 ms, about 0.4 s, give the window time to be laid out and drawn on
        // the real screen before it is captured.
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            QTest::qWait(20);
        }
        const std::string base = std::string(folder) + "/" + s.name;
        // The import command of ImageMagick captures the whole screen, not just the window. Its
        // exit status is 0 only on success, so a missing tool fails the test too.
        EXPECT_EQ(std::system(("import -window root '" + base + ".png'").c_str()), 0);
        d->resize(1180, 740);
        d->TextureList()->selectRow(s.doa3 ? 0 : 2);  // square; taller than wide
        // Blending starts on through the setting above, so this click turns it off and the second
        // picture shows the texture without it.
        d->AlphaBlendBox()->click();
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            QTest::qWait(20);
        }
        EXPECT_EQ(std::system(("import -window root '" + base + "_resized.png'").c_str()), 0);
    }
}
}  // namespace

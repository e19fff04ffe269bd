// The platform layer: the progress window, the preview's drawing, the file filters and
// message texts, and the settings file.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <chrono>

#include "support/window_fixtures.h"
#include "ui/folder_dialog.h"
#include "ui/preview.h"
#include "ui/progress_dialog.h"
#include "ui/qt_desktop.h"
#include "ui/qt_settings.h"
#include "ui/ui_support.h"

using namespace quillon;
using namespace quillon::test;

TEST(ProgressDialog, TitleChangesOnlyWhenTheWholePercentageChanges) {
    App();
    cMemorySettings settings;
    // The window draws at most every paint interval: a clock moved by hand past it before
    // each look shows every state.
    auto now = std::chrono::steady_clock::now();
    // Each call moves the shared clock on by one interval and returns the new time. The lambda
    // holds now by reference, so now must outlive both dialogs that use it.
    auto later = [&] { return now += cProgressDialog::kPaintInterval; };
    cProgressDialog p(settings, nullptr);
    p.SetClock(later);
    ASSERT_TRUE(p.Create("Exporting", true));
    // With 200 positions a step is half a per cent: 1 of 200 truncates to 0 and leaves the title
    // alone, 2 of 200 gives the first visible 1%.
    p.SetRange(0, 200, 1);
    p.Step();
    EXPECT_EQ(p.windowTitle(), QStringLiteral("Exporting"));  // 0 per cent is never shown
    p.Step();
    EXPECT_EQ(p.windowTitle(), QStringLiteral("Exporting [1%]"));
    // SetPosition returns the position before the call, here 2 after two steps. The new one gives
    // 150 * 100 / 200 = 75.
    EXPECT_EQ(p.SetPosition(150), 2);
    EXPECT_EQ(p.windowTitle(), QStringLiteral("Exporting [75%]"));
    EXPECT_EQ(p.Bar()->value(), 150);

    cProgressDialog empty(settings, nullptr);
    empty.SetClock(later);
    empty.Create("Nothing", false);
    // An empty range has no percentage. Stepping through it must neither divide by zero nor change
    // the title, and Percentage answers 0 for it.
    empty.SetRange(0, 0, 1);
    for (int i = 0; i < 5; ++i) empty.Step();
    EXPECT_EQ(empty.windowTitle(), QStringLiteral("Nothing"));
    EXPECT_EQ(cProgressDialog::Percentage(5, 0, 0), 0);
    // 99.5 is cut to 99, so the display does not reach 100 while one position is still to go.
    EXPECT_EQ(cProgressDialog::Percentage(199, 0, 200), 99);

    // Texts are shown as they are, percent signs and ampersands included.
    p.SetText("file 100% & more.dds");
    EXPECT_EQ(p.Text(), QStringLiteral("file 100% & more.dds"));
    EXPECT_EQ(p.CancelButton()->text(), QStringLiteral(" Cancel "));
}

TEST(ProgressDialog, WithoutAWindowNothingIsShownButTheFlagWorks) {
    App();
    cMemorySettings settings;
    cProgressDialog p(settings, nullptr);
    // Before Create() a position is not kept: the Step() that follows still returns 0 and not 5.
    // Cancelling does not depend on the window, so a command may poll IsCancelled() either way.
    EXPECT_EQ(p.SetPosition(5), 0);
    EXPECT_EQ(p.Step(), 0);
    EXPECT_FALSE(p.IsCancelled());
    p.Cancel();
    EXPECT_TRUE(p.IsCancelled());
}

TEST(ProgressDialog, CancelAndEscapeSetTheFlagAndHideTheWindow) {
    App();
    cMemorySettings settings;
    // A separate top-level window, not related to the dialog, so a key sent to it reaches the
    // dialog only if keys are watched for the whole program.
    QWidget other;
    other.show();
    {
        cProgressDialog p(settings, nullptr);
        p.Create("Work", true);
        EXPECT_TRUE(p.isVisible());
        p.CancelButton()->click();
        EXPECT_TRUE(p.IsCancelled());
        EXPECT_FALSE(p.isVisible());
    }
    {
        // Escape typed to any window of the program while the command pumps events.
        cProgressDialog p(settings, nullptr);
        p.Create("Work", true);
        // The event queue takes ownership of a posted event, so it must come from new. It is
        // delivered only once PumpEvents runs.
        QCoreApplication::postEvent(&other, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        p.PumpEvents(true);
        EXPECT_TRUE(p.IsCancelled());
        EXPECT_FALSE(p.isVisible());
        p.PumpEvents(true);  // a cancelled window pumps nothing
    }
    {
        // Other keys pass.
        cProgressDialog p(settings, nullptr);
        p.Create("Work", true);
        QCoreApplication::postEvent(&other, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier));
        p.PumpEvents(true);
        EXPECT_FALSE(p.IsCancelled());
    }
}

TEST(ProgressDialog, PositionIsRestoredOrCentredOverTheOwner) {
    App();
    QWidget owner;
    owner.setGeometry(100, 100, 400, 300);
    owner.show();
    // The limits come from the screen the owner is on, so the off-screen cases hold for any screen
    // size.
    const QRect screen = owner.screen()->geometry();
    struct tCase {
        int x, y;
        bool placed;
    };
    // The origin (0, 0) is a valid saved place and must not be read as unset. Columns counted from
    // 0 end at width - 1, so x = width is the first one outside, and the same goes for y = height.
    // One bad coordinate is enough to reject the pair.
    const tCase cases[] = {{10, 20, true}, {0, 0, true}, {-1, -1, false}, {screen.width(), 10, false},
                           {10, screen.height(), false}};
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.x);
        // New settings for each case keep the 33, 44 saved at the end of one round from placing
        // the next window.
        cMemorySettings settings;
        settings.SetInt("X", c.x);
        settings.SetInt("Y", c.y);
        cProgressDialog p(settings, &owner);
        p.Create("Where", true);
        if (c.placed) {
            EXPECT_EQ(p.pos(), QPoint(c.x, c.y));
        } else {
            const QPoint centre = owner.frameGeometry().center();
            // Halving whole numbers can lose a pixel, hence the tolerance of 1.
            EXPECT_LE(std::abs(p.pos().x() + p.width() / 2 - centre.x()), 1);
            EXPECT_LE(std::abs(p.pos().y() + p.height() / 2 - centre.y()), 1);
        }
        // Destroy() stores the place the window has at that moment, so the move must come first.
        // Settings that held a rejected position are overwritten too.
        p.move(33, 44);
        p.Destroy();
        EXPECT_EQ(settings.GetInt("X"), 33);
        EXPECT_EQ(settings.GetInt("Y"), 44);
    }
}

TEST(Preview, TargetRectangle) {
    struct tCase {
        int w, h, aw, ah;
        QRect expected;
    };
    // The picture keeps its proportions, fills one side and is centred on the other. 256 x 128 in
    // 300 x 200 becomes 300 wide and 300 * 128 / 256 = 150 high, with (200 - 150) / 2 = 25 above.
    // For 3 x 1 the height is 100 / 3 = 33 and the offset 67 / 2 = 33.
    const tCase cases[] = {
        {256, 128, 300, 200, QRect(0, 25, 300, 150)},
        {64, 64, 300, 200, QRect(0, 0, 300, 200)},  // square pictures fill the whole area
        {128, 256, 300, 200, QRect(100, 0, 100, 200)},
        {3, 1, 100, 100, QRect(0, 33, 100, 33)},  // truncated, then halves rounded down
    };
    for (const tCase& c : cases) EXPECT_EQ(PreviewTarget(c.w, c.h, c.aw, c.ah), c.expected) << c.w << "x" << c.h;
}

TEST(Preview, BlendsOverGreyWithTheColourAddedUnchanged) {
    App();
    // 2 x 2: transparent, half-transparent grey (already weighted), opaque red, opaque white.
    const std::vector<uint8_t> px = {0, 0, 0, 0, 64, 64, 64, 128, 0, 0, 255, 255, 255, 255, 255, 255};
    // Each texel covers a 2 x 2 block of the 4 x 4 result, so the four corners read below belong
    // to the four texels in turn.
    const QImage out = ComposePreview(px.data(), 2, 2, 4, 4);
    ASSERT_EQ(out.size(), QSize(4, 4));
    EXPECT_EQ(QColor(out.pixel(0, 0)), QColor(90, 90, 90));
    const QColor half(out.pixel(3, 0));
    // The colour is already multiplied by its alpha, so only the background is weighted: 64 + 90 *
    // 127 / 255 is about 108, brighter than the 90 behind it. Weighting the colour a second time
    // would give about 76 and darken it.
    EXPECT_NEAR(half.red(), 64 + 90 * 127 / 255, 2);  // brightens the grey
    EXPECT_EQ(QColor(out.pixel(0, 3)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(out.pixel(3, 3)), QColor(255, 255, 255));

    // A wide picture leaves grey bands above and below.
    const std::vector<uint8_t> wide(4 * 2 * 1, 255);
    // The 2 x 1 picture becomes 10 x 5 and starts at row 2, so row 0 is still background and row 5
    // lies inside the picture.
    const QImage banded = ComposePreview(wide.data(), 2, 1, 10, 10);
    EXPECT_EQ(QColor(banded.pixel(5, 0)), QColor(90, 90, 90));
    EXPECT_EQ(QColor(banded.pixel(5, 5)), QColor(255, 255, 255));

    cPreviewArea area;
    area.resize(50, 40);
    EXPECT_EQ(area.State(), cPreviewArea::eState::Splash);
    area.SetPicture(px, 2, 2);
    EXPECT_EQ(area.State(), cPreviewArea::eState::Picture);
    // A 2 x 2 picture needs 16 bytes. With 3 the area turns to Failed and drops out of the Picture
    // state it was in, and it then draws on a grey of 80 instead of the 90 behind pictures.
    area.SetPicture({1, 2, 3}, 2, 2);  // not w * h * 4 bytes
    EXPECT_EQ(area.State(), cPreviewArea::eState::Failed);
    EXPECT_EQ(QColor(area.Render().pixel(10, 10)), QColor(80, 80, 80));
}

// A fully transparent texel that carries colour (a DXT1 block of colour 0x0000 and 0xFFFF
// decodes to such texels) shows its colour added to the grey at any size, as it does at
// its own size; and so does a half-transparent one.
TEST(Preview, TransparentTexelsKeepTheirColourWhenScaled) {
    App();
    // 4 x 4: alpha 0 with blue 255, alpha 128 with red 64; the rest opaque green.
    std::vector<uint8_t> px;
    for (int i = 0; i < 16; ++i) {
        if (i == 5) px.insert(px.end(), {255, 0, 0, 0});
        else if (i == 10) px.insert(px.end(), {0, 0, 64, 128});
        else px.insert(px.end(), {0, 255, 0, 255});
    }
    const QColor transparentBlue(90, 90, 255), halfRed(64 + (90 * 127 + 127) / 255, (90 * 127 + 127) / 255,
                                                         (90 * 127 + 127) / 255);
    for (int side : {4, 7, 50, 301}) {
        const QImage out = ComposePreview(px.data(), 4, 4, side, side);
        // The centre of texel (1, 1) and of texel (2, 2) at this size.
        const int at1 = int((1.5 * side) / 4), at2 = int((2.5 * side) / 4);
        EXPECT_EQ(QColor(out.pixel(at1, at1)), transparentBlue) << side;
        EXPECT_EQ(QColor(out.pixel(at2, at2)), halfRed) << side;
        EXPECT_EQ(QColor(out.pixel(0, side - 1)), QColor(0, 255, 0)) << side;
    }
}

TEST(Preview, ScalesWithSharpPixels) {
    App();
    // Opaque texels, blue, green, red, alpha: red, green / blue, white.
    const std::vector<QColor> colours = {Qt::red, Qt::green, Qt::blue, Qt::white};
    std::vector<uint8_t> px;
    // Appends four bytes per texel in the order the preview reads them. Alpha 255 keeps the
    // background out, so every output pixel can be compared with a pure colour.
    for (const QColor& c : colours)
        px.insert(px.end(), {uint8_t(c.blue()), uint8_t(c.green()), uint8_t(c.red()), 255});
    // Zoomed four times: each texel is a 4 x 4 block of its own colour, up to its edge.
    const QImage out = ComposePreview(px.data(), 2, 2, 8, 8);
    // The divisions by 4 turn a pixel into its texel, row first: pixel (5, 2) gives 0 * 2 + 1 = 1,
    // green, and pixel (2, 5) gives 1 * 2 + 0 = 2, blue.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(QColor(out.pixel(x, y)), colours[size_t(y / 4 * 2 + x / 4)]) << x << "," << y;
    // At a scale that is no whole number no pixel is a mix of its neighbours either.
    const QImage odd = ComposePreview(px.data(), 2, 2, 13, 13);
    // 13 pixels over 2 texels makes 6.5 each, so the edge falls inside a pixel. The test leaves
    // open which texel that pixel takes and only demands one of the four pure colours.
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 13; ++x)
            ASSERT_NE(std::find(colours.begin(), colours.end(), QColor(odd.pixel(x, y))), colours.end())
                << x << "," << y;
}

TEST(QtDesktop, FiltersAndMessageTexts) {
    // The input alternates description and pattern, parted by bars and closed by two. Qt wants the
    // patterns in brackets with spaces between them, so the bracketed list in the description is
    // replaced and not doubled.
    EXPECT_EQ(QtFileFilters("AFS/Xpr/Cat Files (*.afs;*.xpr;*.cat)|*.afs;*.xpr;*.cat|All Files (*.*)|*.*||"),
              (QStringList{QStringLiteral("AFS/Xpr/Cat Files (*.afs *.xpr *.cat)"), QStringLiteral("All Files (*.*)")}));
    // A description without brackets gets them added from its pattern, since Qt reads the patterns
    // from there.
    EXPECT_EQ(QtFileFilters("Patch|*.tol||"), QStringList{QStringLiteral("Patch (*.tol)")});
    EXPECT_TRUE(QtFileFilters("").isEmpty());
    // A lone carriage return and a carriage return with line feed each become a single line feed,
    // so the pair must not yield an empty line.
    EXPECT_EQ(QtMessageText("one\rtwo\r\nthree"), QStringLiteral("one\ntwo\nthree"));
}

TEST(QtDesktop, MessageBoxesAreAsWideAsTheirCaptionAndCentredOverTheOwner) {
    App();
    cMemorySettings settings;
    QWidget owner;
    owner.setGeometry(100, 100, 700, 500);
    owner.show();
    cQtDesktop desktop(settings, &owner);
    struct tCase {
        const char *text, *caption;
        eIcon icon;
    };
    const tCase cases[] = {
        {"Abort", "Canceled", eIcon::Warning},
        {"3 Objects exported", "ExportAFS", eIcon::None},
        {"Error 5", "Error", eIcon::None},
        {"4", "Error processing an image in dds decompression, cannot display texture", eIcon::Error},
        {"", "", eIcon::None},  // the program's title
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.caption);
        QString title;
        QRect box, text;
        // The callback has to be set before Message(), which returns only after the box is closed.
        // It measures the box while it still exists and then accepts it; without that the test
        // would wait forever.
        WhenModal([&](QWidget* w) {
            title = w->windowTitle();
            box = w->frameGeometry();
            for (QLabel* l : w->findChildren<QLabel*>())
                if (l->text() == QString::fromLatin1(c.text)) text = l->geometry();
            static_cast<QDialog*>(w)->accept();
        });
        desktop.Message(c.text, c.caption, eButtons::Ok, c.icon);
        // Measures the title the box really showed and not c.caption, because an empty caption is
        // replaced.
        EXPECT_GE(box.width(), CaptionWidth(title, &owner));
        EXPECT_GE(box.width(), text.right());  // the text is still shown whole
        const QPoint centre = owner.frameGeometry().center();
        EXPECT_LE(std::abs(box.center().x() - centre.x()), 2);
        EXPECT_LE(std::abs(box.center().y() - centre.y()), 2);
    }
    // The room is the caption's own width and more: the window icon and its buttons.
    QFont bold = QApplication::font("QMdiSubWindowTitleBar");
    bold.setBold(true);
    const int plain = QFontMetrics(bold).horizontalAdvance(QStringLiteral("ExportAFS"));
    // The extra room must exceed three title heights, and the next check shows that the width
    // grows with the caption instead of being fixed.
    EXPECT_GT(CaptionWidth(QStringLiteral("ExportAFS"), &owner), plain + 3 * QFontMetrics(bold).height());
    EXPECT_GT(CaptionWidth(QStringLiteral("ExportAFS and more"), &owner), CaptionWidth(QStringLiteral("ExportAFS"), &owner));
}

TEST(QtSettings, IniFileWithTheSettingsGroup) {
    App();
    cWindowTempDir dir;
    // The name lies in a fresh directory, so the first reads find no stored value and return the
    // defaults passed in.
    const QString ini = QString::fromStdString((dir.Path() / "q.ini").string());
    {
        cQtSettings s(ini);
        EXPECT_EQ(s.GetText("WorkDir", ""), "");
        EXPECT_EQ(s.GetInt("X", -1), -1);
        s.SetText("WorkDir", "/games/afs");
        s.SetInt("DirRemember", 1);
    }
    // The first object is gone by now, so these values can only come from the file. The raw text
    // is checked afterwards as well, because a round trip alone would not show the group name or
    // the key layout.
    cQtSettings again(ini);
    EXPECT_EQ(again.GetText("WorkDir"), "/games/afs");
    EXPECT_EQ(again.GetInt("DirRemember"), 1);
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("[Settings]"));
    EXPECT_TRUE(text.contains("WorkDir=/games/afs"));
}

TEST(FolderDialog, ConfirmReturnsTheFolderAndCancelReturnsMinusOne) {
    App();
    cWindowTempDir dir;
    std::filesystem::create_directories(dir.Path() / "sub");
    const std::string sub = (dir.Path() / "sub").string();
    // Static so that the lambda can read it without a capture. It is read when the timer fires, so
    // one hook serves both dialogs.
    static bool accept = true;
    CFolderDialog::s_onShow = [](QFileDialog& d) {
        EXPECT_EQ(d.fileMode(), QFileDialog::Directory);
        QFileDialog* p = &d;
        // The zero timer fires only once the dialog's event loop runs, so the dialog is closed
        // from within DoModal(). QFileDialog declares accept() protected, hence the cast to
        // QDialog, where it is public; the call is virtual and still runs the file dialog's own
        // version.
        QTimer::singleShot(0, p, [p] { accept ? static_cast<QDialog*>(p)->accept() : p->reject(); });
    };
    CFolderDialog ok("Export directory", sub, nullptr, kFolderFsOnly | kFolderEditBox | kFolderNewStyle);
    EXPECT_EQ(ok.DoModal(), kFolderOk);
    // Compared as paths and not as strings, so a different separator style on Windows does not
    // matter.
    EXPECT_EQ(std::filesystem::path(ok.ChosenPath()), std::filesystem::path(sub));
    accept = false;
    CFolderDialog cancel("Export directory", sub, nullptr, kFolderFsOnly);
    EXPECT_EQ(cancel.DoModal(), kFolderCancel);
    // The hook is static and would otherwise go on closing folder dialogs opened by later tests in
    // the same process.
    CFolderDialog::s_onShow = nullptr;
}

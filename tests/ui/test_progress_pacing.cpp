// The progress window's pacing: it draws at most every paint interval and always the state
// a command ends with, it handles events at most every pump interval, and a Cancel or an
// Escape that arrives while a long batch runs still ends the batch before its next item.
// The windows run on clocks the tests move themselves; nothing here waits or measures time.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <chrono>
#include <filesystem>

#include "app/command_context.h"
#include "app/document.h"
#include "app/object_commands.h"
#include "support/window_fixtures.h"
#include "ui/progress_dialog.h"
#include "ui/qt_desktop.h"
#include "ui/ui_support.h"

using namespace quillon;
using namespace quillon::test;
using namespace std::chrono_literals;

namespace {

// A clock that stands still until the test moves it.
struct tHandClock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    cProgressDialog::tClock Reader() {
        return [this] { return now; };
    }
};

TEST(ProgressPacing, DrawsAtMostEachIntervalButAlwaysTheEndState) {
    App();
    cMemorySettings settings;
    tHandClock clock;
    cProgressDialog p(settings, nullptr);
    p.SetClock(clock.Reader());
    ASSERT_TRUE(p.Create("Copying", true));
    p.SetRange(0, 100, 1);

    p.Step();
    p.SetText("one");
    EXPECT_EQ(p.Text(), QString()) << "drawn just now (by Create): the text waits";
    EXPECT_EQ(p.Bar()->value(), 0);
    EXPECT_EQ(p.windowTitle(), QStringLiteral("Copying"));

    clock.now += cProgressDialog::kPaintInterval;
    p.Step();
    EXPECT_EQ(p.Text(), QStringLiteral("one")) << "the interval has passed: the latest state is drawn";
    EXPECT_EQ(p.Bar()->value(), 2);
    EXPECT_EQ(p.windowTitle(), QStringLiteral("Copying [2%]"));
    p.SetText("two");
    EXPECT_EQ(p.Text(), QStringLiteral("one"));

    // The step onto the top of the range and its text are drawn at once.
    EXPECT_EQ(p.SetPosition(100), 2);
    EXPECT_EQ(p.Text(), QStringLiteral("two"));
    EXPECT_EQ(p.Bar()->value(), 100);
    EXPECT_EQ(p.windowTitle(), QStringLiteral("Copying [100%]"));
    p.SetText("last item");
    EXPECT_EQ(p.Text(), QStringLiteral("last item"));

    // A command that ends below the top: Destroy draws what it was last told.
    cProgressDialog q(settings, nullptr);
    q.SetClock(clock.Reader());
    q.Create("Searching", true);
    q.SetRange(0, 1000, 1);
    q.Step();
    q.SetText("found 1 of 1000");
    EXPECT_EQ(q.Text(), QString());
    q.Destroy();
    EXPECT_EQ(q.Text(), QStringLiteral("found 1 of 1000"));
}

TEST(ProgressPacing, EventsAreHandledAtMostEachIntervalAndEscapeStillCancels) {
    App();
    cMemorySettings settings;
    QWidget other;
    other.show();
    tHandClock clock;
    cProgressDialog p(settings, nullptr);
    p.SetClock(clock.Reader());
    p.Create("Work", true);
    p.PumpEvents(true);  // the first call handles the events

    QCoreApplication::postEvent(&other, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    clock.now += cProgressDialog::kPumpInterval - 1ms;
    p.PumpEvents(true);
    EXPECT_FALSE(p.IsCancelled()) << "too soon after the last handling: the Escape waits in the queue";
    clock.now += 1ms;
    p.PumpEvents(true);
    EXPECT_TRUE(p.IsCancelled());
    EXPECT_FALSE(p.isVisible());
}

// What a batch did with its progress window.
struct tBatchLog {
    int steps = 0;
    int stepsAtCancel = -1;   // steps done when the cancel was seen; -1: never
    int cancelAtStep = 0;     // the step after which the user cancels (0: never)
    bool byButton = false;    // the Cancel button, else Escape typed to another window
    QWidget* other = nullptr;
    int textsShown = 0;       // how often the text on show changed
    std::string lastText;     // the last text the command gave
    QString shownAtEnd;       // the text on show when the command closed the window
};

// The window of a batch, on a clock that moves 1 ms each time the window reads it, so that
// a batch of small items passes through the pacing as a long command's would. At the step
// the log names it posts the user's Cancel (a click on the button, or Escape typed to
// another window); the window sees it only when it next handles events.
class cBatchProgress : public cProgressDialog {
public:
    cBatchProgress(cSettings& settings, tBatchLog& log) : cProgressDialog(settings, nullptr), m_log(log) {
        SetClock([this] { return m_now += 1ms; });
    }
    int Step() override {
        if (++m_log.steps == m_log.cancelAtStep) PostCancel();
        return cProgressDialog::Step();
    }
    void SetText(const std::string& text) override {
        const QString before = Text();
        cProgressDialog::SetText(text);
        m_log.lastText = text;
        if (Text() != before) ++m_log.textsShown;
    }
    void Cancel() override {
        m_log.stepsAtCancel = m_log.steps;
        cProgressDialog::Cancel();
    }
    void Destroy() override {
        if (m_log.shownAtEnd.isNull()) m_log.shownAtEnd = Text();
        cProgressDialog::Destroy();
    }

private:
    void PostCancel() {
        if (m_log.byButton) {
            QPushButton* b = CancelButton();
            const QPointF at = QRectF(b->rect()).center();
            for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                QCoreApplication::postEvent(b, new QMouseEvent(t, at, b->mapToGlobal(at), Qt::LeftButton,
                                                               t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                               Qt::NoModifier));
        } else {
            QCoreApplication::postEvent(m_log.other,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        }
    }

    tBatchLog& m_log;
    std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::now();
};

// The window's desktop with the export folder answered and the messages kept.
class cBatchDesktop : public cQtDesktop {
public:
    cBatchDesktop(cSettings& settings, tBatchLog& log, std::string folder)
        : cQtDesktop(settings), m_log(log), m_folder(std::move(folder)) {}
    eAnswer Message(const std::string& text, const std::string&, eButtons, eIcon) override {
        messages.push_back(text);
        return eAnswer::Ok;
    }
    int BrowseFolder(const std::string&, const std::string&, unsigned, std::string& chosen) override {
        chosen = m_folder;
        return kFolderOk;
    }
    std::unique_ptr<cProgress> NewProgress() override { return std::make_unique<cBatchProgress>(Settings(), m_log); }
    std::vector<std::string> messages;

private:
    tBatchLog& m_log;
    std::string m_folder;
};

struct tBatch {
    static constexpr int kObjects = 300;
    cWindowTempDir dir;
    std::string archive;
    std::filesystem::path out;

    tBatch() {
        std::vector<std::string> names;
        for (int i = 0; i < kObjects; ++i) names.push_back("obj" + std::to_string(i) + ".bin");
        archive = dir.Write("big.afs", BuildAfs(NamedObjects(names)));
        out = dir.Path() / "out";
        std::filesystem::create_directories(out);
    }
    // "Export objects" through the window's desktop; returns the files written.
    long Export(tBatchLog& log) {
        cMemorySettings settings;
        cBatchDesktop desktop(settings, log, out.string());
        cDocument doc;
        EXPECT_TRUE(doc.Open(archive).IsOk());
        tCommandContext ctx{.desktop = desktop, .doc = doc, .kind = kKindArchiveRoot, .itemText = "big.afs"};
        ExportObjects(ctx);
        return long(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()));
    }
};

TEST(ProgressPacing, ACancelDuringALongBatchStopsItBeforeItsNextItem) {
    App();
    QWidget other;
    other.show();
    for (bool byButton : {false, true}) {
        SCOPED_TRACE(byButton ? "Cancel button" : "Escape");
        tBatch batch;
        tBatchLog log;
        log.cancelAtStep = 40;
        log.byButton = byButton;
        log.other = &other;
        const long written = batch.Export(log);
        ASSERT_GE(log.stepsAtCancel, log.cancelAtStep) << "the cancel was seen";
        EXPECT_LT(log.stepsAtCancel, tBatch::kObjects);
        EXPECT_EQ(log.steps, log.stepsAtCancel) << "no step after the cancel";
        // The item whose events brought the cancel is finished; none is begun after it.
        EXPECT_EQ(written, log.stepsAtCancel);
    }
}

TEST(ProgressPacing, ALongBatchShowsItsLastTextAndFewOthers) {
    App();
    tBatch batch;
    tBatchLog log;
    EXPECT_EQ(batch.Export(log), tBatch::kObjects);
    EXPECT_EQ(log.steps, tBatch::kObjects);
    ASSERT_FALSE(log.lastText.empty());
    EXPECT_EQ(log.shownAtEnd.toStdString(), log.lastText) << "the final text is on show before the window closes";
    // Each item reads the clock a few times (1 ms each): far fewer texts are drawn than
    // there are items.
    EXPECT_LT(log.textsShown * 4, tBatch::kObjects) << log.textsShown << " texts drawn";
}

}  // namespace

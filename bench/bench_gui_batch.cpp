// The window's batch commands over 10,000 objects, each run through the window (offscreen:
// the main window shown with the archive open, a real progress window, the Qt desktop) and
// through the console desktop, one after the other in every round:
//   - "Export objects" of an archive of 10,000 objects;
//   - "Import objects" from a folder in which every tenth object is larger (the rebuild);
//   - "Export all textures for all xpr objects" of an archive of 10,000 XPR objects;
//   - "Generate Multiple Patches" against an original in which every tenth object differs.
// Each prints the window's time as a ratio to the console's (target: within 1.15x), the
// number of times the progress window was painted and the paints per second, and, for the
// export, how long an Escape typed during the command takes to end it.
//
// The console desktop stands in with its progress left out, as it is when stderr is not a
// terminal, so the reference is the commands' own work. New files are written straight into
// place (cAtomicFile's Direct policy), so that the commands run at the page cache's pace and
// what the window adds shows most; BENCH_ATOMIC=1 runs them with the program's own writes
// (temporary file, forced to the disk, renamed), where the disk sets the pace. The questions of both desktops are
// answered at once (no dialog opens); messages are kept, not shown. The machine may be
// shared, so each figure is the best of several rounds; every round's times are printed.
// Each timed run starts with nothing left for the disk to write (a sync first, untimed), so
// that one run's writing does not slow the next.
// The data is built under the temporary folder and removed at the end.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "app/command_context.h"
#include "app/document.h"
#include "app/object_commands.h"
#include "app/patch_commands.h"
#include "app/settings.h"
#include "app/texture_commands.h"
#include "cli/console_desktop.h"
#include "core/afs_writer.h"
#include "core/atomic_file.h"
#include "core/le.h"
#include "texture/xbox_format.h"
#include "ui/main_dialog.h"
#include "ui/progress_dialog.h"
#include "ui/qt_desktop.h"
#include "xpr/xpr_builder.h"

namespace fs = std::filesystem;
using namespace quillon;
using Clock = std::chrono::steady_clock;

namespace {

using quillon::bench::Fill;

constexpr uint32_t kObjects = 10000;
constexpr uint32_t kObjectSize = 4000;

// What both desktops answer: the folder, the file, the DDS scheme and the batch patch
// options given for the command; OK or Yes to every question except the offer of the new
// archive, which is declined so that the open archive stays the same for the next round.
tBatchPatchOptionsAnswer AllObjects() {
    tBatchPatchOptionsAnswer a;
    a.all = true;
    return a;
}

struct tAnswers {
    std::string folder, file;
    tDdsTypeAnswer dds{0, false};
    tBatchPatchOptionsAnswer batch = AllObjects();
    std::vector<std::string> messages;

    eAnswer Tell(const std::string& text, const std::string& caption) {
        messages.push_back(caption + ": " + text);
        return eAnswer::Ok;
    }
    eAnswer Answer(eQuestion question, const std::string& text, const std::string& caption, eButtons buttons) {
        messages.push_back(caption + ": " + text);
        if (question == eQuestion::UseNewAfs) return eAnswer::Cancel;
        return buttons == eButtons::YesNo ? eAnswer::Yes : eAnswer::Ok;
    }
};

// A desktop (tBase: the window's or the console's) that takes its answers from tAnswers.
template <class tBase>
class cAnswering : public tBase {
public:
    template <class... tArgs>
    explicit cAnswering(tAnswers& answers, tArgs&&... args) : tBase(std::forward<tArgs>(args)...), m_answers(answers) {}
    eAnswer Message(const std::string& text, const std::string& caption, eButtons, eIcon) override {
        return m_answers.Tell(text, caption);
    }
    eAnswer Ask(eQuestion question, const std::string& text, const std::string& caption, eButtons buttons) override {
        return m_answers.Answer(question, text, caption, buttons);
    }
    std::optional<std::string> ChooseFile(const tFileRequest&) override { return m_answers.file; }
    int BrowseFolder(const std::string&, const std::string&, unsigned, std::string& chosen) override {
        chosen = m_answers.folder;
        return kFolderOk;
    }
    std::optional<tDdsTypeAnswer> AskDdsType(bool) override { return m_answers.dds; }
    std::optional<tBatchPatchOptionsAnswer> AskBatchPatchOptions() override { return m_answers.batch; }

private:
    tAnswers& m_answers;
};

class cBenchQtDesktop : public cAnswering<cQtDesktop> {
public:
    cBenchQtDesktop(cSettings& settings, tAnswers& answers) : cAnswering(answers, settings) {}
    bool AskAfsSubobject(const cAfsFile&, int&, const std::string&, const std::string&) override { return false; }
};

// The console with its progress left out, as when stderr is not a terminal.
class cBenchConsoleDesktop : public cAnswering<cli::cConsoleDesktop> {
public:
    explicit cBenchConsoleDesktop(tAnswers& answers) : cAnswering(answers) {}
    std::unique_ptr<cProgress> NewProgress() override { return std::make_unique<bench::cQuietProgress>(); }
};

// Counts the paint events of the progress windows: of the window as a whole, and of its
// text and bar drawn on their own or with it.
class cPaintCounter : public QObject {
public:
    long windows = 0, texts = 0, bars = 0;
    void Reset() { windows = texts = bars = 0; }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            auto* w = qobject_cast<QWidget*>(watched);
            if (w && qobject_cast<cProgressDialog*>(w->window())) {
                if (w == w->window()) ++windows;
                if (qobject_cast<QLabel*>(w)) ++texts;
                if (qobject_cast<QProgressBar*>(w)) ++bars;
            }
        }
        return false;
    }
};

// An archive of kObjects objects named like nameOf(i), with the bytes objectOf(i) gives.
void BuildArchive(const fs::path& path, const std::function<std::string(uint32_t)>& nameOf,
                  const std::function<std::vector<uint8_t>(uint32_t)>& objectOf) {
    cBinaryFile f(path.string(), cBinaryFile::eMode::Create);
    cAfsWriter writer(f, kObjects);
    bool ok = f.IsOpen() && writer.Begin({'A', 'F', 'S', 0}) == cAfsWriter::eResult::Ok;
    std::vector<AfsDirEntry> dir(kObjects);
    for (uint32_t i = 0; ok && i < kObjects; ++i) {
        const std::vector<uint8_t> obj = objectOf(i);
        ok = writer.AddObject(obj.data(), uint32_t(obj.size())) == cAfsWriter::eResult::Ok;
        dir[i].SetName(nameOf(i));
        dir[i].length = uint32_t(obj.size());
    }
    ok = ok && writer.Finish(&dir, 0) == cAfsWriter::eResult::Ok;
    if (!f.Close() || !ok) std::exit(2);
}

std::string ObjName(uint32_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "obj%05u.bin", i);
    return name;
}

std::string XprName(uint32_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "tex%05u.xpr", i);
    return name;
}

using bench::Seconds;
using bench::tSeries;

// One command of the benchmark: how to run it each way, and what to clear after a run.
struct tCommand {
    const char* title;
    int id;                      // the window's command
    std::string archive;         // the archive open while it runs
    std::function<void(tCommandContext&)> run;   // the same command for the console
    std::function<void(tAnswers&)> prepare;     // the answers of one run
    std::function<void()> clean;                // after each run
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = std::getenv("BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("BENCH_ROUNDS"))) : 3;
    const bool atomic = std::getenv("BENCH_ATOMIC") && std::atoi(std::getenv("BENCH_ATOMIC")) != 0;
    cAtomicFile::SetPolicy(atomic ? cAtomicFile::ePolicy::TempAndRename : cAtomicFile::ePolicy::Direct);
    const fs::path root = fs::temp_directory_path() / ("quillon-bench-gui-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    // An undo history of the bench's own: the window reads the history after every command
    // and every opening, and what the user's history holds would be measured with it.
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);

    // The archives: objects, the original of the patches (every tenth object differs), and
    // XPR objects of one 64 x 64 DXT1 texture each.
    const fs::path objects = root / "objects.afs", original = root / "original.afs", textures = root / "textures.afs";
    auto object = [](uint32_t i) {
        std::vector<uint8_t> b(kObjectSize);
        Fill(b, i);
        return b;
    };
    BuildArchive(objects, ObjName, object);
    BuildArchive(original, ObjName, [&](uint32_t i) {
        std::vector<uint8_t> b = object(i);
        if (i % 10 == 0)
            for (size_t k = 0; k < b.size(); k += 97) b[k] ^= 0x5a;
        return b;
    });
    BuildArchive(textures, XprName, [](uint32_t i) {
        tXprBuild b;
        std::vector<uint8_t> px(PixelDataSize(kFmtDxt1, 64, 64));
        Fill(px, i + 17);
        b.textures.push_back({MakeFormatWord(kFmtDxt1, 64, 64), px});
        return BuildXpr(b);
    });
    // The import folder: every tenth object 5000 bytes larger, so the import rebuilds.
    const fs::path in = root / "in";
    fs::create_directories(in);
    for (uint32_t i = 0; i < kObjects; i += 10) {
        std::vector<uint8_t> b(kObjectSize + 5000);
        Fill(b, i + 7);
        cBinaryFile f((in / ObjName(i)).string(), cBinaryFile::eMode::Create);
        f.Write(b.data(), b.size());
    }
    const fs::path out = root / "out", newArchive = root / "new.afs";
    auto clearOut = [&] {
        fs::remove_all(out);
        fs::create_directories(out);
    };
    clearOut();

    const std::vector<tCommand> commands = {
        {"Export objects", kCmdExportObjects, objects.string(), ExportObjects,
         [&](tAnswers& a) { a.folder = out.string(); }, clearOut},
        {"Import objects (rebuild)", kCmdImportObjects, objects.string(), ImportObjects,
         [&](tAnswers& a) {
             a.folder = in.string();
             a.file = newArchive.string();
         },
         [&] { fs::remove(newArchive); }},
        {"Export all textures (all xpr)", kCmdExportAllTexturesAllXpr, textures.string(), ExportAllTextures,
         [&](tAnswers& a) { a.folder = out.string(); }, clearOut},
        {"Generate Multiple Patches", kCmdGenerateMultiplePatches, objects.string(), GenerateMultiplePatches,
         [&](tAnswers& a) {
             a.folder = out.string();
             a.file = original.string();
         },
         clearOut},
    };

    // The window, shown, with its own desktop.
    tAnswers qtAnswers;
    cMemorySettings qtSettings;
    cBenchQtDesktop qtDesktop(qtSettings, qtAnswers);
    cMainDialog window(qtDesktop, "/nonexistent/objects.txt");
    qtDesktop.SetOwner(&window);
    window.show();
    window.Setup();
    QApplication::processEvents();
    cPaintCounter counter;
    app.installEventFilter(&counter);

    tAnswers consoleAnswers;
    cBenchConsoleDesktop console(consoleAnswers);

    std::printf("%u objects per archive; %d rounds; console progress left out; new files %s; target within 1.15x\n",
                kObjects, rounds, atomic ? "atomic (BENCH_ATOMIC=1)" : "written directly");
    bool allMet = true;
    for (const tCommand& c : commands) {
        tSeries qtTimes, consoleTimes;
        long windowPaints = 0, textPaints = 0, barPaints = 0;
        std::string qtLast, consoleLast;
        for (int r = 0; r < rounds; ++r) {
            // The console.
            cDocument doc;
            if (!doc.Open(c.archive).IsOk()) return 2;
            consoleAnswers.messages.clear();
            c.prepare(consoleAnswers);
            ::sync();  // what the last run wrote is on the disk before either side is timed
            consoleTimes.times.push_back(Seconds([&] {
                tCommandContext ctx{.desktop = console,
                                    .doc = doc,
                                    .openFile = [&doc](const std::string& p) { doc.Open(p); },
                                    .kind = kKindArchiveRoot,
                                    .itemText = fs::path(c.archive).filename().string()};
                c.run(ctx);
            }));
            doc.Close();
            consoleLast = consoleAnswers.messages.empty() ? "no message" : consoleAnswers.messages.back();
            c.clean();

            // The window.
            window.OpenFile(c.archive);
            QApplication::processEvents();
            window.SetContextItem(window.Tree().FirstRoot());
            qtAnswers.messages.clear();
            c.prepare(qtAnswers);
            counter.Reset();
            ::sync();
            qtTimes.times.push_back(Seconds([&] { window.RunCommand(c.id); }));
            windowPaints = counter.windows;
            textPaints = counter.texts;
            barPaints = counter.bars;
            qtLast = qtAnswers.messages.empty() ? "no message" : qtAnswers.messages.back();
            c.clean();
        }
        const double ratio = qtTimes.Best() / consoleTimes.Best();
        allMet = allMet && ratio <= 1.15;
        std::printf("%s (%s):\n", c.title, qtLast.c_str());
        if (qtLast != consoleLast) std::printf("  the console ended differently: %s\n", consoleLast.c_str());
        std::printf("  console desktop (reference)  best %.3f s   (rounds: %s)\n", consoleTimes.Best(),
                    consoleTimes.List().c_str());
        std::printf("  window, Qt desktop           best %.3f s   ratio %.2fx   (rounds: %s)\n", qtTimes.Best(), ratio,
                    qtTimes.List().c_str());
        const double last = qtTimes.times.back();
        std::printf("  last window round: progress window painted %ld times (%.0f a second), its text %ld times "
                    "(%.0f a second), its bar %ld times (%.0f a second)\n",
                    windowPaints, windowPaints / last, textPaints, textPaints / last, barPaints, barPaints / last);
    }

    // An Escape typed during "Export objects": posted from another thread a while after the
    // command started, as the platform would deliver it; the time until the command returned.
    {
        window.OpenFile(objects.string());
        QApplication::processEvents();
        window.SetContextItem(window.Tree().FirstRoot());
        qtAnswers.messages.clear();
        commands[0].prepare(qtAnswers);
        std::atomic<long long> postedAt{0};
        // Made here: a key event looks up the keyboard device, an object of this thread.
        auto* escape = new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        std::thread typist([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            postedAt = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            QCoreApplication::postEvent(&window, escape);
        });
        window.RunCommand(kCmdExportObjects);
        const long long endedAt =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        typist.join();
        const long files = std::distance(fs::directory_iterator(out), fs::directory_iterator());
        std::printf("Escape typed 150 ms into \"Export objects\": %s %.1f ms after it was typed (%ld of %u files "
                    "written)\n",
                    postedAt ? "the command ended" : "the command ended before it was typed;",
                    postedAt ? double(endedAt - postedAt.load()) / 1e6 : 0.0, files, kObjects);
        clearOut();
    }
    app.removeEventFilter(&counter);
    std::printf("target %s\n", allMet ? "met" : "NOT met");
    window.Document().Close();
    fs::remove_all(root);
    return 0;
}

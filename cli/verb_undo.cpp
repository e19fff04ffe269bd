// quillon-cli undo: takes back the newest in-place change of a file that is still in the undo
// history, or lists the history of the file.
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "app/undo_history.h"
#include "cli/console_desktop.h"
#include "cli/verb_common.h"
#include "cli/verbs.h"

namespace quillon::cli {
namespace {

const char* StateText(eUndoState s) {
    switch (s) {
        case eUndoState::Done: return "";
        case eUndoState::Pending: return "  (cut off before it finished)";
        case eUndoState::Undoing: return "  (its undo was cut off; undo finishes it)";
    }
    return "";
}

std::string TimeText(int64_t seconds) {
    std::time_t t = std::time_t(seconds);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

tRunner Setup(CLI::App& sub) {
    struct tArgs {
        std::string file;
        bool list = false;
        tCommonOptions common;
    };
    auto a = std::make_shared<tArgs>();
    sub.add_option("FILE", a->file, "the archive, XPR or CAT file that was changed in place")->required();
    sub.add_flag("--list", a->list, "list the file's changes that can be undone, newest first, instead");
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
#if defined(_WIN32)
    sub.footer("The history is kept in %LOCALAPPDATA%\\Quillon\\history (or $XDG_STATE_HOME\\quillon\\history when\n"
               "XDG_STATE_HOME is set); now: " + cUndoHistory::DefaultFolder() + "\n"
#else
    sub.footer("The history is kept in $XDG_STATE_HOME/quillon/history (~/.local/state/quillon/history).\n"
#endif
               "Example: quillon-cli undo game.afs --list; quillon-cli undo game.afs");
    return [a] {
        cConsoleDesktop desktop;
        cVerbRun run("undo", a->common, desktop);
        if (!run.Input(a->file)) return run.Finish(kExitFailed);
        cUndoHistory history;
        if (a->list) {
            const auto entries = history.List(a->file);
            nlohmann::ordered_json changes = nlohmann::ordered_json::array();
            for (const auto& e : entries) {
                uint64_t bytes = 0;
                for (const auto& r : e.ranges) bytes += r.length;
                changes.push_back({{"id", e.id},
                                   {"time", TimeText(e.time)},
                                   {"name", e.name},
                                   {"bytes", bytes},
                                   {"ranges", e.ranges.size()},
                                   {"state", e.state == eUndoState::Done      ? "done"
                                             : e.state == eUndoState::Pending ? "cut off"
                                                                              : "undo cut off"}});
                if (a->common.json || a->common.quiet) continue;
                std::cout << e.id << "  " << TimeText(e.time) << "  " << e.name;
                if (e.state == eUndoState::Done && e.wholeFile)
                    std::cout << "  (the whole file of " << e.before.size << " bytes kept)";
                else if (e.state == eUndoState::Done)
                    std::cout << "  (" << bytes << " bytes in " << e.ranges.size()
                              << (e.ranges.size() == 1 ? " range)" : " ranges)");
                std::cout << StateText(e.state) << "\n";
            }
            run.Extra()["changes"] = changes;
            if (entries.empty())
                desktop.Message("There is no change of " + a->file + " to undo.", "Undo", eButtons::Ok, eIcon::None);
            return run.Finish(kExitOk);
        }
        const tUndoResult r = history.Undo(a->file);
        if (!r.done) return run.Refuse(r.message);
        desktop.Message(r.message, "Undo", eButtons::Ok, eIcon::None);
        return run.Finish(kExitOk);
    };
}

cVerbRegistrar reg("undo", "Undo the newest in-place change of a file (an import, a patch), or --list its changes",
                   Setup);

}  // namespace
}  // namespace quillon::cli

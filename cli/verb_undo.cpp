// quillon-cli undo: takes back the newest in-place change of a file that is still in the undo
// history, or lists the history of the file.
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "app/undo_history.h"
#include "cli/console_desktop.h"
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
    auto file = std::make_shared<std::string>();
    auto list = std::make_shared<bool>(false);
    sub.add_option("FILE", *file, "the archive, XPR or CAT file that was changed in place")->required();
    sub.add_flag("--list", *list, "list the file's changes that can be undone, newest first, instead");
    sub.footer("The history is kept in $XDG_STATE_HOME/quillon/history (~/.local/state/quillon/history).\n"
               "Example: quillon-cli undo game.afs --list; quillon-cli undo game.afs");
    return [file, list] {
        cUndoHistory history;
        if (*list) {
            const auto entries = history.List(*file);
            if (entries.empty()) std::cout << "There is no change of " << *file << " to undo.\n";
            for (const auto& e : entries) {
                uint64_t bytes = 0;
                for (const auto& r : e.ranges) bytes += r.length;
                std::cout << e.id << "  " << TimeText(e.time) << "  " << e.name;
                if (e.state == eUndoState::Done)
                    std::cout << "  (" << bytes << " bytes in " << e.ranges.size()
                              << (e.ranges.size() == 1 ? " range)" : " ranges)");
                std::cout << StateText(e.state) << "\n";
            }
            return kExitOk;
        }
        const tUndoResult r = history.Undo(*file);
        if (!r.done) {
            std::cerr << ConsoleText(r.message) << "\n";
            return kExitFailed;
        }
        std::cout << ConsoleText(r.message) << "\n";
        return kExitOk;
    };
}

cVerbRegistrar reg("undo", "Undo the newest in-place change of a file (an import, a patch), or --list its changes",
                   Setup);

}  // namespace
}  // namespace quillon::cli

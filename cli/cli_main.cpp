// quillon-cli: the commands of the window for scripts and pipelines.
#include <algorithm>
#include <iostream>
#include <map>

#include "cli/verbs.h"

namespace quillon::cli {
std::vector<tVerb>& Verbs() {
    static std::vector<tVerb> verbs;
    return verbs;
}
}  // namespace quillon::cli

int main(int argc, char** argv) {
    using namespace quillon::cli;
    CLI::App app{"quillon-cli: the commands of the Quillon editor for AFS, XPR and CAT files"};
    app.set_version_flag("--version", std::string("quillon-cli ") + QUILLON_VERSION);
    app.require_subcommand(1);
    app.footer("Run quillon-cli VERB --help for a verb's options and an example.\n"
               "Exit codes: 0 done, 1 refused or failed (the reason on stderr), 2 usage error.");
    auto& verbs = Verbs();
    std::sort(verbs.begin(), verbs.end(), [](const tVerb& a, const tVerb& b) { return std::string(a.name) < b.name; });
    std::map<CLI::App*, tRunner> runners;
    for (auto& v : verbs) {
        CLI::App* sub = app.add_subcommand(v.name, v.help);
        runners[sub] = v.setup(*sub);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        return rc == 0 ? kExitOk : kExitUsage;
    }
    for (auto& [sub, run] : runners) {
        if (sub->parsed()) {
            try {
                return run();
            } catch (const std::exception& e) {
                std::cerr << "quillon-cli: " << e.what() << "\n";
                return kExitFailed;
            }
        }
    }
    return kExitUsage;
}

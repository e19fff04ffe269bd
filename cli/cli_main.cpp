// quillon-cli: the commands of the window for scripts and pipelines.
#include <algorithm>
#include <iostream>
#include <map>

#include "cli/crash_hook.h"
#include "cli/verb_common.h"
#include "cli/verbs.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "core/file_path.h"

namespace {
// The arguments as UTF-8, from the wide command line: main's argv is in the system code
// page, which cannot hold every file name.
std::vector<std::string> Utf8Arguments() {
    // An empty result means the command line could not be split; main then parses its own argv
    // instead.
    std::vector<std::string> out;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return out;
    for (int i = 0; i < count; ++i) out.push_back(quillon::Utf8FromWide(wide[i], wcslen(wide[i])));
    // CommandLineToArgvW returns the pointers and their strings as one block, so a single
    // LocalFree releases it, once every argument has been copied out.
    LocalFree(wide);
    return out;
}

// Messages and listings are UTF-8: the console shows them so while the program runs, and gets
// its own code page back at the end.
class cUtf8Console {
public:
    // A code page of 0 means there was no console to ask; the constructor and the destructor then
    // both leave things as they are.
    cUtf8Console() : m_old(GetConsoleOutputCP()) {
        if (m_old != 0) SetConsoleOutputCP(CP_UTF8);
    }
    ~cUtf8Console() {
        if (m_old != 0) SetConsoleOutputCP(m_old);
    }
    // A copy would put the old code page back at its own end, while the first object still needs
    // UTF-8.
    cUtf8Console(const cUtf8Console&) = delete;
    cUtf8Console& operator=(const cUtf8Console&) = delete;

private:
    UINT m_old;
};
}  // namespace
#endif

namespace quillon::cli {
// The list is built on the first call, so code that adds verbs during static initialisation finds
// it ready whatever the order of the files.
std::vector<tVerb>& Verbs() {
    static std::vector<tVerb> verbs;
    return verbs;
}
}  // namespace quillon::cli

int main(int argc, char** argv) {
    using namespace quillon::cli;
    InstallCrashHook();
#if defined(_WIN32)
    cUtf8Console console;
    const std::vector<std::string> args = Utf8Arguments();
    std::vector<const char*> argp;
    for (const auto& a : args) argp.push_back(a.c_str());
#endif
    CLI::App app{"quillon-cli: the commands of the Quillon editor for AFS, XPR and CAT files", "quillon-cli"};
    app.set_version_flag("--version", std::string("quillon-cli ") + QUILLON_VERSION);
    app.require_subcommand(1);
    // Options are spelled with - and -- on every system: a leading slash is a path (/games/x.afs),
    // never an option, also on Windows, where the parser would take it for one by default.
    app.allow_windows_style_options(false);
    app.footer("Run quillon-cli VERB --help for a verb's options and an example.\n"
               "Exit codes: 0 done, 1 refused, failed or partly done (the reason on stderr), 2 usage error.");
    auto& verbs = Verbs();
    std::sort(verbs.begin(), verbs.end(), [](const tVerb& a, const tVerb& b) { return std::string(a.name) < b.name; });
    std::map<CLI::App*, tRunner> runners;
    for (auto& v : verbs) {
        CLI::App* sub = app.add_subcommand(v.name, v.help);
        runners[sub] = v.setup(*sub);
    }
    try {
#if defined(_WIN32)
        if (argp.empty()) app.parse(argc, argv);
        else app.parse(int(argp.size()), argp.data());
#else
        app.parse(argc, argv);
#endif
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        if (rc == 0) return kExitOk;
        // A script that asked for JSON gets its one object on a usage error too.
        bool json = false;
        for (int i = 1; i < argc; ++i) json = json || std::string(argv[i]) == "--json";
        if (json) {
            std::string verb;
            for (auto& [sub, run] : runners)
                if (sub->parsed()) verb = sub->get_name();
            cConsoleDesktop desktop;
            desktop.UsageNote(quillon::eSaid::Usage, e.what());
            std::cout << Dump(ReportJson(verb.empty() ? nullptr : verb.c_str(), kExitUsage, false, desktop.Outcome()))
                      << "\n";
        }
        return kExitUsage;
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

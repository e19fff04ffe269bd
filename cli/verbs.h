// quillon-cli verbs. Each verb lives in its own cli/verb_*.cpp and registers itself with a
// static cVerbRegistrar: its setup function adds the verb's options to its subcommand and
// returns the function that runs it (exit code 0 success, 1 refused or failed). A verb that
// runs one of the window's commands registers under the command's identifier: its name is
// the command table's (app/command_table.h).
#pragma once
#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "app/command_table.h"

namespace quillon::cli {

using tRunner = std::function<int()>;
using tSetup = tRunner (*)(CLI::App& sub);

struct tVerb {
    const char* name;
    const char* help;
    tSetup setup;
};

std::vector<tVerb>& Verbs();

class cVerbRegistrar {
public:
    cVerbRegistrar(const char* name, const char* help, tSetup setup) { Verbs().push_back({name, help, setup}); }
    cVerbRegistrar(eCommandId command, const char* help, tSetup setup)
        : cVerbRegistrar(FindCommand(command)->verb, help, setup) {}
};

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

}  // namespace quillon::cli

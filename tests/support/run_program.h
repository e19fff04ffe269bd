// Runs another program with a fixed argument list (no shell, so no name in the list can
// change what runs) and collects its exit code, stdout and stderr.
#pragma once
#include <string>
#include <vector>

namespace quillon::test {

struct tRunResult {
    int exitCode = -1;  // -1 when the program could not be started or was killed by a signal
    int signal = 0;     // the signal that ended it, 0 when it exited
    bool timedOut = false;  // it ran past tRunOptions::timeoutMs and was killed
    std::string out;
    std::string err;
};

struct tRunOptions {
    bool stderrOnTerminal = false;  // stderr goes to a pseudo-terminal (its output lands in err)
    std::vector<std::string> extraEnv;  // "NAME=value" added to the environment
    int timeoutMs = -1;  // kill the program when it runs longer (-1: wait for it however long)
};

// argv[0] is looked up on PATH when it holds no slash.
tRunResult RunProgram(const std::vector<std::string>& argv, const tRunOptions& options = {});

#if defined(QUILLON_CLI_PATH)
// The quillon-cli of this build with args (the tests of the command line).
inline tRunResult Cli(std::vector<std::string> args, const tRunOptions& options = {}) {
    args.insert(args.begin(), QUILLON_CLI_PATH);
    return RunProgram(args, options);
}
#endif

// The path of the first of candidates that runs `probe` (appended to it) with exit code 0,
// or empty. Used to find an outside tool and skip a test when it is missing.
std::string FindWorkingProgram(const std::vector<std::string>& candidates, const std::vector<std::string>& probe);

}  // namespace quillon::test

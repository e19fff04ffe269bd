// quillon-cli as a user meets it: every verb's --help (found from the top-level help, so
// verbs added later are covered too) has an example and exits 0; --version; usage errors
// exit 2; progress goes to stderr only when stderr is a terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "support/run_program.h"

namespace quillon::test {
namespace {

// Verb names listed under the top-level help's subcommands heading.
std::vector<std::string> VerbsFromHelp(const std::string& help) {
    std::vector<std::string> verbs;
    std::istringstream in(help);
    std::string line;
    bool inList = false;
    while (std::getline(in, line)) {
        std::string lower = line;
        for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("subcommands:", 0) == 0) {
            inList = true;
            continue;
        }
        if (!inList) continue;
        if (line.empty() || line[0] != ' ') break;
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (!verb.empty()) verbs.push_back(verb);
    }
    return verbs;
}

TEST(CliHelp, EveryVerbHasHelpWithAnExample) {
    const tRunResult top = Cli({"--help"});
    ASSERT_EQ(top.exitCode, 0) << top.err;
    EXPECT_NE(top.out.find("Exit codes:"), std::string::npos);
    const std::vector<std::string> verbs = VerbsFromHelp(top.out);
    ASSERT_GE(verbs.size(), 5u) << top.out;
    for (const char* verb : {"list", "make-demo", "export-ppf", "import-ppf"})
        EXPECT_NE(std::find(verbs.begin(), verbs.end(), verb), verbs.end()) << verb;
    for (const std::string& verb : verbs) {
        SCOPED_TRACE(verb);
        const tRunResult help = Cli({verb, "--help"});
        EXPECT_EQ(help.exitCode, 0) << help.err;
        const size_t at = help.out.find("Example: quillon-cli " + verb + " ");
        EXPECT_NE(at, std::string::npos) << help.out;
        EXPECT_TRUE(help.err.empty()) << help.err;
    }
}

TEST(CliHelp, VersionAndUsageErrors) {
    const tRunResult version = Cli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("quillon-cli ") + QUILLON_VERSION_TEXT + "\n");

    const std::vector<std::vector<std::string>> usage = {
        {},                                   // no verb
        {"no-such-verb"},                     // unknown verb
        {"list"},                             // missing FILE
        {"list", "a.afs", "--no-such-flag"},  // unknown flag
        {"list", "a.afs", "--object", "x"},   // not a number
        {"export-ppf", "only-one.tol"},       // missing OUT
    };
    for (const auto& args : usage) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const tRunResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_FALSE(r.err.empty());
    }
    // A file that is not there is a failure, not a usage error.
    const tRunResult missing = Cli({"list", "/nonexistent/quillon/file.afs"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_FALSE(missing.err.empty());
}

TEST(CliHelp, ProgressOnlyOnATerminal) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("quillon-cli-progress-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    ASSERT_EQ(Cli({"make-demo", dir.string()}).exitCode, 0);
    const std::string afs = (dir / "demo.afs").string();

    // stderr a pipe: nothing but errors, so scripts can log stderr as it is.
    const tRunResult piped = Cli({"export-objects", afs, (dir / "a").string(), "-q"});
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.err, "");

    // stderr a terminal: a progress line redrawn in place, cleared at the end.
    tRunOptions tty;
    tty.stderrOnTerminal = true;
    const tRunResult shown = Cli({"export-objects", afs, (dir / "b").string(), "-q"}, tty);
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.err.find('%'), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("\r\033[K"), std::string::npos);
    const size_t last = shown.err.rfind("\r\033[K");
    EXPECT_EQ(last + 4, shown.err.size()) << "the last progress line is cleared";
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillon::test

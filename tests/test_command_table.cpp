// The command table: every verb a row names is one quillon-cli has, and every command the
// window runs without an editor of its own has the function that runs it.
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "support/run_program.h"

namespace quillon::test {
namespace {

TEST(CommandTable, RowsNameVerbsOfTheCommandLineAndWhatRunsThem) {
    for (const tCommandRow& row : CommandTable()) {
        SCOPED_TRACE(row.menuText);
        EXPECT_EQ(FindCommand(row.id), &row) << "one row per identifier";
        EXPECT_EQ(row.handler == eHandler::Command, row.run != nullptr);
        if (!row.verb) continue;
        const tRunResult r = RunProgram({QUILLON_CLI_PATH, row.verb, "--help"});
        EXPECT_EQ(r.exitCode, 0) << row.verb << "\n" << r.err;
    }
}

}  // namespace
}  // namespace quillon::test

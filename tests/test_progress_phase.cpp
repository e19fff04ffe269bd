// cProgressPhase: one window per phase, stepped with a line per item. A cancel pressed while
// the window handles its events is seen by Cancelled() at once and by the next Step, which
// then shows nothing; the window is gone when the phase ends, however it ends.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/progress_phase.h"
#include "support/scripted_desktop.h"

namespace quillon::test {
namespace {

TEST(ProgressPhase, StepsWithTheTextAndSaysWhenCancelled) {
    cScriptedDesktop desktop;
    desktop.cancelProgress = 0;
    desktop.cancelAtPump = 2;
    {
        cProgressPhase phase(desktop, "Searching", 4);
        const tProgressLog& log = *desktop.progress.at(0);
        EXPECT_EQ(log.title, "Searching");
        EXPECT_EQ(log.lower, 0);
        EXPECT_EQ(log.upper, 4);
        EXPECT_EQ(log.step, 1);

        EXPECT_TRUE(phase.Step("a"));
        EXPECT_FALSE(phase.Cancelled());
        phase.Step("b");  // cancelled while this item's events are handled
        EXPECT_TRUE(phase.Cancelled());
        EXPECT_FALSE(phase.Step("c"));
        EXPECT_EQ(log.texts, (std::vector<std::string>{"a", "b"})) << "a cancelled phase shows nothing more";
        EXPECT_EQ(log.positions, (std::vector<int>{1, 2}));
        EXPECT_FALSE(log.destroyed);
    }
    EXPECT_TRUE(desktop.progress[0]->destroyed);
}

TEST(ProgressPhase, ThePhaseThatEndsByAnErrorClosesItsWindow) {
    cScriptedDesktop desktop;
    try {
        cProgressPhase phase(desktop, "Importing", 2, true);
        phase.Step("x");
        throw std::runtime_error("write failed");
    } catch (const std::runtime_error&) {
        ASSERT_EQ(desktop.progress.size(), 1u);
        EXPECT_TRUE(desktop.progress[0]->destroyed) << "closed before the error is shown";
    }
}

}  // namespace
}  // namespace quillon::test

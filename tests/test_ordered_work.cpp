// Jobs done on threads, their results taken back in the order they were handed out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/ordered_work.h"

namespace quillon {
namespace {

// Later jobs finish first; one throws. Each result comes back in its place, the exception at
// its own Take, with threads and without.
TEST(OrderedWork, ResultsComeBackInTheOrderHandedOutAndAThrowAtItsOwnPlace) {
    for (const int threads : {0, 3}) {
        SCOPED_TRACE(threads);
        cOrderedWork<int> work(threads);
        constexpr int kJobs = 40;
        int taken = 0;
        auto take = [&] {
            if (taken == 17) {
                EXPECT_THROW(work.Take(), std::runtime_error);
            } else {
                EXPECT_EQ(work.Take(), taken);
            }
            ++taken;
        };
        for (int i = 0; i < kJobs; ++i) {
            while (work.Waiting() > work.Ahead()) take();
            work.Hand([i] {
                std::this_thread::sleep_for(std::chrono::microseconds(((kJobs - i) % 7) * 300));
                if (i == 17) throw std::runtime_error("job 17");
                return i;
            });
        }
        while (work.Waiting() > 0) take();
        EXPECT_EQ(taken, kJobs);
    }
}

// Results never taken go with the work, and so do jobs not yet started: nothing they hold stays.
TEST(OrderedWork, WhatIsNotTakenIsDestroyedWithTheWork) {
    for (const int threads : {0, 2}) {
        SCOPED_TRACE(threads);
        auto held = std::make_shared<int>(0);
        {
            cOrderedWork<std::shared_ptr<int>> work(threads);
            for (int i = 0; i < 20; ++i) work.Hand([held] { return held; });
            EXPECT_EQ(*work.Take(), 0);
        }
        EXPECT_EQ(held.use_count(), 1);
    }
}

}  // namespace
}  // namespace quillon

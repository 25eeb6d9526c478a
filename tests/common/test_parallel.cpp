// SPDX-License-Identifier: MIT
// Two pieces of work at once: both run to their end, and what one of them
// throws reaches the caller instead of ending the program.
#include "common/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace quibo {
namespace {

TEST(RunTogether, RunsBothOnTwoThreadsOrOneAfterTheOther) {
    for (const bool parallel : {true, false}) {
        std::atomic<int> done = 0;
        RunTogether([&] { done += 1; }, [&] { done += 10; }, parallel);
        EXPECT_EQ(done, 11) << parallel;
    }
}

TEST(RunTogether, PassesOnWhatEitherPieceThrows) {
    for (const bool parallel : {true, false}) {
        bool hereRan = false;
        EXPECT_THROW(RunTogether([] { throw std::runtime_error("beside"); }, [&] { hereRan = true; }, parallel),
                     std::runtime_error)
            << parallel;
        bool besideRan = false;
        EXPECT_THROW(RunTogether([&] { besideRan = true; }, [] { throw std::bad_alloc(); }, parallel), std::bad_alloc)
            << parallel;
        EXPECT_TRUE(besideRan) << parallel;  // the other piece was not cut short
    }
}

}  // namespace
}  // namespace quibo

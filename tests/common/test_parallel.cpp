// SPDX-License-Identifier: MIT
// Two pieces of work at once: both run to their end, and what one of them
// throws reaches the caller instead of ending the program.
#include "common/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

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

// Every item lands in exactly one part, whatever the count and the grain; what
// a part throws reaches the caller after every part has run.
TEST(ForEachPart, CoversEveryItemOnceAndPassesOnWhatAPartThrows) {
    for (const bool parallel : {true, false}) {
        for (const std::size_t count : {0u, 1u, 7u, 1000u}) {
            std::vector<std::atomic<int>> seen(count);
            ForEachPart(count, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) seen[i] += 1;
            }, parallel, 3);
            for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i], 1) << parallel << " " << count << " " << i;
        }
        std::atomic<std::size_t> covered = 0;
        EXPECT_THROW(ForEachPart(1000, [&](std::size_t begin, std::size_t end) {
            covered += end - begin;
            if (begin == 0) throw std::runtime_error("first part");
        }, parallel), std::runtime_error);
        EXPECT_EQ(covered, 1000u) << parallel;
    }
}

}  // namespace
}  // namespace quibo

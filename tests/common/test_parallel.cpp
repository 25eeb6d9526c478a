// SPDX-License-Identifier: MIT
// Two pieces of work at once: both run to their end, and what one of them
// throws reaches the caller instead of ending the program.
#include "common/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quibo {
namespace {

// The pieces add 1 and 10, so the sum tells them apart: 11 means each ran once, while 1, 10 or 12
// would show which was left out or repeated. The counter is atomic because the pieces may run on
// two threads.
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
        // The two halves throw different types, so the caller must receive the exception itself
        // and not some general replacement.
        EXPECT_THROW(RunTogether([] { throw std::runtime_error("beside"); }, [&] { hereRan = true; }, parallel),
                     std::runtime_error)
            << parallel;
        bool besideRan = false;
        // The second piece throws while the first may still be running. RunTogether has to wait
        // for the first before it passes the exception on, or besideRan would be read too early.
        EXPECT_THROW(RunTogether([&] { besideRan = true; }, [] { throw std::bad_alloc(); }, parallel), std::bad_alloc)
            << parallel;
        EXPECT_TRUE(besideRan) << parallel;  // the other piece was not cut short
    }
}

TEST(RunOrdered, ConsumesEveryStretchInOrderOnTheCallingThreadWithinItsLead) {
    for (const unsigned threads : {1U, 2U, 8U}) {
        constexpr std::size_t COUNT = 200;
        constexpr std::size_t AHEAD = 3;
        std::vector<std::atomic<int>> produced(COUNT);
        std::atomic<std::size_t> consumed = 0;
        std::atomic<bool> tooFarAhead = false;
        std::vector<std::size_t> order;
        const auto caller = std::this_thread::get_id();
        bool otherThread = false;
        const bool finished = RunOrdered(
            COUNT, threads, AHEAD,
            [&](std::size_t i) {
                // With 5 stretches consumed and a lead of 3, stretch 7 may begin and stretch 8 may
                // not. The flag is only ever set, so one breach in any round of the loop is kept.
                if (i >= consumed + AHEAD) tooFarAhead = true;
                produced[i] += 1;
            },
            [&](std::size_t i) {
                otherThread |= std::this_thread::get_id() != caller;
                // COUNT is no valid index, so pushing it is enough to make the comparison with the
                // expected order fail.
                if (produced[i] != 1) order.push_back(COUNT);  // consumed before it was produced
                order.push_back(i);
                // Set before returning, because the return allows stretch i + AHEAD to begin, and
                // its producer compares itself with this value.
                consumed = i + 1;
                return true;
            });
        EXPECT_TRUE(finished);
        EXPECT_FALSE(tooFarAhead) << threads;
        EXPECT_FALSE(otherThread) << threads;
        std::vector<std::size_t> expected(COUNT);
        for (std::size_t i = 0; i < COUNT; ++i) expected[i] = i;
        EXPECT_EQ(order, expected) << threads;
    }
}

TEST(RunOrdered, StopsWhenConsumeSaysSoAndPassesOnTheLowestStretchsException) {
    for (const unsigned threads : {1U, 4U}) {
        std::atomic<std::size_t> begun = 0;
        std::size_t last = 0;
        EXPECT_FALSE(RunOrdered(
            1000, threads, 4, [&](std::size_t) { ++begun; },
            [&](std::size_t i) {
                last = i;
                // True for 0 to 8 and false for 9, so ten stretches are consumed and last ends at
                // 9.
                return i < 9;
            }))
            << threads;
        EXPECT_EQ(last, 9U) << threads;
        EXPECT_LE(begun, 10U + 4U) << threads;  // nothing begun past the lead once it stopped

        try {
            // The lead equals the count, so stretches 30 and 60 may be under way together. The
            // caller must get "30" even if 60 throws first.
            RunOrdered(
                100, threads, 100,
                [](std::size_t i) {
                    if (i == 30 || i == 60) throw std::runtime_error(std::to_string(i));
                },
                [](std::size_t) { return true; });
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "30") << threads;
        }
        EXPECT_THROW(RunOrdered(
                         10, threads, 2, [](std::size_t) {},
                         [](std::size_t i) -> bool { throw std::out_of_range(std::to_string(i)); }),
                     std::out_of_range);
    }
}

// Every item lands in exactly one part, whatever the count and the grain; what
// a part throws reaches the caller after every part has run.
TEST(ForEachPart, CoversEveryItemOnceAndPassesOnWhatAPartThrows) {
    for (const bool parallel : {true, false}) {
        for (const std::size_t count : {0u, 1u, 7u, 1000u}) {
            // Atomic counters, so that parts which overlapped on two threads would show as 2 and
            // not be lost in a race.
            std::vector<std::atomic<int>> seen(count);
            ForEachPart(count, [&](std::size_t begin, std::size_t end) {
                // A part is half open: end belongs to the next part, and a count of 0 leaves
                // nothing to visit.
                for (std::size_t i = begin; i < end; ++i) seen[i] += 1;
            }, parallel, 3);
            for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i], 1) << parallel << " " << count << " " << i;
        }
        std::atomic<std::size_t> covered = 0;
        EXPECT_THROW(ForEachPart(1000, [&](std::size_t begin, std::size_t end) {
            // Counted before the throw, so the failing part is included and the total reaches 1000
            // only if the other parts ran as well.
            covered += end - begin;
            if (begin == 0) throw std::runtime_error("first part");
        }, parallel), std::runtime_error);
        EXPECT_EQ(covered, 1000u) << parallel;
    }
}

}  // namespace
}  // namespace quibo

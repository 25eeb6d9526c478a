// SPDX-License-Identifier: MIT
// A large file's sums asked to stop: the multi-core CRC32 and the check of a
// file against a patch end at their next piece, as a cancel, and a plan asked
// to stop holds nothing of the file and lends nothing to the next.
#include "common/crc32.h"
#include "common/parallel.h"
#include "formats/bps.h"
#include "formats/byte_stream.h"
#include "formats/varint.h"
#include "patch/any_patch.h"
#include "patch/apply_plan.h"
#include "support/patch_fixtures.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stop_token>
#include <thread>

namespace quibo {
namespace {

using test::TempFolder;

constexpr std::uint64_t LARGE = std::uint64_t{64} << 20;  // past the size summed on every core

// A large file of made-up bytes that counts what is read of it, and asks its
// stop source to stop once `stopAfter` reads have begun.
class CountingSource final : public ByteSource {
public:
    CountingSource(std::uint64_t size, std::stop_source stop, std::size_t stopAfter)
        : size_(size), stop_(std::move(stop)), stopAfter_(stopAfter) {}
    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const override {
        if (offset >= size_) return 0;
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
        if (++reads_ >= stopAfter_) stop_.request_stop();
        bytes_ += count;
        for (std::size_t i = 0; i < count; ++i) buffer[i] = static_cast<char>((offset + i) * 131 >> 7);
        return count;
    }
    std::string_view View(std::uint64_t offset, std::size_t count) const override {
        view_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, offset < size_ ? size_ - offset : 0)));
        view_.resize(ReadAt(offset, view_.data(), view_.size()));
        return view_;
    }
    bool ReadsFromAnyThread() const override { return true; }
    std::uint64_t BytesRead() const { return bytes_; }

private:
    std::uint64_t size_;
    mutable std::stop_source stop_;
    std::size_t stopAfter_;
    mutable std::atomic<std::size_t> reads_ = 0;
    mutable std::atomic<std::uint64_t> bytes_ = 0;
    mutable std::string view_;
};

TEST(CancelledSums, TheMultiCoreCrcStopsAtItsNextPiece) {
    // Each worker ends the piece it has begun when asked, and begins no other.
    const std::uint64_t workers = std::max(1u, std::thread::hardware_concurrency());
    const struct {
        const char* what;
        std::size_t stopAfter;  // 0: asked before the start
        std::uint64_t readAtMost;
    } cases[] = {
        {"asked after four pieces", 4, (4 + workers) * STREAM_PIECE},
        {"asked before the start", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::stop_source stop;
        if (c.stopAfter == 0) stop.request_stop();
        const CountingSource source(LARGE, stop, c.stopAfter == 0 ? SIZE_MAX : c.stopAfter);
        EXPECT_THROW(Crc32OfSource(source, 0, LARGE, stop.get_token()), WorkCancelled);
        EXPECT_LE(source.BytesRead(), std::min(c.readAtMost, LARGE - 1));
    }
    // Never asked, the same source is summed whole.
    const CountingSource whole(LARGE, std::stop_source(), SIZE_MAX);
    std::string bytes(LARGE, '\0');
    whole.ReadAt(0, bytes.data(), bytes.size());
    EXPECT_EQ(Crc32OfSource(whole, 0, LARGE, std::stop_source().get_token()), Crc32(bytes));
}

TEST(CancelledSums, AFileCheckAskedToStopIsACancelThatKnowsNothing) {
    // A patch for another file of the same size: the whole file is summed to tell.
    std::string patch = "BPS1";
    AppendVarint(patch, LARGE);
    AppendVarint(patch, LARGE);
    AppendVarint(patch, 0);
    AppendVarint(patch, (LARGE - 1) << 2);  // SourceRead of everything
    for (const std::uint32_t crc : {0x12345678u, 0x12345678u}) {
        for (int i = 0; i < 4; ++i) patch += static_cast<char>(crc >> (8 * i));
    }
    const std::uint32_t own = Crc32(patch);
    for (int i = 0; i < 4; ++i) patch += static_cast<char>(own >> (8 * i));
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "asked to stop" : "never asked");
        std::stop_source stop;
        const CountingSource file(LARGE, stop, asked ? 3 : SIZE_MAX);
        BytePatchJob job{patch, PatchKind::Bps, "p.bps", "f.bin", {}, true};
        job.stop = stop.get_token();
        const FileCheck check = CheckFileAgainst(job, file);
        if (asked) {
            ASSERT_TRUE(check.refusal);
            EXPECT_EQ(check.refusal->result, Status::Cancelled);
            EXPECT_FALSE(check.failed) << "a cancel is no failed check to apply over";
            EXPECT_FALSE(check.fileSums);
            EXPECT_LT(file.BytesRead(), LARGE);
        } else {
            ASSERT_TRUE(check.failed);
            EXPECT_EQ(check.failed->standing, FileStanding::WrongFile);
            ASSERT_TRUE(check.fileSums);
            EXPECT_EQ(check.fileSums->size, LARGE);
        }
    }
}

TEST(CancelledSums, APlanAskedToStopIsCancelledAndLendsNothing) {
    TempFolder folder;
    const std::string source = test::RandomBytes(4096, 1);
    std::string target = source;
    target[100] = 'X';
    const std::string patch = folder.Write("p.bps", MakeBpsLinear(source, target));
    const std::string file = folder.Write("f.bin", source);
    ApplyRequest request{{patch}, {}, file, folder.File("out.bin"), false};
    std::stop_source stop;
    stop.request_stop();
    request.stop = stop.get_token();
    const ApplyPlan cancelled = PlanApply(request);
    EXPECT_TRUE(cancelled.WasCancelled());
    EXPECT_FALSE(cancelled.FirstCheck());
    // The next plan of the same choice checks the file itself.
    request.stop = {};
    ApplyPlan next = PlanApply(request, &cancelled);
    ASSERT_FALSE(next.WasCancelled());
    ASSERT_TRUE(next.FirstCheck());
    EXPECT_EQ(next.FirstCheck()->standing, FileStanding::Source);
    // A plan made with a token never asked is executed to the end.
    std::stop_source unused;
    request.stop = unused.get_token();
    ApplyPlan planned = PlanApply(request);
    unused.request_stop();  // the match line moved on after it was made: the apply is the user's own
    EXPECT_EQ(ExecutePlan(planned).result, Status::Done);
    EXPECT_EQ(test::ReadFile(folder.File("out.bin")), target);
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// Making BPS patches, linear and delta (through suffix arrays, and windowed
// past their reach): every made patch applies back to the target, carries
// the right CRCs, and is as small as its mode promises.
#include "common/crc32.h"
#include "formats/bps.h"
#include "formats/byte_stream.h"
#include "support/patch_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <thread>

namespace quibo {
namespace {

using test::RandomBytes;

// A small hack: scattered edits, a rewritten stretch of text, a moved 4 KiB
// block, inserted bytes and an appended stretch of new data and padding.
std::string Hack(const std::string& source, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string target = source;
    for (int edit = 0; edit < 40; ++edit) target[random() % target.size()] = static_cast<char>(random());
    const std::string text = "THE HERO TOOK THE SWORD AND THE HERO LEFT THE TOWN. ";
    for (std::size_t i = 0; i < 600; ++i) target[20000 + i] = text[(i * 7) % text.size()];
    const std::string block = target.substr(8192, 4096);
    target.erase(8192, 4096);
    target.insert(40000, block);
    target.insert(30000, RandomBytes(300, seed + 1));
    target += RandomBytes(2000, seed + 2) + std::string(5000, '\xFF');
    return target;
}

struct Pair {
    const char* what;
    std::string source, target;
};

std::vector<Pair> Pairs() {
    const std::string random = RandomBytes(64 << 10, 1);
    std::string tenth = random;
    for (std::size_t i = 0; i < tenth.size(); i += 10) tenth[i] = static_cast<char>(tenth[i] + 1);
    std::string text;
    while (text.size() < 50000) text += "a small alphabet makes words repeat, and words repeat often. ";
    return {
        {"random, equal lengths, every tenth byte changed", random, tenth},
        {"unrelated random files of equal length", random, RandomBytes(64 << 10, 2)},
        {"target longer than the source", random.substr(0, 32 << 10), random + RandomBytes(100, 3)},
        {"target shorter than the source", random, tenth.substr(0, 20000)},
        {"a hack of a mixed image", random.substr(0, 20000) + text, Hack(random.substr(0, 20000) + text, 4)},
        {"identical files", random, random},
        {"empty source", "", RandomBytes(5000, 5) + std::string(3000, 'x')},
        {"empty target", random, ""},
        {"both empty", "", ""},
        {"one byte each", "a", "b"},
        {"one byte repeated", std::string(10000, '\0'), std::string(30000, '\0')},
        {"a short pattern repeated", "", std::string(1, 'q') + [] {
             std::string s;
             while (s.size() < 9000) s += "abc";
             return s;
         }()},
    };
}

void ExpectAppliesBack(const std::string& patch, const Pair& pair, std::string_view metadata, const char* mode) {
    const PatchOutput output = ApplyBps(patch, pair.source);
    ASSERT_EQ(output.status, Status::Done) << mode << ", " << pair.what << ": " << output.refusal.words;
    EXPECT_TRUE(output.bytes == pair.target) << mode << ", " << pair.what;
    const auto read = ReadBpsInfo(patch);
    ASSERT_TRUE(std::holds_alternative<BpsInfo>(read)) << mode << ", " << pair.what;
    const BpsInfo& info = std::get<BpsInfo>(read);
    EXPECT_EQ(info.sourceSize, pair.source.size()) << mode << ", " << pair.what;
    EXPECT_EQ(info.targetSize, pair.target.size()) << mode << ", " << pair.what;
    EXPECT_EQ(info.sourceCrc, Crc32(pair.source)) << mode << ", " << pair.what;
    EXPECT_EQ(info.targetCrc, Crc32(pair.target)) << mode << ", " << pair.what;
    EXPECT_TRUE(info.patchCrcHolds) << mode << ", " << pair.what;
    EXPECT_EQ(info.metadata, metadata) << mode << ", " << pair.what;
}

TEST(BpsMake, EveryMadePatchAppliesBack) {
    const std::string metadata = "<?xml version=\"1.0\"?><patch/>";
    for (const Pair& pair : Pairs()) {
        ExpectAppliesBack(MakeBpsLinear(pair.source, pair.target), pair, "", "linear");
        ExpectAppliesBack(MakeBpsLinear(pair.source, pair.target, metadata), pair, metadata, "linear");
        const auto delta = MakeBpsDelta(pair.source, pair.target, metadata);
        ASSERT_TRUE(delta.has_value()) << pair.what;
        ExpectAppliesBack(*delta, pair, metadata, "delta");
        // The delta maker finds everything the linear one does.
        EXPECT_LE(delta->size(), MakeBpsLinear(pair.source, pair.target, metadata).size()) << pair.what;
    }
}

BpsInfo InfoOf(const std::string& patch) { return std::get<BpsInfo>(ReadBpsInfo(patch)); }

TEST(BpsMake, IdenticalFilesAreOneSourceRead) {
    const std::string image = RandomBytes(10000, 6);
    for (const std::string& patch : {MakeBpsLinear(image, image), *MakeBpsDelta(image, image)}) {
        const BpsInfo info = InfoOf(patch);
        EXPECT_EQ(info.sourceReads, 1u);
        EXPECT_EQ(info.targetReads + info.sourceCopies + info.targetCopies, 0u);
    }
}

TEST(BpsMake, LinearRepeatsALongRunOfOneByte) {
    // An image expanded with padding: the padding is one byte and one copy of it.
    const std::string image = RandomBytes(4096, 7);
    const std::string expanded = image + std::string(64 << 10, '\xFF');
    const std::string patch = MakeBpsLinear(image, expanded);
    EXPECT_LT(patch.size(), 40u);
    EXPECT_EQ(InfoOf(patch).targetCopies, 1u);
    EXPECT_EQ(ApplyBps(patch, image).bytes, expanded);
}

TEST(BpsMake, DeltaFindsAMovedBlock) {
    const std::string source = RandomBytes(256 << 10, 8);
    std::string target = source;
    const std::string block = target.substr(50000, 16 << 10);
    target.erase(50000, block.size());
    target.insert(200000, block);
    const std::string linear = MakeBpsLinear(source, target);
    const std::string delta = *MakeBpsDelta(source, target);
    EXPECT_GT(linear.size(), 100000u);  // everything after the hole is shifted
    EXPECT_LT(delta.size(), 100u);      // a handful of copies
    EXPECT_EQ(ApplyBps(delta, source).bytes, target);
}

TEST(BpsMake, DeltaCopiesNewDataThatRepeatsInTheTarget) {
    const std::string source = RandomBytes(32 << 10, 9);
    const std::string added = RandomBytes(4096, 10);
    const std::string target = source + added + source.substr(100, 3000) + added + added;
    const std::string delta = *MakeBpsDelta(source, target);
    EXPECT_LT(delta.size(), added.size() + 100);  // the new bytes once, the rest copies
    EXPECT_GE(InfoOf(delta).targetCopies, 1u);
    EXPECT_EQ(ApplyBps(delta, source).bytes, target);
}

TEST(BpsMake, DeltaReportsProgressAndCanBeCancelled) {
    const std::string source = RandomBytes(512 << 10, 11);
    std::string target = source;
    for (std::size_t i = 0; i < target.size(); i += 997) target[i] = static_cast<char>(target[i] ^ 0x5A);

    std::vector<std::int64_t> reports;
    const auto delta = MakeBpsDelta(source, target, {}, [&](std::int64_t done, std::int64_t total) {
        EXPECT_EQ(total, static_cast<std::int64_t>(target.size()));
        EXPECT_LE(done, total);
        if (!reports.empty()) {
            EXPECT_GE(done, reports.back());
        }
        reports.push_back(done);
        return true;
    });
    ASSERT_TRUE(delta.has_value());
    EXPECT_GE(reports.size(), 3u);  // before, between the tables and the search, and during it
    EXPECT_EQ(*delta, *MakeBpsDelta(source, target));

    for (std::size_t cancelAt = 0; cancelAt < 3; ++cancelAt) {
        std::size_t calls = 0;
        const auto cancelled = MakeBpsDelta(source, target, {}, [&](std::int64_t, std::int64_t) { return calls++ < cancelAt; });
        EXPECT_FALSE(cancelled.has_value()) << cancelAt;
        EXPECT_EQ(calls, cancelAt + 1) << cancelAt;
    }
}

TEST(BpsMake, DeltaTellsEachStageOnTheCallingThreadBeforeItsProgress) {
    const std::string source = RandomBytes(3 << 20, 21);
    std::string target = RandomBytes(1 << 20, 22) + source;
    std::vector<BpsMakeStage> stages;
    std::vector<std::size_t> progressBeforeStage;
    std::size_t reports = 0;
    const auto caller = std::this_thread::get_id();
    const auto delta = MakeBpsDelta(
        source, target, {},
        [&](std::int64_t, std::int64_t) {
            ++reports;
            return true;
        },
        [&](BpsMakeStage stage) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            EXPECT_TRUE(stages.empty() || stages.back() != stage) << "a stage is told once";
            stages.push_back(stage);
            progressBeforeStage.push_back(reports);
        });
    ASSERT_TRUE(delta.has_value());
    ASSERT_GE(stages.size(), 2u);
    EXPECT_EQ(stages.front(), BpsMakeStage::SortingBoth);
    EXPECT_EQ(stages.back(), BpsMakeStage::Matching);
    EXPECT_EQ(progressBeforeStage.front(), 0u) << "the first stage comes before the first report";
    EXPECT_LT(progressBeforeStage.back(), reports) << "the matching is reported after it is told";
    EXPECT_EQ(*delta, *MakeBpsDelta(source, target)) << "telling stages changes nothing of the patch";
}

// The windowed maker in windows of 4 KiB, taking over from the suffix arrays
// past 1 KiB: the seams of an 8 MiB window and a 128 MiB limit, in small files.
constexpr std::size_t SMALL_WINDOW = 4096;
MakeTuning SmallTuning(std::uint64_t heldSource = 0) { return {1024, SMALL_WINDOW, heldSource}; }

FormatMakeResult MakeThroughFormat(const std::string& source, const std::string& target, MemorySink& patch,
                                   const MakeTuning& tuning, const BpsStageReport& stage = {}) {
    FormatMakeOptions options;
    options.tuning = tuning;
    options.stage = stage;
    return BpsFormat().Make(MemorySource(source), MemorySource(target), patch, options, {});
}

TEST(BpsMake, PastTheSuffixArraysFilesAreMatchedWindowByWindow) {
    const std::string source = RandomBytes(64 << 10, 31);
    const std::string added = RandomBytes(1000, 32);
    const std::string big = RandomBytes(300 << 10, 33);
    std::string edges = source;
    for (std::size_t edge = SMALL_WINDOW; edge < edges.size(); edge += SMALL_WINDOW) {
        edges[edge - 1] = static_cast<char>(edges[edge - 1] ^ 0x11);
        edges[edge] = static_cast<char>(edges[edge] ^ 0x22);
    }
    // A block moved so that it straddles the edge of the fifth window.
    std::string moved = source;
    const std::string block = moved.substr(1000, 3000);
    moved.erase(1000, block.size());
    moved.insert(5 * SMALL_WINDOW - 1500, block);
    std::string bigHack = RandomBytes(77, 34) + big;
    for (std::size_t i = 500; i < bigHack.size(); i += 20011) bigHack[i] = static_cast<char>(~bigHack[i]);
    struct Case {
        const char* what;
        std::string source, target;
        std::size_t most;  // bytes the patch may take; 0: no bound, as for data with nothing in common
        std::uint64_t heldSource = 0;
    };
    const Case cases[] = {
        {"everything shifted by an insert at the start", source, RandomBytes(100, 35) + source, 100 + 60},
        {"an insert longer than a window, in the middle",
         source, source.substr(0, 40000) + RandomBytes(10000, 36) + source.substr(40000), 10000 + 80},
        {"bytes changed on both sides of every window edge", source, edges, 15 * 12 + 60},
        {"a moved block across a window edge", source, moved, 80},
        {"a run of one byte across window edges", source, source.substr(0, 6000) + std::string(10000, 'Q') + source.substr(6000), 80},
        {"new bytes repeated within a window", source, source + added + added, 1000 + 80},
        {"the target shorter than the source", source, source.substr(5000, 20000), 60},
        {"the original read through the block cache", big, bigHack, 77 + 16 * 20 + 80, 1},
        {"unrelated files", source, RandomBytes(20000, 37), 0},
        {"an original shorter than a key", "0123456789", RandomBytes(9000, 38) + std::string(3000, 'z'), 0},
        {"an empty original", "", source.substr(0, 9000), 0},
        {"an empty target", source, "", 60},
    };
    for (const Case& c : cases) {
        MemorySink patch;
        const FormatMakeResult made = MakeThroughFormat(c.source, c.target, patch, SmallTuning(c.heldSource));
        ASSERT_EQ(made.status, Status::Done) << c.what;
        ExpectAppliesBack(patch.Bytes(), Pair{c.what, c.source, c.target}, "", "windowed");
        if (c.most != 0) {
            EXPECT_LE(patch.Bytes().size(), c.most) << c.what;
        }
        EXPECT_LE(patch.Bytes().size(), MakeBpsLinear(c.source, c.target).size() + 8) << c.what;
    }
}

TEST(BpsMake, TheSuffixArraysTakeFilesUpToTheirLimitAndTheWindowsTheRest) {
    const std::string source = RandomBytes(1024, 41);
    for (const std::size_t targetSize : {std::size_t{1024}, std::size_t{1025}}) {
        const std::string target = source.substr(10) + RandomBytes(targetSize - 1014, 42);
        std::vector<BpsMakeStage> stages;
        MemorySink patch;
        const FormatMakeResult made =
            MakeThroughFormat(source, target, patch, SmallTuning(), [&](BpsMakeStage stage) { stages.push_back(stage); });
        ASSERT_EQ(made.status, Status::Done) << targetSize;
        ExpectAppliesBack(patch.Bytes(), Pair{"at the limit", source, target}, "", "delta");
        ASSERT_FALSE(stages.empty()) << targetSize;
        EXPECT_EQ(stages.back(), BpsMakeStage::Matching) << targetSize;
        MemorySink windowed;
        MakeBpsWindowed(MemorySource(source), MemorySource(target), windowed, {}, {}, SmallTuning());
        if (targetSize == 1024) {
            EXPECT_EQ(patch.Bytes(), *MakeBpsDelta(source, target));
            EXPECT_EQ(made.note, "");
        } else {
            EXPECT_EQ(patch.Bytes(), windowed.Bytes());
            EXPECT_NE(made.note.find("1,024 bytes"), std::string::npos) << made.note;  // says why
            EXPECT_EQ(stages.front(), BpsMakeStage::Matching) << "nothing is sorted";
        }
    }
}

TEST(BpsMake, WindowedReportsProgressAndCanBeCancelled) {
    const std::string source = RandomBytes(64 << 10, 43);
    const std::string target = RandomBytes(30, 44) + source;
    std::vector<std::int64_t> reports;
    MemorySink patch;
    const FormatMakeResult made = MakeBpsWindowed(MemorySource(source), MemorySource(target), patch, {},
                                                  [&](std::int64_t done, std::int64_t total) {
                                                      EXPECT_EQ(total, static_cast<std::int64_t>(target.size()));
                                                      reports.push_back(done);
                                                      return true;
                                                  }, SmallTuning());
    ASSERT_EQ(made.status, Status::Done);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), static_cast<std::int64_t>(target.size()));
    for (std::size_t cancelAt = 0; cancelAt < 3; ++cancelAt) {
        std::size_t calls = 0;
        MemorySink cancelled;
        const FormatMakeResult stopped = MakeBpsWindowed(
            MemorySource(source), MemorySource(target), cancelled, {},
            [&](std::int64_t, std::int64_t) { return calls++ < cancelAt; }, SmallTuning());
        EXPECT_EQ(stopped.status, Status::Cancelled) << cancelAt;
        EXPECT_EQ(calls, cancelAt + 1) << cancelAt;
    }
}

TEST(BpsApply, ReportsProgressAndCanBeCancelled) {
    // "BPS1", no source, a target of 5 MiB, no metadata; one literal byte and
    // a TargetCopy repeating it to the end.
    std::string patch = std::string("BPS1") + "\x80" + std::string("\x00\x7F\x3E\x81", 4) + "\x80";
    patch += "\x81" "a";
    patch += std::string("\x7B\x7E\x7E\x88") + "\x80";  // TargetCopy of 5 MiB - 1: ((length - 1) << 2) | 3
    const std::uint32_t crc = Crc32(patch);  // stand-ins for the file CRCs: not checked here
    for (int i = 0; i < 2; ++i) patch.append(reinterpret_cast<const char*>(&crc), 4);
    const std::uint32_t own = Crc32(patch);
    patch.append(reinterpret_cast<const char*>(&own), 4);

    std::int64_t last = 0;
    const PatchOutput built = ApplyBps(patch, "", [&](std::int64_t done, std::int64_t total) {
        EXPECT_EQ(total, 5 << 20);
        last = done;
        return true;
    });
    ASSERT_EQ(built.status, Status::Done) << built.refusal.words;
    EXPECT_EQ(built.bytes, std::string(5 << 20, 'a'));
    EXPECT_EQ(last, 5 << 20);

    const PatchOutput cancelled = ApplyBps(patch, "", [](std::int64_t, std::int64_t) { return false; });
    EXPECT_EQ(cancelled.status, Status::Cancelled);
    EXPECT_TRUE(cancelled.bytes.empty());
}

}  // namespace
}  // namespace quibo

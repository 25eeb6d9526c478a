// SPDX-License-Identifier: MIT
// A disc planned and executed by the apply front as any file is: the plan
// keeps what it found of the disc, a failed check is applied over only when
// the run allows it, and a disc whose files changed since is planned again.
#include "disc_fixtures.h"
#include "common/crc32.h"
#include "formats/bps.h"
#include "patch/apply_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>

namespace quibo {
namespace {

using test::ReadFile;
using test::TempFolder;

ApplyRequest DiscRequest(const std::string& patch, const std::string& disc, std::optional<int> track = std::nullopt) {
    ApplyRequest request{{patch}, {}, disc, {}, false};
    request.outputLater = true;
    request.disc = ApplyRequest::Disc{{}, track, false};
    return request;
}

// Track 3 hacked, and the BPS patch that makes it.
std::string HackTrack3(const test::ThreeTrackSet& set, const TempFolder& folder, std::string& hacked) {
    hacked = set.bytes3;
    hacked.replace(4000, 4, "HACK");
    return folder.Write("hack.bps", *MakeBpsDelta(set.bytes3, hacked, {}));
}

TEST(DiscPlan, ATrackChangedSincePlanningIsCheckedAgainBeforeAnythingIsWritten) {
    TempFolder folder;
    const test::ThreeTrackSet set = test::WriteThreeTrackSet(folder);
    std::string hacked;
    const std::string patch = HackTrack3(set, folder, hacked);
    ApplyPlan plan = PlanApply(DiscRequest(patch, set.cue));
    ASSERT_FALSE(plan.Stop(false)) << plan.Stop(false)->refusal.words;
    ASSERT_NE(plan.Disc(), nullptr);
    EXPECT_EQ(plan.Disc()->matchLine, "Matched: for track 3 (\"Game (Track 3).bin\")");
    EXPECT_EQ(plan.Disc()->size, set.bytes3.size());
    const std::string sheet = folder.File("new/Hack.cue");
    ASSERT_FALSE(SetPlanOutput(plan, sheet));

    // The track is another between the plan and the apply: the plan's check no longer holds.
    std::string other = set.bytes3;
    other[100] ^= 1;
    folder.Write("Game (Track 3).bin", other);
    const auto before = test::FolderContents(folder.Path());
    const ApplyOutcome refused = ExecutePlan(plan);
    EXPECT_EQ(refused.result, Status::Refused);
    EXPECT_NE(refused.refusal.words.find("is not for any track of"), std::string::npos) << refused.refusal.words;
    EXPECT_EQ(test::ChangesBetween(before, test::FolderContents(folder.Path())), "");

    folder.Write("Game (Track 3).bin", set.bytes3);
    plan = PlanApply(DiscRequest(patch, set.cue));
    ASSERT_FALSE(SetPlanOutput(plan, sheet));
    const ApplyOutcome applied = ExecutePlan(plan);
    ASSERT_EQ(applied.result, Status::Done) << applied.refusal.words;
    EXPECT_EQ(applied.resultPath, sheet);
    EXPECT_EQ(ReadFile(folder.File("new/Hack (Track 3).bin")), hacked);
}

TEST(DiscPlan, AFailedCheckOfTheTrackNamedIsAppliedOverOnlyWhenTheRunAllows) {
    TempFolder folder;
    const test::ThreeTrackSet set = test::WriteThreeTrackSet(folder);
    std::string hacked;
    const std::string patch = HackTrack3(set, folder, hacked);
    std::string other = set.bytes3;
    other[100] ^= 1;
    folder.Write("Game (Track 3).bin", other);

    ApplyPlan plan = PlanApply(DiscRequest(patch, set.cue, 3));
    ASSERT_NE(plan.Disc(), nullptr);
    const auto stop = plan.Stop(false);
    ASSERT_TRUE(stop);
    EXPECT_TRUE(stop->refusal.overridable);
    EXPECT_TRUE(stop->refusal.words.starts_with("This patch is for a file of 14,112 bytes")) << stop->refusal.words;
    EXPECT_FALSE(plan.Stop(true)) << plan.Stop(true)->refusal.words;
    ASSERT_FALSE(SetPlanOutput(plan, folder.File("Hack.cue")));

    const auto before = test::FolderContents(folder.Path());
    EXPECT_EQ(ExecutePlan(plan).refusal.words, stop->refusal.words);
    EXPECT_EQ(test::ChangesBetween(before, test::FolderContents(folder.Path())), "");

    ApplyRun run;
    run.ignoreChecksum = true;
    const ApplyOutcome applied = ExecutePlan(plan, run);
    ASSERT_EQ(applied.result, Status::Done) << applied.refusal.words;
    ASSERT_FALSE(applied.notes.empty());
    EXPECT_EQ(applied.notes.front(), "Chosen: for track 3 (\"Game (Track 3).bin\")");
    EXPECT_NE(applied.notes.at(1).find("Applied anyway, as asked (checksums ignored)"), std::string::npos) << applied.notes.at(1);
    std::string expected = other;
    expected.replace(4000, 4, "HACK");
    EXPECT_EQ(ReadFile(folder.File("Hack (Track 3).bin")), expected);
}

// A match line the user has moved on from stops the disc's plan, and a plan
// made before the token was set still applies to its end.
TEST(DiscPlan, AStopAskedForCancelsThePlanButNotTheApplyOfAPlanMadeBefore) {
    TempFolder folder;
    const test::ThreeTrackSet set = test::WriteThreeTrackSet(folder);
    std::string hacked;
    const std::string patch = HackTrack3(set, folder, hacked);
    std::stop_source asked;
    asked.request_stop();
    ApplyRequest request = DiscRequest(patch, set.cue);
    request.stop = asked.get_token();
    const ApplyPlan cancelled = PlanApply(request);
    EXPECT_TRUE(cancelled.WasCancelled());

    std::stop_source later;
    request.stop = later.get_token();
    ApplyPlan plan = PlanApply(request);
    ASSERT_FALSE(plan.Stop(false)) << plan.Stop(false)->refusal.words;
    later.request_stop();
    ASSERT_FALSE(SetPlanOutput(plan, folder.File("new/Hack.cue")));
    const ApplyOutcome applied = ExecutePlan(plan);
    ASSERT_EQ(applied.result, Status::Done) << applied.refusal.words;
    EXPECT_EQ(ReadFile(folder.File("new/Hack (Track 3).bin")), hacked);
}

// A patch whose result fails its own check leaves nothing of the new set,
// not even the folders made for it.
TEST(DiscPlan, ARefusalWhileWritingTakesBackTheFoldersMadeForTheNewSet) {
    TempFolder folder;
    const test::ThreeTrackSet set = test::WriteThreeTrackSet(folder);
    std::string hacked;
    std::string patch = ReadFile(HackTrack3(set, folder, hacked));
    // The CRC32 it gives for its result made wrong, and its own CRC32 made to agree.
    patch[patch.size() - 8] ^= 0x5A;
    const std::uint32_t own = Crc32(std::string_view(patch).substr(0, patch.size() - 4));
    for (int i = 0; i < 4; ++i) patch[patch.size() - 4 + i] = static_cast<char>(own >> (8 * i));
    const std::string wrong = folder.Write("wrong.bps", patch);
    ApplyPlan plan = PlanApply(DiscRequest(wrong, set.cue));
    ASSERT_FALSE(plan.Stop(false)) << plan.Stop(false)->refusal.words;
    ASSERT_FALSE(SetPlanOutput(plan, folder.File("made/deeper/Hack.cue")));
    const auto before = test::FolderContents(folder.Path());
    const ApplyOutcome refused = ExecutePlan(plan);
    EXPECT_EQ(refused.result, Status::Refused);
    EXPECT_EQ(test::ChangesBetween(before, test::FolderContents(folder.Path())), "");
    EXPECT_FALSE(std::filesystem::exists(folder.File("made")));
}

}  // namespace
}  // namespace quibo

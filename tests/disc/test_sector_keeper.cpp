// SPDX-License-Identifier: MIT
// The checks of the sectors a patch writes set again after it, for a patch of
// every kind: only the sectors written are read from the image where the
// patch says which, a sector wrong before stays as the patch left it, and the
// facts count the same sectors before anything is written.
#include "disc/sector_checks.h"
#include "disc/sector_keeper.h"
#include "disc_fixtures.h"
#include "patch/any_patch.h"
#include "support/patch_fixtures.h"

#include <gtest/gtest.h>

#include <set>

namespace quibo {
namespace {

using test::FaultsAt;

// The image as the keeper reads it, remembering which sectors it read.
class WatchedSource final : public ByteSource {
public:
    explicit WatchedSource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const override {
        for (std::uint64_t s = offset / RAW_SECTOR_SIZE; s * RAW_SECTOR_SIZE < offset + count; ++s) read_.insert(s);
        return bytes_.ReadAt(offset, buffer, count);
    }
    std::string_view View(std::uint64_t offset, std::size_t count) const override {
        ReadAt(offset, nullptr, 0);
        return bytes_.View(offset, count);
    }
    const std::set<std::uint64_t>& Read() const { return read_; }

private:
    MemorySource bytes_;
    mutable std::set<std::uint64_t> read_;
};

// Sixteen Mode 1 sectors; 5 and 9 are wrong (a protection's). The hack
// writes in sectors 2, 7 and 9, and leaves 5 alone.
struct Disc {
    std::string image, hacked;
};

Disc MakeDisc() {
    Disc disc;
    disc.image = test::DataSectors(16, 0, 1);
    disc.image[5 * RAW_SECTOR_SIZE + 700] ^= 0x10;
    disc.image[9 * RAW_SECTOR_SIZE + 40] ^= 0x01;
    disc.hacked = disc.image;
    disc.hacked.replace(2 * RAW_SECTOR_SIZE + 100, 6, "HACKED");
    disc.hacked.replace(7 * RAW_SECTOR_SIZE + 2000, 3, "NEW");
    disc.hacked[9 * RAW_SECTOR_SIZE + 300] ^= 0x44;
    return disc;
}

TEST(SectorKeeper, APatchOfEachKindHasTheChecksOfTheSectorsItWritesSetAndNoOthers) {
    const Disc disc = MakeDisc();
    std::string expected = disc.hacked;
    for (const std::size_t s : {2, 7}) {
        RegenerateSector(RawSector(reinterpret_cast<std::uint8_t*>(expected.data()) + s * RAW_SECTOR_SIZE, RAW_SECTOR_SIZE));
    }
    std::vector<std::pair<const FormatRow*, std::string>> patches;
    for (const FormatRow* row : WithoutQuibo(MakeableRows())) {
        MemorySource original(disc.image), modified(disc.hacked);
        MemorySink made;
        FormatMakeOptions options;
        ASSERT_EQ(row->format->Make(original, modified, made, options, {}).status, Status::Done) << row->name;
        patches.emplace_back(row, made.Take());
    }
    patches.emplace_back(FormatRowOf(PatchKind::Ups), test::UpsOf(disc.image, disc.hacked));
    const ResultFilter keep = KeepSectorChecks();
    for (const auto& [row, patch] : patches) {
        SCOPED_TRACE(row->name);
        const BytePatchJob job{patch, row->kind, "hack", "game.bin", {}, false};
        const MemorySource file(disc.image);
        FileCheck check = CheckFileAgainst(job, file);
        ASSERT_FALSE(check.refusal) << check.refusal->refusal.words;
        const std::optional<ByteRanges> places = PlannedWrites(job, check, keep.joinGap);
        WatchedSource before(disc.image);
        MemorySink sink;
        SectorCheckKeeper keeper(sink, before, places);
        ASSERT_FALSE(ApplyCheckedInto(job, check, file, keeper));
        keeper.Finish();
        EXPECT_TRUE(sink.Bytes() == expected);
        EXPECT_EQ(keeper.Counts().changed, 3);
        EXPECT_EQ(keeper.Counts().set, 2);
        EXPECT_EQ(keeper.Counts().wrongBefore, 1);
        EXPECT_NE(FaultsAt(sink.Bytes(), 5), SECTOR_FAULT_NONE);
        // bsdiff cannot say where it writes: every sector is compared.
        if (row->kind == PatchKind::Bdf) {
            EXPECT_EQ(before.Read().size(), 16u);
        } else {
            EXPECT_EQ(before.Read(), (std::set<std::uint64_t>{2, 7, 9}));
        }
        const SectorWritePlan plan = PlanSectorWrites(file, places);
        if (row->kind != PatchKind::Bdf) {
            EXPECT_EQ(plan.written, 3);
            EXPECT_EQ(plan.holding, 2);
            EXPECT_EQ(plan.wrong, 1);
        }
    }
}

TEST(SectorKeeper, AQptPatchsWritesGetTheWritesThatSetTheChecks) {
    const Disc disc = MakeDisc();
    std::vector<ByteWrite> writes;
    for (std::size_t i = 0; i < disc.image.size(); ++i) {
        if (disc.image[i] != disc.hacked[i]) writes.push_back({static_cast<std::int32_t>(i + 1), static_cast<std::uint8_t>(disc.hacked[i])});
    }
    // Past the end: a sector added, nothing to keep.
    writes.push_back({static_cast<std::int32_t>(disc.image.size() + 10), 0x41});
    const SectorKeepCounts counts = AddSectorCheckWrites(MemorySource(disc.image), writes);
    EXPECT_EQ(counts.set, 2);
    EXPECT_EQ(counts.wrongBefore, 1);
    EXPECT_EQ(counts.added, 1);
    std::string result = disc.image;
    for (const ByteWrite& w : writes) {
        if (static_cast<std::size_t>(w.position) > result.size()) result.resize(static_cast<std::size_t>(w.position));
        result[static_cast<std::size_t>(w.position - 1)] = static_cast<char>(w.value);
    }
    for (const std::size_t s : {2, 7}) EXPECT_EQ(FaultsAt(result, s), SECTOR_FAULT_NONE) << s;
    EXPECT_EQ(result.substr(9 * RAW_SECTOR_SIZE, RAW_SECTOR_SIZE), disc.hacked.substr(9 * RAW_SECTOR_SIZE, RAW_SECTOR_SIZE));
    EXPECT_EQ(result.substr(2 * RAW_SECTOR_SIZE + 100, 6), "HACKED");
}

}  // namespace
}  // namespace quibo

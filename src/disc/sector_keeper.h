// SPDX-License-Identifier: MIT
// Keeping a raw disc image's sector checks through a patch: of the sectors a
// patch changes, those whose sync, address, EDC and ECC held before get them
// set again; a sector wrong before (a copy protection's) stays as the patch
// left it. Only the sectors the patch writes are read, where it says which.
#pragma once

#include "formats/output_filter.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quibo {

struct SectorKeepCounts {
    std::int64_t changed = 0;     // sectors the patch changed
    std::int64_t set = 0;         // of those, checks set again
    std::int64_t held = 0;        // of those, checks the patch itself left holding
    std::int64_t wrongBefore = 0; // of those, wrong before the patch: left alone
    std::int64_t audio = 0;       // of those, without a sync before: audio, which has no checks
    std::int64_t added = 0;       // sectors past the end of the file before
};

// The filter: the output passes through in blocks of whole sectors, and the
// sectors `written` touches (every one when it is nothing) are compared with
// the same sector of `before` (the file patched), read only for them. What a
// format reads back of its own output is what it wrote, not the mended sectors.
class SectorCheckKeeper final : public OutputFilter {
public:
    SectorCheckKeeper(ByteSink& output, const ByteSource& before, std::optional<ByteRanges> written = std::nullopt);
    void Write(std::string_view bytes) override;
    std::uint64_t Written() const override { return output_.Written() + pending_.size(); }
    void ReadBack(std::uint64_t offset, char* buffer, std::size_t count) override;
    void Finish() override;
    void AddNotes(std::vector<std::string>& notes) const override;

    const SectorKeepCounts& Counts() const { return counts_; }

private:
    void Pass(std::size_t bytes);
    // Whether the patch may have written the sector at `offset`.
    bool Touched(std::uint64_t offset) const;

    ByteSink& output_;
    const ByteSource& before_;
    std::optional<ByteRanges> written_;
    std::string pending_;
    std::string old_;
    std::map<std::uint64_t, std::string> asWritten_;  // mended sectors as the patch wrote them, by offset
    SectorKeepCounts counts_;
};

// The filter ApplyBytePatch takes (BytePatchJob::filter), and the same step
// for a .qpt patch's writes and a stack's result.
ResultFilter KeepSectorChecks();

// The words for what was kept.
std::string SectorKeepNote(const SectorKeepCounts& counts);

// Of a .qpt patch's `writes` (1-based, later ones winning) to `file`: the
// writes that set again the checks of each sector they change whose checks
// held before, added after them. Throws FileError from the file.
SectorKeepCounts AddSectorCheckWrites(const ByteSource& file, std::vector<ByteWrite>& writes);

// What a patch's places say of a raw image before it is applied: the sectors
// it writes, and of those in the image, how many hold their checks now (set
// again after the patch unless the patch keeps them right itself), how many
// are wrong now (left as they are) and how many are audio.
struct SectorWritePlan {
    bool known = false;           // the patch says where it writes; else every sector is compared
    std::int64_t written = 0;     // sectors of the image it writes
    std::int64_t holding = 0;
    std::int64_t wrong = 0;
    std::int64_t audio = 0;
    std::int64_t past = 0;        // sectors it writes past the image's end
};
SectorWritePlan PlanSectorWrites(const ByteSource& image, const std::optional<ByteRanges>& written);

// "the patch writes 2 sectors of the disc image; ...", a sentence of its own
// after "Sectors: " in the facts.
std::string SectorPlanText(const SectorWritePlan& plan);

}  // namespace quibo

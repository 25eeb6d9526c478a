// SPDX-License-Identifier: MIT
#include "disc/sector_keeper.h"

#include "common/number_text.h"
#include "disc/sector_checks.h"

#include <algorithm>
#include <cstring>

namespace quibo {
namespace {

constexpr std::size_t BLOCK = 448 * RAW_SECTOR_SIZE;  // about 1 MiB

// What a sector was before the patch, for what may be done with it after.
enum class Before { Holding, Wrong, Audio };

Before Judge(const std::uint8_t* sector) {
    // A sector without a sync is audio (a lone image has no track list to
    // say so), as edc check takes it: it has no checks to keep.
    if (std::memcmp(sector, SECTOR_SYNC.data(), SECTOR_SYNC_SIZE) != 0) return Before::Audio;
    return CheckSector(ConstRawSector(sector, RAW_SECTOR_SIZE)) == SECTOR_FAULT_NONE ? Before::Holding : Before::Wrong;
}

std::string Sectors(std::int64_t n) {
    return GroupedNumber(n) + (n == 1 ? " sector" : " sectors");
}

}  // namespace

SectorCheckKeeper::SectorCheckKeeper(ByteSink& output, const ByteSource& before, std::optional<ByteRanges> written)
    : output_(output), before_(before), written_(std::move(written)) {}

void SectorCheckKeeper::Write(std::string_view bytes) {
    const std::uint64_t beforeSize = before_.Size();
    while (!bytes.empty()) {
        if (pending_.size() % RAW_SECTOR_SIZE == 0) {
            // Whole sectors that need no look go straight on, never copied:
            // the patch leaves them as they were, or they lie past the old end.
            std::uint64_t at = output_.Written() + pending_.size();
            std::size_t plain = 0;
            while (plain + RAW_SECTOR_SIZE <= bytes.size() &&
                   (at >= beforeSize || at + RAW_SECTOR_SIZE > beforeSize || !Touched(at))) {
                if (at >= beforeSize) ++counts_.added;
                plain += RAW_SECTOR_SIZE;
                at += RAW_SECTOR_SIZE;
            }
            if (plain > 0) {
                if (!pending_.empty()) Pass(pending_.size());
                output_.Write(bytes.substr(0, plain));
                bytes.remove_prefix(plain);
                continue;
            }
        }
        // A sector to look at (or one that arrives in pieces), gathered whole.
        const std::size_t take = std::min(RAW_SECTOR_SIZE - pending_.size() % RAW_SECTOR_SIZE, bytes.size());
        pending_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (pending_.size() >= BLOCK) Pass(pending_.size() / RAW_SECTOR_SIZE * RAW_SECTOR_SIZE);
    }
}

bool SectorCheckKeeper::Touched(std::uint64_t offset) const {
    if (!written_) return true;
    // The first range that ends past the sector's start.
    const auto range = std::partition_point(written_->begin(), written_->end(),
                                            [offset](const auto& r) { return r.end <= offset; });
    return range != written_->end() && range->begin < offset + RAW_SECTOR_SIZE;
}

void SectorCheckKeeper::Pass(std::size_t bytes) {
    const std::uint64_t start = output_.Written();
    // Only whole sectors are compared; the output starts on a sector (the
    // filter sees it from its first byte), so `start` is a multiple of one.
    const std::uint64_t beforeSize = before_.Size();
    for (std::size_t at = 0; at + RAW_SECTOR_SIZE <= bytes;) {
        const std::uint64_t offset = start + at;
        if (offset >= beforeSize) {
            ++counts_.added;
            at += RAW_SECTOR_SIZE;
            continue;
        }
        if (offset + RAW_SECTOR_SIZE > beforeSize || !Touched(offset)) {
            // Beside the old end's part sector there is nothing to compare with.
            at += RAW_SECTOR_SIZE;
            continue;
        }
        // The run of touched sectors from here, read from the file at once.
        std::size_t run = RAW_SECTOR_SIZE;
        while (at + run + RAW_SECTOR_SIZE <= bytes && offset + run + RAW_SECTOR_SIZE <= beforeSize &&
               Touched(offset + run)) {
            run += RAW_SECTOR_SIZE;
        }
        old_.resize(run);
        if (before_.ReadAt(offset, old_.data(), run) != run) {
            // The file ended early: what it no longer holds cannot be compared.
            at += run;
            continue;
        }
        for (std::size_t k = 0; k < run; k += RAW_SECTOR_SIZE) {
            auto* now = reinterpret_cast<std::uint8_t*>(pending_.data() + at + k);
            const auto* was = reinterpret_cast<const std::uint8_t*>(old_.data() + k);
            if (std::memcmp(now, was, RAW_SECTOR_SIZE) == 0) continue;
            ++counts_.changed;
            switch (Judge(was)) {
                case Before::Audio: ++counts_.audio; continue;
                case Before::Wrong: ++counts_.wrongBefore; continue;
                case Before::Holding: break;
            }
            const RawSector sector(now, RAW_SECTOR_SIZE);
            if (CheckSector(sector) == SECTOR_FAULT_NONE) {
                ++counts_.held;
                continue;
            }
            asWritten_.emplace(offset + k, std::string(reinterpret_cast<const char*>(now), RAW_SECTOR_SIZE));
            RegenerateSector(sector);
            ++counts_.set;
        }
        at += run;
    }
    output_.Write(std::string_view(pending_).substr(0, bytes));
    pending_.erase(0, bytes);
}

void SectorCheckKeeper::ReadBack(std::uint64_t offset, char* buffer, std::size_t count) {
    const std::uint64_t passed = output_.Written();
    if (offset < passed) {
        const std::size_t fromOutput = static_cast<std::size_t>(std::min<std::uint64_t>(count, passed - offset));
        output_.ReadBack(offset, buffer, fromOutput);
        // Put back what the patch wrote where a sector was mended.
        auto it = asWritten_.upper_bound(offset >= RAW_SECTOR_SIZE ? offset - RAW_SECTOR_SIZE : 0);
        if (it != asWritten_.begin() && std::prev(it)->first + RAW_SECTOR_SIZE > offset) --it;
        for (; it != asWritten_.end() && it->first < offset + fromOutput; ++it) {
            const std::uint64_t from = std::max(it->first, offset);
            const std::uint64_t to = std::min(it->first + RAW_SECTOR_SIZE, offset + fromOutput);
            if (from < to) std::memcpy(buffer + (from - offset), it->second.data() + (from - it->first), to - from);
        }
        offset += fromOutput;
        buffer += fromOutput;
        count -= fromOutput;
    }
    if (count > 0) std::memcpy(buffer, pending_.data() + (offset - passed), count);
}

void SectorCheckKeeper::Finish() { Pass(pending_.size()); }

std::string SectorKeepNote(const SectorKeepCounts& c) {
    if (c.changed == 0) return "The patch changed no sector of the disc image, so no sector check was set.";
    std::string note = "The patch changed " + Sectors(c.changed) + " of the disc image: the sector checks (EDC/ECC) of ";
    if (c.set == 0 && c.held > 0) {
        note += GroupedNumber(c.held) + " already held";
    } else {
        note += GroupedNumber(c.set) + " were set again";
        if (c.held > 0) note += ", " + GroupedNumber(c.held) + " already held";
    }
    if (c.wrongBefore > 0)
        note += ", and " + GroupedNumber(c.wrongBefore) + " that were wrong before the patch were left as they were";
    if (c.audio > 0) note += "; " + GroupedNumber(c.audio) + " without a sync (audio) have no checks";
    return note + ".";
}

void SectorCheckKeeper::AddNotes(std::vector<std::string>& notes) const { notes.push_back(SectorKeepNote(counts_)); }

SectorKeepCounts AddSectorCheckWrites(const ByteSource& file, std::vector<ByteWrite>& writes) {
    SectorKeepCounts counts;
    // The writes of each sector, in the patch's order, so that later ones win.
    std::map<std::uint64_t, std::vector<std::size_t>> bySector;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        bySector[static_cast<std::uint64_t>(writes[i].position - 1) / RAW_SECTOR_SIZE].push_back(i);
    }
    std::vector<ByteWrite> added;
    std::string was(RAW_SECTOR_SIZE, '\0');
    for (const auto& [index, which] : bySector) {
        const std::uint64_t offset = index * RAW_SECTOR_SIZE;
        if (offset + RAW_SECTOR_SIZE > file.Size()) {
            if (offset >= file.Size()) ++counts.added;
            continue;
        }
        if (file.ReadAt(offset, was.data(), RAW_SECTOR_SIZE) != RAW_SECTOR_SIZE) continue;
        std::string now = was;
        for (const std::size_t i : which) now[static_cast<std::size_t>(writes[i].position - 1 - offset)] = static_cast<char>(writes[i].value);
        if (now == was) continue;
        ++counts.changed;
        switch (Judge(reinterpret_cast<const std::uint8_t*>(was.data()))) {
            case Before::Audio: ++counts.audio; continue;
            case Before::Wrong: ++counts.wrongBefore; continue;
            case Before::Holding: break;
        }
        const std::string patched = now;
        const RawSector sector(reinterpret_cast<std::uint8_t*>(now.data()), RAW_SECTOR_SIZE);
        if (CheckSector(sector) == SECTOR_FAULT_NONE) {
            ++counts.held;
            continue;
        }
        RegenerateSector(sector);
        ++counts.set;
        for (std::size_t k = 0; k < RAW_SECTOR_SIZE; ++k) {
            if (now[k] != patched[k]) {
                added.push_back({static_cast<std::int32_t>(offset + k + 1), static_cast<std::uint8_t>(now[k])});
            }
        }
    }
    writes.insert(writes.end(), added.begin(), added.end());
    return counts;
}

ResultFilter KeepSectorChecks() {
    ResultFilter filter;
    filter.stream = [](const FilterInput& in) -> std::unique_ptr<OutputFilter> {
        return std::make_unique<SectorCheckKeeper>(in.output, in.file, in.written);
    };
    // Stretches less than a sector apart touch no sector the two alone do not.
    filter.joinGap = RAW_SECTOR_SIZE;
    filter.amend = [](const ByteSource& file, std::vector<ByteWrite>& writes, std::vector<std::string>& notes) {
        notes.push_back(SectorKeepNote(AddSectorCheckWrites(file, writes)));
    };
    return filter;
}

SectorWritePlan PlanSectorWrites(const ByteSource& image, const std::optional<ByteRanges>& written) {
    SectorWritePlan plan;
    if (!written) return plan;
    plan.known = true;
    const std::uint64_t sectors = image.Size() / RAW_SECTOR_SIZE;
    std::string sector(RAW_SECTOR_SIZE, '\0');
    std::uint64_t next = 0;  // the first sector not yet counted
    for (const auto& [begin, end] : *written) {
        for (std::uint64_t s = std::max(next, begin / RAW_SECTOR_SIZE); s * RAW_SECTOR_SIZE < end; ++s) {
            next = s + 1;
            if (s >= sectors) {
                // The sectors past the end are counted, not walked one by one.
                plan.past += static_cast<std::int64_t>((end + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE - s);
                next = (end + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE;
                break;
            }
            ++plan.written;
            if (image.ReadAt(s * RAW_SECTOR_SIZE, sector.data(), RAW_SECTOR_SIZE) != RAW_SECTOR_SIZE) continue;
            switch (Judge(reinterpret_cast<const std::uint8_t*>(sector.data()))) {
                case Before::Holding: ++plan.holding; break;
                case Before::Wrong: ++plan.wrong; break;
                case Before::Audio: ++plan.audio; break;
            }
        }
    }
    return plan;
}

std::string SectorPlanText(const SectorWritePlan& plan) {
    if (!plan.known) {
        return "the patch does not say which sectors it writes: a fix of the sector checks after applying compares "
               "every sector with the image.";
    }
    std::string text = "the patch writes " + Sectors(plan.written) + " of the disc image";
    if (plan.past > 0) text += " and " + Sectors(plan.past) + " past its end";
    if (plan.written == 0) return text + ".";
    text += "; a fix after applying sets the checks of the " + GroupedNumber(plan.holding) + " that hold now";
    if (plan.wrong > 0) text += ", and leaves the " + GroupedNumber(plan.wrong) + " wrong now as " + (plan.wrong == 1 ? "it is" : "they are");
    if (plan.audio > 0) text += "; " + GroupedNumber(plan.audio) + (plan.audio == 1 ? " is audio" : " are audio") + ", without checks";
    return text + ".";
}

}  // namespace quibo

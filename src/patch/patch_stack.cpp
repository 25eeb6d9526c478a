// SPDX-License-Identifier: MIT
#include "patch/patch_stack.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/number_text.h"
#include "console/console_file.h"
#include "formats/byte_stream.h"
#include "qpt/qpt_apply.h"
#include "qpt/qpt_make.h"
#include "formats/file_streams.h"
#include "patch/work_files.h"

#include <algorithm>
#include <filesystem>

namespace quibo {
namespace {

// ---- The words of a stack, in one place. ----

std::string StepTooLargeMessage(std::uint64_t size) {
    return "its result would be " + GroupedNumber(static_cast<std::int64_t>(size)) +
           " bytes; patches applied in a row are held in memory, up to " +
           GroupedNumber(static_cast<std::int64_t>(STACK_MEMORY_LIMIT)) + " bytes: apply them one at a time.";
}

// Thrown by a StepSink asked to grow past the stack's limit.
struct StepTooLarge {
    std::uint64_t size;
};

// A step's result in memory, which never grows past the stack's limit: the
// net under the check of the size a patch says it makes, for a result that
// turns out larger than that.
class StepSink final : public ByteSink {
public:
    void Write(std::string_view bytes) override {
        Grow(bytes.size());
        inner_.Write(bytes);
    }
    std::uint64_t Written() const override { return inner_.Written(); }
    void ReadBack(std::uint64_t offset, char* buffer, std::size_t count) override { inner_.ReadBack(offset, buffer, count); }
    void Expect(std::uint64_t size) override {
        if (size <= STACK_MEMORY_LIMIT) inner_.Expect(size);
    }
    std::span<char> Room(std::size_t count) override {
        Grow(count);  // what it has lent counts in its size already
        return inner_.Room(count);
    }
    void Keep(std::size_t count) override { inner_.Keep(count); }
    std::string Take() { return inner_.Take(); }

private:
    void Grow(std::size_t count) const {
        if (count > STACK_MEMORY_LIMIT - std::min(STACK_MEMORY_LIMIT, inner_.Written())) {
            throw StepTooLarge{inner_.Written() + count};
        }
    }
    MemorySink inner_;
};

// Changed stretches gathered up to STACK_CHANGE_RANGES of them: when they
// would be more, those closer together than a gap that doubles each time
// become one.
class ChangeList {
public:
    void Add(std::uint64_t start, std::uint64_t end) {
        if (!ranges_.empty() && start - ranges_.back().end < gap_) {
            ranges_.back().end = end;
            return;
        }
        if (ranges_.size() == STACK_CHANGE_RANGES) Coarsen();
        if (!ranges_.empty() && start - ranges_.back().end < gap_) {
            ranges_.back().end = end;
        } else {
            ranges_.push_back({start, end});
        }
    }
    ByteRanges& Take() { return ranges_; }
    std::uint64_t Gap() const { return gap_ > 1 ? gap_ : 0; }

private:
    void Coarsen() {
        while (ranges_.size() > STACK_CHANGE_RANGES / 2) {
            gap_ *= 2;
            std::size_t kept = 0;
            for (std::size_t i = 0; i < ranges_.size(); ++i) {
                if (kept > 0 && ranges_[i].begin - ranges_[kept - 1].end < gap_) {
                    ranges_[kept - 1].end = ranges_[i].end;
                } else {
                    ranges_[kept++] = ranges_[i];
                }
            }
            ranges_.resize(kept);
        }
    }

    ByteRanges ranges_;
    std::uint64_t gap_ = 1;  // stretches fewer than this many unchanged bytes apart are one
};

// The bytes where `after` differs from `before` (a grown tail counts whole; a
// cut one as well), and the gap below which stretches were joined (0: none).
std::pair<ByteRanges, std::uint64_t> ChangedRanges(std::string_view before, std::string_view after) {
    ChangeList list;
    const std::size_t common = std::min(before.size(), after.size());
    std::size_t i = 0;
    while (i < common) {
        if (before[i] == after[i]) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < common && before[i] != after[i]) ++i;
        list.Add(start, i);
    }
    ByteRanges& ranges = list.Take();
    const std::size_t longer = std::max(before.size(), after.size());
    if (longer > common) {
        if (!ranges.empty() && ranges.back().end == common) {
            ranges.back().end = longer;
        } else {
            ranges.push_back({common, longer});
        }
    }
    return {std::move(ranges), list.Gap()};
}

}  // namespace

StepApply ApplyStepInMemory(const BytePatchJob& job, FileCheck& check, const ByteSource& source,
                            const WorkProgress& progress) {
    StepApply step;
    // Refused on the size the patch says it makes, before any of it is built.
    const std::optional<std::uint64_t> planned = PlannedOutputSize(check, source.Size());
    if (planned && *planned > STACK_MEMORY_LIMIT) {
        step.stopped = ApplyOutcome::Refuse(Failed::Room, StepTooLargeMessage(*planned));
        return step;
    }
    StepSink sink;
    if (planned) sink.Expect(*planned);
    try {
        if (auto stopped = ApplyCheckedInto(job, check, source, sink, progress)) {
            step.stopped = std::move(*stopped);
            return step;
        }
    } catch (const FileError& error) {
        step.stopped = ApplyOutcome::Refuse(Failed::File, ApplyFailedMessage(error));
        return step;
    } catch (const StepTooLarge& tooLarge) {
        step.stopped = ApplyOutcome::Refuse(Failed::Room, StepTooLargeMessage(tooLarge.size));
        return step;
    }
    step.bytes = sink.Take();
    return step;
}

void AddStepChanges(StackRun& run, std::string_view before, std::string_view after) {
    auto [changed, joinedGap] = ChangedRanges(before, after);
    run.changes.push_back(std::move(changed));
    run.joinedGaps.push_back(joinedGap);
}

namespace {

// A step of too many changes to list keeps them in stretches, which tell
// where both write but not each byte: said after the overlap's text.
std::string JoinedNote(const StackRun& run, const WriteOverlap& overlap) {
    for (const std::size_t step : {overlap.first, overlap.second}) {
        if (step < run.joinedGaps.size() && run.joinedGaps[step] != 0) {
            return " (in places: patch " + std::to_string(step + 1) +
                   " changes too many bytes to list each, and its changes fewer than " +
                   GroupedNumber(static_cast<std::int64_t>(run.joinedGaps[step])) + " bytes apart count as one stretch)";
        }
    }
    return {};
}

// Where in `result` (named `name`, for its extension) the checksum fix writes
// the checksums it computes: the fields of those it can compute and set, in
// an image known by its content (one known by its name alone is left alone).
ByteRanges FixedChecksumFields(std::string_view result, std::string_view name) {
    try {
        const MemorySource source(result);
        const ConsoleFileReport file = ExamineConsoleSource(source, name);
        if (!file.image || !file.image->byContent) return {};
        ConsoleReport fixed = file.report;
        std::erase_if(fixed.checksums, [](const ChecksumCheck& check) { return !check.fixable || !check.expected; });
        ByteRanges fields;
        for (const ImageSpan& span : ChecksumFieldsInFile(fixed)) {
            fields.push_back({static_cast<std::uint64_t>(span.offset), static_cast<std::uint64_t>(span.offset + span.length)});
        }
        return fields;
    } catch (const FileError&) {
        return {};  // bytes in memory cannot fail to be read; nothing is exempt if they did
    }
}

}  // namespace

std::vector<std::string> StackOverlapTexts(const StackRun& run) {
    std::vector<std::string> texts;
    for (const WriteOverlap& overlap : OverlapsOf(run.changes)) texts.push_back(OverlapText(overlap) + JoinedNote(run, overlap));
    return texts;
}

StackOverlapReport ReportStackOverlaps(const StackRun& run, const std::vector<std::string>& names, bool fixChecksums,
                                       std::string_view resultName) {
    const std::vector<WriteOverlap> overlaps = OverlapsOf(run.changes);
    SplitOverlaps split{overlaps, {}};
    if (fixChecksums && !overlaps.empty()) split = SplitAtFields(overlaps, FixedChecksumFields(run.result, resultName));
    StackOverlapReport report;
    for (const WriteOverlap& overlap : split.outside) {
        report.conflicts.push_back(NamedOverlapText(overlap, names) + JoinedNote(run, overlap));
    }
    for (const WriteOverlap& overlap : split.inside) report.checksums.push_back(ChecksumOverlapText(overlap, names));
    return report;
}

}  // namespace quibo

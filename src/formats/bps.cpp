// SPDX-License-Identifier: MIT
#include "formats/bps.h"

#include "common/crc32.h"
#include "common/number_text.h"
#include "formats/bps_writer.h"
#include "formats/patch_limits.h"
#include "formats/varint.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>

namespace quibo {
namespace {

constexpr std::size_t MAGIC_SIZE = sizeof(BPS_MAGIC) - 1;
// How much output is built between two progress reports.
constexpr std::uint64_t PROGRESS_STEP = std::uint64_t{4} << 20;

enum class Defect {
    NotBps,
    HeaderTruncated,
    NumberTooLarge,
    SourceTooLarge,
    TargetTooLarge,
    MetadataPastEnd,
    ActionTruncated,
    WritePastTarget,
    SourceReadPastEnd,
    SourceCopyBeforeStart,
    SourceCopyPastEnd,
    TargetCopyBeforeStart,
    TargetCopyAhead,
    OutputShort,
    WrongSourceSize,
    Count,  // not a defect: how many there are
};

// What the user reads for each defect, in the order of Defect.
constexpr const char* DEFECT_TEXTS[] = {
    "it is not a BPS patch (it does not start with \"BPS1\")",
    "the patch is cut short: it ends inside its header",
    "the patch holds a number too large for 64 bits",
    "the patch declares a source file larger than 256 TiB",
    "the patch declares a target file larger than 256 TiB",
    "the patch's metadata runs past the end of the patch",
    "the patch ends in the middle of an action",
    "an action writes past the end of the target size the patch declares",
    "a read goes past the end of the source",
    "a copy reads before the start of the source",
    "a copy reads past the end of the source",
    "a copy reads before the start of the output",
    "a copy reads output that is not written yet",
    "the actions end before the target size the patch declares",
    "the file to patch does not have the size the patch expects",
};
static_assert(std::size(DEFECT_TEXTS) == static_cast<std::size_t>(Defect::Count), "one text for each defect");

std::string TextOf(Defect defect) { return DEFECT_TEXTS[static_cast<std::size_t>(defect)]; }

struct Header {
    std::uint64_t sourceSize = 0, targetSize = 0;
    std::size_t metadataStart = 0, metadataSize = 0;
    std::size_t actionsStart = 0, actionsEnd = 0;
};

std::variant<Header, Defect> ReadHeader(std::string_view patch) {
    if (patch.size() < MAGIC_SIZE || patch.substr(0, MAGIC_SIZE) != BPS_MAGIC) return Defect::NotBps;
    if (patch.size() < MAGIC_SIZE + CRC_TAIL_SIZE) return Defect::HeaderTruncated;
    Header header;
    header.actionsEnd = patch.size() - CRC_TAIL_SIZE;
    std::size_t at = MAGIC_SIZE;
    std::uint64_t sizes[3] = {};
    for (std::uint64_t& size : sizes) {
        switch (ReadVarint(patch, header.actionsEnd, at, size)) {
            case VarintStatus::Read: break;
            case VarintStatus::Truncated: return Defect::HeaderTruncated;
            case VarintStatus::TooLarge: return Defect::NumberTooLarge;
        }
    }
    header.sourceSize = sizes[0];
    header.targetSize = sizes[1];
    if (header.sourceSize > MAX_STREAMED_SIZE) return Defect::SourceTooLarge;
    if (header.targetSize > MAX_STREAMED_SIZE) return Defect::TargetTooLarge;
    if (sizes[2] > header.actionsEnd - at) return Defect::MetadataPastEnd;
    header.metadataStart = at;
    header.metadataSize = static_cast<std::size_t>(sizes[2]);
    header.actionsStart = at + header.metadataSize;
    return header;
}

using namespace bps;  // the action kinds

struct WalkResult {
    std::optional<Defect> defect;
    bool cancelled = false;
    std::array<std::uint64_t, 4> counts = {};  // actions of each kind
};

// Reads the number of an action: nothing, or what is wrong with it.
std::optional<Defect> ReadActionNumber(std::string_view patch, std::size_t end, std::size_t& at, std::uint64_t& value) {
    switch (ReadVarint(patch, end, at, value)) {
        case VarintStatus::Read: return std::nullopt;
        case VarintStatus::Truncated: return Defect::ActionTruncated;
        case VarintStatus::TooLarge: break;
    }
    return Defect::NumberTooLarge;
}

// Reads a copy's move and moves its cursor by the signed distance it encodes,
// within 0..limit: nothing, or the defect of a move out of that range.
std::optional<Defect> MoveCursor(std::string_view patch, std::size_t end, std::size_t& at, std::uint64_t& cursor,
                                 std::uint64_t limit, Defect before, Defect past) {
    std::uint64_t d = 0;
    if (const auto defect = ReadActionNumber(patch, end, at, d)) return defect;
    const std::uint64_t distance = d >> 1;
    if (d & 1) {
        if (distance > cursor) return before;
        cursor -= distance;
    } else {
        if (distance > limit - cursor) return past;
        cursor += distance;
    }
    return std::nullopt;
}

// Writes a TargetCopy of `length` bytes from `cursor` of the output already
// written (`distance` bytes behind its end) to `sink`, through `buffer`
// (STREAM_PIECE bytes).
void CopyOutput(ByteSink& sink, std::uint64_t cursor, std::uint64_t distance, std::uint64_t length, char* buffer) {
    if (distance < length && distance <= STREAM_PIECE / 2) {
        // The copy reads bytes it writes itself: the output from `cursor` on is
        // its last `distance` bytes repeated. A whole number of repeats fills
        // the buffer once, and each write of it keeps the phase.
        const auto period = static_cast<std::size_t>(distance);
        sink.ReadBack(cursor, buffer, period);
        // No more than the copy needs: a short run fills only its own length.
        const std::size_t filled = static_cast<std::size_t>(
            std::min<std::uint64_t>(STREAM_PIECE / period * period, length));
        for (std::size_t have = period; have < filled;) {
            const std::size_t piece = std::min(have, filled - have);
            std::memcpy(buffer + have, buffer, piece);
            have += piece;
        }
        for (std::uint64_t done = 0; done < length;) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(filled, length - done));
            sink.Write(std::string_view(buffer, piece));
            done += piece;
        }
        return;
    }
    // Each piece reads no further than `distance` ahead: bytes already written.
    const std::uint64_t step = std::min<std::uint64_t>(distance, STREAM_PIECE);
    for (std::uint64_t done = 0; done < length;) {
        const auto piece = static_cast<std::size_t>(std::min(step, length - done));
        sink.ReadBack(cursor + done, buffer, piece);
        sink.Write(std::string_view(buffer, piece));
        done += piece;
    }
}

// Walks every action against the declared sizes. With Build, also writes the
// output to `sink` from `source`, in order; without it, only checks, so that
// nothing is written for an output the actions could not fill.
// With `written`, also gathers where the output is not the source's bytes
// at the same place: everything but a SourceRead and a SourceCopy from its own offset.
template <bool Build>
WalkResult Walk(std::string_view patch, const Header& header, const ByteSource* source, ByteSink* sink,
                const WorkProgress& progress, RangeGatherer* written = nullptr) {
    WalkResult result;
    const char* const bytes = patch.data();
    const std::uint64_t sourceSize = header.sourceSize, targetSize = header.targetSize;
    std::size_t at = header.actionsStart;
    std::uint64_t output = 0, sourceCursor = 0, targetCursor = 0;
    std::uint64_t nextReport = PROGRESS_STEP;
    std::unique_ptr<char[]> buffer;
    if constexpr (Build) buffer.reset(new char[STREAM_PIECE]);
    const auto fail = [&](Defect defect) {
        result.defect = defect;
        return result;
    };
    while (at < header.actionsEnd) {
        std::uint64_t word = 0;
        if (const auto defect = ReadActionNumber(patch, header.actionsEnd, at, word)) return fail(*defect);
        const auto action = static_cast<bps::Action>(word & 3);
        const std::uint64_t length = (word >> 2) + 1;
        if (length > targetSize - output) return fail(Defect::WritePastTarget);
        ++result.counts[action];
        switch (action) {
            case SourceRead:
                if (output + length > sourceSize) return fail(Defect::SourceReadPastEnd);
                if constexpr (Build) CopySource(*source, output, length, *sink);
                break;
            case TargetRead:
                if (length > header.actionsEnd - at) return fail(Defect::ActionTruncated);
                if constexpr (Build) sink->Write(std::string_view(bytes + at, static_cast<std::size_t>(length)));
                if (written != nullptr) written->Add(output, output + length);
                at += length;
                break;
            case SourceCopy: {
                if (const auto defect = MoveCursor(patch, header.actionsEnd, at, sourceCursor, sourceSize,
                                                   Defect::SourceCopyBeforeStart, Defect::SourceCopyPastEnd)) {
                    return fail(*defect);
                }
                if (length > sourceSize - sourceCursor) return fail(Defect::SourceCopyPastEnd);
                if constexpr (Build) CopySource(*source, sourceCursor, length, *sink);
                if (written != nullptr && sourceCursor != output) written->Add(output, output + length);
                sourceCursor += length;
                break;
            }
            case TargetCopy: {
                if (const auto defect = MoveCursor(patch, header.actionsEnd, at, targetCursor, output,
                                                   Defect::TargetCopyBeforeStart, Defect::TargetCopyAhead)) {
                    return fail(*defect);
                }
                if (targetCursor >= output) return fail(Defect::TargetCopyAhead);
                if constexpr (Build) CopyOutput(*sink, targetCursor, output - targetCursor, length, buffer.get());
                if (written != nullptr) written->Add(output, output + length);
                targetCursor += length;
                break;
            }
        }
        output += length;
        if constexpr (Build) {
            if (progress && output >= nextReport) {
                nextReport = output + PROGRESS_STEP;
                if (!progress(static_cast<std::int64_t>(output), static_cast<std::int64_t>(targetSize))) {
                    result.cancelled = true;
                    return result;
                }
            }
        }
    }
    if (output != targetSize) return fail(Defect::OutputShort);
    return result;
}

}  // namespace

std::variant<BpsInfo, std::string> ReadBpsInfo(std::string_view patch) {
    const auto header = ReadHeader(patch);
    if (const auto* defect = std::get_if<Defect>(&header)) return TextOf(*defect);
    const Header& h = std::get<Header>(header);
    const WalkResult walk = Walk<false>(patch, h, {}, nullptr, {});
    if (walk.defect) return TextOf(*walk.defect);
    BpsInfo info;
    info.sourceSize = h.sourceSize;
    info.targetSize = h.targetSize;
    info.metadata = std::string(patch.substr(h.metadataStart, h.metadataSize));
    const CrcTail tail = ReadCrcTail(patch);
    info.sourceCrc = tail.sourceCrc;
    info.targetCrc = tail.targetCrc;
    info.patchCrc = tail.patchCrc;
    info.patchCrcHolds = tail.patchCrcHolds;
    info.sourceReads = walk.counts[SourceRead];
    info.targetReads = walk.counts[TargetRead];
    info.sourceCopies = walk.counts[SourceCopy];
    info.targetCopies = walk.counts[TargetCopy];
    return info;
}

FormatApplyResult ApplyBpsStream(std::string_view patch, const ByteSource& source, ByteSink& sink,
                                 const WorkProgress& progress) {
    FormatApplyResult result;
    const auto defective = [&result](Defect defect) {
        result = FormatApplyResult::Defect(TextOf(defect));
        return result;
    };
    const auto header = ReadHeader(patch);
    if (const auto* defect = std::get_if<Defect>(&header)) return defective(*defect);
    const Header& h = std::get<Header>(header);
    if (source.Size() != h.sourceSize) return defective(Defect::WrongSourceSize);
    if (const WalkResult check = Walk<false>(patch, h, nullptr, nullptr, {}); check.defect) {
        return defective(*check.defect);
    }
    sink.Expect(h.targetSize);
    const WalkResult build = Walk<true>(patch, h, &source, &sink, progress);
    if (build.cancelled) result.status = Status::Cancelled;
    if (build.defect) return defective(*build.defect);  // the check above already ruled this out
    return result;
}

PatchOutput ApplyBps(std::string_view patch, std::string_view source, const WorkProgress& progress) {
    const MemorySource from(source);
    MemorySink to;
    return ToPatchOutput(ApplyBpsStream(patch, from, to, progress), to);
}

std::variant<PatchFacts, std::string> BpsFormat::Describe(std::string_view patch) const {
    auto read = ReadBpsInfo(patch);
    if (auto* defect = std::get_if<std::string>(&read)) return std::move(*defect);
    const BpsInfo& info = std::get<BpsInfo>(read);
    PatchFacts facts;
    facts.needs.sourceSize = info.sourceSize;
    facts.needs.targetSize = info.targetSize;
    facts.needs.sourceCrc = info.sourceCrc;
    facts.needs.targetCrc = info.targetCrc;
    facts.needs.patchCrc = info.patchCrc;
    facts.needs.patchCrcHolds = info.patchCrcHolds;
    facts.needs.patchCrcComputed = PatchBodyCrc(patch);
    facts.lines.push_back(SizeAndCrcLine("Source", info.sourceSize, info.sourceCrc));
    facts.lines.push_back(SizeAndCrcLine("Target", info.targetSize, info.targetCrc));
    facts.lines.push_back(PatchCrcLine(facts.needs));
    // The patch author's text, as it stands: whoever shows the line escapes what would steer a terminal.
    facts.AddOwnWords("Metadata", info.metadata);
    const auto count = [](std::uint64_t n) { return GroupedNumber(static_cast<std::int64_t>(n)); };
    facts.lines.push_back("Actions: " + count(info.sourceReads) + " SourceRead, " + count(info.targetReads) +
                          " TargetRead, " + count(info.sourceCopies) + " SourceCopy, " + count(info.targetCopies) +
                          " TargetCopy");
    return facts;
}

std::optional<ByteRanges> BpsFormat::WrittenRanges(std::string_view patch, std::uint64_t joinGap) const {
    const auto header = ReadHeader(patch);
    if (std::holds_alternative<Defect>(header)) return std::nullopt;
    RangeGatherer written(joinGap);
    if (Walk<false>(patch, std::get<Header>(header), nullptr, nullptr, {}, &written).defect) return std::nullopt;
    return written.Take();
}

FormatApplyResult BpsFormat::Apply(std::string_view patch, const ByteSource& source, ByteSink& sink,
                                   const FormatApplyOptions&, const WorkProgress& progress) const {
    return ApplyBpsStream(patch, source, sink, progress);
}

}  // namespace quibo

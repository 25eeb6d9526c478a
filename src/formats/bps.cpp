// SPDX-License-Identifier: MIT
#include "formats/bps.h"

#include "common/image_buffer.h"
#include "formats/bps_writer.h"
#include "formats/patch_limits.h"
#include "formats/varint.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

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
    "the patch declares a source file larger than 4 GiB",
    "the patch declares a target file larger than 4 GiB",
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
    if (header.sourceSize > MAX_DECLARED_SIZE) return Defect::SourceTooLarge;
    if (header.targetSize > MAX_DECLARED_SIZE) return Defect::TargetTooLarge;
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

// Walks every action against the declared sizes. With Build, also appends
// the output to `out` (reserved for targetSize bytes, so that no copy out of
// it moves) from `source`; without it, only checks, so nothing is taken for
// an output the actions could not fill.
template <bool Build>
WalkResult Walk(std::string_view patch, const Header& header, std::string_view source, std::string* out,
                const WorkProgress& progress) {
    WalkResult result;
    const char* const bytes = patch.data();
    const char* const from = source.data();
    const std::uint64_t sourceSize = header.sourceSize, targetSize = header.targetSize;
    std::size_t at = header.actionsStart;
    std::uint64_t output = 0, sourceCursor = 0, targetCursor = 0;
    std::uint64_t nextReport = PROGRESS_STEP;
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
                if constexpr (Build) out->append(from + output, length);
                break;
            case TargetRead:
                if (length > header.actionsEnd - at) return fail(Defect::ActionTruncated);
                if constexpr (Build) out->append(bytes + at, length);
                at += length;
                break;
            case SourceCopy: {
                if (const auto defect = MoveCursor(patch, header.actionsEnd, at, sourceCursor, sourceSize,
                                                   Defect::SourceCopyBeforeStart, Defect::SourceCopyPastEnd)) {
                    return fail(*defect);
                }
                if (length > sourceSize - sourceCursor) return fail(Defect::SourceCopyPastEnd);
                if constexpr (Build) out->append(from + sourceCursor, length);
                sourceCursor += length;
                break;
            }
            case TargetCopy: {
                if (const auto defect = MoveCursor(patch, header.actionsEnd, at, targetCursor, output,
                                                   Defect::TargetCopyBeforeStart, Defect::TargetCopyAhead)) {
                    return fail(*defect);
                }
                if (targetCursor >= output) return fail(Defect::TargetCopyAhead);
                if constexpr (Build) {
                    const std::uint64_t distance = output - targetCursor;
                    if (distance >= length) {
                        out->append(out->data() + targetCursor, length);
                    } else if (distance == 1) {
                        out->append(length, (*out)[targetCursor]);
                    } else {
                        // The copy reads bytes it writes itself: the `distance`
                        // bytes behind it repeat. Everything from `back` to what
                        // is written so far is that repetition, so each piece can
                        // copy all of it, and the pieces double.
                        out->append(length, '\0');
                        char* to = out->data() + output;
                        const char* back = out->data() + targetCursor;
                        for (std::uint64_t done = 0; done < length;) {
                            const std::uint64_t piece = std::min(distance + done, length - done);
                            std::memcpy(to + done, back, piece);
                            done += piece;
                        }
                    }
                }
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

PatchOutput ApplyBps(std::string_view patch, std::string_view source, const WorkProgress& progress) {
    PatchOutput result;
    const auto defective = [&result](Defect defect) {
        result.status = PatchOutput::Status::Defective;
        result.defect = TextOf(defect);
        return result;
    };
    const auto header = ReadHeader(patch);
    if (const auto* defect = std::get_if<Defect>(&header)) return defective(*defect);
    const Header& h = std::get<Header>(header);
    if (source.size() != h.sourceSize) return defective(Defect::WrongSourceSize);
    if (const WalkResult check = Walk<false>(patch, h, source, nullptr, {}); check.defect) {
        return defective(*check.defect);
    }
    std::string output;
    ReserveImage(output, static_cast<std::size_t>(h.targetSize));
    const WalkResult build = Walk<true>(patch, h, source, &output, progress);
    if (build.cancelled) {
        result.status = PatchOutput::Status::Cancelled;
        return result;
    }
    if (build.defect) return defective(*build.defect);  // the check above already ruled this out
    result.bytes = std::move(output);
    return result;
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "formats/ups.h"

#include "common/number_text.h"
#include "formats/patch_limits.h"
#include "formats/varint.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace quibo {
namespace {

// Bytes XORed between two progress reports.
constexpr std::uint64_t PROGRESS_STEP = std::uint64_t{4} << 20;

constexpr char CUT_SHORT_TEXT[] = "the patch is cut short: it ends inside its header";
constexpr char RECORD_CUT_TEXT[] = "the patch ends in the middle of a record";
constexpr char NUMBER_TOO_LARGE_TEXT[] = "the patch holds a number too large for 64 bits";
constexpr char PAST_BOTH_ENDS_TEXT[] = "a record changes bytes past the end of both files";

std::optional<std::string> VarintDefect(VarintStatus status, const char* truncatedText) {
    if (status == VarintStatus::Truncated) return truncatedText;
    if (status == VarintStatus::TooLarge) return NUMBER_TOO_LARGE_TEXT;
    return std::nullopt;
}

// Walks the header and every record, calling `onRecord(position, dataAt,
// count)` with each record's XOR bytes (it returns false to stop early).
// Fills `info` but for its checksums (an apply walks twice and needs none of
// them), and `xorBytes` (how many XOR bytes the records hold); returns what
// is wrong with the patch, or nothing.
template <typename OnRecord>
std::optional<std::string> WalkUps(std::string_view patch, UpsInfo& info, std::uint64_t& xorBytes,
                                   OnRecord&& onRecord) {
    info = UpsInfo{};
    xorBytes = 0;
    if (!patch.starts_with(UPS_MAGIC)) return "it is not a UPS patch (it does not start with \"UPS1\")";
    if (patch.size() < UPS_MAGIC.size() + 2 + CRC_TAIL_SIZE) return CUT_SHORT_TEXT;
    const std::size_t end = patch.size() - CRC_TAIL_SIZE;
    std::size_t at = UPS_MAGIC.size();
    for (std::uint64_t* size : {&info.inputSize, &info.outputSize}) {
        if (auto defect = VarintDefect(ReadVarint(patch, end, at, *size), CUT_SHORT_TEXT)) return defect;
        if (*size > MAX_STREAMED_SIZE) {
            return std::string("the patch declares ") + (size == &info.inputSize ? "an input" : "an output") +
                   " file larger than 256 TiB";
        }
    }

    const std::uint64_t larger = std::max(info.inputSize, info.outputSize);
    std::uint64_t position = 0;
    while (at < end) {
        std::uint64_t skip = 0;
        if (auto defect = VarintDefect(ReadVarint(patch, end, at, skip), RECORD_CUT_TEXT)) return defect;
        const std::size_t stop = patch.find('\0', at);
        if (stop == std::string_view::npos || stop >= end) return RECORD_CUT_TEXT;
        const std::size_t count = stop - at;
        // Both checks keep the sum below 2^64: position stays within `larger` + 1.
        if (skip > larger || position + skip > larger || count > larger - (position + skip)) return PAST_BOTH_ENDS_TEXT;
        position += skip;
        ++info.records;
        xorBytes += count;
        if (!onRecord(position, at, count)) return std::nullopt;
        // The 0x00 that ends a record takes a position too.
        position += count + 1;
        at = stop + 1;
    }
    return std::nullopt;
}

}  // namespace

std::variant<UpsInfo, std::string> ReadUpsInfo(std::string_view patch) {
    UpsInfo info;
    std::uint64_t xorBytes = 0;
    if (auto defect = WalkUps(patch, info, xorBytes, [](std::uint64_t, std::size_t, std::size_t) { return true; })) {
        return std::move(*defect);
    }
    const CrcTail tail = ReadCrcTail(patch);
    info.inputCrc = tail.sourceCrc;
    info.outputCrc = tail.targetCrc;
    info.patchCrc = tail.patchCrc;
    info.patchCrcHolds = tail.patchCrcHolds;
    return info;
}

FormatApplyResult ApplyUpsStream(std::string_view patch, const ByteSource& file, ByteSink& sink,
                                 UpsDirection direction, const WorkProgress& progress) {
    FormatApplyResult result;
    UpsInfo info;
    std::uint64_t xorBytes = 0;
    const auto noRecord = [](std::uint64_t, std::size_t, std::size_t) { return true; };
    if (auto defect = WalkUps(patch, info, xorBytes, noRecord)) {
        result = FormatApplyResult::Defect(std::move(*defect));
        return result;
    }
    const std::uint64_t size = direction == UpsDirection::Forward ? info.outputSize : info.inputSize;
    if (size > MaxStreamedOutputSize(file.Size(), xorBytes)) {
        result = FormatApplyResult::Defect("the patch would make a file of " +
                                           GroupedNumber(static_cast<std::int64_t>(size)) +
                                           " bytes, far more than its records fill");
        return result;
    }
    sink.Expect(size);
    bool cancelled = progress && !progress(0, static_cast<std::int64_t>(xorBytes));
    std::uint64_t done = 0;
    std::uint64_t reported = 0;
    std::uint64_t written = 0;  // of the output, in order: the file's bytes up to each record, then the record
    std::string piece;
    if (!cancelled) {
        WalkUps(patch, info, xorBytes, [&](std::uint64_t position, std::size_t dataAt, std::size_t count) {
            // XOR bytes past the size being built belong to the other side's tail.
            if (position < size) {
                CopySource(file, written, position - written, sink);
                const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - position));
                const char* from = patch.data() + dataAt;
                for (std::size_t at = 0; at < kept;) {
                    const std::size_t n = std::min(kept - at, STREAM_PIECE);
                    piece.assign(n, '\0');
                    const std::uint64_t start = position + at;
                    if (start < file.Size()) {
                        file.ReadAt(start, piece.data(),
                                    static_cast<std::size_t>(std::min<std::uint64_t>(n, file.Size() - start)));
                    }
                    for (std::size_t i = 0; i < n; ++i) piece[i] = static_cast<char>(piece[i] ^ from[at + i]);
                    sink.Write(piece);
                    at += n;
                }
                written = position + kept;
            }
            done += count;
            if (progress && done - reported >= PROGRESS_STEP) {
                reported = done;
                cancelled = !progress(static_cast<std::int64_t>(done), static_cast<std::int64_t>(xorBytes));
            }
            return !cancelled;
        });
    }
    if (cancelled) {
        result.status = Status::Cancelled;
        return result;
    }
    CopySource(file, written, size - written, sink);
    return result;
}

PatchOutput ApplyUps(std::string_view patch, std::string_view file, UpsDirection direction,
                     const WorkProgress& progress) {
    const MemorySource from(file);
    MemorySink to;
    return ToPatchOutput(ApplyUpsStream(patch, from, to, direction, progress), to);
}

std::variant<PatchFacts, std::string> UpsFormat::Describe(std::string_view patch) const {
    auto read = ReadUpsInfo(patch);
    if (auto* defect = std::get_if<std::string>(&read)) return std::move(*defect);
    const UpsInfo& info = std::get<UpsInfo>(read);
    PatchFacts facts;
    facts.needs.sourceSize = info.inputSize;
    facts.needs.targetSize = info.outputSize;
    facts.needs.sourceCrc = info.inputCrc;
    facts.needs.targetCrc = info.outputCrc;
    facts.needs.patchCrc = info.patchCrc;
    facts.needs.patchCrcHolds = info.patchCrcHolds;
    facts.needs.patchCrcComputed = PatchBodyCrc(patch);
    facts.needs.reversible = true;
    facts.lines.push_back(SizeAndCrcLine("Input", info.inputSize, info.inputCrc));
    facts.lines.push_back(SizeAndCrcLine("Output", info.outputSize, info.outputCrc));
    facts.lines.push_back(PatchCrcLine(facts.needs));
    facts.lines.push_back("Records: " + GroupedNumber(static_cast<std::int64_t>(info.records)));
    return facts;
}

std::optional<ByteRanges> UpsFormat::WrittenRanges(std::string_view patch, std::uint64_t joinGap) const {
    UpsInfo info;
    std::uint64_t xorBytes = 0;
    RangeGatherer ranges(joinGap);
    const auto defect = WalkUps(patch, info, xorBytes, [&](std::uint64_t position, std::size_t, std::size_t count) {
        ranges.Add(position, position + count);
        return true;
    });
    if (defect) return std::nullopt;
    return ranges.Take();
}

FormatApplyResult UpsFormat::Apply(std::string_view patch, const ByteSource& source, ByteSink& sink,
                                   const FormatApplyOptions& options, const WorkProgress& progress) const {
    return ApplyUpsStream(patch, source, sink, options.backward ? UpsDirection::Backward : UpsDirection::Forward,
                          progress);
}

}  // namespace quibo

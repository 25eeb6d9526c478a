// SPDX-License-Identifier: MIT
// The linear BPS maker and what both makers share: the action writer and
// the byte comparison.
#include "formats/bps.h"

#include "common/crc32.h"
#include "common/number_text.h"
#include "common/parallel.h"
#include "common/refusal.h"
#include "formats/bps_writer.h"
#include "formats/patch_limits.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quibo {
namespace bps {

std::size_t CommonLength(const char* a, const char* b, std::size_t limit) {
    std::size_t n = 0;
    while (n + 8 <= limit) {
        std::uint64_t x = 0, y = 0;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);  // little-endian: the lowest differing byte
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

Writer::Writer(std::uint64_t sourceSize, std::uint64_t targetSize, std::string_view metadata) {
    patch_.reserve(64 + metadata.size());
    patch_.append(BPS_MAGIC);
    AppendVarint(patch_, sourceSize);
    AppendVarint(patch_, targetSize);
    AppendVarint(patch_, metadata.size());
    patch_.append(metadata);
}

void Writer::AddSourceRead(std::uint64_t length) {
    Head(SourceRead, length);
    written_ += length;
}

void Writer::AddTargetRead(std::string_view bytes) {
    Head(TargetRead, bytes.size());
    patch_.append(bytes);
    written_ += bytes.size();
}

void Writer::AddSourceCopy(std::uint64_t from, std::uint64_t length) {
    Head(SourceCopy, length);
    AppendVarint(patch_, EncodeMove(sourceCursor_, from));
    sourceCursor_ = from + length;
    written_ += length;
}

void Writer::AddTargetCopy(std::uint64_t from, std::uint64_t length) {
    Head(TargetCopy, length);
    AppendVarint(patch_, EncodeMove(targetCursor_, from));
    targetCursor_ = from + length;
    written_ += length;
}

std::string Writer::Drain() {
    drainedCrc_ = Crc32Update(drainedCrc_, patch_.data(), patch_.size());
    return std::exchange(patch_, {});
}

std::string Writer::Finish(std::uint32_t sourceCrc, std::uint32_t targetCrc) {
    const auto append = [this](std::uint32_t crc) {
        for (int i = 0; i < 4; ++i) patch_.push_back(static_cast<char>(crc >> (8 * i)));
    };
    append(sourceCrc);
    append(targetCrc);
    append(Crc32Update(drainedCrc_, patch_.data(), patch_.size()));  // over everything before it, the two CRCs included
    return std::move(patch_);
}

}  // namespace bps

namespace {

// A literal stretch is broken for a SourceRead of at least this many bytes:
// shorter ones cost more in action headers than they save.
constexpr std::size_t SAME_BREAKS_LITERAL = 3;
// A run of one byte this long is cheaper as one byte and a TargetCopy of it.
constexpr std::size_t FILL_RUN = 16;

// How many bytes from `at` repeat the byte at `at`, at most `limit`.
std::size_t FillLength(std::string_view bytes, std::size_t at, std::size_t limit) {
    std::size_t n = 1;
    while (n < limit && bytes[at + n] == bytes[at]) ++n;
    return n;
}

}  // namespace

std::string MakeBpsLinear(std::string_view source, std::string_view target, std::string_view metadata) {
    bps::Writer writer(source.size(), target.size(), metadata);
    const auto compare = [&] {
        const std::size_t size = target.size();
        const std::size_t shared = std::min(source.size(), size);
        std::size_t at = 0, literal = 0;  // the pending literal stretch starts at `literal`
        const auto flush = [&] {
            if (at > literal) writer.AddTargetRead(target.substr(literal, at - literal));
        };
        while (at < size) {
            if (at < shared) {
                const std::size_t same = bps::CommonLength(source.data() + at, target.data() + at, shared - at);
                if (same >= (at > literal ? SAME_BREAKS_LITERAL : 1)) {
                    flush();
                    writer.AddSourceRead(same);
                    at += same;
                    literal = at;
                    continue;
                }
            }
            if (at + FILL_RUN <= size && target[at + 1] == target[at]) {
                const std::size_t fill = FillLength(target, at, size - at);
                if (fill >= FILL_RUN) {
                    ++at;  // the first byte goes out literally, the copy repeats it
                    flush();
                    writer.AddTargetCopy(at - 1, fill - 1);
                    at += fill - 1;
                    literal = at;
                    continue;
                }
            }
            ++at;
        }
        flush();
    };
    std::uint32_t sourceCrc = 0, targetCrc = 0;
    const auto sum = [&] {
        sourceCrc = Crc32(source);
        targetCrc = Crc32(target);
    };
    // On large files the sums run beside the comparison: they take as long.
    RunTogether(sum, compare, target.size() >= (std::size_t{1} << 20));
    return writer.Finish(sourceCrc, targetCrc);
}

FormatMakeResult BpsFormat::Make(const ByteSource& source, const ByteSource& target, ByteSink& patch,
                                 const FormatMakeOptions& options, const WorkProgress& progress) const {
    if (!options.linear) return bps::MakeDelta(source, target, patch, {}, progress, options.stage, options.tuning);
    // Read whole, at once: reading is most of the time of a linear patch.
    std::string_view original;
    std::string_view modified;
    RunTogether([&] { original = source.View(0, static_cast<std::size_t>(source.Size())); },
                [&] { modified = target.View(0, static_cast<std::size_t>(target.Size())); });
    patch.Write(MakeBpsLinear(original, modified));
    return {};
}

std::optional<std::string> BpsFormat::RefuseMakeSizes(std::uint64_t sourceSize, std::uint64_t targetSize) const {
    if (FitsDeclaredSize(sourceSize) && FitsDeclaredSize(targetSize)) return std::nullopt;
    return "The patch could not be made: one of the files is " +
           GroupedNumber(static_cast<std::int64_t>(std::max(sourceSize, targetSize))) + " bytes long, more than the " +
           GroupedNumber(static_cast<std::int64_t>(MAX_DECLARED_SIZE)) +
           " bytes of the largest file Quibo makes a BPS patch of." + NO_PATCH_WRITTEN_TEXT;
}

}  // namespace quibo

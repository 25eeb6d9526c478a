// SPDX-License-Identifier: MIT
#include "formats/record_overlay.h"

#include "common/number_text.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace quibo {
namespace {

// Large enough that the per-chunk cost vanishes next to copying, small enough to stay in the cache
// between the copy from the source, the records and the write.
constexpr std::size_t CHUNK = std::size_t{1} << 20;

// Fills `out` (already `count` bytes long) from `source` at `offset`, zeros past its end.
void ReadPaddedInto(const ByteSource& source, std::uint64_t offset, std::size_t count, char* out) {
    std::size_t got = 0;
    if (offset < source.Size()) {
        const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(count, source.Size() - offset));
        while (got < have) {
            const std::size_t n = source.ReadAt(offset + got, out + got, have - got);
            if (n == 0) break;
            got += n;
        }
    }
    std::memset(out + got, 0, count - got);
}

void Overlay(const OverlayRecord& record, std::uint64_t from, std::uint64_t to, char* out) {
    const std::size_t count = static_cast<std::size_t>(to - from);
    if (record.run) {
        if (!record.xorOnto) {
            std::memset(out, record.fill, count);
        } else {
            for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>(out[i] ^ record.fill);
        }
        return;
    }
    const char* data = record.data.data() + (from - record.offset);
    if (!record.xorOnto) {
        std::memcpy(out, data, count);
    } else {
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>(out[i] ^ data[i]);
    }
}

}  // namespace

std::string ReadPadded(const ByteSource& source, std::uint64_t offset, std::size_t count) {
    std::string out(count, '\0');
    ReadPaddedInto(source, offset, count, out.data());
    return out;
}

namespace {

// Writes the source's bytes [from, to) to the sink, without a copy where the source lends a view.
void WriteSource(const ByteSource& source, ByteSink& sink, std::uint64_t from, std::uint64_t to, std::string& buffer) {
    if (from >= to) return;
    const std::size_t size = static_cast<std::size_t>(to - from);
    if (to <= source.Size()) {
        const std::string_view view = source.View(from, size);
        if (view.size() == size) {
            sink.Write(view);
            return;
        }
    }
    buffer.resize(size);
    ReadPaddedInto(source, from, size, buffer.data());
    sink.Write(buffer);
}

}  // namespace

bool StreamOverlay(const ByteSource& source, ByteSink& sink, std::uint64_t outputSize,
                   const std::vector<OverlayRecord>& records, const WorkProgress& progress) {
    // Record indices by start, so that each chunk finds its records without a
    // scan of all; where they overlap they are applied in patch order.
    std::vector<std::size_t> byStart(records.size());
    std::iota(byStart.begin(), byStart.end(), std::size_t{0});
    std::stable_sort(byStart.begin(), byStart.end(),
                     [&](std::size_t a, std::size_t b) { return records[a].offset < records[b].offset; });
    std::vector<std::size_t> open, here, still;  // records going on from an earlier chunk, of this chunk
    struct Piece {
        std::uint64_t from, to;  // the part of a record within this chunk
        std::size_t index;
    };
    std::vector<Piece> pieces;
    std::vector<std::size_t> group;
    std::size_t next = 0;
    std::string buffer;
    for (std::uint64_t base = 0; base < outputSize; base += CHUNK) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, outputSize - base));
        const std::uint64_t end = base + size;
        here.clear();
        for (std::size_t index : open) {
            if (records[index].offset + records[index].length > base) here.push_back(index);
        }
        while (next < byStart.size() && records[byStart[next]].offset < end) here.push_back(byStart[next++]);
        // The stretches records write go through a buffer, one stretch of
        // overlapping records at a time; the bytes between them go straight from the source.
        pieces.clear();
        for (std::size_t index : here) {
            const std::uint64_t from = std::max(records[index].offset, base);
            const std::uint64_t to = std::min(records[index].offset + records[index].length, end);
            if (from < to) pieces.push_back({from, to, index});
        }
        std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.from < b.from; });
        std::uint64_t at = base;
        for (std::size_t k = 0; k < pieces.size();) {
            const std::uint64_t from = pieces[k].from;
            std::uint64_t to = pieces[k].to;
            group.clear();
            for (; k < pieces.size() && pieces[k].from <= to; ++k) {
                to = std::max(to, pieces[k].to);
                group.push_back(k);
            }
            // Where records overlap, the later one in the patch wins.
            std::sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) { return pieces[a].index < pieces[b].index; });
            WriteSource(source, sink, at, from, buffer);
            const std::size_t count = static_cast<std::size_t>(to - from);
            buffer.resize(count);
            ReadPaddedInto(source, from, count, buffer.data());
            for (std::size_t g : group) {
                Overlay(records[pieces[g].index], pieces[g].from, pieces[g].to, buffer.data() + (pieces[g].from - from));
            }
            sink.Write(buffer);
            at = to;
        }
        WriteSource(source, sink, at, end, buffer);
        still.clear();
        for (std::size_t index : here) {
            if (records[index].offset + records[index].length > end) still.push_back(index);
        }
        open.swap(still);
        if (progress && !progress(static_cast<std::int64_t>(end), static_cast<std::int64_t>(outputSize))) return false;
    }
    return true;
}

std::string ReadWhole(const ByteSource& source) {
    return ReadPadded(source, 0, static_cast<std::size_t>(source.Size()));
}

std::string IgnoredCheckNote(const std::string& mismatch) {
    return "Applied anyway, as asked (checks ignored): the file " + mismatch + ".";
}

std::string ClaimsTooMuchText(std::uint64_t size) {
    return "it claims an output of " + GroupedNumber(static_cast<std::int64_t>(size)) +
           " bytes, far more than its records and the file can fill";
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> OverlayWrites(const std::vector<OverlayRecord>& records) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const OverlayRecord& record : records) {
        if (record.length > 0) ranges.emplace_back(record.offset, record.offset + record.length);
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, range.second);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "formats/record_overlay.h"

#include <algorithm>
#include <numeric>

namespace quibo {
namespace {

// Large enough that the per-chunk cost vanishes next to copying, small enough to stay in cache.
constexpr std::size_t CHUNK = std::size_t{1} << 20;

}  // namespace

std::string ReadPadded(const ByteSource& source, std::uint64_t offset, std::size_t count) {
    std::string out(count, '\0');
    if (offset < source.Size()) {
        const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(count, source.Size() - offset));
        std::size_t got = 0;
        while (got < have) {
            const std::size_t n = source.ReadAt(offset + got, out.data() + got, have - got);
            if (n == 0) break;
            got += n;
        }
    }
    return out;
}

bool StreamOverlay(const ByteSource& source, ByteSink& sink, std::uint64_t outputSize,
                   const std::vector<OverlayRecord>& records, const WorkProgress& progress) {
    // Record indices by start, so that each chunk finds its records without a
    // scan of all; within a chunk they are applied in patch order.
    std::vector<std::size_t> byStart(records.size());
    std::iota(byStart.begin(), byStart.end(), std::size_t{0});
    std::stable_sort(byStart.begin(), byStart.end(),
                     [&](std::size_t a, std::size_t b) { return records[a].offset < records[b].offset; });
    std::vector<std::size_t> open;  // records that started in an earlier chunk and go on
    std::size_t next = 0;
    std::string chunk;
    for (std::uint64_t base = 0; base < outputSize; base += CHUNK) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, outputSize - base));
        const std::uint64_t end = base + size;
        std::vector<std::size_t> here;
        for (std::size_t index : open) {
            if (records[index].offset + records[index].length > base) here.push_back(index);
        }
        while (next < byStart.size() && records[byStart[next]].offset < end) here.push_back(byStart[next++]);
        const std::string_view view = here.empty() && end <= source.Size() ? source.View(base, size) : std::string_view{};
        if (here.empty() && view.size() == size) {
            sink.Write(view);
        } else {
            chunk = ReadPadded(source, base, size);
            std::sort(here.begin(), here.end());
            for (std::size_t index : here) {
                const OverlayRecord& record = records[index];
                const std::uint64_t from = std::max(record.offset, base);
                const std::uint64_t to = std::min(record.offset + record.length, end);
                for (std::uint64_t at = from; at < to; ++at) {
                    const char byte = record.run ? record.fill : record.data[at - record.offset];
                    char& out = chunk[at - base];
                    out = record.xorOnto ? static_cast<char>(out ^ byte) : byte;
                }
            }
            sink.Write(chunk);
        }
        open.clear();
        for (std::size_t index : here) {
            if (records[index].offset + records[index].length > end) open.push_back(index);
        }
        if (progress && !progress(static_cast<std::int64_t>(end), static_cast<std::int64_t>(outputSize))) return false;
    }
    return true;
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

// SPDX-License-Identifier: MIT
// The binary search of a suffix array for the suffix that shares the longest
// start with a key: how the BPS delta maker and the BDF maker find copies.
#pragma once

#include "formats/bps_writer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quibo {

struct SuffixMatch {
    std::size_t rank = 0;    // its place in the suffix array
    std::size_t length = 0;  // how many bytes it shares with the key (0: none)
};

// Among the suffixes of `text` at ranks [low, high) of its suffix array
// `order`, all sharing their first `known` bytes with `key`, the one that
// shares the longest start with `key`; the first met of equal ones. The
// search passes both neighbours of the key's place, and each comparison
// skips what both bounds are known to share.
template <typename Index>
SuffixMatch LongestSuffixMatch(std::string_view text, const Index* order, std::size_t low, std::size_t high,
                               std::string_view key, std::size_t known = 0) {
    SuffixMatch found;
    std::size_t lowCommon = known, highCommon = known;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        const auto from = static_cast<std::size_t>(order[mid]);
        const std::size_t limit = std::min(text.size() - from, key.size());
        const std::size_t skip = std::min({lowCommon, highCommon, limit});
        const std::size_t common = skip + bps::CommonLength(text.data() + from + skip, key.data() + skip, limit - skip);
        if (common > found.length) found = {mid, common};
        // The key sorts before this suffix when it ends first or its next byte is smaller.
        const bool keyBefore = common == key.size() ||
                               (common < limit && static_cast<std::uint8_t>(key[common]) <
                                                      static_cast<std::uint8_t>(text[from + common]));
        if (keyBefore) {
            high = mid;
            highCommon = common;
        } else {
            low = mid + 1;
            lowCommon = common;
        }
    }
    return found;
}

}  // namespace quibo

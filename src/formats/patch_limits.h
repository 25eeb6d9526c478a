// SPDX-License-Identifier: MIT
// The size limits the byte-level patch readers keep, so that a patch from a
// stranger cannot make Quibo take memory the real files do not need.
#pragma once

#include <algorithm>
#include <cstdint>

namespace quibo {

// The largest output a format built in memory may make (IPS32 reaches 4 GiB),
// and what a .qpt converted to IPS may write: 4 GiB.
inline constexpr std::uint64_t MAX_DECLARED_SIZE = std::uint64_t{1} << 32;

// How much an output may grow beyond twice its input without bytes of the
// patch to show for it (new bytes read as zero, so a few bytes of patch could
// otherwise claim gigabytes).
inline constexpr std::uint64_t FREE_GROWTH = std::uint64_t{16} << 20;

// The largest output a patch may build from an input of `inputSize` bytes when
// its records can write at most `fillable` bytes.
inline std::uint64_t MaxOutputSize(std::uint64_t inputSize, std::uint64_t fillable) {
    const std::uint64_t limit = 2 * std::min(inputSize, MAX_DECLARED_SIZE) + FREE_GROWTH +
                                std::min(fillable, MAX_DECLARED_SIZE);
    return std::min(limit, MAX_DECLARED_SIZE);
}

// The largest source or target a streamed format (BPS, UPS) may declare:
// 256 TiB, far past any disc image, and low enough that sums of sizes and
// positions never overflow 64 bits. Nothing is allocated from it: it bounds
// what the free-space check is asked for.
inline constexpr std::uint64_t MAX_STREAMED_SIZE = std::uint64_t{1} << 48;

// MaxOutputSize for a format that streams its output to disk: the same rule
// (no output far beyond what the input and the records could make), without
// the 4 GiB of the formats built in memory.
inline std::uint64_t MaxStreamedOutputSize(std::uint64_t inputSize, std::uint64_t fillable) {
    const std::uint64_t limit = 2 * std::min(inputSize, MAX_STREAMED_SIZE) + FREE_GROWTH +
                                std::min(fillable, MAX_STREAMED_SIZE);
    return std::min(limit, MAX_STREAMED_SIZE);
}

}  // namespace quibo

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

// The largest file an apply builds in memory (every IPS apply, and BPS and UPS
// while they are built whole): a larger one is refused on its size before any
// of it is read, instead of taking memory in proportion to it.
inline constexpr std::uint64_t MAX_IN_MEMORY_APPLY_FILE = MAX_DECLARED_SIZE;

// Whether BPS or UPS can describe a file of `size` bytes: their readers take
// sources and targets up to MAX_DECLARED_SIZE.
inline bool FitsDeclaredSize(std::uint64_t size) { return size <= MAX_DECLARED_SIZE; }

// Whether an IPS patch could turn a file of `sourceSize` bytes into one of
// `targetSize`, as far as the sizes alone tell: the last record may start at
// the last 24-bit offset and write up to 0xFFFF bytes, so a target that grows
// past that cannot be reached. (A target of the same or a smaller size may
// still need a change out of reach; only its bytes tell.)
inline bool IpsCanReachSize(std::uint64_t sourceSize, std::uint64_t targetSize, std::uint64_t reach,
                            std::uint64_t maxRecord) {
    return targetSize <= sourceSize || targetSize <= reach - 1 + maxRecord;
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "common/crc32.h"

#include <zlib.h>

#include <array>
#include <system_error>
#include <thread>

namespace quibo {
namespace {

// From this size a whole image is summed in pieces on several threads, and
// the pieces' sums are combined: the same value in a fraction of the time.
constexpr std::size_t PARALLEL_FROM = std::size_t{8} << 20;
constexpr std::size_t PIECES = 4;

std::uint32_t Sum(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
    return static_cast<std::uint32_t>(crc32_z(crc, bytes, count));
}

}  // namespace

std::uint32_t Crc32Update(std::uint32_t crc, const void* bytes, std::size_t count) {
    const auto* data = static_cast<const unsigned char*>(bytes);
    if (count < PARALLEL_FROM) return Sum(crc, data, count);
    const std::size_t piece = count / PIECES;
    const auto lengthOf = [&](std::size_t i) { return i + 1 == PIECES ? count - i * piece : piece; };
    std::array<std::uint32_t, PIECES> sums{};
    std::array<std::thread, PIECES> helpers;
    for (std::size_t i = 1; i < PIECES; ++i) {
        try {
            helpers[i] = std::thread([&sums, data, piece, i, length = lengthOf(i)] { sums[i] = Sum(0, data + i * piece, length); });
        } catch (const std::system_error&) {
            sums[i] = Sum(0, data + i * piece, lengthOf(i));  // no thread to be had: sum it here
        }
    }
    std::uint32_t result = Sum(crc, data, piece);
    for (std::size_t i = 1; i < PIECES; ++i) {
        if (helpers[i].joinable()) helpers[i].join();
        result = static_cast<std::uint32_t>(crc32_combine(result, sums[i], static_cast<z_off_t>(lengthOf(i))));
    }
    return result;
}

std::uint32_t Crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    return static_cast<std::uint32_t>(crc32_combine64(first, second, static_cast<z_off64_t>(secondLength)));
}

std::uint32_t Crc32OfSecond(std::uint32_t both, std::uint32_t first, std::uint64_t secondLength) {
    // Combining is the first sum carried past the second piece, added to the second's.
    return both ^ Crc32Combine(first, 0, secondLength);
}

std::uint32_t Crc32OfFill(char fill, std::uint64_t length) {
    // Doubled a power of two at a time: the CRC32 of a run of one byte from
    // the CRC32s of runs half as long.
    std::uint32_t crc = 0;
    std::uint32_t run = Crc32Update(0, &fill, 1);
    for (std::uint64_t runLength = 1; length != 0; length >>= 1, runLength <<= 1) {
        if (length & 1) crc = Crc32Combine(crc, run, runLength);
        if (length > 1) run = Crc32Combine(run, run, runLength);
    }
    return crc;
}

}  // namespace quibo

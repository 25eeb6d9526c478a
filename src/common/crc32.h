// SPDX-License-Identifier: MIT
// CRC32 as zlib computes it (the checksum that BPS, UPS and other patches carry, and of images).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quibo {

// Continues `crc` (0 to start) over `bytes`; feeding a file block by block
// gives the same value as feeding it whole.
std::uint32_t Crc32Update(std::uint32_t crc, const void* bytes, std::size_t count);

// The CRC32 of two pieces one after the other, from the sum of each and the
// length of the second.
std::uint32_t Crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

// What Crc32Combine undoes: the CRC32 of the second piece, from the sum of
// both together, the sum of the first and the length of the second. The sum
// of a file's bytes after its header follows from the file's and the header's
// without reading the rest again.
std::uint32_t Crc32OfSecond(std::uint32_t both, std::uint32_t first, std::uint64_t secondLength);

// The CRC32 of `length` bytes of `fill`, without a buffer of them.
std::uint32_t Crc32OfFill(char fill, std::uint64_t length);

inline std::uint32_t Crc32(std::span<const std::uint8_t> bytes) { return Crc32Update(0, bytes.data(), bytes.size()); }
inline std::uint32_t Crc32(std::string_view bytes) { return Crc32Update(0, bytes.data(), bytes.size()); }

}  // namespace quibo

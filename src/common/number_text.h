// SPDX-License-Identifier: MIT
// Numbers written for people to read: lengths with thousands separators, and
// hexadecimal for offsets, lengths, header bytes and checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quibo {

// A length with thousands separators, "1,573,376", for messages.
std::string GroupedNumber(std::int64_t number);

// Upper-case hexadecimal without prefix or leading zeros; "0" for zero.
std::string HexText(std::uint64_t value);

// Upper-case hexadecimal in exactly `digits` digits, zeros in front.
std::string HexDigits(std::uint64_t value, std::size_t digits);

// The bytes from `begin` up to `end` (exclusive) as "0x01F2A0-0x01F2FF": at
// least six digits each, as IPS offsets read; what the patch tools say of
// where a patch writes.
std::string ByteRangeText(std::uint64_t begin, std::uint64_t end);

// Two or four digits: header bytes and 16-bit words.
inline std::string Hex2(std::uint8_t value) { return HexDigits(value, 2); }
inline std::string Hex4(std::uint16_t value) { return HexDigits(value, 4); }

// A CRC32 as eight upper-case hexadecimal digits, "7A3F00C1".
inline std::string Crc32Text(std::uint32_t crc) { return HexDigits(crc, 8); }

}  // namespace quibo

// SPDX-License-Identifier: MIT
// Numbers written for people to read in messages: lengths with thousands
// separators and checksums in hexadecimal.
#pragma once

#include <cstdint>
#include <string>

namespace quibo {

// A length with thousands separators, "1,573,376", for messages.
std::string GroupedNumber(std::int64_t number);

// A CRC32 as eight upper-case hexadecimal digits, "7A3F00C1".
std::string Crc32Text(std::uint32_t crc);

}  // namespace quibo

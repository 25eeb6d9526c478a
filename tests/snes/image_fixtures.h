// SPDX-License-Identifier: MIT
// Fixtures for the expansion tests: image bytes that are never zero, and (from
// the shared support) a file size limit that makes writes fail for root too.
#pragma once

#include "support/file_size_limit.h"

#include <cstdint>
#include <string>

namespace quibo::test {

// `length` bytes in a repeating pattern without a single zero byte, so that
// added zeros and moved or lost bytes both show.
inline std::string ImageBytes(std::int64_t length) {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(1 + (i * 7 + i / 251) % 255);
    return bytes;
}

}  // namespace quibo::test

// SPDX-License-Identifier: MIT
#include "common/crc32.h"

#include <zlib.h>

namespace quibo {

std::uint32_t Crc32Update(std::uint32_t crc, const void* bytes, std::size_t count) {
    return static_cast<std::uint32_t>(crc32_z(crc, static_cast<const Bytef*>(bytes), count));
}

}  // namespace quibo

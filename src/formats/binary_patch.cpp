// SPDX-License-Identifier: MIT
#include "formats/binary_patch.h"

#include "common/crc32.h"

namespace quibo {
namespace {

std::uint32_t LittleEndian32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

}  // namespace

std::uint32_t PatchBodyCrc(std::string_view patch) { return Crc32(patch.substr(0, patch.size() - 4)); }

CrcTail ReadCrcTail(std::string_view patch) {
    const std::size_t at = patch.size() - CRC_TAIL_SIZE;
    CrcTail tail;
    tail.sourceCrc = LittleEndian32(patch, at);
    tail.targetCrc = LittleEndian32(patch, at + 4);
    tail.patchCrc = LittleEndian32(patch, at + 8);
    tail.patchCrcHolds = PatchBodyCrc(patch) == tail.patchCrc;
    return tail;
}

}  // namespace quibo

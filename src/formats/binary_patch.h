// SPDX-License-Identifier: MIT
// What the byte-level patch formats share: progress reports
// during long work, the result of building a patched file in memory, and the
// checksums BPS and UPS end in.
#pragma once

#include "common/refusal.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quibo {

// Called now and then during long work with how far it is; returning false
// cancels the work, and nothing is written.
using WorkProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// A patched file built completely in memory before anything is written.
struct PatchOutput {
    Status status = Status::Done;
    std::string bytes;  // the whole output file, when Done
    Refusal refusal;    // Refused: what is wrong with the patch or the file, in words naming no file
};

// BPS and UPS patches end in three CRC32s, little-endian: of the file the
// patch is for, of the file it makes, and of every patch byte before the last four.
inline constexpr std::size_t CRC_TAIL_SIZE = 12;

struct CrcTail {
    std::uint32_t sourceCrc = 0, targetCrc = 0, patchCrc = 0;
    bool patchCrcHolds = false;  // patchCrc is that of every byte before it
};

// The tail of a patch of at least CRC_TAIL_SIZE bytes.
CrcTail ReadCrcTail(std::string_view patch);

// The CRC32 of every byte before the last four: what a patch's own checksum covers.
std::uint32_t PatchBodyCrc(std::string_view patch);

}  // namespace quibo

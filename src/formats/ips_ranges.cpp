// SPDX-License-Identifier: MIT
#include "formats/ips_ranges.h"

namespace quibo {
namespace {

constexpr std::uint64_t COPIER_BYTES = 512;

}  // namespace

IpsHeaderGuess GuessIpsHeader(const ByteRanges& ranges, std::uint64_t fileSize) {
    if (fileSize % 1024 != COPIER_BYTES) return IpsHeaderGuess::FileHasNoCopierHeader;
    if (ranges.empty()) return IpsHeaderGuess::CannotTell;
    // Sorted: the first range decides the header, the last the end.
    if (ranges.front().begin < COPIER_BYTES) return IpsHeaderGuess::MadeForHeadered;
    const std::uint64_t headerlessSize = fileSize - COPIER_BYTES;
    if (ranges.back().end <= headerlessSize) return IpsHeaderGuess::MadeForHeaderless;
    return IpsHeaderGuess::CannotTell;
}

}  // namespace quibo

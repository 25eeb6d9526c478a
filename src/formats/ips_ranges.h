// SPDX-License-Identifier: MIT
// What the places an IPS patch writes (IpsWriteRanges) say about the image
// it was made for: one behind a 512-byte copier header or one without.
#pragma once

#include "common/byte_ranges.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quibo {

// What an IPS patch's writes say about the file it is for. IPS carries no
// checksum, so this is the most that can be told.
enum class IpsHeaderGuess {
    FileHasNoCopierHeader,  // the file is not 512 bytes past a whole number of KiB: nothing to tell
    MadeForHeadered,        // it writes bytes in the file's first 512: the copier header counts
    MadeForHeaderless,      // it writes nothing there, nor in the last 512 bytes or past them: apply it behind the header
    CannotTell,             // writes past the headerless size but none in the header, or writes nothing
};

// The guess for `ranges` (IpsWriteRanges) applied to a file of `fileSize` bytes.
IpsHeaderGuess GuessIpsHeader(const ByteRanges& ranges, std::uint64_t fileSize);

}  // namespace quibo

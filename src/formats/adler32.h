// SPDX-License-Identifier: MIT
// The Adler-32 checksum xdelta3 stores for each window, computed with SSSE3
// where the processor has it (about three times zlib's speed), else by zlib.
#pragma once

#include <cstdint>
#include <string_view>

namespace quibo {

// The Adler-32 of `bytes` (1 for none), as zlib's adler32() gives it.
std::uint32_t Adler32(std::string_view bytes);

}  // namespace quibo

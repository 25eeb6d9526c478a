// SPDX-License-Identifier: MIT
// Windows-1252: every byte string survives decode then encode; any UTF-8,
// malformed or not, encodes to at most one byte per input byte.
#include "common/win1252.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (quibo::EncodeWindows1252(quibo::DecodeWindows1252(bytes)) != bytes) std::abort();
    if (quibo::EncodeWindows1252(bytes).size() > size) std::abort();
    return 0;
}

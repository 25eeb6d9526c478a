// SPDX-License-Identifier: MIT
// Offset and value texts of any shape: never a crash, results always in range.
#include "formats/qpt_format.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto position = quibo::ParseOffset(text); position && *position < 1) std::abort();
    (void)quibo::ParseValue(text);  // a byte by its type; the sanitizers watch the arithmetic
    // A position written as the maker writes it always reads back as itself.
    if (const auto position = quibo::ParseOffset(text)) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "&H%X", static_cast<unsigned>(*position));
        if (quibo::ParseOffset(hex) != position) std::abort();
    }
    return 0;
}

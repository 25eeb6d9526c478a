// SPDX-License-Identifier: MIT
// Any bytes read as a RUP patch: see format_fuzz.h for what must hold.
#include "format_fuzz.h"
#include "formats/rup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quibo::fuzz::FuzzFormat(quibo::RupFormat(), std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

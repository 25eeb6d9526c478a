// SPDX-License-Identifier: MIT
// Any bytes read as a PPF 1.0, 2.0 or 3.0 patch: see format_fuzz.h for what must hold.
#include "format_fuzz.h"
#include "formats/ppf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quibo::fuzz::FuzzFormat(quibo::PpfFormat(), std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

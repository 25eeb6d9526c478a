// SPDX-License-Identifier: MIT
// Any bytes read as an APS patch, for N64 and for GBA, and as an N64 image to
// convert between byte orders: see format_fuzz.h for what must hold of the patches.
#include "format_fuzz.h"
#include "formats/aps_gba.h"
#include "formats/aps_n64.h"
#include "formats/n64_order.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quibo::fuzz::FuzzFormat(quibo::ApsN64Format(), bytes);
    quibo::fuzz::FuzzFormat(quibo::ApsGbaFormat(), bytes);
    std::string image(bytes);
    if (!quibo::ConvertN64Order(image, quibo::N64Order::V64, quibo::N64Order::N64)) {
        quibo::ConvertN64Order(image, quibo::N64Order::N64, quibo::N64Order::V64);
        if (image != bytes) std::abort();
    }
    return 0;
}

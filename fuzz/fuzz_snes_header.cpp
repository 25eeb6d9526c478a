// SPDX-License-Identifier: MIT
// Any bytes as an SNES image: the header finder stays inside the image, and a
// header it finds is found again, valid, once the computed checksum is written.
#include "snes/snes_header.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(std::string image) {
    const auto header = quibo::FindSnesHeader(image);
    if (!header) return;
    const bool copier = image.size() % 1024 == 512;
    if (header->copierHeader != copier) std::abort();
    if (header->score < quibo::SNES_HEADER_THRESHOLD) std::abort();
    if (header->headerOffset < 0 ||
        header->headerOffset + quibo::SNES_HEADER_BLOCK_BYTES > static_cast<std::int64_t>(image.size())) {
        std::abort();
    }
    const std::uint16_t expected = quibo::ExpectedSnesChecksum(image, *header);
    image.replace(static_cast<std::size_t>(header->headerOffset + quibo::SNES_COMPLEMENT_AT), 4,
                  quibo::SnesChecksumPairBytes(expected));
    const auto fixed = quibo::FindSnesHeader(image);
    if (!fixed || fixed->headerOffset != header->headerOffset) std::abort();
    if (quibo::ExpectedSnesChecksum(image, *fixed) != expected) std::abort();
    if (quibo::SnesChecksumStateText(*fixed, expected) != "valid") std::abort();
    if (quibo::ComputeSnesChecksum(quibo::SnesRomData(image, *fixed)) != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Check(bytes);
    // Short inputs seldom reach a header place: also put them where a LoROM
    // image keeps its header, behind a copier header when the first byte is odd.
    std::string image(0x7FC0, '\0');
    image += bytes;
    image.resize(std::max<std::size_t>(image.size(), 0x10000), '\0');
    if (size > 0 && (data[0] & 1)) image.insert(0, 512, '\0');
    if (image.size() % 1024 == 512 && !(size > 0 && (data[0] & 1))) image.push_back('\0');
    Check(image);
    return 0;
}

// SPDX-License-Identifier: MIT
// Fixtures for the SNES tests: image bytes that are never zero, SNES images with
// an internal header where a layout keeps it, and (from the shared support) a
// file size limit that makes writes fail for root too.
#pragma once

#include "support/file_size_limit.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quibo::test {

// `length` bytes in a repeating pattern without a single zero byte, so that
// added zeros and moved or lost bytes both show.
inline std::string ImageBytes(std::int64_t length) {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(1 + (i * 7 + i / 251) % 255);
    return bytes;
}

// Where each layout keeps its header block in the image without a copier header.
inline constexpr std::int64_t LOROM_HEADER = 0x7FC0;
inline constexpr std::int64_t HIROM_HEADER = 0xFFC0;
inline constexpr std::int64_t EXHIROM_HEADER = 0x40FFC0;

struct HeaderFields {
    std::string_view title = "QUIBO TEST CART";  // padded with spaces to 21 bytes
    std::uint8_t mapMode = 0x20;
    std::uint8_t romSizeByte = 0x09;
    std::uint16_t checksum = 0x1234;
    std::uint16_t complement = 0xEDCB;
    std::uint16_t resetVector = 0x8000;
};

// Writes a header block at `at` of `image`: title, map mode, chipset 0x02, the
// ROM size byte, SRAM size 0x03, region 0x01, maker 0x33, version 0x04, the
// pair and the reset vector, all little-endian.
inline void PutHeader(std::string& image, std::int64_t at, const HeaderFields& f) {
    const auto base = static_cast<std::size_t>(at);
    std::string title(f.title);
    title.resize(21, ' ');
    image.replace(base, 21, title);
    const auto put = [&](std::size_t offset, std::uint8_t value) { image[base + offset] = static_cast<char>(value); };
    put(0x15, f.mapMode);
    put(0x16, 0x02);
    put(0x17, f.romSizeByte);
    put(0x18, 0x03);
    put(0x19, 0x01);
    put(0x1A, 0x33);
    put(0x1B, 0x04);
    put(0x1C, f.complement & 0xFF);
    put(0x1D, f.complement >> 8);
    put(0x1E, f.checksum & 0xFF);
    put(0x1F, f.checksum >> 8);
    put(0x3C, f.resetVector & 0xFF);
    put(0x3D, f.resetVector >> 8);
}

// The sum of every byte, mod 0x10000, written out the plain way.
inline std::uint16_t ByteSum(std::string_view bytes) {
    unsigned sum = 0;
    for (const char c : bytes) sum = (sum + static_cast<unsigned char>(c)) & 0xFFFF;
    return static_cast<std::uint16_t>(sum);
}

// The ROM data as a cartridge presents it: a length that is not a power of two
// has its part past the largest power of two repeated until it is one.
inline std::string MirroredOut(const std::string& rom) {
    std::size_t power = 1;
    while (power * 2 <= rom.size()) power *= 2;
    if (power == rom.size()) return rom;
    std::string whole = rom.substr(0, power);
    while (whole.size() < power * 2) whole += rom.substr(power);
    return whole;
}

// An image of `romBytes` (without copier header) holding a sound header at
// `at`, led by a 512-byte copier header of 0xCC bytes when `copier`.
inline std::string SnesImage(std::int64_t romBytes, std::int64_t at, bool copier, HeaderFields fields = {}) {
    std::string rom = ImageBytes(romBytes);
    PutHeader(rom, at, fields);
    return copier ? std::string(512, '\xCC') + rom : rom;
}

}  // namespace quibo::test

// SPDX-License-Identifier: MIT
#include "console/lynx.h"

namespace quibo {

bool HasLynxHeader(std::string_view head) { return head.starts_with(std::string_view("LYNX\0", 5)); }

std::optional<std::string> LynxHeaderFor(std::string_view image) {
    return LynxHeaderForSize(static_cast<std::int64_t>(image.size()));
}

std::optional<std::string> LynxHeaderForSize(std::int64_t imageBytes) {
    // A cartridge is read in 256 pages of one size: 512, 1024 or 2048 bytes.
    if (imageBytes <= 0 || imageBytes % 256 != 0 || imageBytes / 256 > 0xFFFF) return std::nullopt;
    std::string header = "LYNX";
    header += LittleEndianBytes(static_cast<std::uint64_t>(imageBytes / 256), 2);  // bank 0 page size
    header += LittleEndianBytes(0, 2);                   // bank 1: none
    header += LittleEndianBytes(1, 2);                   // version
    header.resize(LNX_HEADER_BYTES, '\0');               // no name, no maker, no rotation
    return header;
}

// "LYNX" and a NUL: the header's own 5-byte magic.
ConsoleBid LynxBid(const ByteSource& file) {
    return HasLynxHeader(ReadSpan(file, 0, 5)) ? ConsoleBid{BID_MAGIC, ImageLayout::Plain} : ConsoleBid{};
}

ConsoleReport ExamineLynx(const ByteSource& plain) {
    ConsoleReport report;
    report.system = "Atari Lynx";
    std::string h = ReadSpan(plain, 0, LNX_HEADER_BYTES);
    const bool headered = report.SayLeftOutHeader("LNX header", LNX_HEADER_BYTES, HasLynxHeader(h));
    if (!headered) return report;
    h.resize(LNX_HEADER_BYTES, '\0');
    report.AddNumber("Bank 0 page size", LittleEndian16(h, 4));
    report.AddNumber("Bank 1 page size", LittleEndian16(h, 6));
    report.AddNumber("Version", LittleEndian16(h, 8));
    report.facts.push_back({"Cart name", NulEndedText(std::string_view(h).substr(10, 32)), false});
    report.facts.push_back({"Manufacturer", NulEndedText(std::string_view(h).substr(42, 16)), false});
    const auto rotation = static_cast<std::uint8_t>(h[58]);
    report.facts.push_back({"Rotation", rotation == 0 ? "none" : rotation == 1 ? "left" : rotation == 2 ? "right" : std::to_string(rotation), false});
    return report;
}

}  // namespace quibo

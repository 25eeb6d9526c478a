// SPDX-License-Identifier: MIT
#include "console/snes_system.h"

#include "snes/snes_copier_header.h"
#include "snes/snes_header.h"
#include "snes/snes_image.h"

namespace quibo {
namespace {

std::optional<SnesHeader> HeaderOf(const ByteSource& file) {
    return FindSnesHeaderIn(static_cast<std::int64_t>(file.Size()),
                            [&file](std::int64_t at) { return ReadSpan(file, at, SNES_HEADER_BLOCK_BYTES); });
}

}  // namespace

// The header has no magic: it is scored (a map mode that fits its place, a
// size byte, a printable title, a checksum and complement that add up, a
// reset vector in ROM) and a sound one earns 6 to 9 points, which bid below
// any magic.
ConsoleBid SnesBid(const ByteSource& file) {
    if (file.Size() > static_cast<std::uint64_t>(MAX_SNES_IMAGE_BYTES)) return {};
    const auto header = HeaderOf(file);
    if (!header) return {};
    return {BID_CHECKSUM_ONLY + 3 * header->score, ImageLayout::Plain};
}

ConsoleReport ExamineSnes(const ByteSource& plain) {
    ConsoleReport report;
    report.system = "SNES";
    const auto found = HeaderOf(plain);
    if (!found) return report;
    const SnesHeader& h = *found;
    report.headerBytes = h.copierHeader ? COPIER_HEADER_LENGTH : 0;
    const auto text = [&report](std::string name, std::string value) { report.facts.push_back({std::move(name), std::move(value), false}); };
    text("Layout", SnesLayoutName(h.layout));
    text("Copier header", h.copierHeader ? "Yes" : "No");
    report.AddNumber("Header offset", static_cast<std::uint64_t>(h.headerOffset));
    text("Title", h.title);
    text("Map mode", "0x" + Hex2(h.mapMode));
    text("Chipset", "0x" + Hex2(h.chipset));
    report.AddNumber("ROM size byte", h.romSizeByte);
    if (const auto bytes = SnesSizeOfByte(h.romSizeByte)) report.AddNumber("ROM size", *bytes);
    report.AddNumber("SRAM size byte", h.sramSizeByte);
    if (h.sramSizeByte == 0) {
        report.AddNumber("SRAM size", 0);
    } else if (const auto bytes = SnesSizeOfByte(h.sramSizeByte)) {
        report.AddNumber("SRAM size", *bytes);
    }
    report.AddNumber("Region", h.region);
    report.AddNumber("Version", h.version);

    const std::string image = ReadSpan(plain, 0, static_cast<std::int64_t>(plain.Size()));
    const std::uint16_t expected = ExpectedSnesChecksum(image, h);
    report.checksums = {
        MakeChecksum("Checksum", h.headerOffset + SNES_CHECKSUM_AT, 2, false, h.checksum, expected),
        MakeChecksum("Complement", h.headerOffset + SNES_COMPLEMENT_AT, 2, false, h.complement, SnesComplementOf(expected)),
    };
    return report;
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "console/nds.h"

#include "common/number_text.h"
#include "console/nintendo_logo.h"

#include <algorithm>

namespace quibo {
namespace {

constexpr std::int64_t SECURE_AREA_END = 0x8000;

std::uint8_t At(std::string_view header, std::int64_t at) { return static_cast<std::uint8_t>(header[static_cast<std::size_t>(at)]); }

}  // namespace

std::uint16_t DsCrc16(std::string_view bytes, std::uint16_t crc) {
    for (const char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

// A header CRC16 that holds over 0x15E bytes is strong; so is the logo with
// its fixed CRC beside it, which a header with a stale CRC still has.
ConsoleBid NdsBid(const ByteSource& file) {
    const std::string header = ReadSpan(file, 0, NDS_HEADER_BYTES);
    if (header.size() < static_cast<std::size_t>(NDS_HEADER_BYTES)) return {};
    const std::string_view h(header);
    if (DsCrc16(h.substr(0, NDS_HEADER_CRC_AT)) == LittleEndian16(h, NDS_HEADER_CRC_AT)) return {BID_LOGO, ImageLayout::Plain};
    if (LittleEndian16(h, NDS_LOGO_CRC_AT) == NDS_LOGO_CRC && IsAdvanceLogo(h.substr(NDS_LOGO_AT), false)) {
        return {BID_MAGIC, ImageLayout::Plain};
    }
    return {};
}

ConsoleReport ExamineNds(const ByteSource& plain) {
    ConsoleReport report;
    std::string header = ReadSpan(plain, 0, NDS_HEADER_BYTES);
    header.resize(static_cast<std::size_t>(NDS_HEADER_BYTES), '\0');
    const std::string_view h(header);
    const std::uint8_t unit = At(header, 0x12);
    report.system = unit == 0x03 ? "Nintendo DSi" : "Nintendo DS";
    const auto text = [&report](std::string name, std::string value) { report.facts.push_back({std::move(name), std::move(value), false}); };
    text("Title", HeaderText(h.substr(0x00, 12)));
    text("Game code", HeaderText(h.substr(0x0C, 4)));
    text("Maker code", HeaderText(h.substr(0x10, 2)));
    text("Unit code", unit == 0x00 ? "0x00 (DS)" : unit == 0x02 ? "0x02 (DS and DSi)" : unit == 0x03 ? "0x03 (DSi only)" : "0x" + Hex2(unit));
    const std::uint8_t capacityCode = At(header, 0x14);
    const std::uint64_t capacity = capacityCode < 20 ? std::uint64_t{0x20000} << capacityCode : 0;
    if (capacity != 0) report.AddNumber("Capacity", capacity);
    report.AddNumber("Version", At(header, 0x1E));
    const std::uint32_t arm9At = LittleEndian32(h, 0x20);
    text("ARM9 code", "0x" + HexDigits(arm9At, 8) + ", " + GroupedNumber(LittleEndian32(h, 0x2C)) + " bytes");
    text("ARM7 code", "0x" + HexDigits(LittleEndian32(h, 0x30), 8) + ", " + GroupedNumber(LittleEndian32(h, 0x3C)) + " bytes");
    text("Icon and title", "0x" + HexDigits(LittleEndian32(h, 0x68), 8));
    const std::uint32_t used = LittleEndian32(h, 0x80);
    report.AddNumber("Used ROM size", used);
    // A dump is the whole chip; a file cut down to the part the header says is
    // used (or near it) had its padding removed.
    const std::uint64_t size = plain.Size();
    if (capacity != 0 && size < capacity) {
        text("Trimmed", "yes: padded, it is " + GroupedNumber(static_cast<std::int64_t>(capacity)) + " bytes");
    } else {
        text("Trimmed", "no");
    }
    text("Logo", IsAdvanceLogo(h.substr(NDS_LOGO_AT), false) ? "holds" : "differs from the one the firmware checks");

    ChecksumCheck logo = MakeChecksum("Logo checksum", NDS_LOGO_CRC_AT, 2, false, LittleEndian16(h, NDS_LOGO_CRC_AT),
                                      DsCrc16(h.substr(NDS_LOGO_AT, NDS_LOGO_CRC_AT - NDS_LOGO_AT)));
    logo.fixable = false;
    logo.note = "of the logo, always 0xCF56; not changed";
    ChecksumCheck headerCrc = MakeChecksum("Header checksum", NDS_HEADER_CRC_AT, 2, false, LittleEndian16(h, NDS_HEADER_CRC_AT),
                                           DsCrc16(h.substr(0, NDS_HEADER_CRC_AT)));
    headerCrc.note = "checked by loaders";
    // The secure area is the ARM9 code's first part, below 0x8000; its CRC16
    // is of its encrypted form, and most dumps hold it decrypted.
    std::optional<std::uint64_t> secure;
    std::string secureNote;
    if (arm9At >= 0x4000 && arm9At < SECURE_AREA_END && size >= SECURE_AREA_END) {
        secure = DsCrc16(ReadSpan(plain, arm9At, SECURE_AREA_END - arm9At));
        secureNote = "reported only: it covers the encrypted secure area, and a decrypted dump gives another value";
    } else {
        secureNote = "no secure area in this image";
    }
    ChecksumCheck secureCrc = MakeChecksum("Secure area checksum", NDS_SECURE_CRC_AT, 2, false,
                                           LittleEndian16(h, NDS_SECURE_CRC_AT), secure);
    secureCrc.fixable = false;
    secureCrc.note = secureNote;
    report.checksums = {logo, headerCrc, secureCrc};
    return report;
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "nes/nes2_header.h"

#include "common/checksums.h"
#include "nes/mapper_names.h"
#include "nes/nes_header.h"

#include <algorithm>

namespace quibo {
namespace {

constexpr std::uint64_t PRG_UNIT = 16 * 1024;
constexpr std::uint64_t CHR_UNIT = 8 * 1024;
constexpr std::int64_t TRAINER_LENGTH = 512;
constexpr std::uint8_t TRAINER_FLAG = 0x04;

// Coded values, indexed by their number; past the end a value is reserved.
constexpr std::string_view VS_PPU_NAMES[] = {
    "RP2C03B",     "RP2C03G",     "RP2C04-0001", "RP2C04-0002", "RP2C04-0003", "RP2C04-0004", "RC2C03B",
    "RC2C03C",     "RC2C05-01",   "RC2C05-02",   "RC2C05-03",   "RC2C05-04",   "RC2C05-05",
};
constexpr std::string_view VS_HARDWARE_NAMES[] = {
    "Unisystem",
    "Unisystem, RBI Baseball protection",
    "Unisystem, TKO Boxing protection",
    "Unisystem, Super Xevious protection",
    "Unisystem, Ice Climber Japan protection",
    "Dual System",
    "Dual System, Raid on Bungeling Bay protection",
};
constexpr std::string_view EXTENDED_CONSOLE_NAMES[] = {
    "NES/Famicom/Dendy",
    "Vs. System",
    "PlayChoice-10",
    "Famiclone with decimal mode CPU",
    "NES/Famicom with EPSM or plug-through cartridge",
    "VT01 with red/cyan STN palette",
    "VT02",
    "VT03",
    "VT09",
    "VT32",
    "VT369",
    "UM6578",
    "Famicom Network System",
};
constexpr std::string_view EXPANSION_DEVICE_NAMES[] = {
    "Unspecified",
    "Standard controllers",
    "Four Score or Satellite, two more standard controllers",
    "Famicom four-player adapter, simple protocol",
    "Vs. System, 1P via $4016",
    "Vs. System, 1P via $4017",
    "Reserved",
    "Vs. Zapper",
    "Zapper ($4017)",
    "Two Zappers",
    "Hyper Shot light gun",
    "Power Pad side A",
    "Power Pad side B",
    "Family Trainer side A",
    "Family Trainer side B",
    "Arkanoid Vaus controller (NES)",
    "Arkanoid Vaus controller (Famicom)",
    "Two Vaus controllers and Famicom Data Recorder",
    "Konami Hyper Shot controller",
    "Coconuts Pachinko controller",
    "Exciting Boxing punching bag",
    "Jissen Mahjong controller",
    "Party Tap",
    "Oeka Kids tablet",
    "Barcode Battler",
    "Miracle Piano keyboard",
    "Pokkun Moguraa mat",
    "Top Rider bicycle",
    "Double-Fisted (two controllers, one player)",
    "Famicom 3D System",
    "Doremikko keyboard",
    "R.O.B. Gyro Set",
    "Famicom Data Recorder",
    "ASCII Turbo File",
    "IGS Storage Battle Box",
    "Family BASIC keyboard and Famicom Data Recorder",
    "Dongda PEC-586 keyboard",
    "Bit Corp. Bit-79 keyboard",
    "Subor keyboard",
    "Subor keyboard and mouse (3x8-bit protocol)",
    "Subor keyboard and mouse (24-bit protocol)",
    "SNES mouse ($4017.d0)",
    "Multicart",
};

template <std::size_t N>
std::string CodedName(const std::string_view (&names)[N], std::uint8_t value, std::string_view unnamed) {
    if (value < N) return std::string(names[value]);
    return std::string(unnamed) + " (" + std::to_string(value) + ")";
}

// Sizes past 2^64 - 1 have no byte count: 2^63 x 7 is the largest the header can write.
NesRomSize DecodeRomSize(std::uint8_t lsb, std::uint8_t msbNibble, std::uint64_t unit) {
    NesRomSize size;
    if (msbNibble == 0x0F) {
        size.exponentForm = true;
        size.exponent = lsb >> 2;
        size.multiplier = (lsb & 0x03) * 2 + 1;
        // The multiplier has at most three bits: only the largest exponents can push it past 64 bits.
        if (size.exponent < 61 || (std::uint64_t{size.multiplier} >> (64 - size.exponent)) == 0) {
            size.bytes = std::uint64_t{size.multiplier} << size.exponent;
        }
    } else {
        size.bytes = ((std::uint64_t{msbNibble} << 8) | lsb) * unit;
    }
    return size;
}

std::uint64_t ShiftSize(std::uint8_t shift) { return shift == 0 ? 0 : std::uint64_t{64} << shift; }

std::string RomSizeText(const NesRomSize& size) {
    if (size.bytes) return std::to_string(*size.bytes);
    return "2^" + std::to_string(size.exponent) + " x " + std::to_string(size.multiplier);
}

const char* YesNo(bool value) { return value ? "Yes" : "No"; }

void AddNumber(std::vector<HeaderField>& fields, std::string name, std::uint64_t value) {
    fields.push_back({std::move(name), std::to_string(value), true});
}
void AddText(std::vector<HeaderField>& fields, std::string name, std::string value) {
    fields.push_back({std::move(name), std::move(value), false});
}

// The rows iNES 1.0 and NES 2.0 share: flags of byte 6.
void AddFlags(std::vector<HeaderField>& fields, std::uint8_t flags6) {
    AddText(fields, "Mirroring", (flags6 & 0x01) ? "Vertical" : "Horizontal");
    AddText(fields, "Battery", YesNo(flags6 & 0x02));
    AddText(fields, "Trainer", YesNo(flags6 & TRAINER_FLAG));
    AddText(fields, "Four-screen VRAM", YesNo(flags6 & 0x08));
}

}  // namespace

NesHeaderBytes NesHeaderOf(std::string_view fileStart) {
    NesHeaderBytes header{};
    std::copy_n(fileStart.begin(), std::min(fileStart.size(), header.size()), header.begin());
    return header;
}

HeaderKind NesHeaderKind(const NesHeaderBytes& h) { return ClassifyHeader({h[0], h[1], h[2], h[3]}, h[7]); }

std::optional<Nes20Header> DecodeNes20(const NesHeaderBytes& h) {
    if (NesHeaderKind(h) != HeaderKind::Nes20) return std::nullopt;
    Nes20Header n;
    n.mapper = static_cast<std::uint16_t>(((h[8] & 0x0F) << 8) | (h[7] & 0xF0) | (h[6] >> 4));
    n.submapper = h[8] >> 4;
    n.prgRom = DecodeRomSize(h[4], h[9] & 0x0F, PRG_UNIT);
    n.chrRom = DecodeRomSize(h[5], h[9] >> 4, CHR_UNIT);
    n.prgRam = ShiftSize(h[10] & 0x0F);
    n.prgNvram = ShiftSize(h[10] >> 4);
    n.chrRam = ShiftSize(h[11] & 0x0F);
    n.chrNvram = ShiftSize(h[11] >> 4);
    n.timing = static_cast<NesTiming>(h[12] & 0x03);
    n.console = static_cast<NesConsole>(h[7] & 0x03);
    // Byte 13 means one thing for a Vs. System and another for the extended console types.
    if (n.console == NesConsole::VsSystem) {
        n.vsPpuType = h[13] & 0x0F;
        n.vsHardwareType = h[13] >> 4;
    } else if (n.console == NesConsole::Extended) {
        n.extendedConsoleType = h[13] & 0x0F;
    }
    n.miscRoms = h[14] & 0x03;
    n.expansionDevice = h[15] & 0x3F;
    return n;
}

std::string_view TimingName(NesTiming timing) {
    switch (timing) {
    case NesTiming::Ntsc: return "NTSC";
    case NesTiming::Pal: return "PAL";
    case NesTiming::MultiRegion: return "Multi-region";
    case NesTiming::Dendy: return "Dendy";
    }
    return {};
}

std::string_view ConsoleName(NesConsole console) {
    switch (console) {
    case NesConsole::NesFamicom: return "NES/Famicom";
    case NesConsole::VsSystem: return "Vs. System";
    case NesConsole::PlayChoice10: return "PlayChoice-10";
    case NesConsole::Extended: return "Extended";
    }
    return {};
}

std::string VsPpuName(std::uint8_t type) { return CodedName(VS_PPU_NAMES, type, "Reserved"); }
std::string VsHardwareName(std::uint8_t type) { return CodedName(VS_HARDWARE_NAMES, type, "Reserved"); }
std::string ExtendedConsoleName(std::uint8_t type) { return CodedName(EXTENDED_CONSOLE_NAMES, type, "Reserved"); }
std::string ExpansionDeviceName(std::uint8_t device) { return CodedName(EXPANSION_DEVICE_NAMES, device, "Device"); }

std::int64_t NesHeaderLength(const NesHeaderBytes& h) {
    if (NesHeaderKind(h) == HeaderKind::NotINes) return 0;
    return HEADER_LENGTH + ((h[6] & TRAINER_FLAG) ? TRAINER_LENGTH : 0);
}

std::vector<HeaderField> DescribeNesHeader(const NesHeaderBytes& h) {
    std::vector<HeaderField> fields;
    if (NesHeaderKind(h) == HeaderKind::NotINes) return fields;

    const std::optional<Nes20Header> nes20 = DecodeNes20(h);
    if (!nes20) {
        const int mapper = (h[7] & 0xF0) | (h[6] >> 4);
        AddNumber(fields, "Mapper", mapper);
        AddText(fields, "Mapper name", std::string(ConvertMapper(std::to_string(mapper))));
        AddNumber(fields, "PRG-ROM", h[4] * PRG_UNIT);
        AddNumber(fields, "CHR-ROM", h[5] * CHR_UNIT);
        AddFlags(fields, h[6]);
        return fields;
    }

    const Nes20Header& n = *nes20;
    AddNumber(fields, "Mapper", n.mapper);
    AddNumber(fields, "Submapper", n.submapper);
    AddText(fields, "Mapper name", std::string(ConvertMapper(std::to_string(n.mapper))));
    const auto addRom = [&fields](std::string name, const NesRomSize& size) {
        fields.push_back({std::move(name), RomSizeText(size), size.bytes.has_value()});
    };
    addRom("PRG-ROM", n.prgRom);
    addRom("CHR-ROM", n.chrRom);
    AddNumber(fields, "PRG-RAM", n.prgRam);
    AddNumber(fields, "PRG-NVRAM", n.prgNvram);
    AddNumber(fields, "CHR-RAM", n.chrRam);
    AddNumber(fields, "CHR-NVRAM", n.chrNvram);
    AddFlags(fields, h[6]);
    AddText(fields, "Timing", std::string(TimingName(n.timing)));
    AddText(fields, "Console", std::string(ConsoleName(n.console)));
    if (n.console == NesConsole::VsSystem) {
        AddText(fields, "Vs. PPU", VsPpuName(n.vsPpuType));
        AddText(fields, "Vs. hardware", VsHardwareName(n.vsHardwareType));
    } else if (n.console == NesConsole::Extended) {
        AddText(fields, "Extended console", ExtendedConsoleName(n.extendedConsoleType));
    }
    AddNumber(fields, "Misc ROMs", n.miscRoms);
    AddNumber(fields, "Expansion device", n.expansionDevice);
    AddText(fields, "Expansion device name", ExpansionDeviceName(n.expansionDevice));
    return fields;
}

std::string_view NesKindText(const NesHeaderBytes& h) {
    switch (NesHeaderKind(h)) {
    case HeaderKind::INes: return INES_KIND_TEXT;
    case HeaderKind::Nes20: return NES20_KIND_TEXT;
    case HeaderKind::NotINes: return NO_INES_KIND_TEXT;
    }
    return {};
}

std::vector<HeaderField> ImageSectionRows(const NesHeaderBytes& header, const FileSums& sums) {
    std::vector<HeaderField> rows;
    AddNumber(rows, "File size", static_cast<std::uint64_t>(sums.size));
    AddNumber(rows, "Header length", static_cast<std::uint64_t>(sums.headerLength));
    // The twelve boxes already show the flags and the 8-bit mapper with its name;
    // only NES 2.0 has a mapper number of its own to add.
    const bool nes20 = DecodeNes20(header).has_value();
    for (HeaderField& field : DescribeNesHeader(header)) {
        const std::string& name = field.name;
        if (name == "Mapper name" || name == "Mirroring" || name == "Battery" || name == "Trainer" ||
            name == "Four-screen VRAM" || (name == "Mapper" && !nes20)) {
            continue;
        }
        rows.push_back(std::move(field));
    }
    AddText(rows, "Image CRC32", Crc32Text(sums.image.crc32));
    AddText(rows, "Image SHA-1", DigestText(sums.image.sha1));
    return rows;
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
// NES 2.0 header fields, each at its extremes, and the rows the viewer and
// quibo-cli info show for iNES 1.0 and NES 2.0 headers.
#include "nes/nes2_header.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

// An NES 2.0 header: the marker, then bytes 4 to 15 as given; byte 7 gets the
// NES 2.0 identifier (bits 2-3 = binary 10) on top of what is given.
NesHeaderBytes Nes20(std::array<std::uint8_t, 12> bytes4to15) {
    NesHeaderBytes h{0x4E, 0x45, 0x53, 0x1A};
    for (std::size_t i = 0; i < 12; ++i) h[4 + i] = bytes4to15[i];
    h[7] = static_cast<std::uint8_t>((h[7] & ~0x0C) | 0x08);
    return h;
}

Nes20Header Decoded(const NesHeaderBytes& h) {
    const auto decoded = DecodeNes20(h);
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or(Nes20Header{});
}

TEST(Nes20Header, ToldApartFromINes10AndFilesWithoutTheMarker) {
    const struct {
        std::uint8_t byte7;
        bool nes20;
    } cases[] = {{0x08, true}, {0xF9, true}, {0x00, false}, {0x04, false}, {0x0C, false}, {0xF4, false}};
    for (const auto& c : cases) {
        NesHeaderBytes h{0x4E, 0x45, 0x53, 0x1A};
        h[7] = c.byte7;
        EXPECT_EQ(DecodeNes20(h).has_value(), c.nes20) << "byte 7 = " << int(c.byte7);
        h[3] = 0x00;  // "NES" without its end-of-file character
        EXPECT_FALSE(DecodeNes20(h).has_value()) << "no marker, byte 7 = " << int(c.byte7);
    }
}

TEST(Nes20Header, MapperAndSubmapperAtTheirExtremes) {
    const struct {
        std::uint8_t b6, b7, b8;
        std::uint16_t mapper;
        std::uint8_t submapper;
    } cases[] = {
        {0x00, 0x00, 0x00, 0, 0},       {0x10, 0x00, 0x00, 1, 0},    {0x00, 0x10, 0x00, 16, 0},
        {0x00, 0x00, 0x01, 256, 0},     {0xF0, 0xF0, 0x0F, 4095, 0}, {0x0F, 0x07, 0xF0, 0, 15},
        {0x40, 0x00, 0xA1, 260, 10},
    };
    for (const auto& c : cases) {
        const Nes20Header n = Decoded(Nes20({0, 0, c.b6, c.b7, c.b8}));
        EXPECT_EQ(n.mapper, c.mapper) << int(c.b6) << ' ' << int(c.b7) << ' ' << int(c.b8);
        EXPECT_EQ(n.submapper, c.submapper) << int(c.b8);
    }
}

TEST(Nes20Header, RomSizesInUnitsAndInTheExponentForm) {
    const auto unitSize = [](std::uint64_t bytes) { return NesRomSize{false, 0, 0, bytes}; };
    const auto exponentSize = [](std::uint32_t e, std::uint32_t m, std::optional<std::uint64_t> bytes) {
        return NesRomSize{true, e, m, bytes};
    };
    const struct {
        std::uint8_t lsb, msb;
        NesRomSize prg, chr;
    } cases[] = {
        {0x00, 0x0, unitSize(0), unitSize(0)},
        {0x02, 0x0, unitSize(2 * 16384), unitSize(2 * 8192)},
        {0xFF, 0xE, unitSize(0xEFFull * 16384), unitSize(0xEFFull * 8192)},
        {0x00, 0x1, unitSize(256ull * 16384), unitSize(256ull * 8192)},
        // EEEEEEMM: 2^E x (MM x 2 + 1)
        {0x00, 0xF, exponentSize(0, 1, 1), exponentSize(0, 1, 1)},
        {0x29, 0xF, exponentSize(10, 3, 3072), exponentSize(10, 3, 3072)},
        {0x4A, 0xF, exponentSize(18, 5, 5ull << 18), exponentSize(18, 5, 5ull << 18)},
        {0xF7, 0xF, exponentSize(61, 7, 7ull << 61), exponentSize(61, 7, 7ull << 61)},
        {0xF9, 0xF, exponentSize(62, 3, 3ull << 62), exponentSize(62, 3, 3ull << 62)},
        {0xFC, 0xF, exponentSize(63, 1, 1ull << 63), exponentSize(63, 1, 1ull << 63)},
        // Past 2^64 - 1: no byte count.
        {0xFA, 0xF, exponentSize(62, 5, std::nullopt), exponentSize(62, 5, std::nullopt)},
        {0xFD, 0xF, exponentSize(63, 3, std::nullopt), exponentSize(63, 3, std::nullopt)},
        {0xFF, 0xF, exponentSize(63, 7, std::nullopt), exponentSize(63, 7, std::nullopt)},
    };
    for (const auto& c : cases) {
        const std::uint8_t both = static_cast<std::uint8_t>((c.msb << 4) | c.msb);
        const Nes20Header n = Decoded(Nes20({c.lsb, c.lsb, 0, 0, 0, both}));
        EXPECT_EQ(n.prgRom, c.prg) << "lsb " << int(c.lsb) << " msb " << int(c.msb);
        EXPECT_EQ(n.chrRom, c.chr) << "lsb " << int(c.lsb) << " msb " << int(c.msb);
    }
    // PRG and CHR take their own nibble of byte 9.
    const Nes20Header mixed = Decoded(Nes20({0x01, 0x02, 0, 0, 0, 0xF1}));
    EXPECT_EQ(mixed.prgRom, unitSize(0x101ull * 16384));
    EXPECT_EQ(mixed.chrRom, exponentSize(0, 5, 5));
}

TEST(Nes20Header, RamSizesAre64ShiftedAndZeroMeansNone) {
    const struct {
        std::uint8_t b10, b11;
        std::uint64_t prgRam, prgNvram, chrRam, chrNvram;
    } cases[] = {
        {0x00, 0x00, 0, 0, 0, 0},
        {0x01, 0x00, 128, 0, 0, 0},
        {0x70, 0x00, 0, 8192, 0, 0},
        {0x00, 0x07, 0, 0, 8192, 0},
        {0x00, 0xF0, 0, 0, 0, 64u << 15},
        {0xFF, 0xFF, 64u << 15, 64u << 15, 64u << 15, 64u << 15},
    };
    for (const auto& c : cases) {
        const Nes20Header n = Decoded(Nes20({0, 0, 0, 0, 0, 0, c.b10, c.b11}));
        EXPECT_EQ(n.prgRam, c.prgRam) << int(c.b10);
        EXPECT_EQ(n.prgNvram, c.prgNvram) << int(c.b10);
        EXPECT_EQ(n.chrRam, c.chrRam) << int(c.b11);
        EXPECT_EQ(n.chrNvram, c.chrNvram) << int(c.b11);
    }
}

TEST(Nes20Header, EveryTimingAndConsoleType) {
    const struct {
        std::uint8_t b12;
        NesTiming timing;
        const char* name;
    } timings[] = {{0x00, NesTiming::Ntsc, "NTSC"},
                   {0x01, NesTiming::Pal, "PAL"},
                   {0x02, NesTiming::MultiRegion, "Multi-region"},
                   {0x03, NesTiming::Dendy, "Dendy"},
                   {0xFC, NesTiming::Ntsc, "NTSC"}};
    for (const auto& t : timings) {
        const Nes20Header n = Decoded(Nes20({0, 0, 0, 0, 0, 0, 0, 0, t.b12}));
        EXPECT_EQ(n.timing, t.timing) << int(t.b12);
        EXPECT_EQ(TimingName(n.timing), t.name);
    }

    // Byte 13 is read by the console type: PPU and hardware for a Vs. System,
    // the extended type for type 3, nothing otherwise.
    const struct {
        std::uint8_t b7, b13;
        NesConsole console;
        const char* consoleName;
        std::uint8_t ppu, hardware, extended;
    } consoles[] = {
        {0x00, 0xFF, NesConsole::NesFamicom, "NES/Famicom", 0, 0, 0},
        {0x01, 0x00, NesConsole::VsSystem, "Vs. System", 0, 0, 0},
        {0x01, 0x6C, NesConsole::VsSystem, "Vs. System", 12, 6, 0},
        {0x01, 0xFF, NesConsole::VsSystem, "Vs. System", 15, 15, 0},
        {0x02, 0xFF, NesConsole::PlayChoice10, "PlayChoice-10", 0, 0, 0},
        {0x03, 0xFC, NesConsole::Extended, "Extended", 0, 0, 12},
    };
    for (const auto& c : consoles) {
        const Nes20Header n = Decoded(Nes20({0, 0, 0, c.b7, 0, 0, 0, 0, 0, c.b13}));
        EXPECT_EQ(n.console, c.console) << int(c.b7);
        EXPECT_EQ(ConsoleName(n.console), c.consoleName);
        EXPECT_EQ(n.vsPpuType, c.ppu) << int(c.b7) << ' ' << int(c.b13);
        EXPECT_EQ(n.vsHardwareType, c.hardware) << int(c.b7) << ' ' << int(c.b13);
        EXPECT_EQ(n.extendedConsoleType, c.extended) << int(c.b7) << ' ' << int(c.b13);
    }
}

TEST(Nes20Header, CodedNamesAtTheEndsOfTheirTables) {
    const struct {
        std::string (*name)(std::uint8_t);
        std::uint8_t value;
        const char* expected;
    } cases[] = {
        {VsPpuName, 0, "RP2C03B"},
        {VsPpuName, 12, "RC2C05-05"},
        {VsPpuName, 13, "Reserved (13)"},
        {VsHardwareName, 0, "Unisystem"},
        {VsHardwareName, 6, "Dual System, Raid on Bungeling Bay protection"},
        {VsHardwareName, 7, "Reserved (7)"},
        {ExtendedConsoleName, 0, "NES/Famicom/Dendy"},
        {ExtendedConsoleName, 12, "Famicom Network System"},
        {ExtendedConsoleName, 15, "Reserved (15)"},
        {ExpansionDeviceName, 0, "Unspecified"},
        {ExpansionDeviceName, 1, "Standard controllers"},
        {ExpansionDeviceName, 0x2A, "Multicart"},
        {ExpansionDeviceName, 63, "Device (63)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.name(c.value), c.expected) << int(c.value);
}

TEST(Nes20Header, MiscRomsAndExpansionDeviceKeepOnlyTheirBits) {
    const struct {
        std::uint8_t b14, b15, miscRoms, device;
    } cases[] = {{0x00, 0x00, 0, 0}, {0x03, 0x3F, 3, 63}, {0xFF, 0xFF, 3, 63}, {0xFC, 0xC1, 0, 1}};
    for (const auto& c : cases) {
        const Nes20Header n = Decoded(Nes20({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, c.b14, c.b15}));
        EXPECT_EQ(n.miscRoms, c.miscRoms) << int(c.b14);
        EXPECT_EQ(n.expansionDevice, c.device) << int(c.b15);
    }
}

std::vector<std::string> Rows(const NesHeaderBytes& h) {
    std::vector<std::string> rows;
    for (const HeaderField& field : DescribeNesHeader(h)) rows.push_back(field.name + ": " + field.value);
    return rows;
}

TEST(NesHeaderRows, NameEveryFieldOfEachKind) {
    // Mapper 4 (MMC3), submapper 1, 256 KiB PRG, 128 KiB CHR, 8 KiB battery PRG-NVRAM,
    // vertical mirroring, PAL, standard controllers.
    const NesHeaderBytes mmc3 = Nes20({0x10, 0x10, 0x43, 0x08, 0x10, 0x00, 0x70, 0x00, 0x01, 0x00, 0x00, 0x01});
    EXPECT_EQ(Rows(mmc3), (std::vector<std::string>{
                              "Mapper: 4", "Submapper: 1", "Mapper name: Nintendo MMC3 Chipset", "PRG-ROM: 262144",
                              "CHR-ROM: 131072", "PRG-RAM: 0", "PRG-NVRAM: 8192", "CHR-RAM: 0", "CHR-NVRAM: 0",
                              "Mirroring: Vertical", "Battery: Yes", "Trainer: No", "Four-screen VRAM: No",
                              "Timing: PAL", "Console: NES/Famicom", "Misc ROMs: 0", "Expansion device: 1",
                              "Expansion device name: Standard controllers"}));

    // A Vs. System adds its PPU and hardware; an extended console its type.
    const auto vs = Rows(Nes20({1, 1, 0, 0x01, 0, 0, 0, 0, 0, 0x15}));
    EXPECT_NE(std::find(vs.begin(), vs.end(), "Vs. PPU: RP2C04-0004"), vs.end());
    EXPECT_NE(std::find(vs.begin(), vs.end(), "Vs. hardware: Unisystem, RBI Baseball protection"), vs.end());
    const auto extended = Rows(Nes20({1, 1, 0, 0x03, 0, 0, 0, 0, 0, 0x03}));
    EXPECT_NE(std::find(extended.begin(), extended.end(), "Extended console: Famiclone with decimal mode CPU"),
              extended.end());
    EXPECT_EQ(std::find(extended.begin(), extended.end(), "Vs. PPU: RP2C04-0002"), extended.end());

    // A size past 64 bits is written as a power of two and is no plain number.
    const auto huge = DescribeNesHeader(Nes20({0xFF, 0, 0, 0, 0, 0x0F}));
    EXPECT_EQ(huge[3], (HeaderField{"PRG-ROM", "2^63 x 7", false}));

    const NesHeaderBytes ines{0x4E, 0x45, 0x53, 0x1A, 0x08, 0x10, 0x47, 0x00, 0xAA, 0xBB};
    EXPECT_EQ(Rows(ines), (std::vector<std::string>{"Mapper: 4", "Mapper name: Nintendo MMC3 Chipset", "PRG-ROM: 131072",
                                                    "CHR-ROM: 131072", "Mirroring: Vertical", "Battery: Yes",
                                                    "Trainer: Yes", "Four-screen VRAM: No"}));
    EXPECT_TRUE(DescribeNesHeader(NesHeaderOf("Not a ROM at all")).empty());
}

TEST(NesHeaderRows, HeaderLengthCountsTheTrainer) {
    EXPECT_EQ(NesHeaderLength(NesHeaderOf(std::string("NES\x1A\x01\x01\x00\x00", 8))), 16);
    EXPECT_EQ(NesHeaderLength(NesHeaderOf(std::string("NES\x1A\x01\x01\x04\x00", 8))), 16 + 512);
    EXPECT_EQ(NesHeaderLength(NesHeaderOf(std::string("NES\x1A\x01\x01\x04\x08", 8))), 16 + 512) << "NES 2.0 too";
    EXPECT_EQ(NesHeaderLength(NesHeaderOf("NES")), 0) << "no marker, no header";
}

}  // namespace
}  // namespace quibo

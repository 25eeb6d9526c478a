// SPDX-License-Identifier: MIT
// quibo-cli snes-checksum and expand --update-header, run as a script would run them.
#include "image_fixtures.h"
#include "snes/snes_header.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::ByteSum;
using test::HeaderFields;
using test::HIROM_HEADER;
using test::ImageBytes;
using test::LOROM_HEADER;
using test::MirroredOut;
using test::ReadFile;
using test::SnesImage;
using test::TempFolder;

test::ProgramResult Cli(const std::vector<std::string>& arguments) { return test::RunProgram(QUIBO_CLI, arguments); }

TEST(CliSnesChecksum, PrintsTheStateAndFixOnlyWritesThePair) {
    TempFolder folder;
    HeaderFields fields;
    fields.title = "CHECK ME";
    fields.mapMode = 0x31;
    const std::string old = SnesImage(1024 * 1024, HIROM_HEADER, true, fields);
    const std::string image = folder.Write("GAME.SMC", old);
    const std::uint16_t computed = ByteSum(MirroredOut(old.substr(512)));  // the stored pair already matches
    const std::string state = "invalid (stored 1234, computed " + Hex4(computed) + ")";
    const std::string printed = "Layout: HiROM\nCopier header: yes\nTitle: CHECK ME\nStored checksum: 1234\n"
                                "Stored complement: EDCB\nComputed checksum: " + Hex4(computed) + "\nChecksum: ";

    auto run = Cli({"snes-checksum", image});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, printed + state + "\n");
    EXPECT_TRUE(ReadFile(image) == old);

    run = Cli({"snes-checksum", image, "--fix"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, printed + state + "\nFixed: checksum " + Hex4(computed) + " and complement " +
                           Hex4(computed ^ 0xFFFF) + " written.\n");
    std::string fixed = old;
    fixed.replace(512 + HIROM_HEADER + 0x1C, 4, SnesChecksumPairBytes(computed));
    EXPECT_TRUE(ReadFile(image) == fixed) << "only the four bytes of the pair change";

    run = Cli({"snes-checksum", image, "--fix"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Checksum: valid\nThe checksum is valid. Nothing was written.\n"), std::string::npos)
        << run.out;
    EXPECT_TRUE(ReadFile(image) == fixed);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"GAME.SMC"});
}

TEST(CliSnesChecksum, RefusesAFileWithoutAHeader) {
    TempFolder folder;
    const std::string old = ImageBytes(524800);
    const std::string image = folder.Write("JUNK.SMC", old);
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"snes-checksum", image},
                                                                       {"snes-checksum", image, "--fix"}}) {
        const auto run = Cli(arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "quibo-cli: No SNES internal header was found in JUNK.SMC (LoROM, HiROM or ExHiROM). "
                           "Nothing was written.\n");
    }
    EXPECT_TRUE(ReadFile(image) == old);
    EXPECT_EQ(Cli({"snes-checksum"}).exitCode, 2);
    EXPECT_EQ(Cli({"snes-checksum", image, "extra"}).exitCode, 2);
    const auto help = Cli({"snes-checksum", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--fix"), std::string::npos);
}

TEST(CliExpandUpdateHeader, WritesTheHeaderOrSaysWhyNot) {
    TempFolder folder;
    const std::string headered = folder.Write("GAME.SMC", SnesImage(512 * 1024, LOROM_HEADER, true));
    auto run = Cli({"expand", headered, "12", "--update-header", "--backup"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string grown = ReadFile(headered);
    ASSERT_EQ(grown.size(), 1573376u);
    const std::uint16_t checksum = ByteSum(MirroredOut(grown.substr(512)));
    EXPECT_EQ(run.out, "Header updated: ROM size byte 0B, checksum " + Hex4(checksum) + ", complement " +
                           Hex4(checksum ^ 0xFFFF) + "\nExpanded OK!\n");
    EXPECT_EQ(run.err, "");
    EXPECT_NE(Cli({"snes-checksum", headered}).out.find("Checksum: valid\n"), std::string::npos);

    // A headerless image stays headerless, its header updated all the same.
    const std::string plain = folder.Write("PLAIN.SFC", SnesImage(512 * 1024, LOROM_HEADER, false));
    run = Cli({"expand", plain, "08", "--update-header"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(plain).size(), 1048576u);
    EXPECT_NE(run.out.find("Header updated: ROM size byte 0A"), std::string::npos) << run.out;
    EXPECT_NE(Cli({"snes-checksum", plain}).out.find("Copier header: no\n"), std::string::npos);

    // One that is neither grows all the same; the reason goes to standard error.
    const std::string odd = folder.Write("ODD.SFC", SnesImage(512 * 1024 + 100, LOROM_HEADER, false));
    run = Cli({"expand", odd, "08", "--update-header"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Expanded OK!\n");
    EXPECT_NE(run.err.find("ODD.SFC is neither a whole number of KiB"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(odd).size(), 1049088u);

    EXPECT_EQ(Cli({"expand", plain, "--update-header"}).exitCode, 2) << "nothing to update without a size";
    EXPECT_NE(Cli({"expand", "--help"}).out.find("--update-header"), std::string::npos);
}

// An IPS patch that writes "HACK" at `offset`.
std::string IpsWritingHack(std::uint32_t offset) {
    std::string ips = "PATCH";
    ips += static_cast<char>(offset >> 16);
    ips += static_cast<char>(offset >> 8);
    ips += static_cast<char>(offset);
    ips += std::string("\x00\x04", 2) + "HACK" + "EOF";
    return ips;
}

TEST(CliApplyFixSnesChecksum, SetsTheResultsChecksumAndSaysSoOrWhyNot) {
    const std::string rom = SnesImage(512 * 1024, LOROM_HEADER, false);
    const struct {
        const char* what;
        std::string image;
        std::vector<std::string> options;
        bool fixed;
        const char* says;  // the line after "Applied!", or nothing
    } cases[] = {
        {"asked by its old name", rom, {"--fix-snes-checksum"}, true, nullptr},
        {"asked, to an output", rom, {"--fix-checksum", "--output", "OUT"}, true, nullptr},
        {"not asked", rom, {}, false, nullptr},
        {"no header", ImageBytes(512 * 1024), {"--fix-checksum"}, false, " is an image of no system Quibo knows, so no checksum was set."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string image = folder.Write("GAME.SFC", c.image);
        const std::string patch = folder.Write("hack.ips", IpsWritingHack(0x100));
        std::vector<std::string> arguments{"apply", patch, image};
        std::string result = image;
        for (const std::string& option : c.options) {
            arguments.push_back(option == "OUT" ? folder.File("OUT.SFC") : option);
            if (option == "OUT") result = folder.File("OUT.SFC");
        }
        const auto run = Cli(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::string patched = c.image;
        patched.replace(0x100, 4, "HACK");
        const std::string written = ReadFile(result);
        if (c.fixed) {
            const std::uint16_t sum = ByteSum(MirroredOut(written));
            patched.replace(LOROM_HEADER + 0x1C, 4, SnesChecksumPairBytes(sum));
            EXPECT_EQ(run.out, "Applied!\nThe checksums of \"" + result + "\" (SNES) were set: Checksum 0x1234 to 0x" +
                                   Hex4(sum) + ", Complement 0xEDCB to 0x" + Hex4(sum ^ 0xFFFF) + ".\n");
            EXPECT_NE(Cli({"snes-checksum", result}).out.find("Checksum: valid\n"), std::string::npos);
        } else {
            EXPECT_EQ(run.out, c.says ? "Applied!\n\"" + result + "\"" + std::string(c.says) + "\n" : "Applied!\n");
        }
        EXPECT_TRUE(written == patched) << "only the patch's bytes and the checksum pair change";
    }
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// quibo-cli fix-checksum, smd, console-header, info's console lines and
// apply --fix-checksum, run as a script would run them.
#include "console_fixtures.h"
#include "common/bytes.h"
#include "common/checksums.h"
#include "common/number_text.h"
#include "formats/n64_order.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quibo {
namespace {

using test::ReadFile;
using test::TempFolder;

test::ProgramResult Cli(const std::vector<std::string>& arguments) { return test::RunProgram(QUIBO_CLI, arguments); }

bool HasLine(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    for (std::string each; std::getline(in, each);) {
        if (each == line) return true;
    }
    return false;
}

std::string V64Of(std::string z64) {
    EXPECT_FALSE(ConvertN64Order(z64, N64Order::Z64, N64Order::V64));
    return z64;
}

TEST(CliFixChecksum, SetsEachSystemsChecksumsInPlaceAndASecondRunWritesNothing) {
    const struct {
        const char* name;
        std::string image;
        const char* system;
        const char* firstChange;
    } cases[] = {
        {"game.gbc", test::GameBoyImage(), "Game Boy Color", "Header checksum 0x00 to 0x"},
        {"game.gba", test::GbaImage(), "Game Boy Advance", "Complement check 0x00 to 0x"},
        {"game.nds", test::NdsImage(), "Nintendo DS", "Header checksum 0x0000 to 0x"},
        {"game.v64", V64Of(test::N64Image(0x90BB6CB5)), "Nintendo 64", "CRC1 0x00000000 to 0xF8CA4DDC"},
        {"game.md", test::MegaDriveImage(), "Mega Drive", "Checksum 0x0000 to 0x1234"},
        {"game.sms", test::MasterSystemImage(0x8000, 0x7FF0, 0x4C), "Master System", "Checksum 0x0000 to 0x0000"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        std::string image = c.image;
        if (std::string(c.name) == "game.sms") image[0] = 5;  // something for the sum to count
        const std::string path = folder.Write(c.name, image);
        const auto first = Cli({"fix-checksum", path});
        EXPECT_EQ(first.exitCode, 0) << c.name << ": " << first.err;
        EXPECT_EQ(first.out.rfind("Set the checksums of \"" + path + "\" (" + c.system + "): ", 0), 0u) << first.out;
        if (std::string(c.name) != "game.sms") {
            EXPECT_NE(first.out.find(c.firstChange), std::string::npos) << first.out;
        }
        EXPECT_EQ(ReadFile(path), test::Fixed(image, c.name)) << c.name;
        EXPECT_EQ(folder.Entries().size(), 1u) << c.name << ": no journal or temporary file is left";

        const auto again = Cli({"fix-checksum", path});
        EXPECT_EQ(again.exitCode, 0) << c.name;
        EXPECT_EQ(again.out.rfind("Every checksum Quibo sets in \"" + path + "\" (" + c.system + ") already holds.", 0), 0u)
            << again.out;
        // The DS secure area's checksum is only reported.
        std::istringstream info(Cli({"info", path}).out);
        for (std::string line; std::getline(info, line);) {
            if (line.starts_with("Secure area")) continue;
            EXPECT_EQ(line.find("should be"), std::string::npos) << c.name << ": " << line;
        }
    }
}

TEST(CliFixChecksum, WritesACopyAndRefusesWhatItCannotTell) {
    TempFolder folder;
    const std::string image = test::GameBoyImage();
    const std::string path = folder.Write("game.gb", image);
    const std::string copy = folder.File("fixed.gb");
    const auto run = Cli({"fix-checksum", path, "--output", copy});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(" Written to \"" + copy + "\".\n"), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(copy), test::Fixed(image, "game.gb"));
    EXPECT_EQ(ReadFile(path), image);

    const std::string junk = folder.Write("junk.gb", test::Pattern(0x8000));
    const std::string text = folder.Write("notes.txt", "notes");
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        const char* words;
    } cases[] = {
        {"only named a Game Boy image", {"fix-checksum", junk}, 1, "its content shows no mark of one"},
        {"no system", {"fix-checksum", text, "--output", folder.File("out.txt")}, 1, "is an image of no system Quibo knows"},
        {"a missing file", {"fix-checksum", folder.File("none.gb")}, 1, "could not be set: "},
        {"no file named", {"fix-checksum"}, 2, ""},
    };
    for (const auto& c : cases) {
        const auto result = Cli(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
        EXPECT_NE(result.err.find(c.words), std::string::npos) << c.what << ": " << result.err;
        EXPECT_EQ(result.out, "") << c.what;
    }
    EXPECT_EQ(ReadFile(junk), test::Pattern(0x8000));
    EXPECT_FALSE(FileExists(folder.File("out.txt")));
}

TEST(CliInfo, NamesTheSystemItsFactsEachChecksumAndTheRaHash) {
    TempFolder folder;
    const std::string z64 = test::N64Image(0x90BB6CB5);
    const std::string v64 = folder.Write("game.v64", V64Of(z64));
    const auto run = Cli({"info", v64});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* line : {"Kind: Nintendo 64", "System: Nintendo 64", "Byte order: v64 (byte-swapped)", "Title: QUIBO TEST",
                             "Game code: NQBE", "CIC: 6102/7101", "CRC1: 0x00000000, should be 0xF8CA4DDC",
                             "CRC2: 0x00000000, should be 0x303A4DDC"}) {
        EXPECT_TRUE(HasLine(run.out, line)) << "lacks " << line << '\n' << run.out;
    }
    EXPECT_TRUE(HasLine(run.out, "RA hash: " + DigestText(SumBytes(z64).md5))) << "hashed in z64 order\n" << run.out;

    const auto json = Cli({"info", "--json", folder.Write("game.md", test::MegaDriveImage())});
    EXPECT_NE(json.out.find("\"system\":\"Mega Drive\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"checksums\":[{\"name\":\"Checksum\",\"stored\":\"0x0000\",\"expected\":\"0x1234\","
                            "\"holds\":false,\"fixable\":true"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"raHash\":\"" + DigestText(SumBytes(test::MegaDriveImage()).md5) + "\""), std::string::npos);
}

TEST(CliSmd, TurnsAnImageIntoEitherFormAndRefusesOthers) {
    TempFolder folder;
    std::string plain = test::MegaDriveImage();
    plain.resize(SMD_BLOCK_BYTES, '\0');
    const std::string bin = folder.Write("game.bin", plain);
    const std::string smd = folder.File("game.smd");
    const auto to = Cli({"smd", bin, "smd", "--output", smd});
    EXPECT_EQ(to.exitCode, 0) << to.err;
    EXPECT_EQ(to.out, "Wrote \"" + smd + "\" as SMD-interleaved (16,896 bytes).\n");
    EXPECT_EQ(ReadFile(smd), InterleaveSmd(plain));
    const auto back = Cli({"smd", smd, "bin"});
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(ReadFile(smd), plain) << "converted in place";
    const auto again = Cli({"smd", smd, "BIN"});
    EXPECT_EQ(again.out, "\"" + smd + "\" is already plain (bin). Nothing was written.\n");
    const std::string copy = folder.File("copy.bin");
    const auto copied = Cli({"smd", smd, "bin", "--output", copy});
    EXPECT_EQ(copied.out, "\"" + smd + "\" is already plain (bin): copied as it is to \"" + copy + "\" (16,384 bytes).\n");
    EXPECT_EQ(ReadFile(copy), plain);
    const std::string other = folder.Write("other.bin", test::Pattern(0x4200));
    EXPECT_EQ(Cli({"smd", other, "smd"}).exitCode, 1);
    EXPECT_EQ(Cli({"smd", bin, "raw"}).exitCode, 2);
    EXPECT_EQ(ReadFile(other), test::Pattern(0x4200));
}

TEST(CliConsoleHeader, RemovesAndAddsTheHeadersTheDatsLeaveOut) {
    TempFolder folder;
    const std::string bare(0x20000, '\x5A');
    const std::string lyx = folder.Write("game.lyx", bare);
    const std::string lnx = folder.File("game.lnx");
    const auto add = Cli({"console-header", "add", lyx, "--output", lnx});
    EXPECT_EQ(add.exitCode, 0) << add.err;
    EXPECT_EQ(add.out, "Added the 64-byte Atari Lynx header: \"" + lnx + "\" is now 131,136 bytes long.\n");
    EXPECT_EQ(ReadFile(lnx).substr(64), bare);
    EXPECT_EQ(Cli({"console-header", "remove", lnx}).exitCode, 0);
    EXPECT_EQ(ReadFile(lnx), bare);
    const std::string raw = folder.Write("raw.bin", bare);
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        const char* words;
    } cases[] = {
        {"a bare image named by nothing", {"console-header", "add", raw}, 1, "is of no system Quibo knows"},
        {"a 7800 header cannot be made", {"console-header", "add", raw, "--system", "a7800"}, 1, "its cart type"},
        {"no header to remove", {"console-header", "remove", raw, "--system", "fds"}, 1, "has no 16-byte Famicom Disk System header"},
        {"a system without such a header", {"console-header", "add", raw, "--system", "gb"}, 2, "--system takes fds, lynx, a7800"},
        {"neither add nor remove", {"console-header", "strip", raw}, 2, "must be add or remove"},
    };
    for (const auto& c : cases) {
        const auto result = Cli(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
        EXPECT_NE(result.err.find(c.words), std::string::npos) << c.what << ": " << result.err;
    }
    EXPECT_EQ(ReadFile(raw), bare);
    EXPECT_EQ(Cli({"console-header", "add", raw, "--system", "lynx"}).exitCode, 0);
    EXPECT_EQ(ReadFile(raw).substr(0, 4), "LYNX");
}

// An IPS patch that writes "HACK" at 0x2000.
const std::string HACK_IPS = std::string("PATCH\x00\x20\x00\x00\x04", 10) + "HACK" + "EOF";

TEST(CliApplyFixChecksum, SetsTheResultsChecksumsForEverySystem) {
    TempFolder folder;
    const std::string clean = test::Fixed(test::GameBoyImage(), "game.gb");
    const std::string image = folder.Write("game.gb", clean);
    const std::string patch = folder.Write("hack.ips", HACK_IPS);
    const std::string out = folder.File("hack.gb");
    const auto run = Cli({"apply", patch, image, "--output", out, "--fix-checksum"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string patched = clean;
    patched.replace(0x2000, 4, "HACK");
    const std::string fixed = test::Fixed(patched, "game.gb");
    EXPECT_EQ(ReadFile(out), fixed);
    EXPECT_EQ(run.out.rfind("Applied!\nThe checksums of \"" + out + "\" (Game Boy Color) were set: Global checksum 0x", 0), 0u)
        << run.out;
    EXPECT_EQ(ReadFile(image), clean);

    const std::string nes = folder.Write("game.nes", std::string("NES\x1A\x01\x01", 6) + std::string(10 + 0x6000, '\0'));
    const auto plain = Cli({"apply", patch, nes, "--fix-checksum"});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out, "Applied!\n\"" + nes + "\" (NES) has no checksum Quibo can set, so none was changed.\n");
}

TEST(CliShowAgainst, SaysWhenAFileIsThePatchsFileButForAChecksumAFixSet) {
    TempFolder folder;
    std::string original = test::Fixed(test::GameBoyImage(), "game.gb");
    original[0x14F] = static_cast<char>(original[0x14F] ^ 0x5A);  // a stale global checksum, as released
    std::string modified = original;
    modified.replace(0x2000, 4, "HACK");
    const std::string before = folder.Write("before.gb", original);
    const std::string patch = folder.File("hack.bps");
    ASSERT_EQ(Cli({"make", before, folder.Write("after.gb", modified), patch}).exitCode, 0);
    const std::string fixed = test::Fixed(original, "game.gb");
    const std::string user = folder.Write("game.gb", fixed);
    const auto run = Cli({"show", patch, "--against", user});
    EXPECT_EQ(run.exitCode, 1);
    const std::string former = "0x" + HexDigits(static_cast<std::uint8_t>(original[0x14E]), 2) + HexDigits(static_cast<std::uint8_t>(original[0x14F]), 2);
    const std::string present = "0x" + HexDigits(static_cast<std::uint8_t>(fixed[0x14E]), 2) + HexDigits(static_cast<std::uint8_t>(fixed[0x14F]), 2);
    EXPECT_NE(run.out.find("Against: \"" + user + "\" is the file this patch is for but for its Global checksum, which a fix "
                           "has set since: the patch's file holds " + former + " there, this one " + present + "."),
              std::string::npos)
        << run.out;
    // A file that is not the patch's file at all is told as before.
    std::string other = fixed;
    other[0x3000] = static_cast<char>(other[0x3000] ^ 1);
    const auto wrong = Cli({"show", patch, "--against", folder.Write("other.gb", other)});
    EXPECT_NE(wrong.out.find("Against: This patch is for a file of "), std::string::npos) << wrong.out;
}

}  // namespace
}  // namespace quibo

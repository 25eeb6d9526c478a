// SPDX-License-Identifier: MIT
// quibo-cli n64-order: an image converted in place or to another file, and
// what it refuses (no N64 image, an unknown order) with every file left alone.
#include "formats/n64_order.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::ReadFile;
using test::TempFolder;

test::ProgramResult Cli(const std::vector<std::string>& arguments) { return test::RunProgram(QUIBO_CLI, arguments); }

const std::string Z64 = std::string(N64_Z64_START) + "ABCDEFGH";
const std::string V64 = std::string(N64_V64_START) + "BADCFEHG";
const std::string N64 = std::string(N64_N64_START) + "DCBAHGFE";

TEST(CliN64Order, ConvertsInPlaceOrToAnotherFile) {
    TempFolder folder;
    const std::string rom = folder.Write("game.v64", V64);
    const auto inPlace = Cli({"n64-order", rom, "z64"});
    EXPECT_EQ(inPlace.exitCode, 0) << inPlace.err;
    EXPECT_NE(inPlace.out.find("from v64 (byte-swapped) to z64 (big-endian)"), std::string::npos) << inPlace.out;
    EXPECT_EQ(ReadFile(rom), Z64);

    const std::string out = folder.File("game.n64");
    const auto copy = Cli({"n64-order", rom, "N64", "--output", out});
    EXPECT_EQ(copy.exitCode, 0) << copy.err;
    EXPECT_EQ(ReadFile(out), N64);
    EXPECT_EQ(ReadFile(rom), Z64);

    const auto again = Cli({"n64-order", rom, "z64"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_NE(again.out.find("already a z64 (big-endian) image"), std::string::npos) << again.out;

    const std::string same = folder.File("same.z64");
    const auto copied = Cli({"n64-order", rom, "z64", "--output", same});
    EXPECT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_EQ(copied.out, "\"" + rom + "\" is already a z64 (big-endian) image: copied as it is to \"" + same + "\".\n");
    EXPECT_EQ(ReadFile(same), Z64);
}

TEST(CliN64Order, RefusesWhatItCannotConvertAndWritesNothing) {
    TempFolder folder;
    const std::string notN64 = folder.Write("game.nes", "NES\x1a and more");
    const std::string odd = folder.Write("odd.z64", Z64 + "x");
    const std::string out = folder.File("out.z64");
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        const char* words;
    } cases[] = {
        {"not an N64 image", {"n64-order", notN64, "z64", "--output", out}, 1, "is not an N64 image"},
        {"part of a word at the end", {"n64-order", odd, "v64", "--output", out}, 1, "not a whole number of 4-byte words"},
        {"an unknown order", {"n64-order", odd, "x64", "--output", out}, 2, "ORDER takes z64, v64 or n64"},
        {"a missing file", {"n64-order", folder.File("none.z64"), "v64", "--output", out}, 1, "none.z64"},
    };
    for (const auto& c : cases) {
        const auto result = Cli(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
        EXPECT_NE(result.err.find(c.words), std::string::npos) << c.what << ": " << result.err;
        EXPECT_TRUE(result.out.empty()) << c.what;
    }
    EXPECT_EQ(folder.Entries().size(), 2u) << "no output was written";
    EXPECT_EQ(ReadFile(odd), Z64 + "x");
}

}  // namespace
}  // namespace quibo

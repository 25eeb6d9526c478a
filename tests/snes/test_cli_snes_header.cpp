// SPDX-License-Identifier: MIT
// quibo-cli snes-header: a copier header added or taken off, or refused.
#include "image_fixtures.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::ImageBytes;
using test::ReadFile;
using test::TempFolder;

test::ProgramResult Cli(const std::vector<std::string>& arguments) { return test::RunProgram(QUIBO_CLI, arguments); }

// The Super Wild Card header for `units` blocks of 8 KiB.
std::string SwcHeader(int units) {
    std::string header(512, '\0');
    header[0] = static_cast<char>(units & 0xFF);
    header[1] = static_cast<char>(units >> 8);
    header[8] = '\xAA';
    header[9] = '\xBB';
    header[10] = '\x04';
    return header;
}

TEST(CliSnesHeader, AddsAndRemovesInPlaceOrToAnOutput) {
    const std::string rom = ImageBytes(1024 * 1024);
    const std::string headered = SwcHeader(128) + rom;
    const struct {
        const char* action;
        std::string before;
        bool toOutput;
        std::string after;
        const char* says;
    } cases[] = {
        {"add", rom, false, headered, "Added a 512-byte copier header: GAME.SFC is now 1,049,088 bytes long.\n"},
        {"add", rom, true, headered, "Added a 512-byte copier header: OUT.SMC is now 1,049,088 bytes long.\n"},
        {"remove", headered, false, rom, "Removed the 512-byte copier header: GAME.SFC is now 1,048,576 bytes long.\n"},
        {"remove", std::string(512, '\x11') + rom, true, rom,
         "Removed the 512-byte copier header: OUT.SMC is now 1,048,576 bytes long.\n"},
        // A partial last 8 KiB block still counts as one.
        {"add", ImageBytes(9 * 1024), false, SwcHeader(2) + ImageBytes(9 * 1024),
         "Added a 512-byte copier header: GAME.SFC is now 9,728 bytes long.\n"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string image = folder.Write("GAME.SFC", c.before);
        std::vector<std::string> arguments{"snes-header", c.action, image};
        if (c.toOutput) arguments.insert(arguments.end(), {"--output", folder.File("OUT.SMC")});
        const auto run = Cli(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, c.says);
        EXPECT_TRUE(ReadFile(c.toOutput ? folder.File("OUT.SMC") : image) == c.after) << c.says;
        if (c.toOutput) {
            EXPECT_TRUE(ReadFile(image) == c.before) << "the input stays as it was";
        }
        EXPECT_EQ(folder.Entries().size(), c.toOutput ? 2u : 1u) << "no temporary file is left";
    }
}

TEST(CliSnesHeader, RefusesWhatWouldNotMakeSenseAndWritesNothing) {
    const struct {
        const char* action;
        std::string bytes;
        int exitCode;
        const char* says;
    } cases[] = {
        {"add", std::string(512, '\0') + ImageBytes(8192), 1,
         "GAME.SFC already has a 512-byte copier header (8,704 bytes, 512 past a whole number of KiB). Nothing was "
         "written.\n"},
        {"remove", ImageBytes(8192), 1,
         "GAME.SFC has no 512-byte copier header (8,192 bytes, a whole number of KiB). Nothing was written.\n"},
        {"add", ImageBytes(1000), 1, "GAME.SFC is 1,000 bytes long, neither a whole number of KiB nor 512 bytes past"},
        {"remove", "", 1, "GAME.SFC is 0 bytes long"},
        {"strip", ImageBytes(8192), 2, "the first argument must be add or remove"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string image = folder.Write("GAME.SFC", c.bytes);
        const auto run = Cli({"snes-header", c.action, image, "--output", folder.File("OUT.SFC")});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.says;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(ReadFile(image) == c.bytes);
        EXPECT_EQ(folder.Entries(), std::vector<std::string>{"GAME.SFC"});
    }
    EXPECT_EQ(Cli({"snes-header", "add"}).exitCode, 2);
    const auto missing = Cli({"snes-header", "add", "/nonexistent/GAME.SFC"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("/nonexistent/GAME.SFC"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace quibo

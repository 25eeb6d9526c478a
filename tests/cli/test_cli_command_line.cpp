// SPDX-License-Identifier: MIT
// quibo-cli's command line: the version, names that start with a dash, an
// unknown option, file names that are bytes and not UTF-8, a missing patch.
#include "common/crc32.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace quibo {
namespace {

using test::ReadFile;
using test::TempFolder;

test::ProgramResult Cli(const std::vector<std::string>& arguments) { return test::RunProgram(QUIBO_CLI, arguments); }

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// "PATCH", one record writing "AB" at 0, "EOF".
const std::string IPS = std::string("PATCH\0\0\0\0\x02" "AB" "EOF", 15);

TEST(CommandLine, VersionIsPrinted) {
    for (const char* option : {"--version", "-v"}) {
        const auto run = Cli({option});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "quibo-cli 0.01\n");
    }
}

TEST(CommandLine, NamesThatStartWithADashFollowTwoDashes) {
    TempFolder folder;
    const std::string patch = folder.Write("-hack.ips", IPS);
    const std::string file = folder.Write("-game.bin", "xyz");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    const auto applied = Cli({"apply", "--", "-hack.ips", "-game.bin"});
    const auto shown = Cli({"show", "--", "-hack.ips"});
    const auto unknown = Cli({"show", "-hack.ips"});
    const auto unknownShort = Cli({"apply", "-p", "x.ips", "y.bin"});
    std::filesystem::current_path(previous);
    EXPECT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_EQ(ReadFile(file), "ABz");
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("Records: 1"), std::string::npos) << shown.out;
    // One word typed, one word named: not a list of its letters.
    for (const auto& [run, word] : {std::pair{unknown, std::string("-hack.ips")}, std::pair{unknownShort, std::string("-p")}}) {
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(Count(run.err, "unknown option " + word), 1u) << run.err;
        EXPECT_EQ(Count(run.err, "\n"), 1u) << run.err;
        EXPECT_NE(run.err.find("--"), std::string::npos);
        EXPECT_NE(run.err.find("./" + word), std::string::npos) << run.err;
    }
}

TEST(CommandLine, AMissingPatchIsSaidToBeMissing) {
    TempFolder folder;
    const std::string file = folder.Write("game.bin", "xyz");
    for (const char* verb : {"apply", "show", "convert"}) {
        SCOPED_TRACE(verb);
        std::vector<std::string> arguments = {verb, folder.File("gone.ips")};
        if (std::string(verb) == "apply") arguments.push_back(file);
        if (std::string(verb) == "convert") arguments.push_back(folder.File("out.qpt"));
        const auto run = Cli(arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("cannot open (No such file or directory)"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("not a readable"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("gone.ips"), std::string::npos) << run.err;
    }
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"game.bin"});
}

// File names are bytes: a name that is no UTF-8 is opened and written back
// exactly, and messages show its odd bytes as \xNN.
TEST(CommandLine, NamesThatAreNoUtf8AreUsedByTheirBytes) {
    TempFolder folder;
    const std::string patch = folder.Write("h\xe9.ips", IPS);  // Latin-1 é
    const std::string file = folder.Write("g\xff.bin", "xyz");
    const std::string output = folder.File("o\x80ut.bin");
    const auto applied = Cli({"apply", patch, file, "--output", output});
    EXPECT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_EQ(ReadFile(output), "ABz");
    EXPECT_EQ(ReadFile(file), "xyz");
    const auto inPlace = Cli({"apply", patch, file});
    EXPECT_EQ(inPlace.exitCode, 0) << inPlace.err;
    EXPECT_EQ(ReadFile(file), "ABz");
    const auto refused = Cli({"apply", patch, folder.File("m\xfe.bin")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("m\\xFE.bin"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("\xfe"), std::string::npos) << "a raw byte reached the terminal";
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"g\xff.bin", "h\xe9.ips", "o\x80ut.bin"}));
}

// Every verb that reads or writes an image takes its name as bytes: the ones
// that read it themselves (identify, n64-order, snes-header) once looked for
// its UTF-8 reading, a file that is not there.
TEST(CommandLine, EveryVerbOpensANameThatIsNoUtf8) {
    TempFolder folder;
    const std::string z64 = std::string("\x80\x37\x12\x40", 4) + std::string(4092, '\x11');
    const std::string image = folder.Write("n\xff.z64", z64);
    const std::string snes = folder.Write("s\xff.sfc", std::string(32768, '\0'));
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", Crc32(z64));
    const std::string dat = folder.Write("d\xff.dat", std::string("<?xml version=\"1.0\"?>\n<datafile><header><name>N64</name></header>"
                                                                  "<game name=\"Found\"><rom name=\"n.z64\" size=\"4096\" crc=\"") +
                                                          crc + "\"/></game></datafile>\n");
    const struct {
        std::vector<std::string> arguments;
        std::string output;  // a file the verb writes, if any
        std::string says;
    } cases[] = {
        {{"identify", image, "--dat", dat}, "", "Name: Found"},
        {{"info", image}, "", "Size: 4096"},
        {{"n64-order", image, "v64", "--output", folder.File("o\xfe.v64")}, "o\xfe.v64", "Converted"},
        {{"snes-header", "add", snes, "--output", folder.File("h\xfe.smc")}, "h\xfe.smc", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const auto run = Cli(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        if (!c.output.empty()) {
            EXPECT_TRUE(std::filesystem::exists(folder.File(c.output)));
        }
    }
}

}  // namespace
}  // namespace quibo

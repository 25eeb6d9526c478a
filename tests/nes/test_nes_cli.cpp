// SPDX-License-Identifier: MIT
// quibo-cli nes-info and nes-clean, run as a script would run them.
#include "support/archive_fixtures.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::Bytes;
using test::ReadFile;
using test::TempFolder;

test::ProgramResult Cli(const std::vector<std::string>& arguments) { return test::RunProgram(QUIBO_CLI, arguments); }

const std::string INES = Bytes({0x4E, 0x45, 0x53, 0x1A});
const std::string SIGNED_IMAGE = INES + Bytes({0x08, 0x10, 0x43, 0x00}) + "Ripped!!" + "\xEA";
const std::string CLEANED_IMAGE = INES + Bytes({0x08, 0x10, 0x43, 0x00}) + std::string(8, '\0') + "\xEA";

TEST(NesInfoVerb, PrintsTheViewersTwelveRows) {
    TempFolder folder;
    const std::string rom = folder.Write("game.nes", SIGNED_IMAGE);
    const auto run = Cli({"nes-info", rom});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "3 Byte Ascii Marker: NES\n"
              "PRG Marker: 8\n"
              "CHR Marker: 16\n"
              "Mapper 0-15 Marker: 67\n"
              "Mapper 16+ Marker: 0\n"
              "Mapper Number: 4\n"
              "Horizontal Mirroring: No\n"
              "Vertical Mirroring: Yes\n"
              "Battery: Yes\n"
              "Trainer: No\n"
              "4 Screen VRAM: No\n"
              "Mapper Name: Nintendo MMC3 Chipset\n");
    EXPECT_EQ(ReadFile(rom), SIGNED_IMAGE);

    // Mapper 50 has no name: the row keeps its label and an empty value.
    const auto unnamed = Cli({"nes-info", folder.Write("m50.nes", INES + Bytes({1, 1, 0x20, 0x30}))});
    EXPECT_EQ(unnamed.exitCode, 0);
    EXPECT_NE(unnamed.out.find("\nMapper Number: 50\n"), std::string::npos) << unnamed.out;
    EXPECT_TRUE(unnamed.out.ends_with("\nMapper Name: \n")) << unnamed.out;
}

TEST(NesInfoVerb, AFileThatCannotBeReadFailsNamingIt) {
    TempFolder folder;
    const std::string gone = folder.File("gone.nes");
    const auto run = Cli({"nes-info", gone});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("\"" + gone + "\""), std::string::npos) << run.err;
    EXPECT_EQ(Cli({"nes-info"}).exitCode, 2);
}

// The one image of an archive is read in memory; an archive of several is
// refused with their names, and the archive is never written.
TEST(NesInfoVerb, ReadsTheOneImageInsideAnArchive) {
    TempFolder folder;
    const std::string zip = test::ArchiveOf(test::ArchiveType::Zip, {{"readme.txt", "hello"}, {"game.nes", SIGNED_IMAGE}});
    const std::string one = folder.Write("one.zip", zip);
    const auto run = Cli({"nes-info", one});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n', run.out.find("PRG"))), "3 Byte Ascii Marker: NES\nPRG Marker: 8");
    EXPECT_NE(run.out.find("Mapper Name: Nintendo MMC3 Chipset\n"), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(one), zip);

    const std::string several = folder.Write(
        "set.zip", test::ArchiveOf(test::ArchiveType::Zip, {{"a.nes", SIGNED_IMAGE}, {"b.nes", CLEANED_IMAGE}}));
    const auto refused = Cli({"nes-info", several});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    for (const char* name : {"a.nes", "b.nes"})
        EXPECT_NE(refused.err.find(std::string("\n  ") + name + "\t"), std::string::npos) << refused.err;
    const auto named = Cli({"nes-info", several + "//b.nes"});
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_NE(named.out.find("Mapper Number: 4\n"), std::string::npos) << named.out;
}

TEST(NesCleanVerb, CleansAnINesHeaderAndSaysSo) {
    TempFolder folder;
    const std::string rom = folder.Write("game.nes", SIGNED_IMAGE);
    const auto run = Cli({"nes-clean", rom});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "iNES 8-16 Header Successfully Cleaned!\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(rom), CLEANED_IMAGE);
}

TEST(NesCleanVerb, RefusesWhatIsNoINes10HeaderUnlessForced) {
    TempFolder folder;
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"notes.txt", "These are my notes, not a ROM at all.", "does not begin with the iNES marker"},
        {"modern.nes", INES + Bytes({0x02, 0x01, 0x01, 0x08, 0x10, 0x00, 0x07, 0x07, 0x01, 0, 0, 0}),
         "has an NES 2.0 header"},
    };
    for (const auto& c : cases) {
        const std::string path = folder.Write(c.name, c.bytes);
        const auto refused = Cli({"nes-clean", path});
        EXPECT_EQ(refused.exitCode, 1) << c.name;
        EXPECT_EQ(refused.out, "") << c.name;
        EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
        EXPECT_EQ(ReadFile(path), c.bytes) << c.name << ": nothing written";

        const auto forced = Cli({"nes-clean", "--force", path});
        EXPECT_EQ(forced.exitCode, 0) << c.name << ": " << forced.err;
        EXPECT_EQ(forced.out, "iNES 8-16 Header Successfully Cleaned!\n");
        std::string cleaned = c.bytes;
        std::fill(cleaned.begin() + 8, cleaned.begin() + 16, '\0');
        EXPECT_EQ(ReadFile(path), cleaned) << c.name;
    }
}

TEST(NesCleanVerb, AFileThatCannotBeWrittenFailsEvenForced) {
    TempFolder folder;
    const std::string gone = folder.File("gone.nes");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"nes-clean", gone}, std::vector<std::string>{"nes-clean", "--force", gone}}) {
        const auto run = Cli(arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("\"" + gone + "\""), std::string::npos) << run.err;
    }
    EXPECT_TRUE(folder.Entries().empty());
}

}  // namespace
}  // namespace quibo

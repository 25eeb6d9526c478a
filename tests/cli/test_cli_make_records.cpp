// SPDX-License-Identifier: MIT
// quibo-cli make for PPF, APS, RUP and EBP: the kind from --format or the
// name, the text fields stored, and text fields refused where a kind has none.
#include "formats/aps_gba.h"
#include "formats/aps_n64.h"
#include "formats/ebp.h"
#include "formats/ppf.h"
#include "formats/rup.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "../formats/format_fixtures.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::ReadFile;
using test::TempFolder;

test::ProgramResult Cli(const std::vector<std::string>& arguments) { return test::RunProgram(QUIBO_CLI, arguments); }

TEST(CliMakeRecords, MakesEachKindWithItsFields) {
    TempFolder folder;
    const std::string originalBytes = std::string(N64_Z64_START) + std::string(0x100, 'a');
    std::string modifiedBytes = originalBytes;
    modifiedBytes[0x80] = 'b';
    const std::string original = folder.Write("game.z64", originalBytes);
    const std::string modified = folder.Write("hack.z64", modifiedBytes);
    const struct {
        const char* name;
        std::vector<std::string> options;
        const PatchFormat& format;
        const char* label;
        const char* value;
    } cases[] = {
        {"a.ppf", {"--description", "PPF words"}, PpfFormat(), "Description", "PPF words"},
        {"a.ebp", {"--title", "T", "--author", "A"}, EbpFormat(), "Author", "A"},
        {"a.rup", {"--web", "https://w.example", "--patch-version", "2"}, RupFormat(), "Version", "2"},
        {"a.aps", {"--description", "N64 by name"}, ApsN64Format(), "Type", "N64"},
        {"a.bin", {"--format", "aps-gba"}, ApsGbaFormat(), "Blocks", "1 of 64 KiB, each checked by CRC16"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"make", original, modified, folder.File(c.name)};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto result = Cli(arguments);
        ASSERT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
        const std::string patch = ReadFile(folder.File(c.name));
        EXPECT_EQ(test::FactLine(c.format, patch, c.label), c.value) << c.name;
        EXPECT_EQ(test::ApplyFormat(c.format, patch, originalBytes).bytes, modifiedBytes) << c.name;
    }
}

TEST(CliMakeRecords, RefusesTextFieldsAKindDoesNotStore) {
    TempFolder folder;
    const std::string original = folder.Write("a.bin", "abc");
    const std::string modified = folder.Write("b.bin", "abd");
    for (const auto& [name, option] : std::vector<std::pair<std::string, std::string>>{
             {"p.ppf", "--title"}, {"p.bps", "--author"}, {"p.ebp", "--genre"}, {"p.qpt", "--description"}}) {
        const auto result = Cli({"make", original, modified, folder.File(name), option, "x"});
        EXPECT_EQ(result.exitCode, 2) << name << option;
        EXPECT_NE(result.err.find(option + " is not for"), std::string::npos) << result.err;
    }
    EXPECT_EQ(folder.Entries().size(), 2u);
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// quibo-cli detect, run as a script would run it.
#include "support/run_program.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>


namespace quibo {
namespace {

using test::RunProgram;
using test::TempFolder;

TEST(DetectVerb, PrintsTheWindowsVerdict) {
    TempFolder folder;
    const struct {
        const char* name;
        std::string bytes;
        const char* printed;
    } cases[] = {
        {"text.txt", "line\r\nline\r\n", "ASCii\n"},
        {"ab.bin", std::string("AB\0C", 4), "ASCii\n"},
        {"nul.bin", std::string("\0AB", 3), "BINary\n"},
        {"mark.txt", "text\x1A", "BINary\n"},
        {"empty.bin", "", "BINary\n"},
    };
    for (const auto& c : cases) {
        const auto run = RunProgram(QUIBO_CLI, {"detect", folder.Write(c.name, c.bytes)});
        EXPECT_EQ(run.out, c.printed) << c.name;
        EXPECT_EQ(run.exitCode, 0) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
    }
}

TEST(DetectVerb, AnUnreadableFileIsBinaryAndFailsWithTheReason) {
    TempFolder folder;
    const auto missing = RunProgram(QUIBO_CLI, {"detect", folder.File("gone.bin")});
    EXPECT_EQ(missing.out, "BINary\n");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("gone.bin"), std::string::npos) << missing.err;

    const auto noFile = RunProgram(QUIBO_CLI, {"detect"});
    EXPECT_EQ(noFile.exitCode, 2);
    EXPECT_EQ(noFile.out, "");
}

}  // namespace
}  // namespace quibo

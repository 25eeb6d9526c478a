// SPDX-License-Identifier: MIT
// The verbs that change a file, refusing: each closes its refusal with the
// one sentence, once, says whatever else it must after it, and leaves every
// file as it was.
#include "support/run_program.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quibo {
namespace {

using test::ChangesBetween;
using test::FolderContents;
using test::TempFolder;

constexpr char CLOSING[] = " Nothing was written.";

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST(CliRefusals, CloseWithTheOneSentenceOnceAndWriteNothing) {
    TempFolder folder;
    const std::string notes = folder.Write("notes.bin", "Some notes, not an image.");
    const std::string snes = folder.Write("GAME.SFC", std::string(8192, '\0'));
    const std::string n64 = folder.Write("game.z64", std::string("\x80\x37\x12\x40", 4) + std::string(4092, 'N'));
    const std::string cue = folder.Write("game.cue", "FILE \"missing.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    std::filesystem::create_directory(folder.File("taken"));
    const std::string out = folder.File("out.cue");
    const struct {
        const char* verb;
        std::vector<std::string> arguments;
        std::string says;         // the words the refusal must hold
        std::string after = "";   // what follows the closing sentence
    } cases[] = {
        {"n64-order", {"n64-order", notes, "z64"}, "is not an N64 image"},
        {"n64-order into a folder", {"n64-order", n64, "v64", "-o", folder.File("taken")}, "could not be converted: "},
        {"snes-header", {"snes-header", "remove", snes}, "GAME.SFC has no 512-byte copier header"},
        {"smd", {"smd", notes, "smd"}, "is no Mega Drive image"},
        {"console-header", {"console-header", "add", notes}, "is of no system Quibo knows"},
        {"nes-clean", {"nes-clean", notes}, "does not begin with the iNES marker", " --force cleans it anyway."},
        {"chd extract", {"chd", "extract", notes, "--output", out}, "does not start with a CHD header"},
        {"cue", {"cue", "merge", cue, "--output", out}, "names the file \"missing.bin\""},
        {"edc", {"edc", "fix", notes}, "not a whole number of 2352-byte sectors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verb);
        const auto before = FolderContents(folder.Path());
        const auto run = test::RunProgram(QUIBO_CLI, c.arguments);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.ends_with(std::string(CLOSING) + c.after + "\n")) << run.err;
        EXPECT_EQ(CountOf(run.err, "othing was written"), 1u) << run.err;
        EXPECT_EQ(ChangesBetween(before, FolderContents(folder.Path())), "");
    }
}

}  // namespace
}  // namespace quibo

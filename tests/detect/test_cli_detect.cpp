// SPDX-License-Identifier: MIT
// quibo-cli detect, run as a script would run it.
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace quibo {
namespace {

using test::TempFolder;

struct CliRun {
    int exitCode;
    std::string out;
    std::string err;
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

CliRun RunCli(const TempFolder& folder, const std::string& arguments) {
    const std::string errPath = folder.File("stderr.txt");
    const std::string command = Quoted(QUIBO_CLI) + " " + arguments + " 2>" + Quoted(errPath);
    CliRun run{};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return run;
    }
    std::array<char, 4096> buffer{};
    while (const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) run.out.append(buffer.data(), got);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = test::ReadFile(errPath);
    return run;
}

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
        const CliRun run = RunCli(folder, "detect " + Quoted(folder.Write(c.name, c.bytes)));
        EXPECT_EQ(run.out, c.printed) << c.name;
        EXPECT_EQ(run.exitCode, 0) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
    }
}

TEST(DetectVerb, AnUnreadableFileIsBinaryAndFailsWithTheReason) {
    TempFolder folder;
    const CliRun missing = RunCli(folder, "detect " + Quoted(folder.File("gone.bin")));
    EXPECT_EQ(missing.out, "BINary\n");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("gone.bin"), std::string::npos) << missing.err;

    const CliRun noFile = RunCli(folder, "detect");
    EXPECT_EQ(noFile.exitCode, 2);
    EXPECT_EQ(noFile.out, "");
}

}  // namespace
}  // namespace quibo

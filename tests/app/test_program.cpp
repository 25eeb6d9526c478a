// SPDX-License-Identifier: MIT
// The quibo program's own command line: --help and --version answer without a
// window system, and a wrong option is refused.
#include "support/run_program.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

// A display that cannot be reached: a program that needed one would fail.
const std::vector<std::string> NO_DISPLAY = {"DISPLAY=:65000", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"};

TEST(QuiboProgram, HelpAndVersionPrintAndEndWithoutADisplay) {
    const struct {
        const char* option;
        const char* printed;
    } cases[] = {
        {"--help", "Usage: "},
        {"-h", "[FILE...]"},
        {"--version", "Quibo 0.01\n"},
        {"-v", "Quibo 0.01\n"},
    };
    for (const auto& c : cases) {
        const auto run = test::RunProgram(QUIBO_PROGRAM, {c.option}, NO_DISPLAY);
        EXPECT_EQ(run.exitCode, 0) << c.option << ": " << run.err;
        EXPECT_NE(run.out.find(c.printed), std::string::npos) << c.option << " printed: " << run.out;
    }
    // The help wraps its lines; read it as one line of words.
    std::string help;
    for (const char c : test::RunProgram(QUIBO_PROGRAM, {"--help"}, NO_DISPLAY).out) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank || (!help.empty() && help.back() != ' ')) help.push_back(blank ? ' ' : c);
    }
    for (const char* named : {"patch applier", "NES cart viewer", "ROM expansion kit", "detector"}) {
        EXPECT_NE(help.find(named), std::string::npos) << "the help does not say where files go: " << named;
    }
}

TEST(QuiboProgram, AWrongOptionIsRefusedWithoutAWindow) {
    const auto run = test::RunProgram(QUIBO_PROGRAM, {"--no-such-option"}, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("no-such-option"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// RunProgram: runs a program to its end and captures what it printed, for
// tests of quibo-cli.
#pragma once

#include <string>
#include <vector>

namespace quibo::test {

struct ProgramResult {
    int exitCode = -1;  // -1: it did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with `arguments`; `environment` entries ("NAME=value") are
// added to the test's own environment.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {});

}  // namespace quibo::test

// SPDX-License-Identifier: MIT
// quibo-cli make and apply, run as a script would run them.
#include "patch/patch_make.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace quibo {
namespace {

using test::Bytes;
using test::ReadFile;
using test::TempFolder;

struct CliRun {
    int exitCode = -1;
    std::string errors;
};

// Runs quibo-cli with `arguments`; its settings live under `configHome`, never
// in the developer's own.
CliRun RunCli(const TempFolder& folder, const std::string& configHome, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), QUIBO_CLI);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        if (std::string_view(*variable).starts_with("XDG_CONFIG_HOME=")) continue;
        environment.emplace_back(*variable);
    }
    environment.push_back("XDG_CONFIG_HOME=" + configHome);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    const std::string errorsPath = folder.File("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    CliRun run;
    if (posix_spawn(&child, QUIBO_CLI, &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(child, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.errors = ReadFile(errorsPath);
    std::filesystem::remove(errorsPath);
    return run;
}

class CliMake : public ::testing::Test {
protected:
    TempFolder folder;
    std::string config = folder.File("config");
    std::string original = folder.Write("a.bin", Bytes({0x00, 0x11, 0x22, 0x33}));
    std::string modified = folder.Write("b.bin", Bytes({0x00, 0xFF, 0x22, 0x34}));

    void SetMakerPassword(const std::string& line) {
        std::filesystem::create_directories(config + "/Quibo");
        test::WriteFile(config + "/Quibo/Quibo.conf", "[PatchMaker]\n" + line + "\n");
    }
    // What the window and the core write for this pair and password.
    std::string Expected(const std::string& password) {
        const std::string path = folder.File("expected.qpt");
        EXPECT_TRUE(MakePatchFile(original, modified, path, password));
        std::string bytes = ReadFile(path);
        std::filesystem::remove(path);
        return bytes;
    }
};

TEST_F(CliMake, WritesTheMakersPatchWithTheGivenOrTheSetPassword) {
    const std::string patch = folder.File("p.qpt");
    const struct {
        const char* what;
        const char* setting;  // a line of the settings file, or nothing
        std::vector<std::string> extra;
        std::string password;
    } cases[] = {
        {"no setting: the empty password", nullptr, {}, ""},
        {"the setting", "MakerPassword=from settings", {}, "from settings"},
        {"--password wins over the setting", "MakerPassword=from settings", {"--password", "Zoë"}, "Zoë"},
        {"an empty --password", "MakerPassword=from settings", {"--password", ""}, ""},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(config);
        if (c.setting) SetMakerPassword(c.setting);
        std::vector<std::string> arguments = {"make", original, modified, patch};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const CliRun run = RunCli(folder, config, arguments);
        EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.errors;
        EXPECT_EQ(ReadFile(patch), Expected(c.password)) << c.what;
    }
}

TEST_F(CliMake, RefusalsExitOneAndWriteNothing) {
    const std::string longer = folder.Write("long.bin", "12345");
    const std::string patch = folder.File("p.qpt");
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"make", original, longer, patch}, 1, "The files must be the same number of bytes!"},
        {{"make", folder.File("missing.bin"), modified, patch}, 1, "missing.bin"},
        {{"make", original, modified, original}, 1, "that is the original file"},
        {{"make", original, modified, modified}, 1, "that is the modified file"},
        {{"make", original, modified, patch, "--password", "日本"}, 1, "maker password"},
        {{"make", original, modified}, 2, "expected ORIGINAL MODIFIED PATCH"},
    };
    for (const auto& c : cases) {
        const CliRun run = RunCli(folder, config, c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.says;
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
        EXPECT_FALSE(std::filesystem::exists(patch)) << c.says;
    }
    EXPECT_EQ(ReadFile(original), Bytes({0x00, 0x11, 0x22, 0x33}));
    EXPECT_EQ(ReadFile(modified), Bytes({0x00, 0xFF, 0x22, 0x34}));
}

TEST_F(CliMake, APatchMadeAndAppliedTurnsTheOriginalIntoTheModifiedFile) {
    std::string before(100000, 'x');
    std::string after = before;
    for (std::size_t i = 0; i < after.size(); i += 3) after[i] = static_cast<char>(i);
    original = folder.Write("a.bin", before);
    modified = folder.Write("b.bin", after);
    const std::string patch = folder.File("p.qpt");
    ASSERT_EQ(RunCli(folder, config, {"make", original, modified, patch}).exitCode, 0);
    EXPECT_EQ(RunCli(folder, config, {"apply", patch, original}).exitCode, 0);
    EXPECT_TRUE(ReadFile(original) == after);
}

}  // namespace
}  // namespace quibo

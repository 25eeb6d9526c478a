// SPDX-License-Identifier: MIT
// quibo-cli's verbs when the file system fails them: a folder where a file
// belongs, a file they may not read or write, a full disk. Every failure exits
// 1, prints no success text, names the file on standard error, and leaves
// every file byte for byte as it was.
#include "formats/qpt_format.h"
#include "snes/image_fixtures.h"
#include "support/access_lock.h"
#include "support/run_program.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace quibo {
namespace {

using test::AccessLock;
using test::Bytes;
using test::ChangesBetween;
using test::FolderContents;
using test::SmallDisk;
using test::TempFolder;
using Contents = std::map<std::string, std::string>;

const std::string SIGNED_ROM = Bytes({0x4E, 0x45, 0x53, 0x1A, 0x02, 0x01, 0x01, 0x00}) + "Ripped!!" + "data";

// A patch that sets the first byte and makes its target 100,000 bytes long.
std::string WriteGrowingPatch(const std::string& path) {
    PatchDocument doc;
    AppendEntry(doc, {"&H1", "66", "first"});
    AppendEntry(doc, {"&H186A0", "1", "far"});
    WritePatchFile(path, BuildPatchText(doc));
    return path;
}

struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string named;           // the file the error must name
    std::string printed = "";    // all that standard output may hold
};

using Places = std::vector<std::pair<std::string, Contents>>;

void ExpectUnchanged(const Places& places) {
    for (const auto& [folder, before] : places) EXPECT_EQ(ChangesBetween(before, FolderContents(folder)), "") << "in " << folder;
}

// Runs the case and checks that it failed as it should and changed no file in `places`.
test::ProgramResult ExpectFailure(const Case& c, const Places& places) {
    SCOPED_TRACE(c.what);
    auto run = test::RunProgram(QUIBO_CLI, c.arguments);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.out, c.printed);
    EXPECT_NE(run.err.find(c.named), std::string::npos) << "the error does not name " << c.named << ": " << run.err;
    ExpectUnchanged(places);
    return run;
}


std::string MakeFolder(const TempFolder& folder, const char* name) {
    std::filesystem::create_directory(folder.File(name));
    return folder.File(name);
}

class CliFaults : public ::testing::Test {
protected:
    TempFolder folder;
    std::string sub = MakeFolder(folder, "sub");
    std::string patch = WriteGrowingPatch(folder.File("grow.qpt"));
    std::string target = folder.Write("game.bin", "target");
    std::string original = folder.Write("a.bin", std::string(5000, 'a'));
    std::string modified = folder.Write("b.bin", std::string(5000, 'b'));
    std::string oldPatch = folder.Write("old.qpt", "old patch");
    std::string rom = folder.Write("game.nes", SIGNED_ROM);
    std::string image = folder.Write("GAME.SMC", std::string(1000, 'x'));
    std::string backup = folder.Write("GAME.SMCbu~", "the earlier backup");
    // 4 Mbit behind a copier header, whose internal header holds a checksum to fix.
    std::string snes = folder.Write("HEAD.SMC", test::SnesImage(512 * 1024, test::LOROM_HEADER, true));
    std::string notes = folder.Write("notes.txt", "plain text");

    Places Snapshot() const {
        return {{folder.Path().string(), FolderContents(folder.Path())}, {sub, FolderContents(sub)}};
    }
};

TEST_F(CliFaults, AFolderWhereAFileBelongsIsNamed) {
    const std::string image2 = folder.Write("TWO.SMC", std::string(1000, 'y'));
    std::filesystem::create_directory(folder.File("TWO.SMCbu~"));
    const Case cases[] = {
        {"apply: the patch is a folder", {"apply", sub, target}, sub},
        {"apply: the target is a folder", {"apply", patch, sub}, sub},
        {"make: the original is a folder", {"make", sub, modified, oldPatch, "--password", ""}, sub},
        {"make: the patch is a folder", {"make", original, modified, sub, "--password", ""}, sub},
        {"show: the patch is a folder", {"show", sub}, sub},
        {"nes-info", {"nes-info", sub}, sub},
        {"nes-clean", {"nes-clean", "--force", sub}, sub},
        {"expand without a size", {"expand", sub}, sub},
        {"expand", {"expand", sub, "12"}, sub},
        {"expand: the backup's name is a folder", {"expand", image2, "12", "--backup"}, image2 + "bu~"},
        {"expand updating the header", {"expand", sub, "12", "--update-header"}, sub},
        {"snes-checksum", {"snes-checksum", sub}, sub},
        {"snes-checksum --fix", {"snes-checksum", sub, "--fix"}, sub},
        {"detect", {"detect", sub}, sub, "BINary\n"},
    };
    const Places places = Snapshot();
    for (const Case& c : cases) ExpectFailure(c, places);
}

TEST_F(CliFaults, AFileThatMayNotBeWrittenIsNamedAndKeptAsItWas) {
    const struct {
        Case run;
        std::string locked;
    } cases[] = {
        {{"apply", {"apply", patch, target}, target}, target},
        {{"make over a patch", {"make", original, modified, oldPatch, "--password", ""}, oldPatch}, oldPatch},
        {{"make into a folder", {"make", original, modified, sub + "/p.qpt", "--password", ""}, sub + "/p.qpt"}, sub},
        {{"nes-clean", {"nes-clean", rom}, rom}, rom},
        {{"expand", {"expand", image, "12"}, image}, image},
        // The image is refused before a backup replaces the earlier one.
        {{"expand with a backup", {"expand", image, "12", "--backup"}, image}, image},
        {{"expand: the backup", {"expand", image, "12", "--backup"}, backup}, backup},
        {{"expand updating the header", {"expand", snes, "12", "--update-header", "--backup"}, snes}, snes},
        {{"snes-checksum --fix", {"snes-checksum", snes, "--fix"}, snes}, snes},
    };
    const Places places = Snapshot();
    for (const auto& c : cases) {
        const AccessLock lock(c.locked, AccessLock::Right::Write);
        if (!lock.Locked()) GTEST_SKIP() << lock.SkipReason();
        const auto run = ExpectFailure(c.run, {});
        EXPECT_NE(run.err.find(lock.Reason()), std::string::npos) << c.run.what << ": " << run.err;
    }
    // Compared once the locks are gone: a locked file may not be readable either.
    ExpectUnchanged(places);
}

TEST_F(CliFaults, AFileThatMayNotBeReadIsNamed) {
    const struct {
        Case run;
        std::string locked;
    } cases[] = {
        {{"apply: the patch", {"apply", patch, target}, patch}, patch},
        {{"make: the modified file", {"make", original, modified, oldPatch, "--password", ""}, modified}, modified},
        {{"show", {"show", patch}, patch}, patch},
        {{"nes-info", {"nes-info", rom}, rom}, rom},
        {{"nes-clean", {"nes-clean", rom}, rom}, rom},
        {{"expand with a backup", {"expand", image, "12", "--backup"}, image}, image},
        {{"expand updating the header", {"expand", snes, "12", "--update-header"}, snes}, snes},
        {{"snes-checksum", {"snes-checksum", snes}, snes}, snes},
        {{"detect", {"detect", notes}, notes, "BINary\n"}, notes},
    };
    const Places places = Snapshot();
    for (const auto& c : cases) {
        const AccessLock lock(c.locked, AccessLock::Right::Read);
        if (!lock.Locked()) GTEST_SKIP() << lock.SkipReason();
        ExpectFailure(c.run, {});
    }
    ExpectUnchanged(places);
}

TEST(CliFullDisk, AFullDiskIsNamedAndTheOldFileSurvives) {
    TempFolder folder;
    const std::string patch = WriteGrowingPatch(folder.File("grow.qpt"));
    const std::string original = folder.Write("a.bin", std::string(5000, 'a'));
    const std::string modified = folder.Write("b.bin", std::string(5000, 'b'));
    SmallDisk disk(64);
    if (!disk.Mounted()) GTEST_SKIP() << disk.SkipReason();
    const std::string target = disk.File("game.bin");
    const std::string oldPatch = disk.File("old.qpt");
    const std::string image = disk.File("GAME.SMC");
    const std::string snes = disk.File("HEAD.SMC");
    test::WriteFile(target, "target");
    test::WriteFile(snes, test::SnesImage(32 * 1024, test::LOROM_HEADER, true));
    test::WriteFile(oldPatch, "old patch");
    test::WriteFile(image, std::string(1000, 'x'));
    disk.Fill("filler.bin");
    const Case cases[] = {
        {"apply", {"apply", patch, target}, target},
        {"make", {"make", original, modified, oldPatch, "--password", ""}, oldPatch},
        {"expand", {"expand", image, "04"}, image},
        {"expand with a backup", {"expand", image, "04", "--backup"}, image + "bu~"},
        {"expand updating the header", {"expand", snes, "04", "--update-header"}, snes},
    };
    const Places places = {{disk.Path(), FolderContents(disk.Path())}, {folder.Path().string(), FolderContents(folder.Path())}};
    for (const Case& c : cases) {
        EXPECT_NE(ExpectFailure(c, places).err.find("No space left"), std::string::npos) << c.what;
    }
}

}  // namespace
}  // namespace quibo

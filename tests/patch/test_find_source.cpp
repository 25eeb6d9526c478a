// SPDX-License-Identifier: MIT
// Finding the file a patch needs in a folder of nested folders, zips and
// decoys: what is found, its rank and its name, the DATs' other dumps of the
// game, and files of sizes no form can have never opened.
#include "console/console_fixtures.h"
#include "common/crc32.h"
#include "dat/dat_fixtures.h"
#include "formats/bps.h"
#include "formats/n64_order.h"
#include "formats/file_streams.h"
#include "patch/find_source.h"
#include "support/archive_fixtures.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>

namespace quibo {
namespace {

using test::ArchiveOf;
using test::ArchiveType;
using test::TempFolder;

// A folder of images, one of them the patch's file as it is, two more in
// other forms (one inside a zip in a nested folder), among decoys.
class FindSourceFolder : public ::testing::Test {
protected:
    TempFolder folder;
    const std::string image = test::N64Image(0x12345678);
    const std::string revision = [this] {
        std::string other = image;
        other[0x3F] = 1;  // version 1 of the same game
        return other;
    }();

    void SetUp() override {
        namespace fs = std::filesystem;
        fs::create_directories(folder.Path() / "n64" / "old");
        fs::create_directories(folder.Path() / "zips");
        folder.Write("n64/game.z64", image);
        folder.Write("n64/old/game.n64", test::N64InOrder(image, N64Order::N64));
        folder.Write("zips/roms.zip", ArchiveOf(ArchiveType::Zip, {{"readme.txt", "hello"},
                                                                 {"deep/game.v64", test::N64InOrder(image, N64Order::V64)},
                                                                 {"other.z64", revision}}));
        folder.Write("n64/rev1.z64", revision);  // the size fits, the bytes do not
        folder.Write("n64/small.bin", test::Pattern(1000, 3));  // a size no form can have
        folder.Write("n64/hack.bps", "BPS1 not really");        // neither can this
    }

    SourceProbe Probe() const {
        SourceProbe probe;
        probe.needs.sourceSize = image.size();
        probe.needs.sourceCrc = Crc32(image);
        return probe;
    }
};

TEST_F(FindSourceFolder, FindsTheFileAndItsFormsBestFirstAndNamesMembers) {
    const FindSourceResult result = FindSource(Probe(), {folder.Path().string()});
    EXPECT_TRUE(result.problems.empty());
    std::vector<std::string> found;
    for (const FoundSource& f : result.found) {
        found.push_back(std::to_string(static_cast<int>(f.rank)) + " " + f.name + " " +
                        (f.form ? std::to_string(static_cast<int>(f.form->kind)) : ""));
    }
    const std::string exact = std::to_string(static_cast<int>(FoundSource::Rank::Exact));
    const std::string other = std::to_string(static_cast<int>(FoundSource::Rank::OtherForm));
    const std::string order = std::to_string(static_cast<int>(FormKind::ByteOrder));
    EXPECT_EQ(found, (std::vector<std::string>{exact + " " + folder.File("n64/game.z64") + " 0",
                                               other + " " + folder.File("n64/old/game.n64") + " " + order,
                                               other + " " + folder.File("zips/roms.zip") + "//deep/game.v64 " + order}));
    EXPECT_EQ(result.found[2].words, "\"" + folder.File("zips/roms.zip") + "//deep/game.v64\" is this patch's file in v64 "
                                     "byte order (the patch is for z64). Quibo can apply it to a z64 copy and write the "
                                     "result in v64 order.");
}

TEST_F(FindSourceFolder, FilesOfSizesNoFormCanHaveAreNeverOpened) {
    std::mutex mutex;
    std::set<std::string> opened;
    FindSourceOptions options;
    options.open = [&](const std::string& path) -> std::unique_ptr<ByteSource> {
        {
            const std::lock_guard lock(mutex);
            opened.insert(path.starts_with(folder.Path().string()) ? path.substr(folder.Path().string().size() + 1) : "member");
        }
        return std::make_unique<FileSource>(path);
    };
    const FindSourceResult result = FindSource(Probe(), {folder.Path().string()}, options);
    EXPECT_EQ(opened, (std::set<std::string>{"member", "n64/game.z64", "n64/old/game.n64", "n64/rev1.z64"}));
    EXPECT_EQ(result.filesRead, 5u);  // with the two members of fitting size
}

TEST_F(FindSourceFolder, WithDatsAnotherDumpOfTheGameIsNamed) {
    std::filesystem::create_directories(folder.Path() / "dats");
    folder.Write("dats/n64.xml", test::XmlDat("Nintendo - Nintendo 64", {{"Quibo Test (USA)", image}, {"Quibo Test (USA) (Rev 1)", revision}}));
    const DatLibrary dats = DatLibrary::Load({folder.File("dats/n64.xml")}, "");
    FindSourceOptions options;
    options.dats = &dats;
    const FindSourceResult result = FindSource(Probe(), {folder.File("n64"), folder.File("zips")}, options);
    ASSERT_EQ(result.found.size(), 5u);
    EXPECT_EQ(result.found[3].rank, FoundSource::Rank::DatNameOnly);
    EXPECT_EQ(result.found[3].name, folder.File("n64/rev1.z64"));
    EXPECT_EQ(result.found[3].words, "\"" + folder.File("n64/rev1.z64") + "\" is 'Quibo Test (USA) (Rev 1)' (Nintendo - "
                                     "Nintendo 64) by the DATs: another dump of 'Quibo Test (USA)', the one this patch is for.");
    EXPECT_EQ(result.found[4].name, folder.File("zips/roms.zip") + "//other.z64");
}

TEST_F(FindSourceFolder, NothingFoundAndUnreadableArchivesAreSaid) {
    folder.Write("zips/broken.zip", "PK\x03\x04 not a zip at all");
    SourceProbe probe = Probe();
    probe.needs.sourceCrc = *probe.needs.sourceCrc ^ 1;
    const FindSourceResult result = FindSource(probe, {folder.Path().string(), folder.File("missing")});
    EXPECT_TRUE(result.found.empty());
    ASSERT_EQ(result.problems.size(), 2u);
    EXPECT_NE(result.problems[0].find("broken.zip"), std::string::npos) << result.problems[0];
    EXPECT_NE(result.problems[1].find("missing"), std::string::npos) << result.problems[1];
}

TEST_F(FindSourceFolder, TheVerbListsWhatItFoundAndSaysWhenNothingIs) {
    const std::string patch = folder.Write("hack.ips", std::string("PATCH\x00\x00\x10\x00\x01X" "EOF", 14));
    const auto noChecks = test::RunProgram(QUIBO_CLI, {"find-source", patch, folder.File("n64")});
    EXPECT_EQ(noChecks.exitCode, 1);
    EXPECT_NE(noChecks.err.find("carries nothing to tell the file it is for by"), std::string::npos) << noChecks.err;

    std::string hacked = image;
    hacked.replace(0x2000, 4, "HACK");
    const std::string bps = folder.Write("hack.bps", MakeBpsLinear(image, hacked));
    const auto run = test::RunProgram(QUIBO_CLI, {"find-source", bps, folder.File("n64")},
                                      {"XDG_CONFIG_HOME=" + folder.File("config")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "File: " + folder.File("n64/game.z64") + "\nFound: the file itself\nSays: \"" +
                           folder.File("n64/game.z64") + "\" is the file this patch is for.\n\nFile: " +
                           folder.File("n64/old/game.n64") + "\nFound: the file in another form\nSays: \"" +
                           folder.File("n64/old/game.n64") + "\" is this patch's file in n64 byte order (the patch is for "
                           "z64). Quibo can apply it to a z64 copy and write the result in n64 order.\n");
    const auto none = test::RunProgram(QUIBO_CLI, {"find-source", bps, folder.File("zips/roms.zip") + "x"},
                                       {"XDG_CONFIG_HOME=" + folder.File("config")});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("nothing in the folders given is the file this patch is for"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace quibo

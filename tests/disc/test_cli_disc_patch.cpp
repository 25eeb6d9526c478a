// SPDX-License-Identifier: MIT
// quibo-cli apply on disc images: a patch for one track of a set, or for the
// merged image, matched and written as a new set beside the old one; and
// --fix-edc setting the checks of the sectors a patch changed, except those
// wrong before it.
#include "disc/sector_checks.h"
#include "formats/qpt_format.h"
#include "disc_fixtures.h"
#include "support/archive_fixtures.h"
#include "support/run_program.h"

#include "support/small_disk.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quibo {
namespace {

using test::FaultsAt;
using test::IpsPatch;
using test::ReadFile;
using test::TempFolder;

test::ProgramResult Cli(const std::vector<std::string>& arguments) { return test::RunProgram(QUIBO_CLI, arguments); }

std::string HexOf(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

TEST(CliDiscPatch, APatchForOneTrackMakesANewSetBesideTheOld) {
    TempFolder folder;
    const test::ThreeTrackSet files = test::WriteThreeTrackSet(folder);
    // A BPS patch made for track 2, which it changes.
    std::string hacked = files.bytes2;
    hacked.replace(5000, 4, "HACK");
    const std::string modified = folder.Write("modified.bin", hacked);
    const std::string patch = folder.File("hack.bps");
    ASSERT_EQ(Cli({"make", files.track2, modified, patch}).exitCode, 0);

    // The set's folder, into another folder: the other files are named from there.
    const auto elsewhere = Cli({"apply", patch, folder.Path().string(), "--output", folder.File("out")});
    ASSERT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
    EXPECT_NE(ReadFile(folder.File("out/Game.cue")).find("FILE \"../Game (Track 1).bin\" BINARY"), std::string::npos);
    EXPECT_EQ(ReadFile(folder.File("out/Game (Track 2).bin")), hacked);

    const auto before = test::FolderContents(folder.Path());
    const auto applied = Cli({"apply", patch, files.cue, "--output", folder.File("Hack.cue")});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_NE(applied.out.find("Matched: for track 2 (\"Game (Track 2).bin\")"), std::string::npos) << applied.out;
    EXPECT_EQ(ReadFile(folder.File("Hack (Track 2).bin")), hacked);
    EXPECT_EQ(ReadFile(folder.File("Hack.cue")),
              "FILE \"Game (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
              "FILE \"Hack (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:00:03\r\n"
              "FILE \"Game (Track 3).bin\" BINARY\r\n  TRACK 03 AUDIO\r\n    INDEX 01 00:00:00\r\n");
    // Only the new files appeared; the set is as it was.
    const std::string changes = test::ChangesBetween(before, test::FolderContents(folder.Path()));
    EXPECT_NE(changes.find("Hack.cue"), std::string::npos) << changes;
    EXPECT_EQ(changes.find("Game"), std::string::npos) << changes;

    // The patch inside a zip is read out of it, as for any file; the zip is no file of the new set.
    const std::string zip = folder.Write("hack.zip", test::ArchiveOf(test::ArchiveType::Zip, {{"hack.bps", ReadFile(patch)}}));
    const auto zipped = Cli({"apply", zip, files.cue, "--output", folder.File("z/Z.cue")});
    ASSERT_EQ(zipped.exitCode, 0) << zipped.err;
    EXPECT_EQ(ReadFile(folder.File("z/Z (Track 2).bin")), hacked);
    const auto overZip = Cli({"apply", zip + "//hack.bps", files.cue, "--output", zip});
    EXPECT_EQ(overZip.exitCode, 1);
    EXPECT_NE(overZip.err.find("is the archive the patch comes out of"), std::string::npos) << overZip.err;
}

TEST(CliDiscPatch, APatchForTheMergedImageAndOneThatCannotTell) {
    TempFolder folder;
    const test::ThreeTrackSet files = test::WriteThreeTrackSet(folder);
    std::string merged = files.bytes1 + files.bytes2 + files.bytes3;
    const std::string original = folder.Write("merged.bin", merged);
    merged.replace(20 * 2352 + 10, 3, "XYZ");
    const std::string patch = folder.File("merged.bps");
    ASSERT_EQ(Cli({"make", original, folder.Write("m2.bin", merged), patch}).exitCode, 0);
    const auto applied = Cli({"apply", patch, files.cue, "--output", folder.File("new/Hack.cue")});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_NE(applied.out.find("Matched: for the merged image"), std::string::npos) << applied.out;
    EXPECT_EQ(ReadFile(folder.File("new/Hack.bin")), merged);
    EXPECT_NE(ReadFile(folder.File("new/Hack.cue")).find("FILE \"Hack.bin\" BINARY"), std::string::npos);

    // IPS carries no checksum: on a set of several files the track must be named.
    const std::string ips = folder.Write("t3.ips", IpsPatch(7, "ips"));
    const auto unsure = Cli({"apply", ips, files.cue, "--output", folder.File("u.cue")});
    EXPECT_EQ(unsure.exitCode, 1);
    EXPECT_NE(unsure.err.find("name it with --track N or --merged"), std::string::npos) << unsure.err;
    const auto named = Cli({"apply", ips, files.cue, "--output", folder.File("u.cue"), "--track", "3"});
    ASSERT_EQ(named.exitCode, 0) << named.err;
    EXPECT_NE(named.out.find("Chosen: for track 3"), std::string::npos) << named.out;
    EXPECT_EQ(ReadFile(folder.File("u (Track 3).bin")).substr(7, 3), "ips");
    EXPECT_EQ(Cli({"apply", ips, files.cue}).exitCode, 2);  // no --output: the set would change
    // Options for a console's image are no options for a disc: said, not ignored.
    for (const char* option : {"--fix-checksum", "--behind-header", "--fix-source"}) {
        const auto refused = Cli({"apply", option, ips, files.cue, "--output", folder.File("o.cue")});
        EXPECT_EQ(refused.exitCode, 2) << option << refused.err;
        EXPECT_NE(refused.err.find("not a disc"), std::string::npos) << refused.err;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.File("o.cue")));
    // Patches in a row would patch the sheet's text.
    const std::string sheet = ReadFile(files.cue);
    EXPECT_EQ(Cli({"apply", ips, ips, files.cue, "--output", folder.File("s.cue")}).exitCode, 1);
    EXPECT_EQ(ReadFile(files.cue), sheet);
}

TEST(CliDiscPatch, FixEdcSetsTheChecksOfChangedSectorsThatHeldBefore) {
    TempFolder folder;
    std::string image = test::DataSectors(8, 0, 1);
    image[6 * 2352 + 2100] ^= 0x55;  // sector 6 was wrong before: a protection's
    const std::string path = folder.Write("game.bin", image);
    // Records in sectors 2 and 3, one in sector 6, one in sector 7 that
    // writes the bytes already there.
    std::string ips = "PATCH";
    const auto record = [&](std::uint32_t offset, const std::string& bytes) { ips += IpsPatch(offset, bytes).substr(5, 5 + bytes.size()); };
    record(2 * 2352 + 1000, std::string(50, 'A'));
    record(3 * 2352 + 500, std::string(50, 'A'));
    record(6 * 2352 + 100, "B");
    record(7 * 2352 + 100, image.substr(7 * 2352 + 100, 1));
    ips += "EOF";
    const std::string patch = folder.Write("hack.ips", ips);
    // Before anything is written, the facts count the sectors it writes, the one that writes what is there among them.
    const auto facts = Cli({"show", patch, "--against", path});
    EXPECT_NE(facts.out.find("\nSectors: the patch writes 4 sectors of the disc image; a fix after applying sets the "
                             "checks of the 3 that hold now, and leaves the 1 wrong now as it is.\n"),
              std::string::npos)
        << facts.out;
    const auto applied = Cli({"apply", patch, path, "--output", folder.File("out.bin"), "--fix-edc"});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_NE(applied.out.find("The patch changed 3 sectors of the disc image: the sector checks (EDC/ECC) of 2 were "
                               "set again, and 1 that were wrong before the patch were left as they were."),
              std::string::npos)
        << applied.out;
    const std::string out = ReadFile(folder.File("out.bin"));
    EXPECT_EQ(FaultsAt(out, 2), SECTOR_FAULT_NONE);
    EXPECT_EQ(FaultsAt(out, 3), SECTOR_FAULT_NONE);
    EXPECT_EQ(out.substr(2 * 2352 + 1000, 50), std::string(50, 'A'));  // the patched data stays
    EXPECT_EQ(out[6 * 2352 + 100], 'B');
    EXPECT_EQ(out.substr(6 * 2352 + 2000, 352), image.substr(6 * 2352 + 2000, 352));
    EXPECT_NE(FaultsAt(out, 6), SECTOR_FAULT_NONE);
    EXPECT_EQ(out.substr(0, 2 * 2352), image.substr(0, 2 * 2352));
    EXPECT_EQ(ReadFile(path), image);
    // Without the option the changed sectors stay wrong.
    ASSERT_EQ(Cli({"apply", patch, path, "--output", folder.File("plain.bin")}).exitCode, 0);
    EXPECT_NE(FaultsAt(ReadFile(folder.File("plain.bin")), 2), SECTOR_FAULT_NONE);
}

TEST(CliDiscPatch, FixEdcWithAQptPatchInPlaceAndWithPatchesInARow) {
    TempFolder folder;
    std::string image = test::DataSectors(8, 0, 1);
    image[6 * 2352 + 2100] ^= 0x55;  // wrong before
    const std::string path = folder.Write("game.bin", image);
    // A .qpt patch, applied in place: bytes in sectors 2 and 6.
    PatchDocument doc;
    doc.Name = "Hack";
    doc.TargetFile = "game.bin";
    AppendEntry(doc, {"&H" + HexOf(2 * 2352 + 501), "65", "a"});
    AppendEntry(doc, {"&H" + HexOf(6 * 2352 + 101), "66", "b"});
    const std::string qpt = folder.File("hack.qpt");
    WritePatchFile(qpt, BuildPatchText(doc));
    const auto facts = Cli({"show", qpt, "--against", path});
    EXPECT_NE(facts.out.find("Sectors: the patch writes 2 sectors of the disc image; a fix after applying sets the "
                             "checks of the 1 that hold now, and leaves the 1 wrong now as it is.\n"),
              std::string::npos)
        << facts.out;
    const auto inPlace = Cli({"apply", qpt, path, "--fix-edc"});
    ASSERT_EQ(inPlace.exitCode, 0) << inPlace.err;
    EXPECT_NE(inPlace.out.find("The patch changed 2 sectors of the disc image: the sector checks (EDC/ECC) of 1 were set "
                               "again, and 1 that were wrong before the patch were left as they were."),
              std::string::npos)
        << inPlace.out;
    std::string now = ReadFile(path);
    EXPECT_EQ(now[2 * 2352 + 500], 'A');
    EXPECT_EQ(FaultsAt(now, 2), SECTOR_FAULT_NONE);
    EXPECT_EQ(now[6 * 2352 + 100], 'B');
    EXPECT_NE(FaultsAt(now, 6), SECTOR_FAULT_NONE);

    // Two IPS patches in a row, one writing where the other did: the sectors
    // either changed get their checks, set once on the result.
    const std::string first = folder.Write("1.ips", IpsPatch(3 * 2352 + 40, "one"));
    const std::string second = folder.Write("2.ips", IpsPatch(3 * 2352 + 41, "TWO").substr(0, 13) + IpsPatch(5 * 2352 + 100, "5").substr(5));
    const auto stacked = Cli({"apply", first, second, path, "--output", folder.File("out.bin"), "--fix-edc"});
    ASSERT_EQ(stacked.exitCode, 0) << stacked.err;
    EXPECT_NE(stacked.out.find("The patch changed 2 sectors of the disc image: the sector checks (EDC/ECC) of 2 were set again."),
              std::string::npos)
        << stacked.out;
    const std::string out = ReadFile(folder.File("out.bin"));
    EXPECT_EQ(out.substr(3 * 2352 + 40, 4), "oTWO");
    EXPECT_EQ(out[5 * 2352 + 100], '5');
    for (const int s : {3, 5}) EXPECT_EQ(FaultsAt(out, s), SECTOR_FAULT_NONE) << s;
    EXPECT_EQ(out.substr(6 * 2352, 2352), now.substr(6 * 2352, 2352));
}

// A new set that cannot fit on its disk is refused before any of it is written.
TEST(CliDiscPatch, ANewSetTooLargeForItsDiskIsRefusedBeforeItIsWritten) {
    test::SmallDisk disk(32);  // track 1 takes 47,040 bytes
    if (!disk.Mounted()) GTEST_SKIP() << disk.SkipReason();
    TempFolder folder;
    const test::ThreeTrackSet files = test::WriteThreeTrackSet(folder);
    const std::string ips = folder.Write("t1.ips", IpsPatch(7, "ips"));
    const auto run = Cli({"apply", ips, files.cue, "--track", "1", "--output", disk.File("new/Hack.cue")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("There is not enough free space for"), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.ends_with(" Nothing was written.\n")) << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(disk.Path())) << "the folder made for the set is gone too";
}

}  // namespace
}  // namespace quibo

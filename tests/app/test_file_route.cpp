// SPDX-License-Identifier: MIT
// Which tool a file named at start opens in: patches by content, images by name.
#include "app/file_route.h"
#include "formats/qpt_format.h"
#include "support/archive_fixtures.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::TempFolder;

TEST(FileRoute, PatchesGoToTheApplierAndImagesByTheirExtension) {
    const struct {
        const char* path;
        bool isPatch;
        OpenTool expected;
    } cases[] = {
        {"/roms/hack.qpt", true, OpenTool::PatchApplier},
        {"/roms/hack.nes", true, OpenTool::PatchApplier},  // the content decides first
        {"/roms/Game.nes", false, OpenTool::NesCartViewer},
        {"/roms/GAME.NES", false, OpenTool::NesCartViewer},
        {"/roms/game.smc", false, OpenTool::ExpansionKit},
        {"/roms/game.SFC", false, OpenTool::ExpansionKit},
        {"/roms/game.gba", false, OpenTool::RomInfo},  // any other console's image by its table row
        {"/roms/Game.Z64", false, OpenTool::RomInfo},
        {"/roms/game.md", false, OpenTool::RomInfo},
        {"/roms/game.bin", false, OpenTool::Detector},  // no system by itself
        {"/roms/notes.qpt", false, OpenTool::Detector},    // a .qpt that is no patch
        {"/roms/game.nes.bak", false, OpenTool::Detector},
        {"/roms/nes", false, OpenTool::Detector},
        {"/roms/readme.txt", false, OpenTool::Detector},
    };
    for (const auto& c : cases) EXPECT_EQ(ToolFor(c.path, c.isPatch), c.expected) << c.path;
    // An archive holding a patch is the patch; any other archive holds the file to patch, whatever its name.
    EXPECT_EQ(ToolFor("/dl/hack.zip", true, true), OpenTool::PatchApplier);
    EXPECT_EQ(ToolFor("/roms/game.nes.zip", false, true), OpenTool::ApplierTarget);
    EXPECT_EQ(ToolFor("/roms/game.sfc", false, true), OpenTool::ApplierTarget);
}

TEST(FileRoute, APatchIsKnownByItsFirstBytesOrByItsNameWhenThoseCannotBeRead) {
    TempFolder folder;
    PatchDocument doc;
    AppendEntry(doc, {"&H1", "1", "d"});
    const std::string patchNamedBin = folder.File("patch.bin");
    WritePatchFile(patchNamedBin, BuildPatchText(doc));
    const std::string foreignHeader = folder.Write("other.dat", "Made elsewhere\xFE\xD8name\xFE\xD8");
    const std::string ips = folder.Write("fix.bin", "PATCH\x00\x00\x01\x00\x01\x41" "EOF");
    const std::string bps = folder.Write("fix.dat", "BPS1");
    const std::string ups = folder.Write("fix.txt", "UPS1");
    // A game image may hold the separator's two bytes early on; that makes no patch of it.
    const std::string image = folder.Write("game.sfc", std::string("\x00\x01\x02\xFE\xD8\x03", 6));
    const std::string text = folder.Write("notes.qpt", "Quibo is nice");
    const std::string nes = folder.Write("game.nes", "NES\x1A");
    const std::string patchZip = folder.Write(
        "hack.zip", test::ArchiveOf(test::ArchiveType::Zip, {{"readme.txt", "x"}, {"hack.ups", "UPS1"}}));
    const std::string romZip = folder.Write(
        "zipped.nes", test::ArchiveOf(test::ArchiveType::SevenZip, {{"readme.txt", "x"}, {"game.nes", "NES\x1A"}}));
    const std::string emptyZip = folder.Write("empty.zip", test::ArchiveOf(test::ArchiveType::Zip, {}));
    const struct {
        std::string path;
        OpenTool expected;
    } cases[] = {
        {patchNamedBin, OpenTool::PatchApplier},
        {foreignHeader, OpenTool::PatchApplier},
        {ips, OpenTool::PatchApplier},
        {bps, OpenTool::PatchApplier},
        {ups, OpenTool::PatchApplier},
        {image, OpenTool::ExpansionKit},
        {text, OpenTool::Detector},
        {nes, OpenTool::NesCartViewer},
        {patchZip, OpenTool::PatchApplier},
        {romZip, OpenTool::ApplierTarget},    // by its content, not by its name
        {emptyZip, OpenTool::ApplierTarget},  // the applier says it holds nothing to patch
        {folder.File("gone.bps"), OpenTool::PatchApplier},
        {folder.File("gone.qpt"), OpenTool::PatchApplier},  // the applier says it is missing
        {folder.File("gone.txt"), OpenTool::Detector},      // the detector reads it as BINary
        {folder.Path().string(), OpenTool::Detector},
    };
    for (const auto& c : cases) EXPECT_EQ(ToolForFile(c.path), c.expected) << c.path;
}

TEST(FileRoute, OnePatchAndOneOtherFileArePairedAndNothingElse) {
    const struct {
        std::vector<bool> isPatch;
        std::optional<std::pair<std::size_t, std::size_t>> pair;
    } cases[] = {
        {{true, false}, std::pair<std::size_t, std::size_t>{0, 1}},
        {{false, true}, std::pair<std::size_t, std::size_t>{1, 0}},
        {{true, true}, std::nullopt},
        {{false, false}, std::nullopt},
        {{true}, std::nullopt},
        {{true, false, false}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto pair = PairPatchWithTarget(c.isPatch);
        ASSERT_EQ(pair.has_value(), c.pair.has_value()) << c.isPatch.size();
        if (pair) {
            EXPECT_EQ(pair->patch, c.pair->first);
            EXPECT_EQ(pair->target, c.pair->second);
        }
    }
}

}  // namespace
}  // namespace quibo

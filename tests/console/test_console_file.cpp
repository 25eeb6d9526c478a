// SPDX-License-Identifier: MIT
// The file side: checksums set in place or into a copy, only their bytes
// written and the file read once; SMD both ways; the headers the DATs leave out.
#include "console_fixtures.h"
#include "common/bytes.h"
#include "common/file_error.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::ReadFile;
using test::TempFolder;

TEST(FixConsoleChecksums, InPlaceOrToACopyAndASecondRunChangesNothing) {
    TempFolder folder;
    const std::string image = test::GameBoyImage();
    const std::string fixed = test::Fixed(image, "game.gb");
    ASSERT_NE(fixed, image);

    const std::string path = folder.Write("game.gb", image);
    const ChecksumFix first = FixConsoleChecksums(path);
    EXPECT_EQ(first.result, ChecksumFix::Result::Fixed);
    EXPECT_EQ(first.system, "Game Boy Color");
    ASSERT_EQ(first.changes.size(), 2u);
    EXPECT_EQ(first.changes[0].rfind("Header checksum 0x00 to 0x", 0), 0u) << first.changes[0];
    EXPECT_EQ(ReadFile(path), fixed);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"game.gb"}) << "no journal is left behind";
    EXPECT_NE(ChecksumFixText(path, first, true).find("Set the checksums of \"" + path + "\" (Game Boy Color): Header checksum 0x00 to 0x"),
              std::string::npos);

    const ChecksumFix again = FixConsoleChecksums(path);
    EXPECT_EQ(again.result, ChecksumFix::Result::AlreadyRight);
    EXPECT_TRUE(again.writes.empty());
    EXPECT_EQ(ReadFile(path), fixed);
    EXPECT_EQ(ChecksumFixText(path, again, false),
              "Every checksum Quibo sets in \"" + path + "\" (Game Boy Color) already holds.");

    const std::string source = folder.Write("clean.gb", image);
    const std::string copy = folder.File("copy.gb");
    EXPECT_EQ(FixConsoleChecksums(source, copy).result, ChecksumFix::Result::Fixed);
    EXPECT_EQ(ReadFile(copy), fixed);
    EXPECT_EQ(ReadFile(source), image) << "the input of a copy is left alone";
}

TEST(FixConsoleChecksums, RefusesWhatItCannotTellAndLeavesItAlone) {
    TempFolder folder;
    const struct {
        const char* name;
        std::string bytes;
        ChecksumFix::Result result;
        const char* words;
    } cases[] = {
        {"notes.bin", "Some notes, not an image.", ChecksumFix::Result::NoSystem, "is an image of no system Quibo knows"},
        {"junk.gb", test::Pattern(0x8000), ChecksumFix::Result::NameOnly, "is named as a Game Boy image, but its content"},
        {"game.nes", std::string("NES\x1A\x01\x01", 6) + std::string(10 + 0x6000, '\0'), ChecksumFix::Result::NothingToFix,
         "(NES) has no checksum Quibo can set."},
    };
    for (const auto& c : cases) {
        const std::string path = folder.Write(c.name, c.bytes);
        const std::string out = folder.File(std::string("out-") + c.name);
        const ChecksumFix fix = FixConsoleChecksums(path);
        EXPECT_EQ(fix.result, c.result) << c.name;
        EXPECT_NE(ChecksumFixText(path, fix, false).find(c.words), std::string::npos) << ChecksumFixText(path, fix, false);
        EXPECT_EQ(ReadFile(path), c.bytes) << c.name;
        FixConsoleChecksums(path, out);
        EXPECT_EQ(FileExists(out), c.result == ChecksumFix::Result::NothingToFix) << c.name << ": a copy only of what is sound";
    }
    EXPECT_THROW(FixConsoleChecksums(folder.File("missing.gb")), FileError);
}

TEST(FixConsoleChecksums, ReportsWhatItLeavesAlone) {
    const std::string image = test::NdsImage();
    const MemorySource source(image);
    const ChecksumFix fix = PlanChecksumFix(source, "g.nds");
    ASSERT_EQ(fix.result, ChecksumFix::Result::Fixed);
    ASSERT_EQ(fix.changes.size(), 1u);
    EXPECT_EQ(fix.changes[0].rfind("Header checksum 0x0000 to 0x", 0), 0u);
    ASSERT_EQ(fix.left.size(), 1u);
    EXPECT_EQ(fix.left[0].rfind("Secure area checksum: 0x", 0), 0u) << fix.left[0];
}

TEST(ConvertSmd, BothWaysAndAnImageAlreadyThereIsLeftAlone) {
    TempFolder folder;
    std::string plain = test::MegaDriveImage();
    plain.resize(SMD_BLOCK_BYTES, '\0');
    const std::string bin = folder.Write("game.bin", plain);
    const std::string smd = folder.File("game.smd");
    EXPECT_EQ(ConvertSmd(bin, SmdTarget::Smd, smd).result, SmdConversion::Result::Converted);
    EXPECT_EQ(ReadFile(smd), InterleaveSmd(plain));
    const std::string back = folder.File("back.bin");
    const SmdConversion done = ConvertSmd(smd, SmdTarget::Plain, back);
    EXPECT_EQ(done.from, ImageLayout::SmdInterleaved);
    EXPECT_EQ(ReadFile(back), plain);
    EXPECT_EQ(ConvertSmd(bin, SmdTarget::Plain, "").result, SmdConversion::Result::AlreadyThere);
    const std::string other = folder.Write("other.bin", test::Pattern(0x4200));
    EXPECT_EQ(ConvertSmd(other, SmdTarget::Plain, "").result, SmdConversion::Result::NotMegaDrive);
    EXPECT_EQ(ReadFile(other), test::Pattern(0x4200));
}

TEST(ChangeConsoleHeader, TakesOffAndPutsBackTheHeadersTheDatsLeaveOut) {
    TempFolder folder;
    const std::string disk = std::string("\x01*NINTENDO-HVC*", 15) + std::string(65500 - 15, '\0');
    const std::string headered = std::string("FDS\x1A\x01", 5) + std::string(11, '\0') + disk;
    const std::string path = folder.Write("game.fds", headered);
    EXPECT_EQ(ChangeConsoleHeader(path, HeaderChange::Remove, "").result, ConsoleHeaderChange::Result::Done);
    EXPECT_EQ(ReadFile(path), disk);
    EXPECT_EQ(ChangeConsoleHeader(path, HeaderChange::Remove, "").result, ConsoleHeaderChange::Result::HasNone);
    EXPECT_EQ(ChangeConsoleHeader(path, HeaderChange::Add, "").result, ConsoleHeaderChange::Result::Done);
    EXPECT_EQ(ReadFile(path), headered);

    const std::string a78 = folder.Write("game.a78", std::string(0x4000, '\0'));
    const ConsoleHeaderChange refused = ChangeConsoleHeader(a78, HeaderChange::Add, "");
    EXPECT_EQ(refused.result, ConsoleHeaderChange::Result::CannotMake);
    EXPECT_NE(ConsoleHeaderChangeText(a78, "", HeaderChange::Add, refused).find("its cart type"), std::string::npos);
    const std::string gb = folder.Write("game.gb", test::GameBoyImage());
    EXPECT_EQ(ChangeConsoleHeader(gb, HeaderChange::Remove, "").result, ConsoleHeaderChange::Result::NoSuchHeader);
    EXPECT_EQ(ReadFile(gb), test::GameBoyImage());
}

}  // namespace
}  // namespace quibo

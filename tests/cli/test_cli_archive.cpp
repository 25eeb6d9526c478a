// SPDX-License-Identifier: MIT
// quibo-cli with archives: `show` lists members and prints readmes, `apply`
// takes the one patch, a named member or an image out of an archive, `make`
// its original and modified files, and every refusal names the archive and
// the member and writes nothing.
#include "support/archive_fixtures.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quibo {
namespace {

using test::ArchiveOf;
using test::ArchiveType;
using test::FolderContents;
using test::HexBytes;
using test::RunProgram;

// Writes 0xAB 0xCD at 0x10.
const std::string IPS = "PATCH" + HexBytes("00 00 10 00 02 AB CD") + "EOF";
const std::string IMAGE(4096, '\x22');

std::string Patched() {
    std::string out = IMAGE;
    out[0x10] = '\xAB';
    out[0x11] = '\xCD';
    return out;
}

class CliArchive : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder_.Path() / "roms");
        hack_ = folder_.Write("hack.zip", ArchiveOf(ArchiveType::Zip, {{"Hack/hack.ips", IPS},
                                                                       {"Hack/docs/readme.txt", "caf\xE9\r\nline\r\n"},
                                                                       {"Hack/FILE_ID.DIZ", "\xEF\xBB\xBFUTF-8 \xC3\xA9"}}));
        two_ = folder_.Write("two.7z", ArchiveOf(ArchiveType::SevenZip, {{"a.ips", IPS}, {"b (headered).ips", IPS}}));
        rom_ = folder_.Write("roms/rom.tar.gz", ArchiveOf(ArchiveType::TarGz, {{"sub/Game (U).sfc", IMAGE}}));
        image_ = folder_.Write("game.sfc", IMAGE);
        rar5_ = folder_.Write("hack.rar", ArchiveOf(ArchiveType::Rar5, {{"Hack/readme.txt", "hi"}, {"Hack/hack.ips", IPS}}));
        rar4_ = folder_.Write("two.rar", ArchiveOf(ArchiveType::Rar4, {{"Hack/a.ips", IPS}, {"Hack/b.ips", IPS}}));
    }
    test::TempFolder folder_;
    std::string hack_, two_, rom_, image_, rar5_, rar4_;
};

TEST_F(CliArchive, ShowListsMembersAndPrintsReadmes) {
    auto run = RunProgram(QUIBO_CLI, {"show", hack_});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "Format: ZIP archive\nMembers: 3\n"
              "Hack/hack.ips\tIPS patch\t15 bytes\n"
              "Hack/docs/readme.txt\ttext\t12 bytes\n"
              "Hack/FILE_ID.DIZ\ttext\t11 bytes\n");
    run = RunProgram(QUIBO_CLI, {"show", "--readme", hack_});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "==> Hack/docs/readme.txt <==\ncaf\xC3\xA9\nline\n==> Hack/FILE_ID.DIZ <==\nUTF-8 \xC3\xA9\n");
    run = RunProgram(QUIBO_CLI, {"show", rar4_});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Format: RAR archive\nMembers: 2\nHack/a.ips\tIPS patch\t15 bytes\nHack/b.ips\tIPS patch\t15 bytes\n");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"show", hack_ + "//Hack/hack.ips"}, {"show", two_, "--member", "a.ips"},
          {"show", rar5_ + "//Hack/hack.ips"}}) {
        run = RunProgram(QUIBO_CLI, arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(run.out.starts_with("Format: IPS\nRecords: 1\n")) << run.out;
    }
}

TEST_F(CliArchive, ApplyTakesTheOnePatchANamedOneOrAnImageInside) {
    const std::string out = folder_.File("out.sfc");
    const struct {
        const char* what;
        std::vector<std::string> arguments;
    } cases[] = {
        {"the archive's one patch", {"apply", hack_, image_, "--output", out}},
        {"ARCHIVE//MEMBER", {"apply", two_ + "//b (headered).ips", image_, "--output", out}},
        {"--member", {"apply", two_, "--member", "a.ips", image_, "--output", out}},
        {"a RAR 5's one patch, beside its readme", {"apply", rar5_, image_, "--output", out}},
        {"ARCHIVE//MEMBER of a RAR 4", {"apply", rar4_ + "//Hack/b.ips", image_, "--output", out}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(out);
        const auto run = RunProgram(QUIBO_CLI, c.arguments);
        EXPECT_EQ(run.exitCode, 0) << c.what << run.err;
        EXPECT_EQ(test::ReadFile(out), Patched()) << c.what;
        EXPECT_EQ(test::ReadFile(image_), IMAGE) << c.what;
    }

    // convert reads its patch out of an archive too.
    const std::string converted = folder_.File("hack.qpt");
    auto converting = RunProgram(QUIBO_CLI, {"convert", hack_, converted});
    EXPECT_EQ(converting.exitCode, 0) << converting.err;
    EXPECT_TRUE(std::filesystem::exists(converted));

    // An image out of an archive becomes a plain file beside it, never one inside it.
    const std::string archiveBefore = test::ReadFile(rom_);
    auto run = RunProgram(QUIBO_CLI, {"apply", hack_, rom_});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string beside = folder_.File("roms/Game (U).sfc");
    EXPECT_EQ(test::ReadFile(beside), Patched());
    EXPECT_EQ(test::ReadFile(rom_), archiveBefore);
    EXPECT_NE(run.out.find("\"" + beside + "\""), std::string::npos) << run.out;
    // A second time, the file beside it is not replaced unasked.
    run = RunProgram(QUIBO_CLI, {"apply", hack_, rom_});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("already exists"), std::string::npos) << run.err;
}

TEST_F(CliArchive, InfoDescribesTheImageInsideAnArchive) {
    const auto inside = RunProgram(QUIBO_CLI, {"info", rom_});
    const auto loose = RunProgram(QUIBO_CLI, {"info", image_});
    ASSERT_EQ(inside.exitCode, 0) << inside.err;
    EXPECT_TRUE(inside.out.starts_with("File: " + rom_ + "//sub/Game (U).sfc\n")) << inside.out;
    // Everything after the name is what the loose copy gives.
    EXPECT_EQ(inside.out.substr(inside.out.find('\n')), loose.out.substr(loose.out.find('\n')));
    // An archive of several files is described as the file it is.
    const auto several = RunProgram(QUIBO_CLI, {"info", two_});
    EXPECT_TRUE(several.out.starts_with("File: " + two_ + "\n")) << several.out;
}

TEST_F(CliArchive, MakeReadsItsOriginalAndModifiedOutOfArchives) {
    // Loose copies named as the members: a patch made of them is the one expected, to the byte
    // (xdelta stores the two names).
    std::filesystem::create_directories(folder_.Path() / "loose");
    const std::string looseOriginal = folder_.Write("loose/Game (U).sfc", IMAGE);
    const std::string looseModified = folder_.Write("loose/Game (H).sfc", Patched());
    const std::string originalZip = folder_.Write("original.zip", ArchiveOf(ArchiveType::Zip, {{"Game (U).sfc", IMAGE}}));
    const std::string modifiedZip =
        folder_.Write("modified.zip", ArchiveOf(ArchiveType::Zip, {{"Game (H).sfc", Patched()}, {"readme.txt", "hi"}}));
    const std::string hacks7z = folder_.Write(
        "hacks.7z", ArchiveOf(ArchiveType::SevenZip, {{"v1/Game (H).sfc", Patched()}, {"v2/Game (H).sfc", IMAGE}}));
    const struct {
        const char* what;
        std::string original, modified, patch;
    } cases[] = {
        {"a zip's one file, beside its readme", originalZip, modifiedZip, "made.ips"},
        {"a tar.gz's one file in a folder, and a loose one", rom_, looseModified, "made.bps"},
        {"ARCHIVE//MEMBER of a 7z of several", originalZip, hacks7z + "//v1/Game (H).sfc", "made.qpt"},
        {"names stored from the members", originalZip, hacks7z + "//v1/Game (H).sfc", "made.xdelta"},
    };
    for (const auto& c : cases) {
        const std::string expected = folder_.File("loose-" + c.patch);
        const auto loose = RunProgram(QUIBO_CLI, {"make", looseOriginal, looseModified, expected});
        ASSERT_EQ(loose.exitCode, 0) << c.what << loose.err;
        const std::string archiveBefore = test::ReadFile(originalZip);
        const auto run = RunProgram(QUIBO_CLI, {"make", c.original, c.modified, folder_.File(c.patch)});
        EXPECT_EQ(run.exitCode, 0) << c.what << run.err;
        EXPECT_EQ(test::ReadFile(folder_.File(c.patch)), test::ReadFile(expected)) << c.what;
        EXPECT_EQ(test::ReadFile(originalZip), archiveBefore) << c.what;
    }
    // The made patch applies back to the file inside the archive.
    const std::string out = folder_.File("out.sfc");
    const auto applied = RunProgram(QUIBO_CLI, {"apply", folder_.File("made.ips"), originalZip, "--output", out});
    EXPECT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_EQ(test::ReadFile(out), Patched());

    // Every refusal names the archive and writes nothing.
    const std::string hacks = "\"" + hacks7z + "\"";
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string error;
    } refusals[] = {
        {"several files", {"make", rom_, hacks7z, folder_.File("new.ips")},
         hacks + " holds 2 files to patch: name the one to use as \"" + hacks7z + "//MEMBER\":\n"
         "  v1/Game (H).sfc\tfile\t4,096 bytes\n  v2/Game (H).sfc\tfile\t4,096 bytes\nNothing was written.\n"},
        {"no such member", {"make", hacks7z + "//v3/Game (H).sfc", image_, folder_.File("new.qpt")},
         hacks + " holds no file named \"v3/Game (H).sfc\""},
        {"the patch over the original's archive", {"make", originalZip, image_, originalZip},
         "The patch cannot be written to \"" + originalZip + "\": that is the original file"},
        {"the patch over the modified's archive", {"make", image_, hacks7z + "//v1/Game (H).sfc", hacks7z, "--format", "bps"},
         "The patch cannot be written to \"" + hacks7z + "\": that is the modified file"},
        {"a Quibo patch of different lengths", {"make", originalZip, folder_.Write("short.sfc", "x"), folder_.File("new.qpt")},
         "The files must be the same number of bytes!"},
    };
    const auto before = FolderContents(folder_.Path().string());
    for (const auto& c : refusals) {
        const auto run = RunProgram(QUIBO_CLI, c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.what;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(test::ChangesBetween(before, FolderContents(folder_.Path().string())), "") << c.what;
    }
}

TEST_F(CliArchive, RefusalsNameTheArchiveAndTheMemberAndWriteNothing) {
    const std::string climbing = folder_.Write("bad.zip", ArchiveOf(ArchiveType::Zip, {{"../up.ips", IPS}}));
    const std::string zip = ArchiveOf(ArchiveType::Zip, {{"hack.ips", IPS}, {"big.bin", std::string(200000, 'x')}});
    const std::string cut = folder_.Write("cut.zip", zip.substr(0, zip.size() / 2));
    std::string rar = test::ReadFile(rar5_);
    rar[rar.find("hack.ips") + 1] ^= 0x01;  // the file header's CRC no longer holds
    const std::string damaged = folder_.Write("damaged.rar", rar);
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {"several patches", {"apply", two_, image_},
         "\"" + two_ + "\" holds 2 patches: name the one to use as \"" + two_ + "//MEMBER\":\n  a.ips\tIPS patch\t15 bytes\n"
         "  b (headered).ips\tIPS patch\t15 bytes\nNothing was written.\n"},
        {"no such member", {"apply", two_ + "//c.ips", image_}, "\"" + two_ + "\" holds no file named \"c.ips\""},
        {"a name that climbs out", {"apply", climbing, image_}, "the member \"../up.ips\" would lie outside"},
        {"a cut archive", {"show", cut}, "\"" + cut + "\" cannot be read"},
        {"no patch in it", {"apply", rom_, image_}, "\"" + rom_ + "\" holds no patch Quibo knows"},
        {"several patches in a RAR", {"apply", rar4_, image_},
         "\"" + rar4_ + "\" holds 2 patches: name the one to use as \"" + rar4_ + "//MEMBER\":\n  Hack/a.ips\tIPS patch\t15 bytes\n"
         "  Hack/b.ips\tIPS patch\t15 bytes\nNothing was written.\n"},
        {"a damaged RAR", {"apply", damaged, image_}, "\"" + damaged + "\" cannot be read"},
    };
    const auto before = FolderContents(folder_.Path().string());
    for (const auto& c : cases) {
        const auto run = RunProgram(QUIBO_CLI, c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(test::ChangesBetween(before, FolderContents(folder_.Path().string())), "") << c.what;
    }
}

}  // namespace
}  // namespace quibo

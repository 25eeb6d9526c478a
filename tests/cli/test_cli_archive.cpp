// SPDX-License-Identifier: MIT
// quibo-cli with archives: `show` lists members and prints readmes, `apply`
// takes the one patch, a named member or an image out of an archive, `make`
// its original and modified files, and every refusal names the archive and
// the member and writes nothing.
#include "formats/bps.h"
#include "support/archive_fixtures.h"
#include "support/run_program.h"
#include "support/small_disk.h"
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
        ips_ = folder_.Write("loose.ips", IPS);
        rar5_ = folder_.Write("hack.rar", ArchiveOf(ArchiveType::Rar5, {{"Hack/readme.txt", "hi"}, {"Hack/hack.ips", IPS}}));
        rar4_ = folder_.Write("two.rar", ArchiveOf(ArchiveType::Rar4, {{"Hack/a.ips", IPS}, {"Hack/b.ips", IPS}}));
    }
    test::TempFolder folder_;
    std::string hack_, two_, rom_, image_, ips_, rar5_, rar4_;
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

// Against a file, the one patch of an archive (or the member named) is
// matched, and what came out of an archive is named ARCHIVE//MEMBER; a file
// beside the archive named as the member is no obstacle to a match.
TEST_F(CliArchive, ShowAgainstMatchesThePatchInsideAndNamesWhatCameOutOfArchives) {
    const std::string bps = MakeBpsLinear(IMAGE, Patched());
    const std::string zip = folder_.Write("fix.zip", ArchiveOf(ArchiveType::Zip, {{"fix.bps", bps}}));
    const std::string loose = folder_.Write("fix.bps", bps);
    const std::string wrong = folder_.Write("wrong.bin", std::string(4096, '\x33'));
    folder_.Write("roms/Game (U).sfc", "in the way of an apply, not of a match");
    const std::string member = rom_ + "//sub/Game (U).sfc";
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::string says;
    } cases[] = {
        {{"show", zip, "--against", wrong}, 1, "This patch is for a file of 4,096 bytes"},
        {{"show", zip, "--against", image_}, 0, "Against: \"" + image_ + "\" is the file this patch is for."},
        {{"show", zip + "//fix.bps", "--against", image_}, 0, " is the file this patch is for."},
        {{"show", loose, "--against", member}, 0, "Against: \"" + member + "\" is the file this patch is for."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1] + " against " + c.arguments[3]);
        const auto run = RunProgram(QUIBO_CLI, c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out << run.err;
        EXPECT_EQ((run.out + run.err).find("/proc/"), std::string::npos) << run.out << run.err;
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

TEST_F(CliArchive, AFileCompressedWholeIsPatchedAsWhatItHolds) {
    const std::string out = folder_.File("out.sfc");
    // An image behind a blank copier header: 512 zeros, no tar.
    const std::string headered = std::string(512, '\0') + IMAGE;
    std::string patchedHeadered = headered;
    patchedHeadered[0x10] = '\xAB';
    patchedHeadered[0x11] = '\xCD';
    const struct {
        const char* what;
        std::string name, bytes, patched;
    } cases[] = {
        {"xz", "game.sfc.xz", test::Compressed(test::Compressor::Xz, IMAGE), Patched()},
        {"bzip2", "game.sfc.bz2", test::Compressed(test::Compressor::Bzip2, IMAGE), Patched()},
        {"zstd", "game.sfc.zst", test::Compressed(test::Compressor::Zstd, IMAGE), Patched()},
        {"lzip", "game.sfc.lz", test::Compressed(test::Compressor::Lzip, IMAGE), Patched()},
        {"gzip of zeros first", "game.smc.gz", test::Compressed(test::Compressor::Gzip, headered), patchedHeadered},
        {"xz of zeros first", "game.smc.xz", test::Compressed(test::Compressor::Xz, headered), patchedHeadered},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(out);
        const std::string path = folder_.Write(c.name, c.bytes);
        const auto run = RunProgram(QUIBO_CLI, {"apply", ips_, path, "--output", out});
        EXPECT_EQ(run.exitCode, 0) << c.what << run.err;
        EXPECT_EQ(test::ReadFile(out), c.patched) << c.what;
        EXPECT_EQ(test::ReadFile(path), c.bytes) << c.what;
    }
    // A stack takes its file to patch out of an archive too, never the archive's own bytes.
    std::filesystem::remove(out);
    const auto stacked = RunProgram(QUIBO_CLI, {"apply", ips_, hack_, rom_, "--output", out});
    EXPECT_EQ(stacked.exitCode, 0) << stacked.err;
    EXPECT_EQ(test::ReadFile(out), Patched());
    // Asked to set the checksums, it looks at the file written beside the archive, not at the archive.
    const auto fixed = RunProgram(QUIBO_CLI, {"apply", ips_, rom_, "--fix-snes-checksum"});
    EXPECT_EQ(fixed.exitCode, 0) << fixed.err;
    EXPECT_NE(fixed.out.find("roms/Game (U).sfc\" is an image of no system Quibo knows"), std::string::npos) << fixed.out;
}

// Members of 2 GiB each that say they hold 4 MiB (the listing, which reads
// only their first bytes, finds no fault), read side by side by identify:
// each stops where its size says, under a memory limit far below what any one
// of them holds.
TEST_F(CliArchive, MembersThatLieAboutTheirSizeTakeNoMemoryForIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no memory limit can be set under it";
#endif
    const std::vector<std::string> names = {"a.sfc", "b.sfc", "c.sfc", "d.sfc"};
    const std::string zip = folder_.Write("bomb.zip", test::LyingZipOfZeros(names, 2048, 4 << 20));
    const std::string dat = folder_.Write(
        "set.dat", "<?xml version=\"1.0\"?><datafile><header><name>Set</name></header><game name=\"Game\">"
                   "<rom name=\"game.sfc\" size=\"4\" crc=\"01020304\"/></game></datafile>");
    const std::string lie = "it holds more than the 4,194,304 bytes it declares";
    const auto before = FolderContents(folder_.Path().string());
    test::ProgramOptions options;
    options.memoryLimit = rlim_t{1} << 30;
    const auto identified = test::RunProgramWith(QUIBO_CLI, {"identify", "--dat", dat, zip}, options);
    EXPECT_EQ(identified.exitCode, 1) << identified.err;
    for (const std::string& name : names) {
        EXPECT_NE(identified.err.find("at the member \"" + name + "\": it is damaged or cut short (" + lie),
                  std::string::npos)
            << identified.err;
    }
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"info", zip + "//b.sfc"}, {"apply", ips_, zip + "//c.sfc", "--output", folder_.File("o")},
          {"nes-info", zip + "//d.sfc"}}) {
        const auto run = test::RunProgramWith(QUIBO_CLI, arguments, options);
        EXPECT_EQ(run.exitCode, 1) << arguments.front() << ": " << run.err;
        EXPECT_NE(run.err.find(lie), std::string::npos) << arguments.front() << ": " << run.err;
    }
    EXPECT_EQ(test::ChangesBetween(before, FolderContents(folder_.Path().string())), "");
}

// A member is unpacked into the temporary folder; where that has no room,
// the apply says so, names the folder, and writes nothing.
TEST_F(CliArchive, NoRoomToUnpackAMemberIsARefusal) {
    test::SmallDisk disk(256);
    if (!disk.Mounted()) GTEST_SKIP() << disk.SkipReason();
    const std::string big = folder_.Write("big.zip", ArchiveOf(ArchiveType::Zip, {{"big.sfc", std::string(1 << 20, 'b')}}));
    const auto before = FolderContents(folder_.Path().string());
    const auto run = RunProgram(QUIBO_CLI, {"apply", ips_, big, "--output", folder_.File("out.sfc")}, {"TMPDIR=" + disk.Path()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("\"" + big + "//big.sfc\" cannot be unpacked into a temporary file in \"" + disk.Path() +
                           "\" (No space left on device). Nothing was written."),
              std::string::npos)
        << run.err;
    EXPECT_EQ(test::ChangesBetween(before, FolderContents(folder_.Path().string())), "");
    EXPECT_TRUE(std::filesystem::is_empty(disk.Path())) << "the unnamed file is gone with the refusal";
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
    const std::string same = folder_.Write("same.zip", ArchiveOf(ArchiveType::Zip, {{"x.ips", IPS}, {"x.ips", IMAGE}}));
    const std::string journal =
        folder_.Write("journal.zip", ArchiveOf(ArchiveType::Zip, {{".game.sfc.quibo-undo", IMAGE}}));
    std::string gz = test::Compressed(test::Compressor::Gzip, IMAGE);
    gz[gz.size() - 8] ^= 0x01;  // the trailer's CRC32 no longer holds
    const std::string badGz = folder_.Write("bad.sfc.gz", gz);
    const std::string lying = folder_.Write(
        "lying.zip", test::WithDeclaredSize(ArchiveOf(ArchiveType::Zip, {{"big.sfc", std::string(1 << 20, 'x')}}),
                                            1 << 20, 65536));
    // An archive named as a patch is: a convert into that name would replace it.
    const std::string qptZip = folder_.Write(
        "archive.ips", ArchiveOf(ArchiveType::Zip, {{"hack.qpt", "x\xFE\xD8y\xFE\xD8"}, {"other.txt", "keep me"}}));
    // The archive by another name: a hard link and a symbolic link are refused as it is.
    const std::string linked = folder_.File("linked.zip");
    std::filesystem::create_hard_link(hack_, linked);
    const std::string symlinked = folder_.File("symlinked.tgz");
    std::filesystem::create_symlink(rom_, symlinked);
    const auto overArchive = [](const std::string& archive, const char* what) {
        return "\"" + archive + "\" is the archive " + what +
               " comes out of: written over it, the archive would lose every other file in it.";
    };
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {"the output over the archive of the file to patch", {"apply", ips_, rom_ + "//sub/Game (U).sfc", "--output", rom_},
         overArchive(rom_, "the file to patch")},
        {"the output over the archive of the patch", {"apply", hack_, image_, "--output", hack_},
         overArchive(hack_, "the patch")},
        {"the output over a hard link to it", {"apply", hack_, image_, "--output", linked}, overArchive(linked, "the patch")},
        {"the output over a link to the file's archive", {"apply", hack_, rom_, "--output", symlinked},
         overArchive(symlinked, "the file to patch")},
        {"the output of a stack over an archive in it", {"apply", ips_, two_ + "//a.ips", image_, "--output", two_},
         overArchive(two_, "the patch")},
        {"a convert over the archive of the patch", {"convert", qptZip + "//hack.qpt", qptZip},
         overArchive(qptZip, "the patch")},
        {"two members of one name", {"apply", same, image_},
         "\"" + same + "\" holds two members named \"x.ips\" (IPS patch, 15 bytes; file, 4,096 bytes), which no name "
         "can tell apart: Quibo reads no such archive. Nothing was written.\n"},
        {"a member named as an undo journal", {"apply", hack_, journal},
         "the member \".game.sfc.quibo-undo\" is named as Quibo names its own working files"},
        {"a gzip trailer that does not hold", {"apply", hack_, badGz, "--output", folder_.File("out.sfc")},
         "(the CRC32 of its data is not the one its gzip trailer gives)"},
        {"a member that holds more than it declares", {"apply", hack_, lying, "--output", folder_.File("out.sfc")},
         "it holds more than the 65,536 bytes it declares"},
        {"info on a damaged archive", {"info", damaged}, "\"" + damaged + "\" cannot be read"},
        {"info on an archive of two members of one name", {"info", same}, "which no name can tell apart"},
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

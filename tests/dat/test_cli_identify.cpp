// SPDX-License-Identifier: MIT
// quibo-cli identify, and info's Name row, run as a script would run them.
#include "common/checksums.h"
#include "console/console_fixtures.h"
#include "console/console_image.h"
#include "dat/dat_file.h"
#include "dat_fixtures.h"
#include "support/archive_fixtures.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <gtest/gtest.h>

#include <filesystem>

namespace quibo {
namespace {

using test::TempFolder;

// Each test gets its own folder with DATs, ROMs, settings and cache, and runs the real program on
// them. Members are initialised in the order they stand, and the later ones call folder, so it has
// to stay above them.
class IdentifyVerb : public ::testing::Test {
protected:
    TempFolder folder;
    const std::string nesDump = test::Dump(0x4000, 1);
    const std::string snesDump = test::Dump(0x20000, 2);
    // The comma expression creates the folder first and then yields its path, so the folder exists
    // before SetUp writes into it.
    std::string dats = (std::filesystem::create_directories(folder.Path() / "dats"), folder.File("dats"));
    // Points cache and settings into the test's folder, so the user's own DAT list cannot change a
    // result and no index is left in their cache.
    std::vector<std::string> environment = {"XDG_CACHE_HOME=" + folder.File("cache"),
                                            "XDG_CONFIG_HOME=" + folder.File("config")};

    void SetUp() override {
        folder.Write("dats/nes.xml", test::XmlDat("Nintendo - NES", {{"Nes Game (USA)", nesDump}}, "No-Intro_NES.xml"));
        // Both flags are false, so this entry carries only a size and a CRC32, which is what leads
        // to the weaker proof expected below.
        folder.Write("dats/snes.dat", test::TextDat("Nintendo - SNES", {{"Snes Game (Europe)", snesDump, false, false}}));
        std::filesystem::create_directories(folder.Path() / "roms" / "snes");
        // The DAT knows the dump alone, while the file is 16 bytes longer. It can be named only if
        // the header is skipped before summing.
        folder.Write("roms/a.nes", test::InesHeader() + nesDump);
        // The same with 512 bytes in front: 131072 bytes of dump make a file of 131584.
        folder.Write("roms/snes/b.smc", std::string(512, '\x11') + snesDump);
        folder.Write("roms/snes/c.sfc", "not a dump");
    }

    test::ProgramResult Cli(const std::vector<std::string>& arguments) const {
        return test::RunProgram(QUIBO_CLI, arguments, environment);
    }
};

TEST_F(IdentifyVerb, NamesEveryFileOfAFolder) {
    const auto run = Cli({"identify", "--recursive", folder.File("roms"), "--dat", dats});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "File: " + folder.File("roms/a.nes") +
                           "\nName: Nes Game (USA)\nDAT: Nintendo - NES (" + folder.File("dats/nes.xml") +
                           ")\nMatched: the image after the header (iNES header, 16 bytes)\nProof: SHA-1\n"
                           "RA hash: " + DigestText(SumBytes(nesDump).md5) + "\n\n"
                           "File: " + folder.File("roms/snes/b.smc") +
                           "\nName: Snes Game (Europe)\nDAT: Nintendo - SNES (" + folder.File("dats/snes.dat") +
                           ")\nMatched: the image after the header (SNES copier header, 512 bytes)\n"
                           "Proof: CRC32 only (the DAT gives no SHA-1 or MD5)\nRA hash: none (of no system Quibo knows)\n\n"
                           "File: " + folder.File("roms/snes/c.sfc") + "\nName: not in the DATs\n"
                           "RA hash: none (of no system Quibo knows)\n");
}

TEST_F(IdentifyVerb, JsonOneObjectPerLine) {
    const auto run = Cli({"identify", "--json", folder.File("roms/a.nes"), folder.File("roms/snes/c.sfc"), "--dat",
                          folder.File("dats/nes.xml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto newline = run.out.find('\n');
    const QJsonObject first = QJsonDocument::fromJson(QByteArray::fromStdString(run.out.substr(0, newline))).object();
    const QJsonObject second = QJsonDocument::fromJson(QByteArray::fromStdString(run.out.substr(newline + 1))).object();
    EXPECT_EQ(first["file"].toString().toStdString(), folder.File("roms/a.nes"));
    ASSERT_EQ(first["matches"].toArray().size(), 1);
    const QJsonObject match = first["matches"].toArray()[0].toObject();
    EXPECT_EQ(match["name"].toString(), QStringLiteral("Nes Game (USA)"));
    EXPECT_EQ(match["dat"].toString(), QStringLiteral("Nintendo - NES"));
    EXPECT_EQ(match["matched"].toString(), QStringLiteral("image"));
    EXPECT_EQ(match["skipper"].toString(), QStringLiteral("iNES header"));
    EXPECT_EQ(match["start"].toInt(), 16);
    EXPECT_EQ(match["proof"].toString(), QStringLiteral("sha1"));
    EXPECT_TRUE(second["matches"].toArray().isEmpty());
    EXPECT_EQ(first["raHash"].toString().toStdString(), DigestText(SumBytes(nesDump).md5));
    EXPECT_TRUE(second["raHash"].isNull()) << "of no system, so no rule to hash it by";
}

TEST_F(IdentifyVerb, ATrimmedImageAndABadDumpAreSaidSo) {
    const std::string gba = test::GbaImage(0x600);
    folder.Write("dats/gba.xml", test::XmlDat("Nintendo - GBA", {test::FixtureRom("Gba Game (USA)", gba + std::string(0x200, '\xFF')).WithSha256(),
                                                                  test::FixtureRom("Bad Game (USA) [b]", test::Dump(999, 5)).Bad()}));
    const std::string trimmed = folder.Write("t.gba", gba);
    const std::string bad = folder.Write("b.bin", test::Dump(999, 5));
    const auto run = Cli({"identify", trimmed, bad, "--dat", folder.File("dats/gba.xml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Name: Gba Game (USA)\nDAT: Nintendo - GBA (" + folder.File("dats/gba.xml") +
                           ")\nMatched: the image padded with FF to 2,048 bytes (it was trimmed)\nProof: SHA-256\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Name: Bad Game (USA) [b]\nDAT: Nintendo - GBA (" + folder.File("dats/gba.xml") +
                           ")\nMatched: the whole file\nProof: SHA-1\nStatus: bad dump (the DAT marks this dump as bad: "
                           "a good one may be had)\n"),
              std::string::npos) << run.out;
    const auto json = Cli({"identify", "--json", trimmed, bad, "--dat", folder.File("dats/gba.xml")});
    const auto newline = json.out.find('\n');
    const QJsonObject padded =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.out.substr(0, newline))).object()["matches"].toArray()[0].toObject();
    EXPECT_EQ(padded["matched"].toString(), QStringLiteral("padded"));
    EXPECT_EQ(padded["paddedTo"].toInt(), 2048);
    EXPECT_EQ(padded["fill"].toString(), QStringLiteral("FF"));
    EXPECT_EQ(padded["proof"].toString(), QStringLiteral("sha256"));
    EXPECT_EQ(padded["status"].toString(), QStringLiteral("good"));
    const QJsonObject flagged =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.out.substr(newline + 1))).object()["matches"].toArray()[0].toObject();
    EXPECT_EQ(flagged["status"].toString(), QStringLiteral("baddump"));
}

TEST_F(IdentifyVerb, MissingWritesAFixdatOfTheGamesNotFound) {
    const std::string gba = test::GbaImage(0x600);
    const std::string lost = test::Dump(0x3000, 6);
    const std::vector<test::FixtureRom> roms = {{"Nes Game (USA)", nesDump},                          // headered in roms/
                                                {"Snes Game (Europe)", snesDump},                    // copier header in roms/snes/
                                                {"Zipped &amp; Co (Japan)", test::Dump(0x2000, 7)},  // in an archive (the fixture writes XML as given)
                                                {"Trimmed (USA)", gba + std::string(0x200, '\xFF')},  // trimmed
                                                test::FixtureRom("Lost &lt;One&gt; (USA)", lost).WithSha256().Bad()};
    const std::string dat = folder.Write("dats/all.xml", test::XmlDat("Everything", roms));
    folder.Write("roms/archive.zip", test::ArchiveOf(test::ArchiveType::Zip, {{"z.bin", test::Dump(0x2000, 7)}}));
    folder.Write("roms/t.gba", gba);
    const std::string out = folder.File("fixdat.xml");
    const auto run = Cli({"identify", "--missing", dat, folder.File("roms"), "--output", out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Found 4 of 5 games; the fixdat lists the 1 not found.\n");
    const DatRead fixdat = ReadDatFile(out);
    ASSERT_TRUE(fixdat.dat) << fixdat.error;
    EXPECT_EQ(fixdat.dat->name, "Everything (missing)");
    ASSERT_EQ(fixdat.dat->roms.size(), 1u);
    const DatRom& rom = fixdat.dat->roms[0];
    EXPECT_EQ(rom.game, "Lost <One> (USA)");
    EXPECT_EQ(rom.size, 0x3000);
    EXPECT_EQ(rom.crc32, SumBytes(lost).crc32);
    EXPECT_EQ(rom.sha256, SumBytes(lost).sha256);
    EXPECT_TRUE(rom.badDump);
    // Without --output, the fixdat goes to standard output and the count to standard error.
    const auto printed = Cli({"identify", "--missing", dat, folder.File("roms/t.gba")});
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    EXPECT_EQ(ReadDatText(printed.out, "stdout").dat->roms.size(), 4u);
    EXPECT_EQ(printed.err, "quibo-cli: Found 1 of 5 games; the fixdat lists the 4 not found.\n");
}

TEST_F(IdentifyVerb, DatsComeFromTheSettingWhenNoneAreGiven) {
    // Nothing is set yet in the test's own configuration. The exit code is 2 here, unlike the 1
    // that a file or DAT which cannot be used gives in the tests below.
    const auto none = Cli({"identify", folder.File("roms/a.nes")});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.err.find("no DAT files are set"), std::string::npos) << none.err;

    std::filesystem::create_directories(folder.Path() / "config" / "Quibo");
    {
        // The inner block matters: QSettings writes its file at the latest when it is destroyed,
        // and the program started next has to find it.
        QSettings settings(QString::fromStdString(folder.File("config/Quibo/Quibo.conf")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Dat/Paths"), QStringList{QString::fromStdString(dats)});
    }
    const auto set = Cli({"identify", folder.File("roms/a.nes")});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_NE(set.out.find("Name: Nes Game (USA)\n"), std::string::npos) << set.out;
    // The index was cached on the way.
    EXPECT_FALSE(std::filesystem::is_empty(folder.Path() / "cache" / "quibo" / "dat"));
}

TEST_F(IdentifyVerb, BadDatsAreNamedAndTheGoodOnesStillUsed) {
    // The first added DAT cannot be read at all; the second reads well but its one entry has a
    // CRC32 of three digits. They take different paths: one is rejected whole, the other loses
    // just the entry.
    folder.Write("dats/broken.xml", "<datafile><game>");
    folder.Write("dats/skips.dat", "game ( name x rom ( size 1 crc 123 ) )\n");
    const auto run = Cli({"identify", folder.File("roms/a.nes"), "--dat", dats});
    // Damaged DATs are only reported on the error output. The exit code stays 0 because a good DAT
    // was left and the file could be read.
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find(folder.File("dats/broken.xml") + ": line 1: not well-formed XML"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(folder.File("dats/skips.dat") + ": line 1: the CRC32 \"123\" is not 8 hexadecimal digits (entries left out: 1)"),
              std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Name: Nes Game (USA)"), std::string::npos);

    const auto onlyBad = Cli({"identify", folder.File("roms/a.nes"), "--dat", folder.File("dats/broken.xml")});
    // With no usable DAT left there is nothing to compare with, so the same message now comes with
    // a failure.
    EXPECT_EQ(onlyBad.exitCode, 1);
    EXPECT_NE(onlyBad.err.find("none of the DAT files named could be loaded"), std::string::npos);
    const auto unreadable = Cli({"identify", folder.File("missing.nes"), folder.File("roms/a.nes"), "--dat", dats});
    // One unreadable file makes the exit code 1 but does not stop the run: the file after it is
    // still named.
    EXPECT_EQ(unreadable.exitCode, 1);
    EXPECT_NE(unreadable.err.find("missing.nes"), std::string::npos);
    EXPECT_NE(unreadable.out.find("Name: Nes Game (USA)"), std::string::npos);
    EXPECT_EQ(Cli({"identify", folder.File("roms"), "--dat", dats}).exitCode, 1);  // a folder without --recursive
}

TEST_F(IdentifyVerb, InfoGainsANameWhenDatsAreSet) {
    // Neither --dat nor a setting is given, so info leaves the row out and does not complain as
    // identify does.
    const auto without = Cli({"info", folder.File("roms/a.nes")});
    EXPECT_EQ(without.out.find("Name:"), std::string::npos);
    const auto with = Cli({"info", folder.File("roms/a.nes"), folder.File("roms/snes/c.sfc"), "--dat", dats});
    ASSERT_EQ(with.exitCode, 0) << with.err;
    // The rows are matched as one piece, which also fixes the place of Name between Kind and
    // Header length.
    EXPECT_NE(with.out.find("Kind: iNES 1.0\nName: Nes Game (USA)\nHeader length: 16\n"), std::string::npos) << with.out;
    EXPECT_NE(with.out.find("Name: not in the DATs\n"), std::string::npos);
    // info's image leaves out a trainer too; the DATs' dump keeps it, behind the 16-byte header only.
    std::string trainerHeader = test::InesHeader();
    // Bit 0x04 of byte 6 in an iNES header says that a 512-byte trainer follows the header.
    trainerHeader[6] = 0x04;
    const std::string trainerDump = std::string(512, '\x5A') + test::Dump(0x4000, 9);
    folder.Write("dats/trainer.dat", test::TextDat("Nintendo - NES", {{"Trainer Game (Japan)", trainerDump}}));
    const auto trainer = Cli({"info", folder.Write("t.nes", trainerHeader + trainerDump), "--dat", dats});
    // The header length is 16 + 512 = 528, yet the entry's sums begin at byte 16. The name is
    // found only if the lookup does not simply reuse the image that info shows.
    EXPECT_NE(trainer.out.find("Kind: iNES 1.0\nName: Trainer Game (Japan)\nHeader length: 528\n"), std::string::npos)
        << trainer.out;
    const auto json = Cli({"info", "--json", folder.File("roms/a.nes"), "--dat", dats});
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object()["name"].toString(),
              QStringLiteral("Nes Game (USA)"));
}

// An image in another form than the one its DAT lists (an N64 byte order, SMD
// interleave) is named in the form that matched, by identify and by info; one
// the DAT lists as it stands is matched as the whole file, as always.
TEST_F(IdentifyVerb, NamesAnImageInTheFormItsDatDoesNotList) {
    std::string z64 = test::N64Image(0, 0x2000);
    test::Put(z64, 0x1000, test::Pattern(0x1000, 4));  // bytes whose order shows
    std::string md = test::MegaDriveImage(0x8000);
    test::Put(md, 0x400, test::Pattern(0x7C00, 5));     // two blocks, each of bytes whose interleave shows
    const std::string dat = folder.Write("dats/forms.xml", test::XmlDat("Forms", {{"N64 Game (USA)", z64}, {"MD Game (Europe)", md}}));
    const struct {
        const char* file;
        std::string bytes;
        const char* name;
        std::string matched;
        std::string formLine;  // empty: none
        const char* jsonMatched;
        const char* form;
        const char* datForm;
        bool infoSaysForm;  // info's name comes through the other form (an SMD file's is its image's)
    } cases[] = {
        {"a.z64", z64, "N64 Game (USA)", "the whole file", "", "whole", "", "", false},
        {"a.v64", test::N64InOrder(z64, N64Order::V64), "N64 Game (USA)", "the whole file, put in z64 order",
         "Form: v64 (byte-swapped); the DAT lists its z64 (big-endian) form\n", "form", "v64", "z64", true},
        {"a.n64", test::N64InOrder(z64, N64Order::N64), "N64 Game (USA)", "the whole file, put in z64 order",
         "Form: n64 (little-endian); the DAT lists its z64 (big-endian) form\n", "form", "n64", "z64", true},
        {"a.smd", InterleaveSmd(md), "MD Game (Europe)", "the image after the SMD header (512 bytes), de-interleaved",
         "Form: SMD-interleaved (a 512-byte header, then 16 KiB blocks); the DAT lists its plain (as .bin) form\n",
         "form", "smd", "plain", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = folder.Write(c.file, c.bytes);
        const auto run = Cli({"identify", path, "--dat", dat});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(std::string("Name: ") + c.name + "\nDAT: Forms (" + dat + ")\nMatched: " + c.matched +
                               "\n" + c.formLine + "Proof: SHA-1\n"),
                  std::string::npos) << run.out;
        const auto json = Cli({"identify", "--json", path, "--dat", dat});
        const QJsonArray matches = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object()["matches"].toArray();
        ASSERT_EQ(matches.size(), 1) << json.out;
        const QJsonObject match = matches[0].toObject();
        EXPECT_EQ(match["matched"].toString(), QString::fromLatin1(c.jsonMatched));
        EXPECT_EQ(match["form"].toString(), QString::fromLatin1(c.form));
        EXPECT_EQ(match["datForm"].toString(), QString::fromLatin1(c.datForm));
        const auto info = Cli({"info", path, "--dat", dat});
        EXPECT_NE(info.out.find(std::string("\nName: ") + c.name + "\n" + (c.infoSaysForm ? c.formLine : "") + "Header length: "),
                  std::string::npos) << info.out;
    }
    // A v64 file whose z64 form the DAT does not list either is still not in the DATs.
    const auto other = Cli({"identify", folder.Write("b.v64", test::N64InOrder(test::N64Image(0, 0x2000), N64Order::V64)),
                            "--dat", dat});
    EXPECT_NE(other.out.find("Name: not in the DATs\n"), std::string::npos) << other.out;
}

// info's sums of an SMD file are of the plain image the DATs list, behind its 512-byte header.
TEST_F(IdentifyVerb, InfoSumsAnSmdFilesPlainImage) {
    std::string md = test::MegaDriveImage(0x8000);
    test::Put(md, 0x400, test::Pattern(0x7C00, 5));
    const std::string smd = InterleaveSmd(md);
    const std::string path = folder.Write("g.smd", smd);
    const auto run = Cli({"info", path});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ImageSums file = SumBytes(smd), plain = SumBytes(md);
    EXPECT_NE(run.out.find("Header length: 512\nImage form: plain, de-interleaved from SMD (as the DATs list it)\n"
                           "CRC32: " + Crc32Text(file.crc32) + "\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Image CRC32: " + Crc32Text(plain.crc32) + "\nImage MD5: " + DigestText(plain.md5) +
                           "\nImage SHA-1: " + DigestText(plain.sha1) + "\nImage SHA-256: " + DigestText(plain.sha256) + "\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Interleave: SMD (a 512-byte header, then 16 KiB blocks)\n"), std::string::npos) << run.out;
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(Cli({"info", "--json", path}).out)).object();
    EXPECT_EQ(json["headerLength"].toInt(), 512);
    EXPECT_EQ(json["imageForm"].toString(), QStringLiteral("deinterleaved"));
    EXPECT_EQ(json["image"].toObject()["crc32"].toString().toStdString(), Crc32Text(plain.crc32));
    EXPECT_EQ(json["crc32"].toString().toStdString(), Crc32Text(file.crc32));
}

// A zipped ROM set: each member is named by what it holds, as ARCHIVE//MEMBER,
// whether the folder, the archive or the one member is given.
TEST_F(IdentifyVerb, NamesTheMembersOfAnArchive) {
    std::filesystem::create_directories(folder.Path() / "set");
    // The first member has an iNES header and matches as an image. The second is the bare dump
    // without a copier header, so it matches as a whole.
    const std::string zip = folder.Write(
        "set/roms.zip", test::ArchiveOf(test::ArchiveType::Zip, {{"nes/a.nes", test::InesHeader() + nesDump},
                                                                 {"b.sfc", snesDump}}));
    folder.Write("set/loose.nes", test::InesHeader() + nesDump);
    const auto run = Cli({"identify", "--recursive", "--json", folder.File("set"), "--dat", dats});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<QJsonObject> objects;
    for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
        objects.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(run.out.substr(at, end - at))).object());
    // Results are expected in this order: the loose file before the archive, then the members as
    // they were packed, which is not alphabetical.
    const struct {
        std::string file;
        std::size_t size;
        const char* name;
        const char* matched;
    } expected[] = {
        {folder.File("set/loose.nes"), 16 + nesDump.size(), "Nes Game (USA)", "image"},
        {zip + "//nes/a.nes", 16 + nesDump.size(), "Nes Game (USA)", "image"},
        {zip + "//b.sfc", snesDump.size(), "Snes Game (Europe)", "whole"},
    };
    // Stops the test on a wrong count, because the loop below uses the same index for both lists.
    ASSERT_EQ(objects.size(), std::size(expected)) << run.out;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(expected[i].file);
        EXPECT_EQ(objects[i]["file"].toString().toStdString(), expected[i].file);
        // The size is that of the unpacked member, 16 + 16384 = 16400 bytes for the NES game, not
        // the space it takes in the archive.
        EXPECT_EQ(objects[i]["size"].toInteger(), static_cast<qint64>(expected[i].size));
        ASSERT_EQ(objects[i]["matches"].toArray().size(), 1);
        const QJsonObject match = objects[i]["matches"].toArray()[0].toObject();
        EXPECT_EQ(match["name"].toString(), QString::fromLatin1(expected[i].name));
        EXPECT_EQ(match["matched"].toString(), QString::fromLatin1(expected[i].matched));
    }

    const auto one = Cli({"identify", zip + "//b.sfc", "--dat", dats});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    // Cut before the DAT row, so only the file and its name are compared.
    EXPECT_EQ(one.out.substr(0, one.out.find("\nDAT:")), "File: " + zip + "//b.sfc\nName: Snes Game (Europe)");

    // A member the archive lacks is an error naming it; the others are still identified.
    const auto missing = Cli({"identify", zip + "//c.sfc", folder.File("set/loose.nes"), "--dat", dats});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("holds no file named \"c.sfc\""), std::string::npos) << missing.err;
    EXPECT_NE(missing.out.find("Name: Nes Game (USA)"), std::string::npos) << missing.out;
}

}  // namespace
}  // namespace quibo

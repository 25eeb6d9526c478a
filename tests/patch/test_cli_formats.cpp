// SPDX-License-Identifier: MIT
// quibo-cli with IPS, BPS and UPS patches: apply, make, show and convert, run
// as a script would run them.
#include "formats/bps.h"
#include "formats/ips.h"
#include "support/run_program.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"
#include "support/patch_fixtures.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::ChangesBetween;
using test::FolderContents;
using test::ReadFile;
using test::RunProgram;
using test::TempFolder;
using test::UpsOf;

// The two strings share 1000 leading bytes and then differ in text and in length: SOURCE is 1008
// bytes and TARGET is 1018. A patch between them must therefore both change bytes and grow the
// file by 10.
const std::string SOURCE = std::string(1000, 's') + "original";
const std::string TARGET = std::string(1000, 's') + "hacked, and longer";

TEST(CliFormats, ApplyWritesInPlaceOrToAnOutput) {
    TempFolder folder;
    const std::string patch = folder.Write("hack.ips", *MakeIps(SOURCE, TARGET));
    const std::string file = folder.Write("game.sfc", SOURCE);
    // The run with --output comes first because it must leave game.sfc as it was. The in-place run
    // below then starts from the same SOURCE bytes and overwrites them.
    auto result = RunProgram(QUIBO_CLI, {"apply", patch, file, "--output", folder.File("out.sfc")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Applied!\n");
    EXPECT_EQ(ReadFile(folder.File("out.sfc")), TARGET);
    EXPECT_EQ(ReadFile(file), SOURCE);
    result = RunProgram(QUIBO_CLI, {"apply", patch, file});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadFile(file), TARGET);
}

TEST(CliFormats, AWrongFileIsRefusedUnlessChecksumsAreIgnored) {
    TempFolder folder;
    // The patch is made from the 7-byte "another", while game.sfc holds 1008 bytes, so the input
    // check has to fail. That 7 is the size the error message must name.
    const std::string patch = folder.Write("hack.ups", UpsOf("another", TARGET));
    const std::string file = folder.Write("game.sfc", SOURCE);
    // Taken once the patch and the input are on disk, so any later difference comes from the
    // program itself, be it an output, a leftover file or a changed input.
    const auto before = FolderContents(folder.Path());
    auto result = RunProgram(QUIBO_CLI, {"apply", patch, file, "--output", folder.File("out.sfc")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("This patch is for a file of 7 bytes with CRC32 "), std::string::npos) << result.err;
    EXPECT_EQ(ChangesBetween(before, FolderContents(folder.Path())), "");

    result = RunProgram(QUIBO_CLI, {"apply", "--ignore-checksum", patch, file, "--output", folder.File("out.sfc")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("Applied!\nApplied anyway, as asked (checksums ignored): This patch is for"))
        << result.out;
    // Only the size is compared. UPS stores the XOR of source and target, so applying it to the
    // wrong source gives other bytes than TARGET, while the length of 1018 still comes from the
    // patch.
    EXPECT_EQ(ReadFile(folder.File("out.sfc")).size(), TARGET.size());
}

TEST(CliFormats, MakeChoosesTheFormatByOptionOrExtension) {
    TempFolder folder;
    const std::string original = folder.Write("a.bin", SOURCE);
    const std::string modified = folder.Write("b.bin", TARGET);
    // The first element of args is the patch's file name and the rest are options passed after it.
    // The names differ from row to row, so no row can pass on a patch left by an earlier one.
    const struct {
        std::vector<std::string> args;
        std::string patch;
        // A plain function pointer is enough because the lambdas capture nothing.
        PatchOutput (*apply)(std::string_view, std::string_view);
    } cases[] = {
        {{"p.ips"}, "p.ips", [](std::string_view p, std::string_view s) { return ApplyIps(p, s); }},
        {{"p.bin", "--format", "ips"}, "p.bin", [](std::string_view p, std::string_view s) { return ApplyIps(p, s); }},
        {{"p.bps"}, "p.bps", [](std::string_view p, std::string_view s) { return ApplyBps(p, s); }},
        {{"q.bps", "--bps-linear"}, "q.bps", [](std::string_view p, std::string_view s) { return ApplyBps(p, s); }},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"make", original, modified, folder.File(c.args[0])};
        // Skips the name already placed as the third path, so the last row runs as make a.bin
        // b.bin q.bps --bps-linear. Every row needs at least one element in args.
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        const auto result = RunProgram(QUIBO_CLI, args);
        EXPECT_EQ(result.exitCode, 0) << c.patch << ": " << result.err;
        // The patch is applied through the library rather than the apply command, so a failure
        // here points at make or the library, not at that command.
        EXPECT_EQ(c.apply(ReadFile(folder.File(c.patch)), SOURCE).bytes, TARGET) << c.patch;
    }
    // A Quibo patch still wants files of one length.
    const auto qpt = RunProgram(QUIBO_CLI, {"make", original, modified, folder.File("p.qpt")});
    EXPECT_EQ(qpt.exitCode, 1);
    EXPECT_NE(qpt.err.find("The files must be the same number of bytes!"), std::string::npos) << qpt.err;

    // Each row pairs an .ips output with an option that must be refused there. These are usage
    // errors with exit code 2, unlike the exit code 1 for files that are missing or of unequal
    // length.
    const std::vector<std::string> usage[] = {
        {"make", original, modified, folder.File("x.ips"), "--format", "ups"},
        {"make", original, modified, folder.File("x.ips"), "--bps-linear"},
        {"make", original, modified, folder.File("x.ips"), "--password", "pw"},
    };
    for (const char* name : {"m.ips", "m.bps"}) {
        const auto missing = RunProgram(QUIBO_CLI, {"make", folder.File("none.bin"), modified, folder.File(name)});
        EXPECT_EQ(missing.exitCode, 1) << name;
        EXPECT_NE(missing.err.find("none.bin"), std::string::npos) << missing.err;
        EXPECT_FALSE(std::filesystem::exists(folder.File(name)));
    }
    for (const auto& args : usage) {
        const auto result = RunProgram(QUIBO_CLI, args);
        EXPECT_EQ(result.exitCode, 2) << args.back() << ": " << result.err;
        // All three rows name the same x.ips, so a file left by one would fail the rows after it
        // too.
        EXPECT_FALSE(std::filesystem::exists(folder.File("x.ips")));
    }
}

TEST(CliFormats, ShowAndConvert) {
    TempFolder folder;
    // One record writes X at offset 1 and so ends at byte 2, and the shorter target adds a cut to
    // 3 bytes. For the 6-byte original the length is max(6, 2) = 6, then 3.
    const std::string ips = folder.Write("hack.ips", *MakeIps("abcdef", "aXc"));
    auto result = RunProgram(QUIBO_CLI, {"show", ips});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "Format: IPS\nRecords: 1\nRuns: 0\nOutput length: the larger of the file's length and 2 bytes, then cut "
              "to 3 bytes\nTruncation: 3 bytes\n");
    result = RunProgram(QUIBO_CLI, {"show", folder.Write("hack.ups", UpsOf("abc", "abd"))});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("Format: UPS\nInput: 3 bytes, CRC32 ")) << result.out;

    result = RunProgram(QUIBO_CLI, {"convert", ips, folder.File("hack.qpt")});
    EXPECT_EQ(result.exitCode, 1) << "a truncation cannot go into a Quibo patch";
    EXPECT_NE(result.err.find("cannot shorten a file"), std::string::npos) << result.err;
    // Growing is the case that can be converted: the single record adds d at offset 3 and there is
    // no truncation.
    const std::string grow = folder.Write("grow.ips", *MakeIps("abc", "abcd"));
    result = RunProgram(QUIBO_CLI, {"convert", grow, folder.File("grow.qpt"), "--password", "pw"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    result = RunProgram(QUIBO_CLI, {"show", folder.File("grow.qpt")});
    // The added byte is at offset 3 counted from zero but is listed as &H4, so positions in this
    // listing count from one. The 100 is the decimal code of d.
    EXPECT_NE(result.out.find("Entries: 1\n&H4\t100\tm:4\n"), std::string::npos) << result.out;
}

// Whoever refuses (a format reading its patch, a check of the file, a maker,
// a path check, the disk filling up), the user reads the refusal closed once,
// at its end, by "Nothing was written." (or by the maker's own "No patch was
// written." for files it cannot read), and every file is as it was.
TEST(CliFormats, EveryKindOfRefusalEndsInTheClosingSentenceOnce) {
    TempFolder folder;
    const std::string file = folder.Write("game.sfc", SOURCE);
    const std::string ips = *MakeIps(SOURCE, TARGET);
    const std::string cut = folder.Write("cut.ips", ips.substr(0, ips.size() - 3));
    const std::string bps = folder.Write("hack.bps", MakeBpsLinear(SOURCE, TARGET));
    const std::string wrong = folder.Write("wrong.sfc", test::RandomBytes(SOURCE.size(), 3));
    const std::string shorter = folder.Write("shorter.sfc", SOURCE.substr(0, 100));
    test::SmallDisk disk(64);
    std::string onDisk;
    if (disk.Mounted()) {
        onDisk = disk.File("game.sfc");
        test::WriteFile(onDisk, SOURCE);
        disk.Fill("full");
    }
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* says;  // what the refusal says before the closing sentence
        const char* closing = "Nothing was written.";
    } cases[] = {
        {"a format's defect", {"apply", cut, file, "--output", folder.File("out.sfc")}, "is not a usable IPS patch"},
        {"a failed check", {"apply", bps, wrong, "--output", folder.File("out.sfc")}, "This patch is for a file of"},
        {"a make", {"make", file, shorter, folder.File("made.ppf")}, "A PPF patch cannot make a file shorter"},
        {"a make of a file not there", {"make", folder.File("none.sfc"), file, folder.File("made.bps")},
         "cannot open (No such file or directory)", "No patch was written."},
        {"a path check", {"apply", bps, file, "--output", bps}, "is the patch itself"},
        {"a write", {"apply", folder.Write("grow.ips", *MakeIps(SOURCE, SOURCE + std::string(200000, 'x'))), onDisk},
         "The patch could not be applied"},
    };
    for (const auto& c : cases) {
        if (c.args.back().empty()) continue;  // no small disk to fill here
        const auto before = FolderContents(folder.Path());
        const auto onDiskBefore = disk.Mounted() ? ReadFile(onDisk) : std::string();
        const auto result = RunProgram(QUIBO_CLI, c.args);
        EXPECT_EQ(result.exitCode, 1) << c.what << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.what << ": " << result.err;
        EXPECT_TRUE(result.err.ends_with(std::string(". ") + c.closing + "\n")) << c.what << ": " << result.err;
        // The one closing is the last line's end: " was written.\n" is its last 14 bytes.
        EXPECT_EQ(result.err.find(" was written."), result.err.size() - 14) << c.what << ": " << result.err;
        EXPECT_EQ(ChangesBetween(before, FolderContents(folder.Path())), "") << c.what;
        if (disk.Mounted()) {
            EXPECT_TRUE(ReadFile(onDisk) == onDiskBefore) << c.what;
        }
    }
}

}  // namespace
}  // namespace quibo

namespace quibo {
namespace {

TEST(CliConvertHeader, AnIpsForTheHeaderedImageBecomesOneForTheHeaderlessAndBack) {
    TempFolder folder;
    const std::string header = test::RandomBytes(512, 4);
    const std::string image = test::RandomBytes(0x8000, 5);
    std::string hacked = image;
    hacked.replace(0x1234, 5, "HELLO");
    std::string headerHacked = header;
    headerHacked[0] = static_cast<char>(headerHacked[0] ^ 0xFF);  // a write in the header that the headerless form loses
    const std::string headered = folder.Write("game.smc", header + image);
    const std::string plain = folder.Write("game.sfc", image);
    const std::string patch = folder.Write("hack.ips", *MakeIps(header + image, headerHacked + hacked));

    const std::string off = folder.File("off.ips");
    auto run = RunProgram(QUIBO_CLI, {"convert", patch, off, "--remove-header", "512"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "The patch wrote 1 byte in the 512-byte header taken off; the patch for the file without it "
                       "leaves them out.\n");
    run = RunProgram(QUIBO_CLI, {"apply", off, plain, "--output", folder.File("out.sfc")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(ReadFile(folder.File("out.sfc")) == hacked);

    const std::string on = folder.File("on.ips");
    run = RunProgram(QUIBO_CLI, {"convert", off, on, "--add-header", "512"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    run = RunProgram(QUIBO_CLI, {"apply", on, headered, "--output", folder.File("out.smc")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(ReadFile(folder.File("out.smc")) == header + hacked);

    for (const std::vector<std::string>& misuse : {std::vector<std::string>{"convert", patch, on, "--add-header", "0"},
                                                   {"convert", patch, on, "--add-header", "x"},
                                                   {"convert", patch, on, "--add-header", "1", "--remove-header", "1"}}) {
        EXPECT_EQ(RunProgram(QUIBO_CLI, misuse).exitCode, 2);
    }
}

}  // namespace
}  // namespace quibo

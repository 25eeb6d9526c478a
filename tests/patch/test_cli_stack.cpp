// SPDX-License-Identifier: MIT
// quibo-cli show --against, apply with several patches and merge, run as a
// script would run them.
#include "common/crc32.h"
#include "common/number_text.h"
#include "formats/bps.h"
#include "formats/ips.h"
#include "formats/varint.h"
#include "support/patch_fixtures.h"
#include "support/archive_fixtures.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quibo {
namespace {

using test::RandomBytes;
using test::ReadFile;
using test::RunProgram;
using test::TempFolder;

std::string Changed(std::string bytes, std::size_t at, std::size_t count, unsigned seed) {
    bytes.replace(at, count, RandomBytes(count, seed));
    return bytes;
}

// A clean image, a translation of it and a fix on top that overlaps it.
struct Stack {
    TempFolder folder;
    std::string clean = RandomBytes(32 * 1024, 1);
    std::string translated = Changed(clean, 0x1000, 0x100, 2);
    std::string fixed = Changed(translated, 0x10F0, 0x20, 3);
    std::string file = folder.Write("game.sfc", clean);
    std::string translation = folder.Write("tr.ips", *MakeIps(clean, translated));
    std::string fix = folder.Write("fix.bps", MakeBpsLinear(translated, fixed));
};

TEST(CliShowAgainst, TheExitCodeSaysHowTheFileStands) {
    Stack s;
    const std::string headered = s.folder.Write("h.sfc", std::string(512, '\0') + s.clean);
    const std::string cleanBps = s.folder.Write("c.bps", MakeBpsLinear(s.clean, s.fixed));
    const struct {
        std::string patch, file;
        int exitCode;
        const char* says;
    } cases[] = {
        {cleanBps, s.file, 0, "is the file this patch is for."},
        {cleanBps, headered, 0, "behind its 512-byte copier header"},
        {s.fix, s.file, 1, "This patch is for a file of"},
        {s.translation, headered, 3, "made for a headerless image"},
        {s.translation, s.folder.File("missing.sfc"), 1, "missing.sfc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const auto result = RunProgram(QUIBO_CLI, {"show", c.patch, "--against", c.file});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        EXPECT_NE((result.out + result.err).find(c.says), std::string::npos) << result.out << result.err;
    }
    // What the patch needs comes first.
    const auto shown = RunProgram(QUIBO_CLI, {"show", cleanBps, "--against", s.file});
    EXPECT_EQ(shown.out.rfind("Kind: BPS\nNeeds: 32,768 bytes, CRC32 ", 0), 0u) << shown.out;
    // And the offer it makes is taken.
    const std::string behind = s.folder.File("behind.sfc");
    const auto applied = RunProgram(QUIBO_CLI, {"apply", "--behind-header", s.translation, headered, "--output", behind});
    EXPECT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_EQ(ReadFile(behind), std::string(512, '\0') + s.translated);
    EXPECT_EQ(applied.err, "");
    // Not taken, the apply goes ahead as asked but says what show said.
    const std::string asIs = s.folder.File("as-is.sfc");
    const auto untaken = RunProgram(QUIBO_CLI, {"apply", s.translation, headered, "--output", asIs});
    EXPECT_EQ(untaken.exitCode, 0) << untaken.err;
    EXPECT_NE(untaken.err.find("warning: \"" + s.translation + "\" writes nothing in the 512-byte copier header"),
              std::string::npos)
        << untaken.err;
    EXPECT_NE(untaken.err.find("--behind-header applies it behind the header."), std::string::npos);
    // A file without a header gets no warning.
    const auto plain = RunProgram(QUIBO_CLI, {"apply", s.translation, s.file, "--output", s.folder.File("plain.sfc")});
    EXPECT_EQ(plain.err, "");
}

TEST(CliApplyStack, InOrderOverlapsNamedAndAFailingStepWritesNothing) {
    Stack s;
    const std::string out = s.folder.File("out.sfc");
    const auto applied = RunProgram(QUIBO_CLI, {"apply", s.translation, s.fix, s.file, "--output", out});
    EXPECT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_EQ(ReadFile(out), s.fixed);
    EXPECT_EQ(applied.err, "quibo-cli: patches 1 and 2 both write 0x0010F0-0x0010FF\n");
    EXPECT_EQ(ReadFile(s.file), s.clean);

    // A patch inside an archive takes its place in the row, and is named as ARCHIVE//MEMBER.
    const std::string zip =
        s.folder.Write("fix.zip", test::ArchiveOf(test::ArchiveType::Zip, {{"fix.bps", ReadFile(s.fix)}}));
    const std::string zipped = s.folder.File("zipped.sfc");
    EXPECT_EQ(RunProgram(QUIBO_CLI, {"apply", s.translation, zip, s.file, "--output", zipped}).exitCode, 0);
    EXPECT_EQ(ReadFile(zipped), s.fixed);
    const auto named = RunProgram(QUIBO_CLI, {"apply", zip, s.file, s.file, "--output", s.folder.File("n.sfc")});
    EXPECT_NE(named.err.find(zip + "//fix.bps"), std::string::npos) << named.err;

    const std::string none = s.folder.File("none.sfc");
    const auto refused = RunProgram(QUIBO_CLI, {"apply", s.translation, s.fix, s.fix, s.file, "--output", none});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err.rfind("quibo-cli: Patch 3 of 3 (\"" + s.fix + "\"): ", 0), 0u) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(none));
    EXPECT_EQ(ReadFile(s.file), s.clean);
}

// A patch that would make a step's result larger than a stack holds is
// refused on the size it says, before any of it is built, whatever its kind
// says it with: an IPS32 patch of runs, a PPF patch writing far out, a BPS
// patch's declared target. Its neighbour in the row is fine.
TEST(CliApplyStack, AStepLargerThanAStackHoldsIsRefusedOnItsSize) {
    TempFolder folder;
    const std::string file = folder.Write("small.bin", RandomBytes(1024, 4));
    const std::string first = folder.Write("first.ips", *MakeIps(ReadFile(file), Changed(ReadFile(file), 10, 4, 5)));
    const std::string afterFirst = Changed(ReadFile(file), 10, 4, 5);
    constexpr std::uint64_t TOO_LARGE = std::uint64_t{600} << 20;
    std::string runs = "IPS32";
    for (std::uint64_t at = 0; at < TOO_LARGE; at += 0xFFFF) {
        for (int shift = 24; shift >= 0; shift -= 8) runs.push_back(static_cast<char>(at >> shift));
        runs += std::string("\0\0\xFF\xFF", 4) + "R";
    }
    runs += "EEOF";
    const std::uint64_t runsEnd = (TOO_LARGE + 0xFFFE) / 0xFFFF * 0xFFFF;
    std::string ppf = "PPF30" + std::string(1, '\x02') + std::string(50, ' ') + std::string(4, '\0');
    for (int i = 0; i < 8; ++i) ppf.push_back(static_cast<char>(TOO_LARGE >> (8 * i)));
    ppf += std::string(1, '\x01') + "Z";
    // One byte read, then copied onward from the target itself: 600 MiB of it.
    std::string bps = "BPS1";
    AppendVarint(bps, afterFirst.size());
    AppendVarint(bps, TOO_LARGE);
    AppendVarint(bps, 0);
    AppendVarint(bps, (0 << 2) | 1);
    bps += "A";
    AppendVarint(bps, ((TOO_LARGE - 2) << 2) | 3);
    AppendVarint(bps, 0);
    const auto putCrc = [&bps](std::uint32_t crc) {
        for (int i = 0; i < 4; ++i) bps.push_back(static_cast<char>(crc >> (8 * i)));
    };
    putCrc(Crc32(afterFirst));
    putCrc(0);
    putCrc(Crc32(bps));
    const struct {
        const char* name;
        std::string bytes;
        std::uint64_t result;
    } cases[] = {
        {"runs.ips", runs, runsEnd},
        {"far.ppf", ppf, TOO_LARGE + 1},
        {"big.bps", bps, TOO_LARGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string patch = folder.Write(c.name, c.bytes);
        const auto before = test::FolderContents(folder.Path());
        const auto run = RunProgram(QUIBO_CLI, {"apply", first, patch, file, "--output", folder.File("out.bin")});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.err, "quibo-cli: Patch 2 of 2 (\"" + patch + "\"): its result would be " +
                               GroupedNumber(static_cast<std::int64_t>(c.result)) + " bytes; patches applied in a row are held in memory, up to "
                               "536,870,912 bytes: apply them one at a time. Nothing was written.\n");
        EXPECT_EQ(test::ChangesBetween(before, test::FolderContents(folder.Path())), "");
    }
}

TEST(CliMerge, TheMergedPatchAppliedGivesWhatTheStackGives) {
    Stack s;
    for (const char* name : {"all.bps", "all.ips"}) {
        SCOPED_TRACE(name);
        const std::string merged = s.folder.File(name);
        const auto made =
            RunProgram(QUIBO_CLI, {"merge", s.translation, s.fix, "--source", s.file, "--output", merged});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const std::string out = s.folder.File(std::string("out-") + name + ".sfc");
        const auto applied = RunProgram(QUIBO_CLI, {"apply", merged, s.file, "--output", out});
        EXPECT_EQ(applied.exitCode, 0) << applied.err;
        EXPECT_EQ(ReadFile(out), s.fixed);
    }
    EXPECT_EQ(RunProgram(QUIBO_CLI, {"merge", s.translation, "--source", s.file}).exitCode, 2);
    const auto refused = RunProgram(QUIBO_CLI, {"merge", s.fix, "--source", s.file, "--output", s.folder.File("x.bps")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(s.folder.File("x.bps")));
}

TEST(CliMerge, EveryNameTheRefusalOffersIsOneItTakes) {
    Stack s;
    const auto refused =
        RunProgram(QUIBO_CLI, {"merge", s.translation, "--source", s.file, "--output", s.folder.File("m.aps-gba")});
    EXPECT_EQ(refused.exitCode, 1);
    const std::string lead = "end it in ";
    const std::size_t from = refused.err.find(lead);
    ASSERT_NE(from, std::string::npos) << refused.err;
    std::string list = refused.err.substr(from + lead.size());
    list = list.substr(0, list.find(". "));
    std::vector<std::string> offered;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = std::min(list.find(", ", at), list.find(" or ", at));
        offered.push_back(list.substr(at, end - at));
        at = end == std::string::npos ? list.size() : end + (list.compare(end, 4, " or ") == 0 ? 4 : 2);
    }
    EXPECT_GE(offered.size(), 2u) << list;
    for (const std::string& extension : offered) {
        const auto made = RunProgram(QUIBO_CLI, {"merge", s.translation, "--source", s.file, "--output",
                                                 s.folder.File("m" + extension)});
        EXPECT_EQ(made.err.find("does not name a kind"), std::string::npos) << extension << ": " << made.err;
    }
}

// A Quibo patch is a step like any other: in a stack everything is in
// memory and written once, and a merge takes it too.
TEST(CliApplyStack, AQuiboPatchIsAStepOfAStackAndAMerge) {
    Stack s;
    const std::string translatedFile = s.folder.Write("translated.sfc", s.translated);
    const std::string qpt = s.folder.File("tr.qpt");
    ASSERT_EQ(RunProgram(QUIBO_CLI, {"make", s.file, translatedFile, qpt}).exitCode, 0);
    const std::string out = s.folder.File("out.sfc");
    const auto applied = RunProgram(QUIBO_CLI, {"apply", qpt, s.fix, s.file, "--output", out});
    EXPECT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_EQ(ReadFile(out), s.fixed);
    EXPECT_EQ(ReadFile(s.file), s.clean);
    const std::string merged = s.folder.File("merged.bps");
    ASSERT_EQ(RunProgram(QUIBO_CLI, {"merge", qpt, s.fix, "--source", s.file, "--output", merged}).exitCode, 0);
    const std::string again = s.folder.File("again.sfc");
    ASSERT_EQ(RunProgram(QUIBO_CLI, {"apply", merged, s.file, "--output", again}).exitCode, 0);
    EXPECT_EQ(ReadFile(again), s.fixed);
}

}  // namespace
}  // namespace quibo

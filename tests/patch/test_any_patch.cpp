// SPDX-License-Identifier: MIT
// The front that applies every kind of patch to a file, describes byte-level
// patches and converts between .qpt and IPS: real files in a temporary folder,
// and every refusal leaves every file byte for byte.
#include "common/crc32.h"
#include "common/number_text.h"
#include "patch/any_patch.h"
#include "patch/after_apply.h"
#include "patch/apply_plan.h"
#include "formats/bdf.h"
#include "formats/bps.h"
#include "formats/format_table.h"
#include "formats/ips.h"
#include "patch/patch_convert.h"
#include "formats/qpt_format.h"
#include "qpt/qpt_make.h"
#include "support/temp_folder.h"
#include "support/patch_fixtures.h"
#include "support/small_disk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

namespace quibo {
namespace {

using test::ChangesBetween;
using test::FolderContents;
using test::HexBytes;
using test::ReadFile;
using test::TempFolder;
using test::RandomBytes;
using test::UpsOf;
using test::SmallDisk;


// An image and a hack of it that grew.
struct Pair {
    std::string source = RandomBytes(5000, 1);
    std::string target = [this] {
        std::string t = source;
        t.replace(100, 50, RandomBytes(50, 2));
        return t + RandomBytes(700, 3);
    }();
};

struct Kind {
    const char* name;
    PatchKind kind;
    std::string (*make)(std::string_view, std::string_view);
};

const Kind KINDS[] = {
    {"IPS", PatchKind::Ips, [](std::string_view s, std::string_view t) { return *MakeIps(s, t); }},
    {"UPS", PatchKind::Ups, [](std::string_view s, std::string_view t) { return UpsOf(s, t); }},
    {"BPS", PatchKind::Bps, [](std::string_view s, std::string_view t) { return MakeBpsLinear(s, t); }},
};

TEST(PatchKind, ToldByContentsAlone) {
    const struct {
        std::string firstBytes;
        PatchKind kind;
    } cases[] = {
        {"PATCHEOF", PatchKind::Ips},
        {"IPS32EEOF", PatchKind::Ips32},
        {"BPS1\x80\x80\x80", PatchKind::Bps},
        {"UPS1\x80\x80", PatchKind::Ups},
        {std::string(PATCH_MAGIC) + "\xFE\xD8", PatchKind::Quibo},
        {"Another maker's header\xFE\xD8" "AutoPatch\xFE\xD8", PatchKind::Quibo},
        {"PATC", PatchKind::Unknown},
        {"BPS2", PatchKind::Unknown},
        {"", PatchKind::Unknown},
        {std::string("\x1F\x8B\x08\x00", 4), PatchKind::Gzip},
    };
    for (const auto& c : cases) EXPECT_EQ(DetectPatchKind(c.firstBytes), c.kind) << c.firstBytes;
}

TEST(AnyPatch, AppliesEveryKindInPlaceOrToAnOutput) {
    const Pair pair;
    for (const Kind& k : KINDS) {
        TempFolder folder;
        const std::string patch = folder.Write("hack.patch", k.make(pair.source, pair.target));
        EXPECT_EQ(DetectPatchFileKind(patch), k.kind) << k.name;
        const std::string file = folder.Write("game.sfc", pair.source);

        const std::string out = folder.File("hack.sfc");
        ApplyOutcome outcome = ApplyAnyPatch(patch, file, out, false);
        EXPECT_EQ(outcome.result, Status::Done) << k.name << ": " << outcome.refusal.words;
        EXPECT_EQ(outcome.resultPath, out) << k.name;
        EXPECT_TRUE(outcome.notes.empty()) << k.name;
        EXPECT_TRUE(ReadFile(out) == pair.target) << k.name;
        EXPECT_TRUE(ReadFile(file) == pair.source) << k.name << ": the file itself stays as it was";

        outcome = ApplyAnyPatch(patch, file, "", false);
        EXPECT_EQ(outcome.result, Status::Done) << k.name << ": " << outcome.refusal.words;
        EXPECT_TRUE(ReadFile(file) == pair.target) << k.name;
        EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"game.sfc", "hack.patch", "hack.sfc"}))
            << k.name << ": no temporary file is left";
    }
}

// A BDF patch names its output by size alone: a file of that size is still
// the file to patch, not taken for the output.
TEST(AnyPatch, APatchThatNamesOnlyItsOutputSizeTakesAFileOfThatSize) {
    TempFolder folder;
    const std::string source = RandomBytes(3000, 4);
    std::string target = source;
    target.replace(10, 20, RandomBytes(20, 5));
    const std::string patch = folder.Write("hack.bdf", *MakeBdf(source, target));
    const std::string file = folder.Write("game.bin", source);
    const ApplyOutcome outcome = ApplyAnyPatch(patch, file, folder.File("out.bin"), false);
    ASSERT_EQ(outcome.result, Status::Done) << outcome.refusal.words;
    EXPECT_TRUE(ReadFile(folder.File("out.bin")) == target);
}

// Files are compared block by block; the patch is the one MakeIps makes of
// the whole files, also where changes and the gaps between them cross blocks.
TEST(AnyPatch, MakesTheSameIpsFromFilesAsFromMemory) {
    const std::string source = RandomBytes(200000, 11);
    std::string hack = source;
    for (const std::size_t at : {std::size_t{0}, std::size_t{65534}, std::size_t{65535}, std::size_t{65538},
                                 std::size_t{131071}, std::size_t{131077}}) {
        hack[at] = static_cast<char>(~hack[at]);
    }
    hack.replace(140000, 10000, 10000, 'R');
    const struct {
        const char* what;
        std::string target;
    } cases[] = {
        {"same length", hack},
        {"grown with zeros", hack + std::string(70000, '\0')},
        {"cut short", hack.substr(0, 131075)},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string original = folder.Write("a.bin", source);
        const std::string modified = folder.Write("b.bin", c.target);
        const MakeOutcome made = MakeBytePatchFile(PatchKind::Ips, false, original, modified, folder.File("p.ips"));
        ASSERT_EQ(made.result, Status::Done) << c.what << ": " << made.refusal.words;
        EXPECT_TRUE(ReadFile(folder.File("p.ips")) == *MakeIps(source, c.target)) << c.what;
    }
}

// A patch made position by position of data that moved says how large a
// delta BPS patch would be; one of changes in place, or a delta, says nothing of it.
TEST(AnyPatch, APatchMadePositionByPositionOfMovedDataNamesTheSmallerBps) {
    const std::string source = RandomBytes(200000, 12);
    const std::string shifted = RandomBytes(100, 13) + source;
    std::string inPlace = source;
    for (std::size_t at = 0; at < inPlace.size(); at += 5000) inPlace[at] = static_cast<char>(~inPlace[at]);
    MemorySink windowed;
    MakeBpsWindowed(MemorySource(source), MemorySource(shifted), windowed);
    const std::string smaller = " would be about " + GroupedNumber(static_cast<std::int64_t>(windowed.Written())) + " bytes, not ";
    const struct {
        const char* what;
        PatchKind kind;
        bool linear;
        const std::string& target;
        const char* note;  // how the only note starts; nothing: no note
    } cases[] = {
        {"an IPS of moved data", PatchKind::Ips, false, shifted,
         "This IPS patch was made position by position: data that moved in the modified file is stored again. "
         "A BPS patch of these files"},
        {"a linear BPS of moved data", PatchKind::Bps, true, shifted,
         "This BPS patch was made position by position, as asked: data that moved in the modified file is stored "
         "again. A delta BPS patch of these files (without --bps-linear)"},
        {"an IPS of changes in place", PatchKind::Ips, false, inPlace, nullptr},
        {"a delta BPS of moved data", PatchKind::Bps, false, shifted, nullptr},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string original = folder.Write("a.bin", source);
        const std::string modified = folder.Write("b.bin", c.target);
        const std::string patch = folder.File("p.patch");
        const MakeOutcome made = MakeBytePatchFile(c.kind, c.linear, original, modified, patch);
        ASSERT_EQ(made.result, Status::Done) << c.what << ": " << made.refusal.words;
        if (c.note == nullptr) {
            EXPECT_TRUE(made.notes.empty()) << c.what << ": " << made.notes.front();
            continue;
        }
        ASSERT_EQ(made.notes.size(), 1u) << c.what;
        const std::string madeSize = GroupedNumber(static_cast<std::int64_t>(std::filesystem::file_size(patch)));
        EXPECT_EQ(made.notes[0], std::string(c.note) + smaller + madeSize + ".") << c.what;
    }
}

TEST(AnyPatch, RefusalsNameWhatIsWrongAndLeaveEveryFile) {
    const Pair pair;
    const std::string ups = UpsOf(pair.source, pair.target);
    const auto withCrc = [&](std::size_t at, std::uint32_t crc) {
        // Replaces one of the three CRC32s at the end and keeps the patch's own right.
        std::string patch = ups;
        for (int i = 0; i < 4; ++i) patch[patch.size() - 12 + at * 4 + i] = static_cast<char>(crc >> (8 * i));
        if (at < 2) {
            const std::uint32_t own = Crc32(std::string_view(patch).substr(0, patch.size() - 4));
            for (int i = 0; i < 4; ++i) patch[patch.size() - 4 + i] = static_cast<char>(own >> (8 * i));
        }
        return patch;
    };
    const std::uint32_t sourceCrc = Crc32(pair.source);
    const std::uint32_t targetCrc = Crc32(pair.target);
    const std::string wrongFile = "!" + pair.source.substr(1);
    const std::string longer = pair.source + "!";
    const std::string ips = *MakeIps(pair.source, pair.target);

    TempFolder folder;
    const std::string file = folder.File("game.sfc");
    const struct {
        const char* what;
        std::string patch, fileBytes, message;
    } cases[] = {
        {"a file the patch is not for", ups, wrongFile,
         "This patch is for a file of 5,000 bytes with CRC32 " + Crc32Text(sourceCrc) + "; \"" + file +
             "\" has 5,000 bytes with CRC32 " + Crc32Text(Crc32(wrongFile)) + ". " + NO_FORM_FITS_TEXT +
             " Nothing was written."},
        {"the patch's file with a byte more", ups, longer,
         "\"" + file + "\" is this patch's file with bytes past its first 5,000 bytes, padding or an overdump (the patch "
                       "is for those 5,000 bytes). Quibo can apply it to a copy cut to 5,000 bytes. Nothing was written."},
        {"a file that already is the output", MakeBpsLinear(pair.source, pair.target), pair.target,
         "\"" + file + "\" is already patched: it is the file this patch makes. Nothing was written."},
        {"the patch's own CRC32 wrong", withCrc(2, 0x12345678), pair.source,
         "\"" + folder.File("hack.ups") + "\" is damaged: its own CRC32 is 12345678, but its bytes give " +
             Crc32Text(Crc32(std::string_view(ups).substr(0, ups.size() - 4))) + ". Nothing was written."},
        {"the input's CRC32 wrong", withCrc(0, sourceCrc ^ 1), pair.source,
         "This patch is for a file of 5,000 bytes with CRC32 " + Crc32Text(sourceCrc ^ 1) + "; \"" + file +
             "\" has 5,000 bytes with CRC32 " + Crc32Text(sourceCrc) + ". " + NO_FORM_FITS_TEXT + " Nothing was written."},
        {"the output's CRC32 wrong", withCrc(1, targetCrc ^ 1), pair.source,
         "Applying \"" + folder.File("hack.ups") + "\" gave a file with CRC32 " + Crc32Text(targetCrc) +
             " instead of " + Crc32Text(targetCrc ^ 1) + " as the patch promises. Nothing was written."},
        {"a damaged IPS patch", ips.substr(0, ips.size() - 10), pair.source,
         "\"" + folder.File("hack.ups") + "\" is not a usable IPS patch: record 2 (at byte 60 of the patch) runs past "
                                          "the end of the patch. Nothing was written."},
    };
    for (const auto& c : cases) {
        const std::string patch = folder.Write("hack.ups", c.patch);
        folder.Write("game.sfc", c.fileBytes);
        const auto before = FolderContents(folder.Path());
        for (const std::string& out : {std::string(), folder.File("out.sfc")}) {
            const ApplyOutcome outcome = ApplyAnyPatch(patch, file, out, false);
            EXPECT_EQ(outcome.result, Status::Refused) << c.what;
            EXPECT_EQ(ClosedWords(outcome.refusal), c.message) << c.what;
            EXPECT_EQ(ChangesBetween(before, FolderContents(folder.Path())), "") << c.what;
        }
    }
    const ApplyOutcome missing = ApplyAnyPatch(folder.Write("hack.ups", ups), folder.File("none.sfc"), "", false);
    EXPECT_EQ(missing.result, Status::Refused);
    EXPECT_NE(missing.refusal.words.find("none.sfc"), std::string::npos) << missing.refusal.words;
    const std::string patch = folder.File("hack.ups");
    const ApplyOutcome overPatch = ApplyAnyPatch(patch, file, patch, false);
    EXPECT_EQ(ClosedWords(overPatch.refusal),
              "\"" + patch + "\" is the patch itself: choose another name for the patched file. Nothing was written.");
    EXPECT_TRUE(ReadFile(patch) == ups);
}

// A kind the table names but Quibo cannot apply, an archive, and bytes of no
// kind get the same words from the applier, `show` and convert, and the
// editor names them; a text of no kind is still the .qpt reader's to judge.
TEST(AnyPatch, KindsItCannotUseAreNamedWhereverAPatchIsRead) {
    TempFolder folder;
    const std::string file = folder.Write("game.sfc", RandomBytes(4096, 9));
    const struct {
        const char* name;
        std::string bytes, message, editor;
    } cases[] = {
        {"game.chd", "MComprHD" + RandomBytes(200, 1), "is a CHD image, not a patch.",
         "game.chd is a CHD image; the editor edits Quibo patches"},
        {"hack.zip", std::string("PK\x03\x04", 4) + RandomBytes(200, 2), "is a ZIP archive: take the patch out of it first.",
         "hack.zip is a ZIP archive; the editor edits Quibo patches"},
        {"junk.bin", "\x01\x02" + RandomBytes(200, 3),
         "is not a patch Quibo knows: it is not IPS32, IPS, BPS, UPS, xdelta, PPF, APS (N64), APS (GBA), RUP, EBP, "
         "BDF, PMSR, DPS or Quibo.",
         ""},
    };
    for (const auto& c : cases) {
        const std::string patch = folder.Write(c.name, c.bytes);
        const std::string message = "\"" + patch + "\" " + c.message + " Nothing was written.";
        const auto before = FolderContents(folder.Path());
        const ApplyOutcome outcome = ApplyAnyPatch(patch, file, folder.File("out.sfc"), false);
        EXPECT_EQ(outcome.result, Status::Refused) << c.name;
        EXPECT_EQ(ClosedWords(outcome.refusal), message) << c.name;
        EXPECT_EQ(ClosedWords(ReadPatchKindAndBytes(patch).problem), message) << c.name;
        EXPECT_EQ(ClosedWords(ConvertPatchFile(patch, folder.File("out.qpt"), "").value_or(Refusal{})), message) << c.name;
        EXPECT_EQ(ChangesBetween(before, FolderContents(folder.Path())), "") << c.name;
        EXPECT_EQ(NotForEditorMessage(patch).value_or(""), c.editor) << c.name;
    }
    EXPECT_EQ(NotForEditorMessage(folder.Write("hack.bps", MakeBpsLinear("ab", "ac"))).value_or(""),
              "hack.bps is a BPS patch; the editor edits Quibo patches");
    const std::string text = folder.Write("notes.txt", "just some words");
    EXPECT_EQ(ReadPatchKindAndBytes(text).problem, "");
    EXPECT_EQ(NotForEditorMessage(text), std::nullopt);
    EXPECT_EQ(ApplyAnyPatch(text, file, "", false).result, Status::Refused);
}

// A BPS patch of copies from far back in its own output: the output is read
// back from the temporary file, past what is still in memory.
TEST(AnyPatch, CopiesFromOutputLongWrittenAreReadBackFromTheFile) {
    const std::string half = RandomBytes(3 << 20, 11);
    const std::string source = RandomBytes(1000, 12);
    const std::string target = half + "!" + half + half.substr(0, 5000);
    const std::optional<std::string> patch = MakeBpsDelta(source, target);
    ASSERT_TRUE(patch.has_value());
    TempFolder folder;
    const ApplyOutcome outcome = ApplyAnyPatch(folder.Write("hack.bps", *patch), folder.Write("game.sfc", source),
                                               folder.File("out.sfc"), false);
    ASSERT_EQ(outcome.result, Status::Done) << outcome.refusal.words;
    EXPECT_TRUE(ReadFile(folder.File("out.sfc")) == target);
}

// Output that does not fit: a declared size is refused before anything is
// written; an IPS output, whose size nothing declares, fails when the disk is
// full. Either way no temporary file stays and the target is as it was.
TEST(AnyPatch, AFullDiskLeavesNoOutputAndTheTargetAsItWas) {
    SmallDisk disk(160);
    if (!disk.Mounted()) GTEST_SKIP() << disk.SkipReason();
    const std::string image = RandomBytes(100 << 10, 13);
    std::string hacked = image;
    for (std::size_t at = 0; at < hacked.size(); at += 4096) hacked[at] = static_cast<char>(~hacked[at]);
    TempFolder folder;
    const std::string target = disk.File("game.sfc");
    test::WriteFile(target, image);
    const struct {
        const char* what;
        std::string patch;
        std::string start;  // how the message starts
        Failed failed;
    } cases[] = {
        {"BPS", MakeBpsLinear(image, hacked), "There is not enough free space for \"" + target + "\": the patched file "
                                               "takes 102,400 bytes, and its disk has ", Failed::Room},
        {"IPS", *MakeIps(image, hacked), "The patch could not be applied", Failed::Write},
    };
    for (const auto& c : cases) {
        const std::string patch = folder.Write("hack", c.patch);
        const auto before = FolderContents(disk.Path());
        const ApplyOutcome outcome = ApplyAnyPatch(patch, target, "", false);
        EXPECT_EQ(outcome.result, Status::Refused) << c.what;
        const std::string shown = ClosedWords(outcome.refusal);
        EXPECT_EQ(shown.substr(0, c.start.size()), c.start) << c.what << ": " << shown;
        EXPECT_EQ(outcome.refusal.what, c.failed) << shown;
        EXPECT_EQ(ChangesBetween(before, FolderContents(disk.Path())), "") << c.what;
    }
}

TEST(AnyPatch, AppliesBehindACopierHeaderAndKeepsIt) {
    const Pair pair;
    const std::string header = RandomBytes(512, 7);
    for (const Kind& k : KINDS) {
        if (k.kind == PatchKind::Ips) continue;  // IPS carries no checksum that could prove a header
        TempFolder folder;
        const std::string patch = folder.Write("hack.patch", k.make(pair.source, pair.target));
        const std::string file = folder.Write("game.smc", header + pair.source);
        const ApplyOutcome outcome = ApplyAnyPatch(patch, file, "", false);
        ASSERT_EQ(outcome.result, Status::Done) << k.name << ": " << outcome.refusal.words;
        EXPECT_EQ(outcome.notes, std::vector<std::string>{"\"" + file +
                                                           "\" starts with a 512-byte copier header: the patch was "
                                                           "applied behind it and the header kept."})
            << k.name;
        EXPECT_TRUE(ReadFile(file) == header + pair.target) << k.name;
        // Once more: the headered file is now patched. A UPS patch works both
        // ways and gives the image back; a BPS patch refuses.
        const ApplyOutcome again = ApplyAnyPatch(patch, file, "", false);
        if (k.kind == PatchKind::Ups) {
            ASSERT_EQ(again.result, Status::Done) << again.refusal.words;
            EXPECT_EQ(again.notes.size(), 2u);
            EXPECT_TRUE(ReadFile(file) == header + pair.source);
        } else {
            EXPECT_EQ(again.result, Status::Refused) << k.name;
            EXPECT_NE(again.refusal.words.find("already patched"), std::string::npos) << again.refusal.words;
            EXPECT_TRUE(ReadFile(file) == header + pair.target);
        }
    }
}

// A patch that works both ways, applied to its own output, gives its input
// back, whether the front knows the output by its checksums (UPS, RUP) or the
// format knows it by its own data (PPF undo bytes, APS GBA target blocks).
TEST(AnyPatch, AReversiblePatchAppliedToItsOutputGivesItsInputBack) {
    const std::string source = RandomBytes(70000, 1);
    std::string target = source;
    target.replace(100, 50, RandomBytes(50, 2));
    target.replace(66000, 9, RandomBytes(9, 3));
    const struct {
        const char* name;
        PatchKind kind;
        const char* article;
    } cases[] = {
        {"hack.ups", PatchKind::Ups, "a UPS"},
        {"hack.ppf", PatchKind::Ppf, "a PPF"},
        {"hack.aps", PatchKind::ApsGba, "an APS (GBA)"},
        {"hack.rup", PatchKind::Rup, "a RUP"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        // Quibo makes no UPS patches: the fixture writes that one.
        const MemorySource from(source), to(target);
        MemorySink made;
        if (c.kind == PatchKind::Ups) {
            made.Write(UpsOf(source, target));
        } else {
            ASSERT_EQ(FormatRowOf(c.kind)->format->Make(from, to, made, {}, {}).status, Status::Done)
                << c.name;
        }
        const std::string patch = folder.Write(c.name, made.Bytes());
        const std::string file = folder.Write("game.gba", target);
        const ApplyOutcome outcome = ApplyAnyPatch(patch, file, folder.File("clean.gba"), false);
        ASSERT_EQ(outcome.result, Status::Done) << c.name << ": " << outcome.refusal.words;
        EXPECT_EQ(outcome.notes, std::vector<std::string>{"\"" + file + "\" is the file this patch makes: " +
                                                           c.article + " patch works both ways, so it was taken back, "
                                                           "and the result is the file the patch was made from."})
            << c.name;
        EXPECT_TRUE(ReadFile(folder.File("clean.gba")) == source) << c.name;
        EXPECT_TRUE(ReadFile(file) == target) << "with an output the file is left alone";
    }
}

TEST(AnyPatch, IgnoreChecksumAppliesToAnotherFileAndSaysSo) {
    const Pair pair;
    TempFolder folder;
    const std::string patch = folder.Write("hack.ups", UpsOf(pair.source, pair.target));
    std::string other = pair.source;
    other[0] ^= 0x55;
    const std::string file = folder.Write("game.sfc", other);
    const ApplyOutcome outcome = ApplyAnyPatch(patch, file, folder.File("out.sfc"), true);
    ASSERT_EQ(outcome.result, Status::Done) << outcome.refusal.words;
    ASSERT_EQ(outcome.notes.size(), 2u);
    EXPECT_TRUE(outcome.notes[0].starts_with("Applied anyway, as asked (checksums ignored): This patch is for a file"))
        << outcome.notes[0];
    EXPECT_TRUE(outcome.notes[1].starts_with("Applied anyway, as asked (checksums ignored): Applying")) << outcome.notes[1];
    std::string expected = pair.target;
    expected[0] ^= 0x55;
    EXPECT_TRUE(ReadFile(folder.File("out.sfc")) == expected);
}

TEST(AnyPatch, CancelWritesNothing) {
    const Pair pair;
    for (const Kind& k : KINDS) {
        TempFolder folder;
        const std::string patch = k.make(pair.source, pair.target);
        const std::string file = folder.Write("game.sfc", pair.source);
        const std::string patchPath = folder.Write("hack", patch);
        const auto before = FolderContents(folder.Path());
        const ApplyOutcome outcome = ApplyAnyPatch(patchPath, file, folder.File("out.sfc"), false,
                                                   [](std::int64_t, std::int64_t) { return false; });
        EXPECT_EQ(outcome.result, Status::Cancelled) << k.name << ": " << outcome.refusal.words;
        EXPECT_EQ(ChangesBetween(before, FolderContents(folder.Path())), "") << k.name;
    }
}

TEST(AnyPatch, QuiboPatchWritesACopyWhenGivenAnOutput) {
    TempFolder folder;
    PatchDocument doc;
    AppendEntry(doc, {"&H2", "65", ""});
    AppendEntry(doc, {"&H6", "66", ""});
    const std::string patch = folder.File("fix.qpt");
    WritePatchFile(patch, BuildPatchText(doc));
    const std::string file = folder.Write("game.bin", "xyz");
    const ApplyOutcome outcome = ApplyAnyPatch(patch, file, folder.File("out.bin"), false);
    ASSERT_EQ(outcome.result, Status::Done) << outcome.refusal.words;
    EXPECT_EQ(ReadFile(folder.File("out.bin")), std::string("xAz\0\0B", 6));
    EXPECT_EQ(ReadFile(file), "xyz");
}

TEST(AnyPatch, PatchedFilePresetIsTheTargetsFolderThePatchsNameAndTheTargetsExtension) {
    EXPECT_EQ(PatchedFilePreset("/roms/game.sfc", "/dl/hack.bps"), "/roms/hack.sfc");
    EXPECT_EQ(PatchedFilePreset("/roms/game", "/dl/fix.v2.bps"), "/roms/fix.v2");
}

TEST(DescribeBytePatch, SaysWhatEachKindHolds) {
    const std::string ips = "PATCH" + HexBytes("000010 0002") + "AB" + HexBytes("000000 0000 0100") + "R" + "EOF" +
                            HexBytes("000105");
    const auto ipsLines = DescribeBytePatch(ips, PatchKind::Ips, "x.ips");
    EXPECT_EQ(std::get<std::vector<std::string>>(ipsLines),
              (std::vector<std::string>{"Format: IPS", "Records: 1", "Runs: 1",
                                        "Output length: the larger of the file's length and 256 bytes, then cut to "
                                        "261 bytes",
                                        "Truncation: 261 bytes"}));
    std::string ups = UpsOf("abcd", "abXd");
    const auto upsLines = std::get<std::vector<std::string>>(DescribeBytePatch(ups, PatchKind::Ups, "x.ups"));
    EXPECT_EQ(upsLines[0], "Format: UPS");
    EXPECT_EQ(upsLines[1], "Input: 4 bytes, CRC32 " + Crc32Text(Crc32("abcd")));
    EXPECT_EQ(upsLines[2], "Output: 4 bytes, CRC32 " + Crc32Text(Crc32("abXd")));
    EXPECT_TRUE(upsLines[3].ends_with("(holds)")) << upsLines[3];
    ups.back() ^= 1;
    EXPECT_TRUE(std::get<std::vector<std::string>>(DescribeBytePatch(ups, PatchKind::Ups, "x.ups"))[3].find(
                    "does not hold") != std::string::npos);
    EXPECT_EQ(std::get<std::string>(DescribeBytePatch("PATCH", PatchKind::Ips, "x.ips")),
              "\"x.ips\" is not a usable IPS patch: the patch ends without its end marker \"EOF\" (the file is "
              "probably incomplete).");
}

std::string QptBytes(const std::vector<PatchEntry>& entries) {
    PatchDocument doc;
    for (const auto& e : entries) AppendEntry(doc, e);
    TempFolder folder;
    WritePatchFile(folder.File("p.qpt"), BuildPatchText(doc));
    return ReadFile(folder.File("p.qpt"));
}

TEST(Convert, QuiboToIpsJoinsAdjacentEntriesAndKeepsTheLaterOfTwo) {
    const struct {
        const char* what;
        std::vector<PatchEntry> entries;
        std::string ips;
    } cases[] = {
        {"no entries", {}, "PATCHEOF"},
        {"adjacent entries in any order make one record",
         {{"&H3", "67", ""}, {"&H1", "65", ""}, {"&H2", "66", ""}, {"&H9", "1", ""}},
         "PATCH" + HexBytes("000000 0003") + "ABC" + HexBytes("000008 0001 01") + "EOF"},
        {"the later of two entries wins", {{"&H1", "65", ""}, {"&H1", "66", ""}}, "PATCH" + HexBytes("000000 0001") + "BEOF"},
        {"the last position IPS reaches", {{"&H1000000", "1", ""}}, "PATCH" + HexBytes("FFFFFF 0001 01") + "EOF"},
    };
    for (const auto& c : cases) {
        const ConvertedIps converted = QuiboToIps(QptBytes(c.entries), "p.qpt");
        EXPECT_EQ(converted.problem, "") << c.what;
        EXPECT_EQ(converted.patch, c.ips) << c.what;
    }
    const struct {
        const char* what;
        std::vector<PatchEntry> entries;
        const char* mentions;
    } refused[] = {
        {"past 16 MiB", {{"&H1000001", "1", ""}}, "past the first 16,777,216 bytes"},
        {"a lone byte at the EOF offset", {{"&H454F47", "1", ""}}, "its offset reads as the end marker"},
        {"a bad entry", {{"&H1", "300", ""}}, "Entry 1"},
    };
    for (const auto& c : refused) {
        const ConvertedIps converted = QuiboToIps(QptBytes(c.entries), "p.qpt");
        EXPECT_NE(converted.problem.find(c.mentions), std::string::npos) << c.what << ": " << converted.problem;
    }
    // With the byte before it in the patch, a record reaches the EOF offset from one byte earlier.
    const ConvertedIps joined = QuiboToIps(QptBytes({{"&H454F46", "1", ""}, {"&H454F47", "2", ""}}), "p.qpt");
    EXPECT_EQ(joined.patch, "PATCH" + HexBytes("454F45 0002 01 02") + "EOF");
}

// Every entry of every stretch, in order, each stretch as large as counted.
std::vector<PatchWrite> AllEntries(const MadeEntryStretches& entries) {
    std::vector<PatchWrite> all;
    for (std::size_t i = 0; i < entries.counts.size(); ++i) {
        std::vector<PatchWrite> stretch;
        if (entries.counts[i] != 0) entries.fill(i, stretch);
        EXPECT_EQ(stretch.size(), entries.counts[i]) << "stretch " << i;
        all.insert(all.end(), stretch.begin(), stretch.end());
    }
    return all;
}

TEST(Convert, IpsToQuiboWritesOneMakerEntryPerByte) {
    const std::string ips = "PATCH" + HexBytes("000004 0002") + "AB" + HexBytes("000000 0000 0003") + "R" +
                            HexBytes("000005 0001") + "C" + "EOF";
    const auto entries = IpsToQuiboEntries(ips, "p.ips");
    EXPECT_EQ(AllEntries(std::get<MadeEntryStretches>(entries)),
              (std::vector<PatchWrite>{{1, 'R'}, {2, 'R'}, {3, 'R'}, {5, 'A'}, {6, 'C'}}));
    const auto truncating = IpsToQuiboEntries("PATCHEOF" + HexBytes("000002"), "p.ips");
    EXPECT_EQ(std::get<std::string>(truncating),
              "\"p.ips\" cuts the file to 2 bytes, and a Quibo patch cannot shorten a file.");
}

// An IPS32 record: a 4-byte offset, then literal bytes or a run.
std::string Ips32Record(std::uint32_t offset, const std::string& bytes, std::uint16_t runLength = 0) {
    std::string record;
    for (int shift = 24; shift >= 0; shift -= 8) record.push_back(static_cast<char>(offset >> shift));
    const auto put16 = [&](std::uint16_t v) {
        record.push_back(static_cast<char>(v >> 8));
        record.push_back(static_cast<char>(v));
    };
    if (runLength != 0) {
        put16(0);
        put16(runLength);
        return record + bytes.substr(0, 1);
    }
    put16(static_cast<std::uint16_t>(bytes.size()));
    return record + bytes;
}

// Records that straddle the places where the entries are gathered in pieces,
// overlap in both orders, lie far out or are runs of 64 KiB give, entry for
// entry, what applying them one after another leaves; and the .qpt written
// from them is the maker's for those entries, as if they had been held at once.
TEST(Convert, IpsToQuiboEntriesAreWhatTheRecordsLeaveByteForByte) {
    std::mt19937 random(7);
    std::string many;
    for (int i = 0; i < 400; ++i) {
        const std::uint32_t offset = static_cast<std::uint32_t>(random() % (6 << 16)) + (i % 3 == 0 ? 0xFFF0 : 0);
        many += i % 4 == 0 ? Ips32Record(offset, RandomBytes(1, i), static_cast<std::uint16_t>(1 + random() % 0xFFFF))
                           : Ips32Record(offset, RandomBytes(1 + random() % 300, i));
    }
    const struct {
        const char* what;
        std::string records;
    } cases[] = {
        {"a record across a piece's end, then one inside it over it", Ips32Record(0xFFFE, "ABCD") + Ips32Record(0xFFFF, "x")},
        {"an earlier record from the piece before, under a later one from this piece",
         Ips32Record(0x1FFF0, std::string(40, 'a')) + Ips32Record(0x20000, "bb") + Ips32Record(0x1FFFF, "cc")},
        {"a run of 64 KiB less one, and a byte far out", Ips32Record(3, "r", 0xFFFF) + Ips32Record(0x7FFF0000, "z")},
        {"hundreds of overlapping records and runs", many},
    };
    const TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ips = "IPS32" + c.records + "EEOF";
        std::map<std::int64_t, std::uint8_t> left;
        ASSERT_EQ(ForEachIpsRecord(ips, [&](const IpsRecord& r) {
                      for (std::uint32_t i = 0; i < r.length; ++i) {
                          left[static_cast<std::int64_t>(r.offset + i + 1)] =
                              static_cast<std::uint8_t>(r.run ? r.fill : r.data[i]);
                      }
                  }),
                  std::nullopt);
        std::vector<PatchWrite> expected;
        for (const auto& [position, value] : left) expected.push_back({static_cast<std::int32_t>(position), value});
        const auto entries = IpsToQuiboEntries(ips, "p.ips");
        ASSERT_TRUE(std::holds_alternative<MadeEntryStretches>(entries)) << std::get<std::string>(entries);
        EXPECT_EQ(AllEntries(std::get<MadeEntryStretches>(entries)), expected);

        const std::string patch = folder.Write("p.ips", ips);
        ASSERT_EQ(ConvertPatchFile(patch, folder.File("p.qpt"), "pw"), std::nullopt);
        ASSERT_TRUE(WriteMadePatch(folder.File("held.qpt"), expected, "pw"));
        EXPECT_TRUE(ReadFile(folder.File("p.qpt")) == ReadFile(folder.File("held.qpt")));
    }
}

TEST(Convert, FilesBothWaysAndRefusesOtherPairs) {
    TempFolder folder;
    const std::string qpt = folder.Write("a.qpt", QptBytes({{"&H2", "66", "x"}, {"&H3", "67", "y"}}));
    EXPECT_EQ(ConvertPatchFile(qpt, folder.File("b.ips"), "pw"), std::nullopt);
    EXPECT_EQ(ReadFile(folder.File("b.ips")), "PATCH" + HexBytes("000001 0002") + "BCEOF");
    EXPECT_EQ(ConvertPatchFile(folder.File("b.ips"), folder.File("c.qpt"), "pw"), std::nullopt);
    PatchDocument expected = MakePatchDocument({{2, 66}, {3, 67}}, "pw");
    EXPECT_EQ(ParsePatchText(ReadPatchFile(folder.File("c.qpt"))).Document, expected);

    folder.Write("d.bps", MakeBpsLinear("abc", "abd"));
    const auto before = FolderContents(folder.Path());
    const auto refused = ConvertPatchFile(folder.File("d.bps"), folder.File("e.ips"), "");
    ASSERT_TRUE(refused);
    EXPECT_EQ(ClosedWords(*refused), "convert turns a Quibo patch (.qpt) into an IPS patch (.ips) or an EBP patch (.ebp), and either "
                       "of those into the other or into a Quibo patch (.qpt); it cannot turn a BPS patch into an IPS "
                       "patch. Nothing was written.");
    EXPECT_TRUE(ConvertPatchFile(qpt, folder.File("e.bin"), "").has_value());
    EXPECT_EQ(ClosedWords(ConvertPatchFile(folder.File("b.ips"), folder.File("e.zip"), "").value_or(Refusal{})),
              "convert turns a Quibo patch (.qpt) into an IPS patch (.ips) or an EBP patch (.ebp), and either of "
              "those into the other or into a Quibo patch (.qpt); it cannot turn an IPS patch into a ZIP archive. "
              "Nothing was written.");
    // An IPS that cuts the file has no EBP form.
    const std::string cutting = folder.Write("cut.ips", "PATCHEOF" + HexBytes("000002"));
    EXPECT_EQ(ClosedWords(ConvertPatchFile(cutting, folder.File("cut.ebp"), "").value_or(Refusal{})),
              "The patch \"" + cutting + "\" cannot become an EBP patch: it cuts the file to a length, which that kind "
              "cannot say. Nothing was written.");
    EXPECT_EQ(ChangesBetween(before, FolderContents(folder.Path())), "cut.ips appeared");
}

// EBP goes through IPS both ways: a .qpt becomes an EBP patch, that EBP
// becomes IPS and .qpt again, each with the same writes.
TEST(Convert, EbpGoesBothWaysThroughIps) {
    TempFolder folder;
    const std::string qpt = folder.Write("a.qpt", QptBytes({{"&H2", "66", "x"}, {"&H3", "67", "y"}}));
    ASSERT_EQ(ConvertPatchFile(qpt, folder.File("b.ebp"), ""), std::nullopt);
    const std::string ebp = ReadFile(folder.File("b.ebp"));
    EXPECT_TRUE(ebp.starts_with("PATCH" + HexBytes("000001 0002") + "BCEOF{")) << ebp;
    EXPECT_EQ(DetectPatchKind(ebp), PatchKind::Ebp);
    ASSERT_EQ(ConvertPatchFile(folder.File("b.ebp"), folder.File("c.ips"), ""), std::nullopt);
    EXPECT_EQ(ReadFile(folder.File("c.ips")), "PATCH" + HexBytes("000001 0002") + "BCEOF");
    ASSERT_EQ(ConvertPatchFile(folder.File("b.ebp"), folder.File("d.qpt"), "pw"), std::nullopt);
    EXPECT_EQ(ParsePatchText(ReadPatchFile(folder.File("d.qpt"))).Document, MakePatchDocument({{2, 66}, {3, 67}}, "pw"));
}

// The patch was written before the fix was tried: the note must not say that nothing was.
TEST(AfterApply, AFixThatFailsSaysThePatchItselfWasApplied) {
    TempFolder folder;
    ApplyOutcome outcome;
    FixChecksumsAfterApply(outcome, folder.File("gone.gb"));
    ASSERT_EQ(outcome.notes.size(), 1u);
    const std::string& note = outcome.notes[0];
    EXPECT_EQ(note.rfind("The checksums of \"" + folder.File("gone.gb") + "\" could not be set: ", 0), 0u) << note;
    EXPECT_TRUE(note.ends_with(". The patch itself was applied.")) << note;
    EXPECT_EQ(note.find("othing was written"), std::string::npos) << note;
}

}  // namespace
}  // namespace quibo

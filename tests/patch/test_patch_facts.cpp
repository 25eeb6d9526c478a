// SPDX-License-Identifier: MIT
// What a patch needs and makes, whether a file is the one it is for (the
// copier-header heuristic of IPS both ways), and patches applied in a row and
// merged into one.
#include "common/crc32.h"
#include "common/number_text.h"
#include "common/win1252.h"
#include "formats/bps.h"
#include "formats/byte_stream.h"
#include "formats/format_table.h"
#include "formats/ips.h"
#include "formats/qpt_format.h"
#include "patch/any_patch.h"
#include "patch/patch_facts.h"
#include "patch/apply_plan.h"
#include "patch/patch_merge.h"
#include "patch/patch_stack.h"
#include "console/console_fixtures.h"
#include "dat/dat_fixtures.h"
#include "dat/dat_library.h"
#include "support/patch_fixtures.h"
#include "snes/image_fixtures.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace quibo {
namespace {

using test::RandomBytes;
using test::ReadFile;
using test::TempFolder;
using test::UpsOf;

// Checks what is reported about a patch and what applying it gives, on images generated from fixed
// seeds, so that the tests can work out the expected checksums and byte ranges themselves. Each
// test builds its own Files, makes patches from the strings in it and hands over paths or, in one
// case, the patch bytes. The facts tests compare report lines, verdicts and DAT names, and the
// stack tests compare the bytes that come out. Order matters in a stack, because each step works
// on the output of the step before.
constexpr std::size_t IMAGE_SIZE = 32 * 1024;

// Works on its own copy and swaps in as many bytes as it takes out, so the length stays the same
// as long as at + count lies within the string. A start past the end would throw
// std::out_of_range.
std::string Changed(std::string bytes, std::size_t at, std::size_t count, unsigned seed) {
    bytes.replace(at, count, RandomBytes(count, seed));
    return bytes;
}

// A Quibo patch whose entries write 1 at each of `offsets`.
std::string QptText(const std::vector<std::string>& offsets) {
    PatchDocument doc;
    doc.Name = "facts";
    for (const std::string& offset : offsets) AppendEntry(doc, {offset, "1", ""});
    return EncodeWindows1252(BuildPatchText(doc));
}

// A line has to equal the text as a whole; a line that merely contains it does not count.
bool Has(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line == text; });
}

// Members are initialised in the order they are declared, and target and headered both read
// source, so source has to stay above them. The target differs from the source only within
// 0x1000-0x103F. The headered image is 512 zero bytes and then the source, 33,280 bytes in all.
struct Files {
    TempFolder folder;
    std::string source = RandomBytes(IMAGE_SIZE, 1);
    std::string target = Changed(source, 0x1000, 0x40, 2);
    std::string headered = std::string(512, '\0') + source;
};

TEST(PatchFacts, EachKindSaysWhatItNeedsMakesAndWrites) {
    Files f;
    const std::string crcOf = Crc32Text(Crc32(f.source));
    const struct {
        const char* name;
        std::string patch;
        std::vector<std::string> lines;
    } cases[] = {
        {"a.bps", MakeBpsLinear(f.source, f.target, "by me"),
         {"Kind: BPS", "Needs: 32,768 bytes, CRC32 " + crcOf,
          "Makes: 32,768 bytes, CRC32 " + Crc32Text(Crc32(f.target)), "Metadata: by me"}},
        {"a.ups", UpsOf(f.source, f.target), {"Kind: UPS", "Needs: 32,768 bytes, CRC32 " + crcOf}},
        {"a.ips", *MakeIps(f.source, f.target),
         {"Kind: IPS", "Needs: no checksum: Quibo cannot tell whether a file is the right one",
          "Writes: 1 stretch within 0x001000-0x00103F"}},
        // A Quibo patch's offsets are 1-based: &H1001 is the byte at 0x001000.
        {"a.qpt", QptText({"&H1001", "&H1002", "&H2000", "&H1001"}),
         {"Kind: Quibo", "Needs: no checksum: Quibo cannot tell whether a file is the right one",
          "Writes: 2 stretches within 0x001000-0x001FFF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PatchFactList facts = PatchFactLines(f.folder.Write(c.name, c.patch));
        ASSERT_EQ(facts.problem, "");
        for (const std::string& line : c.lines) EXPECT_TRUE(Has(facts.lines, line)) << line;
    }
    const PatchFactList broken = PatchFactLines(f.folder.Write("b.bps", "BPS1\x01"));
    EXPECT_NE(broken.problem, "");
}

// The applier's facts: what a user picks a file by, each fact once, and the
// patch's own words; the format's structure is left to `show`.
TEST(PatchFacts, PlainFactsKeepThePatchsOwnWordsAndLeaveTheStructure) {
    Files f;
    FormatMakeOptions options;
    options.fields = {{"title", "Harder Hack"}, {"author", "Ann"}, {"description", "Makes it harder"}};
    options.sourceName = "game.sfc";
    options.targetName = "hack.sfc";
    const auto made = [&](PatchKind kind) {
        const MemorySource from(f.source), to(f.target);
        MemorySink patch;
        EXPECT_EQ(FormatRowOf(kind)->format->Make(from, to, patch, options, {}).status, Status::Done);
        return patch.Bytes();
    };
    const struct {
        const char* name;
        std::string patch;
        std::vector<std::string> own;     // shown in both
        std::vector<std::string> detail;  // shown in full only
    } cases[] = {
        {"a.bps", MakeBpsLinear(f.source, f.target, "by Ann"), {"Metadata: by Ann"},
         {"Source: 32,768 bytes, CRC32 " + Crc32Text(Crc32(f.source))}},
        {"b.bps", MakeBpsLinear(f.source, f.target), {}, {"Metadata: none"}},
        {"a.xdelta", made(PatchKind::Xdelta), {"Target name: hack.sfc", "Source name: game.sfc"}, {"Code table: default"}},
        {"a.ebp", made(PatchKind::Ebp), {"Title: Harder Hack", "Author: Ann", "Description: Makes it harder"},
         {"Records: 1"}},
        {"a.ppf", made(PatchKind::Ppf), {"Description: Makes it harder"}, {"Undo data: yes", "FILE_ID.DIZ: none"}},
        {"a.rup", made(PatchKind::Rup), {"Author: Ann", "Title: Harder Hack", "Description: Makes it harder"},
         {"Version: none", "Files: 1"}},
        {"a.dps", made(PatchKind::Dps), {"Name: Harder Hack", "Author: Ann"}, {"Version: none", "Stability: stable"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = f.folder.Write(c.name, c.patch);
        const PatchFactList full = PatchFactLines(path);
        const PatchFactList plain = PatchFactLines(path, nullptr, FactDetail::Plain);
        ASSERT_EQ(plain.problem, "");
        for (const std::string& line : c.own) {
            EXPECT_TRUE(Has(plain.lines, line)) << line;
            EXPECT_TRUE(Has(full.lines, line)) << line;
        }
        for (const std::string& line : c.detail) {
            EXPECT_FALSE(Has(plain.lines, line)) << line;
            EXPECT_TRUE(Has(full.lines, line)) << line;
        }
        // The kind, what it needs and what it makes lead both, once each.
        ASSERT_GE(plain.lines.size(), 3u);
        EXPECT_EQ(plain.lines[0], full.lines[0]);
        for (const char* label : {"Kind: ", "Needs: ", "Makes: "}) {
            EXPECT_EQ(std::count_if(plain.lines.begin(), plain.lines.end(),
                                    [&](const std::string& line) { return line.starts_with(label); }),
                      1)
                << label;
        }
        EXPECT_EQ(plain.lines.size(), 3 + c.own.size() + (plain.writes.empty() ? 0 : 1));
    }
}

TEST(PatchFacts, TheMatchLineForEachWayAFileStands) {
    Files f;
    const std::string other = RandomBytes(IMAGE_SIZE, 9);
    const std::string bps = f.folder.Write("a.bps", MakeBpsLinear(f.source, f.target));
    const std::string ups = f.folder.Write("a.ups", UpsOf(f.source, f.target));
    // Writes in the middle only: made for a headerless image.
    const std::string middle = f.folder.Write("m.ips", *MakeIps(f.source, f.target));
    // Writes in the first 512 bytes of a headered file: made for one.
    const std::string early = f.folder.Write("e.ips", *MakeIps(f.headered, Changed(f.headered, 0x10, 4, 3)));
    const struct {
        std::string patch;
        std::string file;
        MatchResult result;
        std::string says;
        bool offer;
    } cases[] = {
        {bps, f.source, MatchResult::Matches, "is the file this patch is for.", false},
        {bps, f.headered, MatchResult::MatchesBehindHeader, "behind its 512-byte copier header", false},
        {bps, f.target, MatchResult::AlreadyPatched, "is already patched", false},
        {ups, f.target, MatchResult::AlreadyPatched, "takes it back", false},
        {bps, other, MatchResult::DoesNotMatch, "CRC32 " + Crc32Text(Crc32(other)), false},
        {bps, other, MatchResult::DoesNotMatch, "CRC32 " + Crc32Text(Crc32(f.source)), false},
        {middle, f.headered, MatchResult::CannotTell, "made for a headerless image", true},
        {early, f.headered, MatchResult::CannotTell, "made for an image with a copier header", false},
        {middle, f.source, MatchResult::CannotTell, "cannot tell", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const MatchFacts match = MatchLine(c.patch, f.folder.Write("file.bin", c.file));
        EXPECT_EQ(match.result, c.result) << match.line;
        EXPECT_NE(match.line.find(c.says), std::string::npos) << match.line;
        EXPECT_EQ(match.offerBehindHeader, c.offer);
    }
    // A file or a patch that cannot be read: the line names it and says why, as
    // a match line that writes nothing, without the closing of an apply's refusal.
    const std::string cut = f.folder.Write("cut.bps", ReadFile(bps).substr(0, 10));
    for (const auto& [patch, file, names] : {std::tuple{bps, f.folder.File("missing.bin"), "missing.bin"},
                                             std::tuple{cut, f.folder.Write("file.bin", f.source), "cut.bps"}}) {
        const MatchFacts match = MatchLine(patch, file);
        EXPECT_EQ(match.result, MatchResult::Unreadable) << names;
        EXPECT_NE(match.line.find(names), std::string::npos) << names << ": " << match.line;
        EXPECT_FALSE(match.line.ends_with("Nothing was written.")) << match.line;
    }
}

TEST(PatchFacts, TheDatsNameTheDumpThePatchIsForAndTheFile) {
    Files f;
    const std::string europe = RandomBytes(IMAGE_SIZE, 7);
    f.folder.Write("snes.dat", test::TextDat("Nintendo - SNES", {{"Game (USA)", f.source}, {"Game (Europe)", europe}}));
    const DatLibrary dats = DatLibrary::Load({f.folder.File("snes.dat")}, "");
    const std::string bps = f.folder.Write("a.bps", MakeBpsLinear(f.source, f.target));
    const PatchFactList facts = PatchFactLines(bps, &dats);
    EXPECT_TRUE(Has(facts.lines, "Made for: 'Game (USA)' (Nintendo - SNES)"));
    const struct {
        std::string file;
        const char* names;
    } cases[] = {
        {europe, "This patch is for 'Game (USA)' (Nintendo - SNES); this file is 'Game (Europe)' (Nintendo - SNES)."},
        {f.source, "This patch is for 'Game (USA)' (Nintendo - SNES), and so is this file."},
        {RandomBytes(100, 8), "This patch is for 'Game (USA)' (Nintendo - SNES); this file is not in the DATs."},
        // The match line says the patch goes behind the header; the names add nothing that gainsays it.
        {f.headered, "This patch is for 'Game (USA)' (Nintendo - SNES), and so is this file."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchLine(bps, f.folder.Write("file.sfc", c.file), &dats).names, c.names);
    }
    const MatchFacts behind = MatchLine(bps, f.folder.Write("file.sfc", f.headered), &dats);
    EXPECT_EQ(behind.result, MatchResult::MatchesBehindHeader);
    EXPECT_FALSE(behind.offerBehindHeader);

    // An iNES header is no copier header the apply goes behind: the names say to take it off.
    const std::string nesDump = RandomBytes(0x6000, 11);
    f.folder.Write("nes.xml", test::XmlDat("Nintendo - NES", {{"Nes Game (USA)", nesDump}}, "No-Intro_NES.xml"));
    const DatLibrary nesDats = DatLibrary::Load({f.folder.File("nes.xml")}, "");
    const std::string nesPatch = f.folder.Write("n.bps", MakeBpsLinear(nesDump, Changed(nesDump, 0x100, 4, 12)));
    const MatchFacts nes = MatchLine(nesPatch, f.folder.Write("game.nes", test::InesHeader() + nesDump), &nesDats);
    EXPECT_EQ(nes.result, MatchResult::DoesNotMatch);
    EXPECT_EQ(nes.names, "This patch is for 'Nes Game (USA)' (Nintendo - NES), and so is this file. The patch is for "
                         "the headerless dump and this file carries a header of 16 bytes before it: take the header "
                         "off first.");
}

// The names come from the sums the plan took: a file whose body changed
// after it was planned is named as it was then, read no further than its header.
TEST(PatchFacts, TheDatsNameTheFileByThePlansSums) {
    TempFolder folder;
    const std::string dump = RandomBytes(0x6000, 11);
    folder.Write("nes.xml", test::XmlDat("Nintendo - NES", {{"Nes Game (USA)", dump}}, "No-Intro_NES.xml"));
    const DatLibrary dats = DatLibrary::Load({folder.File("nes.xml")}, "");
    const std::string patch = folder.Write("n.bps", MakeBpsLinear(dump, Changed(dump, 0x100, 4, 12)));
    const struct {
        const char* what;
        std::string file;
        std::size_t header;
    } cases[] = {
        {"the dump itself", dump, 0},
        {"behind an iNES header", test::InesHeader() + dump, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = folder.Write("game.nes", c.file);
        ApplyRequest request{{patch}, {}, file, {}, false};
        request.outputLater = true;
        request.skippers = std::shared_ptr<const std::vector<Skipper>>(std::shared_ptr<void>(), &dats.Skippers());
        const ApplyPlan plan = PlanApply(request);
        const std::string before = MatchLine(plan, &dats).names;
        ASSERT_NE(before.find("and so is this file"), std::string::npos) << before;
        folder.Write("game.nes", Changed(c.file, c.header + 0x1000, 0x1000, 3));
        EXPECT_EQ(MatchLine(plan, &dats).names, before);
    }
}

TEST(PatchFacts, AnIpsAppliedBehindTheHeaderWhenAsked) {
    Files f;
    const std::string patch = *MakeIps(f.source, f.target);
    const std::string file = f.folder.Write("h.sfc", f.headered);
    const std::string out = f.folder.File("out.sfc");
    ApplyPlan plan = PlanApply(ApplyRequest{{f.folder.Write("p.ips", patch)}, {}, file, out, true});
    ASSERT_EQ(ExecutePlan(plan).result, Status::Done);
    EXPECT_EQ(ReadFile(out), std::string(512, '\0') + f.target);
}

TEST(PatchStack, AppliesInOrderRefusesAFailingStepAndNamesOverlaps) {
    Files f;
    const std::string first = Changed(f.source, 0x1000, 0x100, 4);    // a translation
    const std::string second = Changed(first, 0x10F0, 0x20, 5);       // a fix on top, overlapping it
    const std::string ips = f.folder.Write("1.ips", *MakeIps(f.source, first));
    const std::string bps = f.folder.Write("2.bps", MakeBpsLinear(first, second));
    const std::string file = f.folder.Write("game.sfc", f.source);
    const std::string out = f.folder.File("out.sfc");

    std::vector<std::string> overlaps;
    const auto heard = [&](const std::vector<std::string>& told) {
        overlaps = told;
        return !told.empty();  // stopped when told nothing: asserted below not to happen
    };
    const ApplyOutcome applied = ApplyPatchStack({ips, bps}, file, out, false, heard);
    ASSERT_EQ(applied.result, Status::Done) << applied.refusal.words;
    EXPECT_EQ(ReadFile(out), second);
    EXPECT_EQ(ReadFile(file), f.source);
    EXPECT_EQ(overlaps, std::vector<std::string>{"patches 1 and 2 both write 0x0010F0-0x0010FF"});
    // Stopped when told of them: nothing is written.
    const std::string stopped = f.folder.File("stopped.sfc");
    EXPECT_EQ(ApplyPatchStack({ips, bps}, file, stopped, false, [](const auto&) { return false; }).result,
              Status::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(stopped));

    // Each step is checked on what the steps before made: a BPS made for the
    // clean file fails in the middle, and one given twice finds its own output.
    const std::string clean = f.folder.Write("c.bps", MakeBpsLinear(f.source, second));
    const struct {
        std::vector<std::string> order;
        std::string step;
    } failing[] = {
        {{bps, ips}, "Patch 1 of 2 (\"" + bps + "\")"},
        {{ips, clean, ips}, "Patch 2 of 3 (\"" + clean + "\")"},
        {{ips, bps, bps}, "Patch 3 of 3 (\"" + bps + "\")"},
    };
    for (const auto& c : failing) {
        const ApplyOutcome refused = ApplyPatchStack(c.order, file, out, false);
        EXPECT_EQ(refused.result, Status::Refused);
        EXPECT_EQ(refused.refusal.words.rfind(c.step, 0), 0u) << refused.refusal.words;
        EXPECT_EQ(ReadFile(out), second);  // the earlier result stands: nothing was written
    }
}

// Asked before a stack is written: the patches by name, and the checksum
// bytes a fix computes again listed apart, which are no reason to ask.
TEST(PatchStack, OverlapsNameThePatchesAndSetTheChecksumsApart) {
    TempFolder folder;
    const std::string clean = test::Fixed(test::SnesImage(512 * 1024, test::LOROM_HEADER, false), "game.sfc");
    const std::string first = test::Fixed(Changed(clean, 0x1000, 0x100, 4), "game.sfc");
    const std::string second = test::Fixed(Changed(first, 0x10F0, 0x20, 5), "game.sfc");
    const std::string ips = folder.Write("tr.ips", *MakeIps(clean, first));
    const std::string bps = folder.Write("fix.bps", MakeBpsLinear(first, second));
    ApplyPlan plan = PlanApply(ApplyRequest{{ips, bps}, {}, folder.Write("game.sfc", clean), folder.File("out.sfc")});
    const StackRun run = RunPlanInMemory(plan);
    ASSERT_EQ(run.outcome.result, Status::Done) << run.outcome.refusal.words;
    const std::vector<std::string> names{"tr.ips", "fix.bps"};
    const StackOverlapReport fixing = ReportStackOverlaps(run, names, true, "game.sfc");
    EXPECT_EQ(fixing.conflicts, std::vector<std::string>{"\"tr.ips\" and \"fix.bps\" both write 0x0010F0-0x0010FF"});
    ASSERT_FALSE(fixing.checksums.empty()) << "both patches set the checksum and its complement";
    for (const std::string& line : fixing.checksums) {
        EXPECT_TRUE(line.starts_with("\"tr.ips\" and \"fix.bps\" at 0x007FD")) << line;
        EXPECT_TRUE(line.ends_with(": both set the checksum, which is computed again.")) << line;
    }
    // Without the fix the later patch's checksum is what stays: an overlap like any other.
    const StackOverlapReport keeping = ReportStackOverlaps(run, names, false, "game.sfc");
    EXPECT_EQ(keeping.conflicts.size(), 1 + fixing.checksums.size());
    EXPECT_TRUE(keeping.checksums.empty());
}

TEST(PatchStack, AMergedPatchDoesWhatTheStackDoes) {
    Files f;
    const std::string first = Changed(f.source, 0x1000, 0x100, 4);
    const std::string second = Changed(first, 0x2000, 0x20, 5) + "grown";
    const std::string ips = f.folder.Write("1.ips", *MakeIps(f.source, first));
    const std::string bps = f.folder.Write("2.bps", MakeBpsLinear(first, second));
    const std::string file = f.folder.Write("game.sfc", f.source);
    for (const char* name : {"all.bps", "all.ips", "all.rup"}) {
        SCOPED_TRACE(name);
        const std::string merged = f.folder.File(name);
        const MakeOutcome made = MergePatchStack({ips, bps}, file, merged);
        ASSERT_EQ(made.result, Status::Done) << made.refusal.words;
        const std::string out = f.folder.File(std::string("out-") + name);
        ASSERT_EQ(ApplyAnyPatch(merged, file, out, false).result, Status::Done);
        EXPECT_EQ(ReadFile(out), second);
    }
    EXPECT_EQ(MergePatchStack({ips, bps}, file, f.folder.File("all.qpt")).result, Status::Refused);
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// Every row of the table that makes and applies, through the front with real
// files: made from a pair, described, applied to give the target; applied to
// the target, refused as already patched or taken back where the patch can
// tell; a wrong file and a patch cut short refused with every file as it was;
// the IPS round trip where the row offers it. A new row is tried here by
// being in the table.
#include "common/bytes.h"
#include "common/file_io.h"
#include "formats/format_table.h"
#include "formats/ips.h"
#include "patch/any_patch.h"
#include "patch/apply_plan.h"
#include "patch/patch_facts.h"
#include "qpt/qpt_make.h"
#include "support/patch_fixtures.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quibo {
namespace {

using test::ChangesBetween;
using test::FolderContents;
using test::RandomBytes;
using test::TempFolder;

// The original and what a hack makes of it: bytes changed here and there,
// and, where the row takes files of different lengths, a grown tail.
struct Pair {
    std::string source, target;
};

Pair PairFor(const FormatRow& row) {
    Pair pair;
    pair.source = RandomBytes(96 << 10, 7);
    // An APS patch for the N64 is made from an N64 image: it starts as one, big-endian.
    if (row.kind == PatchKind::ApsN64) pair.source.replace(0, 4, "\x80\x37\x12\x40", 4);
    pair.target = pair.source;
    for (std::size_t at : {0x100u, 0x4000u, 0x9001u, 0x17FF0u}) pair.target[at] ^= 0x5A;
    pair.target.replace(0x2000, 600, RandomBytes(600, 8));
    if (row.kind != PatchKind::Quibo) pair.target += RandomBytes(3000, 9);
    return pair;
}

// What the front makes of applying `patch` to `file`, written to `out`.
ApplyOutcome Apply(const std::string& patch, const std::string& file, const std::string& out) {
    return ApplyAnyPatch(patch, file, out, false);
}

std::string Make(const FormatRow& row, const Pair& pair, TempFolder& folder) {
    const std::string original = folder.Write("original.bin", pair.source);
    const std::string modified = folder.Write("modified.bin", pair.target);
    const std::string patch = folder.File("hack." + std::string(row.extensions.front()));
    if (row.kind == PatchKind::Quibo) {
        EXPECT_TRUE(MakePatchFile(original, modified, patch, ""));
    } else {
        const MakeOutcome made = MakeBytePatchFile(row.kind, FormatMakeOptions{}, original, modified, patch);
        EXPECT_EQ(made.result, Status::Done) << made.refusal.words;
    }
    return patch;
}

TEST(FrontConformance, EveryRowThatMakesAndAppliesGoesThroughTheFront) {
    for (const FormatRow& row : FormatRows()) {
        if (!row.Offers(OFFERS_MAKE | OFFERS_APPLY)) continue;
        SCOPED_TRACE(std::string(row.id));
        TempFolder folder;
        const Pair pair = PairFor(row);
        const std::string patch = Make(row, pair, folder);
        ASSERT_TRUE(FileExists(patch));
        const std::string bytes = ReadWholeFile(patch);

        // Described, as what it is.
        const PatchFactList facts = PatchFactLines(patch);
        ASSERT_EQ(facts.problem, "");
        ASSERT_FALSE(facts.lines.empty());
        EXPECT_EQ(facts.lines.front(), "Kind: " + std::string(row.name));

        // Applied to the original, into a new file: the target.
        const std::string file = folder.Write("game.bin", pair.source);
        const ApplyOutcome applied = Apply(patch, file, folder.File("out.bin"));
        ASSERT_EQ(applied.result, Status::Done) << applied.refusal.words;
        EXPECT_TRUE(ReadWholeFile(folder.File("out.bin")) == pair.target);

        // Applied to the target: already patched, or taken back, where the patch can tell.
        const std::string patchedFile = folder.Write("patched.bin", pair.target);
        const MatchFacts match = MatchLine(patch, patchedFile);
        if (match.result == MatchResult::AlreadyPatched) {
            const auto before = FolderContents(folder.Path());
            const ApplyOutcome again = Apply(patch, patchedFile, folder.File("again.bin"));
            if (again.result == Status::Done) {
                EXPECT_TRUE(ReadWholeFile(folder.File("again.bin")) == pair.source) << "taken back, it gives the original";
            } else {
                EXPECT_NE(again.refusal.words.find("is already patched"), std::string::npos) << again.refusal.words;
                EXPECT_EQ(ChangesBetween(before, FolderContents(folder.Path())), "");
            }
        }

        // A wrong file, where the patch can tell, and the patch cut short: refused, nothing written.
        const std::string wrong = folder.Write("wrong.bin", RandomBytes(pair.source.size() + 1, 10));
        // Cut short by its last byte; a .qpt patch, a text with no end mark, by its second half.
        const std::size_t kept = row.kind == PatchKind::Quibo ? bytes.size() / 2 : bytes.size() - 1;
        const std::string cut = folder.Write("cut." + std::string(row.extensions.front()), bytes.substr(0, kept));
        const auto before = FolderContents(folder.Path());
        if (MatchLine(patch, wrong).result == MatchResult::DoesNotMatch) {
            const ApplyOutcome refused = Apply(patch, wrong, folder.File("none.bin"));
            EXPECT_EQ(refused.result, Status::Refused);
            EXPECT_EQ(refused.refusal.what, Failed::WrongFile) << refused.refusal.words;
            EXPECT_TRUE(refused.refusal.overridable) << refused.refusal.words;
        }
        const ApplyOutcome shortened = Apply(cut, file, folder.File("none.bin"));
        EXPECT_EQ(shortened.result, Status::Refused);
        EXPECT_EQ(ChangesBetween(before, FolderContents(folder.Path())), "");

        // Through IPS and back, where the row converts.
        if (row.format != nullptr && row.Offers(OFFERS_CONVERT_FROM)) {
            const std::optional<std::string> ips = row.format->ToIps(bytes);
            ASSERT_TRUE(ips.has_value());
            const PatchOutput viaIps = ApplyIps(*ips, pair.source);
            EXPECT_TRUE(viaIps.bytes == pair.target) << viaIps.refusal.words;
            if (row.Offers(OFFERS_CONVERT_TO)) {
                const std::optional<std::string> back = row.format->FromIps(*ips);
                ASSERT_TRUE(back.has_value());
                const ApplyOutcome roundTrip = Apply(folder.Write("back." + std::string(row.extensions.front()), *back),
                                                     file, folder.File("back.bin"));
                ASSERT_EQ(roundTrip.result, Status::Done) << roundTrip.refusal.words;
                EXPECT_TRUE(ReadWholeFile(folder.File("back.bin")) == pair.target);
            }
        }
    }
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// BDF: hand-built patches of both variants through the reader and the
// applier, every defect the reader knows, truncation everywhere, patches made
// of random and hack-like pairs and of moved and approximately equal blocks,
// and Debian's bsdiff and bspatch both ways.
#include "formats/bdf.h"
#include "hack_pair.h"
#include "support/patch_fixtures.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace quibo {
namespace {

std::string Bz(std::string_view bytes) {
    std::string out(bytes.size() + bytes.size() / 100 + 1024, '\0');
    auto length = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(bytes.data()),
                                       static_cast<unsigned>(bytes.size()), 9, 0, 0),
              BZ_OK);
    out.resize(length);
    return out;
}

std::string Num(std::int64_t value) {
    std::string bytes(8, '\0');
    WriteBdfNumber(value, bytes.data());
    return bytes;
}

// One control triple and its bytes: `diff` is added to the source at the
// cursor, `extra` is copied, then the cursor moves by `seek`.
struct Step {
    std::string diff, extra;
    std::int64_t seek = 0;
};

std::string Control(const std::vector<Step>& runs) {
    std::string control;
    for (const Step& run : runs) {
        control += Num(static_cast<std::int64_t>(run.diff.size())) + Num(static_cast<std::int64_t>(run.extra.size())) +
                   Num(run.seek);
    }
    return control;
}

std::uint64_t Made(const std::vector<Step>& runs) {
    std::uint64_t size = 0;
    for (const Step& run : runs) size += run.diff.size() + run.extra.size();
    return size;
}

std::string Bdf40(const std::vector<Step>& runs, std::int64_t targetSize = -1) {
    std::string diff, extra;
    for (const Step& run : runs) {
        diff += run.diff;
        extra += run.extra;
    }
    const std::string control = Bz(Control(runs)), packedDiff = Bz(diff), packedExtra = Bz(extra);
    return std::string(BDF_MAGIC) + Num(static_cast<std::int64_t>(control.size())) +
           Num(static_cast<std::int64_t>(packedDiff.size())) +
           Num(targetSize < 0 ? static_cast<std::int64_t>(Made(runs)) : targetSize) + control + packedDiff + packedExtra;
}

std::string Bdf43(const std::vector<Step>& runs, std::int64_t targetSize = -1) {
    std::string stream;
    for (const Step& run : runs) stream += Control({run}) + run.diff + run.extra;
    return std::string(BDF43_MAGIC) + Num(targetSize < 0 ? static_cast<std::int64_t>(Made(runs)) : targetSize) +
           Bz(stream);
}

struct Applied {
    Status status;
    std::string bytes, problem;
};

Applied Apply(std::string_view patch, std::string_view source) {
    MemorySource in(source);
    MemorySink out;
    const FormatApplyResult result = BdfPatchFormat().Apply(patch, in, out, {}, {});
    return Applied{result.status, out.Take(), result.refusal.words};
}

std::string DefectOf(std::string_view patch) {
    const auto described = BdfPatchFormat().Describe(patch);
    const auto* defect = std::get_if<std::string>(&described);
    return defect != nullptr ? *defect : std::string();
}

TEST(BdfNumber, SignMagnitudeEdges) {
    const struct {
        std::int64_t value;
        const char* hex;
    } cases[] = {
        {0, "00 00 00 00 00 00 00 00"},
        {1, "01 00 00 00 00 00 00 00"},
        {-1, "01 00 00 00 00 00 00 80"},
        {0x0123456789ABCDEF, "EF CD AB 89 67 45 23 01"},
        {INT64_MAX, "FF FF FF FF FF FF FF 7F"},
        {-INT64_MAX, "FF FF FF FF FF FF FF FF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Num(c.value), test::HexBytes(c.hex)) << c.value;
        EXPECT_EQ(ReadBdfNumber(test::HexBytes(c.hex).data()), c.value) << c.hex;
    }
    // Negative zero, which no writer makes, reads as zero.
    EXPECT_EQ(ReadBdfNumber(test::HexBytes("00 00 00 00 00 00 00 80").data()), 0);
}

TEST(BdfApply, BuildsTheTargetInBothVariants) {
    const std::string source = "ABCDEFGHIJ";
    const struct {
        const char* what;
        std::vector<Step> runs;
        std::string target;
    } cases[] = {
        {"diff bytes are added to the source's", {{std::string("\0\0\x01\0", 4), "", 0}}, "ABDD"},
        {"extra bytes are copied", {{"", "xyz", 0}}, "xyz"},
        {"a seek moves the source cursor after the diff run",
         {{std::string(2, '\0'), "-", 3}, {std::string(2, '\0'), "", 0}}, "AB-FG"},
        {"a backward seek", {{std::string(3, '\0'), "", -3}, {std::string(3, '\0'), "", 0}}, "ABCABC"},
        {"past the source's end the diff bytes stand as they are",
         {{"", "", 8}, {std::string("\0\0\0a", 4), "", 0}}, std::string("IJ\0a", 4)},
        {"before the source's start too", {{"", "", -2}, {std::string("pq\0", 3), "", 0}}, "pqA"},
        {"nothing at all", {}, ""},
    };
    for (const auto& c : cases) {
        for (const bool endsley : {false, true}) {
            const std::string patch = endsley ? Bdf43(c.runs) : Bdf40(c.runs);
            EXPECT_EQ(DefectOf(patch), "") << c.what;
            const Applied applied = Apply(patch, source);
            EXPECT_EQ(applied.status, Status::Done) << c.what << " " << applied.problem;
            EXPECT_EQ(applied.bytes, c.target) << c.what << (endsley ? " (BSDIFF43)" : " (BSDIFF40)");
        }
    }
}

TEST(BdfDescribe, StatesSizesAndThatNothingIsChecked) {
    const std::string patch = Bdf40({{std::string(4, '\0'), "xy", 2}, {std::string(3, '\0'), "", 0}});
    const auto described = BdfPatchFormat().Describe(patch);
    ASSERT_TRUE(std::holds_alternative<PatchFacts>(described)) << std::get<std::string>(described);
    const PatchFacts& facts = std::get<PatchFacts>(described);
    EXPECT_EQ(facts.needs.targetSize, 9u);
    EXPECT_FALSE(facts.needs.sourceSize || facts.needs.sourceCrc || facts.needs.targetCrc || facts.needs.sourceMd5);
    EXPECT_TRUE(facts.needs.otherChecks.empty());
    const std::vector<std::string> expected = {
        "Variant: BSDIFF40",
        "Target: 9 bytes",
        "Reads the source up to: 9 bytes",
        "Control triples: 2",
        "Diff bytes: 7 bytes, extra bytes: 2 bytes",
        "Checks: none (a BDF patch carries no checksum of either file)",
    };
    EXPECT_EQ(facts.lines, expected);
    // bsdiff reads only inside the file it was made from: a shorter file is another one.
    EXPECT_EQ(BdfPatchFormat().CheckAgainst(patch, MemorySource("123456789")), std::nullopt);
    const auto shorter = BdfPatchFormat().CheckAgainst(patch, MemorySource("12345678"));
    ASSERT_TRUE(shorter);
    EXPECT_EQ(*shorter, "is probably not the file this patch was made for: the patch reads 9 bytes of it, and it "
                        "has only 8.");
    const Applied applied = Apply(patch, "123456789");
    EXPECT_EQ(applied.status, Status::Done);
}

TEST(BdfDescribe, RefusesEveryDefect) {
    const std::string good = Bdf40({{std::string(2, '\0'), "x", 0}});
    const std::string control = Bz(Control({{std::string(2, '\0'), "x", 0}}));
    const auto header40 = [](std::int64_t c, std::int64_t d, std::int64_t n) {
        return std::string(BDF_MAGIC) + Num(c) + Num(d) + Num(n);
    };
    const struct {
        const char* what;
        std::string patch, defect;
    } cases[] = {
        {"another magic", "BSDIFF41" + good.substr(8), "it does not start with \"BSDIFF40\" or \"ENDSLEY/BSDIFF43\""},
        {"a negative control length", header40(-1, 0, 0), "its header declares a negative length"},
        {"a negative diff length", header40(0, -5, 0), "its header declares a negative length"},
        {"a negative target size", header40(0, 0, -1), "its header declares a negative length"},
        {"a negative BSDIFF43 size", std::string(BDF43_MAGIC) + Num(-3), "its header declares a negative length"},
        {"streams past the end", header40(100, 0, 0) + std::string(99, '\0'),
         "the stream lengths in its header run past its end"},
        {"streams far past the end", header40(INT64_MAX, INT64_MAX, 0), "the stream lengths in its header run past its end"},
        // Declared sizes are refused before anything is allocated for them.
        {"a target past 4 GiB", header40(0, 0, std::int64_t{1} << 40),
         "it declares a file of 1,099,511,627,776 bytes, more than the 4 GiB Quibo reads"},
        {"a BSDIFF43 target past 4 GiB", std::string(BDF43_MAGIC) + Num(INT64_MAX),
         "it declares a file of 9,223,372,036,854,775,807 bytes, more than the 4 GiB Quibo reads"},
        {"a triple past the declared target", Bdf40({{std::string(2, '\0'), "x", 0}}, 2),
         "a control triple runs past the end of the file it makes"},
        {"a triple claiming 2 GiB of a small target",
         std::string(BDF43_MAGIC) + Num(10) + Bz(Num(std::int64_t{1} << 31) + Num(0) + Num(0)),
         "a control triple runs past the end of the file it makes"},
        {"a negative triple length", std::string(BDF43_MAGIC) + Num(10) + Bz(Num(-1) + Num(0) + Num(0)),
         "a control triple has a negative length"},
        {"a seek too far", std::string(BDF43_MAGIC) + Num(1) + Bz(Num(0) + Num(0) + Num(INT64_MAX)),
         "a control triple seeks too far from the start of the file it reads"},
        {"triples that make nothing, over and over",
         std::string(BDF43_MAGIC) + Num(1) + Bz(std::string(24 * 2000, '\0')),
         "its control stream repeats triples that make nothing"},
        {"fewer triples than the target needs", Bdf40({{std::string(2, '\0'), "x", 0}}, 5), "its control stream ends early"},
        {"a control stream that is not bzip2", header40(4, 0, 1) + "abcd", "its control stream is not bzip2"},
        {"a diff stream that is not bzip2", header40(static_cast<std::int64_t>(control.size()), 4, 3) + control + "abcd",
         "its diff stream is not bzip2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DefectOf(c.patch), c.defect) << c.what;
        const Applied applied = Apply(c.patch, "abcdef");
        if (c.defect.find("diff stream") == std::string::npos) {
            EXPECT_EQ(applied.status, Status::Refused) << c.what;
        }
    }
}

TEST(BdfApply, RefusesTruncationAtEveryByteAndDamage) {
    const std::string source = test::RandomBytes(3000, 7);
    std::string target = source;
    for (std::size_t i = 100; i < target.size(); i += 300) target[i] = static_cast<char>(target[i] ^ 0x5A);
    target += "appended";
    for (const bool endsley : {false, true}) {
        std::vector<Step> runs = {{std::string(source.size(), '\0'), "appended", 0}};
        for (std::size_t i = 100; i < source.size(); i += 300) runs[0].diff[i] = static_cast<char>(target[i] - source[i]);
        const std::string patch = endsley ? Bdf43(runs) : Bdf40(runs);
        ASSERT_EQ(Apply(patch, source).bytes, target);
        for (std::size_t cut = 0; cut < patch.size(); ++cut) {
            const std::string_view part(patch.data(), cut);
            const Applied applied = Apply(part, source);
            // A cut inside the last stream may pass the reader, which does not
            // decompress the data streams, but never the applier.
            EXPECT_EQ(applied.status, Status::Refused) << "cut at " << cut;
        }
        // bzip2's block checksums find a changed byte in a stream, if the
        // triples it garbles have not been refused first.
        std::string damaged = patch;
        damaged[damaged.size() - 20] = static_cast<char>(damaged[damaged.size() - 20] ^ 0x10);
        const Applied applied = Apply(damaged, source);
        EXPECT_EQ(applied.status, Status::Refused);
    }
}

TEST(BdfApply, ReportsProgressAndCanBeCancelled) {
    const std::string source = test::RandomBytes(3 << 20, 3);
    const std::string patch = Bdf40({{std::string(source.size(), '\0'), "", 0}});
    MemorySource in(source);
    MemorySink out;
    int reports = 0;
    const auto result = BdfPatchFormat().Apply(patch, in, out, {}, [&](std::int64_t done, std::int64_t total) {
        EXPECT_EQ(total, static_cast<std::int64_t>(source.size()));
        EXPECT_LE(done, total);
        return ++reports < 2;
    });
    EXPECT_EQ(result.status, Status::Cancelled);
    EXPECT_EQ(reports, 2);
}

struct Pair {
    const char* what;
    std::string source, target;
};

std::vector<Pair> Pairs() {
    std::vector<Pair> pairs;
    const std::string random = test::RandomBytes(200000, 11);
    std::string edited = random;
    for (std::size_t i = 0; i < edited.size(); i += 997) edited[i] = static_cast<char>(edited[i] + 1);
    std::string moved = random.substr(120000) + random.substr(0, 120000);
    pairs.push_back({"identical", random, random});
    pairs.push_back({"scattered edits", random, edited});
    pairs.push_back({"a moved block", random, moved});
    pairs.push_back({"unrelated", random, test::RandomBytes(150000, 12)});
    pairs.push_back({"empty source", "", "abc"});
    pairs.push_back({"empty target", "abc", ""});
    pairs.push_back({"both empty", "", ""});
    pairs.push_back({"one run of zeros", std::string(100000, '\0'), std::string(120000, '\0')});
    bench::FilePair hack = bench::MakeHackPair(5);
    pairs.push_back({"a hack", std::move(hack.original), std::move(hack.modified)});
    return pairs;
}

TEST(BdfMake, EveryMadePatchAppliesBackAndIsSmall) {
    for (const Pair& pair : Pairs()) {
        const auto patch = MakeBdf(pair.source, pair.target);
        ASSERT_TRUE(patch) << pair.what;
        EXPECT_EQ(DefectOf(*patch), "") << pair.what;
        const Applied applied = Apply(*patch, pair.source);
        EXPECT_EQ(applied.status, Status::Done) << pair.what;
        EXPECT_TRUE(applied.bytes == pair.target) << pair.what;
        if (std::string_view(pair.what) == "scattered edits" || std::string_view(pair.what) == "a moved block") {
            EXPECT_LT(patch->size(), 4000u) << pair.what;
        }
    }
}

TEST(BdfMake, CancelsAndMakesThroughTheFormat) {
    const std::string source = test::RandomBytes(1 << 20, 1), target = test::RandomBytes(1 << 20, 2);
    EXPECT_EQ(MakeBdf(source, target, [](std::int64_t, std::int64_t) { return false; }), std::nullopt);
    MemorySink patch;
    const auto made = BdfPatchFormat().Make(MemorySource(source), MemorySource(target), patch, {}, {});
    EXPECT_EQ(made.status, Status::Done);
    EXPECT_EQ(Apply(patch.Bytes(), source).bytes, target);
}

TEST(BdfMake, AlignsThroughChangedBytesAndFindsMovedBlocks) {
    // Three blocks A, B, C; the target is C, then A with one byte in about
    // every hundred changed, then 37 new bytes and B.
    const std::string a = test::RandomBytes(40000, 21), b = test::RandomBytes(40000, 22),
                      c = test::RandomBytes(40000, 23);
    std::string edited = a;
    std::mt19937 random(5);
    std::size_t changed = 0;
    for (std::size_t i = 50; i < edited.size(); i += 60 + random() % 80, ++changed) {
        edited[i] = static_cast<char>(edited[i] + 1 + random() % 255);
    }
    const std::string source = a + b + c, target = c + edited + test::RandomBytes(37, 24) + b;
    const auto patch = MakeBdf(source, target);
    ASSERT_TRUE(patch);
    EXPECT_TRUE(Apply(*patch, source).bytes == target);
    // A changed byte costs its new value and its distance from the last, two
    // to three bytes of diff stream; the 37 new bytes and the few triples a
    // little more. Exact matches alone would need a triple for every changed
    // byte, and a missed block 40 000 extra bytes.
    EXPECT_LT(patch->size(), 3 * changed + 200) << changed << " bytes changed";
}

// Debian's bsdiff and bspatch, where they are installed.
class BdfPeers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/bsdiff") || !std::filesystem::exists("/usr/bin/bspatch")) {
            GTEST_SKIP() << "Debian's bsdiff and bspatch are not installed (apt-get install bsdiff)";
        }
    }
    test::TempFolder folder_;
};

TEST_F(BdfPeers, BspatchAppliesOurPatchesAndWeApplyBsdiffs) {
    for (const Pair& pair : Pairs()) {
        // Debian's bsdiff cannot map an empty file.
        if (pair.source.empty() || pair.target.empty()) continue;
        const std::string oldPath = folder_.Write("old", pair.source), newPath = folder_.Write("new", pair.target);
        const auto ours = MakeBdf(pair.source, pair.target);
        ASSERT_TRUE(ours);
        const std::string oursPath = folder_.Write("ours.bdf", *ours);
        const auto patched = test::RunProgram("/usr/bin/bspatch", {oldPath, folder_.File("by-bspatch"), oursPath});
        EXPECT_EQ(patched.exitCode, 0) << pair.what << patched.err;
        EXPECT_TRUE(test::ReadFile(folder_.File("by-bspatch")) == pair.target) << pair.what;

        const auto made = test::RunProgram("/usr/bin/bsdiff", {oldPath, newPath, folder_.File("theirs.bdf")});
        ASSERT_EQ(made.exitCode, 0) << pair.what << made.err;
        const std::string theirs = test::ReadFile(folder_.File("theirs.bdf"));
        EXPECT_EQ(DefectOf(theirs), "") << pair.what;
        const Applied applied = Apply(theirs, pair.source);
        EXPECT_EQ(applied.status, Status::Done) << pair.what;
        EXPECT_TRUE(applied.bytes == pair.target) << pair.what;
        // Ours is no larger than theirs, give or take bzip2's rounding.
        EXPECT_LE(ours->size(), theirs.size() + theirs.size() / 20 + 64) << pair.what;
    }
}

}  // namespace
}  // namespace quibo

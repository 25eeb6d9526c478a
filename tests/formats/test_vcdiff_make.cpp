// SPDX-License-Identifier: MIT
// Making xdelta patches: each made patch applies back to the target, in
// Quibo and in xdelta3, and xdelta3's own patches of the same pairs apply in
// Quibo; a made patch carries the names and checksums the reader expects.
#include "formats/vcdiff.h"
#include "../bench/hack_pair.h"
#include "support/patch_fixtures.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quibo {
namespace {

using test::RandomBytes;

std::string Make(std::string_view source, std::string_view target, const std::string& secondary = {},
                 const MakeTuning& tuning = {}) {
    MemorySource from(source), to(target);
    MemorySink patch;
    FormatMakeOptions options;
    options.sourceName = "Game (USA).iso";
    options.targetName = "Game (Hack).iso";
    options.secondary = secondary;
    options.tuning = tuning;
    const FormatMakeResult made = XdeltaFormat().Make(from, to, patch, options, {});
    EXPECT_EQ(made.status, Status::Done) << made.refusal.words;
    return patch.Take();
}

std::string ApplyInQuibo(std::string_view patch, std::string_view source) {
    MemorySource from(source);
    MemorySink out;
    const FormatApplyResult result = XdeltaFormat().Apply(patch, from, out, {}, {});
    if (result.status != Status::Done) return "failed: " + result.refusal.words;
    return out.Take();
}

// xdelta3 on the PATH, or empty.
std::string Xdelta3() { return test::FindOnPath("xdelta3"); }

// Binary mode keeps every byte as stored. An empty file and one that can't be opened both give an
// empty string, so callers check the exit code of the program that wrote it first.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// One case for the round trips; what labels it in failure traces.
struct Pair {
    const char* what;
    std::string source, target;
};

std::vector<Pair> Pairs() {
    const std::string random = RandomBytes(200 << 10, 1);
    std::string tenth = random;
    // Offsets 0, 1000, ... 204000 in 204800 bytes make 205 changes, the number the patch size test
    // relies on. Adding 1 changes a byte whatever its value, since 0xFF wraps to 0.
    for (std::size_t i = 0; i < tenth.size(); i += 1000) tenth[i] = static_cast<char>(tenth[i] + 1);
    const bench::FilePair hack = bench::MakeHackPair(3);
    // 9 MiB: more than one window, the second copying from the start of the source.
    std::string big = RandomBytes(9 << 20, 4);
    // Swaps the two parts: the last 1 MiB of the source comes first, and its first 8 MiB follow,
    // each byte 1 MiB later than in the source. A matcher that only compared equal offsets would
    // find nothing here.
    std::string bigTarget = big.substr(8 << 20) + big.substr(0, 8 << 20);
    bigTarget[100] = 'x';
    // Bytes changed in place just before and across the first window's end,
    // and a few bytes before the target's and the source's end: each is added
    // with no search, and the source goes on after it.
    std::string edges = big;
    const std::size_t edge = std::size_t{8} << 20;
    for (const std::size_t at : {edge - 40, edge - 3, edge - 1, edge + 2, edges.size() - 30, edges.size() - 5, edges.size() - 1}) {
        // XOR with a nonzero value changes every byte it touches, so none of these edits can
        // vanish by chance.
        edges[at] = static_cast<char>(edges[at] ^ 0x5A);
    }
    // Other tests take entries 0 and 2 by index, so new cases belong at the end.
    return {
        {"random, equal lengths, a byte in 1000 changed", random, tenth},
        {"unrelated random files", random, RandomBytes(150 << 10, 2)},
        {"target longer than the source", random.substr(0, 64 << 10), random + std::string(5000, '\xFF')},
        {"target shorter than the source", random, tenth.substr(30000, 20000)},
        {"the 4 -> 5 MiB hack", hack.original, hack.modified},
        {"identical files", random, random},
        {"empty source", "", RandomBytes(5000, 5) + std::string(3000, 'x')},
        {"empty target", random, ""},
        {"both empty", "", ""},
        {"one byte each", "a", "b"},
        {"two windows, the second copying from far back", big, bigTarget},
        {"bytes changed at the window's edge and near both ends", big, edges},
    };
}

TEST(XdeltaMake, MadePatchesApplyBackToTheTarget) {
    for (const Pair& pair : Pairs()) {
        SCOPED_TRACE(pair.what);
        for (const std::string secondary : {"", "lzma"}) {
            const std::string patch = Make(pair.source, pair.target, secondary);
            EXPECT_TRUE(ApplyInQuibo(patch, pair.source) == pair.target) << secondary;
        }
        // Windows of 64 KiB, and the original read through the block cache
        // that sources past 512 MiB are read through.
        const std::string tuned = Make(pair.source, pair.target, {}, MakeTuning{0, 64 << 10, 1});
        EXPECT_TRUE(ApplyInQuibo(tuned, pair.source) == pair.target) << "small windows, block cache";
    }
}

TEST(XdeltaMake, PatchCarriesNamesAndChecksumsAndIsSmall) {
    // Copies the element, because the vector it comes from is gone after this statement.
    const Pair pair = Pairs()[0];
    const std::string patch = Make(pair.source, pair.target);
    auto facts = XdeltaFormat().Describe(patch);
    ASSERT_EQ(facts.index(), 0u);
    std::string lines;
    for (const std::string& line : std::get<PatchFacts>(facts).lines) lines += line + "\n";
    // One search across both lines also proves that they are adjacent and in this order.
    EXPECT_NE(lines.find("Target name: Game (Hack).iso\nSource name: Game (USA).iso\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Secondary compression: none"), std::string::npos);
    EXPECT_NE(lines.find("Window checksums: Adler-32 in every window"), std::string::npos);
    // 205 changed bytes: each an ADD of one byte and a COPY around it.
    EXPECT_LT(patch.size(), 205u * 8);
    MemorySource from(pair.source), to(pair.target);
    MemorySink again;
    EXPECT_EQ(XdeltaFormat().Make(from, to, again, {}, {}).note, "Copies were searched at every position of the original.");

    std::string wrong = pair.source;
    // Flips one bit and keeps the length, so only a check of content can notice. Offset 10 isn't a
    // multiple of 1000, so the target shares this byte with the source.
    wrong[10] = static_cast<char>(wrong[10] ^ 1);
    MemorySource file(wrong);
    EXPECT_TRUE(XdeltaFormat().CheckAgainst(patch, file).has_value());
}

// A source large enough to be indexed at one position in four: after a long
// stretch of new bytes the matcher steps several bytes at a time, and the
// old bytes after it, shifted by any amount, are still found and copied.
TEST(XdeltaMake, ShiftedDataAfterNewBytesIsFoundInASparselyIndexedSource) {
    const std::string source = RandomBytes(20 << 20, 7);
    const std::string inserted = RandomBytes(64 << 10, 8);
    for (std::size_t shift = 0; shift < 4; ++shift) {
        SCOPED_TRACE(shift);
        const std::string target = source.substr(0, 5 << 20) + inserted.substr(0, inserted.size() - shift) +
                                   source.substr((5 << 20) + 1);
        MemorySource from(source), to(target);
        MemorySink patch;
        const FormatMakeResult made = XdeltaFormat().Make(from, to, patch, {}, {});
        ASSERT_EQ(made.status, Status::Done);
        EXPECT_EQ(made.note, "Copies were searched at one position in 4 of the original, each then followed back to where it starts.");
        const std::string bytes = patch.Take();
        EXPECT_LT(bytes.size(), inserted.size() + 4096);
        EXPECT_TRUE(ApplyInQuibo(bytes, source) == target);
    }
}

TEST(XdeltaMake, UnknownSecondaryIsRefusedAndCancelStops) {
    MemorySource from("abc"), to("abcd");
    MemorySink patch;
    FormatMakeOptions options;
    options.secondary = "djw";
    EXPECT_EQ(XdeltaFormat().Make(from, to, patch, options, {}).status, Status::Refused);
    const std::string big = RandomBytes(10 << 20, 9);
    MemorySource target(big);
    EXPECT_EQ(XdeltaFormat().Make(from, target, patch, {}, [](std::int64_t, std::int64_t) { return false; }).status,
              Status::Cancelled);
    // A large original is indexed first: a cancel there stops before any window.
    const std::string large(65 << 20, '\0');
    MemorySource original(large), small("abc");
    MemorySink none;
    int calls = 0;
    EXPECT_EQ(XdeltaFormat().Make(original, small, none, {}, [&](std::int64_t done, std::int64_t) {
                  ++calls;
                  return done != 0;
              }).status,
              Status::Cancelled);
    EXPECT_EQ(calls, 1);
}

TEST(XdeltaMake, Xdelta3ReadsQuiboPatchesAndQuiboReadsXdelta3s) {
    const std::string xdelta3 = Xdelta3();
    if (xdelta3.empty()) GTEST_SKIP() << "xdelta3 is not installed (scripts/install-deps.sh installs it)";
    test::TempFolder folder;
    for (const Pair& pair : Pairs()) {
        SCOPED_TRACE(pair.what);
        const std::string source = folder.Write("source.bin", pair.source);
        const std::string target = folder.Write("target.bin", pair.target);
        for (const std::string secondary : {"", "lzma"}) {
            const std::string patch = folder.Write("quibo.xdelta", Make(pair.source, pair.target, secondary));
            // -d decodes, -s names the source, and -f allows out.bin to be overwritten, which
            // happens on every pass after the first.
            const auto decoded = test::RunProgram(xdelta3, {"-d", "-f", "-s", source, patch, folder.File("out.bin")});
            EXPECT_EQ(decoded.exitCode, 0) << secondary << ": " << decoded.err;
            EXPECT_TRUE(ReadFile(folder.File("out.bin")) == pair.target) << secondary;
        }
        // Covers more settings than Make accepts, since the reader has to take what xdelta3 can
        // write.
        for (const std::string setting : {"none", "lzma", "djw", "fgk"}) {
            const auto encoded = test::RunProgram(xdelta3, {"-e", "-f", "-S", setting, "-s", source, target, folder.File("theirs.xdelta")});
            // An ASSERT, because after a failed encode theirs.xdelta could still hold the previous
            // setting's patch.
            ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
            EXPECT_TRUE(ApplyInQuibo(ReadFile(folder.File("theirs.xdelta")), pair.source) == pair.target) << setting;
        }
    }
}

TEST(XdeltaMake, TheCliMakesThemByNameOrFormat) {
    test::TempFolder folder;
    const Pair pair = Pairs()[2];
    const std::string original = folder.Write("Game (USA).sfc", pair.source);
    const std::string modified = folder.Write("Hack.sfc", pair.target);
    // The .xdelta and .vcdiff names choose the format by themselves, while .bin needs --format. In
    // each list args[3] is the output path, and an option with its value follows at 4 and 5.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"make", original, modified, folder.File("p.xdelta")},
          std::vector<std::string>{"make", original, modified, folder.File("p.xdelta"), "--secondary", "lzma"},
          std::vector<std::string>{"make", original, modified, folder.File("p.vcdiff")},
          std::vector<std::string>{"make", original, modified, folder.File("p.bin"), "--format", "xdelta"}}) {
        const auto made = test::RunProgram(QUIBO_CLI, args);
        ASSERT_EQ(made.exitCode, 0) << args[3] << ": " << made.err;
        const std::string patch = ReadFile(args[3]);
        EXPECT_TRUE(ApplyInQuibo(patch, pair.source) == pair.target) << args[3];
        std::string lines;
        const auto facts = XdeltaFormat().Describe(patch);
        ASSERT_EQ(facts.index(), 0u) << args[3];
        for (const std::string& line : std::get<PatchFacts>(facts).lines) lines += line + "\n";
        EXPECT_NE(lines.find("Source name: Game (USA).sfc"), std::string::npos) << lines;
        // The size test must come first: lists without an option have four entries, and args[5]
        // would read past their end.
        EXPECT_NE(lines.find(args.size() > 4 && args[5] == "lzma" ? "Secondary compression: LZMA" : "Secondary compression: none"),
                  std::string::npos)
            << lines;
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"make", original, modified, folder.File("q.bps"), "--secondary", "lzma"},
          std::vector<std::string>{"make", original, modified, folder.File("q.xdelta"), "--secondary", "djw"}}) {
        // Both requests must end with exit code 2 and leave no output file: a secondary for a .bps
        // patch, and djw for an .xdelta one.
        const auto refused = test::RunProgram(QUIBO_CLI, args);
        EXPECT_EQ(refused.exitCode, 2) << refused.err;
        EXPECT_FALSE(std::filesystem::exists(args[3]));
    }
}

}  // namespace
}  // namespace quibo

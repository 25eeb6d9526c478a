// SPDX-License-Identifier: MIT
// The .qpt maker and applier split their work into stretches on several
// threads: whatever the split, the bytes made, the writes found and the entry
// refused are those of the work done in one piece, one position at a time.
#include "common/win1252.h"
#include "formats/qpt_format.h"
#include "patch/any_patch.h"
#include "patch/apply_plan.h"
#include "qpt/qpt_apply.h"
#include "qpt/qpt_make.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace quibo {
namespace {

using test::ReadFile;
using test::TempFolder;

// Splits that put seams everywhere, against the work in one piece on this thread.
const WorkSplit SPLITS[] = {{1, 4}, {2, 3}, {3, 2}, {5, 16}, {16, 4}, {17, 2}, {0, 0}};
const WorkSplit ONE_PIECE{std::size_t{1} << 40, 1};

// The definition: compare position by position.
std::vector<PatchWrite> DifferencesOneByOne(const std::string& original, const std::string& modified) {
    std::vector<PatchWrite> differences;
    for (std::size_t i = 0; i < modified.size(); ++i) {
        if (original[i] != modified[i]) {
            differences.push_back({static_cast<std::int32_t>(i + 1), static_cast<std::uint8_t>(modified[i])});
        }
    }
    return differences;
}

// The file the format module writes for the maker's document.
std::string ExpectedPatchBytes(const std::vector<PatchWrite>& differences, const std::string& password) {
    return EncodeWindows1252(BuildPatchText(MakePatchDocument(differences, password))) + "\r\n";
}

// Files of 64 bytes, with their changes on the seams of stretches of 16 bytes
// (positions 16 and 17 lie either side of the first seam).
struct SeamCase {
    const char* what;
    std::vector<std::size_t> changed;  // 0-based indexes
};
const SeamCase SEAM_CASES[] = {
    {"nothing changed", {}},
    {"the first byte", {0}},
    {"the last byte", {63}},
    {"the last byte of a stretch", {15}},
    {"the first byte of a stretch", {16}},
    {"a run across a seam", {13, 14, 15, 16, 17, 18}},
    {"both ends and every seam", {0, 15, 16, 31, 32, 47, 48, 63}},
    {"every byte", [] {
         std::vector<std::size_t> all(64);
         for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
         return all;
     }()},
};

TEST(ParallelMake, GivesTheSameBytesWhereverTheSeamsFall) {
    const TempFolder folder;
    std::string original(64, '\0');
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>(i * 37 + 5);
    const std::string originalPath = folder.Write("a.bin", original);
    for (const SeamCase& c : SEAM_CASES) {
        std::string modified = original;
        for (const std::size_t i : c.changed) modified[i] = static_cast<char>(~modified[i]);
        const std::string modifiedPath = folder.Write("b.bin", modified);
        const auto differences = DifferencesOneByOne(original, modified);
        const std::string expected = ExpectedPatchBytes(differences, "pw");
        EXPECT_EQ(MadePatchBytes(differences, "pw"), static_cast<std::int64_t>(expected.size())) << c.what;
        for (const WorkSplit& compare : SPLITS) {
            for (const WorkSplit& write : SPLITS) {
                const std::string where = std::string(c.what) + ", compare " + std::to_string(compare.stretch) + "/" +
                                          std::to_string(compare.threads) + ", write " + std::to_string(write.stretch) +
                                          "/" + std::to_string(write.threads);
                EXPECT_EQ(CompareFiles(originalPath, modifiedPath, {}, compare), differences) << where;
                const std::string patch = folder.File("made.qpt");
                EXPECT_EQ(MakePatchFileCounting(originalPath, modifiedPath, patch, "pw", {}, compare, write),
                          differences.size())
                    << where;
                EXPECT_EQ(ReadFile(patch), expected) << where;
                ASSERT_TRUE(WriteMadePatch(patch, differences, "pw", {}, write)) << where;
                EXPECT_EQ(ReadFile(patch), expected) << where;
            }
        }
    }
}

TEST(ParallelMake, ADensePairGivesTheBytesOfTheWorkInOnePiece) {
    // Stretches that are no multiple of the blocks the files are read in, and
    // differences that fill many stretches of entries.
    const TempFolder folder;
    std::mt19937 random(11);
    std::string original(300000, '\0');
    for (char& c : original) c = static_cast<char>(random());
    std::string modified = original;
    for (std::size_t i = 0; i < modified.size(); ++i) {
        if (random() % 10 == 0) modified[i] = static_cast<char>(modified[i] ^ (1 + random() % 255));
    }
    const std::string originalPath = folder.Write("a.bin", original);
    const std::string modifiedPath = folder.Write("b.bin", modified);
    const std::string patch = folder.File("made.qpt");
    ASSERT_TRUE(MakePatchFileCounting(originalPath, modifiedPath, patch, "", {}, ONE_PIECE, ONE_PIECE));
    const std::string alone = ReadFile(patch);
    EXPECT_EQ(alone, ExpectedPatchBytes(DifferencesOneByOne(original, modified), ""));
    for (const WorkSplit split : {WorkSplit{100001, 3}, WorkSplit{70000, 2}, WorkSplit{0, 0}}) {
        ASSERT_TRUE(MakePatchFileCounting(originalPath, modifiedPath, patch, "", {}, split, {997, split.threads}));
        EXPECT_EQ(ReadFile(patch), alone) << split.stretch;
    }
}

TEST(ParallelMake, ReportsOnTheCallingThreadInOrderAndACancelWritesNothing) {
    const TempFolder folder;
    std::string original(4096, 'a');
    std::string modified(4096, 'b');
    const std::string originalPath = folder.Write("a.bin", original);
    const std::string modifiedPath = folder.Write("b.bin", modified);
    const std::string patch = folder.Write("old.qpt", "the old patch");
    for (const MakeStage cancelIn : {MakeStage::Comparing, MakeStage::Writing}) {
        const std::thread::id caller = std::this_thread::get_id();
        bool otherThread = false;
        std::int64_t last[2] = {-1, -1};
        bool backwards = false;
        int calls = 0;
        const MakeProgress progress = [&](MakeStage stage, std::int64_t done, std::int64_t) {
            otherThread |= std::this_thread::get_id() != caller;
            std::int64_t& before = last[static_cast<int>(stage)];
            backwards |= done < before;
            before = done;
            return !(stage == cancelIn && ++calls == 5);
        };
        EXPECT_FALSE(MakePatchFileCounting(originalPath, modifiedPath, patch, "", progress, {64, 4}, {64, 4}));
        EXPECT_FALSE(otherThread);
        EXPECT_FALSE(backwards);
        EXPECT_EQ(ReadFile(patch), "the old patch");
        EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"a.bin", "b.bin", "old.qpt"}));
    }
}

TEST(MadePatchSize, APatchPastTwoGibibytesIsRefusedBeforeItIsWritten) {
    EXPECT_EQ(MadePatchSizeProblem(QPT_MAX_FILE_BYTES), std::nullopt);
    EXPECT_EQ(MadePatchSizeProblem(QPT_MAX_FILE_BYTES + 1),
              "the patch would be 2147483649 bytes long, and a Quibo patch may hold at most 2147483648 bytes (2 GiB)");
    // Every length of number the maker writes is counted as it is written.
    const TempFolder folder;
    const std::vector<PatchWrite> differences = {{1, 0}, {9, 9}, {10, 10}, {15, 99}, {16, 100}, {99, 255},
                                                 {100, 1}, {4095, 2}, {65536, 3}, {2147483647, 4}};
    const std::string patch = folder.File("p.qpt");
    ASSERT_TRUE(WriteMadePatch(patch, differences, "pÃ¤ss"));
    EXPECT_EQ(MadePatchBytes(differences, "pÃ¤ss"), static_cast<std::int64_t>(ReadFile(patch).size()));
}

// A patch text with these lists (bytes as in the file).
std::string PatchBytes(const std::vector<std::string>& offsets, const std::vector<std::string>& values,
                       const std::string& junkBeforeItems = {}) {
    PatchDocument document;
    document.Offsets = offsets;
    document.Values = values;
    document.Descriptions.assign(offsets.size(), "d");
    std::string text = BuildPatchText(document);
    if (!junkBeforeItems.empty()) {
        // At the start of the offset list, before its first item separator: no item.
        std::size_t list = 0;
        for (int field = 0; field < 8; ++field) list = text.find(FIELD_SEPARATOR, list) + FIELD_SEPARATOR.size();
        text.insert(list, junkBeforeItems);
    }
    return EncodeWindows1252(text) + "\r\n";
}

TEST(ParallelApply, FindsTheWritesAndTheFirstBadEntryWhereverTheSeamsFall) {
    const std::vector<std::string> good = {"&H1", "&h1a", "  26 ", "&H7FFFFFFF", "&H0000001", "&H10", "100", "&HFFFF"};
    const std::vector<std::string> goodValues = {"255", "0", "&HFF", "12.5", " 7", "1A", "", "99"};
    const struct {
        const char* what;
        std::vector<std::string> offsets, values;
    } cases[] = {
        {"all good", good, goodValues},
        {"more values than offsets", good, [&] {
             auto v = goodValues;
             v.insert(v.end(), {"bad", "-4"});
             return v;
         }()},
        {"a bad offset in the last stretch", [&] {
             auto o = good;
             o.back() = "&H80000000";
             return o;
         }(), goodValues},
        {"a bad value late, a bad offset early", [&] {
             auto o = good;
             o[2] = "&HZZ";
             return o;
         }(), [&] {
             auto v = goodValues;
             v[6] = "256";
             return v;
         }()},
        {"a bad value early, a bad offset late", [&] {
             auto o = good;
             o[6] = "";
             return o;
         }(), [&] {
             auto v = goodValues;
             v[1] = "-1";
             return v;
         }()},
        {"a bad value and offset in one entry", [&] {
             auto o = good;
             o[4] = "0";
             return o;
         }(), [&] {
             auto v = goodValues;
             v[4] = "300";
             return v;
         }()},
        {"too few values", good, {"1", "2", "3"}},
        {"no values, a bad offset later", [&] {
             auto o = good;
             o[3] = "x";
             return o;
         }(), {}},
        {"no entries", {}, {}},
    };
    for (const auto& c : cases) {
        const CheckedPatch reference = CheckPatchEntries(c.offsets, c.values);
        for (const std::string& junk : {std::string(), std::string("junk")}) {
            const std::string bytes = PatchBytes(c.offsets, c.values, junk);
            for (const WorkSplit& split : SPLITS) {
                const std::string where = std::string(c.what) + ", stretch " + std::to_string(split.stretch);
                const CheckedPatchFile file = CheckPatchFileBytes(bytes, split);
                EXPECT_EQ(file.FieldCount, APPLIER_FIELD_COUNT) << where;
                EXPECT_EQ(file.checked.writes, reference.writes) << where;
                ASSERT_EQ(file.checked.problem.has_value(), reference.problem.has_value()) << where;
                if (!reference.problem) continue;
                EXPECT_EQ(DescribeEntryProblem(*file.checked.problem), DescribeEntryProblem(*reference.problem)) << where;
            }
        }
    }
}

TEST(ParallelApply, ReadsTheFileInStretchesAsItReadsItWhole) {
    const TempFolder folder;
    const std::string bytes = PatchBytes({"&H3", "&H1", "&H3"}, {"1", "2", "3"});
    const std::string path = folder.Write("p.qpt", bytes);
    const CheckedPatchFile whole = CheckPatchFileBytes(bytes, ONE_PIECE);
    for (const WorkSplit& split : SPLITS) {
        const CheckedPatchFile read = CheckPatchFile(path, split);
        EXPECT_EQ(read.FieldCount, whole.FieldCount) << split.stretch;
        EXPECT_EQ(read.checked.writes, whole.checked.writes) << split.stretch;
    }
    // A file cut short inside its lists has the fields it has, whatever the split.
    const std::string cut = folder.Write("cut.qpt", bytes.substr(0, bytes.find("\xFF")));
    for (const WorkSplit& split : SPLITS) EXPECT_EQ(CheckPatchFile(cut, split).FieldCount, 9) << split.stretch;
}

TEST(ParallelApply, AnInvalidEntryInALateStretchRefusesThePatchBeforeAnyByteIsWritten) {
    // Enough entries for many stretches of the default split.
    const TempFolder folder;
    std::vector<std::string> offsets, values;
    for (int i = 0; i < 300000; ++i) {
        offsets.push_back(MakerEntry(1 + i % 4096, 0).Offset);
        values.push_back(std::to_string(i % 256));
    }
    values[299990] = "1000";
    const std::string patch = folder.Write("late.qpt", PatchBytes(offsets, values));
    const std::string target = folder.Write("target.bin", std::string(4096, 'x'));
    const ApplyOutcome outcome = ApplyAnyPatch(patch, target, {}, false);
    EXPECT_EQ(outcome.result, Status::Refused);
    EXPECT_EQ(outcome.refusal.words, DescribeEntryProblem({EntryProblem::Kind::BadValue, 299991,
                                                     MakerEntry(1 + 299990 % 4096, 0).Offset, "1000"}));
    EXPECT_EQ(ReadFile(target), std::string(4096, 'x'));
}

}  // namespace
}  // namespace quibo

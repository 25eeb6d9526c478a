// SPDX-License-Identifier: MIT
// PPF 1.0, 2.0 and 3.0: hand-built patches through Describe, the checks, the
// apply both ways and every cut of their bytes, and PPF 3.0 made from pairs.
#include "formats/ppf.h"
#include "hack_pair.h"
#include "support/patch_fixtures.h"
#include "format_fixtures.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::ApplyBackward;
using test::ApplyFormat;
using test::FactLine;
using test::Le;
using test::Defective;
using test::IsOutput;
using test::MakeFormat;

const PatchFormat& PPF = PpfFormat();

std::string Description(std::string_view text) { return PaddedField(text, PPF_DESCRIPTION_SIZE, ' '); }

std::string Ppf1(std::string_view records) { return "PPF10" + std::string(1, '\0') + Description("one") + std::string(records); }

std::string Ppf2(std::uint32_t size, std::string_view block, std::string_view records) {
    return "PPF20" + std::string(1, '\1') + Description("two") + Le(size, 4) + std::string(block) + std::string(records);
}

std::string Ppf3(int imageType, bool blockCheck, bool undo, std::string_view block, std::string_view records) {
    std::string patch = "PPF30" + std::string(1, '\2') + Description("three");
    patch.push_back(static_cast<char>(imageType));
    patch.push_back(blockCheck ? '\1' : '\0');
    patch.push_back(undo ? '\1' : '\0');
    patch.push_back('\0');
    if (blockCheck) patch += block;
    return patch + std::string(records);
}

std::string Record4(std::uint32_t offset, std::string_view data) {
    return Le(offset, 4) + static_cast<char>(data.size()) + std::string(data);
}
std::string Record8(std::uint64_t offset, std::string_view data, std::string_view undo = {}) {
    return Le(offset, 8) + static_cast<char>(data.size()) + std::string(data) + std::string(undo);
}

// An image long enough to hold the block at 0x9320, its bytes telling their positions apart.
std::string Image(std::size_t size = PPF_BIN_BLOCK_OFFSET + PPF_BLOCK_SIZE + 16) {
    std::string image(size, '\0');
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<char>(i * 7 + (i >> 8));
    return image;
}
std::string BlockOf(const std::string& image, std::uint64_t at) { return image.substr(at, PPF_BLOCK_SIZE); }

TEST(PpfDescribe, ShowsEveryHeaderFieldAndFlag) {
    const std::string image = Image();
    const std::string block = BlockOf(image, PPF_BIN_BLOCK_OFFSET);
    const std::string diz2 = std::string(PPF_DIZ_BEGIN) + "Hack v1\nby me" + std::string(PPF_DIZ_END) + Le(13, 4);
    const std::string diz3 = std::string(PPF_DIZ_BEGIN) + "Three" + std::string(PPF_DIZ_END) + Le(5, 2);
    const struct {
        const char* what;
        std::string patch;
        const char* version;
        const char* imageType;
        const char* checks;
        const char* undo;
        const char* diz;
    } cases[] = {
        {"1.0", Ppf1(Record4(1, "a")), "1.0", "<no line>", "none", "no", "none"},
        {"2.0 with a text", Ppf2(1234, block, Record4(1, "a") + diz2), "2.0", "<no line>",
         "image size 1,234 bytes, 1,024-byte block at offset 9320h", "no", "Hack v1\nby me"},
        {"3.0 BIN, no checks", Ppf3(0, false, false, "", Record8(1, "a")), "3.0", "BIN", "none", "no", "none"},
        {"3.0 GI with the block and undo", Ppf3(1, true, true, block, Record8(1, "a", "b") + diz3), "3.0",
         "GI (PrimoDVD)", "1,024-byte block at offset 80A0h", "yes", "Three"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FactLine(PPF, c.patch, "Version"), c.version) << c.what;
        EXPECT_EQ(FactLine(PPF, c.patch, "Image type"), c.imageType) << c.what;
        EXPECT_EQ(FactLine(PPF, c.patch, "Checks"), c.checks) << c.what;
        EXPECT_EQ(FactLine(PPF, c.patch, "Undo data"), c.undo) << c.what;
        EXPECT_EQ(FactLine(PPF, c.patch, "FILE_ID.DIZ"), c.diz) << c.what;
        EXPECT_EQ(FactLine(PPF, c.patch, "Records"), "1") << c.what;
    }
    EXPECT_EQ(FactLine(PPF, Ppf1(""), "Description"), "one");
    // A 3.0 text ended by a 4-byte length, as some makers write it, or by none.
    const std::string text = std::string(PPF_DIZ_BEGIN) + "T" + std::string(PPF_DIZ_END);
    EXPECT_EQ(FactLine(PPF, Ppf3(0, false, false, "", Record8(1, "a") + text + Le(1, 4)), "FILE_ID.DIZ"), "T");
    EXPECT_EQ(FactLine(PPF, Ppf3(0, false, false, "", Record8(1, "a") + text), "FILE_ID.DIZ"), "T");
}

TEST(PpfApply, WritesRecordsInPatchOrder) {
    const std::string file = "abcdefgh";
    const struct {
        const char* what;
        std::string patch;
        std::string output;
    } cases[] = {
        {"1.0 bytes", Ppf1(Record4(2, "XY")), "abXYefgh"},
        {"1.0 run of a byte", Ppf1(Le(1, 4) + '\0' + "Z" + '\3'), "aZZZefgh"},
        {"2.0 records out of order, a later one over an earlier",
         Ppf2(8, Image().substr(0, 1024), Record4(5, "123") + Record4(1, "QQQQQ")), "aQQQQQ23"},
        {"3.0 grows the file, zeros between", Ppf3(0, false, false, "", Record8(10, "!")), std::string("abcdefgh") + '\0' + '\0' + "!"},
        {"3.0 records overlap", Ppf3(0, false, false, "", Record8(0, "1234") + Record8(2, "xy")), "12xyefgh"},
    };
    for (const auto& c : cases) {
        FormatApplyOptions options;
        options.ignoreChecksum = true;  // the 2.0 case carries a block no 8-byte file holds
        const auto applied = ApplyFormat(PPF, c.patch, file, options);
        ASSERT_TRUE(applied.Done()) << c.what << ": " << applied.result.refusal.words;
        EXPECT_EQ(applied.bytes, c.output) << c.what;
    }
}

TEST(PpfChecks, EachCheckFailsInTurnBeforeAnythingIsWritten) {
    const std::string image = Image();
    const std::string bin = BlockOf(image, PPF_BIN_BLOCK_OFFSET);
    const std::string gi = BlockOf(image, PPF_GI_BLOCK_OFFSET);
    std::string otherBlock = bin;
    otherBlock[100] ^= 1;
    const std::uint32_t size = static_cast<std::uint32_t>(image.size());
    const struct {
        const char* what;
        std::string patch;
        const char* mismatch;  // a word the refusal carries, or nothing
    } cases[] = {
        {"2.0 right", Ppf2(size, bin, Record4(0, "x")), nullptr},
        {"2.0 wrong size", Ppf2(size + 1, bin, Record4(0, "x")), "an image of"},
        {"2.0 wrong block", Ppf2(size, otherBlock, Record4(0, "x")), "PPF block check"},
        {"3.0 BIN right", Ppf3(0, true, false, bin, Record8(0, "x")), nullptr},
        {"3.0 BIN wrong block", Ppf3(0, true, false, otherBlock, Record8(0, "x")), "9320h"},
        {"3.0 GI right", Ppf3(1, true, false, gi, Record8(0, "x")), nullptr},
        {"3.0 GI given the BIN block", Ppf3(1, true, false, bin, Record8(0, "x")), "80A0h"},
        {"3.0 without the flag checks nothing", Ppf3(0, false, false, "", Record8(0, "x")), nullptr},
    };
    for (const auto& c : cases) {
        const auto mismatch = test::Mismatch(PPF, c.patch, image);
        const auto applied = ApplyFormat(PPF, c.patch, image);
        if (c.mismatch == nullptr) {
            EXPECT_FALSE(mismatch) << c.what << ": " << *mismatch;
            EXPECT_TRUE(applied.Done()) << c.what;
            continue;
        }
        ASSERT_TRUE(mismatch) << c.what;
        EXPECT_TRUE(mismatch->starts_with("is probably not the file this patch was made for: ")) << *mismatch;
        EXPECT_NE(mismatch->find(c.mismatch), std::string::npos) << *mismatch;
        EXPECT_EQ(applied.result.refusal.what, Failed::WrongFile) << c.what;
        EXPECT_TRUE(applied.bytes.empty()) << c.what;
        FormatApplyOptions ignoring;
        ignoring.ignoreChecksum = true;
        const auto anyway = ApplyFormat(PPF, c.patch, image, ignoring);
        ASSERT_TRUE(anyway.Done()) << c.what;
        EXPECT_EQ(anyway.bytes[0], 'x');
        ASSERT_EQ(anyway.result.notes.size(), 1u) << c.what;
        EXPECT_NE(anyway.result.notes[0].find("ignored"), std::string::npos);
    }
    // An image too short to hold the block fails the check too.
    EXPECT_TRUE(test::Mismatch(PPF, Ppf3(0, true, false, bin, Record8(0, "x")), image.substr(0, 0x9400)));
}

TEST(PpfUndo, TakesThePatchedFileBackAndTellsItApart) {
    const std::string original = "abcdefgh";
    const std::string patch = Ppf3(0, false, true, "", Record8(1, "XY", "bc") + Record8(6, "Z", "g"));
    const auto forward = ApplyFormat(PPF, patch, original);
    ASSERT_TRUE(forward.Done());
    EXPECT_EQ(forward.bytes, "aXYdefZh");
    EXPECT_TRUE(IsOutput(PPF, patch, forward.bytes));
    EXPECT_FALSE(IsOutput(PPF, patch, original));
    EXPECT_FALSE(IsOutput(PPF, patch, "aXYdefgh")) << "one record still to apply";
    const auto back = ApplyBackward(PPF, patch, forward.bytes);
    ASSERT_TRUE(back.Done());
    EXPECT_EQ(back.bytes, original);

    // Overlapping records: the second one's undo bytes are the first one's
    // output, so taking back goes last record first.
    const std::string overlapping = Ppf3(0, false, true, "", Record8(0, "AB", "ab") + Record8(1, "X", "B"));
    EXPECT_EQ(ApplyFormat(PPF, overlapping, "abc").bytes, "AXc");
    EXPECT_TRUE(IsOutput(PPF, overlapping, "AXc"));
    EXPECT_FALSE(IsOutput(PPF, overlapping, "ABc"));
    EXPECT_EQ(ApplyBackward(PPF, overlapping, "AXc").bytes, "abc");

    // Without undo data there is nothing to take back with.
    const std::string plain = Ppf3(0, false, false, "", Record8(1, "XY"));
    EXPECT_FALSE(IsOutput(PPF, plain, "aXYdefgh"));
    EXPECT_EQ(ApplyBackward(PPF, plain, "aXYdefgh").result.status, Status::Refused);
    auto described = PPF.Describe(patch);
    EXPECT_TRUE(std::get<PatchFacts>(described).needs.reversible);
    EXPECT_FALSE(std::get<PatchFacts>(PPF.Describe(plain)).needs.reversible);
    const ByteRanges writes = {{1, 3}, {6, 7}};
    EXPECT_EQ(std::get<PatchFacts>(described).needs.writes, writes);
}

TEST(PpfRead, EveryCutInsideAFieldIsRefused) {
    const std::string block(PPF_BLOCK_SIZE, 'b');
    const struct {
        const char* what;
        std::string patch;
        std::vector<std::size_t> whole;  // the lengths at which the patch is whole (ends between records)
    } cases[] = {
        {"1.0", Ppf1(Record4(1, "ab") + Record4(9, "c")), {56, 63, 69}},
        {"2.0", Ppf2(5, block, Record4(1, "ab")), {1084, 1091}},
        {"3.0 with undo", Ppf3(0, true, true, block, Record8(1, "ab", "cd")), {1084, 1097}},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(Defective(PPF, c.patch)) << c.what;
        for (std::size_t n = 0; n < c.patch.size(); ++n) {
            const bool whole = std::find(c.whole.begin(), c.whole.end(), n) != c.whole.end();
            EXPECT_EQ(Defective(PPF, c.patch.substr(0, n)), !whole) << c.what << " cut to " << n;
            FormatApplyOptions ignoring;
            ignoring.ignoreChecksum = true;
            EXPECT_EQ(ApplyFormat(PPF, c.patch.substr(0, n), "xyz", ignoring).Done(), whole) << c.what << " cut to " << n;
        }
    }
}

TEST(PpfRead, RefusesWrongHeadersAndFarClaimsBeforeTakingMemory) {
    std::string wrongEncoding = Ppf3(0, false, false, "", "");
    wrongEncoding[5] = '\1';
    std::string wrongType = Ppf3(0, false, false, "", "");
    wrongType[56] = 2;
    EXPECT_TRUE(Defective(PPF, wrongEncoding));
    EXPECT_TRUE(Defective(PPF, wrongType));
    EXPECT_TRUE(Defective(PPF, "PPF40" + std::string(60, '\0')));
    // Beyond 4 GiB no image is patched; a record 3 GiB out on a small file would claim gigabytes of zeros.
    EXPECT_TRUE(Defective(PPF, Ppf3(0, false, false, "", Record8(std::uint64_t{1} << 40, "x"))));
    const auto far = ApplyFormat(PPF, Ppf3(0, false, false, "", Record8(std::uint64_t{3} << 30, "x")), "small");
    EXPECT_EQ(far.result.status, Status::Refused);
    EXPECT_TRUE(far.bytes.empty());
}

TEST(PpfMake, RoundTripsRandomAndHackLikePairs) {
    std::mt19937 random(7);
    const auto hack = bench::MakeHackPair(3);
    std::string edited = Image();
    edited[5] ^= 0x40;
    edited[0x9330] ^= 1;  // inside the block the patch checks: the check carries the original's bytes
    const struct {
        const char* what;
        std::string original, modified;
    } cases[] = {
        {"equal files", "same", "same"},
        {"random, same length", test::RandomBytes(random, 5000), test::RandomBytes(random, 5000)},
        {"random, longer", test::RandomBytes(random, 3000), test::RandomBytes(random, 4500)},
        {"longer, ending in zeros", "abc", std::string("abcd\0\0", 6)},
        {"a few edits, the block included", Image(), edited},
        {"hack-like", hack.original, hack.modified},
    };
    for (const auto& c : cases) {
        const std::string patch = MakeFormat(PPF, c.original, c.modified, {{"description", "A hack"}});
        ASSERT_FALSE(patch.starts_with("refused")) << c.what;
        EXPECT_EQ(FactLine(PPF, patch, "Version"), "3.0") << c.what;
        EXPECT_EQ(FactLine(PPF, patch, "Undo data"), "yes") << c.what;
        EXPECT_EQ(FactLine(PPF, patch, "Description"), "A hack") << c.what;
        const auto forward = ApplyFormat(PPF, patch, c.original);
        ASSERT_TRUE(forward.Done()) << c.what << ": " << forward.result.refusal.words;
        EXPECT_TRUE(forward.bytes == c.modified) << c.what;
        // PPF keeps no original length: a file it grew keeps its length when taken back, zeros at the end.
        const auto back = ApplyBackward(PPF, patch, c.modified);
        ASSERT_TRUE(back.Done()) << c.what;
        std::string expected = c.original;
        expected.resize(c.modified.size(), '\0');
        EXPECT_TRUE(back.bytes == expected) << c.what;
    }
    EXPECT_EQ(FactLine(PPF, MakeFormat(PPF, Image(), edited), "Checks"), "1,024-byte block at offset 9320h");
    EXPECT_EQ(FactLine(PPF, MakeFormat(PPF, "short", "shoRt"), "Checks"), "none");
    EXPECT_EQ(MakeFormat(PPF, "longer", "short"), std::string("refused: ") + PPF_SHORTER_TEXT);
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// UPS: hand-made patches through the reader and the applier in both
// directions, every defect the reader knows, and patches of real pairs.
#include "common/crc32.h"
#include "formats/ups.h"
#include "formats/varint.h"
#include "support/patch_fixtures.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <random>

namespace quibo {
namespace {

using test::HexBytes;
using test::OutputText;
using test::Ups;
using test::UpsOf;


// Sizes are single-byte varints here: n | 0x80.
TEST(UpsApply, XorsRecordsInBothDirections) {
    // Each body is the two sizes and then the records: a skip, XOR bytes, and 00 as the end. In
    // "one record", 84 84 says 4 and 4 bytes, 81 skips one byte, and 03 changes the b.
    const struct {
        const char* what;
        std::string input, body, output;
    } cases[] = {
        {"no records", "abcd", HexBytes("84 84"), "abcd"},
        {"one record", "abcd", HexBytes("84 84 81 03 00"), std::string("a") + static_cast<char>('b' ^ 3) + "cd"},
        // The 0x00 that ends a record takes a position: the second record's
        // skip of 0 starts right after it.
        {"two records, the end byte takes a position", "abcd", HexBytes("84 84 80 01 00 80 01 00"),
         std::string(1, 'a' ^ 1) + "b" + std::string(1, 'c' ^ 1) + "d"},
        {"a longer output: the input reads as zero past its end", "ab", HexBytes("82 84 82 41 42 00"), "abAB"},
        {"a shorter output keeps the input's tail in the patch", "abcd", HexBytes("84 82 82") + "cd" + HexBytes("00"),
         "ab"},
    };
    for (const auto& c : cases) {
        const std::string patch = Ups(c.body);
        EXPECT_EQ(OutputText(ApplyUps(patch, c.input, UpsDirection::Forward)), c.output) << c.what;
        // XOR undoes itself, so the same patch must give the input back. For the shorter output
        // that works because the record holds "cd", XORed onto the zeros past the output's end.
        EXPECT_EQ(OutputText(ApplyUps(patch, c.output, UpsDirection::Backward)), c.input) << c.what;
    }
}

TEST(UpsInfo, ReadsSizesChecksumsAndRecords) {
    // 128 is the first size that takes two varint bytes: 00 80.
    const std::string patch = Ups(HexBytes("00 80 84 80 01 00 80 02 00"), 0x11223344, 0xAABBCCDD);
    const auto info = ReadUpsInfo(patch);
    ASSERT_TRUE(std::holds_alternative<UpsInfo>(info));
    const auto& ups = std::get<UpsInfo>(info);
    EXPECT_EQ(ups.inputSize, 128u);
    EXPECT_EQ(ups.outputSize, 4u);
    EXPECT_EQ(ups.inputCrc, 0x11223344u);
    EXPECT_EQ(ups.outputCrc, 0xAABBCCDDu);
    EXPECT_TRUE(ups.patchCrcHolds);
    EXPECT_EQ(ups.records, 2u);

    std::string damaged = patch;
    // Byte 5 is the second byte of the input size. 80 becomes C0 and keeps its top bit, so the
    // number still ends there and the patch still parses; just its checksum no longer holds.
    damaged[5] ^= 0x40;
    const auto broken = ReadUpsInfo(damaged);
    ASSERT_TRUE(std::holds_alternative<UpsInfo>(broken));
    EXPECT_FALSE(std::get<UpsInfo>(broken).patchCrcHolds);
}

TEST(UpsInfo, RefusesDamagedAndImpossiblePatches) {
    // One more than the largest size allowed, 2^48 bytes (256 TiB); `limit` is exactly that size.
    std::string huge;
    AppendVarint(huge, (std::uint64_t{1} << 48) + 1);
    std::string limit;
    AppendVarint(limit, std::uint64_t{1} << 48);
    // Each patch reaches one check and passes those before it. "UPS2" comes with 14 more bytes so
    // that its length is enough for two sizes and three checksums, while the next case has 17
    // bytes and is one short. Ten bytes of 7F carry 70 bits without ending the number.
    const struct {
        const char* what;
        std::string patch, defect;
    } cases[] = {
        {"no magic", "UPS2" + std::string(14, '\0'), "it is not a UPS patch (it does not start with \"UPS1\")"},
        {"too short for sizes and checksums", "UPS1" + HexBytes("80 80") + std::string(11, '\0'),
         "the patch is cut short: it ends inside its header"},
        {"a size that never ends", Ups(HexBytes("00 00")), "the patch is cut short: it ends inside its header"},
        {"a number past 64 bits", Ups(std::string(10, '\x7F') + HexBytes("80 80")),
         "the patch holds a number too large for 64 bits"},
        {"an input past 256 TiB", Ups(huge + HexBytes("80")), "the patch declares an input file larger than 256 TiB"},
        {"an output past 256 TiB", Ups(HexBytes("80") + huge), "the patch declares an output file larger than 256 TiB"},
        {"a record without its end byte", Ups(HexBytes("84 84 80 01")), "the patch ends in the middle of a record"},
        {"a record whose skip never ends", Ups(HexBytes("84 84 00")), "the patch ends in the middle of a record"},
        {"a record past both files", Ups(HexBytes("84 84 84 01 00")), "a record changes bytes past the end of both files"},
        {"a skip far past both files", Ups(HexBytes("84 84") + huge + HexBytes("01 00")),
         "a record changes bytes past the end of both files"},
    };
    // The reader and the applier must report the same defect, so a patch that can't be described
    // can't be applied either; OutputText puts "defect: " before it.
    for (const auto& c : cases) {
        const auto info = ReadUpsInfo(c.patch);
        ASSERT_TRUE(std::holds_alternative<std::string>(info)) << c.what;
        EXPECT_EQ(std::get<std::string>(info), c.defect) << c.what;
        EXPECT_EQ(OutputText(ApplyUps(c.patch, "abcd", UpsDirection::Forward)), "defect: " + c.defect) << c.what;
    }
    // 256 TiB itself is a size a patch may declare.
    EXPECT_TRUE(std::holds_alternative<UpsInfo>(ReadUpsInfo(Ups(limit + limit))));
}

// An output of 4 GiB declared by a patch of a few bytes is refused before any
// memory is taken for it.
TEST(UpsApply, RefusesAnOutputFarBeyondWhatItsRecordsFill) {
    // 2^32 bytes are declared from an input of 4 bytes (84), with no records at all.
    std::string big;
    AppendVarint(big, std::uint64_t{1} << 32);
    EXPECT_EQ(OutputText(ApplyUps(Ups(HexBytes("84") + big), "abcd", UpsDirection::Forward)),
              "defect: the patch would make a file of 4,294,967,296 bytes, far more than its records fill");
}

TEST(UpsApply, RoundTripsRealPairs) {
    std::mt19937 random(5);
    // Takes the generator by reference, so every call goes on from the last one. A copy would hand
    // out the same bytes again.
    const auto bytes = [&](std::size_t n) { return test::RandomBytes(random, n); };
    const std::string image = bytes(200000);
    std::string hack = image;
    // Up to 300 bytes change: a position can be drawn twice, and a new byte can equal the old one.
    for (int i = 0; i < 300; ++i) hack[random() % hack.size()] = static_cast<char>(random());
    // In the shrunk pair the patch has to carry the 50,000 bytes cut off, or going backward could
    // not make 200,000 bytes again.
    const struct {
        const char* what;
        std::string input, output;
    } cases[] = {
        {"same length", image, hack},
        {"grown", image, hack + bytes(5000)},
        {"shrunk", image, hack.substr(0, 150000)},
    };
    for (const auto& c : cases) {
        const std::string patch = UpsOf(c.input, c.output);
        EXPECT_EQ(OutputText(ApplyUps(patch, c.input, UpsDirection::Forward)), c.output) << c.what;
        EXPECT_EQ(OutputText(ApplyUps(patch, c.output, UpsDirection::Backward)), c.input) << c.what;
    }
}

}  // namespace
}  // namespace quibo

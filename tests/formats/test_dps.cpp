// SPDX-License-Identifier: MIT
// DPS patches built byte by byte (a 198-byte header, then records of a mode
// byte and little-endian numbers): the output built from nothing, copies
// from anywhere in the image, and the patches refused for what they are.
#include "formats/dps.h"
#include "format_fixtures.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

using namespace std::string_literals;

// The header: three texts of 64 bytes, the flag, the version, the image's size.
std::string Head(std::uint32_t imageSize) {
    std::string head = PaddedField("Hack", DPS_TEXT_SIZE, '\0') + PaddedField("Me", DPS_TEXT_SIZE, '\0') +
                       PaddedField("1.0", DPS_TEXT_SIZE, '\0') + "\x00\x01"s;
    AppendLe(head, imageSize, 4);
    return head;
}

std::string Copy(std::uint32_t to, std::uint32_t from, std::uint32_t length) {
    std::string record(1, '\0');
    AppendLe(record, to, 4);
    AppendLe(record, from, 4);
    AppendLe(record, length, 4);
    return record;
}

std::string Data(std::uint32_t to, const std::string& bytes) {
    std::string record(1, '\x01');
    AppendLe(record, to, 4);
    AppendLe(record, bytes.size(), 4);
    return record + bytes;
}

TEST(Dps, TheOutputIsWhatTheRecordsPutThereAndZerosBetween) {
    const std::string image = "ABCDEFGHIJ";
    const struct {
        const char* what;
        std::string patch;
        std::string result;  // "defect: ..." or "mismatch: ..."
    } cases[] = {
        // the image's end copied to the front, then bytes of its own, a gap of zeros, a last byte
        {"copies and data", Head(10) + Copy(0, 7, 3) + Data(3, "xy") + Data(8, "!"), "HIJxy\0\0\0!"s},
        {"a later record wins", Head(10) + Data(0, "aaaa") + Copy(1, 0, 2), "aABa"},
        {"no records", Head(10), ""},
        {"cut inside a record", Head(10) + Copy(0, 0, 4).substr(0, 7), "defect: it ends inside record 1"},
        {"an unknown mode", Head(10) + "\x02"s + std::string(12, '\0'), "defect: record 1 is of mode 2, which DPS does not have"},
        {"a short header", Head(10).substr(0, 100), "defect: it is 100 bytes long, shorter than the 198-byte header every DPS patch starts with"},
        {"a copy past the image it was made for", Head(10) + Copy(0, 8, 3),
         "defect: record 1 copies 3 bytes from byte 8 of the file it was made for, which is 10 bytes long"},
        {"a copy past the image given", Head(20) + Copy(0, 15, 3),
         "mismatch: is not the file this patch is for: record 1 copies 3 bytes from byte 15 of the file, which is 10 bytes long"},
    };
    for (const auto& c : cases) {
        const test::Applied applied = test::ApplyFormat(DpsFormat(), c.patch, image);
        const std::string got = applied.Done() ? applied.bytes
                                : applied.result.refusal.what == Failed::WrongFile
                                    ? "mismatch: " + applied.result.refusal.words
                                    : "defect: " + applied.result.refusal.words;
        EXPECT_EQ(got, c.result) << c.what;
    }
    EXPECT_EQ(test::FactLine(DpsFormat(), Head(10) + Copy(0, 7, 3) + Data(3, "xy"), "Records"),
              "2 (1 copied from the file, 1 of the patch's own 2 bytes)");
    EXPECT_EQ(test::FactLine(DpsFormat(), Head(10), "Author"), "Me");
}

// A DPS patch has no magic: its start is known by its texts and first record.
TEST(Dps, ItsStartIsToldFromOtherFiles) {
    const std::string patch = Head(10) + Data(0, "xy");
    EXPECT_TRUE(LooksLikeDps(patch, patch.size()));
    EXPECT_FALSE(LooksLikeDps(patch, patch.size() - 1));                       // its first record runs past the end
    EXPECT_FALSE(LooksLikeDps(std::string(300, '\0'), 300));                   // zeros have no name
    EXPECT_FALSE(LooksLikeDps("Hack\nnotes" + std::string(300, ' '), 310));    // a text has no zero padding
    EXPECT_FALSE(LooksLikeDps(Head(10) + "\x05"s + std::string(12, '\0'), 211));  // no such mode
}

}  // namespace
}  // namespace quibo

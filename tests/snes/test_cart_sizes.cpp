// SPDX-License-Identifier: MIT
// Cart sizes, size names and the hexadecimal length text.
#include "snes/cart_sizes.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

TEST(CartSizes, ListsTheSixteenSizesInOrderWithTheirTargetLengths) {
    const struct {
        const char* entry;
        const char* hex;
        std::int64_t bytes;
    } sizes[] = {
        {"04 MBit Cart", "80200", 524800},    {"08 MBit Cart", "100200", 1049088},
        {"12 MBit Cart", "180200", 1573376},  {"16 MBit Cart", "200200", 2097664},
        {"20 MBit Cart", "280200", 2621952},  {"24 MBit Cart", "300200", 3146240},
        {"28 MBit Cart", "380200", 3670528},  {"32 MBit Cart", "400200", 4194816},
        {"36 MBit Cart", "480200", 4719104},  {"40 MBit Cart", "500200", 5243392},
        {"44 MBit Cart", "580200", 5767680},  {"48 MBit Cart", "600200", 6291968},
        {"52 MBit Cart", "680200", 6816256},  {"56 MBit Cart", "700200", 7340544},
        {"60 MBit Cart", "780200", 7864832},  {"64 MBit Cart", "800200", 8389120},
    };
    ASSERT_EQ(CART_SIZES.size(), std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const auto& want = sizes[i];
        EXPECT_EQ(CART_SIZES[i].entry, want.entry) << i;
        EXPECT_EQ(CART_SIZES[i].length, want.bytes) << want.entry;
        EXPECT_EQ(CartLengthOf(want.entry), want.bytes) << want.entry;
        EXPECT_EQ(HexText(want.bytes), want.hex) << want.entry;
    }
}

TEST(CartSizes, OnlyTheFirstTwoCharactersChooseTheSize) {
    const struct {
        const char* text;
        std::optional<std::int64_t> bytes;
    } cases[] = {
        {"12", 1573376},           {"12 anything", 1573376}, {"64MBit", 8389120},
        {"4 MBit Cart", std::nullopt}, {"1", std::nullopt},    {"", std::nullopt},
        {"00 MBit Cart", std::nullopt}, {"68 MBit Cart", std::nullopt}, {" 4 MBit Cart", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CartLengthOf(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(SizeNames, NameTheTwelveKnownLengthsAndNothingElse) {
    const struct {
        std::int64_t bytes;
        const char* hex;
        const char* name;
    } cases[] = {
        {524800, "80200", "4 MBit"},      {1049088, "100200", "8 MBit"},   {1081856, "108200", "8.2 MBit"},
        {1573376, "180200", "12 MBit"},   {2097152, "200000", "14a MBit:"}, {2097664, "200200", "16 MBit"},
        {2621952, "280200", "20 MBit"},   {3146240, "300200", "24 MBit"},  {3670528, "380200", "28 MBit"},
        {4194304, "400000", "30a MBit"},  {4194816, "400200", "32 MBit"},  {4719104, "480200", "36 MBit"},
        // No rows from 40 Mbit on, none for other lengths.
        {5243392, "500200", "Invalid"},   {8389120, "800200", "Invalid"},  {0, "0", "Invalid"},
        {262656, "40200", "Invalid"},     {524801, "80201", "Invalid"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexText(c.bytes), c.hex) << c.bytes;
        EXPECT_EQ(SizeNameOf(c.hex), c.name) << c.hex;
    }
    // The whole text has to match.
    for (const char* text : {"", "080200", "80200 ", " 80200", "80200h", "&H80200"}) {
        EXPECT_EQ(SizeNameOf(text), "Invalid") << '"' << text << '"';
    }
}

TEST(LengthTexts, HexadecimalIsUppercaseWithoutPrefixOrLeadingZeros) {
    const struct {
        const char* decimal;
        std::optional<std::string> hex;
    } cases[] = {
        {"0", "0"}, {"10", "A"}, {"255", "FF"}, {"524800", "80200"}, {"1081856", "108200"},
        {"007", "7"}, {"9223372036854775807", "7FFFFFFFFFFFFFFF"},
        // Not a length: the offset box keeps its text.
        {"", std::nullopt}, {"-1", std::nullopt}, {"+5", std::nullopt}, {" 5", std::nullopt},
        {"5 ", std::nullopt}, {"12a", std::nullopt}, {"9223372036854775808", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(HexTextOfDecimal(c.decimal), c.hex) << '"' << c.decimal << '"';
}

TEST(LengthTexts, GroupsThousandsForMessages) {
    const struct {
        std::int64_t number;
        const char* text;
    } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {524800, "524,800"}, {1573376, "1,573,376"}, {-1000, "-1,000"}};
    for (const auto& c : cases) EXPECT_EQ(GroupedNumber(c.number), c.text) << c.number;
}

}  // namespace
}  // namespace quibo

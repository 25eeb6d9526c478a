// SPDX-License-Identifier: MIT
// CRC32 against the check value of its standard, whole and in pieces.
#include "common/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace quibo {
namespace {

TEST(Crc32, MatchesTheCheckValueWholeAndInPieces) {
    EXPECT_EQ(Crc32(std::string_view("123456789")), 0xCBF43926u);
    EXPECT_EQ(Crc32(std::string_view("")), 0u);
    std::uint32_t crc = 0;
    for (char c : std::string("123456789")) crc = Crc32Update(crc, &c, 1);
    EXPECT_EQ(crc, 0xCBF43926u);
}

}  // namespace
}  // namespace quibo

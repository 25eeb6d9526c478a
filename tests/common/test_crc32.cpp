// SPDX-License-Identifier: MIT
// CRC32 against the check value of its standard, whole and in pieces, and
// large images summed on several threads against the same sum in small steps.
#include "common/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Large images are summed on several threads; the value must not change,
// whatever the length's remainder and whatever CRC the sum continues.
TEST(Crc32, LargeImagesSumInPiecesToTheSameValue) {
    std::string image((9 << 20) + 3, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::uint32_t small = 0, continued = Crc32(std::string_view("123456789"));
    for (std::size_t at = 0; at < image.size(); at += 1 << 20) {
        const std::size_t length = std::min<std::size_t>(1 << 20, image.size() - at);
        small = Crc32Update(small, image.data() + at, length);
    }
    EXPECT_EQ(Crc32(image), small);
    std::uint32_t expected = continued;
    for (std::size_t at = 0; at < image.size(); at += 1 << 20) {
        expected = Crc32Update(expected, image.data() + at, std::min<std::size_t>(1 << 20, image.size() - at));
    }
    EXPECT_EQ(Crc32Update(continued, image.data(), image.size()), expected);
}

// The sum of a file's bytes after its header, from the file's and the header's.
TEST(Crc32, TheSecondPieceFollowsFromBothAndTheFirst) {
    std::string bytes(70000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
    const std::string_view all(bytes);
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{512}, all.size() - 1, all.size()}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(Crc32OfSecond(Crc32(all), Crc32(all.substr(0, cut)), all.size() - cut), Crc32(all.substr(cut)));
    }
}

}  // namespace
}  // namespace quibo

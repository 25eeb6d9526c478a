// SPDX-License-Identifier: MIT
// Windows-1252, the one-byte text of every Quibo file.
#include "common/win1252.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

TEST(Windows1252, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string text = DecodeWindows1252(all);
    EXPECT_EQ(EncodeWindows1252(text), all);
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(EncodeWindows1252(DecodeWindows1252(one)), one) << "byte " << b;
    }
}

TEST(Windows1252, MapsTheHighControlsAsWindowsDoes) {
    const struct {
        int byte;
        const char* utf8;
    } cases[] = {
        {0x80, "\u20AC"}, {0x81, "\u0081"}, {0x8A, "\u0160"}, {0x8D, "\u008D"}, {0x8F, "\u008F"},
        {0x90, "\u0090"}, {0x99, "\u2122"}, {0x9D, "\u009D"}, {0x9F, "\u0178"}, {0xD8, "\u00D8"},
        {0xFE, "\u00FE"}, {0xFF, "\u00FF"}, {0x41, "A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeWindows1252(std::string(1, static_cast<char>(c.byte))), c.utf8) << "byte " << c.byte;
    }
}

TEST(Windows1252, WritesAQuestionMarkForWhatItCannotHold) {
    EXPECT_EQ(EncodeWindows1252("a\u4E2Db"), "a?b");             // a CJK character
    EXPECT_EQ(EncodeWindows1252("\xF0\x9F\x98\x80"), "?");       // an emoji: one character, one byte
    EXPECT_EQ(EncodeWindows1252("x\xC3"), "x?");                  // cut-off sequence
    EXPECT_EQ(EncodeWindows1252("\xC0\xAF"), "??");               // overlong form of "/"
    EXPECT_EQ(EncodeWindows1252("\u0080"), "?");                  // U+0080 has no byte of its own
}

}  // namespace
}  // namespace quibo

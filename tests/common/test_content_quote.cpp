// SPDX-License-Identifier: MIT
// A file's content quoted in a message: short, and only what prints.
#include "common/content_quote.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

std::string Repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(QuotedContent, CutsAtSixtyCharactersAndEscapesWhatDoesNotPrint) {
    const std::string sixty(60, 'a');
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"&H1F", "&H1F"},
        {"", ""},
        {sixty, sixty},
        {sixty + "b", sixty + "..."},
        // Characters count, not bytes: 60 two-byte letters fit whole.
        {Repeat("\xC3\xBE", 60), Repeat("\xC3\xBE", 60)},
        {Repeat("\xC3\xBE", 61), Repeat("\xC3\xBE", 60) + "..."},
        {std::string("a\x00z", 3), "a\\x00z"},
        {"tab\there\r\n\x1B[2J\x7F", "tab\\x09here\\x0D\\x0A\\x1B[2J\\x7F"},
        // A C1 control, as Windows-1252 decoding gives the undefined byte 0x81.
        {"\xC2\x81", "\\x81"},
        // Bytes that are no UTF-8: a lone continuation, a cut sequence, an overlong form.
        {"\x80\xE2\x82", "\\x80\\xE2\\x82"},
        {"\xC0\xAF", "\\xC0\\xAF"},
        // A right-to-left override would turn the rest of the message around.
        {"abc\xE2\x80\xAE" "def", "abc\\xE2\\x80\\xAE" "def"},
        {"C:\\x41", "C:\\\\x41"},
        {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuotedContent(c.text), c.quoted) << c.text;
    // Escapes count as one character each.
    EXPECT_EQ(QuotedContent(std::string(100, '\x01')), Repeat("\\x01", 60) + "...");
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// The credits check on the shipped file and on files that differ from it.
#include "app/credits.h"
#include "common/file_error.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cctype>

namespace quibo {
namespace {

using test::ReadFile;
using test::TempFolder;

// Checks that a credits text passes only when the first occurrence of the credit line starts at
// its fixed place, in exact case. The shipped file is read once, before the tests run, and the
// variants are changed copies of that shared text. Most variants go straight to CheckCredits as
// strings; the last test writes one to disk, so that the decoding in ReadCreditsFile is covered
// too.
const std::string SHIPPED = ReadFile(QUIBO_BUILT_CREDITS);
const std::string LINE = CREDIT_LINE;
const std::size_t AT = CREDIT_LINE_POSITION - 1;  // 0-based byte index in the ASCII file

// Works on its own copy, so SHIPPED stays as it is. A count of 0 inserts `with`, and an empty
// `with` deletes.
std::string Replaced(std::string text, std::size_t at, std::size_t count, const std::string& with) {
    return text.replace(at, count, with);
}

TEST(CreditsCheck, TheShippedFileIsPlainAsciiWithCrLfAndPasses) {
    // An empty text has to stop the test here: compare throws when its start lies past the end of
    // the string.
    ASSERT_FALSE(SHIPPED.empty());
    EXPECT_EQ(SHIPPED.compare(AT, LINE.size(), LINE), 0);
    EXPECT_TRUE(CheckCredits(ReadCreditsFile(QUIBO_BUILT_CREDITS)));
    for (std::size_t i = 0; i < SHIPPED.size(); ++i) {
        const auto byte = static_cast<unsigned char>(SHIPPED[i]);
        ASSERT_TRUE(byte == '\r' || byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << "byte " << i;
        if (byte == '\n') {
            ASSERT_TRUE(i > 0 && SHIPPED[i - 1] == '\r') << "a bare LF at byte " << i;
        }
        // The LF check above and this one together allow CR and LF only as a pair in that order.
        if (byte == '\r') {
            ASSERT_TRUE(i + 1 < SHIPPED.size() && SHIPPED[i + 1] == '\n') << "a bare CR at byte " << i;
        }
    }
}

// The place is counted in characters, not bytes: U+00C9 takes two bytes in UTF-8, so swapping it
// for the first letter moves the line one byte along, yet that text must pass.
TEST(CreditsCheck, TheFirstOccurrenceMustStartAtItsPlaceInExactCase) {
    std::string upper = LINE;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        const char* what;
        std::string text;
        bool passes;
    } cases[] = {
        {"a line inserted before", "Beta testers\r\n" + SHIPPED, false},
        {"one character more at the start", "x" + SHIPPED, false},
        {"one character less at the start", SHIPPED.substr(1), false},
        {"one character less right before the line", Replaced(SHIPPED, AT - 1, 1, ""), false},
        {"one character more right before the line", Replaced(SHIPPED, AT, 0, " "), false},
        {"a letter outside ASCII before it counts as one character", Replaced(SHIPPED, 0, 1, "\u00C9"), true},
        {"the line in capitals", Replaced(SHIPPED, AT, LINE.size(), upper), false},
        {"the line changed", Replaced(SHIPPED, AT, LINE.size(), "Coded by somebody else"), false},
        {"the line cut short by the end of the text", SHIPPED.substr(0, AT + LINE.size() - 1), false},
        {"an earlier occurrence counts, not the one at the place", Replaced(SHIPPED, 0, LINE.size(), LINE), false},
        {"a second occurrence later does not matter", SHIPPED + LINE + "\r\n", true},
        {"text after the line changes freely", SHIPPED.substr(0, AT + LINE.size()) + "\r\nThanks to you!", true},
        {"empty text", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckCredits(c.text), c.passes) << c.what;
}

TEST(CreditsCheck, ReadsTheFileAsWindows1252AndReportsAMissingOne) {
    TempFolder folder;
    // 0xC9 is one byte, one character: the line stays at its place.
    const std::string path = folder.Write("Credits.dat", Replaced(SHIPPED, 0, 1, "\xC9"));
    const std::string text = ReadCreditsFile(path);
    // The single byte 0xC9 has become the two UTF-8 bytes of U+00C9, hence a substring of two.
    EXPECT_EQ(text.substr(0, 2), "\u00C9");
    EXPECT_TRUE(CheckCredits(text));
    EXPECT_THROW(ReadCreditsFile(folder.File("missing.dat")), FileError);
}

}  // namespace
}  // namespace quibo

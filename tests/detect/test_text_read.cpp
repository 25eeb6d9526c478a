// SPDX-License-Identifier: MIT
// The detector's rule on a file's bytes: the text read, what the box keeps, the verdict.
#include "common/file_error.h"
#include "detect/text_read.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quibo {
namespace {

using test::TempFolder;

// A long run of text that spans several read blocks.
std::string LongText(std::size_t length) {
    std::string text;
    text.reserve(length);
    while (text.size() < length) text += "The quick brown fox jumps over the lazy dog.\r\n";
    text.resize(length);
    return text;
}

TEST(DetectorRule, ClassifiesFilesByTheirBytes) {
    const std::string threeBlocks = LongText(700'000);
    const struct {
        const char* what;
        std::string bytes;
        const char* verdict;
        std::string kept;  // what the text box holds, as UTF-8
    } cases[] = {
        {"three letters", "abc", VERDICT_ASCII, "abc"},
        {"lines with CR LF", "one\r\ntwo\r\nthree", VERDICT_ASCII, "one\r\ntwo\r\nthree"},
        {"empty file", "", VERDICT_BINARY, ""},
        {"end-of-file mark after the text", "text\r\n\x1A", VERDICT_BINARY, ""},
        {"end-of-file mark first", "\x1A" "abc", VERDICT_BINARY, ""},
        {"end-of-file mark after a NUL", std::string("A\0B\x1A", 4), VERDICT_BINARY, ""},
        {"NUL first", std::string("\0abc", 4), VERDICT_BINARY, ""},
        {"NUL after two letters", std::string("AB\0C", 4), VERDICT_ASCII, "AB"},
        {"bytes of any value, read as Windows-1252", "\x01\x80\xE9\xFF\x9D\x7F", VERDICT_ASCII,
         "\x01\u20AC\u00E9\u00FF\u009D\x7F"},
        {"text over several read blocks", threeBlocks, VERDICT_ASCII, threeBlocks},
        {"end-of-file mark deep in the third block", threeBlocks + "\x1A" + "tail", VERDICT_BINARY, ""},
        {"NUL deep in the third block", threeBlocks + std::string(1, '\0') + "tail", VERDICT_ASCII, threeBlocks},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        const std::string path = folder.Write("file.bin", c.bytes);
        const std::string text = ReadAsText(path);
        EXPECT_EQ(VerdictOf(text), std::string(c.verdict)) << c.what;
        EXPECT_EQ(KeptText(text), c.kept) << c.what;
    }
}

TEST(DetectorRule, AFileThatCannotBeOpenedIsBinaryAndTheStrictReadSaysWhy) {
    TempFolder folder;
    std::filesystem::create_directory(folder.File("folder"));
    for (const std::string& path : {folder.File("missing.bin"), folder.File("folder"), std::string()}) {
        EXPECT_EQ(ReadAsText(path), "") << path;
        EXPECT_EQ(VerdictOf(ReadAsText(path)), std::string(VERDICT_BINARY)) << path;
        EXPECT_THROW(ReadTextOrThrow(path), FileError) << path;
    }
    const std::string locked = folder.Write("locked.bin", "abc");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    if (!test::RunningAsRoot()) {
        EXPECT_EQ(VerdictOf(ReadAsText(locked)), std::string(VERDICT_BINARY));
    }
}

TEST(DetectorRule, KeepsOnlyTheFirstCharactersButScansTheWholeFile) {
    TempFolder folder;
    const std::string longText = LongText(KEPT_TEXT_LIMIT + 5000);
    const std::string text = ReadAsText(folder.Write("long.txt", longText));
    EXPECT_EQ(text, longText.substr(0, KEPT_TEXT_LIMIT));

    // The limit counts characters of the file, not bytes of their UTF-8 form.
    EXPECT_EQ(ReadAsText(folder.Write("accents.txt", "\xE9\xE9\xE9\xE9"), 3), "\u00E9\u00E9\u00E9");
    // A mark past the kept part still decides.
    EXPECT_EQ(ReadAsText(folder.Write("marked.txt", "abcdef\x1A"), 3), "");
}

}  // namespace
}  // namespace quibo

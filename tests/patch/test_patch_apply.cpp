// SPDX-License-Identifier: MIT
// Applying a patch's entries to a target file.
#include "common/file_error.h"
#include "patch/patch_apply.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace quibo {
namespace {

using test::Bytes;
using test::ReadFile;
using test::TempFolder;
using Texts = std::vector<std::string>;

TEST(ApplyPatch, WritesEachEntryAtItsOneBasedPosition) {
    TempFolder folder;
    const std::string original(32, '\x11');
    const struct {
        const char* what;
        Texts offsets, values;
        std::string expected;
    } cases[] = {
        {"&H1 is the first byte", {"&H1"}, {"255"}, "\xFF" + original.substr(1)},
        {"&H10 is the sixteenth byte", {"&H10"}, {"&HFF"}, original.substr(0, 15) + "\xFF" + original.substr(16)},
        {"values are decimal unless &H", {"&H1", "&H2"}, {"1A", "FF"}, Bytes({1, 0}) + original.substr(2)},
        {"the later of two entries wins", {"&H3", "&H3"}, {"7", "9"}, original.substr(0, 2) + "\x09" + original.substr(3)},
        {"decimal offsets are positions too", {"4"}, {"0"}, original.substr(0, 3) + '\0' + original.substr(4)},
        {"an empty patch changes nothing", {}, {}, original},
        {"extra values are ignored", {"&H1"}, {"5", "junk"}, "\x05" + original.substr(1)},
    };
    for (const auto& c : cases) {
        const std::string target = folder.Write("target.bin", original);
        EXPECT_EQ(ApplyPatch(target, c.offsets, c.values), std::nullopt) << c.what;
        EXPECT_EQ(ReadFile(target), c.expected) << c.what;
    }
}

TEST(ApplyPatch, APositionPastTheEndGrowsTheFileWithZeros) {
    TempFolder folder;
    const std::string target = folder.Write("short.bin", "ab");
    ASSERT_EQ(ApplyPatch(target, {"&H8000", "&H5"}, {"1", "2"}), std::nullopt);
    const std::string bytes = ReadFile(target);
    ASSERT_EQ(bytes.size(), 32768u);
    EXPECT_EQ(bytes.substr(0, 5), std::string("ab\0\0\x02", 5));
    EXPECT_EQ(bytes.find_first_not_of('\0', 5), 32767u);
    EXPECT_EQ(bytes.back(), '\x01');
}

TEST(ApplyPatch, ABadEntryRefusesTheWholePatchAndWritesNothing) {
    TempFolder folder;
    const std::string original = "0123456789";
    const struct {
        Texts offsets, values;
        EntryProblem::Kind kind;
        std::size_t number;
        const char* mentions;
    } cases[] = {
        {{"&H1", "&HZZ"}, {"1", "2"}, EntryProblem::Kind::BadOffset, 2, "\"&HZZ\""},
        {{"&H1", "&H2", "&H0"}, {"1", "2", "3"}, EntryProblem::Kind::BadOffset, 3, "Entry 3"},
        {{"&H1", "&H2"}, {"1", "256"}, EntryProblem::Kind::BadValue, 2, "\"256\""},
        {{"&H1", "&H2"}, {"1"}, EntryProblem::Kind::MissingValue, 2, "shorter"},
    };
    for (const auto& c : cases) {
        const std::string target = folder.Write("target.bin", original);
        const auto problem = ApplyPatch(target, c.offsets, c.values);
        ASSERT_TRUE(problem.has_value());
        EXPECT_EQ(problem->kind, c.kind);
        EXPECT_EQ(problem->number, c.number);
        const std::string message = DescribeEntryProblem(*problem);
        EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
        EXPECT_NE(message.find("not changed"), std::string::npos) << message;
        EXPECT_EQ(ReadFile(target), original) << "entries before the bad one must not be written";
    }
}

TEST(ApplyPatch, AMissingTargetOrAFolderIsAnErrorAndNothingIsCreated) {
    TempFolder folder;
    const std::string missing = folder.File("missing.bin");
    EXPECT_THROW(ApplyPatch(missing, {"&H1"}, {"1"}), FileError);
    EXPECT_FALSE(std::filesystem::exists(missing));
    try {
        ApplyPatch(folder.Path().string(), {"&H1"}, {"1"});
        ADD_FAILURE() << "a folder was patched";
    } catch (const FileError& error) {
        EXPECT_NE(ApplyFailedMessage(error).find(folder.Path().string()), std::string::npos);
    }
}

// Entries in every arrangement the block writer has to get right: dense runs,
// scattered bytes, duplicates out of order, gaps just under and over a page,
// and growth past the end, checked against applying one entry at a time.
TEST(ApplyPatch, ManyEntriesGiveTheSameFileAsOneWriteEach) {
    TempFolder folder;
    std::mt19937 random(1234);
    std::string original(200000, '\0');
    for (char& c : original) c = static_cast<char>(random());
    Texts offsets, values;
    std::string expected = original;
    const auto add = [&](std::int64_t position, int value) {
        offsets.push_back("&H" + [&] {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(position));
            return std::string(hex);
        }());
        values.push_back(std::to_string(value));
        if (static_cast<std::size_t>(position) > expected.size()) expected.resize(position, '\0');
        expected[position - 1] = static_cast<char>(value);
    };
    for (int i = 0; i < 60000; ++i) add(1 + random() % 210000, random() % 256);  // some past the end
    for (int p = 5000; p < 9000; ++p) add(p, p % 256);                          // a dense run
    add(100000, 1);
    add(100000 + 4096, 2);
    add(100000 + 4096 + 4097, 3);
    add(40000, 9);
    add(40000, 10);  // duplicates: the later wins
    const std::string target = folder.Write("big.bin", original);
    ASSERT_EQ(ApplyPatch(target, offsets, values), std::nullopt);
    EXPECT_EQ(ReadFile(target), expected);
}

}  // namespace
}  // namespace quibo

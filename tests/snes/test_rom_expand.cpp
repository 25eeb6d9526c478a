// SPDX-License-Identifier: MIT
// Growing an image to a cart size: the bytes on disk, the backup copy, and failures.
#include "common/bytes.h"
#include "common/file_error.h"
#include "image_fixtures.h"
#include "snes/rom_expand.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quibo {
namespace {

using test::FileSizeLimit;
using test::ImageBytes;
using test::ReadFile;
using test::TempFolder;

const CartSize& Cart(const char* key) {
    const CartSize* size = CartSizeOf(key);
    if (!size) throw std::invalid_argument(key);
    return *size;
}

// The first bytes are the old image, every byte after them is zero.
void ExpectGrown(const std::string& bytes, const std::string& old, std::int64_t length) {
    ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), length);
    EXPECT_TRUE(bytes.compare(0, old.size(), old) == 0) << "an old byte changed";
    EXPECT_EQ(bytes.find_first_not_of('\0', old.size()), std::string::npos) << "an added byte is not zero";
}

TEST(ExpandImage, GrowsWithZerosKeepingEveryOldByte) {
    const struct {
        std::int64_t before;
        const char* cart;
        std::int64_t after;
    } cases[] = {
        {524800, "12", 1573376},
        {262656, "04", 524800},
        {0, "64", 8389120},
        {1573375, "12", 1573376},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " bytes to " + c.cart + " Mbit");
        TempFolder folder;
        const std::string old = ImageBytes(c.before);
        const std::string image = folder.Write("GAME.SMC", old);
        const ExpandOutcome outcome = ExpandImage(image, Cart(c.cart), false);
        EXPECT_EQ(outcome.kind, ExpandOutcome::Kind::Expanded);
        EXPECT_EQ(outcome.oldLength, c.before);
        EXPECT_EQ(outcome.newLength, c.after);
        ExpectGrown(ReadFile(image), old, c.after);
        EXPECT_EQ(folder.Entries(), std::vector<std::string>{"GAME.SMC"}) << "no backup was asked for";
        EXPECT_EQ(CurrentFilePath, image);
    }
}

TEST(ExpandImage, AnImageAlreadyLargeEnoughKeepsEveryByteAndItsOldBackup) {
    const struct {
        std::int64_t length;
        const char* cart;
    } cases[] = {{1573376, "12"}, {1573377, "12"}, {2097664, "04"}, {8389121, "64"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes, " + c.cart + " Mbit");
        TempFolder folder;
        const std::string old = ImageBytes(c.length);
        const std::string image = folder.Write("GAME.SMC", old);
        folder.Write("GAME.SMCbu~", "the earlier backup");
        const ExpandOutcome outcome = ExpandImage(image, Cart(c.cart), true);
        EXPECT_EQ(outcome.kind, ExpandOutcome::Kind::AlreadyLargeEnough);
        EXPECT_EQ(outcome.oldLength, c.length);
        EXPECT_FALSE(outcome.backedUp);
        EXPECT_TRUE(ReadFile(image) == old);
        EXPECT_EQ(ReadFile(folder.File("GAME.SMCbu~")), "the earlier backup");
    }
    EXPECT_EQ(AlreadyLargeMessage("/roms/GAME.SMC", 1573377, Cart("12")),
              "GAME.SMC is already 1,573,377 bytes long, at least the 1,573,376 bytes of the 12 MBit cart size; it "
              "was not changed.");
}

TEST(ExpandImage, BacksUpBeforeGrowingAndASecondExpansionReplacesTheCopy) {
    TempFolder folder;
    const std::string original = ImageBytes(524800);
    const std::string image = folder.Write("GAME.SMC", original);
    EXPECT_EQ(BackupPathOf(image), folder.File("GAME.SMCbu~"));

    EXPECT_TRUE(ExpandImage(image, Cart("08"), true).backedUp);
    EXPECT_TRUE(ReadFile(folder.File("GAME.SMCbu~")) == original);
    const std::string at8Mbit = ReadFile(image);
    ExpectGrown(at8Mbit, original, 1049088);

    ExpandImage(image, Cart("12"), true);
    EXPECT_TRUE(ReadFile(folder.File("GAME.SMCbu~")) == at8Mbit) << "the copy holds the image as it was just before";
    ExpectGrown(ReadFile(image), original, 1573376);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"GAME.SMC", "GAME.SMCbu~"})) << "no temporary file is left";
}

TEST(ExpandImage, AFailedBackupStopsTheExpansionBeforeTheImageIsTouched) {
    TempFolder folder;
    const std::string original = ImageBytes(524800);
    const std::string image = folder.Write("GAME.SMC", original);

    // The backup's name is taken by a folder.
    std::filesystem::create_directory(folder.File("GAME.SMCbu~"));
    try {
        ExpandImage(image, Cart("12"), true);
        ADD_FAILURE() << "the expansion went on without its backup";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Path(), BackupPathOf(image));
        EXPECT_EQ(ExpandFailedMessage(image, error),
                  "The backup copy \"" + BackupPathOf(image) + "\" could not be written: " + error.Reason() +
                      ". The ROM was not expanded and is unchanged.");
    }
    EXPECT_TRUE(ReadFile(image) == original);
    std::filesystem::remove(folder.File("GAME.SMCbu~"));

    // The disk fills up half-way through the copy: the earlier backup survives.
    folder.Write("GAME.SMCbu~", "the earlier backup");
    {
        FileSizeLimit limit(100000);
        EXPECT_THROW(ExpandImage(image, Cart("12"), true), FileError);
    }
    EXPECT_TRUE(ReadFile(image) == original);
    EXPECT_EQ(ReadFile(folder.File("GAME.SMCbu~")), "the earlier backup");
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"GAME.SMC", "GAME.SMCbu~"}));
}

TEST(ExpandImage, FailuresOfTheImageItselfNameIt) {
    TempFolder folder;
    const std::string original = ImageBytes(524800);
    const std::string image = folder.Write("GAME.SMC", original);
    // Room for the backup, none for the grown image.
    {
        FileSizeLimit limit(1000000);
        try {
            ExpandImage(image, Cart("12"), true);
            ADD_FAILURE() << "a write past the size limit was not reported";
        } catch (const FileError& error) {
            EXPECT_EQ(error.Path(), image);
            EXPECT_EQ(ExpandFailedMessage(image, error),
                      "The ROM \"" + image + "\" could not be expanded: " + error.Reason() + ".");
        }
    }
    EXPECT_TRUE(ReadFile(image) == original);
    EXPECT_TRUE(ReadFile(BackupPathOf(image)) == original);

    const std::string missing = folder.File("gone.smc");
    EXPECT_THROW(ExpandImage(missing, Cart("12"), true), FileError);
    EXPECT_THROW(ExpandImage(folder.Path().string(), Cart("12"), false), FileError) << "a folder is no image";
    EXPECT_THROW(ExpandImage("", Cart("12"), false), FileError);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"GAME.SMC", "GAME.SMCbu~"})) << "nothing was created";
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// Growing an image to a cart size: the bytes on disk, the backup copy, and failures.
#include "common/byte_at.h"
#include "common/bytes.h"
#include "common/file_error.h"
#include "image_fixtures.h"
#include "snes/rom_expand.h"
#include "snes/snes_header.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quibo {
namespace {

using test::FileSizeLimit;
using test::ByteSum;
using test::HeaderFields;
using test::HIROM_HEADER;
using test::ImageBytes;
using test::LOROM_HEADER;
using test::MirroredOut;
using test::SnesImage;
using test::ReadFile;
using test::TempFolder;

// Looks up a cart size by its key, such as "12", so the tests can name sizes the way the tables
// below do. An unknown key throws instead of returning a null pointer, so a mistyped row fails
// with the key as its message rather than crashing on the dereference.
const CartSize& Cart(const char* key) {
    const CartSize* size = CartSizeOf(key);
    if (!size) throw std::invalid_argument(key);
    return *size;
}

// The first bytes are the old image, every byte after them is zero.
void ExpectGrown(const std::string& bytes, const std::string& old, std::int64_t length) {
    // A wrong length ends only this helper, not the calling test, because a fatal assertion
    // returns from the function it stands in. That is also why the helper returns void.
    ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), length);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both images, which can be
    // megabytes long. The same form is used for whole images throughout these tests.
    EXPECT_TRUE(bytes.compare(0, old.size(), old) == 0) << "an old byte changed";
    // The search starts at the first added byte and finds npos only when the rest is zeros. For an
    // empty old image it starts at 0 and so covers the whole file.
    EXPECT_EQ(bytes.find_first_not_of('\0', old.size()), std::string::npos) << "an added byte is not zero";
}

// A headerless image is named as the headered length of its cart, and says so;
// every other length keeps the size name table's answer.
TEST(ImageSizeNames, AHeaderlessImageIsNamedByItsCartAndSaysItIsHeaderless) {
    const struct {
        std::int64_t bytes;
        const char* name;
    } cases[] = {
        {524288, "4 MBit (headerless)"},    {1048576, "8 MBit (headerless)"},
        {1081344, "8.2 MBit (headerless)"}, {2097152, "16 MBit (headerless)"},
        {4194304, "32 MBit (headerless)"},  {4718592, "36 MBit (headerless)"},
        {524800, "4 MBit"},                 {2097664, "16 MBit"},  // headered: the table as it stands
        {5242880, "Invalid"},               {262144, "Invalid"},   // headerless, with no row for the cart
        {1024, "Invalid"},                  {0, "Invalid"},        {524289, "Invalid"},
    };
    for (const auto& c : cases) EXPECT_EQ(ImageSizeNameOf(HexText(c.bytes)), c.name) << c.bytes;
    // Only a length as HexText writes it is read as one.
    for (const char* text : {"", "0100000", "100000 ", "fffff", "100000h", "FFFFFFFFFFFFFFFFF"}) {
        EXPECT_EQ(ImageSizeNameOf(text), "Invalid") << '"' << text << '"';
    }
}

// Lengths include 512 bytes on top of the cart's capacity: 12 Mbit is 12 * 131072 = 1572864 bytes,
// plus 512 gives 1573376. The rows also cover an empty file and one that is a single byte short,
// where exactly one zero must be added.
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

// The boundary is inclusive: a file of exactly the cart's length counts as large enough, as does
// one a single byte longer. The 2097664 row is far above its target, 524800 for 4 Mbit, and must
// not be cut down to it.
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
        // A backup is requested here, yet none may be made. Copying an image that is not going to
        // change would only destroy the earlier backup.
        const ExpandOutcome outcome = ExpandImage(image, Cart(c.cart), true);
        EXPECT_EQ(outcome.kind, ExpandOutcome::Kind::AlreadyLargeEnough);
        EXPECT_EQ(outcome.oldLength, c.length);
        EXPECT_FALSE(outcome.backedUp);
        EXPECT_TRUE(ReadFile(image) == old);
        EXPECT_EQ(ReadFile(folder.File("GAME.SMCbu~")), "the earlier backup");
    }
    // The message needs no file on disk: it is built from the path, the length and the cart size.
    // It shows just the last part of the path and groups the digits by thousands.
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
    // Read before the second call, which overwrites the image. This is the state the second backup
    // has to match.
    const std::string at8Mbit = ReadFile(image);
    ExpectGrown(at8Mbit, original, 1049088);

    ExpandImage(image, Cart("12"), true);
    EXPECT_TRUE(ReadFile(folder.File("GAME.SMCbu~")) == at8Mbit) << "the copy holds the image as it was just before";
    // The original is still the prefix after two growths, since each one only appended zeros:
    // 524800, then 1049088, then 1573376 bytes.
    ExpectGrown(ReadFile(image), original, 1573376);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"GAME.SMC", "GAME.SMCbu~"})) << "no temporary file is left";
}

TEST(ExpandImage, UpdatingTheHeaderWritesTheSizeByteAndTheGrownImagesChecksum) {
    HeaderFields hiRom;
    hiRom.mapMode = 0x21;
    const struct {
        const char* what;
        // The ROM's size without a copier header. The header position in the next field is
        // likewise counted from the start of the ROM, so 512 is added later for rows that have a
        // copier header.
        std::int64_t romBytes;
        std::int64_t at;
        HeaderFields fields;
        const char* cart;
        // The size byte n stands for 2^n KiB, rounded up to a power of two. 12 Mbit is 1536 KiB,
        // which rounds up to 2048 = 2^11, hence 0x0B, the same as for 16 Mbit. 36 Mbit is 4608
        // KiB, which rounds up to 8192 = 2^13, hence 0x0D.
        std::uint8_t romSizeByte;
        bool copier = true;
    } cases[] = {
        {"LoROM 4 to 12 Mbit", 512 * 1024, LOROM_HEADER, {}, "12", 0x0B},
        {"HiROM 8 to 16 Mbit", 1024 * 1024, HIROM_HEADER, hiRom, "16", 0x0B},
        // Past 4 MiB the ExHiROM place comes into the image; it reads as zeros.
        {"LoROM 16 to 36 Mbit", 2 * 1024 * 1024, LOROM_HEADER, {}, "36", 0x0D},
        // A headerless image grows without the 512 bytes, so it stays headerless.
        {"headerless LoROM 4 to 12 Mbit", 512 * 1024, LOROM_HEADER, {}, "12", 0x0B, false},
        {"headerless HiROM 8 to 16 Mbit", 1024 * 1024, HIROM_HEADER, hiRom, "16", 0x0B, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::size_t skip = c.copier ? 512 : 0;
        const std::string old = SnesImage(c.romBytes, c.at, c.copier, c.fields);
        const std::string image = folder.Write("GAME.SMC", old);
        const ExpandOutcome outcome = ExpandImage(image, Cart(c.cart), true, true);
        EXPECT_EQ(outcome.header, HeaderUpdate::Updated);
        EXPECT_TRUE(ReadFile(BackupPathOf(image)) == old) << "the backup holds the image before both changes";

        const std::string grown = ReadFile(image);
        // Cart lengths count the 512 copier bytes, so a headerless image must end 512 bytes
        // shorter: 1572864 instead of 1573376 for 12 Mbit. This is fatal because the indexing
        // below relies on the size.
        ASSERT_EQ(static_cast<std::int64_t>(grown.size()), Cart(c.cart).length - (c.copier ? 0 : 512));
        const std::size_t header = skip + static_cast<std::size_t>(c.at);
        // Only the ROM size byte and the pair differ from the image grown with zeros.
        std::string expected = old;
        expected.resize(grown.size(), '\0');
        // These are the size byte and the two 16-bit values, complement at 0x1C and checksum at
        // 0x1E. Their grown values are copied into the expected image so that the comparison
        // ignores them; they are checked separately afterwards.
        for (const std::size_t at : {header + 0x17, header + 0x1C, header + 0x1D, header + 0x1E, header + 0x1F}) {
            expected[at] = grown[at];
        }
        EXPECT_TRUE(grown == expected) << "a byte outside the header changed";
        EXPECT_EQ(static_cast<std::uint8_t>(grown[header + 0x17]), c.romSizeByte);
        // The copier header is left out of the sum. The finished file can be summed although it
        // already holds the pair: a checksum and its complement have bytes that add up to 2 * 0xFF
        // = 0x1FE whatever the checksum is, so storing them does not shift the result.
        const std::uint16_t checksum = ByteSum(MirroredOut(grown.substr(skip)));
        EXPECT_EQ(outcome.checksum, checksum);

        // Reads the file back through the header search, so the written fields are checked as a
        // later reader would find them, not just against the outcome the expansion reported.
        const auto found = FindSnesHeader(grown);
        ASSERT_TRUE(found) << "the grown image's header is still found";
        EXPECT_EQ(found->headerOffset, static_cast<std::int64_t>(header));
        EXPECT_EQ(found->checksum, checksum);
        EXPECT_EQ(found->complement, checksum ^ 0xFFFF);
        EXPECT_EQ(SnesChecksumStateText(*found, ExpectedSnesChecksum(grown, *found)), "valid");
        EXPECT_EQ(HeaderUpdatedText(outcome), "ROM size byte " + Hex2(c.romSizeByte) + ", checksum " +
                                                  Hex4(checksum) + ", complement " + Hex4(checksum ^ 0xFFFF));
    }
}

TEST(ExpandImage, AnImageWhoseHeaderCannotBeUpdatedIsOnlyGrown) {
    const struct {
        const char* what;
        std::string image;
        HeaderUpdate why;
        const char* message;
    } cases[] = {
        {"no internal header", ImageBytes(524800), HeaderUpdate::NoHeader,
         "No SNES internal header was found in GAME.SMC (LoROM, HiROM or ExHiROM), so nothing of a header was "
         "changed."},
        // Neither a whole number of KiB nor 512 past one: it grows to a headered length.
        {"an odd length", SnesImage(512 * 1024 + 100, LOROM_HEADER, false), HeaderUpdate::NoCopierHeader,
         "GAME.SMC is neither a whole number of KiB nor 512 bytes past one, so it grew to a cart length with 512 "
         "header bytes and now reads as an image behind a copier header. Its internal header was left as it was."},
    };
    // The first row's length, 524800, leaves 512 after division by 1024, so its length is
    // acceptable and the missing header decides. The second row has 524388 bytes, which leaves
    // 100, so its length decides although it does hold a LoROM header.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string image = folder.Write("GAME.SMC", c.image);
        const ExpandOutcome outcome = ExpandImage(image, Cart("12"), false, true);
        // A header that cannot be updated is not an error: the growth still counts as done, and
        // the reason is carried in the outcome's header field.
        EXPECT_EQ(outcome.kind, ExpandOutcome::Kind::Expanded);
        EXPECT_EQ(outcome.header, c.why);
        ExpectGrown(ReadFile(image), c.image, 1573376);
        EXPECT_EQ(HeaderNotUpdatedMessage(image, c.why), c.message);
    }
    // Already large enough: nothing is written, the header included.
    TempFolder folder;
    const std::string old = SnesImage(2 * 1024 * 1024, LOROM_HEADER, true);
    const std::string image = folder.Write("GAME.SMC", old);
    // The image has 2097664 bytes, more than the 1049088 of the 8 Mbit cart, so the request to
    // update the header has no effect either.
    EXPECT_EQ(ExpandImage(image, Cart("08"), false, true).kind, ExpandOutcome::Kind::AlreadyLargeEnough);
    EXPECT_TRUE(ReadFile(image) == old);
}

TEST(ExpandImage, AFailedBackupStopsTheExpansionBeforeTheImageIsTouched) {
    for (const bool updateHeader : {false, true}) {
        SCOPED_TRACE(updateHeader ? "updating the header" : "leaving the header");
        TempFolder folder;
        // 4 Mbit behind a copier header, with an internal header the update would change.
        const std::string original = SnesImage(512 * 1024, LOROM_HEADER, true);
        const std::string image = folder.Write("GAME.SMC", original);

        // The backup's name is taken by a folder.
        std::filesystem::create_directory(folder.File("GAME.SMCbu~"));
        try {
            ExpandImage(image, Cart("12"), true, updateHeader);
            ADD_FAILURE() << "the expansion went on without its backup";
        } catch (const FileError& error) {
            EXPECT_EQ(error.Path(), BackupPathOf(image));
            EXPECT_EQ(ExpandFailedMessage(image, error),
                      "The backup copy \"" + BackupPathOf(image) + "\" could not be written: " + error.Reason() +
                          ".");
        }
        EXPECT_TRUE(ReadFile(image) == original);
        std::filesystem::remove(folder.File("GAME.SMCbu~"));

        // The disk fills up half-way through the copy: the earlier backup survives.
        folder.Write("GAME.SMCbu~", "the earlier backup");
        {
            FileSizeLimit limit(100000);
            EXPECT_THROW(ExpandImage(image, Cart("12"), true, updateHeader), FileError);
        }
        EXPECT_TRUE(ReadFile(image) == original);
        EXPECT_EQ(ReadFile(folder.File("GAME.SMCbu~")), "the earlier backup");
        EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"GAME.SMC", "GAME.SMCbu~"}));
    }
}

TEST(ExpandImage, FailuresOfTheImageItselfNameIt) {
    for (const bool updateHeader : {false, true}) {
        SCOPED_TRACE(updateHeader ? "updating the header" : "leaving the header");
        TempFolder folder;
        // 4 Mbit behind a copier header, with an internal header the update would change.
        const std::string original = SnesImage(512 * 1024, LOROM_HEADER, true);
        const std::string image = folder.Write("GAME.SMC", original);
        // Room for the backup, none for the grown image.
        {
            // The limit lies between the two sizes: the backup needs 524800 bytes and fits, the
            // grown image needs 1573376 and does not. The failure therefore comes after the backup
            // is complete, which is why both files must equal the original below.
            FileSizeLimit limit(1000000);
            try {
                ExpandImage(image, Cart("12"), true, updateHeader);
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
        // A backup is requested for the missing image, so the folder listing at the end also shows
        // that neither the image nor a backup of it came into being.
        EXPECT_THROW(ExpandImage(missing, Cart("12"), true, updateHeader), FileError);
        EXPECT_THROW(ExpandImage(folder.Path().string(), Cart("12"), false, updateHeader), FileError) << "a folder is no image";
        EXPECT_THROW(ExpandImage("", Cart("12"), false, updateHeader), FileError);
        EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"GAME.SMC", "GAME.SMCbu~"})) << "nothing was created";
    }
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// Finding an SNES image's internal header, its fields, and its checksum.
#include "image_fixtures.h"
#include "snes/snes_header.h"

#include <gtest/gtest.h>

#include <random>

namespace quibo {
namespace {

using test::ByteSum;
using test::EXHIROM_HEADER;
using test::HeaderFields;
using test::HIROM_HEADER;
using test::ImageBytes;
using test::LOROM_HEADER;
using test::MirroredOut;
using test::PutHeader;
using test::SnesImage;

// Checks how an SNES image's internal header is found, how its fields are read and how its
// checksum is judged. SnesImage builds an image from a HeaderFields value, and a case changes just
// the fields it is about. FindSnesHeader returns an optional header, which is asserted before use
// and then goes, together with the image, to the checksum functions. The layout offsets count from
// the start of the ROM, so 512 is added where a copier header stands in front. Random content
// comes from fixed seeds, so results repeat from run to run.
constexpr std::int64_t KIB = 1024;
constexpr std::int64_t MIB = 1024 * KIB;
// The smallest image that holds an ExHiROM header block.
constexpr std::int64_t EXHIROM_BYTES = EXHIROM_HEADER + 0x40;

// The C++ standard fixes the output of mt19937 for a given seed, so the same length and seed give
// the same bytes on every platform. The cast keeps the low 8 bits of each number.
std::string RandomBytes(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

TEST(FindSnesHeader, FindsEachLayoutWithOrWithoutCopierHeader) {
    // The homebrew, badPair, lowReset and noTitle headers carry one fault each, and the finder
    // must still accept them. The next test puts two faults together and expects a refusal.
    HeaderFields homebrew;
    homebrew.mapMode = 0x00;
    HeaderFields badPair;
    badPair.complement = 0x0000;
    HeaderFields lowReset;
    // One below 0x8000, where ROM begins in bank 0, so this is the highest vector that still
    // misses it.
    lowReset.resetVector = 0x7FFF;
    HeaderFields noTitle;
    // The length is given because a plain literal would end at its first NUL and leave an empty
    // title.
    noTitle.title = std::string_view("\0\0\0", 3);
    HeaderFields hiRom;
    hiRom.mapMode = 0x31;  // fast HiROM
    HeaderFields exHiRom;
    exHiRom.mapMode = 0x35;
    const struct {
        const char* what;
        std::int64_t romBytes;
        std::int64_t at;
        HeaderFields fields;
        SnesLayout layout;
    } cases[] = {
        {"LoROM", 512 * KIB, LOROM_HEADER, {}, SnesLayout::LoRom},
        {"smallest LoROM", 32 * KIB, LOROM_HEADER, {}, SnesLayout::LoRom},
        {"HiROM", 1 * MIB, HIROM_HEADER, hiRom, SnesLayout::HiRom},
        {"ExHiROM", EXHIROM_BYTES, EXHIROM_HEADER, exHiRom, SnesLayout::ExHiRom},
        {"homebrew map mode 0", 256 * KIB, LOROM_HEADER, homebrew, SnesLayout::LoRom},
        {"pair not adding up", 256 * KIB, LOROM_HEADER, badPair, SnesLayout::LoRom},
        {"reset vector in RAM", 256 * KIB, LOROM_HEADER, lowReset, SnesLayout::LoRom},
        {"title of NULs", 256 * KIB, LOROM_HEADER, noTitle, SnesLayout::LoRom},
    };
    for (const auto& c : cases) {
        for (const bool copier : {false, true}) {
            // The same `at` serves both rounds: SnesImage places the header relative to the ROM,
            // and the offset check below adds the 512 bytes of the copier header.
            const std::string image = SnesImage(c.romBytes, c.at, copier, c.fields);
            const auto found = FindSnesHeader(image);
            // Must stay an ASSERT, since the lines below dereference the optional.
            ASSERT_TRUE(found) << c.what << (copier ? " with copier header" : "");
            EXPECT_EQ(found->layout, c.layout) << c.what;
            EXPECT_EQ(found->copierHeader, copier) << c.what;
            EXPECT_EQ(found->headerOffset, c.at + (copier ? 512 : 0)) << c.what;
            EXPECT_EQ(found->checksum, c.fields.checksum) << c.what;
        }
    }
}

TEST(FindSnesHeader, FindsNoneInJunkOrHeadersWithTwoFaults) {
    HeaderFields twoFaults;  // map mode 0 and a broken pair
    twoFaults.mapMode = 0x00;
    twoFaults.complement = 0x0000;
    HeaderFields wrongLayout;  // a HiROM map mode where LoROM keeps its header, and a broken pair
    wrongLayout.mapMode = 0x21;
    wrongLayout.complement = 0x0000;
    std::string text;
    while (text.size() < 128 * KIB) text += "Sixteen patches later, the title screen still said PUSH START. ";
    // The cut short image ends at LOROM_HEADER + 0x3F, one byte before its 0x40-byte header block
    // is complete. The two fills of 1 MiB + 512 bytes have the length of an image with a copier
    // header, so the search behind those 512 bytes must come up empty as well.
    const struct {
        const char* what;
        std::string image;
    } cases[] = {
        {"zeros", std::string(1 * MIB, '\0')},
        {"0xFF fill", std::string(1 * MIB + 512, '\xFF')},
        {"random bytes", RandomBytes(1 * MIB, 7)},
        {"random bytes with copier header size", RandomBytes(1 * MIB + 512, 8)},
        {"text", text},
        {"empty", ""},
        {"header block cut short", SnesImage(32 * KIB, LOROM_HEADER, false).substr(0, LOROM_HEADER + 0x3F)},
        {"two faults", SnesImage(256 * KIB, LOROM_HEADER, false, twoFaults)},
        {"map mode of another layout", SnesImage(256 * KIB, LOROM_HEADER, false, wrongLayout)},
    };
    for (const auto& c : cases) EXPECT_FALSE(FindSnesHeader(c.image)) << c.what;
}

TEST(FindSnesHeader, TakesTheBestCandidate) {
    // ExHiROM images often repeat their header where a HiROM image keeps it; its
    // map mode tells the two apart.
    HeaderFields exHiRom;
    exHiRom.mapMode = 0x25;
    std::string image = SnesImage(EXHIROM_BYTES, EXHIROM_HEADER, false, exHiRom);
    // A second, identical header: the layout can only be told from how well the map mode suits
    // each place.
    PutHeader(image, HIROM_HEADER, exHiRom);
    auto found = FindSnesHeader(image);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->layout, SnesLayout::ExHiRom);

    // A homebrew LoROM header loses to a sound HiROM one.
    HeaderFields homebrew;
    homebrew.mapMode = 0x00;
    HeaderFields hiRom;
    hiRom.mapMode = 0x21;
    image = SnesImage(1 * MIB, HIROM_HEADER, true, hiRom);
    // PutHeader takes an offset into the whole image, so the 512 bytes of the copier header asked
    // for above are added by hand.
    PutHeader(image, 512 + LOROM_HEADER, homebrew);
    found = FindSnesHeader(image);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->layout, SnesLayout::HiRom);
    // Pins the winner's score as well as its layout, so a change to the scoring shows here even
    // when the same header still wins.
    EXPECT_EQ(found->score, 9);
}

TEST(FindSnesHeader, ReadsEveryField) {
    HeaderFields fields;
    // Half-width katakana bytes map to Unicode by adding 0xFEC0: 0xB8 becomes U+FF78 and 0xDE
    // becomes U+FF9E.
    fields.title = "\xB8\xB2\xCE\xDE QUIBO";  // half-width katakana, then ASCII
    fields.mapMode = 0x30;
    fields.romSizeByte = 0x0A;
    fields.checksum = 0xBEEF;
    // 0xBEEF + 0x4110 = 0xFFFF, so this pair adds up.
    fields.complement = 0x4110;
    const std::string image = SnesImage(1 * MIB, LOROM_HEADER, true, fields);
    const auto found = FindSnesHeader(image);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, "\uFF78\uFF72\uFF8E\uFF9E QUIBO") << "trailing spaces dropped";
    EXPECT_EQ(found->mapMode, 0x30);
    // Chipset, SRAM size, region and version are not set above: the values expected here are the
    // fixture's own, and must change along with it.
    EXPECT_EQ(found->chipset, 0x02);
    EXPECT_EQ(found->romSizeByte, 0x0A);
    EXPECT_EQ(found->sramSizeByte, 0x03);
    EXPECT_EQ(found->region, 0x01);
    EXPECT_EQ(found->version, 0x04);
    EXPECT_EQ(found->complement, 0x4110);
    EXPECT_EQ(found->checksum, 0xBEEF);
    EXPECT_EQ(SnesLayoutName(found->layout), "LoROM");
    EXPECT_EQ(SnesLayoutName(SnesLayout::HiRom), "HiROM");
    EXPECT_EQ(SnesLayoutName(SnesLayout::ExHiRom), "ExHiROM");
}

TEST(ComputeSnesChecksum, SumsEveryByteOverAPowerOfTwo) {
    const struct {
        const char* what;
        std::int64_t length;
    } cases[] = {
        {"256 KiB", 256 * KIB}, {"2 MiB", 2 * MIB},        {"1.5 MiB", 3 * MIB / 2},
        {"3 MiB", 3 * MIB},     {"2.5 MiB", 5 * MIB / 2}, {"4 MiB + 64 KiB", EXHIROM_BYTES},
    };
    for (const auto& c : cases) {
        // The length doubles as the seed, so each case has its own content.
        const std::string rom = RandomBytes(static_cast<std::size_t>(c.length), static_cast<unsigned>(c.length));
        const std::string whole = MirroredOut(rom);
        // A power of two shares no bit with the number below it: 0x200000 & 0x1FFFFF is 0. This
        // checks the fixture before its sum is used as the reference.
        ASSERT_EQ(whole.size() & (whole.size() - 1), 0u) << c.what;
        EXPECT_EQ(ComputeSnesChecksum(rom), ByteSum(whole)) << c.what;
    }
    EXPECT_EQ(ComputeSnesChecksum(""), 0);
    // 65536 bytes of 0xFF add up to 0xFF0000, whose low 16 bits are 0, so this shows that the sum
    // is cut to 16 bits.
    EXPECT_EQ(ComputeSnesChecksum(std::string(64 * KIB, '\xFF')), (64 * KIB * 0xFF) & 0xFFFF);
}

TEST(ExpectedSnesChecksum, IsWhatTheImageSumsToOnceThePairMatches) {
    HeaderFields zeroPair;  // both zero, as many tools leave a new image
    zeroPair.checksum = 0;
    zeroPair.complement = 0;
    // This header lies in the part that is repeated to reach a power of two, so its pair is
    // counted once for every repeat and not just once.
    HeaderFields exHiRom = zeroPair;
    exHiRom.mapMode = 0x25;
    const struct {
        const char* what;
        std::int64_t romBytes;
        std::int64_t at;
        bool copier;
        HeaderFields fields;
    } cases[] = {
        {"LoROM 1 MiB", 1 * MIB, LOROM_HEADER, false, {}},
        {"LoROM 1.5 MiB with copier header", 3 * MIB / 2, LOROM_HEADER, true, zeroPair},
        {"ExHiROM, header in the repeated part", EXHIROM_BYTES, EXHIROM_HEADER, false, exHiRom},
    };
    for (const auto& c : cases) {
        std::string image = SnesImage(c.romBytes, c.at, c.copier, c.fields);
        auto header = FindSnesHeader(image);
        ASSERT_TRUE(header) << c.what;
        // The expected value can be known before the pair is written because a matching pair adds
        // the same amount whatever the checksum is: each byte and its inverse make 0xFF, so the
        // four bytes make 0x1FE.
        const std::uint16_t expected = ExpectedSnesChecksum(image, *header);
        EXPECT_FALSE(SnesChecksumValid(*header, expected)) << c.what;
        EXPECT_EQ(SnesChecksumStateText(*header, expected),
                  "invalid (stored " + Hex4(c.fields.checksum) + ", computed " + Hex4(expected) + ")")
            << c.what;

        // The four bytes at 0x1C are the complement followed by the checksum. headerOffset already
        // includes any copier header, so nothing is added for it here.
        image.replace(static_cast<std::size_t>(header->headerOffset + 0x1C), 4, SnesChecksumPairBytes(expected));
        // The old result still holds the pair as it was before the write, so the header has to be
        // found again.
        header = FindSnesHeader(image);
        ASSERT_TRUE(header) << c.what;
        EXPECT_EQ(header->checksum, expected) << c.what;
        EXPECT_EQ(header->complement, expected ^ 0xFFFF) << c.what;
        // Sums the bytes without the functions under test. The copier header is cut off first
        // because it does not count towards the checksum.
        EXPECT_EQ(ByteSum(MirroredOut(image.substr(c.copier ? 512 : 0))), expected) << c.what;
        // Writing the pair must not move the target: the second computation gives the value that
        // was just stored.
        EXPECT_EQ(ExpectedSnesChecksum(image, *header), expected) << c.what;
        EXPECT_EQ(SnesChecksumStateText(*header, expected), "valid") << c.what;
    }
}

TEST(SnesChecksumState, AChecksumWithAWrongComplementIsInvalid) {
    HeaderFields fields;
    fields.checksum = 0xABCD;
    // The complement of 0xABCD would be 0x5432. With 0x0000 the state is invalid even though the
    // stored and computed checksums agree, which is why the text shows ABCD twice.
    fields.complement = 0x0000;
    const auto header = FindSnesHeader(SnesImage(256 * KIB, LOROM_HEADER, false, fields));
    ASSERT_TRUE(header);
    EXPECT_EQ(SnesChecksumStateText(*header, 0xABCD), "invalid (stored ABCD, computed ABCD)");
    EXPECT_EQ(Hex4(0x00F0), "00F0");
}

TEST(SnesRomSizeByteFor, RoundsUpToAPowerOfTwoInKiB) {
    // The byte is the exponent n of 1 KiB << n. 1.5 MiB is 1536 KiB, which rounds up to 2048 =
    // 2^11 and gives 0x0B; 6 MiB and 8 MiB both give 0x0D.
    const struct {
        std::int64_t bytes;
        std::uint8_t sizeByte;
    } cases[] = {
        {1, 0x00},         {1 * KIB, 0x00},   {1 * KIB + 1, 0x01}, {512 * KIB, 0x09},
        {3 * MIB / 2, 0x0B}, {4 * MIB, 0x0C}, {6 * MIB, 0x0D},     {8 * MIB, 0x0D},
    };
    for (const auto& c : cases) EXPECT_EQ(SnesRomSizeByteFor(c.bytes), c.sizeByte) << c.bytes;
}

TEST(SnesSizeOfByte, NamesOneKibShiftedAndTheKitShowsIt) {
    EXPECT_EQ(SnesSizeOfByte(0), 1024u);
    // 1024 is 2^10, so 53 gives 2^63, the last power that fits 64 bits; 54 would need 2^64 and has
    // no value.
    EXPECT_EQ(SnesSizeOfByte(53), std::uint64_t{1} << 63);
    EXPECT_EQ(SnesSizeOfByte(54), std::nullopt);
    // The text stops naming sizes sooner than SnesSizeOfByte does: 0x1E is 2^40 bytes, or 1048576
    // MiB, while 0x1F shows the bare byte although 31 is below 53.
    const struct {
        std::uint8_t sizeByte;
        const char* text;
    } cases[] = {{0x00, "00 (1 KiB)"}, {0x09, "09 (512 KiB)"}, {0x0A, "0A (1 MiB)"}, {0x0D, "0D (8 MiB)"},
                 {0x1E, "1E (1048576 MiB)"}, {0x1F, "1F"}, {0xFF, "FF"}};
    // The cast to int makes a failure print a number, since a uint8_t would be printed as a
    // character.
    for (const auto& c : cases) EXPECT_EQ(SnesRomSizeText(c.sizeByte), c.text) << int(c.sizeByte);
}

}  // namespace
}  // namespace quibo

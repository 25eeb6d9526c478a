// SPDX-License-Identifier: MIT
// APS for N64 and GBA: hand-built patches through Describe, their checks, the
// apply (both ways for GBA) and every cut of their bytes, and both made from pairs.
#include "formats/aps_gba.h"
#include "common/number_text.h"
#include "formats/aps_n64.h"
#include "hack_pair.h"
#include "support/patch_fixtures.h"
#include "format_fixtures.h"

#include <gtest/gtest.h>

#include <random>

namespace quibo {
namespace {

using test::ApplyBackward;
using test::ApplyFormat;
using test::FactLine;
using test::Le;

const PatchFormat& N64 = ApsN64Format();
const PatchFormat& GBA = ApsGbaFormat();

// A small z64 image: its first word, the CRC bytes at 0x10, the cart ID at 0x3C.
std::string N64Image(std::size_t size = 0x100) {
    std::string image(size, '\0');
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<char>(i * 13 + 1);
    image.replace(0, 4, N64_Z64_START);
    return image;
}
std::string Swapped(std::string image) {
    EXPECT_FALSE(ConvertN64Order(image, N64Order::Z64, N64Order::V64));
    return image;
}

std::string ApsHead(int type, std::string_view n64Header, std::uint32_t size) {
    return "APS10" + std::string(1, static_cast<char>(type)) + '\0' + PaddedField("desc", APS_DESCRIPTION_SIZE, ' ') +
           std::string(n64Header) + Le(size, 4);
}
std::string N64Header(const std::string& image, int format) {
    return std::string(1, static_cast<char>(format)) + image.substr(N64_CART_ID_OFFSET, 3) + image.substr(N64_CRC_OFFSET, 8) +
           std::string(5, '\0');
}
std::string Literal(std::uint32_t offset, std::string_view data) { return Le(offset, 4) + static_cast<char>(data.size()) + std::string(data); }
std::string RunRecord(std::uint32_t offset, char fill, std::uint8_t count) {
    return Le(offset, 4) + '\0' + fill + static_cast<char>(count);
}

TEST(ApsN64, DescribesAndAppliesBothTypes) {
    const std::string image = N64Image();
    const std::string n64 = ApsHead(1, N64Header(image, 1), 0x100) + Literal(0x40, "hi") + RunRecord(0x50, 'z', 3);
    EXPECT_EQ(FactLine(N64, n64, "Type"), "N64");
    EXPECT_EQ(FactLine(N64, n64, "Description"), "desc");
    EXPECT_EQ(FactLine(N64, n64, "Image format"), "z64 (big-endian)");
    EXPECT_EQ(FactLine(N64, n64, "Cart ID"), "0D 1A 27");
    EXPECT_EQ(FactLine(N64, n64, "Output size"), "256 bytes");
    EXPECT_EQ(FactLine(N64, n64, "Records"), "2");
    auto applied = ApplyFormat(N64, n64, image);
    ASSERT_TRUE(applied.Done()) << applied.result.refusal.words;
    std::string expected = image;
    expected.replace(0x40, 2, "hi");
    expected.replace(0x50, 3, "zzz");
    EXPECT_EQ(applied.bytes, expected);

    // A simple patch checks nothing and sets the output size: shorter, or longer with zeros.
    const std::string simple = ApsHead(0, "", 6) + Literal(4, "!!");
    EXPECT_EQ(FactLine(N64, simple, "Type"), "simple");
    EXPECT_EQ(FactLine(N64, simple, "Cart ID"), "<no line>");
    EXPECT_EQ(ApplyFormat(N64, simple, "abcdefgh").bytes, "abcd!!");
    EXPECT_EQ(ApplyFormat(N64, ApsHead(0, "", 5), "abc").bytes, std::string("abc\0\0", 5));
}

TEST(ApsN64, ChecksOrderCartIdAndCrcBeforeWriting) {
    const std::string image = N64Image();
    const std::string v64 = Swapped(image);
    std::string otherId = image;
    otherId[N64_CART_ID_OFFSET + 1] ^= 1;
    std::string otherCrc = image;
    otherCrc[N64_CRC_OFFSET + 7] ^= 1;
    const struct {
        const char* what;
        std::string patch, file;
        const char* words;  // in the refusal, or nothing
    } cases[] = {
        {"z64 patch, z64 image", ApsHead(1, N64Header(image, 1), 0x100), image, nullptr},
        {"v64 patch, v64 image", ApsHead(1, N64Header(v64, 0), 0x100), v64, nullptr},
        {"z64 patch, v64 image", ApsHead(1, N64Header(image, 1), 0x100), v64,
         "for a z64 (big-endian) image, and this one is v64 (byte-swapped)"},
        {"v64 patch, z64 image", ApsHead(1, N64Header(v64, 0), 0x100), image,
         "for a v64 (byte-swapped) image, and this one is z64 (big-endian)"},
        {"other cart ID", ApsHead(1, N64Header(image, 1), 0x100), otherId, "cart ID"},
        {"other CRC bytes", ApsHead(1, N64Header(image, 1), 0x100), otherCrc, "CRC bytes"},
    };
    for (const auto& c : cases) {
        const auto mismatch = test::Mismatch(N64, c.patch, c.file);
        const auto applied = ApplyFormat(N64, c.patch, c.file);
        if (c.words == nullptr) {
            EXPECT_FALSE(mismatch) << c.what << ": " << *mismatch;
            EXPECT_TRUE(applied.Done()) << c.what;
            continue;
        }
        ASSERT_TRUE(mismatch) << c.what;
        EXPECT_NE(mismatch->find(c.words), std::string::npos) << *mismatch;
        EXPECT_EQ(applied.result.refusal.what, Failed::WrongFile) << c.what;
        EXPECT_TRUE(applied.bytes.empty());
        FormatApplyOptions ignoring;
        ignoring.ignoreChecksum = true;
        const auto anyway = ApplyFormat(N64, c.patch, c.file, ignoring);
        EXPECT_TRUE(anyway.Done() && anyway.result.notes.size() == 1) << c.what;
    }
}

TEST(ApsN64, RefusesCutsAndClaimsBeyondWhatItCanFill) {
    const std::string image = N64Image();
    const std::string patch = ApsHead(1, N64Header(image, 1), 0x100) + Literal(0x40, "hi") + RunRecord(0x50, 'z', 3);
    const std::vector<std::size_t> whole = {78, 85, 92};
    for (std::size_t n = 0; n < patch.size(); ++n) {
        const bool isWhole = std::find(whole.begin(), whole.end(), n) != whole.end();
        EXPECT_EQ(test::Defective(N64, patch.substr(0, n)), !isWhole) << n;
    }
    EXPECT_TRUE(test::Defective(N64, ApsHead(0, "", 4) + Literal(3, "xy"))) << "a record past the output size";
    EXPECT_TRUE(test::Defective(N64, ApsHead(2, "", 4)));
    const auto huge = ApplyFormat(N64, ApsHead(0, "", 0xF0000000u), "tiny");
    EXPECT_EQ(huge.result.status, Status::Refused);
    EXPECT_TRUE(huge.bytes.empty());
}

TEST(ApsRecognise, TellsN64FromGbaPatches) {
    EXPECT_EQ(RecogniseFormat(ApsHead(1, N64Header(N64Image(), 1), 4), "")->kind, PatchKind::ApsN64);
    EXPECT_EQ(RecogniseFormat(ApsHead(0, "", 4), "")->kind, PatchKind::ApsN64);
    EXPECT_EQ(RecogniseFormat("APS1" + Le(0x400000, 4) + Le(0x400000, 4), "")->kind, PatchKind::ApsGba);
    // A GBA source size whose first byte is '0' (0x30) makes the patch start "APS10".
    const std::string gba = "APS1" + Le(0x00123430, 4) + Le(0x00123430, 4);
    EXPECT_EQ(RecogniseFormat(gba, "")->kind, PatchKind::ApsGba);
    EXPECT_FALSE(test::Defective(GBA, gba));
}

TEST(ApsGba, Crc16IsCcittFalse) {
    // The check value every CRC catalogue gives for CRC-16/CCITT-FALSE.
    EXPECT_EQ(Crc16Ccitt("123456789"), 0x29B1);
    // Sixteen bytes at a time gives what one bit at a time gives, at every length and alignment.
    const std::string bytes = test::RandomBytes(300, 4);
    for (std::size_t from = 0; from < 9; ++from) {
        for (std::size_t length = 0; length + from <= 40; ++length) {
            std::uint16_t crc = 0xFFFF;
            for (unsigned char c : bytes.substr(from, length)) {
                crc = static_cast<std::uint16_t>(crc ^ (c << 8));
                for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
            }
            EXPECT_EQ(Crc16Ccitt(bytes.substr(from, length)), crc) << from << "+" << length;
        }
    }
}

TEST(ApsGba, Crc16OfLongStretchesIsTheBitwiseOneEveryWay) {
    // Past 64 and 128 bytes the sum goes by carry-less multiplication where the processor has it.
    const std::string bytes = test::RandomBytes(APS_GBA_BLOCK + 600, 6);
    const auto bitwise = [](std::string_view part) {
        std::uint16_t crc = 0xFFFF;
        for (unsigned char c : part) {
            crc = static_cast<std::uint16_t>(crc ^ (c << 8));
            for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        return crc;
    };
    const auto check = [&](std::string_view part, const std::string& what) {
        const std::uint16_t expected = bitwise(part);
        EXPECT_EQ(Crc16Ccitt(part), expected) << what;
        for (const Crc16Way way : {Crc16Way::Tables, Crc16Way::Clmul, Crc16Way::WideClmul}) {
            const auto crc = Crc16CcittBy(way, part);
            if (crc) {
                EXPECT_EQ(*crc, expected) << what << " by way " << static_cast<int>(way);
            }
        }
    };
    EXPECT_TRUE(Crc16CcittBy(Crc16Way::Tables, "").has_value());
    for (std::size_t from = 0; from < 5; ++from) {
        for (std::size_t length = 40; length <= 600; ++length) {
            check(std::string_view(bytes).substr(from, length), std::to_string(from) + "+" + std::to_string(length));
        }
    }
    check(std::string_view(bytes).substr(3, APS_GBA_BLOCK), "a block");
    check(std::string(APS_GBA_BLOCK, '\0'), "zeros");
    check(std::string(APS_GBA_BLOCK, '\xFF'), "0xFF");
}

std::string GbaBlock(std::uint32_t offset, const std::string& from, const std::string& to) {
    std::string block = Le(offset, 4) + Le(Crc16Ccitt(from), 2) + Le(Crc16Ccitt(to), 2);
    for (std::size_t i = 0; i < APS_GBA_BLOCK; ++i) block.push_back(static_cast<char>(from[i] ^ to[i]));
    return block;
}

TEST(ApsGba, ChecksEveryBlockAndTakesItsOutputBack) {
    std::mt19937 random(11);
    const std::string source = test::RandomBytes(random, 3 * APS_GBA_BLOCK);
    std::string target = source;
    target[10] ^= 1;
    target[2 * APS_GBA_BLOCK + 5] ^= 2;
    const std::string patch = "APS1" + Le(source.size(), 4) + Le(target.size(), 4) +
                              GbaBlock(0, source.substr(0, APS_GBA_BLOCK), target.substr(0, APS_GBA_BLOCK)) +
                              GbaBlock(2 * APS_GBA_BLOCK, source.substr(2 * APS_GBA_BLOCK), target.substr(2 * APS_GBA_BLOCK));
    EXPECT_EQ(FactLine(GBA, patch, "Source size"), "196,608 bytes");
    EXPECT_EQ(FactLine(GBA, patch, "Blocks"), "2 of 64 KiB, each checked by CRC16");
    EXPECT_FALSE(test::Mismatch(GBA, patch, source));
    const auto forward = ApplyFormat(GBA, patch, source);
    ASSERT_TRUE(forward.Done());
    EXPECT_TRUE(forward.bytes == target);
    EXPECT_TRUE(test::IsOutput(GBA, patch, target));
    EXPECT_FALSE(test::IsOutput(GBA, patch, source));
    const auto back = ApplyBackward(GBA, patch, target);
    ASSERT_TRUE(back.Done());
    EXPECT_TRUE(back.bytes == source);

    // Each block's check fails in turn, the second one too when the first holds.
    for (const std::size_t at : {std::size_t{100}, 2 * APS_GBA_BLOCK + 100}) {
        std::string other = source;
        other[at] ^= 0x80;
        const auto mismatch = test::Mismatch(GBA, patch, other);
        ASSERT_TRUE(mismatch) << at;
        EXPECT_NE(mismatch->find("block at offset " + std::string(at < APS_GBA_BLOCK ? "0h" : "20000h")), std::string::npos)
            << *mismatch;
        EXPECT_EQ(ApplyFormat(GBA, patch, other).result.refusal.what, Failed::WrongFile);
        EXPECT_EQ(ApplyBackward(GBA, patch, other).result.refusal.what, Failed::WrongFile);
    }
    // Outside the blocks the patch checks nothing.
    std::string elsewhere = source;
    elsewhere[APS_GBA_BLOCK + 1] ^= 1;
    EXPECT_FALSE(test::Mismatch(GBA, patch, elsewhere));
}

// A sink in memory that lends no room, as a file's: the apply writes its output piece by piece.
class WrittenSink final : public ByteSink {
public:
    void Write(std::string_view bytes) override { bytes_.append(bytes); }
    std::uint64_t Written() const override { return bytes_.size(); }
    void ReadBack(std::uint64_t offset, char* buffer, std::size_t count) override { bytes_.copy(buffer, count, offset); }
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// The apply into a sink that lends room and into one that does not, which must agree.
test::Applied ApplyBoth(std::string_view patch, std::string_view file, FormatApplyOptions options = {}) {
    test::Applied lent = ApplyFormat(GBA, patch, file, options);
    MemorySource source(file);
    WrittenSink written;
    const FormatApplyResult result = GBA.Apply(patch, source, written, options, {});
    EXPECT_EQ(result.status, lent.result.status);
    EXPECT_EQ(result.refusal.words, lent.result.refusal.words);
    EXPECT_EQ(result.notes, lent.result.notes);
    EXPECT_TRUE(written.Bytes() == lent.bytes) << "written and lent room give the same output";
    return lent;
}

std::string Padded(const std::string& bytes, std::size_t offset) {
    std::string block = offset < bytes.size() ? bytes.substr(offset, APS_GBA_BLOCK) : std::string();
    block.resize(APS_GBA_BLOCK, '\0');
    return block;
}

TEST(ApsGba, BlocksAcrossPiecesOverlappingOrPastTheEndAreCheckedToo) {
    // Over a MiB, so that the output is made in several pieces: blocks
    // aligned, one across the seam of two pieces (at 40000h), two
    // overlapping, and one reaching past the end of both files.
    std::mt19937 random(21);
    const std::string source = test::RandomBytes(random, 0x100000 + 1000);
    const std::vector<std::size_t> offsets = {0x10000, 0x3F800, 0x80000, 0x88000, 0x100000};
    std::string patch = "APS1" + Le(source.size(), 4) + Le(source.size(), 4);
    std::string target = source;
    for (const std::size_t offset : offsets) {
        std::string to = Padded(source, offset);
        for (std::size_t i = 0; i < APS_GBA_BLOCK; i += 97) to[i] = static_cast<char>(random());
        const std::string block = GbaBlock(static_cast<std::uint32_t>(offset), Padded(source, offset), to);
        patch += block;
        // Overlapping blocks are XORed one over the other.
        for (std::size_t i = 0; i < APS_GBA_BLOCK && offset + i < target.size(); ++i) target[offset + i] ^= block[8 + i];
    }
    const auto forward = ApplyBoth(patch, source);
    ASSERT_TRUE(forward.Done()) << forward.result.refusal.words;
    EXPECT_TRUE(forward.bytes == target);
    EXPECT_TRUE(forward.result.notes.empty());
    // Each block's own check holds it, wherever it lies.
    for (const std::size_t offset : offsets) {
        std::string other = source;
        other[std::min(offset + APS_GBA_BLOCK - 0x100, source.size() - 1)] ^= 4;  // past the block before it
        const auto mismatch = ApplyBoth(patch, other);
        EXPECT_EQ(mismatch.result.refusal.what, Failed::WrongFile) << offset;
        EXPECT_NE(mismatch.result.refusal.words.find("block at offset " + HexText(offset) + "h"), std::string::npos)
            << mismatch.result.refusal.words;
    }
}

TEST(ApsGba, ACheckFailingInTheLastBlockWritesNothing) {
    const auto hack = bench::MakeHackPair(4);
    std::string source = hack.original.substr(0, (std::size_t{2} << 20) + 5);
    std::string target = hack.modified.substr(0, source.size());
    for (std::size_t at = 0; at < source.size(); at += 0x9000) target[at] = static_cast<char>(source[at] ^ 0x5A);
    const std::string patch = MakeApsGba(source, target);
    ASSERT_TRUE(ApplyBoth(patch, source).bytes == target);
    std::string other = source;
    other[source.size() - 2] ^= 1;  // in the last block, 5 bytes long
    for (const bool lends : {true, false}) {
        MemorySource from(other);
        MemorySink lent;
        lent.Expect(4 + source.size());
        lent.Write("kept");
        WrittenSink written;
        ByteSink& sink = lends ? static_cast<ByteSink&>(lent) : written;
        const FormatApplyResult result = GBA.Apply(patch, from, sink, {}, {});
        EXPECT_EQ(result.refusal.what, Failed::WrongFile);
        EXPECT_NE(result.refusal.words.find("block at offset 200000h"), std::string::npos) << result.refusal.words;
        EXPECT_EQ(lends ? lent.Bytes() : written.Bytes(), lends ? "kept" : "");
    }
    // Two blocks that fail: the first in the patch's order is named, and a patch may list them in any order.
    other[0x30] ^= 1;
    EXPECT_NE(ApplyBoth(patch, other).result.refusal.words.find("block at offset 0h"), std::string::npos);
    const std::size_t size = 8 + APS_GBA_BLOCK;
    const std::string reversed = patch.substr(0, 12) + patch.substr(patch.size() - size) + patch.substr(12, patch.size() - 12 - size);
    ASSERT_TRUE(ApplyBoth(reversed, source).bytes == target);
    EXPECT_NE(ApplyBoth(reversed, other).result.refusal.words.find("block at offset 200000h"), std::string::npos);
    // Taken back, both ways of writing agree too.
    EXPECT_TRUE(ApplyBoth(patch, target, {.backward = true}).bytes == source);
}

TEST(ApsGba, BlocksThatDoNotGiveTheirTargetCrc16AreADamagedPatch) {
    std::mt19937 random(2);
    const std::string source = test::RandomBytes(random, 5 * APS_GBA_BLOCK);
    std::string target = source;
    for (std::size_t at = 100; at < target.size(); at += 30000) target[at] ^= 0x11;
    std::string patch = MakeApsGba(source, target);
    patch[12 + 3 * (8 + APS_GBA_BLOCK) + 8 + 77] ^= 0x40;  // a byte of the fourth block's XOR
    const auto damaged = ApplyBoth(patch, source);
    EXPECT_EQ(damaged.result.status, Status::Refused);
    EXPECT_NE(damaged.result.refusal.words.find("applying it gave the 64 KiB block at offset 30000h"), std::string::npos)
        << damaged.result.refusal.words;
    // The check of the output holds when the source's checks are left to the front too.
    EXPECT_EQ(ApplyBoth(patch, source, {.checked = true}).result.status, Status::Refused);
    const auto ignored = ApplyBoth(patch, source, {.ignoreChecksum = true});
    ASSERT_TRUE(ignored.Done());
    ASSERT_EQ(ignored.result.notes.size(), 1u);
    EXPECT_NE(ignored.result.notes[0].find("Applied anyway"), std::string::npos);
    std::string made = target;
    made[3 * APS_GBA_BLOCK + 77] ^= 0x40;
    EXPECT_TRUE(ignored.bytes == made);
    // A source the front has checked already is not checked again.
    const std::string good = MakeApsGba(source, target);
    EXPECT_TRUE(ApplyBoth(good, source, {.checked = true}).bytes == target);
}

TEST(ApsGba, RefusesCutsAndBlocksBeyondBothFiles) {
    const std::string zero(APS_GBA_BLOCK, '\0');
    std::string one = zero;
    one[0] = 1;
    const std::string patch = "APS1" + Le(10, 4) + Le(10, 4) + GbaBlock(0, zero, one);
    ASSERT_FALSE(test::Defective(GBA, patch));
    for (const std::size_t n : {0, 3, 4, 8, 11, 13, 16, 19, 100, 12 + 8 + 65535}) {
        EXPECT_TRUE(test::Defective(GBA, patch.substr(0, n))) << n;
    }
    EXPECT_FALSE(test::Defective(GBA, patch.substr(0, 12)));
    EXPECT_TRUE(test::Defective(GBA, "APS1" + Le(10, 4) + Le(10, 4) + GbaBlock(0x10000, zero, one)));
    const auto huge = ApplyFormat(GBA, "APS1" + Le(4, 4) + Le(0xF0000000u, 4), "tiny");
    EXPECT_EQ(huge.result.status, Status::Refused);
    EXPECT_TRUE(huge.bytes.empty());
}

TEST(ApsMake, BothRoundTripRandomAndHackLikePairs) {
    std::mt19937 random(5);
    const auto hack = bench::MakeHackPair(9);
    std::string image = N64Image(0x20000);
    std::string edited = image;
    for (std::size_t i = 0x1000; i < 0x1040; ++i) edited[i] = 'R';  // a run
    edited[0x5000] ^= 1;
    const struct {
        const char* what;
        std::string original, modified;
    } cases[] = {
        {"random, same length", test::RandomBytes(random, 70000), test::RandomBytes(random, 70000)},
        {"random, shorter", test::RandomBytes(random, 140000), test::RandomBytes(random, 70001)},
        {"random, longer", test::RandomBytes(random, 1000), test::RandomBytes(random, 70000)},
        {"an N64 image edited", image, edited},
        {"a v64 image edited", Swapped(image), Swapped(edited)},
        {"hack-like", hack.original, hack.modified},
    };
    for (const auto& c : cases) {
        for (const PatchFormat* format : {&N64, &GBA}) {
            const std::string patch = test::MakeFormat(*format, c.original, c.modified, {{"description", "made"}});
            ASSERT_FALSE(test::Defective(*format, patch)) << c.what;
            EXPECT_FALSE(test::Mismatch(*format, patch, c.original)) << c.what;
            const auto forward = ApplyFormat(*format, patch, c.original);
            ASSERT_TRUE(forward.Done()) << c.what << forward.result.refusal.words;
            EXPECT_TRUE(forward.bytes == c.modified) << c.what;
            if (format == &GBA) {
                const auto back = ApplyBackward(GBA, patch, c.modified);
                EXPECT_TRUE(back.Done() && back.bytes == c.original) << c.what;
            }
        }
    }
    const std::string patch = test::MakeFormat(N64, image, edited, {{"description", "made"}});
    EXPECT_EQ(FactLine(N64, patch, "Type"), "N64");
    EXPECT_EQ(FactLine(N64, patch, "Description"), "made");
    EXPECT_EQ(FactLine(N64, test::MakeFormat(N64, Swapped(image), Swapped(edited)), "Image format"), "v64 (byte-swapped)");
    EXPECT_EQ(FactLine(N64, test::MakeFormat(N64, "plain", "plaiN"), "Type"), "simple");
    EXPECT_LT(patch.size(), 200u) << "the 64-byte run is one record";
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// BPS patches: hand-made patches through the reader and the applier, the
// numbers at their byte boundaries, and made patches applied back.
#include "common/crc32.h"
#include "formats/bps.h"
#include "formats/varint.h"
#include "support/patch_fixtures.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <random>

namespace quibo {
namespace {

// Bytes written as hex pairs: H("84 8C") is "\x84\x8C".
constexpr auto H = test::HexBytes;

// A whole patch: "BPS1", then `body` (the three sizes, metadata, actions),
// then the CRC32s of source and target and the patch's own, which is right.
std::string Bps(std::string_view body, std::uint32_t sourceCrc = 0, std::uint32_t targetCrc = 0) {
    return test::WithChecksums("BPS1" + std::string(body), sourceCrc, targetCrc);
}

std::string DefectOf(const PatchOutput& output) {
    return output.status == Status::Refused ? output.refusal.words : "(not defective)";
}

// Action bytes, as single-byte numbers: ((length - 1) << 2 | kind) | 0x80.
// kinds: 0 SourceRead, 1 TargetRead, 2 SourceCopy, 3 TargetCopy.
// A copy's move is (distance << 1 | backwards) | 0x80.
TEST(BpsApply, BuildsEveryAction) {
    const struct {
        const char* what;
        std::string source, body, target;
    } cases[] = {
        {"SourceRead of the whole file", "ABCD", H("84 84 80") + H("8C"), "ABCD"},
        {"TargetRead into an empty source", "", H("80 82 80") + H("85") + "hi", "hi"},
        {"SourceRead, TargetRead, SourceRead keep the position", "ABCD",
         H("84 84 80") + H("80") + H("81") + "x" + H("84"), "AxCD"},
        {"SourceCopy forward 4, then back 6 to the start", "ABCDEF",
         H("86 84 80") + H("86 88") + H("86 8D"), "EFAB"},
        {"SourceCopy continues where the last one ended", "ABCDEF",
         H("86 83 80") + H("82 82") + H("82 80") + H("82 80"), "BCD"},
        {"TargetCopy overlapping what it writes", "",
         H("80 87 80") + H("85") + "ab" + H("93 80"), "abababa"},
        {"TargetCopy of one byte repeated (distance 1)", "",
         H("80 85 80") + H("81") + "z" + H("8F 80"), "zzzzz"},
        {"a long TargetCopy of a 3-byte pattern", "",
         H("80 68 86 80") + H("89") + "abc" + H("13 9E 80"), [] {
             std::string pattern;
             while (pattern.size() < 1000) pattern += "abc";
             return pattern.substr(0, 1000);
         }()},
        {"TargetCopy forward, then back 2", "",
         H("80 88 80") + H("89") + "xyz" + H("8B 80") + H("87 85"), "xyzxyzyz"},
        {"metadata is skipped", "AB", H("82 82 83") + "m=1" + H("84"), "AB"},
        {"nothing from nothing", "", H("80 80 80"), ""},
        {"a source larger than the target", "ABCDEF", H("86 82 80") + H("84"), "AB"},
    };
    for (const auto& c : cases) {
        const PatchOutput output = ApplyBps(Bps(c.body), c.source);
        EXPECT_EQ(output.status, Status::Done) << c.what << ": " << output.refusal.words;
        EXPECT_EQ(output.bytes, c.target) << c.what;
        EXPECT_TRUE(std::holds_alternative<BpsInfo>(ReadBpsInfo(Bps(c.body)))) << c.what;
    }
}

TEST(BpsApply, RefusesDefectsBeforeBuilding) {
    // 256 TiB and a byte: past what a streamed apply takes.
    std::string huge;
    AppendVarint(huge, (std::uint64_t{1} << 48) + 1);
    const struct {
        const char* what;
        std::string patch, source, defect;
    } cases[] = {
        {"not BPS", "UPS1" + std::string(16, '\0'), "", "it is not a BPS patch (it does not start with \"BPS1\")"},
        {"too short for the CRCs", "BPS1" + std::string(11, '\0'), "", "the patch is cut short: it ends inside its header"},
        {"no sizes before the CRCs", Bps(""), "", "the patch is cut short: it ends inside its header"},
        {"a size never ends", Bps(H("80 80 00 00")), "", "the patch is cut short: it ends inside its header"},
        {"a size of 11 bytes", Bps(H("00 00 00 00 00 00 00 00 00 00 80 80 80")), "",
         "the patch holds a number too large for 64 bits"},
        {"a source of 256 TiB and a byte", Bps(huge + H("80 80")), "",
         "the patch declares a source file larger than 256 TiB"},
        {"a target of 256 TiB and a byte", Bps(H("80") + huge + H("80")), "",
         "the patch declares a target file larger than 256 TiB"},
        {"metadata past the end", Bps(H("80 80 84") + "abc"), "", "the patch's metadata runs past the end of the patch"},
        {"TargetRead cut short", Bps(H("80 82 80 85") + "h"), "", "the patch ends in the middle of an action"},
        {"a copy without its move", Bps(H("82 82 80 86")), "AB", "the patch ends in the middle of an action"},
        {"an action past the target size", Bps(H("82 82 80 80 84")), "AB",
         "an action writes past the end of the target size the patch declares"},
        {"SourceRead past the source", Bps(H("82 84 80 8C")), "AB", "a read goes past the end of the source"},
        {"SourceCopy back before the start", Bps(H("82 81 80 82 83")), "AB", "a copy reads before the start of the source"},
        {"SourceCopy moved past the end", Bps(H("82 81 80 82 86")), "AB", "a copy reads past the end of the source"},
        {"SourceCopy running past the end", Bps(H("82 82 80 86 82")), "AB", "a copy reads past the end of the source"},
        {"TargetCopy before the start", Bps(H("80 82 80 81") + "a" + H("83 83")), "",
         "a copy reads before the start of the output"},
        {"TargetCopy of the byte it writes", Bps(H("80 82 80 81") + "a" + H("83 82")), "",
         "a copy reads output that is not written yet"},
        {"TargetCopy as the first action", Bps(H("80 81 80 83 80")), "", "a copy reads output that is not written yet"},
        {"actions short of the target", Bps(H("82 83 80 84")), "AB",
         "the actions end before the target size the patch declares"},
        {"4 GiB declared, one byte written", Bps(H("80 00 7F 7E 7E 8E 80 81") + "a"), "",
         "the actions end before the target size the patch declares"},
        {"a move of 11 bytes", Bps(H("82 82 80 86 00 00 00 00 00 00 00 00 00 00 80")), "AB",
         "the patch holds a number too large for 64 bits"},
    };
    for (const auto& c : cases) {
        const auto info = ReadBpsInfo(c.patch);
        ASSERT_TRUE(std::holds_alternative<std::string>(info)) << c.what;
        EXPECT_EQ(std::get<std::string>(info), c.defect) << c.what;
        EXPECT_EQ(DefectOf(ApplyBps(c.patch, c.source)), c.defect) << c.what;
    }
}

TEST(BpsApply, RefusesASourceOfAnotherSize) {
    const std::string patch = Bps(H("84 84 80 8C"));
    for (const std::string source : {"ABC", "ABCDE", ""}) {
        EXPECT_EQ(DefectOf(ApplyBps(patch, source)), "the file to patch does not have the size the patch expects");
    }
}

TEST(BpsInfo, ReportsSizesCrcsMetadataAndActionCounts) {
    // Source "ABCD", target "ABxxxxCD": SourceRead 2, TargetRead 1, TargetCopy 3, SourceCopy 2.
    const std::string body = H("84 88 85") + "title" + H("84") + H("81") + "x" + H("8B 84") + H("86 84");
    const std::uint32_t sourceCrc = Crc32(std::string_view("ABCD")), targetCrc = Crc32(std::string_view("ABxxxxCD"));
    const std::string good = Bps(body, sourceCrc, targetCrc);
    ASSERT_EQ(ApplyBps(good, "ABCD").bytes, "ABxxxxCD");

    const auto read = ReadBpsInfo(good);
    ASSERT_TRUE(std::holds_alternative<BpsInfo>(read));
    const BpsInfo info = std::get<BpsInfo>(read);
    EXPECT_EQ(info.sourceSize, 4u);
    EXPECT_EQ(info.targetSize, 8u);
    EXPECT_EQ(info.metadata, "title");
    EXPECT_EQ(info.sourceCrc, sourceCrc);
    EXPECT_EQ(info.targetCrc, targetCrc);
    EXPECT_EQ(info.patchCrc, Crc32(std::string_view(good).substr(0, good.size() - 4)));
    EXPECT_TRUE(info.patchCrcHolds);
    EXPECT_EQ(info.sourceReads, 1u);
    EXPECT_EQ(info.targetReads, 1u);
    EXPECT_EQ(info.sourceCopies, 1u);
    EXPECT_EQ(info.targetCopies, 1u);
}

TEST(BpsInfo, EachCrcWrongInTurn) {
    const std::string body = H("82 82 80 84");
    const std::uint32_t crc = Crc32(std::string_view("AB"));
    const std::string good = Bps(body, crc, crc);
    for (std::size_t which = 0; which < 3; ++which) {
        std::string patch = good;
        patch[patch.size() - 12 + 4 * which] ^= 0x01;
        const auto read = ReadBpsInfo(patch);
        ASSERT_TRUE(std::holds_alternative<BpsInfo>(read)) << which;
        const BpsInfo info = std::get<BpsInfo>(read);
        EXPECT_EQ(info.sourceCrc, which == 0 ? (crc ^ 1) : crc) << which;
        EXPECT_EQ(info.targetCrc, which == 1 ? (crc ^ 1) : crc) << which;
        // Changing either file CRC breaks the patch's own CRC too; changing
        // the patch CRC itself breaks only that one.
        EXPECT_FALSE(info.patchCrcHolds) << which;
        // Applying compares no CRC: the caller decides what a mismatch means.
        const PatchOutput output = ApplyBps(patch, "AB");
        EXPECT_EQ(output.status, Status::Done) << which;
        EXPECT_EQ(output.bytes, "AB") << which;
    }
    // A file CRC that is wrong while the patch CRC was computed over it holds.
    const std::string wrongSource = Bps(body, crc ^ 1, crc);
    EXPECT_TRUE(std::get<BpsInfo>(ReadBpsInfo(wrongSource)).patchCrcHolds);
    EXPECT_EQ(std::get<BpsInfo>(ReadBpsInfo(wrongSource)).sourceCrc, crc ^ 1);
}

TEST(Varint, ByteBoundaries) {
    const struct {
        std::uint64_t value;
        const char* bytes;
    } cases[] = {
        {0, "80"},
        {127, "FF"},
        {128, "00 80"},
        {16511, "7F FF"},
        {16512, "00 00 80"},
        {2113663, "7F 7F FF"},
        {2113664, "00 00 00 80"},
        {std::uint64_t{1} << 32, "00 7F 7E 7E 8E"},
        {UINT64_MAX, "7F 7E 7E 7E 7E 7E 7E 7E 7E 80"},
    };
    for (const auto& c : cases) {
        std::string written;
        AppendVarint(written, c.value);
        EXPECT_EQ(written, H(c.bytes)) << c.value;
        EXPECT_EQ(VarintSize(c.value), static_cast<int>(written.size())) << c.value;
        std::size_t at = 0;
        std::uint64_t read = 0;
        EXPECT_EQ(ReadVarint(written, written.size(), at, read), VarintStatus::Read) << c.value;
        EXPECT_EQ(read, c.value);
        EXPECT_EQ(at, written.size());
        // One byte short: the number is cut off and nothing moves.
        at = 0;
        EXPECT_EQ(ReadVarint(written, written.size() - 1, at, read), VarintStatus::Truncated) << c.value;
        EXPECT_EQ(at, 0u);
    }
}

TEST(Varint, RefusesNumbersPast64Bits) {
    const char* tooLarge[] = {
        "7F 7E 7E 7E 7E 7E 7E 7E 7E 81",     // UINT64_MAX + 1
        "7F 7E 7E 7E 7E 7E 7E 7E 7F 80",     // a larger ninth byte
        "00 00 00 00 00 00 00 00 00 00 80",  // eleven bytes
    };
    for (const char* bytes : tooLarge) {
        const std::string number = H(bytes);
        std::size_t at = 0;
        std::uint64_t value = 7;
        EXPECT_EQ(ReadVarint(number, number.size(), at, value), VarintStatus::TooLarge) << bytes;
        EXPECT_EQ(value, 7u);
        EXPECT_EQ(at, 0u);
    }
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// IPS and IPS32: hand-made patches through the reader and the applier (both
// sides of every limit), the maker's records, and made patches applied back.
#include "format_fixtures.h"
#include "formats/ips.h"
#include "support/patch_fixtures.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <random>

namespace quibo {
namespace {

using test::HexBytes;
using test::OutputText;

std::string Ips(std::string_view records, std::string_view end = "EOF") {
    return "PATCH" + std::string(records) + std::string(end);
}


// A sink that lends no room, as one that writes a file does.
class PieceSink final : public ByteSink {
public:
    void Write(std::string_view bytes) override { bytes_.append(bytes); }
    std::uint64_t Written() const override { return bytes_.size(); }
    void ReadBack(std::uint64_t offset, char* buffer, std::size_t count) override {
        bytes_.copy(buffer, count, static_cast<std::size_t>(offset));
    }
    std::string bytes_;
};

// What ApplyIpsToSink makes, as OutputText words it: in the room a sink in
// memory lends, or written in pieces to one that lends none.
std::string AppliedToSink(std::string_view patch, std::string_view file, bool lends) {
    const MemorySource source(file);
    MemorySink memory;
    PieceSink pieces;
    ByteSink& sink = lends ? static_cast<ByteSink&>(memory) : pieces;
    const FormatApplyResult result = ApplyIpsToSink(patch, source, sink, {});
    if (result.status == Status::Refused) return "defect: " + result.refusal.words;
    return lends ? memory.Take() : pieces.bytes_;
}

TEST(IpsApply, RecordsRunsAndTheOutputLength) {
    const struct {
        const char* what;
        std::string source, patch, expected;
    } cases[] = {
        {"no records", "abc", Ips(""), "abc"},
        {"a record inside the file", "xxxxx", Ips(HexBytes("000002 0002") + "AB"), "xxABx"},
        {"a record past the end grows the file with zeros", "abc", Ips(HexBytes("000005 0001") + "Z"),
         std::string("abc\0\0Z", 6)},
        {"a run", "abcde", Ips(HexBytes("000001 0000 0003") + "R"), "aRRRe"},
        {"a run of length 1", "abc", Ips(HexBytes("000000 0000 0001") + "R"), "Rbc"},
        {"the later of two records wins", "abcd", Ips(HexBytes("000000 0003") + "XYZ" + HexBytes("000001 0001") + "q"),
         "XqZd"},
        {"truncation shorter than the file", "abcdef", Ips("", "EOF" + HexBytes("000002")), "ab"},
        {"truncation to nothing", "abcdef", Ips("", "EOF" + HexBytes("000000")), ""},
        {"truncation beyond the end changes nothing", "abcdef", Ips("", "EOF" + HexBytes("000010")), "abcdef"},
        {"truncation cuts what a record wrote past it", "abc",
         Ips(HexBytes("000002 0004") + "WXYZ", "EOF" + HexBytes("000004")), "abWX"},
        {"IPS32: four-byte offsets", "abc", "IPS32" + HexBytes("00000001 0001") + "Z" + "EEOF", "aZc"},
        {"IPS32: a run", "abcd", "IPS32" + HexBytes("00000000 0000 0002") + "R" + "EEOF", "RRcd"},
        // "EOF" where an offset would be is the end: its tail must then be a
        // length or nothing.
        {"an offset of 0x454F46 reads as the end", "abc", Ips(HexBytes("454F46 0001") + "Z"),
         "defect: the patch has 6 bytes after its end marker \"EOF\"; only a 3-byte length may follow it"},
        {"a run of length 0", "abc", Ips(HexBytes("000000 0000 0000") + "R"),
         "defect: record 1 (at byte 5 of the patch) is a run of length 0"},
        {"one byte after the end", "abc", Ips("", "EOF" + HexBytes("00")),
         "defect: the patch has 1 byte after its end marker \"EOF\"; only a 3-byte length may follow it"},
        {"four bytes after the end", "abc", Ips("", "EOF" + HexBytes("00000001")),
         "defect: the patch has 4 bytes after its end marker \"EOF\"; only a 3-byte length may follow it"},
        {"IPS32 takes no truncation", "abc", "IPS32EEOF" + HexBytes("000001"),
         "defect: the patch has 3 bytes after its end marker \"EEOF\"; nothing may follow it"},
        {"no end marker", "abc", "PATCH" + HexBytes("000000 0001") + "Z",
         "defect: the patch ends without its end marker \"EOF\" (the file is probably incomplete)"},
        {"a record's data past the end of the patch", "abc", "PATCH" + HexBytes("000000 0005") + "ZZ",
         "defect: record 1 (at byte 5 of the patch) runs past the end of the patch"},
        {"a record header cut short", "abc", "PATCH" + HexBytes("0000"),
         "defect: record 1 (at byte 5 of the patch) runs past the end of the patch"},
        {"a run cut short", "abc", "PATCH" + HexBytes("000000 0000 00"),
         "defect: record 1 (at byte 5 of the patch) runs past the end of the patch"},
        {"the second record cut short", "abc", "PATCH" + HexBytes("000000 0001") + "Z" + HexBytes("000001 0003") + "Y",
         "defect: record 2 (at byte 11 of the patch) runs past the end of the patch"},
        {"no magic", "abc", "PATCX" + HexBytes("000000 0001") + "Z" + "EOF",
         "defect: it is not an IPS patch (it does not start with \"PATCH\" or \"IPS32\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OutputText(ApplyIps(c.patch, c.source)), c.expected) << c.what;
        for (const bool lends : {true, false}) {
            EXPECT_EQ(AppliedToSink(c.patch, c.source, lends), c.expected) << c.what << (lends ? ", in lent room" : ", in pieces");
        }
        // The reader finds the same defects without the file.
        const auto info = ReadIpsInfo(c.patch);
        if (c.expected.starts_with("defect: ")) {
            ASSERT_TRUE(std::holds_alternative<std::string>(info)) << c.what;
            EXPECT_EQ("defect: " + std::get<std::string>(info), c.expected) << c.what;
        } else {
            EXPECT_TRUE(std::holds_alternative<IpsInfo>(info)) << c.what;
        }
    }
}

// The format's streamed apply over an empty file: every read of it is past
// its end, and must copy nothing (a file made from nothing by its records).
TEST(IpsApply, StreamsOntoAnEmptyFile) {
    const IpsFormat ips;
    const auto applied = test::ApplyFormat(ips, Ips(HexBytes("000002 0002") + "YZ"), "");
    ASSERT_TRUE(applied.Done());
    EXPECT_EQ(applied.bytes, std::string("\0\0YZ", 4));
}

TEST(IpsInfo, CountsRecordsRunsAndTheFurthestEnd) {
    const auto info = ReadIpsInfo(Ips(HexBytes("000010 0002") + "AB" + HexBytes("000000 0000 0100") + "R" +
                                          HexBytes("000004 0001") + "C",
                                      "EOF" + HexBytes("000105")));
    ASSERT_TRUE(std::holds_alternative<IpsInfo>(info));
    const auto& ips = std::get<IpsInfo>(info);
    EXPECT_FALSE(ips.ips32);
    EXPECT_EQ(ips.records, 2u);
    EXPECT_EQ(ips.runs, 1u);
    EXPECT_EQ(ips.furthestEnd, 0x100u);
    EXPECT_EQ(ips.truncation, 0x105u);
    EXPECT_EQ(IpsOutputSize(ips, 10), 0x100u);
    EXPECT_EQ(IpsOutputSize(ips, 0x200), 0x105u);
}

// A few bytes of patch must not make the applier take gigabytes of zeros.
TEST(IpsApply, RefusesAnOutputFarBeyondWhatItsRecordsFill) {
    const std::string far = "IPS32" + HexBytes("F0000000 0001") + "Z" + "EEOF";
    EXPECT_EQ(OutputText(ApplyIps(far, "abc")),
              "defect: the patch would make a file of 4,026,531,841 bytes, far more than its records fill");
    // Beyond the reach of 24-bit offsets but with the bytes to show for it, it is applied.
    const std::string near = "IPS32" + HexBytes("01000000 0001") + "Z" + "EEOF";
    const PatchOutput built = ApplyIps(near, "abc");
    ASSERT_EQ(built.status, Status::Done);
    EXPECT_EQ(built.bytes.size(), 0x1000001u);
    EXPECT_EQ(built.bytes.back(), 'Z');
}

TEST(IpsApply, ProgressCanCancel) {
    const PatchOutput output = ApplyIps(Ips(HexBytes("000000 0001") + "Z"), "abc",
                                        [](std::int64_t, std::int64_t) { return false; });
    EXPECT_EQ(output.status, Status::Cancelled);
    EXPECT_TRUE(output.bytes.empty());
}

TEST(IpsMake, RecordsAsTheFormatWantsThem) {
    const std::string zeros(16, '\0');
    const struct {
        const char* what;
        std::string source, target, patch;
    } cases[] = {
        {"identical files", "abc", "abc", Ips("")},
        {"one changed byte", "abc", "aXc", Ips(HexBytes("000001 0001") + "X")},
        {"changes five bytes apart share a record", "0123456789", "X12345X789",
         Ips(HexBytes("000000 0007") + "X12345X")},
        {"changes six bytes apart get two records", "0123456789", "X123456X89",
         Ips(HexBytes("000000 0001") + "X" + HexBytes("000007 0001") + "X")},
        {"a long stretch of one byte is a run", zeros, "Q" + std::string(14, 'R') + "Q",
         Ips(HexBytes("000000 0001") + "Q" + HexBytes("000001 0000 000E") + "R" + HexBytes("00000F 0001") + "Q")},
        {"a short stretch stays literal", zeros, "Q" + std::string(13, 'R') + "QQ",
         Ips(HexBytes("000000 0010") + "Q" + std::string(13, 'R') + "QQ")},
        {"a stretch of its own: four bytes make a run", zeros, "RRRR" + std::string(12, '\0'),
         Ips(HexBytes("000000 0000 0004") + "R")},
        {"a shorter target gets the truncation length", "abcdef", "abc", Ips("", "EOF" + HexBytes("000003"))},
        {"a shorter target that also changed", "abcdef", "aXc", Ips(HexBytes("000001 0001") + "X", "EOF" + HexBytes("000003"))},
        {"a longer target: new zeros need only the last byte", "abc", std::string("abc\0\0\0", 6),
         Ips(HexBytes("000005 0001 00"))},
        {"a longer target with new bytes", "abc", "abcde", Ips(HexBytes("000003 0002") + "de")},
        {"an empty target", "abc", "", Ips("", "EOF" + HexBytes("000000"))},
    };
    for (const auto& c : cases) {
        const auto made = MakeIps(c.source, c.target);
        ASSERT_TRUE(made) << c.what;
        EXPECT_EQ(*made, c.patch) << c.what;
        EXPECT_EQ(OutputText(ApplyIps(*made, c.source)), c.target) << c.what;
    }
}

// A record at 0x454F46 would read as "EOF": the maker starts it a byte earlier.
TEST(IpsMake, NeverStartsARecordAtTheEofOffset) {
    const std::size_t at = IPS_EOF_OFFSET;
    const std::string source(at + 64, '\0');
    std::string literal = source;
    literal[at] = 'X';
    std::string run = source;
    run.replace(at, 20, 20, 'R');
    const struct {
        const char* what;
        std::string target, patch;
    } cases[] = {
        {"a literal record", literal, Ips(HexBytes("454F45 0002 00") + "X")},
        {"a run", run, Ips(HexBytes("454F45 0002 00") + "R" + HexBytes("454F47 0000 0013") + "R")},
    };
    for (const auto& c : cases) {
        const auto made = MakeIps(source, c.target);
        ASSERT_TRUE(made) << c.what;
        EXPECT_EQ(*made, c.patch) << c.what;
        EXPECT_EQ(OutputText(ApplyIps(*made, source)), c.target) << c.what;
    }
}

// IPS reaches the first 16 MiB: a record may end exactly there, not beyond.
TEST(IpsMake, SixteenMebibytesIsTheLimit) {
    std::string target(IPS_REACH, '\0');
    target.back() = 'Z';
    const auto atLimit = MakeIps("", target);
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(*atLimit, Ips(HexBytes("FFFFFF 0001") + "Z"));
    EXPECT_EQ(OutputText(ApplyIps(*atLimit, "")), target);

    target.push_back('\0');
    EXPECT_FALSE(MakeIps("", target)) << "a longer target past 16 MiB";
    EXPECT_FALSE(MakeIps(target, std::string(target.size() - 1, '\0') + "Y")) << "a change past 16 MiB";
    EXPECT_FALSE(MakeIps(target, std::string(IPS_REACH, '\0'))) << "truncation to 16 MiB needs a 4th byte";
    EXPECT_TRUE(MakeIps(target, std::string(IPS_REACH - 1, '\0'))) << "truncation to 16 MiB - 1 fits";
    // Files longer than 16 MiB that differ only below it are fine.
    std::string changed = target;
    changed[5] = 'Q';
    EXPECT_EQ(MakeIps(target, changed), Ips(HexBytes("000005 0001") + "Q"));
}

TEST(IpsMake, RoundTripsRandomAndHackLikePairs) {
    std::mt19937 random(9);
    const auto bytes = [&](std::size_t n) { return test::RandomBytes(random, n); };
    const std::string image = bytes(300000);
    std::string hack = image;
    for (int i = 0; i < 500; ++i) hack[random() % hack.size()] = static_cast<char>(random());  // scattered edits
    hack.replace(1000, 150000, bytes(150000));                      // a rewrite over several 64 KiB records
    hack.replace(200000, 70000, 70000, '\xFF');                     // a long run of one byte
    const struct {
        const char* what;
        std::string source, target;
    } cases[] = {
        {"hack of the same length", image, hack},
        {"hack grown by appended data", image, hack + bytes(100000) + std::string(70000, '\0')},
        {"hack cut short", image, hack.substr(0, 123457)},
        {"unrelated files of different lengths", bytes(5000), bytes(7000)},
        {"from nothing", "", bytes(1000)},
    };
    for (const auto& c : cases) {
        const auto made = MakeIps(c.source, c.target);
        ASSERT_TRUE(made) << c.what;
        EXPECT_EQ(OutputText(ApplyIps(*made, c.source)), c.target) << c.what;
    }
}

}  // namespace
}  // namespace quibo

namespace quibo {
namespace {

TEST(IpsShift, APatchMovedPastAHeaderDoesTheSameToTheImage) {
    // Made for an image with a 512-byte header in front, then moved both
    // ways: applied to the other form it changes the image alike.
    const std::string header = test::RandomBytes(512, 1);
    const std::string image = test::RandomBytes(0x4000, 2);
    std::string hacked = image;
    hacked.replace(0x10, 3, "ABC");                    // a record near the start
    hacked.replace(0x2000, 300, std::string(300, 'z'));  // a run
    hacked += "longer";                                 // grown
    const std::string forHeadered = *MakeIps(header + image, header + hacked);
    const ShiftedIps off = ShiftIps(forHeadered, -512);
    ASSERT_EQ(off.problem, "");
    EXPECT_EQ(off.leftOut, 0u);
    EXPECT_EQ(OutputText(ApplyIps(off.patch, image)), hacked);
    const ShiftedIps back = ShiftIps(off.patch, 512);
    ASSERT_EQ(back.problem, "");
    EXPECT_EQ(OutputText(ApplyIps(back.patch, header + image)), header + hacked);
    // A shorter result: the truncation length moves too.
    const std::string cut = *MakeIps(header + image, header + image.substr(0, 0x3000));
    EXPECT_EQ(OutputText(ApplyIps(ShiftIps(cut, -512).patch, image)), image.substr(0, 0x3000));
    EXPECT_EQ(OutputText(ApplyIps(ShiftIps(*MakeIps(image, image.substr(0, 0x3000)), 512).patch, header + image)),
              header + image.substr(0, 0x3000));
}

TEST(IpsShift, WhatItWritesInAHeaderTakenOffIsLeftOutAndCounted) {
    const struct {
        const char* what;
        std::string patch;
        std::uint64_t leftOut;
        std::string result;  // applied to 8 bytes "abcdefgh" behind a 4-byte header taken off
    } cases[] = {
        {"a record in the header", Ips(HexBytes("000001 0002 5858")), 2, "abcdefgh"},
        {"a record across its end", Ips(HexBytes("000002 0004 58595A5B")), 2, "Z[cdefgh"},
        {"a run across its end", Ips(HexBytes("000003 0000 0003 2A")), 1, "**cdefgh"},
        {"a record after it", Ips(HexBytes("000006 0001 21")), 0, "ab!defgh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ShiftedIps off = ShiftIps(c.patch, -4);
        ASSERT_EQ(off.problem, "");
        EXPECT_EQ(off.leftOut, c.leftOut);
        EXPECT_EQ(OutputText(ApplyIps(off.patch, "abcdefgh")), c.result);
    }
}

TEST(IpsShift, RefusesWhatIpsCannotSay) {
    const struct {
        const char* what;
        std::string patch;
        std::int64_t by;
        std::string problem;
    } cases[] = {
        {"past 16 MiB", Ips(HexBytes("FFFFF0 0001 41")), 512, "a record would start at byte 16,777,712, past the 16,777,216 bytes IPS reaches"},
        {"onto the end marker's offset", Ips(HexBytes("454D46 0001 41")), 512,
         "a record would start at byte 4,542,278, whose offset reads as the patch's end marker"},
        {"a cut inside the header", Ips("", HexBytes("454F46 000100")), -512, "it cuts the file to 256 bytes, inside the header"},
        {"a damaged patch", "PATCH" + HexBytes("000001"), -512,
         "record 1 (at byte 5 of the patch) runs past the end of the patch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ShiftedIps shifted = ShiftIps(c.patch, c.by);
        EXPECT_EQ(shifted.problem, c.problem);
        EXPECT_EQ(shifted.patch, "");
    }
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// Reading and applying xdelta patches: what xdelta3 writes with each of its
// settings, hand-built VCDIFF for each instruction, address mode and window
// kind, damaged and cut patches, and images past 4 GiB on both sides.
#include "common/number_text.h"
#include "formats/adler32.h"
#include "formats/vcdiff.h"
#include "formats/vcdiff_secondary.h"

#include "support/address_space.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

namespace quibo {
namespace {

using namespace vcdiff;

// Binary mode keeps the bytes as they are on every platform. A file that can't be opened fails the
// expectation but still returns an empty string, so the calling test goes on.
std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(XDELTA_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return bytes.str();
}

struct Applied {
    FormatApplyResult result;
    std::string output;
};

// Runs a patch in memory. The output is taken whatever the status, so a test has to look at
// `result` before it trusts `output`.
Applied Apply(std::string_view patch, std::string_view file, bool ignoreChecksum = false) {
    MemorySource source(file);
    MemorySink sink;
    FormatApplyOptions options;
    options.ignoreChecksum = ignoreChecksum;
    Applied applied{XdeltaFormat().Apply(patch, source, sink, options, {}), {}};
    applied.output = sink.Take();
    return applied;
}

// Asks without applying: nullopt means the file is accepted, a string tells why it is refused.
std::optional<std::string> Check(std::string_view patch, std::string_view file) {
    MemorySource source(file);
    return XdeltaFormat().CheckAgainst(patch, source);
}

// Ends every fact with a line break, so a test can search for a whole line. A patch that can't be
// read gives "defect: " and the reason instead.
std::string Lines(std::string_view patch) {
    auto facts = XdeltaFormat().Describe(patch);
    if (auto* defect = std::get_if<std::string>(&facts)) return "defect: " + *defect;
    std::string text;
    for (const std::string& line : std::get<PatchFacts>(facts).lines) text += line + "\n";
    return text;
}

// Has no full stop, because the message goes on with the name of the expected file when the patch
// carries one.
constexpr char WRONG_FILE[] =
    "is probably not the file this patch was made for: its first output window does not come out as the patch expects";

// ---- What xdelta3 writes (fixtures/xdelta/make.sh made each). ----

struct FixtureCase {
    // The fixture's file name, which also becomes the name of the test.
    const char* file;
    // The compressor exactly as Describe names it, "none" included.
    const char* secondary;
    // Whether the windows carry Adler-32 sums, read from a source file, and come with an
    // application header that holds the file names.
    bool checksums, source, appHeader;
};

class XdeltaFixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(XdeltaFixture, AppliesToItsFileAndRefusesAnother) {
    const FixtureCase& c = GetParam();
    const std::string patch = ReadFixture(c.file);
    const std::string source = ReadFixture("source.bin"), target = ReadFixture("target.bin");
    ASSERT_FALSE(patch.empty());

    const std::string lines = Lines(patch);
    EXPECT_NE(lines.find(std::string("Secondary compression: ") + c.secondary + "\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Target size: " + GroupedNumber(static_cast<std::int64_t>(target.size())) + " bytes"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("Source: none") == std::string::npos, c.source) << lines;
    EXPECT_EQ(lines.find("Source name: source.bin") != std::string::npos, c.appHeader && c.source) << lines;
    EXPECT_EQ(lines.find("Window checksums: Adler-32 in every window") != std::string::npos, c.checksums) << lines;

    const Applied right = Apply(patch, source);
    ASSERT_EQ(right.result.status, Status::Done) << right.result.refusal.words;
    EXPECT_TRUE(right.output == target);
    EXPECT_EQ(Check(patch, source), std::nullopt);
    EXPECT_EQ(right.result.notes.empty(), c.checksums);

    // The first bytes of the file differ: the first window's copies read them.
    std::string wrong = source;
    for (std::size_t i = 0; i < 200; ++i) wrong[i] = static_cast<char>(wrong[i] ^ 0x5A);
    const auto refused = Check(patch, wrong);
    if (!c.checksums || !c.source) {
        EXPECT_EQ(refused, std::nullopt);
        return;
    }
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, std::string(WRONG_FILE) + (c.appHeader ? " (the patch names \"source.bin\")." : "."));
    const Applied mismatched = Apply(patch, wrong);
    EXPECT_EQ(mismatched.result.refusal.what, Failed::WrongFile);
    EXPECT_EQ(mismatched.result.refusal.words,
              "is probably not the file this patch was made for: its output window 1 of " +
                  std::string(std::string_view(c.file).starts_with("windows") ? "5" : "1") +
                  ", at output offset 0, does not come out as the patch expects" +
                  (c.appHeader ? " (the patch names \"source.bin\")." : "."));
    const Applied anyway = Apply(patch, wrong, true);
    ASSERT_EQ(anyway.result.status, Status::Done);
    EXPECT_EQ(anyway.output.size(), target.size());
    ASSERT_EQ(anyway.result.notes.size(), 1u);
    EXPECT_NE(anyway.result.notes[0].find("did not match (1"), std::string::npos) << anyway.result.notes[0];
}

// The flags stand in the order checksums, source, appHeader. Each kind of patch that lacks one has
// that flag false.
INSTANTIATE_TEST_SUITE_P(
    Xdelta3, XdeltaFixture,
    testing::Values(FixtureCase{"default.xdelta", "LZMA", true, true, true},
                    FixtureCase{"none.xdelta", "none", true, true, true},
                    FixtureCase{"lzma.xdelta", "LZMA", true, true, true},
                    FixtureCase{"djw.xdelta", "DJW", true, true, true},
                    FixtureCase{"fgk.xdelta", "FGK", true, true, true},
                    FixtureCase{"level0.xdelta", "LZMA", true, true, true},
                    FixtureCase{"level9.xdelta", "LZMA", true, true, true},
                    FixtureCase{"noappheader.xdelta", "LZMA", true, true, false},
                    FixtureCase{"nochecksum.xdelta", "LZMA", false, true, true},
                    FixtureCase{"windows.xdelta", "none", true, true, true},
                    FixtureCase{"windows-lzma.xdelta", "LZMA", true, true, true},
                    FixtureCase{"windows-djw.xdelta", "DJW", true, true, true},
                    FixtureCase{"windows-fgk.xdelta", "FGK", true, true, true},
                    FixtureCase{"nosource.xdelta", "LZMA", true, false, true},
                    FixtureCase{"nosource-djw.xdelta", "DJW", true, false, true},
                    FixtureCase{"nosource-djw9.xdelta", "DJW", true, false, true},
                    FixtureCase{"nosource-fgk.xdelta", "FGK", true, false, true}),
    [](const testing::TestParamInfo<FixtureCase>& info) {
        // GoogleTest takes just letters, digits and underscores in these names, so the extension
        // goes and dashes are replaced: "windows-lzma.xdelta" becomes windows_lzma. The results
        // must also differ from one another.
        std::string name = info.param.file;
        name = name.substr(0, name.find('.'));
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(Xdelta, FgkMeetsEveryByteValueThenARunThatKeepsTheTreeMoving) {
    // Every byte value comes first through the zero leaf, in a scrambled
    // order; then the whole alphabet is in the tree, its bottom leaf frozen,
    // and the favourite bytes change half way.
    const std::string patch = ReadFixture("fgk-alphabet.xdelta"), target = ReadFixture("fgk-alphabet.bin");
    ASSERT_EQ(std::set<char>(target.begin(), target.end()).size(), 256u);
    const Applied applied = Apply(patch, "");
    ASSERT_EQ(applied.result.status, Status::Done) << applied.result.refusal.words;
    EXPECT_TRUE(applied.output == target);
}

TEST(Xdelta, PatchWithoutSourceAppliesToAnyFileOrNone) {
    const std::string patch = ReadFixture("nosource.xdelta"), target = ReadFixture("target.bin");
    // No window has a source segment, so an empty file and an unrelated one must give the same
    // target.
    EXPECT_TRUE(Apply(patch, "").output == target);
    EXPECT_TRUE(Apply(patch, "some other file").output == target);
    EXPECT_NE(Lines(patch).find("Source: none; the patch applies to any file or none"), std::string::npos);
}

TEST(Xdelta, ShowsTheNamesAndWhatTheWindowsCarry) {
    // Compares the whole text, so a new fact, a changed word or another order shows up here.
    EXPECT_EQ(Lines(ReadFixture("windows.xdelta")),
              "Windows: 5\n"
              "Source span: 65,536 bytes (offsets 0 to 65,536)\n"
              "Target size: 74,932 bytes\n"
              "Secondary compression: none\n"
              "Window checksums: Adler-32 in every window\n"
              "Code table: default\n"
              "Target name: target.bin\n"
              "Source name: source.bin\n");
    EXPECT_NE(Lines(ReadFixture("noappheader.xdelta")).find("Application header: none"), std::string::npos);
}

// ---- Hand-built VCDIFF. ----

std::string Int(std::uint64_t value) {
    // VCDIFF integers hold 7 bits a byte, highest group first, with the top bit set on all but the
    // last: 300 is 82 2C.
    std::string out;
    AppendInteger(out, value);
    return out;
}

// Taken from zlib and not from the Adler32 under test, so hand-built windows and the comparison
// further down have an independent reference. The sum of no bytes is 1.
std::uint32_t Adler(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        adler32(adler32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A header with `indicator` and what follows it.
std::string Header(std::uint8_t indicator = 0, std::string rest = {}) {
    // `rest` has to fit the bits in `indicator`: nothing here checks that, which lets the defect
    // cases build headers that disagree.
    return std::string(MAGIC) + static_cast<char>(indicator) + rest;
}

// The cases below fill this by position, so a member added or moved changes what their values
// mean.
struct WindowParts {
    std::uint8_t indicator = 0;
    // Written just for a window whose indicator has a source or target bit; otherwise both are
    // ignored.
    std::uint64_t segmentSize = 0, segmentPosition = 0;
    std::string target;  // what it makes: its length and checksum
    // The three sections: bytes for ADD and RUN, instruction codes with their sizes, and COPY
    // addresses.
    std::string data, inst, addr;
    // Tells which sections are compressed. It is written as given; the sections are not compressed
    // to match.
    std::uint8_t delta = 0;
    bool checksum = true;
    std::uint64_t size = UINT64_MAX;  // the output's length when `target` is not given
};

// Builds the body first because its length stands in front of it. The window that adds "hello" has
// a body of 5 bytes of lengths and flags, 4 of checksum, 5 of data and 1 of instructions, so its
// length is 15.
std::string WindowBytes(const WindowParts& w) {
    // UINT64_MAX stands for "not given", and the length is then that of `target`.
    std::string body = Int(w.size != UINT64_MAX ? w.size : w.target.size());
    body.push_back(static_cast<char>(w.delta));
    body += Int(w.data.size()) + Int(w.inst.size()) + Int(w.addr.size());
    if (w.checksum) {
        const std::uint32_t sum = Adler(w.target);
        // The checksum is stored with its highest byte first.
        for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>(sum >> shift));
    }
    body += w.data + w.inst + w.addr;
    // The checksum bit follows from `checksum`, so that a case can't set one without the other.
    std::string out(1, static_cast<char>(w.indicator | (w.checksum ? WINDOW_ADLER32 : 0)));
    if ((w.indicator & (WINDOW_SOURCE | WINDOW_TARGET)) != 0) out += Int(w.segmentSize) + Int(w.segmentPosition);
    return out + Int(body.size()) + body;
}

// Codes of the default table.
std::string AddCode(std::size_t size) { return size <= 17 ? std::string(1, static_cast<char>(1 + size)) : "\x01" + Int(size); }
// Each mode has 16 codes from 19 + 16 * mode. The first has its size written after it, the rest
// stand for 4 to 18 bytes: mode 0 with 10 bytes is 26, mode 6 with 4 bytes is 116.
std::string CopyCode(int mode, std::size_t size) {
    const char base = static_cast<char>(19 + mode * 16);
    return size >= 4 && size <= 18 ? std::string(1, static_cast<char>(base + size - 3)) : std::string(1, base) + Int(size);
}
// Code 0 is RUN with its size after it; the byte to repeat comes from the data section.
std::string RunCode(std::size_t size) { return std::string(1, '\0') + Int(size); }

// 36 different characters, so the output shows which offset was read: the digits are at 0 to 9, a
// is at 10 and k at 20.
constexpr std::string_view SOURCE = "0123456789abcdefghijklmnopqrstuvwxyz";

struct HandCase {
    const char* what;
    std::string patch;
    std::string expected;  // the output, or "defect: " and the start of the defect
};

std::vector<HandCase> HandCases() {
    const std::uint8_t S = WINDOW_SOURCE;
    std::vector<HandCase> cases;
    auto one = [](const WindowParts& w) { return Header() + WindowBytes(w); };
    cases.push_back({"ADD", one({0, 0, 0, "hello", "hello", AddCode(5), ""}), "hello"});
    cases.push_back({"RUN", one({0, 0, 0, std::string(300, 'z'), "z", RunCode(300), ""}), std::string(300, 'z')});
    cases.push_back({"COPY, self mode, from the source",
                     one({S, 10, 20, "klmnopqrst", "", CopyCode(0, 10), Int(0)}), "klmnopqrst"});
    // here = segment (10) + 0: "here" mode names address 10 - 10 = 0 ... here the segment's end minus 6.
    cases.push_back({"COPY, here mode", one({S, 10, 0, "456789", "", CopyCode(1, 6), Int(6)}), "456789"});
    // Two copies fill the near cache with 2 and 8; near mode 1 (cache slot 1) then adds 1 to 8.
    cases.push_back({"COPY, near modes",
                     one({S, 20, 0, "2345" "89ab" "9abc", "", CopyCode(0, 4) + CopyCode(0, 4) + CopyCode(3, 4),
                          Int(2) + Int(8) + Int(1)}),
                     "234589ab9abc"});
    // Same mode: address 7 sits in slot 7 of the first same block.
    cases.push_back({"COPY, same mode",
                     one({S, 20, 0, "789a" "789a", "", CopyCode(0, 4) + CopyCode(6, 4), Int(7) + std::string(1, '\x07')}),
                     "789a789a"});
    // Same block 2 (mode 8): slot 256 * 2 + 1 holds address 513, beyond a small segment.
    cases.push_back({"COPY, same mode, third block, an address never cached",
                     one({S, 20, 0, "0123", "", CopyCode(8, 4), std::string(1, '\x01')}), "0123"});
    // The copy starts in the source and runs on into what it writes itself.
    cases.push_back({"COPY overlapping its own output",
                     one({S, 2, 0, "01010101", "", CopyCode(0, 8), Int(0)}), "01010101"});
    cases.push_back({"COPY from the window's own bytes, overlapping",
                     one({0, 0, 0, "abcabcabca", "abc", AddCode(3) + CopyCode(0, 7), Int(0)}), "abcabcabca"});
    cases.push_back({"ADD and COPY in one code",
                     one({S, 10, 0, "X0123", "X", std::string(1, static_cast<char>(163 + 0 * 12 + 0 * 3 + 0)), Int(0)}),
                     "X0123"});
    cases.push_back({"COPY and ADD in one code",
                     one({S, 10, 0, "0123Y", "Y", std::string(1, static_cast<char>(247)), Int(0)}), "0123Y"});
    // The second window copies "hello" out of the first's output.
    cases.push_back({"a target-segment window", Header() + WindowBytes({0, 0, 0, "hello", "hello", AddCode(5), ""}) +
                                                     WindowBytes({WINDOW_TARGET, 4, 1, "elloell", "", CopyCode(0, 7), Int(0)}),
                     "helloelloell"});
    cases.push_back({"no windows", Header(), ""});
    cases.push_back({"a window making nothing", one({0, 0, 0, "", "", "", ""}), ""});
    cases.push_back({"an application header, then windows",
                     Header(HEADER_APP_HEADER, Int(7) + "t//s/ab") + WindowBytes({0, 0, 0, "x", "x", AddCode(1), ""}), "x"});

    // Defects.
    cases.push_back({"not VCDIFF", "PATCH", "defect: it is not an xdelta patch"});
    cases.push_back({"another version", std::string("\xD6\xC3\xC4\x01\x00", 5), "defect: it is a VCDIFF version"});
    cases.push_back({"an unknown secondary compressor", Header(HEADER_SECONDARY, "\x07"),
                     "defect: the patch uses a secondary compressor Quibo does not know (id 7)"});
    cases.push_back({"compressed sections without a compressor",
                     one({0, 0, 0, "x", "x", AddCode(1), "", DELTA_DATA}), "defect: a window's sections are marked compressed"});
    cases.push_back({"a copy past here", one({S, 4, 0, "0123", "", CopyCode(0, 4), Int(4)}), "defect: a window copies from outside"});
    cases.push_back({"a near copy past here", one({S, 4, 0, "0123", "", CopyCode(2, 4), Int(9)}), "defect: a window copies from outside"});
    cases.push_back({"a here copy before the start", one({S, 4, 0, "0123", "", CopyCode(1, 4), Int(5)}), "defect: a window copies from outside"});
    cases.push_back({"instructions making more than declared", one({0, 0, 0, "ab", "abc", AddCode(3), ""}),
                     "defect: a window's instructions do not make"});
    cases.push_back({"instructions making less than declared", one({0, 0, 0, "abcd", "abc", AddCode(3), ""}),
                     "defect: a window's instructions do not make"});
    cases.push_back({"data left over", one({0, 0, 0, "ab", "abc", AddCode(2), ""}), "defect: a window's sections hold bytes"});
    cases.push_back({"an ADD past its data", one({0, 0, 0, "abc", "ab", AddCode(3), ""}), "defect: a window's instructions"});
    cases.push_back({"a target segment past the output", one({WINDOW_TARGET, 4, 0, "abcd", "", CopyCode(0, 4), Int(0)}),
                     "defect: a window copies from output that is not written yet"});
    cases.push_back({"both segment bits", one({S | WINDOW_TARGET, 0, 0, "", "", "", ""}), "defect: a window's indicator"});
    cases.push_back({"a window of 2^32 bytes", Header() + "\x04" + Int(7) + Int(std::uint64_t{1} << 32) + std::string(5, '\0'),
                     "defect: a window claims more output"});
    // What a compressed section may claim: data, the window's output;
    // instructions, two bytes for each byte of output; addresses, for each
    // byte of output as many bytes as the window's end takes (20 bytes: 1).
    const std::string lzma = std::string(1, static_cast<char>(SECONDARY_LZMA));
    auto claiming = [&](std::uint8_t delta, std::uint64_t size) {
        WindowParts w{0, 0, 0, std::string(20, 'a'), "a", RunCode(20), ""};
        std::string& section = delta == DELTA_DATA ? w.data : delta == DELTA_INST ? w.inst : w.addr;
        section = Int(size) + "payload";
        w.delta = delta;
        return Header(HEADER_SECONDARY, lzma) + WindowBytes(w);
    };
    // Just inside, the garbage payload is decoded: the window's RUN reads no address.
    const std::tuple<std::uint8_t, std::uint64_t, const char*> reaches[] = {
        {DELTA_DATA, 20, "defect: a compressed section of the patch is damaged"},
        {DELTA_INST, 40, "defect: a compressed section of the patch is damaged"},
        {DELTA_ADDR, 20, "defect: a window's sections hold bytes its instructions do not use"}};
    for (const auto& [delta, most, inside] : reaches) {
        cases.push_back({"a compressed section claiming what its window can use", claiming(delta, most), inside});
        cases.push_back({"a compressed section claiming a byte more than its window can use",
                         claiming(delta, most + 1), "defect: a compressed section claims more bytes than its window can use"});
    }
    cases.push_back({"an integer of 64 bits", Header() + std::string(1, '\0') + Int(UINT64_MAX), "defect: the patch is cut short"});
    cases.push_back({"an integer past 64 bits", Header() + std::string(1, '\0') + std::string("\x82\x80\x80\x80\x80\x80\x80\x80\x80\x00", 10),
                     "defect: the patch holds a number longer than 64 bits"});
    cases.push_back({"an integer of 11 bytes", Header() + std::string(1, '\0') + std::string(10, '\x80') + "\x01",
                     "defect: the patch holds a number longer than 64 bits"});
    cases.push_back({"a window's length past the patch", Header() + std::string(1, '\0') + Int(1000) + Int(1),
                     "defect: the patch is cut short"});
    return cases;
}

TEST(XdeltaHandBuilt, EachInstructionModeAndDefect) {
    for (const HandCase& c : HandCases()) {
        SCOPED_TRACE(c.what);
        const Applied applied = Apply(c.patch, SOURCE);
        if (std::string_view(c.expected).starts_with("defect: ")) {
            EXPECT_EQ(applied.result.status, Status::Refused);
            EXPECT_TRUE(applied.result.refusal.words.starts_with(c.expected.substr(8))) << applied.result.refusal.words;
        } else {
            EXPECT_EQ(applied.result.status, Status::Done) << applied.result.refusal.words;
            EXPECT_EQ(applied.output, c.expected);
        }
    }
}

TEST(XdeltaHandBuilt, CustomCodeTable) {
    // The new table differs from the default in entry 0: ADD of 3 bytes, not
    // RUN. It is carried as a VCDIFF delta of the default table's bytes.
    const std::string defaults = CodeTableBytes(DefaultCodeTable());
    std::string table = defaults;
    table[0] = ADD;
    table[512] = 3;
    const std::string tableDelta = Header() + WindowBytes({WINDOW_SOURCE, 1536, 0, table, std::string("\x01\x03", 2),
                                                           AddCode(1) + CopyCode(0, 511) + AddCode(1) + CopyCode(0, 1023),
                                                           Int(1) + Int(513)});
    const std::string data = std::string(1, static_cast<char>(DEFAULT_NEAR)) + static_cast<char>(DEFAULT_SAME) + tableDelta;
    const std::string patch = Header(HEADER_CODE_TABLE, Int(data.size()) + data) +
                              WindowBytes({0, 0, 0, "abcdef", "abcdef", std::string(2, '\0'), ""});
    const Applied applied = Apply(patch, "");
    ASSERT_EQ(applied.result.status, Status::Done) << applied.result.refusal.words;
    EXPECT_EQ(applied.output, "abcdef");
    EXPECT_NE(Lines(patch).find("Code table: custom (4 near, 3 same)"), std::string::npos);

    // A damaged table is refused.
    std::string damaged = patch;
    damaged[damaged.find("\x01\x03")] = '\x09';
    EXPECT_EQ(Apply(damaged, "").result.status, Status::Refused);
}

TEST(XdeltaHandBuilt, EveryCutOfAPatchIsADefectOrAWindowBoundary) {
    for (const char* name : {"windows.xdelta", "windows-lzma.xdelta", "windows-fgk.xdelta", "djw.xdelta"}) {
        const std::string patch = ReadFixture(name), source = ReadFixture("source.bin");
        std::vector<std::size_t> boundaries;
        for (std::size_t cut = 0; cut < patch.size(); ++cut) {
            const Applied applied = Apply(patch.substr(0, cut), source);
            if (applied.result.status == Status::Done) boundaries.push_back(cut);
            else EXPECT_EQ(applied.result.status, Status::Refused) << name << " cut at " << cut;
        }
        // Only the end of the header and of each window but the last make a whole patch.
        const std::string lines = Lines(patch);
        const std::size_t windows = std::stoul(lines.substr(lines.find("Windows: ") + 9));
        EXPECT_EQ(boundaries.size(), windows) << name;
    }
}

TEST(XdeltaHandBuilt, DamagedSecondaryStreamsAreNeverTakenForOutput) {
    const std::string source = ReadFixture("source.bin"), target = ReadFixture("target.bin");
    for (const char* name : {"lzma.xdelta", "djw.xdelta", "fgk.xdelta", "nosource-djw9.xdelta", "windows-fgk.xdelta"}) {
        const std::string patch = ReadFixture(name);
        int defects = 0;
        for (std::size_t at = 40; at < patch.size(); at += 7) {
            std::string damaged = patch;
            damaged[at] = static_cast<char>(damaged[at] ^ 0x21);
            const Applied applied = Apply(damaged, source);
            // A changed byte may have no effect on the output, so finishing is allowed if the
            // target is still exact. Wrong output with status Done is what must not happen.
            if (applied.result.status == Status::Done) EXPECT_TRUE(applied.output == target) << name << " at " << at;
            else ++defects;
        }
        // Guards against a loop that never got a refusal, for which the check above would prove
        // little.
        EXPECT_GT(defects, 0) << name;
    }
}

TEST(XdeltaHandBuilt, ClaimedSectionSizesBeyondTheInputAreRefused) {
    for (int id : {SECONDARY_DJW, SECONDARY_FGK, SECONDARY_LZMA}) {
        SCOPED_TRACE(id);
        // A data section claiming 1 GiB out of 3 bytes, in a window of 16 bytes.
        const std::string section = Int(std::uint64_t{1} << 30) + "abc";
        const std::string patch = Header(HEADER_SECONDARY, std::string(1, static_cast<char>(id))) +
                                  WindowBytes({0, 0, 0, std::string(16, 'a'), section, RunCode(16), "", DELTA_DATA});
        EXPECT_EQ(Apply(patch, "").result.status, Status::Refused);
        EXPECT_FALSE(MakeSecondaryDecoder(id)->Decode("abc", 1000, *std::make_unique<std::string>()));
    }
}

TEST(XdeltaHandBuilt, NoChecksumsGiveANote) {
    // The last two values are the section flags and `checksum`, which leaves the sum and its
    // indicator bit out.
    const std::string patch = Header() + WindowBytes({0, 0, 0, "x", "x", AddCode(1), "", 0, false});
    const Applied applied = Apply(patch, "");
    ASSERT_EQ(applied.result.status, Status::Done);
    ASSERT_EQ(applied.result.notes.size(), 1u);
    EXPECT_NE(applied.result.notes[0].find("nothing could be checked"), std::string::npos);
    EXPECT_NE(Lines(patch).find("Window checksums: none"), std::string::npos);
}

TEST(XdeltaHandBuilt, ApplicationHeaderDescriptionAndArmoredNames) {
    // "^*" and base64 of UTF-8 "Übersetzung 1.0".
    const std::string described = Header(HEADER_APP_HEADER, Int(26) + "^*w5xiZXJzZXR6dW5nIDEuMA==");
    // The literal is split because the b after \x9C would otherwise be read as another hex digit.
    EXPECT_NE(Lines(described).find("Description: \xC3\x9C" "bersetzung 1.0\n"), std::string::npos) << Lines(described);
    const std::string hash(64, 'a');
    // Each name is followed by # and a 64-digit hash. The names must be shown without it, and the
    // target's hash on a line of its own that says it is not checked.
    const std::string armored = "Hack.sfc#" + hash + "//Game (USA).sfc#" + std::string(64, 'b') + "/";
    const std::string lines = Lines(Header(HEADER_APP_HEADER, Int(armored.size()) + armored));
    EXPECT_NE(lines.find("Target name: Hack.sfc\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Source name: Game (USA).sfc\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Target BLAKE3: " + hash + " (not checked: "), std::string::npos) << lines;
}

TEST(XdeltaAdler32, AgreesWithZlibAtEveryLengthAndTheWorstBytes) {
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    // Bytes of 0xFF make the running sums grow fastest, so a modulo taken too late overflows here
    // first.
    for (const std::string& all : {bytes, std::string(300000, '\xFF')}) {
        // The lengths lie around the places where the work may be split: 32 bytes, 5536 and twice
        // that, and 5552, the most bytes zlib sums before it must take the modulo.
        for (std::size_t length : {0, 1, 31, 32, 33, 5535, 5536, 5537, 5552, 11072, 65536, 299999, 300000}) {
            const std::string_view part = std::string_view(all).substr(0, length);
            EXPECT_EQ(Adler32(part), Adler(part)) << length << (all[0] == '\xFF' ? " of 0xFF" : "");
        }
    }
}

// Adler-32 straight from its definition: two sums modulo 65521, one byte at a time.
std::uint32_t AdlerByDefinition(std::string_view bytes) {
    std::uint32_t a = 1, b = 0;
    for (const unsigned char byte : bytes) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

TEST(XdeltaAdler32, EveryWayIsTheDefinitionAtEveryLengthAndAlignment) {
    std::string random(300000, '\0');
    std::uint32_t state = 7;
    for (char& byte : random) byte = static_cast<char>((state = state * 1103515245 + 12345) >> 23);
    const auto check = [](std::string_view part, const std::string& what) {
        const std::uint32_t expected = AdlerByDefinition(part);
        EXPECT_EQ(Adler32(part), expected) << what;
        for (const Adler32Way way : {Adler32Way::Zlib, Adler32Way::Avx2}) {
            if (const auto sum = Adler32By(way, part)) {
                EXPECT_EQ(*sum, expected) << what << " by way " << static_cast<int>(way);
            }
        }
    };
    EXPECT_TRUE(Adler32By(Adler32Way::Zlib, "").has_value());
    // Around the 64-byte blocks, from every place in a 32-byte load.
    for (std::size_t from = 0; from < 33; ++from) {
        for (std::size_t length = 0; length <= 300; ++length) {
            check(std::string_view(random).substr(from, length), std::to_string(from) + "+" + std::to_string(length));
        }
    }
    // Around the rounds of 1024 blocks the vector sums run unreduced, and
    // with every byte 0xFF, the most each sum can grow.
    const std::string ones(300000, '\xFF');
    for (const std::size_t length : {65535, 65536, 65537, 65599, 65600, 131072, 131135, 200001, 299999}) {
        for (const std::size_t from : {0, 5}) {
            const std::string what = std::to_string(from) + "+" + std::to_string(length);
            check(std::string_view(random).substr(from, length), what);
            check(std::string_view(ones).substr(from, length), what + " of 0xFF");
        }
    }
}

// ---- Past 4 GiB. ----

// A file of `size` bytes that exists only as a formula.
class FormulaSource final : public ByteSource {
public:
    explicit FormulaSource(std::uint64_t size) : size_(size) {}
    // Any offset can be worked out alone, so an image of several GiB needs no memory or disk.
    static char ByteAt(std::uint64_t at) { return static_cast<char>((at * 2654435761u) >> 13); }
    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const override {
        // Reads are cut off at the end of the file, and past it they give 0 bytes.
        const std::size_t n = offset >= size_ ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
        for (std::size_t i = 0; i < n; ++i) buffer[i] = ByteAt(offset + i);
        return n;
    }
    std::string_view View(std::uint64_t offset, std::size_t count) const override {
        // Makes room for the full count, then shrinks to what was really read. The view points
        // into `view_`, so the next call overwrites it.
        view_.resize(count);
        view_.resize(ReadAt(offset, view_.data(), count));
        return view_;
    }

private:
    std::uint64_t size_;
    mutable std::string view_;
};

// A sink that keeps only a count and the bytes past `keepFrom`.
class CountingSink final : public ByteSink {
public:
    explicit CountingSink(std::uint64_t keepFrom) : keepFrom_(keepFrom) {}
    void Write(std::string_view bytes) override {
        // Keeps just the part of a piece past `keepFrom_`. With keepFrom_ 10 and 8 bytes written,
        // a piece of 5 skips 2 and keeps 3.
        if (written_ + bytes.size() > keepFrom_) {
            const std::size_t skip = written_ >= keepFrom_ ? 0 : static_cast<std::size_t>(keepFrom_ - written_);
            kept_.append(bytes.substr(skip));
        }
        // Must come last, as the skip is worked out from the count before this piece.
        written_ += bytes.size();
    }
    std::uint64_t Written() const override { return written_; }
    void ReadBack(std::uint64_t offset, char* buffer, std::size_t count) override {
        // Earlier bytes were dropped and can't be given back. A failure here leaves this method
        // alone, with `buffer` untouched.
        ASSERT_GE(offset, keepFrom_);
        std::memcpy(buffer, kept_.data() + (offset - keepFrom_), count);
    }
    const std::string& Kept() const { return kept_; }

private:
    std::uint64_t keepFrom_, written_ = 0;
    std::string kept_;
};

TEST(XdeltaLarge, ImagesPastFourGibibytesOnBothSides) {
    const std::uint64_t GiB = std::uint64_t{1} << 30;
    FormulaSource source(6 * GiB);
    // 65 windows of 64 MiB of one byte make 4 GiB + 64 MiB, then a window
    // copies 1000 bytes from 5 GiB into the source, and one copies them back
    // out of the output written past 4 GiB.
    const std::uint64_t window = std::uint64_t{64} << 20;
    std::string patch = Header();
    std::string copied(1000, '\0');
    source.ReadAt(5 * GiB, copied.data(), copied.size());
    for (int i = 0; i < 65; ++i) patch += WindowBytes({0, 0, 0, "", "\x7F", RunCode(window), "", 0, false, window});
    patch += WindowBytes({WINDOW_SOURCE, 1000, 5 * GiB, copied, "", CopyCode(0, 1000), Int(0)});
    const std::uint64_t copiedAt = 65 * window;
    patch += WindowBytes({WINDOW_TARGET, 1000, copiedAt, copied, "", CopyCode(0, 1000), Int(0)});
    CountingSink sink(copiedAt);
    const FormatApplyResult result = XdeltaFormat().Apply(patch, source, sink, {}, {});
    ASSERT_EQ(result.status, Status::Done) << result.refusal.words;
    EXPECT_EQ(sink.Written(), copiedAt + 2000);
    EXPECT_TRUE(sink.Kept() == copied + copied);
    const std::string lines = Lines(patch);
    EXPECT_NE(lines.find("Source span: 1,000 bytes (offsets 5,368,709,120 to 5,368,710,120)"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Target size: " + GroupedNumber(static_cast<std::int64_t>(copiedAt + 2000))), std::string::npos) << lines;
}

TEST(XdeltaLarge, AFileShorterThanTheSegmentIsTheWrongFile) {
    const std::string reading = WindowBytes({WINDOW_SOURCE, 10, 100, "0123456789", "", CopyCode(0, 10), Int(0)});
    // The same window after 16 MiB of output that reads nothing, where no
    // window is decoded to check: its header alone says it reads past the end.
    const std::uint64_t early = std::uint64_t{16} << 20;
    const std::string late = WindowBytes({0, 0, 0, "", "\x7F", RunCode(early), "", 0, false, early}) + reading;
    for (const std::string& windows : {reading, late}) {
        const std::string patch = Header(HEADER_APP_HEADER, Int(18) + "t//Game (USA).iso/") + windows;
        const auto refused = Check(patch, SOURCE);
        ASSERT_TRUE(refused.has_value()) << windows.size();
        EXPECT_EQ(*refused,
                  "is probably not the file this patch was made for: it is shorter than the part the patch reads "
                  "(the patch names \"Game (USA).iso\").");
    }
    EXPECT_EQ(Apply(Header() + reading, SOURCE).result.refusal.what, Failed::WrongFile);
}

// ---- Memory. ----

// A sink that keeps nothing: it counts the bytes and whether any was not zero.
class ZeroSink final : public ByteSink {
public:
    void Write(std::string_view bytes) override {
        written_ += bytes.size();
        allZero_ = allZero_ && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
    }
    std::uint64_t Written() const override { return written_; }
    void ReadBack(std::uint64_t, char* buffer, std::size_t count) override { std::memset(buffer, 0, count); }
    bool AllZero() const { return allZero_; }

private:
    std::uint64_t written_ = 0;
    bool allZero_ = true;
};

// `copies` times `chunk`, as one LZMA section of xdelta3's.
std::string LzmaOf(std::string_view chunk, int copies) {
    LzmaSectionEncoder encoder;
    std::string out;
    for (int i = 0; i < copies; ++i) out += encoder.Encode(chunk);
    return out;
}

TEST(XdeltaMemory, CompressedSectionsTakeMemoryAsTheyDecodeNotAsTheyClaim) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves address space of its own";
#endif
    constexpr std::size_t MiB = std::size_t{1} << 20;
    const std::string lzma = std::string(1, static_cast<char>(SECONDARY_LZMA));
    // RUN instructions of one byte each, two bytes apiece, and the zero bytes they repeat.
    std::string runs;
    for (std::size_t i = 0; i < MiB / 2; ++i) runs += std::string("\0\x01", 2);
    const std::string zeros(MiB, '\0');
    const std::string runs64 = LzmaOf(runs, 64), runs32 = LzmaOf(runs, 32), zeros16 = LzmaOf(zeros, 16);
    ASSERT_LT(runs64.size(), 64u << 10);

    struct Case {
        const char* what;
        std::string patch;
        std::uint64_t output;  // 0: refused as a section claiming more than its window can use
    };
    const Case cases[] = {
        // 64 MiB of instructions, a few KB in the file, for a window of 4 MiB.
        {"a window of 4 MiB whose instructions inflate to 64 MiB",
         Header(HEADER_SECONDARY, lzma) + WindowBytes({0, 0, 0, "", "", Int(64 * MiB) + runs64, "", DELTA_INST, false, 4 * MiB}),
         0},
        // Instructions of twice the output, as many as a window may hold, and data of the output's size: 48 MiB
        // of sections for 16 MiB of output, all decoded within less than that.
        {"a window of 16 MiB made by 32 MiB of instructions",
         Header(HEADER_SECONDARY, lzma) + WindowBytes({0, 0, 0, "", Int(16 * MiB) + zeros16, Int(32 * MiB) + runs32, "",
                                                       DELTA_DATA | DELTA_INST, false, 16 * MiB}),
         16 * MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In a child whose address space may grow by 48 MiB only: a section
        // inflated whole before it is used does not fit.
        const int code = test::RunWithHeadroom(rlim_t{48} << 20, [&] {
            MemorySource nothing("");
            ZeroSink sink;
            const FormatApplyResult result = XdeltaFormat().Apply(c.patch, nothing, sink, {}, {});
            if (c.output == 0) {
                return result.status == Status::Refused &&
                       result.refusal.words == "a compressed section claims more bytes than its window can use" &&
                       sink.Written() == 0 ? 0 : 1;
            }
            return result.status == Status::Done && sink.Written() == c.output && sink.AllZero() ? 0 : 1;
        });
        EXPECT_EQ(code, 0) << "1: wrong result, " << test::CHILD_OUT_OF_MEMORY << ": out of memory";
    }
    // Told before anything is decoded, by the description too.
    EXPECT_EQ(Lines(cases[0].patch), "defect: a compressed section claims more bytes than its window can use");
}

}  // namespace
}  // namespace quibo

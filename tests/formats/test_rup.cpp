// SPDX-License-Identifier: MIT
// RUP (NINJA 2.0): hand-built patches through Describe, the choice of file
// entry and direction by MD5, every cut of their bytes, and patches made from pairs.
#include "common/checksums.h"
#include "formats/rup.h"
#include "hack_pair.h"
#include "support/patch_fixtures.h"
#include "format_fixtures.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::ApplyBackward;
using test::ApplyFormat;
using test::FactLine;
using test::Le;

const PatchFormat& RUP = RupFormat();

// Gives the 16 raw digest bytes, as an entry stores them. The hex text that Describe and the
// mismatch messages show comes from DigestText instead.
std::string Md5(std::string_view bytes) {
    const auto sums = SumBytes(bytes);
    return std::string(reinterpret_cast<const char*>(sums.md5.data()), 16);
}
// The first byte tells how many value bytes follow. 300 (0x12C) goes round the loop twice, so its
// width is 2; 0 never enters the loop, so its width is 0.
std::string Vlv(std::uint64_t value) {
    std::size_t width = 0;
    for (std::uint64_t v = value; v != 0; v >>= 8) ++width;
    return std::string(1, static_cast<char>(width)) + Le(value, width);
}

// Lays out the fixed part of a patch: magic, encoding byte, then every entry of RUP_FIELDS padded
// with NULs to its size. The header's length therefore doesn't depend on the text, and records
// start at RUP_RECORDS_OFFSET.
std::string Header(std::uint8_t encoding, const std::vector<std::string>& fields) {
    std::string header = "NINJA2" + std::string(1, static_cast<char>(encoding));
    for (std::size_t i = 0; i < RUP_FIELDS.size(); ++i) {
        // A list shorter than RUP_FIELDS is allowed: the fields it lacks are written empty, so
        // Header(1, {}) is a header with no text at all.
        header += PaddedField(i < fields.size() ? fields[i] : "", RUP_FIELDS[i].size, '\0');
    }
    return header;
}
// Starts a file entry with command 1. The MD5s are computed from the real contents, so a test that
// needs a wrong digest or size has to build the entry by hand or pass contents its records do not
// make.
std::string Entry(std::string_view name, const std::string& source, const std::string& target, std::string_view overflow = {}) {
    std::string entry = "\x01" + Vlv(name.size()) + std::string(name) + '\3' + Vlv(source.size()) + Vlv(target.size()) +
                        Md5(source) + Md5(target);
    // The overflow part exists only when the sizes differ. With equal sizes `overflow` is ignored,
    // as the reader would take those bytes for the next command.
    if (source.size() != target.size()) {
        // M marks a longer source, A a longer target.
        entry += source.size() > target.size() ? 'M' : 'A';
        entry += Vlv(overflow.size());
        for (char c : overflow) entry.push_back(static_cast<char>(c ^ 0xFF));  // stored inverted
    }
    return entry;
}
// Command 2: `bytes` is the difference between the two files, not new content, which is what lets
// the same record work in both directions.
std::string Xor(std::uint64_t offset, std::string_view bytes) { return "\x02" + Vlv(offset) + Vlv(bytes.size()) + std::string(bytes); }
// The length comes from `a`, so `b` must be at least as long.
std::string XorOf(std::string_view a, std::string_view b) {
    std::string out(a.size(), '\0');
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = static_cast<char>(a[i] ^ b[i]);
    return out;
}
// Built with a count because a plain "\0" literal would turn into an empty string and leave the
// patch without its end command.
const std::string END(1, '\0');

TEST(RupDescribe, ShowsEveryFieldAndEntry) {
    const std::vector<std::string> fields = {"Author", "1.1", "A title", "RPG", "English", "20260101", "https://x.example",
                                             "Line one\\nLine two"};
    const std::string patch = Header(1, fields) + Entry("game.sfc", "abcd", "abXd") + Xor(2, XorOf("c", "X")) + END;
    ASSERT_EQ(Header(1, fields).size(), RUP_RECORDS_OFFSET);
    for (std::size_t i = 0; i < RUP_FIELDS.size(); ++i) {
        // The eighth field holds a backslash and an n as two characters; Describe must show them
        // as a real line break. The others come back unchanged.
        EXPECT_EQ(FactLine(RUP, patch, RUP_FIELDS[i].label), i == 7 ? "Line one\nLine two" : fields[i]) << RUP_FIELDS[i].label;
    }
    EXPECT_EQ(FactLine(RUP, patch, "Text encoding"), "UTF-8");
    // The SNES here comes from the type byte 3 that Entry writes after the name.
    EXPECT_EQ(FactLine(RUP, patch, "File"), "game.sfc, SNES");
    EXPECT_EQ(FactLine(RUP, patch, "File source"), "4 bytes, MD5 " + DigestText(SumBytes("abcd").md5));
    EXPECT_EQ(FactLine(RUP, patch, "File records"), "1");
    // A code-page patch is read as Windows-1252; empty fields say so.
    const std::string codePage = Header(0, {"J\xE9r\xF4me"}) + Entry("", "ab", "ab") + END;
    // The bytes E9 and F4 are not valid UTF-8 in these places, so the right name shows that
    // encoding 0 had them converted.
    EXPECT_EQ(FactLine(RUP, codePage, "Author"), "J\u00e9r\u00f4me");
    EXPECT_EQ(FactLine(RUP, codePage, "Title"), "none");
    EXPECT_EQ(FactLine(RUP, codePage, "File"), "(single file), SNES");
}

TEST(RupApply, PicksTheEntryAndTheDirectionByMd5) {
    const std::string a = "first file", b = "firsT filE";
    const std::string c = "other", d = "OTHER";
    const std::string patch = Header(1, {}) + Entry("one", a, b) + Xor(4, XorOf("t", "T")) + Xor(9, XorOf("e", "E")) +
                              Entry("two", c, d) + Xor(0, XorOf(c, d)) + END;
    EXPECT_EQ(ApplyFormat(RUP, patch, a).bytes, b);
    EXPECT_EQ(ApplyFormat(RUP, patch, c).bytes, d);
    const auto back = ApplyFormat(RUP, patch, b);
    ASSERT_TRUE(back.Done());
    EXPECT_EQ(back.bytes, a);
    ASSERT_EQ(back.result.notes.size(), 1u);
    EXPECT_NE(back.result.notes[0].find("taken back"), std::string::npos);
    EXPECT_TRUE(test::IsOutput(RUP, patch, d));
    EXPECT_FALSE(test::IsOutput(RUP, patch, c));
    EXPECT_EQ(ApplyBackward(RUP, patch, d).bytes, c);

    const auto neither = ApplyFormat(RUP, patch, "neither");
    EXPECT_EQ(neither.result.refusal.what, Failed::WrongFile);
    EXPECT_TRUE(neither.bytes.empty());
    const std::string words = neither.result.refusal.words;
    for (const std::string& md5 : {DigestText(SumBytes("neither").md5), DigestText(SumBytes(a).md5), DigestText(SumBytes(b).md5),
                                   DigestText(SumBytes(d).md5)}) {
        EXPECT_NE(words.find(md5), std::string::npos) << words;
    }
    EXPECT_EQ(*test::Mismatch(RUP, patch, "neither"), words);
    EXPECT_FALSE(test::Mismatch(RUP, patch, b));
}

TEST(RupApply, OverflowCarriesTheLongerSidesTail) {
    const std::string source = "abcdefgh", shorter = "abCde", longer = "abCdefghIJK";
    const std::string cut = Header(1, {}) + Entry("", source, shorter, "fgh") + Xor(2, XorOf("c", "C")) + END;
    EXPECT_EQ(ApplyFormat(RUP, cut, source).bytes, shorter);
    EXPECT_EQ(ApplyBackward(RUP, cut, shorter).bytes, source);
    const std::string grown = Header(1, {}) + Entry("", source, longer, "IJK") + Xor(2, XorOf("c", "C")) + END;
    EXPECT_EQ(ApplyFormat(RUP, grown, source).bytes, longer);
    EXPECT_EQ(ApplyFormat(RUP, grown, longer).bytes, source);
    // Without overflow bytes the tail is XORed onto zeros, as some makers write it.
    const std::string zeros(3, '\0');
    const std::string xorTail = Header(1, {}) + Entry("", source, longer) + Xor(2, XorOf("c", "C")) + Xor(8, XorOf(zeros, "IJK")) + END;
    EXPECT_EQ(ApplyFormat(RUP, xorTail, source).bytes, longer);
    // A result whose MD5 is not the promised one is refused.
    const std::string lying = Header(1, {}) + Entry("", "abc", "abd") + Xor(2, XorOf("c", "e")) + END;
    EXPECT_EQ(ApplyFormat(RUP, lying, "abc").result.status, Status::Refused);
}

TEST(RupRead, EveryCutAndEveryBadFieldIsRefused) {
    const std::string patch = Header(1, {"me"}) + Entry("n", "abcd", "abXdZ", "Z") + Xor(2, XorOf("c", "X")) + END;
    ASSERT_FALSE(test::Defective(RUP, patch));
    for (std::size_t n = 0; n < patch.size(); ++n) EXPECT_TRUE(test::Defective(RUP, patch.substr(0, n))) << n;
    const struct {
        const char* what;
        std::string patch;
    } cases[] = {
        {"encoding 2", Header(2, {}) + Entry("", "a", "b") + END},
        {"no entry", Header(1, {}) + END},
        {"XOR before any entry", Header(1, {}) + Xor(0, "x") + END},
        {"an unknown command", Header(1, {}) + Entry("", "a", "a") + "\x07" + END},
        {"overflow marked wrong", Header(1, {}) + "\x01" + Vlv(0) + '\0' + Vlv(2) + Vlv(1) + Md5("ab") + Md5("a") + "A" + Vlv(1) + "b" + END},
        {"overflow longer than the difference", Header(1, {}) + Entry("", "ab", "a", "bb") + END},
        {"XOR beyond both files", Header(1, {}) + Entry("", "ab", "ab") + Xor(1, "xy") + END},
        {"a number of 9 bytes", Header(1, {}) + "\x01\x09" + std::string(9, '\0') + END},
        {"a size beyond 4 GiB", Header(1, {}) + "\x01" + Vlv(0) + '\0' + Vlv(std::uint64_t{1} << 33) + Vlv(1) + Md5("") + Md5("") + END},
        {"a name longer than the patch", Header(1, {}) + "\x01" + Vlv(0xFFFFFFFFFFull) + "x" + END},
    };
    for (const auto& c : cases) EXPECT_TRUE(test::Defective(RUP, c.patch)) << c.what;

    // A 3.75 GiB target from a 4-byte file and no bytes to fill it: refused before anything is written.
    const std::string huge = Header(1, {}) + "\x01" + Vlv(0) + '\0' + Vlv(4) + Vlv(0xF0000000u) + Md5("tiny") +
                             Md5("") + "A" + Vlv(0) + END;
    ASSERT_FALSE(test::Defective(RUP, huge));
    const auto applied = ApplyFormat(RUP, huge, "tiny");
    EXPECT_EQ(applied.result.status, Status::Refused);
    EXPECT_TRUE(applied.bytes.empty());
}

TEST(RupMake, RoundTripsWithItsFields) {
    std::mt19937 random(21);
    const auto hack = bench::MakeHackPair(2);
    const struct {
        const char* what;
        std::string original, modified;
    } cases[] = {
        {"random, same length", test::RandomBytes(random, 3000), test::RandomBytes(random, 3000)},
        {"random, shorter", test::RandomBytes(random, 3000), test::RandomBytes(random, 1000)},
        {"random, longer", test::RandomBytes(random, 1000), test::RandomBytes(random, 3000)},
        {"hack-like", hack.original, hack.modified},
    };
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"author", "Me"}, {"version", "1.0"}, {"title", "T"}, {"genre", "G"}, {"language", "L"},
        {"date", "20261225"}, {"web", "https://w.example"}, {"description", "Two\nlines"}};
    for (const auto& c : cases) {
        const std::string patch = test::MakeFormat(RUP, c.original, c.modified, fields);
        ASSERT_FALSE(test::Defective(RUP, patch)) << c.what;
        for (std::size_t i = 0; i < RUP_FIELDS.size(); ++i) EXPECT_EQ(FactLine(RUP, patch, RUP_FIELDS[i].label), fields[i].second);
        const auto forward = ApplyFormat(RUP, patch, c.original);
        ASSERT_TRUE(forward.Done()) << c.what << forward.result.refusal.words;
        EXPECT_TRUE(forward.bytes == c.modified) << c.what;
        const auto back = ApplyFormat(RUP, patch, c.modified);
        ASSERT_TRUE(back.Done()) << c.what << back.result.refusal.words;
        EXPECT_TRUE(back.bytes == c.original) << c.what;
    }
}

}  // namespace
}  // namespace quibo

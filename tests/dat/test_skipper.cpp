// SPDX-License-Identifier: MIT
// Header skippers: detector files with every kind of rule and test, the
// built-in headers, and the byte-order operations.
#include "dat/skipper.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quibo {
namespace {

SkipSource Over(const std::string& bytes) {
    return {static_cast<std::int64_t>(bytes.size()), [&bytes](std::int64_t offset, char* into, std::size_t count) {
                const std::size_t at = static_cast<std::size_t>(offset);
                const std::size_t n = at >= bytes.size() ? 0 : std::min(count, bytes.size() - at);
                std::memcpy(into, bytes.data() + at, n);
                return n;
            }};
}

// One rule per kind of test, each leading to its own range, so that which rule
// held shows in the range.
constexpr char EVERY_RULE[] = R"(<?xml version="1.0"?>
<detector>
  <name>Every rule</name>
  <author>tests</author>
  <version>1</version>
  <rule start_offset="10" end_offset="EOF" operation="none">
    <data offset="0" value="AABB" result="true"/>
  </rule>
  <rule start_offset="2" end_offset="-2" operation="byteswap">
    <data offset="-2" value="EEFF"/>
  </rule>
  <rule start_offset="1" operation="bitswap">
    <or offset="0" mask="0F" value="1F"/>
  </rule>
  <rule start_offset="4" operation="wordswap">
    <and offset="1" mask="F0" value="30"/>
    <data offset="0" value="00" result="false"/>
  </rule>
  <rule start_offset="0" end_offset="8" operation="wordbyteswap">
    <xor offset="0" mask="FF" value="FF"/>
  </rule>
  <rule start_offset="20">
    <file size="PO2" result="true"/>
    <file size="40" operator="greater"/>
  </rule>
  <rule start_offset="3">
    <file size="18" operator="equal"/>
  </rule>
  <rule start_offset="5">
    <file size="12" operator="less"/>
  </rule>
</detector>
)";

TEST(Skipper, EveryRuleTypeDecidesTheRange) {
    const SkipperRead read = ReadSkipper(EVERY_RULE, "/x/every.xml");
    ASSERT_TRUE(read.skipper) << read.error;
    EXPECT_EQ(read.skipper->name, "Every rule");
    EXPECT_EQ(read.skipper->fileName, "every.xml");
    ASSERT_EQ(read.skipper->rules.size(), 8u);
    const auto bytes = [](std::initializer_list<int> lead, std::size_t size, std::initializer_list<int> tail = {}) {
        std::string b(size, '\x55');
        std::size_t i = 0;
        for (const int v : lead) b[i++] = static_cast<char>(v);
        i = size - tail.size();
        for (const int v : tail) b[i++] = static_cast<char>(v);
        return b;
    };
    const struct {
        const char* what;
        std::string file;
        std::optional<SkipRange> range;
    } cases[] = {
        {"data", bytes({0xAA, 0xBB}, 100), SkipRange{0x10, 100, SkipOperation::None}},
        {"data from the end", bytes({}, 100, {0xEE, 0xFF}), SkipRange{2, 98, SkipOperation::Byteswap}},
        {"or", bytes({0x10}, 100), SkipRange{1, 100, SkipOperation::Bitswap}},
        {"and, with a test that must fail", bytes({0x01, 0x3C}, 100), SkipRange{4, 100, SkipOperation::Wordswap}},
        {"and, its false test holding: the next rule", bytes({0x00, 0x3C}, 100), SkipRange{0, 8, SkipOperation::WordByteswap}},
        {"xor", bytes({0x00}, 100), SkipRange{0, 8, SkipOperation::WordByteswap}},
        {"file size a power of two and greater", bytes({}, 128), SkipRange{32, 128, SkipOperation::None}},
        {"a power of two, not greater", bytes({}, 64), std::nullopt},
        {"file size equal", bytes({}, 0x18), SkipRange{3, 0x18, SkipOperation::None}},
        {"file size less", bytes({}, 0x11), SkipRange{5, 0x11, SkipOperation::None}},
        {"data past the end", bytes({0xAA}, 1), std::nullopt},
        {"nothing holds", bytes({}, 100), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchSkipper(*read.skipper, Over(c.file)), c.range) << c.what;
}

TEST(Skipper, BuiltInHeaders) {
    const auto find = [](const std::string& bytes) -> std::string {
        for (const Skipper& s : BuiltInSkippers()) {
            if (const auto r = MatchSkipper(s, Over(bytes))) return s.name + " " + std::to_string(r->start);
        }
        return "none";
    };
    EXPECT_EQ(find(std::string("NES\x1A", 4) + std::string(60, '\0')), "iNES header 16");
    EXPECT_EQ(find(std::string("FDS\x1A", 4) + std::string(60, '\0')), "FDS header 16");
    EXPECT_EQ(find("LYNX" + std::string(100, '\0')), "Atari Lynx header 64");
    EXPECT_EQ(find("\x01" "ATARI7800" + std::string(200, '\0')), "Atari 7800 header 128");
    EXPECT_EQ(find(std::string(1024 + 512, '\0')), "SNES copier header 512");
    EXPECT_EQ(find(std::string(1024, '\0')), "none");
    EXPECT_EQ(find(std::string("NES", 3)), "none");
}

TEST(Skipper, OperationsReorderBytes) {
    const struct {
        SkipOperation operation;
        std::string in, out;
    } cases[] = {
        {SkipOperation::None, "01234567", "01234567"},
        {SkipOperation::Byteswap, "012345678", "103254768"},
        {SkipOperation::Wordswap, "0123456789", "3210765489"},
        {SkipOperation::WordByteswap, "0123456789", "2301674589"},
        {SkipOperation::Bitswap, std::string("\x01\x80\xF0\x12", 4), std::string("\x80\x01\x0F\x48", 4)},
    };
    for (const auto& c : cases) {
        std::string bytes = c.in;
        ApplySkipOperation(c.operation, bytes.data(), bytes.size());
        EXPECT_EQ(bytes, c.out) << SkipOperationName(c.operation);
    }
}

TEST(Skipper, BadFilesAreRefusedNamingTheLine) {
    const auto rule = [](const std::string& inside, const std::string& attributes = "") {
        return "<detector>\n<name>n</name>\n<rule" + attributes + ">\n" + inside + "\n</rule>\n</detector>";
    };
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"<detector><rule>", "s.xml: line 1: not well-formed XML"},
        {"<datafile/>", "s.xml: line 1: not a header skipper"},
        {"<detector>\n<name>n</name>\n</detector>", "s.xml: line 1: the header skipper has no rules"},
        {rule("<data offset=\"0\" value=\"ABC\"/>"), "s.xml: line 4: the value is not hexadecimal bytes"},
        {rule("<data offset=\"zz\" value=\"AB\"/>"), "s.xml: line 4: the offset \"zz\" is not a hexadecimal number"},
        {rule("<or offset=\"0\" value=\"AB\" mask=\"ABCD\"/>"), "s.xml: line 4: the mask is not hexadecimal bytes as many"},
        {rule("<file size=\"big\"/>"), "s.xml: line 4: the file size \"big\" is not"},
        {rule("<file size=\"10\" operator=\"around\"/>"), "s.xml: line 4: the operator \"around\""},
        {rule("<data value=\"AB\" result=\"maybe\"/>"), "s.xml: line 4: result must be true or false"},
        {rule("<regex/>"), "s.xml: line 4: unknown test <regex>"},
        {rule("", " operation=\"reverse\""), "s.xml: line 3: unknown operation \"reverse\""},
        {rule("", " start_offset=\"-\""), "s.xml: line 3: the start offset"},
        {rule("", " end_offset=\"somewhere\""), "s.xml: line 3: the end offset"},
    };
    for (const auto& c : cases) {
        const SkipperRead read = ReadSkipper(c.text, "s.xml");
        EXPECT_FALSE(read.skipper) << c.text;
        EXPECT_EQ(read.error.substr(0, c.error.size()), c.error) << read.error;
    }
}

}  // namespace
}  // namespace quibo

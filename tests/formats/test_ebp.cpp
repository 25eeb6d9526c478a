// SPDX-License-Identifier: MIT
// EBP: the IPS patch and its JSON metadata apart, applied as IPS, shown, made,
// converted to and from IPS, and recognised by its tail.
#include "formats/ebp.h"
#include "formats/ips.h"
#include "hack_pair.h"
#include "support/patch_fixtures.h"
#include "format_fixtures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quibo {
namespace {

using test::ApplyFormat;
using test::FactLine;

const PatchFormat& EBP = EbpFormat();

// An IPS patch writing "XY" at offset 1 and a run of three 'Z' at 5.
const std::string IPS = std::string("PATCH") + std::string("\0\0\1\0\2XY", 7) + std::string("\0\0\5\0\0\0\3Z", 8) + "EOF";

TEST(EbpRead, ShowsTheMetadataAndAppliesTheIpsPatch) {
    const struct {
        const char* what;
        std::string patch;
        const char* title;
        const char* author;
        const char* description;
    } cases[] = {
        {"the usual object", IPS + R"({"patcher":"EBPatcher","title":"Hack","author":"Me","description":"Line 1\nLine 2"})",
         "Hack", "Me", "Line 1\nLine 2"},
        {"keys missing, spaces and another key", IPS + " { \"title\" : \"T\", \"extra\": 5 }\n", "T", "none", "none"},
        {"no object at all", IPS, "none", "none", "none"},
        {"a control character is not printed", IPS + R"({"title":"a\u0007b"})", "a?b", "none", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FactLine(EBP, c.patch, "Title"), c.title) << c.what;
        EXPECT_EQ(FactLine(EBP, c.patch, "Author"), c.author) << c.what;
        EXPECT_EQ(FactLine(EBP, c.patch, "Description"), c.description) << c.what;
        EXPECT_EQ(FactLine(EBP, c.patch, "Records"), "1") << c.what;
        const auto applied = ApplyFormat(EBP, c.patch, "abcdefghij");
        ASSERT_TRUE(applied.Done()) << c.what << applied.result.refusal.words;
        EXPECT_EQ(applied.bytes, "aXYdeZZZij") << c.what;
    }
}

TEST(EbpRead, RefusesDamagedPatches) {
    // Every cut before the end mark leaves the IPS records short of it.
    for (std::size_t n = 0; n < IPS.size(); ++n) {
        EXPECT_TRUE(test::Defective(EBP, IPS.substr(0, n))) << n;
        EXPECT_EQ(ApplyFormat(EBP, IPS.substr(0, n), "abc").result.status, Status::Refused) << n;
    }
    for (const std::string tail : {"{\"title\":", "[1,2]", "{\"title\":\"x\"} trailing", "not json"}) {
        EXPECT_TRUE(test::Defective(EBP, IPS + tail)) << tail;
    }
}

TEST(EbpConvert, IpsAndEbpTurnIntoEachOther) {
    EbpMetadata metadata;
    metadata.title = "T \"quoted\"";
    metadata.author = "A";
    metadata.description = "D\nE";
    const auto ebp = EbpFromIps(IPS, metadata);
    ASSERT_TRUE(ebp);
    const auto object = nlohmann::json::parse(ebp->substr(IPS.size()));
    EXPECT_EQ(object["patcher"], "EBPatcher");
    EXPECT_EQ(object["title"], metadata.title);
    EXPECT_EQ(object["description"], metadata.description);
    EXPECT_EQ(IpsFromEbp(*ebp), IPS);
    EXPECT_FALSE(EbpFromIps(IPS + std::string("\0\0\4", 3), metadata)) << "a truncation length has no room in EBP";
    EXPECT_FALSE(EbpFromIps(IPS.substr(0, 10), metadata));
    EXPECT_FALSE(IpsFromEbp(IPS.substr(0, 10)));
}

TEST(EbpRecognise, TellsEbpFromIpsByItsTail) {
    const auto ebp = *EbpFromIps(IPS, {});
    const FormatRow* row = RecogniseFormat(ebp, ebp);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->kind, PatchKind::Ebp);
    EXPECT_EQ(RecogniseFormat(IPS, IPS)->kind, PatchKind::Ips);
    // Metadata longer than the tail read: the "patcher" key still tells.
    const std::string longTail = std::string(R"(x. ","patcher":"EBPatcher"})");
    EXPECT_EQ(RecogniseFormat(IPS, longTail)->kind, PatchKind::Ebp);
}

TEST(EbpMake, RoundTripsWithItsMetadata) {
    std::mt19937 random(3);
    const auto hack = bench::MakeHackPair(5);
    const struct {
        const char* what;
        std::string original, modified;
    } cases[] = {
        {"random", test::RandomBytes(random, 4000), test::RandomBytes(random, 4100)},
        {"hack-like", hack.original, hack.modified},
    };
    for (const auto& c : cases) {
        const std::string patch =
            test::MakeFormat(EBP, c.original, c.modified, {{"title", "Mother"}, {"author", "Me"}, {"description", "New text"}});
        ASSERT_FALSE(patch.starts_with("refused")) << c.what << patch.substr(0, 200);
        EXPECT_EQ(FactLine(EBP, patch, "Title"), "Mother");
        EXPECT_EQ(FactLine(EBP, patch, "Author"), "Me");
        EXPECT_EQ(FactLine(EBP, patch, "Description"), "New text");
        EXPECT_EQ(FactLine(EBP, patch, "Patcher"), "EBPatcher");
        const auto applied = ApplyFormat(EBP, patch, c.original);
        ASSERT_TRUE(applied.Done()) << c.what;
        EXPECT_TRUE(applied.bytes == c.modified) << c.what;
    }
    EXPECT_EQ(test::MakeFormat(EBP, "longer", "short"), std::string("refused: ") + EBP_SHORTER_TEXT);
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// PMSR mods built byte by byte as Star Rod writes them (big-endian counts,
// offsets and lengths): applied over the image and past its end, and refused
// when cut short or claiming more chunks than they hold.
#include "formats/pmsr.h"
#include "format_fixtures.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

using namespace std::string_literals;

TEST(Pmsr, ChunksAreCopiedOverTheImageAndPastItsEnd) {
    const std::string image = "0123456789";
    const struct {
        const char* what;
        std::string patch;
        std::string result;  // "defect: ..." for a refused patch
    } cases[] = {
        {"no chunks", "PMSR\0\0\0\0"s, image},
        // offset 2, length 3: "abc"
        {"one chunk", "PMSR\0\0\0\x01"s "\0\0\0\x02\0\0\0\x03" "abc"s, "01abc56789"},
        // a later chunk wins where two overlap; offset 0x0C past the end leaves zeros between
        {"overlap and growth", "PMSR\0\0\0\x03"s "\0\0\0\x01\0\0\0\x02" "xy" "\0\0\0\x02\0\0\0\x01" "Z"
                                                "\0\0\0\x0C\0\0\0\x02" "!!"s,
         "0xZ3456789\0\0!!"s},
        {"cut inside a chunk", "PMSR\0\0\0\x01"s "\0\0\0\x02\0\0\0\x03" "ab"s,
         "defect: chunk 1 claims 3 bytes, but the patch ends first"},
        {"a count it cannot hold", "PMSR\xFF\xFF\xFF\xFF"s,
         "defect: it claims 4,294,967,295 chunks, more than its 8 bytes can hold"},
    };
    for (const auto& c : cases) {
        const test::Applied applied = test::ApplyFormat(PmsrFormat(), c.patch, image);
        EXPECT_EQ(applied.Done() ? applied.bytes : "defect: " + applied.result.refusal.words, c.result) << c.what;
    }
}

TEST(Pmsr, TheMakerRefusesAShorterFile) {
    EXPECT_EQ(test::MakeFormat(PmsrFormat(), "abcd", "abc"), "refused: "s + PMSR_SHORTER_TEXT);
    // Changes nearer than a chunk's head share a chunk; the grown tail is one more.
    EXPECT_EQ(test::MakeFormat(PmsrFormat(), "aaaaaaaaaaaaaaaaaaaa", "aXaXaaaaaaaaaaaaaaaaYY"),
              "PMSR\0\0\0\x02"s "\0\0\0\x01\0\0\0\x03" "XaX" "\0\0\0\x14\0\0\0\x02" "YY"s);
}

}  // namespace
}  // namespace quibo

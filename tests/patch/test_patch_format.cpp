// SPDX-License-Identifier: MIT
// The .qpt format: building, parsing, the file's bytes, offset and value texts.
#include "common/file_error.h"
#include "formats/qpt_format.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::ReadFile;
using test::TempFolder;

// Pins down the .qpt format from both ends: the exact bytes of a written file, and what the parser
// makes of texts that are complete, short or odd. A document is built into UTF-8 text, written to
// a file in which each separator character is a single byte, then read back and parsed. The text
// tests leave the file out, so a fault in the layout can be told from one in the encoding. The
// last two tests cover the strict reading of offsets and the lenient reading of values.
const std::string SEP = "\xFE\xD8";  // field separator, as bytes in the file
// Kept as a string of its own because a hex escape takes in every hex digit that follows it:
// written in one literal, \xD8 and Demo would be read as \xD8De and then mo.
const std::string ITEM = "\xFF";     // item separator, as bytes in the file

// The password and its flag are left at their defaults, which the file shows as an empty field and
// a 0.
PatchDocument WorkedExample() {
    PatchDocument doc;
    doc.Name = "Demo";
    doc.Author = "Ann";
    doc.TargetFile = "game.nes";
    doc.Version = "1.0";
    doc.Description = "Test";
    AppendEntry(doc, {"&H10", "255", "first"});
    AppendEntry(doc, {"&H1A", "0", "second"});
    return doc;
}

TEST(PatchFile, WorkedExampleIsExactlyItsNinetyThreeBytes) {
    TempFolder folder;
    const std::string path = folder.File("demo.qpt");
    WritePatchFile(path, BuildPatchText(WorkedExample()));
    // The 93 bytes are 17 for the magic, 22 for eleven field separators, 23 for the texts and the
    // flag, 6 for the item separators, 23 for the items and 2 for the line end.
    const std::string expected = "Quibo v0.01 Patch" + SEP + "Demo" + SEP + "Ann" + SEP + "game.nes" + SEP + "1.0" +
                                 SEP + "Test" + SEP + "0" + SEP + /* empty password */ SEP +
                                 ITEM + "&H10" + ITEM + "&H1A" + SEP + ITEM + "255" + ITEM + "0" + SEP +
                                 ITEM + "first" + ITEM + "second" + SEP + "\r\n";
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.size(), 93u);
    EXPECT_EQ(bytes, expected);

    const ParsedPatch parsed = ParsePatchText(ReadPatchFile(path));
    EXPECT_EQ(parsed.FieldCount, 12);  // the line end lands in a twelfth field
    EXPECT_EQ(parsed.Document, WorkedExample());
}

TEST(PatchText, EmptyListsLeaveFourSeparatorsAfterThePassword) {
    PatchDocument doc;
    doc.Password = "pw";
    doc.PasswordProtected = true;
    const std::string text = BuildPatchText(doc);
    const std::string sep(FIELD_SEPARATOR);
    // The six separators before the flag enclose five empty texts. The four after the password
    // close the password and three empty lists; an empty list has no item separator, which tells
    // it from a list holding one empty item.
    EXPECT_EQ(text, std::string(PATCH_MAGIC) + sep + sep + sep + sep + sep + sep + "1" + sep + "pw" + sep + sep + sep + sep);
}

TEST(PatchText, RoundTripsEveryFieldIncludingNonAscii) {
    PatchDocument doc;
    doc.Name = "Zelda – Übersetzung";
    doc.Author = "Zoë €";
    doc.TargetFile = "C:\\roms\\zelda.nes";
    doc.Version = "";
    doc.Description = "tabs\tand\r\nlines";
    doc.PasswordProtected = true;
    doc.Password = "Sécret";
    AppendEntry(doc, {"&H1", "", ""});
    AppendEntry(doc, {"", "7", "x"});
    // The values now hold three items and the other two lists two, so nothing may pad or cut the
    // lists to a common length.
    doc.Values.push_back("extra value");  // lists of unequal length survive too
    const ParsedPatch parsed = ParsePatchText(BuildPatchText(doc));
    EXPECT_EQ(parsed.FieldCount, 12);  // eleven fields and the empty piece after the last separator
    EXPECT_EQ(parsed.Document, doc);

    // The same document again, now through the file's encoding: the dash, the euro sign and the
    // accented letters all have to survive it.
    TempFolder folder;
    const std::string path = folder.File("p.qpt");
    WritePatchFile(path, BuildPatchText(doc));
    EXPECT_EQ(ParsePatchText(ReadPatchFile(path)).Document, doc);
}

// Nothing is escaped, so a separator inside a text is read as a real one. The name splits into a
// name and an author, which makes thirteen fields out of twelve and moves every later field up by
// one.
TEST(PatchText, SeparatorsInsideTextsAreWrittenUnchangedAndShiftTheFields) {
    PatchDocument doc;
    doc.Name = "a\u00FE\u00D8b";
    AppendEntry(doc, {"&H1", "1", "one\u00FFtwo"});
    const ParsedPatch parsed = ParsePatchText(BuildPatchText(doc));
    EXPECT_EQ(parsed.FieldCount, 13);
    EXPECT_EQ(parsed.Document.Name, "a");
    EXPECT_EQ(parsed.Document.Author, "b");

    // A second document without the separator in its name, since the shift above would put the
    // values where the descriptions are read. Here the fields stay in place and one description
    // becomes two items.
    const ParsedPatch items = ParsePatchText(BuildPatchText([] {
        PatchDocument d;
        AppendEntry(d, {"&H1", "1", "one\u00FFtwo"});
        return d;
    }()));
    EXPECT_EQ(items.Document.Descriptions, (std::vector<std::string>{"one", "two"}));
}

TEST(PatchText, ParsesTextsWrittenElsewhere) {
    const std::string sep(FIELD_SEPARATOR);
    const std::string item(ITEM_SEPARATOR);
    // Makes a complete text in which only the flag and the offset list vary. Its first field is
    // not the magic, and the parser reads the rest all the same.
    const auto withLists = [&](const std::string& flag, const std::string& offsets) {
        return "anything" + sep + "n" + sep + "a" + sep + "t" + sep + "v" + sep + "d" + sep + flag + sep + "pw" + sep +
               offsets + sep + sep + sep;
    };
    // An empty text has no fields at all, while a text without separators is one field. A text
    // that ends early still fills the fields it has.
    EXPECT_EQ(ParsePatchText("").FieldCount, 0);
    EXPECT_EQ(ParsePatchText("no separators").FieldCount, 1);
    EXPECT_EQ(ParsePatchText("a" + sep + "b").FieldCount, 2);
    EXPECT_EQ(ParsePatchText("a" + sep + "b").Document.Name, "b");

    // An item begins at each item separator and runs to the next one or to the end of the field.
    const struct {
        std::string offsets;
        std::vector<std::string> items;
    } lists[] = {
        {"", {}},
        {"lost", {}},                                  // no item separator: nothing
        {"lost" + item + "&H1", {"&H1"}},              // text before the first item separator is dropped
        {item, {""}},                                  // a lone separator is one empty item
        {item + item + "&H2", {"", "&H2"}},
    };
    for (const auto& c : lists) {
        EXPECT_EQ(ParsePatchText(withLists("0", c.offsets)).Document.Offsets, c.items) << c.offsets;
    }

    // Only the exact text 1 switches the protection on; spaces, a second digit or a word leave it
    // off.
    const struct {
        const char* flag;
        bool on;
    } flags[] = {{"1", true}, {"0", false}, {"", false}, {"True", false}, {" 1 ", false}, {"11", false}};
    for (const auto& f : flags) {
        EXPECT_EQ(ParsePatchText(withLists(f.flag, "")).Document.PasswordProtected, f.on) << f.flag;
    }
}

TEST(PatchFile, ReadingAMissingFileIsAFileError) {
    TempFolder folder;
    EXPECT_THROW(ReadPatchFile(folder.File("none.qpt")), FileError);
}

// Positions run from 1 to 2147483647, and text left over after the number refuses the whole.
// Spaces around it are allowed. Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives
// 4, while 0.4 rounds to 0 and is refused.
TEST(ParseOffset, ReadsHexAndDecimalPositions) {
    const struct {
        const char* text;
        std::optional<std::int32_t> position;
    } cases[] = {
        {"&H1", 1},          {"&H1A", 26},         {"&h1a", 26},       {"&H8000", 32768},
        {"&H7FFFFFFF", 2147483647}, {"100", 100},  {"  &H10  ", 16},   {"&H0000000010", 16},
        {"2.5", 2},          {"3.5", 4},           {"1.4999", 1},      {"+7", 7},
        {"2147483647", 2147483647}, {"&H00000001", 1}, {"&H1 ", 1},
        {"&HFFFFFFFF", std::nullopt}, {"&H1 2", std::nullopt},
        {"&H0", std::nullopt}, {"&H80000000", std::nullopt}, {"&H", std::nullopt}, {"&HZZ", std::nullopt},
        {"&H1G", std::nullopt}, {"0", std::nullopt}, {"-1", std::nullopt}, {"0.4", std::nullopt},
        {"2147483648", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt}, {"1e3", std::nullopt},
        {"&HFFFFFFFFFFFFFFFFFFFF", std::nullopt}, {"& H1", std::nullopt}, {".", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseOffset(c.text), c.position) << '"' << c.text << '"';
}

// Reads as much of a number as the front of the text holds, and 0 when there is none, so FF is 0
// and 1A is 1. Only a result outside 0 to 255 gives nothing. Rounding comes before that check:
// 255.5 becomes 256 and is refused, -0.4 becomes 0 and passes. Spaces between digits are skipped,
// and both E and D start an exponent, so 25D-1 is 2.5 and gives 2.
TEST(ParseValue, ReadsTheNumberAtTheFrontLeniently) {
    const struct {
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {"255", 255}, {"&HFF", 255}, {"&hff", 255}, {"1A", 1},   {"FF", 0},    {"", 0},
        {"12.5", 12}, {"13.5", 14},  {"12.51", 13}, {"&O17", 15}, {"&o377", 255}, {"2 5 5", 255},
        {"\t7\n", 7}, {"1E2", 100},  {"2.55E2", 255}, {"25D-1", 2}, {"1E", 1},   {"0.5", 0},
        {"-0.4", 0},  {"&H", 0},     {"&X12", 0},   {"+3", 3},    {"1.5e0", 2}, {"9e-9999", 0},
        {"000", 0},   {"007", 7},    {"0255", 255}, {"300", std::nullopt},
        {"256", std::nullopt}, {"-1", std::nullopt}, {"&H100", std::nullopt}, {"255.5", std::nullopt},
        {"1E3", std::nullopt}, {"99999999999999999999999", std::nullopt}, {"&O400", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = ParseValue(c.text);
        // Widened to int so that both sides have the same type and a failure shows numbers.
        EXPECT_EQ(got ? std::optional<int>(*got) : std::nullopt, c.value) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// The fixdat of a DAT: the games of which some rom was not found, with only
// those roms, read back as a DAT again.
#include "dat/fixdat.h"
#include "dat_fixtures.h"

#include <gtest/gtest.h>

#include <set>

namespace quibo {
namespace {

TEST(Fixdat, ListsTheGamesWithARomNotFoundAndOnlyThoseRoms) {
    const std::string dat = "<?xml version=\"1.0\"?>\n<datafile><header><name>Set</name><version>2</version></header>"
                            "<game name=\"Whole\"><rom name=\"w.bin\" size=\"4\" crc=\"01020304\"/></game>"
                            "<game name=\"Half &amp; Half\"><description>Half &amp; Half (Rev 1)</description>"
                            "<rom name=\"a.bin\" size=\"1\" crc=\"0A0A0A0A\"/>"
                            "<rom name=\"b &lt;2&gt;.bin\" size=\"2\" crc=\"0B0B0B0B\" md5=\"" + std::string(32, 'c') +
                            "\" status=\"baddump\"/></game>"
                            "<game name=\"None\"><rom name=\"n.bin\" size=\"3\" crc=\"0C0C0C0C\"/></game></datafile>";
    const DatRead read = ReadDatText(std::string_view(dat), "set.xml");
    ASSERT_TRUE(read.dat) << read.error;
    const std::set<std::string> found = {"w.bin", "a.bin"};
    const std::string xml = FixdatXml(*read.dat, [&](const DatRom& rom) { return found.count(rom.rom) != 0; }, "Set (missing)",
                                      "The games of Set not found in \"roms\" & co");
    const DatRead back = ReadDatText(std::string_view(xml), "fixdat.xml");
    ASSERT_TRUE(back.dat) << back.error << "\n" << xml;
    EXPECT_EQ(back.dat->name, "Set (missing)");
    EXPECT_EQ(back.dat->description, "The games of Set not found in \"roms\" & co");
    EXPECT_EQ(back.dat->version, "2");
    ASSERT_EQ(back.dat->roms.size(), 2u);
    EXPECT_EQ(back.dat->roms[0].game, "Half & Half");
    EXPECT_EQ(back.dat->roms[0].rom, "b <2>.bin");
    EXPECT_EQ(back.dat->roms[0].md5, read.dat->roms[2].md5);
    EXPECT_TRUE(back.dat->roms[0].badDump);
    EXPECT_EQ(back.dat->roms[1].game, "None");
    EXPECT_EQ(back.dat->roms[1].crc32, 0x0C0C0C0Cu);
    // A game keeps its own description; one without gets its name.
    EXPECT_EQ(back.dat->roms[0].gameDescription, "Half & Half (Rev 1)");
    EXPECT_EQ(back.dat->roms[1].gameDescription, "None");
}

// A clrmamepro DAT's game descriptions come through too, before or after its roms.
TEST(Fixdat, KeepsTheDescriptionsOfAClrmameproDat) {
    const std::string dat = "clrmamepro ( name \"Set\" )\n"
                            "game ( name \"One\" rom ( name a.bin size 1 crc 0A0A0A0A ) description \"One (Beta)\" )\n"
                            "game ( name \"Two\" description \"Two (USA)\" rom ( name b.bin size 1 crc 0B0B0B0B ) )\n";
    const DatRead read = ReadDatText(std::string_view(dat), "set.dat");
    ASSERT_TRUE(read.dat) << read.error;
    const std::string xml = FixdatXml(*read.dat, [](const DatRom&) { return false; }, "Set (missing)", "");
    EXPECT_NE(xml.find("<description>One (Beta)</description>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<description>Two (USA)</description>"), std::string::npos) << xml;
}

}  // namespace
}  // namespace quibo

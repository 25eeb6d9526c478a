// SPDX-License-Identifier: MIT
// Loading DAT files and folders into one index, the bad ones named, and the
// cache: used while the DAT is unchanged, rebuilt when it changes or is damaged.
#include "dat/dat_library.h"
#include "dat_fixtures.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quibo {
namespace {

using test::FixtureRom;
using test::TempFolder;
namespace fs = std::filesystem;

TEST(DatLibrary, FolderLoadsTheGoodDatsAndNamesTheBad) {
    TempFolder folder;
    const std::string a = test::Dump(100, 1), b = test::Dump(200, 2);
    fs::create_directories(folder.Path() / "dats" / "sub");
    folder.Write("dats/nes.xml", test::XmlDat("NES", {{"A (USA)", a}}));
    folder.Write("dats/sub/snes.dat", test::TextDat("SNES", {{"B (Japan)", b}, {"A again", a}}));
    folder.Write("dats/broken.dat", "game ( name \"x\"");
    folder.Write("dats/readme.txt", "not looked at");
    const auto library = DatLibrary::Load({folder.File("dats"), folder.File("nothing-here")}, "");
    ASSERT_EQ(library.Dats().size(), 2u);
    EXPECT_EQ(library.Dats()[0].name, "NES");
    EXPECT_EQ(library.Dats()[1].name, "SNES");
    EXPECT_EQ(library.EntryCount(), 3u);
    ASSERT_EQ(library.Bad().size(), 2u);
    EXPECT_EQ(library.Bad()[1].path, folder.File("nothing-here"));
    EXPECT_EQ(library.Bad()[0].error, folder.File("dats/broken.dat") + ": line 1: the file ends inside a block (a \")\" is missing)");

    // The same dump in two DATs: both entries, in the order the DATs loaded.
    const auto found = library.Find(100, SumBytes(a).crc32);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(library.GameName(found[0]), "A (USA)");
    EXPECT_EQ(library.GameName(found[1]), "A again");
    EXPECT_EQ(library.RomName(found[1]), "A again.bin");
    EXPECT_TRUE(library.Find(101, SumBytes(a).crc32).empty());
    EXPECT_EQ(library.EntriesOfSize(200).size(), 1u);
}

TEST(DatLibrary, ADatNamingAnUnknownSkipperSaysSo) {
    TempFolder folder;
    folder.Write("known.xml", test::XmlDat("NES", {}, "no-intro_nes.xml"));
    folder.Write("unknown.xml", test::XmlDat("N64", {}, "No-Intro_N64.xml"));
    const auto library = DatLibrary::Load({folder.Path().string()}, "");
    ASSERT_EQ(library.Dats().size(), 2u);
    EXPECT_FALSE(library.Dats()[0].skipperMissing);
    EXPECT_TRUE(library.Dats()[1].skipperMissing);
    folder.Write("No-Intro_N64.xml", "<detector><rule operation=\"byteswap\"><data value=\"37\"/></rule></detector>");
    EXPECT_FALSE(DatLibrary::Load({folder.Path().string()}, "").Dats()[1].skipperMissing);
}

TEST(DatLibrary, UserSkipperOverridesTheBuiltInOfItsName) {
    TempFolder folder;
    folder.Write("No-Intro_NES.xml",
                 "<detector><name>Mine</name><rule start_offset=\"20\"><data offset=\"0\" value=\"4E45531A\"/></rule></detector>");
    folder.Write("other.xml", "<detector><name>Other</name><rule start_offset=\"1\"><data offset=\"0\" value=\"00\"/></rule></detector>");
    const auto library = DatLibrary::Load({folder.Path().string()}, "");
    EXPECT_TRUE(library.Bad().empty());
    std::vector<std::string> names;
    for (const Skipper& s : library.Skippers()) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Mine", "FDS header", "Atari Lynx header", "Atari 7800 header",
                                               "SNES copier header", "Other"}));
}

class DatCache : public ::testing::Test {
protected:
    TempFolder folder;
    std::string cache = folder.File("cache");
    std::string dat = folder.Write("nes.dat", test::TextDat("NES", {{"A", test::Dump(64, 1)}, {"B", test::Dump(32, 2)}}));

    DatLibrary Load() const { return DatLibrary::Load({dat}, cache); }
    std::string CacheFile() const { return DatCacheFileName(cache, dat); }
};

TEST_F(DatCache, UsedWhileTheDatIsUnchangedAndRebuiltWhenItChanges) {
    EXPECT_FALSE(Load().Dats().at(0).fromCache);
    ASSERT_TRUE(fs::exists(CacheFile()));
    const auto cached = Load();
    EXPECT_TRUE(cached.Dats().at(0).fromCache);
    EXPECT_EQ(cached.EntryCount(), 2u);
    EXPECT_EQ(cached.Dats()[0].name, "NES");
    EXPECT_EQ(cached.GameName(cached.Find(64, SumBytes(test::Dump(64, 1)).crc32)[0]), "A");

    // A new size, then the same size at a new time: each rebuilds once.
    test::WriteFile(dat, test::TextDat("NES", {{"A", test::Dump(64, 1)}, {"C", test::Dump(32, 3)}, {"D", "d"}}));
    const auto grown = Load();
    EXPECT_FALSE(grown.Dats()[0].fromCache);
    EXPECT_EQ(grown.EntryCount(), 3u);
    EXPECT_TRUE(Load().Dats()[0].fromCache);
    std::string sameSize = test::ReadFile(dat);
    sameSize.replace(sameSize.find("\"C\""), 3, "\"E\"");
    test::WriteFile(dat, sameSize);
    fs::last_write_time(dat, fs::last_write_time(dat) + std::chrono::seconds(5));
    const auto renamed = Load();
    EXPECT_FALSE(renamed.Dats()[0].fromCache);
    EXPECT_EQ(renamed.GameName(renamed.Find(32, SumBytes(test::Dump(32, 3)).crc32)[0]), "E");
}

TEST_F(DatCache, DamagedOrForeignCacheIsRebuiltNotTrusted) {
    Load();
    const std::string good = test::ReadFile(CacheFile());
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x01;
    const std::string foreign = folder.Write("other.dat", test::TextDat("Other", {{"Z", "zzz"}}));
    DatLibrary::Load({foreign}, cache);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() - 9)},
        {"one bit changed", flipped},
        {"another file's cache", test::ReadFile(DatCacheFileName(cache, foreign))},
        {"not a cache", std::string(4096, '\xFF')},
    };
    for (const auto& c : cases) {
        test::WriteFile(CacheFile(), c.bytes);
        const auto library = Load();
        ASSERT_EQ(library.Dats().size(), 1u) << c.what;
        EXPECT_FALSE(library.Dats()[0].fromCache) << c.what;
        EXPECT_EQ(library.Dats()[0].name, "NES") << c.what;
        EXPECT_EQ(library.EntryCount(), 2u) << c.what;
        EXPECT_EQ(test::ReadFile(CacheFile()), good) << c.what;  // written afresh
    }
}

TEST_F(DatCache, AnUnwritableCacheFolderOnlyCostsTheCache) {
    cache = folder.Write("a-file", "x") + "/cache";
    const auto library = Load();
    EXPECT_EQ(library.EntryCount(), 2u);
    EXPECT_TRUE(library.Bad().empty());
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// Naming files from the DATs: the whole file or the dump after its header,
// the proof of each match, and the dump a patch needs.
#include "common/crc32.h"
#include "common/parallel.h"
#include "console/console_fixtures.h"
#include "dat/identify.h"
#include "dat_fixtures.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quibo {
namespace {

using test::FixtureRom;
using test::TempFolder;

class Identify : public ::testing::Test {
protected:
    TempFolder folder;
    const std::string nesDump = test::Dump(0x8000 + 0x2000, 1);
    const std::string nesFile = test::InesHeader() + nesDump;
    const std::string snesDump = test::Dump(0x40000, 2);
    const std::string snesFile = std::string(512, '\0') + snesDump;
    const std::string plain = test::Dump(3000, 3);
    const std::string lonely = test::Dump(777, 4);

    // Headerless NES and SNES DATs (XML and text), one with headered dumps, and
    // one with entries that prove less.
    DatLibrary Library() const {
        folder.Write("nes.xml", test::XmlDat("Nintendo - NES", {{"Nes Game (USA)", nesDump}}, "No-Intro_NES.xml"));
        folder.Write("snes.dat", test::TextDat("Nintendo - SNES", {{"Snes Game (Europe)", snesDump}}));
        folder.Write("headered.dat", test::TextDat("NES (headered)", {{"Nes Game (USA) [h]", nesFile, false, false}}));
        folder.Write("weak.xml", test::XmlDat("Weak", {{"Md5 Only", plain, true, false},
                                                       {"Collision (Hack)", plain, false, true, std::string(40, 'b')}}));
        return DatLibrary::Load({folder.Path().string()}, "");
    }
};

TEST_F(Identify, WholeFileOrImageAfterHeaderWithItsProof) {
    const DatLibrary library = Library();
    ASSERT_TRUE(library.Bad().empty()) << library.Bad()[0].error;
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> matches;  // game, skipper (or "whole"), proof
    } cases[] = {
        {"headered.nes", nesFile, {"Nes Game (USA) [h]|whole|crc", "Nes Game (USA)|iNES header|sha1"}},
        {"headerless.nes", nesDump, {"Nes Game (USA)|whole|sha1"}},
        {"headered.smc", snesFile, {"Snes Game (Europe)|SNES copier header|sha1"}},
        {"headerless.sfc", snesDump, {"Snes Game (Europe)|whole|sha1"}},
        // The entry whose SHA-1 differs shares the CRC32: it is not this file.
        {"plain.bin", plain, {"Md5 Only|whole|md5"}},
        {"lonely.bin", lonely, {}},
        {"empty.bin", "", {}},
    };
    for (const auto& c : cases) {
        const Identification id = IdentifyFile(library, folder.Write(c.name, c.bytes), SumThreads::One);
        std::vector<std::string> got;
        for (const DatMatch& m : id.matches) {
            const IdentifiedImage& image = id.images[m.image];
            got.push_back(m.game + "|" + (image.skipper ? image.skipper->name : "whole") + "|" +
                          (m.proof == DatProof::Sha1 ? "sha1" : m.proof == DatProof::Md5 ? "md5" : "crc"));
        }
        EXPECT_EQ(got, c.matches) << c.name;
    }
}

TEST_F(Identify, CollisionWithTheRightShaIsNamed) {
    folder.Write("c.xml", test::XmlDat("C", {{"Wrong", plain, false, true, std::string(40, 'c')}, {"Right", plain}}));
    const auto library = DatLibrary::Load({folder.File("c.xml")}, "");
    const auto id = IdentifyFile(library, folder.Write("f.bin", plain), SumThreads::SideBySide);
    ASSERT_EQ(id.matches.size(), 1u);
    EXPECT_EQ(id.matches[0].game, "Right");
    EXPECT_EQ(id.matches[0].datName, "C");
}

TEST_F(Identify, SkipperWithAnOperationSumsTheReorderedRange) {
    // A header of 4 bytes, then the dump byte-swapped, then a 2-byte trailer.
    std::string swapped = nesDump;
    ApplySkipOperation(SkipOperation::Byteswap, swapped.data(), swapped.size());
    folder.Write("swap.xml", "<detector><name>Swapped</name><rule start_offset=\"4\" end_offset=\"-2\" operation=\"byteswap\">"
                             "<data offset=\"0\" value=\"53574150\"/></rule></detector>");
    folder.Write("d.xml", test::XmlDat("D", {{"Dump", nesDump}}));
    const auto library = DatLibrary::Load({folder.File("swap.xml"), folder.File("d.xml")}, "");
    const auto id = IdentifyFile(library, folder.Write("f.bin", "SWAP" + swapped + "!!"), SumThreads::One);
    ASSERT_EQ(id.matches.size(), 1u);
    EXPECT_EQ(id.images[id.matches[0].image].skipper->name, "Swapped");
    EXPECT_EQ(id.images[id.matches[0].image].range, (SkipRange{4, 4 + static_cast<std::int64_t>(nesDump.size()), SkipOperation::Byteswap}));
}

TEST_F(Identify, Sha256AndBadDumpsInEitherFormAndThroughTheCache) {
    const std::string bad = test::Dump(2000, 7);
    const std::string other = test::Dump(2100, 8);
    const std::string cache = folder.File("cache");
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text ? "clrmamepro" : "Logiqx");
        const std::vector<FixtureRom> roms = {FixtureRom("Proven (USA)", plain).WithSha256(),
                                              FixtureRom("Bad (USA) [b]", bad).WithSha256().Bad(),
                                              FixtureRom("Lying (USA)", other).WithSha256(std::string(64, 'e'))};
        const std::string dat = folder.Write(text ? "s.dat" : "s.xml", text ? test::TextDat("S", roms) : test::XmlDat("S", roms));
        for (const char* time : {"read", "from the cache"}) {
            SCOPED_TRACE(time);
            const auto library = DatLibrary::Load({dat}, cache);
            const auto proven = IdentifyFile(library, folder.Write("p.bin", plain), SumThreads::One);
            ASSERT_EQ(proven.matches.size(), 1u);
            EXPECT_EQ(proven.matches[0].proof, DatProof::Sha256);
            EXPECT_FALSE(proven.matches[0].badDump);
            const auto flagged = IdentifyFile(library, folder.Write("b.bin", bad), SumThreads::One);
            ASSERT_EQ(flagged.matches.size(), 1u);
            EXPECT_TRUE(flagged.matches[0].badDump);
            EXPECT_TRUE(NameOfDump(library, 2000, SumBytes(bad).crc32)->badDump);
            // Size, CRC32, MD5 and SHA-1 agree; the SHA-256 does not: not that dump.
            EXPECT_TRUE(IdentifyFile(library, folder.Write("o.bin", other), SumThreads::One).matches.empty());
        }
        std::filesystem::remove(dat);
    }
}

TEST_F(Identify, TrimmedGbaAndDsImagesArePaddedToTheirDumps) {
    const std::string gba = test::GbaImage(0x600);  // trimmed from 2 KiB
    const std::string nds = test::NdsImage(0x18000);  // trimmed from 128 KiB
    const std::string loose = test::Dump(0x600, 9);   // no system: never padded
    folder.Write("t.xml", test::XmlDat("T", {{"Gba Game (USA)", gba + std::string(0x200, '\xFF')},
                                             {"Ds Game (USA)", nds + std::string(0x8000, '\0')},
                                             {"Loose", loose + std::string(0x200, '\xFF')}}));
    const auto library = DatLibrary::Load({folder.File("t.xml")}, "");
    const struct {
        const char* name;
        std::string bytes;
        std::string game;  // empty: none
        std::int64_t paddedTo;
        char fill;
    } cases[] = {
        {"t.gba", gba, "Gba Game (USA)", 0x800, '\xFF'},
        {"t.nds", nds, "Ds Game (USA)", 0x20000, '\0'},
        {"t.bin", loose, "", 0, 0},
        {"whole.gba", gba + std::string(0x200, '\xFF'), "Gba Game (USA)", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Identification id = IdentifyFile(library, folder.Write(c.name, c.bytes), SumThreads::One);
        if (c.game.empty()) {
            EXPECT_TRUE(id.matches.empty());
            continue;
        }
        ASSERT_EQ(id.matches.size(), 1u);
        EXPECT_EQ(id.matches[0].game, c.game);
        EXPECT_EQ(id.matches[0].proof, DatProof::Sha1);
        const IdentifiedImage& image = id.images[id.matches[0].image];
        EXPECT_EQ(image.paddedTo, c.paddedTo);
        if (c.paddedTo != 0) {
            EXPECT_EQ(image.fill, c.fill);
        }
    }
}

// Sums taken before (an apply's check): the same names as a read of the
// file gives, from its headers alone, so that a body changed since is not seen.
TEST_F(Identify, FromSumsTakenBeforeAsAReadNamesIt) {
    const DatLibrary library = Library();
    const struct {
        const char* name;
        std::string bytes;
        std::int64_t headerLength;  // the bytes a read of the headers sees unchanged
        bool withMd5;
    } cases[] = {
        {"headered.nes", nesFile, 16, false},
        {"headerless.nes", nesDump, 16, true},
        {"headered.smc", snesFile, 512, false},
        {"headerless.sfc", snesDump, 0, false},
        {"lonely.bin", lonely, 0, true},
    };
    const auto names = [](const Identification& id) {
        std::vector<std::string> got;
        for (const DatMatch& m : id.matches) {
            got.push_back(m.game + "|" + (id.images[m.image].skipper ? id.images[m.image].skipper->name : "whole"));
        }
        return got;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Write(c.name, c.bytes);
        const std::vector<std::string> read = names(IdentifyFile(library, path, SumThreads::One));
        const ImageSums sums = SumBytes(c.bytes);
        KnownFileSums known{static_cast<std::int64_t>(c.bytes.size()), sums.crc32, std::nullopt, {}};
        if (c.withMd5) known.md5 = sums.md5;
        std::string changed = c.bytes;
        for (std::size_t i = static_cast<std::size_t>(c.headerLength) + 4; i < changed.size(); i += 97) changed[i] ^= 0x55;
        folder.Write(c.name, changed);
        EXPECT_EQ(names(IdentifyFromSums(library, path, known)), read);
    }
    // A dump a skipper finds in another byte order is read for its sums.
    std::string swapped = nesDump;
    ApplySkipOperation(SkipOperation::Byteswap, swapped.data(), swapped.size());
    folder.Write("swap.xml", "<detector><name>Swapped</name><rule start_offset=\"4\" end_offset=\"-2\" operation=\"byteswap\">"
                             "<data offset=\"0\" value=\"53574150\"/></rule></detector>");
    folder.Write("d.xml", test::XmlDat("D", {{"Dump", nesDump}}));
    const auto swaps = DatLibrary::Load({folder.File("swap.xml"), folder.File("d.xml")}, "");
    const std::string file = "SWAP" + swapped + "!!";
    const Identification id = IdentifyFromSums(swaps, folder.Write("f.bin", file),
                                               KnownFileSums{static_cast<std::int64_t>(file.size()), Crc32(file), std::nullopt, {}});
    ASSERT_EQ(id.matches.size(), 1u);
    EXPECT_EQ(id.matches[0].game, "Dump");
    // Stopped before it reads, the read ends as a cancel.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(IdentifyFromSums(swaps, folder.File("f.bin"), KnownFileSums{static_cast<std::int64_t>(file.size()), Crc32(file), std::nullopt, {}},
                                  stop.get_token()),
                 WorkCancelled);
}

TEST_F(Identify, NameOfTheDumpAPatchNeeds) {
    const DatLibrary library = Library();
    const ImageSums nes = SumBytes(nesDump);
    const auto size = static_cast<std::int64_t>(nesDump.size());
    EXPECT_EQ(NameOfDump(library, size, nes.crc32)->game, "Nes Game (USA)");
    EXPECT_EQ(NameOfDump(library, size, nes.crc32)->datName, "Nintendo - NES");
    EXPECT_EQ(NameOfDump(library, size, std::nullopt, nes.md5)->game, "Nes Game (USA)");
    EXPECT_EQ(NameOfDump(library, size, nes.crc32, nes.md5)->game, "Nes Game (USA)");
    EXPECT_FALSE(NameOfDump(library, size, nes.crc32, SumBytes("x").md5));
    EXPECT_FALSE(NameOfDump(library, size + 1, nes.crc32));
    EXPECT_FALSE(NameOfDump(library, size, std::nullopt));
}

TEST_F(Identify, HeaderedFileForHeaderlessDumpAndTheReverse) {
    const DatLibrary library = Library();
    const ImageSums dump = SumBytes(nesDump), headered = SumBytes(nesFile);
    const auto dumpSize = static_cast<std::int64_t>(nesDump.size());
    const auto fileSize = static_cast<std::int64_t>(nesFile.size());
    const Identification withHeader = IdentifyFile(library, folder.Write("h.nes", nesFile), SumThreads::One);
    const Identification without = IdentifyFile(library, folder.Write("u.nes", nesDump), SumThreads::One);

    EXPECT_EQ(FitToSource(library, without, dumpSize, dump.crc32).fit, HeaderFit::Whole);
    const SourceFit extra = FitToSource(library, withHeader, dumpSize, dump.crc32, dump.md5);
    EXPECT_EQ(extra.fit, HeaderFit::FileHasHeader);
    EXPECT_EQ(extra.headerLength, 16);
    EXPECT_EQ(extra.skipper->name, "iNES header");
    // A patch for the headered dump, a headerless file: the DATs name both the same game only if
    // the headered DAT calls it so; here it is "[h]", so only the sums could tell, and they cannot.
    EXPECT_EQ(FitToSource(library, without, fileSize, headered.crc32).fit, HeaderFit::Unrelated);
    folder.Write("headered.dat", test::TextDat("NES (headered)", {{"Nes Game (USA)", nesFile, false, false}}));
    const DatLibrary same = DatLibrary::Load({folder.Path().string()}, "");
    const Identification again = IdentifyFile(same, folder.File("u.nes"), SumThreads::One);
    EXPECT_EQ(FitToSource(same, again, fileSize, headered.crc32).fit, HeaderFit::FileLacksHeader);
    EXPECT_EQ(FitToSource(same, again, fileSize, 0x12345678).fit, HeaderFit::Unrelated);
}

}  // namespace
}  // namespace quibo

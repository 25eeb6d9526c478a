// SPDX-License-Identifier: MIT
// The CHD reader: chdman's images (each CD codec, a child and its parent)
// read back to what chdman extractcd writes, byte for byte; the codecs
// chdman 0.251 does not write (zstd, cdzs, and the plain ones) through images
// built here; versions 3 and 4; the map's Huffman code; and images damaged
// in their header, map, hunks and metadata, refused in words.
#include "chd_encoders.h"
#include "chd_fixtures.h"
#include "common/file_error.h"
#include "disc/chd_disc.h"
#include "disc/chd_huffman.h"
#include "disc/chd_image.h"
#include "disc/chd_metadata.h"
#include "formats/file_streams.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace quibo {
namespace {

using test::ChdFixture;
using test::ExpectedSha1;
using test::ReadFile;
using test::Sha1Text;
using test::TempFolder;
using test::TestChd;
using test::TestHunk;

std::unique_ptr<ChdImage> Open(const std::string& path, const std::string& parent = {}) {
    auto opened = OpenChd(path, parent);
    if (auto* problem = std::get_if<std::string>(&opened)) {
        ADD_FAILURE() << *problem;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<ChdImage>>(opened));
}

std::string OpenProblem(const std::string& path, const std::string& parent = {}) {
    auto opened = OpenChd(path, parent);
    if (auto* problem = std::get_if<std::string>(&opened)) return *problem;
    return "opened";
}

// The whole of a source.
std::string ReadAll(const ByteSource& source) {
    std::string bytes(source.Size(), '\0');
    EXPECT_EQ(source.ReadAt(0, bytes.data(), bytes.size()), bytes.size());
    return bytes;
}

// Extracts `image` as chd extract does; the BIN's bytes, and the sheet's text in `cue`.
std::string Extract(const ChdImage& image, const TempFolder& folder, const std::string& name, std::string& cue) {
    const DiscWriteResult written = ExtractChdDisc(image, folder.File(name + ".cue"));
    EXPECT_EQ(written.problem, "");
    cue = ReadFile(folder.File(name + ".cue"));
    return ReadFile(folder.File(name + ".bin"));
}

TEST(ChdFixtures, ExtractAsChdmanDoesForEachCdCodec) {
    // disc.chd mixes cdlz and cdfl hunks and copies of hunks; cooked.chd holds MODE1/2048 and MODE2/2336 tracks.
    for (const std::string name : {"disc_cdlz", "disc_cdzl", "disc_cdfl", "disc", "cooked"}) {
        SCOPED_TRACE(name);
        const auto image = Open(ChdFixture(name + ".chd"));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->Verify(), std::nullopt);
        TempFolder folder;
        std::string cue;
        EXPECT_EQ(Sha1Text(Extract(*image, folder, name, cue)), ExpectedSha1(name));
        EXPECT_EQ(cue, ReadFile(ChdFixture(name + ".cue")));
    }
}

TEST(ChdFixtures, DropsAndRemakesSyncAndParityOnlyWhereTheyHeld) {
    // Track 1 has Mode 2 Form 1 sectors (parity over a zero header), one with
    // damaged parity and one with a wrong EDC under right parity: extraction
    // gives each back as it was, which chdman's own extraction proves.
    const auto image = Open(ChdFixture("disc_cdzl.chd"));
    ASSERT_TRUE(image);
    const ChdTrackSource track(*image, 1, 1);
    const std::string bytes = ReadAll(track);
    ASSERT_EQ(bytes.size(), 48u * 2352);
    const auto faults = [&](int lba) {
        return CheckSector(ConstRawSector(reinterpret_cast<const std::uint8_t*>(bytes.data()) + lba * 2352, RAW_SECTOR_SIZE));
    };
    EXPECT_EQ(faults(0), SECTOR_FAULT_NONE);
    EXPECT_EQ(faults(11), SECTOR_FAULT_NONE);  // Mode 2 Form 1
    EXPECT_EQ(faults(20), SECTOR_FAULT_ECC);
    EXPECT_EQ(faults(21), SECTOR_FAULT_EDC);
}

TEST(ChdFixtures, TrackSourcesReadAnyStretchAsTheExtractedBinHoldsIt) {
    const auto image = Open(ChdFixture("disc.chd"));
    ASSERT_TRUE(image);
    TempFolder folder;
    std::string cue;
    const std::string bin = Extract(*image, folder, "disc", cue);
    const ChdTrackSource whole(*image, 1, 3);
    ASSERT_EQ(whole.Size(), bin.size());
    EXPECT_EQ(ReadAll(whole), bin);
    // Each track is its stretch of the BIN; odd offsets fall inside audio samples.
    std::uint64_t start = 0;
    for (const ChdTrack& t : image->Tracks()) {
        const ChdTrackSource track(*image, t.number, t.number);
        EXPECT_EQ(ReadAll(track), bin.substr(start, ChdTrackBytes(t))) << "track " << t.number;
        start += ChdTrackBytes(t);
    }
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        const std::size_t offset = random() % bin.size();
        const std::size_t count = std::min<std::size_t>(random() % 9000, bin.size() - offset);
        std::string got(count, '\0');
        ASSERT_EQ(whole.ReadAt(offset, got.data(), count), count);
        ASSERT_EQ(got, bin.substr(offset, count)) << offset << "+" << count;
    }
    char past = 0;
    EXPECT_EQ(whole.ReadAt(bin.size(), &past, 1), 0u);
}

TEST(ChdFixtures, AChildNeedsItsParentAndOnlyItsParent) {
    const std::string child = ChdFixture("child.chd");
    const auto alone = Open(child);
    ASSERT_TRUE(alone);
    EXPECT_TRUE(alone->NeedsParent());
    EXPECT_EQ(alone->Tracks().size(), 3u);  // the tracks are listed without it
    const auto problem = alone->Verify();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("is a child CHD: it needs its parent (the CHD whose SHA-1 is "), std::string::npos) << *problem;

    EXPECT_NE(OpenProblem(child, ChdFixture("cooked.chd")).find("\"" + ChdFixture("cooked.chd") + "\" is not the parent of"),
              std::string::npos);
    EXPECT_NE(OpenProblem(ChdFixture("disc.chd"), ChdFixture("disc.chd")).find("is no child CHD"), std::string::npos);

    const auto image = Open(child, ChdFixture("disc.chd"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Verify(), std::nullopt);
    TempFolder folder;
    std::string cue;
    EXPECT_EQ(Sha1Text(Extract(*image, folder, "child", cue)), ExpectedSha1("child"));
    EXPECT_EQ(cue, ReadFile(ChdFixture("child.cue")));
}

TEST(ChdFixtures, ReadsHunksInTheSameOrderWhateverTheSplit) {
    const auto image = Open(ChdFixture("disc.chd"));
    ASSERT_TRUE(image);
    std::string once;
    ASSERT_EQ(image->ReadHunksInOrder(0, image->Header().hunkCount,
                                      [&](std::uint64_t, std::string_view bytes) { return once.append(bytes), true; },
                                      WorkSplit{1, 1}),
              std::nullopt);
    for (const WorkSplit split : {WorkSplit{1, 4}, WorkSplit{3, 2}, WorkSplit{5, 8}}) {
        std::string again;
        std::uint64_t next = 0;
        ASSERT_EQ(image->ReadHunksInOrder(0, image->Header().hunkCount,
                                          [&](std::uint64_t index, std::string_view bytes) {
                                              EXPECT_EQ(index, next++);
                                              return again.append(bytes), true;
                                          },
                                          split),
                  std::nullopt);
        EXPECT_EQ(again, once);
    }
}

// A copy of a fixture with some bytes changed, and what opening or reading it says.
struct Damage {
    const char* what;
    std::function<void(std::string&)> change;
    const char* problem;
};

TEST(ChdDamage, IsRefusedInWordsBeforeAnythingIsWritten) {
    const std::string original = ReadFile(ChdFixture("disc_cdlz.chd"));
    const std::uint64_t mapOffset = test::BeOf(original, 40, 8);
    const std::uint64_t metaOffset = test::BeOf(original, 48, 8);
    const std::uint64_t firstHunk = test::BeOf(original, mapOffset + 4, 6);
    const std::vector<Damage> cases = {
        {"version 2", [](std::string& b) { b[15] = 2; }, "is a CHD of version 2, which Quibo does not read"},
        {"header length", [](std::string& b) { b[11] = 120; }, "has a CHD header of 120 bytes, where version 5 has 124"},
        {"no hunk size", [](std::string& b) { std::fill(b.begin() + 56, b.begin() + 60, '\0'); }, "gives its hunks no size"},
        {"huge hunks", [](std::string& b) { b[57] = 0x20; }, "Quibo reads hunks of up to 1048576 bytes"},
        {"units", [](std::string& b) { b[63] ^= 1; }, "which do not divide its hunks"},
        {"unknown codec", [](std::string& b) { b[16] = 'x'; }, "names the codec 'xdlz', which Quibo does not know"},
        {"map outside", [](std::string& b) { b[40] = 1; }, "places its hunk map at"},
        {"more hunks than data", [](std::string& b) { b[33] = 1; }, "hunks; Quibo reads CHD images of up to"},
        {"map longer than the file", [mapOffset](std::string& b) { b[mapOffset] = 1; }, "has a damaged hunk map: it is longer than the file holds"},
        {"map bits", [mapOffset](std::string& b) { b[mapOffset + 16 + 20] ^= 0x10; }, "has a damaged hunk map"},
        {"map field widths", [mapOffset](std::string& b) { b[mapOffset + 12] = 30; }, "more than a hunk's fields hold"},
        {"metadata loop",
         [metaOffset](std::string& b) {
             for (int i = 0; i < 8; ++i) b[metaOffset + 8 + i] = static_cast<char>(metaOffset >> (56 - 8 * i));
         },
         "has metadata whose chain comes back on itself"},
        {"track record", [metaOffset](std::string& b) { b[metaOffset + 16 + 6] = 'X'; }, "has a CD track record that"},
        {"cut short", [firstHunk](std::string& b) { b.resize(firstHunk + 100); }, "outside the file"},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        std::string bytes = original;
        d.change(bytes);
        TempFolder folder;
        const std::string path = folder.Write("damaged.chd", bytes);
        EXPECT_NE(OpenProblem(path).find(d.problem), std::string::npos) << OpenProblem(path);
    }
}

TEST(ChdDamage, AHunkThatDoesNotDecodeOrSumWritesNothing) {
    const std::string original = ReadFile(ChdFixture("disc_cdlz.chd"));
    const auto image = Open(ChdFixture("disc_cdlz.chd"));
    ASSERT_TRUE(image);
    const ChdHunkEntry& hunk = image->Map()[3];
    ASSERT_EQ(hunk.kind, ChdHunkKind::Codec0);
    // A byte in the LZMA stream, then the map's CRC16 of the hunk.
    for (const std::uint64_t at : {hunk.offset + hunk.length / 2, hunk.offset + 3}) {
        std::string bytes = original;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        TempFolder folder;
        const auto damaged = Open(folder.Write("damaged.chd", bytes));
        ASSERT_TRUE(damaged);
        const auto before = test::FolderContents(folder.Path());
        const DiscWriteResult written = ExtractChdDisc(*damaged, folder.File("out.cue"));
        EXPECT_NE(written.problem.find("has a damaged hunk 3: "), std::string::npos) << written.problem;
        EXPECT_EQ(test::ChangesBetween(before, test::FolderContents(folder.Path())), "");
        const ChdTrackSource source(*damaged, 1, 3);
        std::string frame(2352, '\0');
        EXPECT_THROW(source.ReadAt(3 * 8 * 2352, frame.data(), frame.size()), FileError);
    }
}

TEST(ChdDamage, SumsThatDoNotMatchAreSaid) {
    const std::string original = ReadFile(ChdFixture("disc.chd"));
    for (const auto& [at, problem] : {std::pair<std::size_t, const char*>{64, "holds data whose SHA-1 is "},
                                      {84, "holds data and metadata whose SHA-1 is "}}) {
        std::string bytes = original;
        bytes[at] ^= 1;
        TempFolder folder;
        const auto image = Open(folder.Write("sums.chd", bytes));
        ASSERT_TRUE(image);
        const auto found = image->Verify();
        ASSERT_TRUE(found);
        EXPECT_NE(found->find(problem), std::string::npos) << *found;
        EXPECT_EQ(CheckChdImage(*image).tracks.size(), 3u);  // the hunks were whole: the tracks' sums stand
    }
}

// disc.chd's hunks, decoded, then stored again by `store` in an image built here.
std::string Recompress(const std::array<std::uint32_t, 4>& codecs, const std::function<TestHunk(std::string_view)>& store) {
    const auto image = Open(ChdFixture("disc.chd"));
    TestChd chd;
    chd.codecs = codecs;
    chd.hunkBytes = image->Header().hunkBytes;
    chd.unitBytes = image->Header().unitBytes;
    chd.logicalBytes = image->Header().logicalBytes;
    chd.rawSha1 = image->Header().rawSha1;
    chd.sha1 = image->Header().sha1;
    for (const ChdMetadataEntry& entry : image->Metadata()) chd.metadata.push_back({entry.tag, entry.flags, image->MetadataData(entry)});
    image->ReadHunksInOrder(0, image->Header().hunkCount, [&](std::uint64_t, std::string_view bytes) {
        TestHunk hunk = store(bytes);
        hunk.crc = Crc16Ccitt(bytes);
        chd.hunks.push_back(hunk);
        return true;
    });
    return test::BuildChd(chd);
}

TEST(ChdCodecs, EachCodecChdmanMayUseReadsBackTheSameDisc) {
    using test::CdHunk;
    using test::Deflate;
    using test::FlacFrames;
    using test::LzmaRaw;
    using test::Zstd;
    const auto codec = [](TestHunk::Kind kind, std::string stored) { return TestHunk{kind, std::move(stored), 0, 0, false}; };
    struct Case {
        const char* name;
        std::array<std::uint32_t, 4> codecs;
        std::function<TestHunk(std::string_view)> store;
    };
    const std::vector<Case> cases = {
        {"cdzs (Zstandard sectors and subcode)", {ChdTag("cdzs")},
         [&](std::string_view h) { return codec(TestHunk::Kind::Codec0, CdHunk(h, Zstd, Zstd)); }},
        {"zstd", {ChdTag("zstd")}, [&](std::string_view h) { return codec(TestHunk::Kind::Codec0, Zstd(h)); }},
        {"zlib", {ChdTag("zlib")}, [&](std::string_view h) { return codec(TestHunk::Kind::Codec0, Deflate(h)); }},
        {"lzma", {ChdTag("lzma")}, [&](std::string_view h) { return codec(TestHunk::Kind::Codec0, LzmaRaw(h)); }},
        {"flac, both byte orders", {ChdTag("flac")},
         [&](std::string_view h) {
             static bool big = false;
             big = !big;
             return codec(TestHunk::Kind::Codec0, (big ? "B" : "L") + FlacFrames(h, big));
         }},
        {"four slots and stored hunks", {ChdTag("zlib"), ChdTag("cdzl"), ChdTag("zstd"), ChdTag("cdzs")},
         [&](std::string_view h) {
             static int turn = 0;
             switch (turn++ % 5) {
                 case 0: return codec(TestHunk::Kind::Codec0, Deflate(h));
                 case 1: return codec(TestHunk::Kind::Codec1, CdHunk(h, Deflate, Deflate));
                 case 2: return codec(TestHunk::Kind::Codec2, Zstd(h));
                 case 3: return codec(TestHunk::Kind::Codec3, CdHunk(h, Zstd, Zstd));
                 default: return codec(TestHunk::Kind::Stored, std::string(h));
             }
         }},
        {"no codec: the plain map", {}, [&](std::string_view h) { return codec(TestHunk::Kind::Stored, std::string(h)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto image = Open(folder.Write("built.chd", Recompress(c.codecs, c.store)));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->Verify(), std::nullopt);
        std::string cue;
        EXPECT_EQ(Sha1Text(Extract(*image, folder, "disc", cue)), ExpectedSha1("disc"));
    }
}

TEST(ChdCodecs, FramesThatOverrunTheHunkOrFallShortAreDamage) {
    std::string hunk(2448 * 8, '\0');
    for (std::size_t i = 0; i < hunk.size(); ++i) hunk[i] = static_cast<char>(i * 7 / 5);
    ChdHunkDecoder decoder(static_cast<std::uint32_t>(hunk.size()));
    std::string out(hunk.size(), '\0');
    const std::string deflated = test::Deflate(hunk);
    struct Case {
        ChdCodec codec;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {ChdCodec::Zlib, deflated.substr(0, deflated.size() / 2)},
        {ChdCodec::Zlib, test::Deflate(hunk + "more")},
        {ChdCodec::Lzma, test::LzmaRaw(hunk.substr(100))},
        {ChdCodec::Zstd, test::Zstd(hunk + hunk)},
        {ChdCodec::Flac, "X" + test::FlacFrames(hunk, true)},
        {ChdCodec::Flac, "B" + test::FlacFrames(hunk.substr(0, hunk.size() / 2), true)},
        {ChdCodec::CdZlib, std::string(1, '\0')},
        {ChdCodec::CdZlib, std::string("\0\xFF\xFF", 3)},
        {ChdCodec::Huffman, "anything"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ChdCodecName(c.codec) + " " + std::to_string(c.stored.size()));
        EXPECT_TRUE(decoder.Decode(c.codec, c.stored, out));
    }
    EXPECT_EQ(decoder.Decode(ChdCodec::Zlib, deflated, out), std::nullopt);
    EXPECT_EQ(out, hunk);
}

TEST(ChdCodecs, HunksOfACodecQuiboDoesNotReadAreSaidToBeSoNotDamaged) {
    TestChd chd;
    chd.codecs = {ChdTag("zlib"), ChdTag("huff")};
    chd.hunkBytes = chd.unitBytes = 4096;
    chd.logicalBytes = 8192;
    const std::string hunk(4096, 'x');
    chd.hunks = {{TestHunk::Kind::Codec0, test::Deflate(hunk), 0, Crc16Ccitt(hunk), false},
                 {TestHunk::Kind::Codec1, "huffman bits", 0, Crc16Ccitt(hunk), false}};
    TempFolder folder;
    const auto image = Open(folder.Write("huff.chd", test::BuildChd(chd)));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->UnreadCodecs(), "holds hunks compressed by Huffman (huff), which Quibo does not read");
    EXPECT_EQ(image->Verify(), image->UnreadCodecs());
}

TEST(ChdLegacy, VersionsThreeAndFourReadTheirKindsOfHunk) {
    const std::uint32_t hunkBytes = 4096;
    std::string data;
    for (int i = 0; i < 5 * 4096; ++i) data.push_back(static_cast<char>((i * 13) % 251));
    std::fill(data.begin() + 2 * 4096, data.begin() + 3 * 4096, '\0');
    for (int i = 0; i < 4096; i += 8) data.replace(2 * 4096 + i, 8, "\x01\x02\x03\x04\x05\x06\x07\x08");
    data.replace(3 * 4096, 4096, data.substr(0, 4096));
    const auto hunkOf = [&](int i) { return data.substr(static_cast<std::size_t>(i) * hunkBytes, hunkBytes); };
    const auto crc = [&](int i) { return Crc32(hunkOf(i)); };
    for (const std::uint32_t version : {3u, 4u}) {
        SCOPED_TRACE(version);
        TestChd chd;
        chd.version = version;
        chd.codecs = {1};  // zlib
        chd.hunkBytes = hunkBytes;
        chd.logicalBytes = data.size();
        chd.hunks = {{TestHunk::Kind::Codec0, test::Deflate(hunkOf(0)), 0, crc(0), false},
                     {TestHunk::Kind::Stored, hunkOf(1), 0, crc(1), false},
                     {TestHunk::Kind::Mini, "", 0x0102030405060708, crc(2), false},
                     {TestHunk::Kind::Self, "", 0, crc(3), false},
                     {TestHunk::Kind::Codec0, test::Deflate(hunkOf(4)), 0, 0xDEADBEEF, true}};
        chd.metadata = {{ChdTag("GDDD"), 1, std::string("CYLS:5,HEADS:1,SECS:8,BPS:512") + '\0'}};
        chd.rawSha1 = SumBytes(data).sha1;
        chd.sha1 = version == 3 ? chd.rawSha1 : test::WholeSha1(chd.rawSha1, chd.metadata);
        TempFolder folder;
        const std::string path = folder.Write("legacy.chd", test::BuildChd(chd));
        const auto image = Open(path);
        ASSERT_TRUE(image);
        ASSERT_TRUE(image->Geometry());
        EXPECT_EQ(image->Geometry()->cylinders, 5u);
        EXPECT_EQ(image->Verify(), std::nullopt);  // hunk 4's entry carries no CRC: its wrong one is not held against it

        chd.hunks[1].crc ^= 1;
        const auto wrong = Open(folder.Write("crc.chd", test::BuildChd(chd)));
        ASSERT_TRUE(wrong);
        const auto problem = wrong->Verify();
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find("has a damaged hunk 1: its CRC32 is "), std::string::npos) << *problem;
    }
}

TEST(ChdMapDamage, ReferencesOutsideWhatTheImageHoldsAreRefused) {
    std::string hunk(4096, 'h');
    const auto stored = [&] { return TestHunk{TestHunk::Kind::Codec0, test::Deflate(hunk), 0, Crc16Ccitt(hunk), false}; };
    struct Case {
        const char* what;
        std::vector<TestHunk> hunks;
        std::array<std::uint32_t, 4> codecs;
        const char* problem;
    };
    const std::vector<Case> cases = {
        {"a copy of a later hunk", {stored(), {TestHunk::Kind::Self, "", 2, 0, false}, stored()}, {ChdTag("zlib")},
         "hunk 1 is a copy of hunk 2, not of one before it"},
        {"a copy of itself", {{TestHunk::Kind::Self, "", 0, 0, false}, stored()}, {ChdTag("zlib")},
         "hunk 0 is a copy of hunk 0"},
        {"an empty codec slot", {stored(), {TestHunk::Kind::Codec1, test::Deflate(hunk), 0, Crc16Ccitt(hunk), false}},
         {ChdTag("zlib")}, "hunk 1 is compressed by codec slot 1, which the header leaves empty"},
        {"a parent the header does not name", {stored(), {TestHunk::Kind::Parent, "", 0, 0, false}}, {ChdTag("zlib")},
         "hunk 1 comes from a parent image, but the header names none"},
        {"a compressed hunk far larger than the hunk", {{TestHunk::Kind::Codec0, std::string(8193, 'z'), 0, 0, false}},
         {ChdTag("zlib")}, "hunk 0 is compressed into 8193 bytes, more than twice its 4096"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestChd chd;
        chd.codecs = c.codecs;
        chd.hunkBytes = chd.unitBytes = 4096;
        chd.logicalBytes = 4096 * c.hunks.size();
        chd.hunks = c.hunks;
        TempFolder folder;
        const std::string problem = OpenProblem(folder.Write("refs.chd", test::BuildChd(chd)));
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

// The run-length form of a Huffman code's lengths, 4 bits a field.
std::string TreeBits(std::initializer_list<unsigned> fields, std::initializer_list<std::pair<std::uint32_t, unsigned>> after = {}) {
    test::BitWriter bits;
    for (const unsigned field : fields) bits.Put(field, 4);
    for (const auto& [value, count] : after) bits.Put(value, count);
    return bits.Bytes();
}

TEST(ChdHuffmanCode, LongestCodesAreTheLowestNumbersInSymbolOrder) {
    // Lengths 1, 3, 0, 0, 3, 0, 0, 2, then 0 for the rest (an escape, a
    // length of 1, an escaped run of 8 zeros): codes 000 and 001 for the
    // two of 3 bits, 01 for symbol 7, 1 for symbol 0.
    const std::string tree = TreeBits({1, 1, 3, 0, 0, 3, 0, 0, 2, 1, 0, 5}, {{0b000, 3}, {0b001, 3}, {0b01, 2}, {0b1, 1}});
    ChdBitReader bits(tree);
    ChdHuffman code(16, 8);
    ASSERT_EQ(code.ReadTreeRle(bits), std::nullopt);
    for (const unsigned symbol : {1u, 4u, 7u, 0u}) EXPECT_EQ(code.Decode(bits), symbol);
    EXPECT_FALSE(bits.Overran());
}

TEST(ChdHuffmanCode, LengthsThatMakeNoCodeAreRefused) {
    struct Case {
        const char* what;
        std::string bits;
        const char* problem;
    };
    const std::vector<Case> cases = {
        {"three codes of 1 bit", TreeBits({1, 1, 1, 1, 1, 1, 1, 0, 10}), "more codes than its lengths allow"},
        {"a code inside another", TreeBits({1, 1, 2, 2, 2, 1, 0, 9}), "a code that begins another"},
        {"a code longer than 8 bits", TreeBits({9, 1, 0, 12}), "a code of 9 bits, more than 8"},
        {"a run past the last symbol", TreeBits({1, 1, 1, 4, 13}), "gives lengths to more symbols than there are"},
        {"too few lengths", TreeBits({1, 1, 1, 1}), "ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChdBitReader bits(c.bits);
        ChdHuffman code(16, 8);
        const auto problem = code.ReadTreeRle(bits);
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
    }
}

TEST(ChdTrackRecords, TracksAreLaidOutOnFourFramesAndMustFit) {
    const auto record = [](std::string text) { return std::pair<std::uint32_t, std::string>{CHD_CD_TRACK_TAG, text + '\0'}; };
    const auto tracks = ReadChdTracks({record("TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:10 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"),
                                       record("TRACK:2 TYPE:AUDIO SUBTYPE:RW_RAW FRAMES:5 PREGAP:150 PGTYPE:VAUDIO PGSUB:RW POSTGAP:2"),
                                       {CHD_CD_OLD_TRACK_TAG, "TRACK:3 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:1"}},
                                      21);
    ASSERT_TRUE(std::holds_alternative<std::vector<ChdTrack>>(tracks)) << std::get<std::string>(tracks);
    const auto& t = std::get<std::vector<ChdTrack>>(tracks);
    EXPECT_EQ(t[1].firstFrame, 12u);
    EXPECT_TRUE(t[1].pregapHeld);
    EXPECT_EQ(t[1].subcode, ChdSubcode::RwRaw);
    EXPECT_EQ(t[2].firstFrame, 20u);
    EXPECT_EQ(t[2].type, ChdTrackType::Mode2Raw);

    const std::vector<std::pair<std::vector<std::pair<std::uint32_t, std::string>>, const char*>> bad = {
        {{record("TRACK:2 TYPE:MODE1 SUBTYPE:NONE FRAMES:1 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0")}, "is not track 1"},
        {{record("TRACK:1 TYPE:MODE3 SUBTYPE:NONE FRAMES:1 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0")}, "lacks its number"},
        {{record("TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:x PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0")}, "lacks its number"},
        {{record("TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:1 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0")}, "lacks its gaps"},
        {{record("TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:22 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0")}, "more frames than the image holds"},
    };
    for (const auto& [records, problem] : bad) {
        const auto read = ReadChdTracks(records, 21);
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << problem;
        EXPECT_NE(std::get<std::string>(read).find(problem), std::string::npos) << std::get<std::string>(read);
    }
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// Archives written here with libarchive's own writer (zip, 7z, tar.gz, a bare
// .gz), RAR 5 and RAR 4 built byte by byte, and by hand where the writer will
// not make the bad ones: members listed with their kinds, one read back, and
// every archive Quibo refuses.
#include "archive/archive_reader.h"
#include "archive/libarchive_loader.h"
#include "common/crc32.h"
#include "support/address_space.h"
#include "support/archive_fixtures.h"
#include "support/patch_fixtures.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::ArchiveOf;
using test::ArchiveType;
using test::Compressed;
using test::Compressor;
using test::Member;

const std::string IPS = std::string("PATCH") + test::HexBytes("00 00 10 00 02 AB CD") + "EOF";
const std::string BPS = std::string("BPS1") + std::string(20, '\x80');

struct Listed {
    std::string name, kind;
    std::uint64_t size;
    bool operator==(const Listed&) const = default;
};

std::vector<Listed> Summary(const ArchiveListing& listing) {
    std::vector<Listed> out;
    for (const ArchiveMember& member : listing.members) out.push_back({member.name, member.KindText(), member.size});
    return out;
}

std::ostream& operator<<(std::ostream& out, const Listed& listed) {
    return out << listed.name << " (" << listed.kind << ", " << listed.size << ")";
}

TEST(ArchiveList, TellsMembersByContentInEveryKind) {
    const std::string image(70000, '\x11');
    const std::vector<Member> members = {
        {"Hack v1.1/hack (headered).ips", IPS},
        {"Hack v1.1/hack.bps", BPS},
        {"Hack v1.1/docs/Read Me.TXT", "Play it."},
        {"Hack v1.1/FILE_ID.DIZ", "a hack"},
        {"game.sfc", image},
        {"inner.zip", ArchiveOf(ArchiveType::Zip, {{"x.ips", IPS}})},
        // A Quibo patch by its separator after another program's header text,
        // and an image that holds the separator's two bytes early, as many do.
        {"other tool.qpt", "Made elsewhere\xFE\xD8name\xFE\xD8"},
        {"dump.bin", std::string("\x00\x01\x02\xFE\xD8\x03", 6) + image},
    };
    for (const ArchiveType type :
         {ArchiveType::Zip, ArchiveType::SevenZip, ArchiveType::TarGz, ArchiveType::Rar5, ArchiveType::Rar4}) {
        const std::string bytes = ArchiveOf(type, members);
        ASSERT_TRUE(IsArchiveFile(std::string_view(bytes).substr(0, PATCH_KIND_BYTES), "download.bin"));
        const ArchiveListing listing = ListArchive(MemorySource(bytes), "download");
        ASSERT_EQ(listing.problem, "") << static_cast<int>(type);
        const std::vector<Listed> expected = {
            {"Hack v1.1/hack (headered).ips", "IPS patch", IPS.size()},
            {"Hack v1.1/hack.bps", "BPS patch", BPS.size()},
            {"Hack v1.1/docs/Read Me.TXT", "text", 8},
            {"Hack v1.1/FILE_ID.DIZ", "text", 6},
            {"game.sfc", "file", image.size()},
            {"inner.zip", "ZIP archive", members[5].bytes.size()},
            {"other tool.qpt", "Quibo patch", members[6].bytes.size()},
            {"dump.bin", "file", members[7].bytes.size()},
        };
        EXPECT_EQ(Summary(listing), expected) << static_cast<int>(type);
        for (const Member& member : members) {
            const ArchiveRead read = ReadArchiveMember(MemorySource(bytes), "download", member.name, 1 << 20);
            EXPECT_EQ(read.problem, "") << member.name;
            EXPECT_TRUE(read.bytes == member.bytes) << member.name;
        }
        const ArchiveRead missing = ReadArchiveMember(MemorySource(bytes), "dl.zip", "hack.ups", 1 << 20);
        EXPECT_EQ(missing.problem, "\"dl.zip\" holds no file named \"hack.ups\".");
    }
}

TEST(ArchiveList, AGzipFileHoldsOneMemberNamedAfterIt) {
    const std::string bytes = ArchiveOf(ArchiveType::Gzip, {{"", BPS}});
    const ArchiveListing listing = ListArchive(MemorySource(bytes), "/dl/hack.bps.gz");
    ASSERT_EQ(listing.problem, "");
    EXPECT_EQ(Summary(listing), (std::vector<Listed>{{"hack.bps", "BPS patch", BPS.size()}}));
    EXPECT_EQ(ReadArchiveMember(MemorySource(bytes), "/dl/hack.bps.gz", "hack.bps", 1 << 20).bytes, BPS);
}

TEST(ArchiveList, ANameIsKnownByItsEscapedForm) {
    const std::string bytes =
        ArchiveOf(ArchiveType::Zip, {{"evil\x1B[2J\nname.ips", IPS}, {"\xE2\x80\xAEspi.sfc", "x"}});
    const ArchiveListing listing = ListArchive(MemorySource(bytes), "a.zip");
    ASSERT_EQ(listing.members.size(), 2u) << listing.problem;
    EXPECT_EQ(listing.members[0].name, "evil\\x1B[2J\\x0Aname.ips");
    EXPECT_EQ(listing.members[1].name, "\\u{202E}spi.sfc");
    EXPECT_EQ(ReadArchiveMember(MemorySource(bytes), "a.zip", "evil\\x1B[2J\\x0Aname.ips", 1 << 20).bytes, IPS);
}

TEST(ArchiveList, AnEbpIsToldFromIpsByItsEnd) {
    const std::string ebp = IPS + std::string(9000, 'x') + "EOF{\"title\": \"t\"}";
    const std::string bytes = ArchiveOf(ArchiveType::Zip, {{"a.ebp", ebp}});
    EXPECT_EQ(ListArchive(MemorySource(bytes), "a.zip").members.at(0).KindText(), "EBP patch");
}

// Sets the "encrypted" flag of every entry in a zip, local and central.
std::string FlagEncrypted(std::string zip) {
    for (std::size_t at = 0; (at = zip.find("PK\x03\x04", at)) != std::string::npos; at += 4) zip[at + 6] |= 1;
    for (std::size_t at = 0; (at = zip.find("PK\x01\x02", at)) != std::string::npos; at += 4) zip[at + 8] |= 1;
    return zip;
}

// A 7z whose header is itself packed by AES (method 06F10701), as 7-Zip
// writes one with "encrypt file names": the signature header (version 0.4,
// the CRC32 of the next 20 bytes, where the next header lies, its size and
// CRC32), 16 bytes of packed header, then the encoded header that says how
// they were packed: one folder of one coder, AES, unpacking to 16 bytes.
std::string SevenZipWithEncryptedHeader() {
    const std::string packed(16, '\x5A');
    const std::string header = test::HexBytes(
        "17"                    // an encoded header: what follows says how the real one is packed
        "06 00 01 09 10 00"     // pack info: at 0, one stream of 16 bytes
        "07 0B 01 00"           // unpack info: one folder, given here
        "01 24 06F10701 02 5307"  // one coder: a 4-byte method id with properties, AES, 2 bytes of them
        "0C 10 00"              // it unpacks to 16 bytes
        "00");
    std::string start;
    test::rar_detail::PutLe(start, packed.size(), 8);
    test::rar_detail::PutLe(start, header.size(), 8);
    test::rar_detail::PutLe(start, Crc32(header), 4);
    std::string archive = std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    test::rar_detail::PutLe(archive, Crc32(start), 4);
    return archive + start + packed + header;
}

TEST(ArchiveList, RefusesBadArchivesNamingTheMember) {
    const std::string bomb(24 << 20, 'A');  // zeros in a .gz read as an empty tar
    ArchiveLimits few;
    few.maxEntries = 4;
    ArchiveLimits small;
    small.maxMemberSize = 1 << 20;
    const std::string zip = ArchiveOf(ArchiveType::Zip, {{"a.ips", IPS}, {"game.sfc", std::string(300000, 'g')}});
    const struct {
        const char* what;
        std::string archive;
        ArchiveLimits limits;
        std::string problem;  // the start of the refusal
    } cases[] = {
        {"a name that climbs out", ArchiveOf(ArchiveType::Zip, {{"ok.ips", IPS}, {"../evil.ips", IPS}}), {},
         "\"dl.zip\": the member \"../evil.ips\" would lie outside the archive's folder: Quibo reads no such "
         "archive."},
        {"a name that climbs out further in", ArchiveOf(ArchiveType::TarGz, {{"a/../../evil", IPS}}), {},
         "\"dl.zip\": the member \"a/../../evil\" would lie outside"},
        {"an absolute name", ArchiveOf(ArchiveType::TarGz, {{"/etc/evil", IPS}}), {},
         "\"dl.zip\": the member \"/etc/evil\" would lie outside"},
        {"an encrypted member", FlagEncrypted(ArchiveOf(ArchiveType::Zip, {{"secret.ips", IPS}})), {},
         "\"dl.zip\": the member \"secret.ips\" is encrypted: Quibo reads no encrypted archive."},
        {"too many entries", ArchiveOf(ArchiveType::Zip, {{"1", "a"}, {"2", "a"}, {"3", "a"}, {"4", "a"}, {"5", "a"}}),
         few, "\"dl.zip\" holds more than 4 files and folders, more than Quibo reads from one archive."},
        {"a bomb that declares its size", ArchiveOf(ArchiveType::Zip, {{"big.bin", bomb}}), small,
         "\"dl.zip\": the member \"big.bin\" unpacks to more than 1,048,576 bytes, the most Quibo reads from an "
         "archive."},
        {"a bomb that declares nothing", ArchiveOf(ArchiveType::Gzip, {{"", bomb}}), small,
         "\"dl.zip\": the member \"dl.zip.data\" unpacks to more than 1,048,576 bytes"},
        {"a cut archive", zip.substr(0, zip.size() / 2), {}, "\"dl.zip\" cannot be read"},
        {"not an archive", std::string(5000, 'q'), {}, "\"dl.zip\" cannot be read"},
        {"an empty file", "", {}, "\"dl.zip\" cannot be read"},
        {"two members of one name", ArchiveOf(ArchiveType::Zip, {{"x.ips", IPS}, {"y.ips", IPS}, {"x.ips", BPS}}), {},
         "\"dl.zip\" holds two members named \"x.ips\" (IPS patch, 15 bytes; BPS patch, 24 bytes), which no name can "
         "tell apart: Quibo reads no such archive."},
        {"two names that show alike", ArchiveOf(ArchiveType::TarGz, {{"a\\b.ips", IPS}, {"a/b.ips", IPS}}), {},
         "\"dl.zip\" holds two members named \"a/b.ips\""},
        {"a member named as an undo journal", ArchiveOf(ArchiveType::Zip, {{"Hack/.rom.sfc.quibo-undo", "x"}}), {},
         "\"dl.zip\": the member \"Hack/.rom.sfc.quibo-undo\" is named as Quibo names its own working files (an undo "
         "journal, a temporary file): Quibo reads no such archive."},
        {"a member named as a temporary file", ArchiveOf(ArchiveType::SevenZip, {{".quibo-0badf00d.tmp", "x"}}), {},
         "\"dl.zip\": the member \".quibo-0badf00d.tmp\" is named as Quibo names its own working files"},
        {"a 7z whose header is encrypted", SevenZipWithEncryptedHeader(), {},
         "\"dl.zip\" is encrypted: Quibo reads no encrypted archive."},
    };
    for (const auto& c : cases) {
        const ArchiveListing listing = ListArchive(MemorySource(c.archive), "dl.zip", c.limits);
        EXPECT_TRUE(listing.members.empty()) << c.what;
        EXPECT_EQ(listing.problem.substr(0, c.problem.size()), c.problem) << c.what << ": " << listing.problem;
        EXPECT_TRUE(listing.problem.ends_with(".")) << c.what << ": a refusal is whole sentences";
    }
}

TEST(ArchiveRead, StopsAtTheLimitAndAtDamage) {
    const std::string bomb(24 << 20, 'A');  // zeros in a .gz read as an empty tar
    for (const ArchiveType type : {ArchiveType::Zip, ArchiveType::SevenZip, ArchiveType::TarGz, ArchiveType::Gzip,
                                   ArchiveType::Rar5, ArchiveType::Rar4}) {
        const std::string bytes = ArchiveOf(type, {{type == ArchiveType::Gzip ? "" : "big.bin", bomb}});
        const std::string name = type == ArchiveType::Gzip ? "a.bin" : "big.bin";
        const ArchiveRead read = ReadArchiveMember(MemorySource(bytes), "a.bin.gz", name, 1 << 20);
        EXPECT_TRUE(read.bytes.empty()) << static_cast<int>(type);
        EXPECT_NE(read.problem.find("unpacks to more than 1,048,576 bytes"), std::string::npos) << read.problem;
    }
    // A changed byte in the compressed data: the archive's CRC32 finds it.
    std::string zip = ArchiveOf(ArchiveType::Zip, {{"game.sfc", test::RandomBytes(100000, 3)}});
    zip[zip.size() / 2] = static_cast<char>(zip[zip.size() / 2] ^ 0x01);
    const ArchiveRead read = ReadArchiveMember(MemorySource(zip), "dl.zip", "game.sfc", 1 << 20);
    EXPECT_TRUE(read.bytes.empty());
    EXPECT_EQ(read.problem.substr(0, 50), "\"dl.zip\" cannot be read at the member \"game.sfc\": ") << read.problem;
}

// What each member of an archive holds, read back one by one; or the
// refusal of the first that cannot be read.
std::string ReadBack(const std::string& archive, const std::string& name) {
    const ArchiveListing listing = ListArchive(MemorySource(archive), name);
    if (!listing.problem.empty()) return listing.problem;
    std::string out;
    for (const ArchiveMember& member : listing.members) {
        const ArchiveRead read = ReadArchiveMember(MemorySource(archive), name, member.name, 1 << 24);
        if (!read.problem.empty()) return read.problem;
        out += member.name + "=" + member.KindText() + ":" + std::to_string(read.bytes.size()) + ";";
    }
    return out;
}

TEST(ArchiveList, AFileCompressedWholeIsOneMemberUnlessItHoldsATar) {
    const std::string image = test::RandomBytes(5000, 7);
    const std::string tar = ArchiveOf(ArchiveType::Tar, {{"hack.ips", IPS}, {"game.sfc", image}});
    // A tar's first header with its checksum field changed: no tar, so one file.
    std::string badSum = tar;
    badSum[150] = badSum[150] == '1' ? '2' : '1';
    const struct {
        Compressor compressor;
        const char* extension;
    } compressors[] = {{Compressor::Gzip, ".gz"}, {Compressor::Xz, ".xz"}, {Compressor::Bzip2, ".bz2"},
                       {Compressor::Zstd, ".zst"}, {Compressor::Lzip, ".lz"}};
    for (const auto& c : compressors) {
        const std::string name = std::string("game.iso") + c.extension;
        ASSERT_TRUE(IsArchiveFile(Compressed(c.compressor, "x").substr(0, PATCH_KIND_BYTES), "a.bin")) << name;
        // An ISO image, or an image behind a blank copier header, starts with 512 zeros or more.
        EXPECT_EQ(ReadBack(Compressed(c.compressor, std::string(512, '\0') + image), name), "game.iso=file:5512;")
            << name;
        EXPECT_EQ(ReadBack(Compressed(c.compressor, std::string(40000, '\0')), name), "game.iso=file:40000;") << name;
        EXPECT_EQ(ReadBack(Compressed(c.compressor, tar), name), "hack.ips=IPS patch:15;game.sfc=file:5000;") << name;
        EXPECT_EQ(ReadBack(Compressed(c.compressor, badSum), name),
                  "game.iso=tar archive:" + std::to_string(badSum.size()) + ";")
            << name;
        EXPECT_EQ(ReadBack(Compressed(c.compressor, BPS), name), "game.iso=BPS patch:24;") << name;
    }
}

// `bytes` with the little-endian word of 4 bytes at `at` from the end changed.
std::string WordFromEndChanged(std::string bytes, std::size_t at) {
    bytes[bytes.size() - at] = static_cast<char>(bytes[bytes.size() - at] ^ 0x01);
    return bytes;
}

TEST(ArchiveRead, AGzipTrailerChecksTheBytesBeforeIt) {
    const std::string image = test::RandomBytes(300000, 8);
    const std::string gz = Compressed(Compressor::Gzip, image);
    const std::string tgz = ArchiveOf(ArchiveType::TarGz, {{"game.sfc", image}, {"readme.txt", "hi"}});
    const std::string crc = "(the CRC32 of its data is not the one its gzip trailer gives).";
    const struct {
        const char* what;
        std::string archive;
        std::string read;  // what ReadBack gives: the members, or the end of the refusal
    } cases[] = {
        {"a whole .gz", gz, "a.sfc=file:300000;"},
        {"two members joined, as cat joins them", gz + Compressed(Compressor::Gzip, "tail"), "a.sfc=file:300004;"},
        {"zeros after the end, as a tape pads it", gz + std::string(1000, '\0'), "a.sfc=file:300000;"},
        {"the CRC32 of the trailer changed", WordFromEndChanged(gz, 8), crc},
        {"the size of the trailer changed", WordFromEndChanged(gz, 1),
         "(its size is not the one its gzip trailer gives)."},
        {"cut in its trailer", gz.substr(0, gz.size() - 3), "(its gzip data ends early)."},
        {"a tar.gz's trailer changed", WordFromEndChanged(tgz, 8), crc},
        {"the CRC32 of a second member changed", gz + WordFromEndChanged(Compressed(Compressor::Gzip, "tail"), 8), crc},
    };
    for (const auto& c : cases) {
        const std::string read = ReadBack(c.archive, "a.sfc.gz");
        if (c.read.ends_with(").")) {
            EXPECT_TRUE(read.starts_with("\"a.sfc.gz\" cannot be read")) << c.what << ": " << read;
            EXPECT_TRUE(read.ends_with(c.read)) << c.what << ": " << read;
        } else {
            EXPECT_EQ(read, c.read) << c.what;
        }
    }
    // A member of a tar.gz is checked by the trailer after it, not only the listing.
    const ArchiveRead member = ReadArchiveMember(MemorySource(WordFromEndChanged(tgz, 8)), "a.tgz", "game.sfc", 1 << 20);
    EXPECT_TRUE(member.bytes.empty());
    EXPECT_NE(member.problem.find("gzip trailer"), std::string::npos) << member.problem;
}

TEST(ArchiveRead, AMemberIsReadNoFurtherThanItsDeclaredSize) {
    const std::string image(1 << 20, '\x33');
    const std::string patch = IPS.substr(0, IPS.size() - 3) + test::HexBytes("00 10 00 00 02 01 02") + "EOF";
    const struct {
        const char* what;
        std::string archive;
        std::string member;
        std::string problem;
    } cases[] = {
        {"an image that holds more than it declares",
         test::WithDeclaredSize(ArchiveOf(ArchiveType::Zip, {{"game.sfc", image}}), 1 << 20, 65536), "game.sfc",
         "\"dl.zip\" cannot be read at the member \"game.sfc\": it is damaged or cut short (it holds more than the "
         "65,536 bytes it declares)."},
        {"an image that holds less than it declares",
         test::WithDeclaredSize(ArchiveOf(ArchiveType::Zip, {{"game.sfc", image}}), 1 << 20, 3 << 20), "game.sfc",
         "\"dl.zip\" cannot be read at the member \"game.sfc\": it is damaged or cut short"},
        {"a patch, which the listing reads to its end",
         test::WithDeclaredSize(ArchiveOf(ArchiveType::Zip, {{"hack.ips", patch}}), static_cast<std::uint32_t>(patch.size()),
                                static_cast<std::uint32_t>(IPS.size())),
         "", "\"dl.zip\" cannot be read at the member \"hack.ips\": it is damaged or cut short"},
    };
    for (const auto& c : cases) {
        const ArchiveListing listing = ListArchive(MemorySource(c.archive), "dl.zip");
        const std::string problem = c.member.empty()
                                        ? listing.problem
                                        : ReadArchiveMember(MemorySource(c.archive), "dl.zip", c.member, 1 << 24).problem;
        EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem) << c.what << ": " << problem;
    }
}

TEST(ArchiveRead, AMemberThatLiesAboutItsSizeTakesNoMemoryForIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves address space of its own";
#endif
    // 256 MiB of zeros deflate to a quarter of a megabyte; the member says 64 KiB.
    const std::string zip = test::WithDeclaredSize(
        ArchiveOf(ArchiveType::Zip, {{"game.sfc", std::string(std::size_t{256} << 20, '\0')}}), 1u << 28, 1u << 16);
    const int code = test::RunWithHeadroom(rlim_t{64} << 20, [&] {
        const std::string lie = "it holds more than the 65,536 bytes it declares";
        if (ListArchive(MemorySource(zip), "dl.zip").problem.find(lie) == std::string::npos) return 1;
        std::uint64_t taken = 0;
        const std::string problem = StreamArchiveMember(MemorySource(zip), "dl.zip", "game.sfc", MAX_IMAGE_MEMBER_SIZE,
                                                        [&](std::string_view piece) { taken += piece.size(); });
        if (problem.find(lie) == std::string::npos) return 2;
        if (taken > (1u << 16)) return 3;
        // The limit bites: what the member holds does not fit in it.
        const std::string whole(std::size_t{256} << 20, '\0');
        return whole.empty() ? 0 : 4;
    });
    EXPECT_EQ(code, 100) << "1: the listing does not refuse it, 2: the read does not, 3: more handed on than declared, 4: the limit does not bite";
}

TEST(LibArchiveLoader, FindsEveryFunctionOrSaysWhyNot) {
    std::string why;
    const LibArchive* loaded = LoadLibArchive(LIBARCHIVE_FILE, why);
    ASSERT_NE(loaded, nullptr) << why;
    EXPECT_EQ(loaded, LoadLibArchive(LIBARCHIVE_FILE, why)) << "loaded once, not on every archive";
#define QUIBO_EXPECT_RESOLVED(name) EXPECT_NE(loaded->name, nullptr) << #name;
    QUIBO_LIBARCHIVE_FUNCTIONS(QUIBO_EXPECT_RESOLVED)
#undef QUIBO_EXPECT_RESOLVED

    EXPECT_EQ(LoadLibArchive("libquibo-no-such-archive-library.so.0", why), nullptr);
    EXPECT_NE(why.find("libquibo-no-such-archive-library.so.0"), std::string::npos) << why;
}

// `bytes` with the byte at `at` changed.
std::string Flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

TEST(ArchiveRead, ADamagedRarIsRefusedNamingIt) {
    const std::string data = test::RandomBytes(5000, 4);
    for (const ArchiveType type : {ArchiveType::Rar5, ArchiveType::Rar4}) {
        const std::string rar = ArchiveOf(type, {{"hack.ips", IPS}, {"game.sfc", data}});
        const std::size_t name = rar.find("game.sfc");
        const struct {
            const char* what;
            std::string archive;
        } cases[] = {
            {"a changed byte in a header, which its CRC finds", Flipped(rar, name + 2)},
            {"cut short in the data", rar.substr(0, name + 8 + 2500)},
        };
        for (const auto& c : cases) {
            const std::string where = std::to_string(static_cast<int>(type)) + ", " + c.what;
            const ArchiveListing listing = ListArchive(MemorySource(c.archive), "dl.rar");
            const ArchiveRead read = ReadArchiveMember(MemorySource(c.archive), "dl.rar", "game.sfc", 1 << 20);
            EXPECT_TRUE(listing.members.empty()) << where;
            EXPECT_TRUE(read.bytes.empty()) << where;
            for (const std::string* problem : {&listing.problem, &read.problem}) {
                EXPECT_TRUE(problem->starts_with("\"dl.rar\" cannot be read")) << where << ": " << *problem;
                EXPECT_TRUE(problem->ends_with(".")) << where << ": a refusal is whole sentences";
            }
        }
        // A changed byte in a stored member's data: its header's CRC32, which libarchive
        // does not check for a member stored whole, finds it when the member is read.
        const std::string flipped = Flipped(rar, rar.find(data) + 4000);
        const ArchiveRead read = ReadArchiveMember(MemorySource(flipped), "dl.rar", "game.sfc", 1 << 20);
        EXPECT_TRUE(read.bytes.empty()) << static_cast<int>(type);
        EXPECT_EQ(read.problem, "\"dl.rar\" cannot be read at the member \"game.sfc\": it is damaged or cut short (the "
                                "CRC32 of its data is not the one its header gives).");
        EXPECT_EQ(ReadArchiveMember(MemorySource(rar), "dl.rar", "game.sfc", 1 << 20).bytes, data);
        EXPECT_EQ(ReadArchiveMember(MemorySource(flipped), "dl.rar", "hack.ips", 1 << 20).bytes, IPS);
    }
}

TEST(Readme, DecodesUtf8OrWindows1252AsTheyRead) {
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"plain\r\nlines\rend\n", "plain\nlines\nend\n"},
        {"caf\xC3\xA9 \xE2\x80\x94 UTF-8", "caf\xC3\xA9 \xE2\x80\x94 UTF-8"},
        {"\xEF\xBB\xBF" "BOM", "BOM"},
        {"caf\xE9 \x97 1252", "caf\xC3\xA9 \xE2\x80\x94 1252"},
        {"bell\x07 esc\x1B[2J tab\t", "bell\\x07 esc\\x1B[2J tab\t"},
        {"C1 \xC2\x9B in UTF-8", "C1 \\u{9B} in UTF-8"},
        {"\xE2\x80\xAE" "reversed", "\\u{202E}reversed"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadmeText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace quibo

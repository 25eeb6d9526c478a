// SPDX-License-Identifier: MIT
// The four sums against their standards' test vectors and the system's own
// tools, and one read of a file giving the sums of the whole and of the image.
#include "common/checksums.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <random>

namespace quibo {
namespace {

using test::TempFolder;

struct SumTexts {
    std::string crc32, md5, sha1, sha256;
};

SumTexts Texts(const ImageSums& sums) {
    return {Crc32Text(sums.crc32), DigestText(sums.md5), DigestText(sums.sha1), DigestText(sums.sha256)};
}

std::string RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// The first word a coreutils sum tool prints for `path`.
std::string ToolSum(const char* tool, const std::string& path) {
    const auto run = test::RunProgram(tool, {path});
    EXPECT_EQ(run.exitCode, 0) << tool << ": " << run.err;
    return run.out.substr(0, run.out.find(' '));
}

TEST(Checksums, MatchTheTestVectorsOfTheirStandards) {
    EXPECT_EQ(Crc32Text(SumBytes("123456789").crc32), "CBF43926");
    const struct {
        std::string_view input;
        const char* md5;
        const char* sha1;
        const char* sha256;
    } vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& v : vectors) {
        const SumTexts texts = Texts(SumBytes(v.input));
        EXPECT_EQ(texts.md5, v.md5) << '"' << v.input << '"';
        EXPECT_EQ(texts.sha1, v.sha1) << '"' << v.input << '"';
        EXPECT_EQ(texts.sha256, v.sha256) << '"' << v.input << '"';
    }
    EXPECT_EQ(Crc32Text(0x0000ABCDu), "0000ABCD") << "eight digits, leading zeros kept";
}

TEST(Checksums, FedInPiecesEqualFedWhole) {
    const std::string bytes = RandomBytes(100'003, 1);
    Hasher pieces;
    for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 % 7919 + 1) {
        pieces.Update(std::string_view(bytes).substr(at, step));
    }
    // One algorithm at a time, as the side-by-side form feeds them.
    Hasher separate;
    for (const Hasher::Algorithm algorithm : Hasher::ALGORITHMS) separate.Update(algorithm, bytes);
    const ImageSums whole = SumBytes(bytes);
    EXPECT_EQ(pieces.Finish(), whole);
    EXPECT_EQ(separate.Finish(), whole);
}

TEST(Checksums, FileSumsAgreeWithTheSystemsTools) {
    TempFolder folder;
    // Past two of the reader's blocks and not a multiple of them.
    const std::string path = folder.Write("random.bin", RandomBytes((std::size_t{5} << 19) + 77, 2));
    for (const SumThreads threads : {SumThreads::SideBySide, SumThreads::One}) {
        const FileSums sums = SumFile(RandomAccessFile(path, RandomAccessFile::Mode::Read), 0, threads);
        EXPECT_EQ(DigestText(sums.whole.md5), ToolSum("/usr/bin/md5sum", path));
        EXPECT_EQ(DigestText(sums.whole.sha1), ToolSum("/usr/bin/sha1sum", path));
        EXPECT_EQ(DigestText(sums.whole.sha256), ToolSum("/usr/bin/sha256sum", path));
        EXPECT_EQ(sums.image, sums.whole) << "no header: the image is the whole file";
    }
}

TEST(Checksums, TheImageStartsAfterTheHeaderInTheSameRead) {
    TempFolder folder;
    const std::string bytes = RandomBytes((std::size_t{3} << 20) + 5, 3);
    const std::string path = folder.Write("image.bin", bytes);
    const RandomAccessFile file(path, RandomAccessFile::Mode::Read);
    const ImageSums whole = SumBytes(bytes);
    const struct {
        std::int64_t header;
        std::size_t alreadyRead;  // bytes the caller hands in from its own look at the start
    } cases[] = {
        {16, 0},           {16 + 512, 16},          {512, 4 << 20},  // a start longer than the file
        {(1 << 20) + 3, 700}, {static_cast<std::int64_t>(bytes.size()), 0}, {static_cast<std::int64_t>(bytes.size()) + 9, 0},
    };
    for (const auto& c : cases) {
        const std::string_view start = std::string_view(bytes).substr(0, c.alreadyRead);
        const std::string expectedImage = c.header < static_cast<std::int64_t>(bytes.size()) ? bytes.substr(c.header) : "";
        for (const SumThreads threads : {SumThreads::SideBySide, SumThreads::One}) {
            const FileSums sums = SumFile(file, c.header, threads, start);
            const auto label = "header " + std::to_string(c.header) + ", start " + std::to_string(c.alreadyRead) +
                               (threads == SumThreads::One ? ", one thread" : ", side by side");
            EXPECT_EQ(sums.size, static_cast<std::int64_t>(bytes.size())) << label;
            EXPECT_EQ(sums.whole, whole) << label;
            EXPECT_EQ(sums.image, SumBytes(expectedImage)) << label;
            EXPECT_EQ(sums.headerLength, std::min<std::int64_t>(c.header, sums.size)) << label;
            EXPECT_FALSE(sums.kept) << label;
        }
    }
}

TEST(Checksums, AKeepBufferReceivesTheWholeFileAsItIsSummed) {
    TempFolder folder;
    const std::string bytes = RandomBytes((std::size_t{1} << 20) + 300'001, 4);
    const RandomAccessFile file(folder.Write("kept.bin", bytes), RandomAccessFile::Mode::Read);
    for (const SumThreads threads : {SumThreads::SideBySide, SumThreads::One}) {
        // The caller's look at the start may already lie in the buffer, or elsewhere.
        std::vector<char> keep(bytes.size() + 10, '\0');
        std::copy_n(bytes.begin(), 16, keep.begin());
        const std::string elsewhere = bytes.substr(0, 700);
        for (const std::string_view start : {std::string_view(keep.data(), 16), std::string_view(elsewhere)}) {
            const FileSums sums = SumFile(file, 512, threads, start, keep);
            EXPECT_TRUE(sums.kept);
            EXPECT_EQ(std::string_view(keep.data(), bytes.size()), bytes);
            EXPECT_EQ(sums.whole, SumBytes(bytes));
            EXPECT_EQ(sums.image, SumBytes(std::string_view(bytes).substr(512)));
            std::fill(keep.begin() + 16, keep.end(), '\0');
        }
        // Too small a buffer: summed all the same, not kept.
        std::vector<char> small(100);
        const FileSums sums = SumFile(file, 0, threads, {}, small);
        EXPECT_FALSE(sums.kept);
        EXPECT_EQ(sums.whole, SumBytes(bytes));
    }
}

TEST(Checksums, AnEmptyFileHasTheSumsOfNothing) {
    TempFolder folder;
    const FileSums sums =
        SumFile(RandomAccessFile(folder.Write("empty.bin", ""), RandomAccessFile::Mode::Read), 16, SumThreads::SideBySide);
    EXPECT_EQ(sums.size, 0);
    EXPECT_EQ(sums.whole, SumBytes(""));
    EXPECT_EQ(sums.image, SumBytes(""));
    EXPECT_EQ(sums.headerLength, 0);
}

}  // namespace
}  // namespace quibo

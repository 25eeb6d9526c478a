// SPDX-License-Identifier: MIT
// Applying past 4 GiB through the file source: a BPS and a UPS patch over a
// sparse image of 4 GiB and a bit, with a change behind the 4 GiB mark,
// checked by the CRC32 of what they write.
#include "common/crc32.h"
#include "formats/bps.h"
#include "formats/ups.h"
#include "formats/varint.h"
#include "formats/file_streams.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <zlib.h>

#include <cstring>

namespace quibo {
namespace {

constexpr std::uint64_t IMAGE_SIZE = (std::uint64_t{1} << 32) + (1 << 20);
constexpr std::uint64_t CHANGE_AT = (std::uint64_t{1} << 32) + (512 << 10);
constexpr std::string_view HACK = "HACK";

// Takes the CRC32 of what is written and keeps the last piece of it, for the
// copies from the output a patch makes; holds nothing else.
class CrcSink final : public ByteSink {
public:
    void Write(std::string_view bytes) override {
        crc_ = Crc32Update(crc_, bytes.data(), bytes.size());
        written_ += bytes.size();
        tail_.append(bytes);
        if (tail_.size() > 2 * WINDOW) tail_.erase(0, tail_.size() - WINDOW);
    }
    std::uint64_t Written() const override { return written_; }
    void ReadBack(std::uint64_t offset, char* buffer, std::size_t count) override {
        const std::uint64_t start = written_ - tail_.size();
        ASSERT_GE(offset, start) << "a copy from further back than this sink keeps";
        std::memcpy(buffer, tail_.data() + (offset - start), count);
    }
    std::uint32_t Crc() const { return crc_; }

private:
    static constexpr std::size_t WINDOW = std::size_t{4} << 20;
    std::uint32_t crc_ = 0;
    std::uint64_t written_ = 0;
    std::string tail_;
};

// The CRC32 of `count` zero bytes, by doubling: the CRC32 of a run of zeros
// twice as long is that of the run joined to itself.
std::uint32_t CrcOfZeros(std::uint64_t count) {
    std::uint32_t result = 0, run = Crc32(std::string_view("\0", 1));
    for (std::uint64_t length = 1; length <= count; length <<= 1) {
        if (count & length) {
            result = static_cast<std::uint32_t>(crc32_combine64(result, run, static_cast<z_off64_t>(length)));
        }
        run = static_cast<std::uint32_t>(crc32_combine64(run, run, static_cast<z_off64_t>(length)));
    }
    return result;
}

// The CRC32 of IMAGE_SIZE zero bytes with `changes` written from CHANGE_AT.
std::uint32_t ImageCrc(std::string_view changes) {
    const std::uint32_t crc = Crc32Update(CrcOfZeros(CHANGE_AT), changes.data(), changes.size());
    const std::uint64_t rest = IMAGE_SIZE - CHANGE_AT - changes.size();
    return static_cast<std::uint32_t>(crc32_combine64(crc, CrcOfZeros(rest), static_cast<z_off64_t>(rest)));
}

void AppendLe32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

std::string WithCrcs(std::string patch, std::uint32_t sourceCrc, std::uint32_t targetCrc) {
    AppendLe32(patch, sourceCrc);
    AppendLe32(patch, targetCrc);
    AppendLe32(patch, Crc32(patch));
    return patch;
}

class PastFourGiB : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = folder_.File("image.bin");
        const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const bool sized = ::ftruncate(fd, static_cast<off_t>(IMAGE_SIZE)) == 0;
        struct stat st {};
        ::fstat(fd, &st);
        ::close(fd);
        if (!sized || static_cast<std::uint64_t>(st.st_blocks) * 512 >= IMAGE_SIZE / 2) {
            GTEST_SKIP() << "the file system of " << image_ << " keeps no sparse files of 4 GiB";
        }
    }

    test::TempFolder folder_;
    std::string image_;
};

TEST_F(PastFourGiB, BpsSourceReadsAndACopyFromItsOutputMakeTheRightFile) {
    // SourceRead up to the change, TargetRead "HACK", a TargetCopy of it, and
    // SourceRead of the rest.
    std::string body = "BPS1";
    AppendVarint(body, IMAGE_SIZE);
    AppendVarint(body, IMAGE_SIZE);
    AppendVarint(body, 0);
    AppendVarint(body, (CHANGE_AT - 1) << 2);
    AppendVarint(body, ((HACK.size() - 1) << 2) | 1);
    body.append(HACK);
    AppendVarint(body, ((HACK.size() - 1) << 2) | 3);
    AppendVarint(body, CHANGE_AT << 1);  // the copy cursor moves from 0 to the change
    AppendVarint(body, (IMAGE_SIZE - CHANGE_AT - 2 * HACK.size() - 1) << 2);
    const std::string patch = WithCrcs(body, ImageCrc({}), ImageCrc("HACKHACK"));
    const auto info = ReadBpsInfo(patch);
    ASSERT_TRUE(std::holds_alternative<BpsInfo>(info)) << std::get<std::string>(info);

    const FileSource source(image_);
    CrcSink sink;
    const FormatApplyResult result = ApplyBpsStream(patch, source, sink);
    ASSERT_EQ(result.status, Status::Done) << result.refusal.words;
    EXPECT_EQ(sink.Written(), IMAGE_SIZE);
    EXPECT_EQ(sink.Crc(), std::get<BpsInfo>(info).targetCrc);
}

TEST_F(PastFourGiB, UpsRecordBehindTheMarkMakesTheRightFile) {
    std::string body = "UPS1";
    AppendVarint(body, IMAGE_SIZE);
    AppendVarint(body, IMAGE_SIZE);
    AppendVarint(body, CHANGE_AT);
    body.append(HACK);  // XORed onto zeros
    body.push_back('\0');
    const std::string patch = WithCrcs(body, ImageCrc({}), ImageCrc(HACK));
    const auto info = ReadUpsInfo(patch);
    ASSERT_TRUE(std::holds_alternative<UpsInfo>(info)) << std::get<std::string>(info);

    const FileSource source(image_);
    CrcSink forward;
    ASSERT_EQ(ApplyUpsStream(patch, source, forward, UpsDirection::Forward).status, Status::Done);
    EXPECT_EQ(forward.Written(), IMAGE_SIZE);
    EXPECT_EQ(forward.Crc(), std::get<UpsInfo>(info).outputCrc);
}

// The room a checked sink lends is the room of the sink behind it, counted
// from where that one stood and summed only as far as it is kept.
TEST(CheckedSink, SumsTheRoomItKeepsAndNothingGivenBack) {
    MemorySink inner;
    inner.Expect(64);
    inner.Write("HEAD");
    CheckedSink checked(inner, true);
    const std::span<char> first = checked.Room(5);
    std::memcpy(first.data(), "hello", 5);
    std::memcpy(checked.Room(6).data(), " world", 6);
    checked.Keep(0);
    EXPECT_EQ(inner.Bytes(), "HEAD");
    EXPECT_EQ(checked.Crc(), 0u);
    std::memcpy(checked.Room(5).data(), "hello", 5);
    std::memcpy(checked.Room(6).data(), " world", 6);
    checked.Keep(8);
    EXPECT_EQ(inner.Bytes(), "HEADhello wo");
    EXPECT_EQ(checked.Written(), 8u);
    EXPECT_EQ(checked.Crc(), Crc32(std::string_view("hello wo")));
    checked.Write("rld");
    EXPECT_EQ(checked.Crc(), Crc32(std::string_view("hello world")));
    // A file sink lends none: its output is written.
    test::TempFolder folder;
    FileSink file(folder.File("out.bin"));
    CheckedSink onFile(file, true);
    EXPECT_TRUE(onFile.Room(100).empty());
    onFile.Keep(0);
    EXPECT_EQ(onFile.Written(), 0u);
}

}  // namespace
}  // namespace quibo

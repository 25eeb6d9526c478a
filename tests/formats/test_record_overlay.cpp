// SPDX-License-Identifier: MIT
// The streamed overlay of records that PPF, APS and RUP write through: the
// same bytes as the records laid one after the other over the whole source,
// into room a sink lends or written a piece at a time, with seams anywhere,
// on one thread or several; its looks, a stop and a cancel leaving nothing
// written; and the room a sink in memory lends.
#include "formats/record_overlay.h"
#include "support/patch_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <set>

namespace quibo {
namespace {

// The records laid over the source the plain way, one after the other.
std::string Reference(std::string_view source, std::uint64_t outputSize, const std::vector<OverlayRecord>& records) {
    std::string out(static_cast<std::size_t>(outputSize), '\0');
    std::copy_n(source.begin(), std::min<std::size_t>(source.size(), out.size()), out.begin());
    for (const OverlayRecord& record : records) {
        for (std::uint64_t i = 0; i < record.length; ++i) {
            const char byte = record.run ? record.fill : record.data[static_cast<std::size_t>(i)];
            char& at = out[static_cast<std::size_t>(record.offset + i)];
            at = record.xorOnto ? static_cast<char>(at ^ byte) : byte;
        }
    }
    return out;
}

// A sink in memory that lends no room: the output goes through Write.
class WrittenSink final : public ByteSink {
public:
    void Write(std::string_view bytes) override {
        bytes_.append(bytes);
        ++writes_;
    }
    std::uint64_t Written() const override { return bytes_.size(); }
    void ReadBack(std::uint64_t offset, char* buffer, std::size_t count) override { bytes_.copy(buffer, count, offset); }
    const std::string& Bytes() const { return bytes_; }
    int Writes() const { return writes_; }

private:
    std::string bytes_;
    int writes_ = 0;
};

// A sink in memory that lends room `pieces` times, then no more until a Keep.
class ShortLendingSink final : public ByteSink {
public:
    explicit ShortLendingSink(int pieces) : pieces_(pieces) {}
    void Write(std::string_view bytes) override { inner_.Write(bytes); }
    std::uint64_t Written() const override { return inner_.Written(); }
    void ReadBack(std::uint64_t offset, char* buffer, std::size_t count) override { inner_.ReadBack(offset, buffer, count); }
    void Expect(std::uint64_t size) override { inner_.Expect(size); }
    std::span<char> Room(std::size_t count) override { return lent_++ < pieces_ ? inner_.Room(count) : std::span<char>(); }
    void Keep(std::size_t count) override {
        inner_.Keep(count);
        lent_ = 0;
    }
    const std::string& Bytes() const { return inner_.Bytes(); }

private:
    MemorySink inner_;
    int pieces_;
    int lent_ = 0;
};

// Records of every kind, many crossing the seams of small pieces, some overlapping.
std::vector<OverlayRecord> MixedRecords(std::mt19937& random, std::uint64_t outputSize, const std::string& data) {
    std::vector<OverlayRecord> records;
    for (int i = 0; i < 60; ++i) {
        OverlayRecord record;
        record.length = 1 + random() % 300;
        record.offset = random() % (outputSize - record.length + 1);
        record.run = random() % 4 == 0;
        record.xorOnto = random() % 2 == 0;
        if (record.run) {
            record.fill = static_cast<char>(random());
        } else {
            record.data = std::string_view(data).substr(random() % (data.size() - record.length), record.length);
        }
        records.push_back(record);
    }
    // One record over the whole output, one ending at its last byte, one empty.
    OverlayRecord whole{0, outputSize, std::string_view(data).substr(0, outputSize)};
    whole.xorOnto = true;
    records.insert(records.begin() + 10, whole);
    records.push_back({outputSize - 5, 5, {}, 'E', true});
    records.push_back({outputSize / 2, 0, {}, 'Z', true});
    return records;
}

TEST(StreamOverlay, GivesThePlainOverlayWhateverTheSeamsThreadsAndSink) {
    std::mt19937 random(3);
    const std::string data = test::RandomBytes(random, 5000);
    const std::string source = test::RandomBytes(random, 3000);
    for (const std::uint64_t outputSize : {std::uint64_t{3000}, std::uint64_t{2000}, std::uint64_t{4100}}) {
        const std::vector<OverlayRecord> records = MixedRecords(random, outputSize, data);
        const std::string expected = Reference(source, outputSize, records);
        for (const std::size_t stretch : {std::size_t{7}, std::size_t{64}, std::size_t{1000}, std::size_t{0}}) {
            for (const unsigned threads : {1u, 3u}) {
                const WorkSplit split{stretch, threads};
                const std::string where = std::to_string(outputSize) + " bytes, pieces of " + std::to_string(stretch) +
                                          ", " + std::to_string(threads) + " threads";
                MemorySource from(source);
                MemorySink lent;
                ASSERT_TRUE(StreamOverlay(from, lent, outputSize, records, {}, {}, split)) << where;
                EXPECT_TRUE(lent.Bytes() == expected) << "in room lent, " << where;
                WrittenSink written;
                ASSERT_TRUE(StreamOverlay(from, written, outputSize, records, {}, {}, split)) << where;
                EXPECT_TRUE(written.Bytes() == expected) << "written, " << where;
                ShortLendingSink shortLending(2);
                ASSERT_TRUE(StreamOverlay(from, shortLending, outputSize, records, {}, {}, split)) << where;
                EXPECT_TRUE(shortLending.Bytes() == expected) << "lent in part, " << where;
                // Behind a header (a source of its own, read from any thread as its file is).
                const std::string headered = "HEADER" + source;
                MemorySource file(headered);
                OffsetSource behind(file, 6);
                EXPECT_TRUE(behind.ReadsFromAnyThread());
                MemorySink afterHeader;
                ASSERT_TRUE(StreamOverlay(behind, afterHeader, outputSize, records, {}, {}, split)) << where;
                EXPECT_TRUE(afterHeader.Bytes() == expected) << "behind a header, " << where;
            }
        }
    }
}

TEST(StreamOverlay, WritesWholePiecesToASinkThatLendsNoRoom) {
    const std::string source = test::RandomBytes((std::size_t{5} << 20) + 17, 8);
    MemorySource from(source);
    WrittenSink sink;
    ASSERT_TRUE(StreamOverlay(from, sink, source.size(), {}, {}));
    EXPECT_TRUE(sink.Bytes() == source);
    EXPECT_EQ(sink.Writes(), 6) << "five whole pieces of STREAM_PIECE and the rest";
}

TEST(StreamOverlay, LooksSeeEveryPieceOnceBeforeAndAfterItsRecords) {
    const std::string source = test::RandomBytes(1000, 4);
    const std::string data(100, 'X');
    const std::vector<OverlayRecord> records = {{95, 10, std::string_view(data).substr(0, 10)}, {990, 10, {}, 'R', true}};
    const std::uint64_t outputSize = 1200;  // the last 200 bytes past the source's end
    const std::string expected = Reference(source, outputSize, records);
    const std::string padded = source + std::string(200, '\0');
    for (const bool lends : {true, false}) {
        for (const unsigned threads : {1u, 4u}) {
            std::mutex mutex;
            std::set<std::uint64_t> sourceSeen, outputSeen;
            OverlayLooks looks;
            looks.source = [&](std::uint64_t offset, std::string_view bytes) {
                const std::lock_guard lock(mutex);
                EXPECT_TRUE(sourceSeen.insert(offset).second) << offset;
                EXPECT_EQ(bytes, std::string_view(padded).substr(offset, bytes.size())) << offset;
                return true;
            };
            looks.output = [&](std::uint64_t offset, std::string_view bytes) {
                const std::lock_guard lock(mutex);
                EXPECT_TRUE(outputSeen.insert(offset).second) << offset;
                EXPECT_EQ(bytes, std::string_view(expected).substr(offset, bytes.size())) << offset;
                return true;
            };
            MemorySource from(source);
            MemorySink lent;
            WrittenSink written;
            ByteSink& sink = lends ? static_cast<ByteSink&>(lent) : written;
            ASSERT_TRUE(StreamOverlay(from, sink, outputSize, records, {}, looks, {64, threads}));
            EXPECT_EQ(sourceSeen.size(), 19u);  // 1,200 bytes in pieces of 64
            EXPECT_EQ(outputSeen.size(), 19u);
            EXPECT_TRUE((lends ? lent.Bytes() : written.Bytes()) == expected);
        }
    }
}

TEST(StreamOverlay, ASourceLookThatFailsInTheLastPieceLeavesTheSinkAsItWas) {
    const std::string source = test::RandomBytes(5000, 6);
    const std::string data(50, 'D');
    const std::vector<OverlayRecord> records = {{10, 50, data}};
    for (const unsigned threads : {1u, 3u}) {
        OverlayLooks looks;
        looks.source = [](std::uint64_t offset, std::string_view) { return offset < 4900; };
        MemorySource from(source);
        MemorySink lent;
        lent.Expect(11 + 2 * source.size());  // the room for a header and two outputs: all of it lent
        lent.Write("kept before");
        EXPECT_FALSE(StreamOverlay(from, lent, source.size(), records, {}, looks, {100, threads}));
        EXPECT_EQ(lent.Bytes(), "kept before") << threads;
        WrittenSink written;
        EXPECT_FALSE(StreamOverlay(from, written, source.size(), records, {}, looks, {100, threads}));
        EXPECT_EQ(written.Written(), 0u) << threads;
        // An output look that stops, and a cancel, stop too; the room lent is given back.
        OverlayLooks stopping;
        stopping.output = [](std::uint64_t offset, std::string_view) { return offset != 2000; };
        EXPECT_FALSE(StreamOverlay(from, lent, source.size(), records, {}, stopping, {100, threads}));
        EXPECT_EQ(lent.Bytes(), "kept before") << threads;
        const WorkProgress cancel = [](std::int64_t done, std::int64_t) { return done < 3000; };
        EXPECT_FALSE(StreamOverlay(from, lent, source.size(), records, cancel, {}, {100, threads}));
        EXPECT_EQ(lent.Bytes(), "kept before") << threads;
        EXPECT_TRUE(StreamOverlay(from, lent, source.size(), records, {}, {}, {100, threads}));
        EXPECT_TRUE(lent.Bytes() == "kept before" + Reference(source, source.size(), records)) << threads;
    }
}

TEST(StreamOverlay, AFailingReadGivesTheRoomBack) {
    // A source that fails at one place, as a file that cannot be read there.
    class Failing final : public ByteSource {
    public:
        std::uint64_t Size() const override { return 4000; }
        std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const override {
            if (offset >= 3000) throw std::runtime_error("unreadable");
            std::fill_n(buffer, count, 'a');
            return count;
        }
        std::string_view View(std::uint64_t, std::size_t) const override { return {}; }
        bool ReadsFromAnyThread() const override { return true; }
    } failing;
    MemorySink sink;
    sink.Expect(6 + 4000);
    sink.Write("before");
    EXPECT_THROW(StreamOverlay(failing, sink, 4000, {}, {}, {}, {100, 3}), std::runtime_error);
    EXPECT_EQ(sink.Bytes(), "before");
}

TEST(MemorySink, LendsRoomThatCountsOnlyOnceKept) {
    MemorySink sink;
    sink.Write("ab");
    sink.Expect(12);
    std::span<char> first = sink.Room(4);
    ASSERT_EQ(first.size(), 4u);
    std::copy_n("cdef", 4, first.begin());
    std::span<char> second = sink.Room(6);
    ASSERT_EQ(second.size(), 6u);
    EXPECT_EQ(second.data(), first.data() + 4) << "the room lent stays where it is";
    std::copy_n("ghijkl", 6, second.begin());
    EXPECT_TRUE(sink.Room(100).empty()) << "past what Expect told, while room is lent";
    sink.Keep(7);
    EXPECT_EQ(sink.Bytes(), "abcdefghi");
    std::copy_n("xyz", 3, sink.Room(3).begin());
    sink.Keep(0);
    EXPECT_EQ(sink.Bytes(), "abcdefghi");
    sink.Keep(5);  // with no room lent, nothing
    EXPECT_EQ(sink.Bytes(), "abcdefghi");
}

}  // namespace
}  // namespace quibo

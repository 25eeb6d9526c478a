// SPDX-License-Identifier: MIT
// Reading and applying BDF patches. Nothing is allocated from a declared
// size: the streams are decompressed a chunk at a time, straight into the
// sink, and every control triple is held against the declared target size
// before its bytes are read.
#include "formats/bdf.h"

#include "common/number_text.h"
#include "formats/patch_limits.h"

#include <bzlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace quibo {
namespace {

// How much of a diff or extra run is decompressed, added and written at once.
constexpr std::size_t CHUNK = std::size_t{256} << 10;
// How much target is made between two progress reports.
constexpr std::uint64_t PROGRESS_STEP = std::uint64_t{1} << 20;
// How many triples in a row may make nothing (bsdiff writes at most one, at
// the end): a stream of them would otherwise keep a reader busy for as long
// as bzip2 can inflate zeros.
constexpr std::uint64_t IDLE_TRIPLES = 1024;
// How far from the start of the file it reads a patch may seek: beyond
// twice the largest file, no real patch goes, and the sums stay in range.
constexpr std::int64_t SEEK_REACH = static_cast<std::int64_t>(2 * MAX_DECLARED_SIZE);

constexpr char TRUNCATED_HEADER[] = "it ends inside its header";
constexpr char NEGATIVE_LENGTH[] = "its header declares a negative length";
constexpr char STREAMS_PAST_END[] = "the stream lengths in its header run past its end";
constexpr char NEGATIVE_TRIPLE[] = "a control triple has a negative length";
constexpr char TRIPLE_PAST_END[] = "a control triple runs past the end of the file it makes";
constexpr char SEEK_TOO_FAR[] = "a control triple seeks too far from the start of the file it reads";
constexpr char IDLE_STREAM[] = "its control stream repeats triples that make nothing";

std::string TooLargeDefect(std::uint64_t size) {
    return "it declares a file of " + GroupedNumber(static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX))) +
           " bytes, more than the 4 GiB Quibo reads";
}

std::string StreamDefect(const char* stream, const char* what) {
    return std::string("its ") + stream + " stream " + what;
}

// One bzip2 stream decompressed on demand, from bytes in memory.
class BzReader {
public:
    BzReader(std::string_view compressed, const char* name) : rest_(compressed), name_(name) {
        std::memset(&stream_, 0, sizeof stream_);
        open_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
        if (!open_) defect_ = StreamDefect(name_, "cannot be read: too little memory");
    }
    ~BzReader() {
        if (open_) BZ2_bzDecompressEnd(&stream_);
    }
    BzReader(const BzReader&) = delete;
    BzReader& operator=(const BzReader&) = delete;

    // Fills up to `count` bytes: fewer only where the stream ends or is
    // defective (then the defect is set).
    std::size_t ReadSome(char* out, std::size_t count) {
        std::size_t filled = 0;
        while (filled < count && !ended_ && defect_.empty()) {
            if (stream_.avail_in == 0 && !rest_.empty()) {
                const std::size_t feed = std::min<std::size_t>(rest_.size(), 1u << 30);
                stream_.next_in = const_cast<char*>(rest_.data());  // bzlib never writes through it
                stream_.avail_in = static_cast<unsigned>(feed);
                rest_.remove_prefix(feed);
            }
            const unsigned ask = static_cast<unsigned>(std::min<std::size_t>(count - filled, 1u << 30));
            stream_.next_out = out + filled;
            stream_.avail_out = ask;
            const bool hadInput = stream_.avail_in > 0;
            const int status = BZ2_bzDecompress(&stream_);
            const std::size_t made = ask - stream_.avail_out;
            filled += made;
            if (status == BZ_STREAM_END) {
                ended_ = true;
            } else if (status == BZ_DATA_ERROR_MAGIC) {
                Fail("is not bzip2");
            } else if (status != BZ_OK) {
                Fail(status == BZ_MEM_ERROR ? "cannot be read: too little memory" : "is damaged");
            } else if (made == 0 && !hadInput && rest_.empty()) {
                Fail("ends early");
            }
        }
        return filled;
    }

    // Fills all `count` bytes, or sets the defect and returns false.
    bool Read(char* out, std::size_t count) {
        if (ReadSome(out, count) == count) return true;
        return Fail("ends early");
    }

    bool Skip(std::uint64_t count, std::vector<char>& scratch) {
        while (count > 0) {
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch.size()));
            if (!Read(scratch.data(), step)) return false;
            count -= step;
        }
        return true;
    }

    // Whether the stream ends here, its checksum read and holding: a stream
    // cut short after the last byte a triple needs is still found.
    bool Finish() {
        if (!defect_.empty()) return false;
        char spare;
        while (!ended_) {
            stream_.next_out = &spare;
            stream_.avail_out = 1;
            if (stream_.avail_in == 0 && !rest_.empty()) {
                const std::size_t feed = std::min<std::size_t>(rest_.size(), 1u << 30);
                stream_.next_in = const_cast<char*>(rest_.data());
                stream_.avail_in = static_cast<unsigned>(feed);
                rest_.remove_prefix(feed);
            }
            const bool hadInput = stream_.avail_in > 0;
            const int status = BZ2_bzDecompress(&stream_);
            if (stream_.avail_out == 0) return Fail("holds more than its triples use");
            if (status == BZ_STREAM_END) {
                ended_ = true;
            } else if (status != BZ_OK) {
                return Fail(status == BZ_DATA_ERROR_MAGIC ? "is not bzip2" : "is damaged");
            } else if (!hadInput && rest_.empty()) {
                return Fail("ends early");
            }
        }
        return true;
    }

    const std::string& Defect() const { return defect_; }
    const char* Name() const { return name_; }

private:
    bool Fail(const char* what) {
        if (defect_.empty()) defect_ = StreamDefect(name_, what);
        return false;
    }

    bz_stream stream_;
    std::string_view rest_;
    const char* name_;
    bool open_ = false, ended_ = false;
    std::string defect_;
};

// A stream decompressed a few chunks ahead on a thread of its own, so that
// the diff and extra streams inflate side by side while this thread adds and
// writes. Without a thread to give, it reads in place.
class AheadReader {
public:
    AheadReader(std::string_view compressed, const char* name) : reader_(compressed, name) {
        if (compressed.empty()) return;
        try {
            worker_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
        }
    }
    ~AheadReader() {
        if (!worker_.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    AheadReader(const AheadReader&) = delete;
    AheadReader& operator=(const AheadReader&) = delete;

    bool Read(char* out, std::size_t count) {
        if (!worker_.joinable()) return reader_.Read(out, count);
        while (count > 0) {
            if (front_.size() == taken_) {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return !ready_.empty() || done_; });
                if (ready_.empty()) {
                    const std::string found = workerDefect_;
                    lock.unlock();
                    return Fail(found.empty() ? StreamDefect(name_, "ends early") : found);
                }
                front_ = std::move(ready_.front());
                ready_.pop_front();
                taken_ = 0;
                lock.unlock();
                changed_.notify_all();
            }
            const std::size_t step = std::min(count, front_.size() - taken_);
            std::memcpy(out, front_.data() + taken_, step);
            taken_ += step;
            out += step;
            count -= step;
        }
        return true;
    }

    bool Skip(std::uint64_t count, std::vector<char>& scratch) {
        while (count > 0) {
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch.size()));
            if (!Read(scratch.data(), step)) return false;
            count -= step;
        }
        return true;
    }

    // Whether the stream ends here, its checksum read and holding.
    bool Finish() {
        if (!worker_.joinable()) return reader_.Finish();
        const std::string more = StreamDefect(name_, "holds more than its triples use");
        if (front_.size() > taken_) return Fail(more);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !ready_.empty() || done_; });
        const std::string found = ready_.empty() ? workerDefect_ : more;
        lock.unlock();
        return found.empty() || Fail(found);
    }

    const std::string& Defect() const { return defect_.empty() && !worker_.joinable() ? reader_.Defect() : defect_; }

private:
    static constexpr std::size_t DEPTH = 4;

    void Run() {
        for (;;) {
            std::string chunk(CHUNK, '\0');
            chunk.resize(reader_.ReadSome(chunk.data(), chunk.size()));
            const bool last = chunk.size() < CHUNK;
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return ready_.size() < DEPTH || stop_; });
            if (stop_) return;
            if (!chunk.empty()) ready_.push_back(std::move(chunk));
            if (last) {
                done_ = true;
                workerDefect_ = reader_.Defect();
            }
            lock.unlock();
            changed_.notify_all();
            if (last) return;
        }
    }

    bool Fail(const std::string& defect) {
        if (defect_.empty()) defect_ = defect;
        return false;
    }

    BzReader reader_;
    const char* name_ = reader_.Name();
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> ready_;
    bool done_ = false, stop_ = false;
    std::string workerDefect_;
    std::string front_;
    std::size_t taken_ = 0;
    std::string defect_;
};

struct Header {
    bool endsley = false;
    std::uint64_t targetSize = 0;
    std::string_view control, diff, extra;  // BSDIFF40: the three streams; ENDSLEY: control holds the one
};

std::variant<Header, std::string> ReadHeader(std::string_view patch) {
    Header header;
    if (patch.starts_with(BDF43_MAGIC)) {
        header.endsley = true;
        if (patch.size() < BDF43_HEADER_SIZE) return std::string(TRUNCATED_HEADER);
        const std::int64_t size = ReadBdfNumber(patch.data() + 16);
        if (size < 0) return std::string(NEGATIVE_LENGTH);
        header.targetSize = static_cast<std::uint64_t>(size);
        header.control = patch.substr(BDF43_HEADER_SIZE);
    } else if (patch.starts_with(BDF_MAGIC)) {
        if (patch.size() < BDF_HEADER_SIZE) return std::string(TRUNCATED_HEADER);
        const std::int64_t controlLength = ReadBdfNumber(patch.data() + 8);
        const std::int64_t diffLength = ReadBdfNumber(patch.data() + 16);
        const std::int64_t size = ReadBdfNumber(patch.data() + 24);
        if (controlLength < 0 || diffLength < 0 || size < 0) return std::string(NEGATIVE_LENGTH);
        const std::uint64_t body = patch.size() - BDF_HEADER_SIZE;
        if (static_cast<std::uint64_t>(controlLength) > body ||
            static_cast<std::uint64_t>(diffLength) > body - static_cast<std::uint64_t>(controlLength)) {
            return std::string(STREAMS_PAST_END);
        }
        header.targetSize = static_cast<std::uint64_t>(size);
        header.control = patch.substr(BDF_HEADER_SIZE, static_cast<std::size_t>(controlLength));
        header.diff = patch.substr(BDF_HEADER_SIZE + static_cast<std::size_t>(controlLength),
                                   static_cast<std::size_t>(diffLength));
        header.extra = patch.substr(BDF_HEADER_SIZE + static_cast<std::size_t>(controlLength + diffLength));
    } else {
        return std::string("it does not start with \"BSDIFF40\" or \"ENDSLEY/BSDIFF43\"");
    }
    if (header.targetSize > MAX_DECLARED_SIZE) return TooLargeDefect(header.targetSize);
    return header;
}

struct Triple {
    std::uint64_t add = 0, extra = 0;
    std::int64_t seek = 0;
};

// Where the walk through the triples stands, and the checks each must pass
// before any of its bytes are read.
class Walk {
public:
    explicit Walk(std::uint64_t targetSize) : targetSize_(targetSize) {}

    bool Done() const { return made_ >= targetSize_; }
    std::uint64_t Made() const { return made_; }
    std::int64_t SourceAt() const { return sourceAt_; }
    std::uint64_t Reach() const { return reach_; }

    // Reads the next triple's 24 bytes from `control` and checks it.
    template <class Reader>
    std::optional<std::string> Next(Reader& control, Triple& triple) {
        char bytes[24];
        if (!control.Read(bytes, sizeof bytes)) return control.Defect();
        const std::int64_t add = ReadBdfNumber(bytes), extra = ReadBdfNumber(bytes + 8);
        triple.seek = ReadBdfNumber(bytes + 16);
        if (add < 0 || extra < 0) return std::string(NEGATIVE_TRIPLE);
        triple.add = static_cast<std::uint64_t>(add);
        triple.extra = static_cast<std::uint64_t>(extra);
        const std::uint64_t room = targetSize_ - made_;
        if (triple.add > room || triple.extra > room - triple.add) return std::string(TRIPLE_PAST_END);
        if (triple.add + triple.extra == 0) {
            if (++idle_ > IDLE_TRIPLES) return std::string(IDLE_STREAM);
        } else {
            idle_ = 0;
        }
        // The diff run reads [sourceAt, sourceAt + add); the seek follows it.
        const std::int64_t after = sourceAt_ + static_cast<std::int64_t>(triple.add);
        if (triple.add > 0 && after > 0) reach_ = std::max(reach_, static_cast<std::uint64_t>(after));
        if (triple.seek > SEEK_REACH || triple.seek < -SEEK_REACH) return std::string(SEEK_TOO_FAR);
        const std::int64_t next = after + triple.seek;
        if (next > SEEK_REACH || next < -SEEK_REACH) return std::string(SEEK_TOO_FAR);
        return std::nullopt;
    }

    // Moves on past a triple whose bytes have been made.
    void Advance(const Triple& triple) {
        made_ += triple.add + triple.extra;
        sourceAt_ += static_cast<std::int64_t>(triple.add) + triple.seek;
    }

private:
    std::uint64_t targetSize_;
    std::uint64_t made_ = 0;
    std::int64_t sourceAt_ = 0;
    std::uint64_t reach_ = 0;
    std::uint64_t idle_ = 0;
};

bool LooksLikeBzip2(std::string_view stream) {
    return stream.size() >= 4 && stream.starts_with("BZh") && stream[3] >= '1' && stream[3] <= '9';
}

std::string NotBzip2(const char* name) { return StreamDefect(name, "is not bzip2"); }

FormatApplyResult Defective(std::string problem) {
    return FormatApplyResult::Defect(std::move(problem));
}

}  // namespace

std::int64_t ReadBdfNumber(const char* bytes) {
    std::uint64_t magnitude = static_cast<std::uint8_t>(bytes[7]) & 0x7F;
    for (int i = 6; i >= 0; --i) magnitude = (magnitude << 8) | static_cast<std::uint8_t>(bytes[i]);
    const auto value = static_cast<std::int64_t>(magnitude);
    return (static_cast<std::uint8_t>(bytes[7]) & 0x80) != 0 ? -value : value;
}

void WriteBdfNumber(std::int64_t value, char* bytes) {
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>(magnitude & 0xFF);
        magnitude >>= 8;
    }
    if (value < 0) bytes[7] = static_cast<char>(static_cast<std::uint8_t>(bytes[7]) | 0x80);
}

std::variant<BdfInfo, std::string> ReadBdfInfo(std::string_view patch) {
    auto read = ReadHeader(patch);
    if (auto* defect = std::get_if<std::string>(&read)) return std::move(*defect);
    const Header& header = std::get<Header>(read);
    BdfInfo info;
    info.endsley = header.endsley;
    info.targetSize = header.targetSize;
    Walk walk(header.targetSize);
    if (header.targetSize > 0 && !LooksLikeBzip2(header.control)) {
        return NotBzip2(header.endsley ? "patch" : "control");
    }
    BzReader control(header.control, header.endsley ? "patch" : "control");
    std::vector<char> scratch(header.endsley ? CHUNK : 0);
    Triple triple;
    while (!walk.Done()) {
        if (auto defect = walk.Next(control, triple)) return *defect;
        ++info.triples;
        info.diffBytes += triple.add;
        info.extraBytes += triple.extra;
        // The one stream holds each triple's bytes after it: decompressed through, unused.
        if (header.endsley && !control.Skip(triple.add + triple.extra, scratch)) return control.Defect();
        walk.Advance(triple);
    }
    if (!header.control.empty() && !control.Finish()) return control.Defect();
    if (!header.endsley) {
        if (info.diffBytes > 0 && !LooksLikeBzip2(header.diff)) return NotBzip2("diff");
        if (info.extraBytes > 0 && !LooksLikeBzip2(header.extra)) return NotBzip2("extra");
    }
    info.sourceReach = walk.Reach();
    return info;
}

std::variant<PatchFacts, std::string> BdfFormat::Describe(std::string_view patch) const {
    auto read = ReadBdfInfo(patch);
    if (auto* defect = std::get_if<std::string>(&read)) return std::move(*defect);
    const BdfInfo& info = std::get<BdfInfo>(read);
    const auto bytes = [](std::uint64_t n) { return GroupedNumber(static_cast<std::int64_t>(n)) + " bytes"; };
    PatchFacts facts;
    facts.needs.targetSize = info.targetSize;
    facts.lines.push_back(std::string("Variant: ") + (info.endsley ? BDF43_MAGIC : BDF_MAGIC));
    facts.lines.push_back("Target: " + bytes(info.targetSize));
    facts.lines.push_back("Reads the source up to: " + bytes(info.sourceReach));
    facts.lines.push_back("Control triples: " + GroupedNumber(static_cast<std::int64_t>(info.triples)));
    facts.lines.push_back("Diff bytes: " + bytes(info.diffBytes) + ", extra bytes: " + bytes(info.extraBytes));
    facts.lines.push_back("Checks: none (a BDF patch carries no checksum of either file)");
    return facts;
}

std::optional<std::string> BdfFormat::CheckAgainst(std::string_view patch, const ByteSource& file) const {
    auto read = ReadBdfInfo(patch);
    if (!std::holds_alternative<BdfInfo>(read)) return std::nullopt;  // Describe has said why
    const std::uint64_t reach = std::get<BdfInfo>(read).sourceReach;
    if (file.Size() >= reach) return std::nullopt;
    return "is probably not the file this patch was made for: the patch reads " +
           GroupedNumber(static_cast<std::int64_t>(reach)) + " bytes of it, and it has only " +
           GroupedNumber(static_cast<std::int64_t>(file.Size())) + ".";
}

FormatApplyResult BdfFormat::Apply(std::string_view patch, const ByteSource& source, ByteSink& sink,
                                   const FormatApplyOptions&, const WorkProgress& progress) const {
    auto read = ReadHeader(patch);
    if (auto* defect = std::get_if<std::string>(&read)) return Defective(std::move(*defect));
    const Header& header = std::get<Header>(read);
    const auto total = static_cast<std::int64_t>(header.targetSize);
    AheadReader control(header.control, header.endsley ? "patch" : "control");
    AheadReader diffStream(header.diff, "diff");
    AheadReader extraStream(header.extra, "extra");
    AheadReader& diff = header.endsley ? control : diffStream;
    AheadReader& extra = header.endsley ? control : extraStream;
    const std::uint64_t sourceSize = source.Size();
    std::unique_ptr<char[]> buffer(new char[CHUNK]);
    Walk walk(header.targetSize);
    std::uint64_t nextReport = PROGRESS_STEP;
    if (progress && !progress(0, total)) return FormatApplyResult::Cancel();
    Triple triple;
    while (!walk.Done()) {
        if (auto defect = walk.Next(control, triple)) return Defective(*defect);
        // Diff bytes plus the source's bytes at the same place; outside the
        // source, they stand as they are (the source reads as zero there).
        std::int64_t at = walk.SourceAt();
        for (std::uint64_t left = triple.add; left > 0;) {
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK));
            if (!diff.Read(buffer.get(), step)) return Defective(diff.Defect());
            const std::int64_t from = std::max<std::int64_t>(at, 0);
            const std::int64_t to = std::min<std::int64_t>(at + static_cast<std::int64_t>(step),
                                                           static_cast<std::int64_t>(sourceSize));
            if (from < to) {
                const auto count = static_cast<std::size_t>(to - from);
                const std::string_view old = source.View(static_cast<std::uint64_t>(from), count);
                if (old.size() < count) return Defective("the file to patch became shorter while it was read");
                char* into = buffer.get() + (from - at);
                for (std::size_t i = 0; i < count; ++i) into[i] = static_cast<char>(into[i] + old[i]);
            }
            sink.Write(std::string_view(buffer.get(), step));
            at += static_cast<std::int64_t>(step);
            left -= step;
        }
        for (std::uint64_t left = triple.extra; left > 0;) {
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK));
            if (!extra.Read(buffer.get(), step)) return Defective(extra.Defect());
            sink.Write(std::string_view(buffer.get(), step));
            left -= step;
        }
        walk.Advance(triple);
        if (progress && walk.Made() >= nextReport) {
            nextReport = walk.Made() + PROGRESS_STEP;
            if (!progress(static_cast<std::int64_t>(walk.Made()), total)) {
                return FormatApplyResult::Cancel();
            }
        }
    }
    for (AheadReader* stream : {&control, &diffStream, &extraStream}) {
        if (header.endsley && stream != &control) continue;
        // bsdiff writes each stream even when it holds nothing.
        if ((stream == &control && header.control.empty()) || (stream == &diffStream && header.diff.empty()) ||
            (stream == &extraStream && header.extra.empty())) {
            continue;
        }
        if (!stream->Finish()) return Defective(stream->Defect());
    }
    FormatApplyResult result;
    result.notes.push_back("A BDF patch carries no checksum: nothing could be checked.");
    return result;
}

const PatchFormat& BdfPatchFormat() {
    static const BdfFormat format;
    return format;
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "formats/ips.h"

#include "common/image_buffer.h"
#include "common/number_text.h"
#include "formats/patch_limits.h"

#include <algorithm>
#include <cstring>

namespace quibo {
namespace {

// A stretch of changed bytes is joined to the next one when fewer equal bytes
// than this lie between them: a new record's header costs five bytes.
constexpr std::size_t JOIN_GAP = 6;
// A run record costs eight bytes; one that splits a literal record costs five
// more for the second half's header, and one that stands for a whole record
// saves that record's header.
constexpr std::size_t RUN_RECORD_SIZE = 8;
constexpr std::size_t RECORD_HEADER_SIZE = 5;
// Records between two progress reports while applying.
constexpr std::uint64_t RECORDS_PER_REPORT = 1 << 16;

// A record with where it stands in the patch.
struct Record : IpsRecord {
    std::size_t dataAt = 0;  // where a literal record's bytes (or the next record) start
};

std::uint64_t BigEndian(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

enum class RecordRead { Whole, CutShort, EmptyRun };

// Reads the record whose head stands at `at` into `record`, as far as the
// patch holds it.
RecordRead ReadRecord(std::string_view patch, std::size_t at, std::size_t offsetSize, Record& record) {
    if (patch.size() - at < offsetSize + 2) return RecordRead::CutShort;
    record.at = at;
    record.offset = BigEndian(patch, at, offsetSize);
    const auto size = static_cast<std::uint32_t>(BigEndian(patch, at + offsetSize, 2));
    at += offsetSize + 2;
    if (size == 0) {
        if (patch.size() - at < 3) return RecordRead::CutShort;
        record.run = true;
        record.length = static_cast<std::uint32_t>(BigEndian(patch, at, 2));
        record.fill = patch[at + 2];
        record.dataAt = at + 3;
        return record.length == 0 ? RecordRead::EmptyRun : RecordRead::Whole;
    }
    if (patch.size() - at < size) return RecordRead::CutShort;
    record.length = size;
    record.dataAt = at;
    record.data = patch.substr(at, size);
    return RecordRead::Whole;
}

void PutBigEndian(std::string& out, std::uint64_t value, std::size_t count) {
    for (std::size_t i = count; i-- > 0;) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

std::string RecordPlace(std::uint64_t number, std::size_t at) {
    return "record " + GroupedNumber(static_cast<std::int64_t>(number)) + " (at byte " +
           GroupedNumber(static_cast<std::int64_t>(at)) + " of the patch)";
}

// Walks every record up to the end marker, calling `onRecord` with each one
// (it returns false to stop early). Fills `info`; returns what is wrong with
// the patch, or nothing.
template <typename OnRecord>
std::optional<std::string> WalkIps(std::string_view patch, IpsInfo& info, OnRecord&& onRecord) {
    info = IpsInfo{};
    info.ips32 = patch.starts_with(IPS32_MAGIC);
    if (!info.ips32 && !patch.starts_with(IPS_MAGIC)) return "it is not an IPS patch (it does not start with \"PATCH\" or \"IPS32\")";
    const std::string_view end = info.ips32 ? IPS32_END : IPS_END;
    const std::size_t offsetSize = info.ips32 ? 4 : 3;
    std::size_t at = info.ips32 ? IPS32_MAGIC.size() : IPS_MAGIC.size();
    for (std::uint64_t number = 1;; ++number) {
        const std::size_t left = patch.size() - at;
        // An offset that reads as the end marker is the end: makers never
        // start a record there.
        if (left >= end.size() && patch.compare(at, end.size(), end) == 0) {
            const std::size_t tail = left - end.size();
            if (tail == 0) return std::nullopt;
            if (!info.ips32 && tail == 3) {
                info.truncation = static_cast<std::uint32_t>(BigEndian(patch, at + end.size(), 3));
                return std::nullopt;
            }
            return "the patch has " + GroupedNumber(static_cast<std::int64_t>(tail)) + (tail == 1 ? " byte" : " bytes") + " after its end marker \"" +
                   std::string(end) + "\"" + (info.ips32 ? "; nothing may follow it" : "; only a 3-byte length may follow it");
        }
        if (left == 0) return "the patch ends without its end marker \"" + std::string(end) + "\" (the file is probably incomplete)";
        Record record;
        switch (ReadRecord(patch, at, offsetSize, record)) {
            case RecordRead::CutShort: return RecordPlace(number, at) + " runs past the end of the patch";
            case RecordRead::EmptyRun: return RecordPlace(number, at) + " is a run of length 0";
            case RecordRead::Whole: break;
        }
        at = record.dataAt + (record.run ? 0 : record.length);
        ++(record.run ? info.runs : info.records);
        info.furthestEnd = std::max(info.furthestEnd, record.offset + record.length);
        info.written += record.length;
        if (!onRecord(record)) return std::nullopt;
    }
}

// The first position at or after `from` where `target` differs from
// `source` (which reads as zero past its end), or the target's length.
std::size_t NextChange(std::string_view source, std::string_view target, std::size_t from) {
    const std::size_t common = std::min(source.size(), target.size());
    std::size_t i = from;
    // Eight bytes at a time: most of a hacked image is unchanged.
    for (; i + 8 <= common; i += 8) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, source.data() + i, 8);
        std::memcpy(&b, target.data() + i, 8);
        if (a != b) break;
    }
    for (; i < common; ++i) {
        if (source[i] != target[i]) return i;
    }
    for (; i + 8 <= target.size(); i += 8) {
        std::uint64_t b;
        std::memcpy(&b, target.data() + i, 8);
        if (b != 0) break;
    }
    for (; i < target.size(); ++i) {
        if (target[i] != '\0') return i;
    }
    return target.size();
}

// The first position at or after `from` where the two agree, or the target's length.
std::size_t NextSame(std::string_view source, std::string_view target, std::size_t from) {
    std::size_t i = from;
    while (i < target.size() && target[i] != (i < source.size() ? source[i] : '\0')) ++i;
    return i;
}

}  // namespace

std::variant<IpsInfo, std::string> ReadIpsInfo(std::string_view patch) {
    IpsInfo info;
    if (auto defect = WalkIps(patch, info, [](const Record&) { return true; })) return std::move(*defect);
    return info;
}

std::optional<std::string> ForEachIpsRecord(std::string_view patch,
                                            const std::function<void(const IpsRecord&)>& onRecord) {
    IpsInfo info;
    if (auto defect = WalkIps(patch, info, [](const Record&) { return true; })) return defect;
    WalkIps(patch, info, [&](const Record& record) {
        onRecord(record);
        return true;
    });
    return std::nullopt;
}

IpsRecord IpsRecordAt(std::string_view patch, std::size_t at, bool ips32) {
    Record record;
    ReadRecord(patch, at, ips32 ? 4 : 3, record);
    return record;
}

std::uint64_t IpsOutputSize(const IpsInfo& info, std::uint64_t inputSize) {
    const std::uint64_t size = std::max(inputSize, info.furthestEnd);
    return info.truncation ? std::min<std::uint64_t>(size, *info.truncation) : size;
}

namespace {

// The output's size for an input of `inputSize` bytes, or why the patch may
// not make it: far larger than its records fill.
std::variant<std::uint64_t, std::string> CheckedOutputSize(const IpsInfo& info, std::uint64_t inputSize) {
    const std::uint64_t size = IpsOutputSize(info, inputSize);
    if (size > MaxOutputSize(inputSize, info.written)) {
        return "the patch would make a file of " + GroupedNumber(static_cast<std::int64_t>(size)) +
               " bytes, far more than its records fill";
    }
    return size;
}

// Writes every record into `out`, the output of `size` bytes that already
// holds the input. Returns false when `progress` cancelled.
bool WriteRecords(std::string_view patch, char* out, std::uint64_t size, const WorkProgress& progress) {
    IpsInfo info;
    std::uint64_t done = 0;
    bool cancelled = progress && !progress(0, static_cast<std::int64_t>(patch.size()));
    if (!cancelled) {
        WalkIps(patch, info, [&](const Record& record) {
            // Records past a truncation length write nothing that is kept.
            if (record.offset < size) {
                const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(record.length, size - record.offset));
                char* to = out + record.offset;
                if (record.run) {
                    std::memset(to, record.fill, count);
                } else {
                    std::memcpy(to, record.data.data(), count);
                }
            }
            if (++done % RECORDS_PER_REPORT == 0 && progress) {
                cancelled = !progress(static_cast<std::int64_t>(record.dataAt), static_cast<std::int64_t>(patch.size()));
            }
            return !cancelled;
        });
    }
    return !cancelled;
}

// Applies the patch to `source`; when `own` is given it holds the source's
// bytes and becomes the output, so no copy of the image is made.
PatchOutput BuildIps(std::string_view patch, std::string_view source, std::string* own, const WorkProgress& progress) {
    PatchOutput output;
    IpsInfo info;
    if (auto defect = WalkIps(patch, info, [](const Record&) { return true; })) {
        output.status = Status::Refused;
        output.refusal = {Failed::Patch, std::move(*defect)};
        return output;
    }
    const auto checked = CheckedOutputSize(info, source.size());
    if (const auto* defect = std::get_if<std::string>(&checked)) {
        output.status = Status::Refused;
        output.refusal = {Failed::Patch, *defect};
        return output;
    }
    const std::uint64_t size = std::get<std::uint64_t>(checked);
    std::string& out = output.bytes;
    if (own) {
        out = std::move(*own);
        out.resize(size);
    } else {
        out.resize(size);
        std::memcpy(out.data(), source.data(), std::min<std::uint64_t>(size, source.size()));
    }
    if (!WriteRecords(patch, out.data(), size, progress)) {
        output.status = Status::Cancelled;
        output.bytes.clear();
    }
    return output;
}

}  // namespace

PatchOutput ApplyIps(std::string_view patch, std::string_view source, const WorkProgress& progress) {
    return BuildIps(patch, source, nullptr, progress);
}

PatchOutput ApplyIpsOnto(std::string_view patch, std::string source, const WorkProgress& progress) {
    const std::string_view view = source;
    return BuildIps(patch, view, &source, progress);
}

// ---- The maker ----

ShiftedIps ShiftIps(std::string_view patch, std::int64_t by) {
    ShiftedIps shifted;
    auto read = ReadIpsInfo(patch);
    if (auto* defect = std::get_if<std::string>(&read)) {
        shifted.problem = std::move(*defect);
        return shifted;
    }
    const IpsInfo& info = std::get<IpsInfo>(read);
    const std::size_t offsetSize = info.ips32 ? 4 : 3;
    const std::uint64_t reach = std::uint64_t{1} << (8 * offsetSize);
    // A record may not start where its offset reads as the end marker.
    const std::uint64_t endOffset = info.ips32 ? 0x45454F46u : IPS_EOF_OFFSET;
    const std::uint64_t cut = by < 0 ? static_cast<std::uint64_t>(-by) : 0;
    std::string& out = shifted.patch;
    out.append(info.ips32 ? IPS32_MAGIC : IPS_MAGIC);
    ForEachIpsRecord(patch, [&](const IpsRecord& record) {
        if (!shifted.problem.empty()) return;
        std::uint64_t offset = record.offset;
        std::uint64_t length = record.length;
        std::string_view data = record.data;
        if (offset < cut) {
            const std::uint64_t inHeader = std::min(length, cut - offset);
            shifted.leftOut += inHeader;
            if (inHeader == length) return;
            offset += inHeader;
            length -= inHeader;
            if (!record.run) data.remove_prefix(static_cast<std::size_t>(inHeader));
        }
        const std::uint64_t moved = by < 0 ? offset - cut : offset + static_cast<std::uint64_t>(by);
        if (moved >= reach) {
            shifted.problem = "a record would start at byte " + GroupedNumber(static_cast<std::int64_t>(moved)) +
                              ", past the " + GroupedNumber(static_cast<std::int64_t>(reach)) + " bytes " +
                              (info.ips32 ? "IPS32" : "IPS") + " reaches";
            return;
        }
        if (moved == endOffset) {
            shifted.problem = "a record would start at byte " + GroupedNumber(static_cast<std::int64_t>(moved)) +
                              ", whose offset reads as the patch's end marker";
            return;
        }
        PutBigEndian(out, moved, offsetSize);
        if (record.run) {
            PutBigEndian(out, 0, 2);
            PutBigEndian(out, length, 2);
            out.push_back(record.fill);
        } else {
            PutBigEndian(out, length, 2);
            out.append(data);
        }
    });
    if (!shifted.problem.empty()) {
        shifted.patch.clear();
        return shifted;
    }
    out.append(info.ips32 ? IPS32_END : IPS_END);
    if (info.truncation) {
        if (*info.truncation < cut) {
            shifted.problem = "it cuts the file to " + GroupedNumber(*info.truncation) + " bytes, inside the header";
            shifted.patch.clear();
            return shifted;
        }
        const std::uint64_t length = by < 0 ? *info.truncation - cut : *info.truncation + static_cast<std::uint64_t>(by);
        if (length >= IPS_REACH) {
            shifted.problem = "the length it cuts the file to would be past the 16,777,216 bytes IPS can say";
            shifted.patch.clear();
            return shifted;
        }
        PutBigEndian(out, length, 3);
    }
    return shifted;
}

void AppendIpsRecordHead(std::string& patch, std::uint64_t offset, std::size_t size) {
    PutBigEndian(patch, offset, 3);
    PutBigEndian(patch, size, 2);
}

IpsMaker::IpsMaker(std::uint64_t sourceSize, std::uint64_t targetSize)
    : sourceSize_(sourceSize), targetSize_(targetSize) {
    // A longer target is reached by records, a shorter one by the 3-byte
    // truncation length, which cannot say 16 MiB.
    beyondReach_ = (targetSize > sourceSize && targetSize > IPS_REACH) ||
                   (targetSize < sourceSize && targetSize >= IPS_REACH);
    patch_.append(IPS_MAGIC);
}

char IpsMaker::TargetAt(std::uint64_t position) const {
    if (position >= base_) return current_[position - base_];
    return previous_[previous_.size() - (base_ - position)];
}

void IpsMaker::Feed(std::string_view previous, std::string_view source, std::string_view target, std::uint64_t base) {
    if (beyondReach_) return;
    previous_ = previous;
    current_ = target;
    base_ = base;
    for (std::size_t i = NextChange(source, target, 0); i < target.size();) {
        const std::size_t end = NextSame(source, target, i);
        Changed(base + i, base + end);
        i = NextChange(source, target, end);
    }
}

void IpsMaker::Changed(std::uint64_t start, std::uint64_t end) {
    if (open_ && start - spanEnd_ < JOIN_GAP) {
        // Close enough to share a record: the equal bytes between come along.
        for (std::uint64_t p = spanEnd_; p < start; ++p) span_.push_back(TargetAt(p));
    } else {
        Close();
        open_ = true;
        spanStart_ = start;
        before_ = start > 0 ? TargetAt(start - 1) : '\0';
        span_.clear();
    }
    for (std::uint64_t p = start; p < end; ++p) span_.push_back(TargetAt(p));
    spanEnd_ = end;
}

void IpsMaker::Close() {
    if (!open_) return;
    open_ = false;
    if (spanEnd_ > IPS_REACH) {
        beyondReach_ = true;
        return;
    }
    Stretch();
}

void IpsMaker::Stretch() {
    const std::string_view bytes = span_;
    const std::size_t end = bytes.size();
    std::size_t literal = 0;
    std::size_t i = 0;
    while (i < end) {
        std::size_t j = i + 1;
        while (j < end && bytes[j] == bytes[i] && j - i < IPS_MAX_RECORD) ++j;
        // A run record costs eight bytes; one that splits a literal record
        // costs five more for the second half's header, and one that stands
        // for the whole stretch saves the literal record's header.
        const bool before = literal < i;
        const bool after = j < end;
        std::size_t runCost = RUN_RECORD_SIZE;
        if (before && after) runCost += RECORD_HEADER_SIZE;
        if (!before && !after) runCost -= RECORD_HEADER_SIZE;
        if (j - i > runCost) {
            Literal(literal, i);
            Run(i, j);
            literal = j;
        }
        i = j;
    }
    Literal(literal, end);
}

void IpsMaker::Literal(std::size_t from, std::size_t to) {
    // Positions here count within the open stretch.
    while (from < to) {
        const std::uint64_t offset = spanStart_ + from;
        if (offset == IPS_EOF_OFFSET) {
            // A record cannot start where its offset would read as "EOF": it
            // starts one byte earlier, repeating the target's byte there.
            const std::size_t size = std::min<std::size_t>(IPS_MAX_RECORD, to - from + 1);
            AppendIpsRecordHead(patch_, offset - 1, size);
            patch_.push_back(from == 0 ? before_ : span_[from - 1]);
            patch_.append(span_, from, size - 1);
            from += size - 1;
            continue;
        }
        const std::size_t size = std::min<std::size_t>(IPS_MAX_RECORD, to - from);
        AppendIpsRecordHead(patch_, offset, size);
        patch_.append(span_, from, size);
        from += size;
    }
}

void IpsMaker::Run(std::size_t from, std::size_t to) {
    if (spanStart_ + from == IPS_EOF_OFFSET) {
        // The same rule for a run: its first byte goes into a literal record
        // that starts a byte earlier.
        Literal(from, from + 1);
        if (++from == to) return;
    }
    AppendIpsRecordHead(patch_, spanStart_ + from, 0);
    PutBigEndian(patch_, to - from, 2);
    patch_.push_back(span_[from]);
}

std::optional<std::string> IpsMaker::Finish() {
    // A longer target ends with a record that reaches its last byte, even a zero.
    if (!beyondReach_ && targetSize_ > sourceSize_ && (!open_ || spanEnd_ < targetSize_)) {
        Changed(targetSize_ - 1, targetSize_);
    }
    Close();
    if (beyondReach_) return std::nullopt;
    patch_.append(IPS_END);
    if (targetSize_ < sourceSize_) PutBigEndian(patch_, targetSize_, 3);
    return std::move(patch_);
}

std::optional<std::string> MakeIps(std::string_view source, std::string_view target) {
    IpsMaker maker(source.size(), target.size());
    maker.Feed({}, source.substr(0, std::min(source.size(), target.size())), target, 0);
    return maker.Finish();
}

std::variant<PatchFacts, std::string> IpsFormat::Describe(std::string_view patch) const {
    auto read = ReadIpsInfo(patch);
    if (auto* defect = std::get_if<std::string>(&read)) return std::move(*defect);
    const IpsInfo& info = std::get<IpsInfo>(read);
    const auto bytes = [](std::uint64_t size) { return GroupedNumber(static_cast<std::int64_t>(size)) + " bytes"; };
    const auto count = [](std::uint64_t n) { return GroupedNumber(static_cast<std::int64_t>(n)); };
    PatchFacts facts;
    facts.needs.writesTo = info.furthestEnd;
    if (info.truncation) facts.needs.cutTo = *info.truncation;
    facts.lines.push_back("Records: " + count(info.records));
    facts.lines.push_back("Runs: " + count(info.runs));
    facts.lines.push_back("Output length: the larger of the file's length and " + bytes(info.furthestEnd) +
                          (info.truncation ? ", then cut to " + bytes(*info.truncation) : std::string()));
    facts.lines.push_back("Truncation: " + (info.truncation ? bytes(*info.truncation) : std::string("none")));
    return facts;
}

std::optional<ByteRanges> IpsFormat::WrittenRanges(std::string_view patch, std::uint64_t joinGap) const {
    auto ranges = IpsWriteRanges(patch);
    auto* found = std::get_if<ByteRanges>(&ranges);
    if (found == nullptr) return std::nullopt;
    return MergedRanges(std::move(*found), joinGap);
}

FormatApplyResult ApplyIpsToSink(std::string_view patch, const ByteSource& source, ByteSink& sink,
                                 const WorkProgress& progress) {
    auto read = ReadIpsInfo(patch);
    if (auto* defect = std::get_if<std::string>(&read)) return FormatApplyResult::Defect(std::move(*defect));
    const auto checked = CheckedOutputSize(std::get<IpsInfo>(read), source.Size());
    if (const auto* defect = std::get_if<std::string>(&checked)) return FormatApplyResult::Defect(*defect);
    const std::uint64_t size = std::get<std::uint64_t>(checked);
    // Records write anywhere in any order: the output is built whole, in the
    // sink's own memory when it lends it (a step of patches applied in a
    // row), else in memory of its own that the file's bytes are read into.
    sink.Expect(size);
    if (size == 0) return {};
    if (const std::span<char> room = sink.Room(static_cast<std::size_t>(size)); room.size() == size) {
        const std::size_t kept = source.ReadAt(0, room.data(), static_cast<std::size_t>(std::min(size, source.Size())));
        std::memset(room.data() + kept, 0, room.size() - kept);
        if (!WriteRecords(patch, room.data(), size, progress)) {
            sink.Keep(0);
            return FormatApplyResult::Cancel();
        }
        sink.Keep(room.size());
        return {};
    } else if (!room.empty()) {
        sink.Keep(0);
    }
    std::string bytes;
    ReserveImage(bytes, static_cast<std::size_t>(source.Size()));
    bytes.resize(static_cast<std::size_t>(source.Size()));
    source.ReadAt(0, bytes.data(), bytes.size());
    PatchOutput built = ApplyIpsOnto(patch, std::move(bytes), progress);
    switch (built.status) {
        case Status::Cancelled: return FormatApplyResult::Cancel();
        case Status::Refused: return FormatApplyResult::Defect(std::move(built.refusal.words));
        case Status::Done: break;
    }
    for (std::size_t at = 0; at < built.bytes.size(); at += STREAM_PIECE) {
        sink.Write(std::string_view(built.bytes).substr(at, STREAM_PIECE));
    }
    return {};
}

FormatApplyResult IpsFormat::Apply(std::string_view patch, const ByteSource& source, ByteSink& sink,
                                   const FormatApplyOptions&, const WorkProgress& progress) const {
    return ApplyIpsToSink(patch, source, sink, progress);
}

FormatMakeResult IpsFormat::Make(const ByteSource& source, const ByteSource& target, ByteSink& patch,
                                 const FormatMakeOptions&, const WorkProgress&) const {
    // Block by block: only a few blocks are held. Blocks this size stay in the
    // processor's cache between the read and the comparison.
    constexpr std::size_t BLOCK = 1 << 16;
    const std::uint64_t sourceSize = source.Size();
    const std::uint64_t targetSize = target.Size();
    IpsMaker maker(sourceSize, targetSize);
    std::string original(BLOCK, '\0');
    std::string blocks[2] = {std::string(BLOCK, '\0'), std::string(BLOCK, '\0')};
    std::string_view previous;
    for (std::uint64_t base = 0; base < targetSize; base += BLOCK) {
        std::string& block = blocks[base / BLOCK % 2];
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, targetSize - base));
        const auto sourceWanted =
            base < sourceSize ? static_cast<std::size_t>(std::min<std::uint64_t>(wanted, sourceSize - base)) : 0;
        target.ReadAt(base, block.data(), wanted);
        source.ReadAt(base, original.data(), sourceWanted);
        const std::string_view current(block.data(), wanted);
        maker.Feed(previous, std::string_view(original.data(), sourceWanted), current, base);
        previous = current;
    }
    std::optional<std::string> made = maker.Finish();
    if (!made) return FormatMakeResult::Refuse(IPS_BEYOND_REACH_TEXT);
    patch.Write(*made);
    return {};
}

std::optional<std::string> IpsFormat::RefuseMakeSizes(std::uint64_t sourceSize, std::uint64_t targetSize) const {
    if (IpsCanReachSize(sourceSize, targetSize, IPS_REACH, IPS_MAX_RECORD)) return std::nullopt;
    return std::string(IPS_BEYOND_REACH_TEXT);
}

std::variant<ByteRanges, std::string> IpsWriteRanges(std::string_view patch) {
    ByteRanges ranges;
    const auto problem = ForEachIpsRecord(patch, [&](const IpsRecord& record) {
        if (record.length > 0) ranges.push_back({record.offset, record.offset + record.length});
    });
    if (problem) return *problem;
    return MergedRanges(std::move(ranges));
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "patch/ips.h"

#include "common/number_text.h"
#include "patch/patch_limits.h"

#include <algorithm>
#include <bit>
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
        if (left < offsetSize + 2) return RecordPlace(number, at) + " runs past the end of the patch";
        Record record;
        record.offset = BigEndian(patch, at, offsetSize);
        const auto size = static_cast<std::uint32_t>(BigEndian(patch, at + offsetSize, 2));
        const std::size_t start = at;
        at += offsetSize + 2;
        if (size == 0) {
            if (patch.size() - at < 3) return RecordPlace(number, start) + " runs past the end of the patch";
            record.run = true;
            record.length = static_cast<std::uint32_t>(BigEndian(patch, at, 2));
            record.fill = patch[at + 2];
            at += 3;
            record.dataAt = at;
            if (record.length == 0) return RecordPlace(number, start) + " is a run of length 0";
            ++info.runs;
        } else {
            if (patch.size() - at < size) return RecordPlace(number, start) + " runs past the end of the patch";
            record.length = size;
            record.dataAt = at;
            record.data = patch.substr(at, size);
            at += size;
            ++info.records;
        }
        info.furthestEnd = std::max(info.furthestEnd, record.offset + record.length);
        info.written += record.length;
        if (!onRecord(record)) return std::nullopt;
    }
}

// The byte of the source at `i`, zero past its end.
char SourceAt(std::string_view source, std::size_t i) { return i < source.size() ? source[i] : '\0'; }

// Finds changed bytes for the maker. Past the end of the source the target is
// compared with zeros (what a patch's new bytes are), and when the target is
// longer its last byte always counts as changed, so that a record reaches it.
class ChangeFinder {
public:
    ChangeFinder(std::string_view source, std::string_view target) : source_(source), target_(target) {}

    bool Changed(std::size_t i) const {
        return target_[i] != SourceAt(source_, i) || (i + 1 == target_.size() && target_.size() > source_.size());
    }

    // The first changed position at or after `from`, or the target's length.
    std::size_t NextChange(std::size_t from) const {
        const std::size_t n = target_.size();
        const std::size_t common = std::min(source_.size(), n);
        std::size_t i = from;
        // Eight bytes at a time: most of a hacked image is unchanged.
        for (; i + 8 <= common; i += 8) {
            std::uint64_t a;
            std::uint64_t b;
            std::memcpy(&a, source_.data() + i, 8);
            std::memcpy(&b, target_.data() + i, 8);
            if (a != b) break;
        }
        for (; i < common; ++i) {
            if (source_[i] != target_[i]) return i;
        }
        // The last byte is left to the byte loop: it may count as changed.
        for (; i + 8 < n; i += 8) {
            std::uint64_t b;
            std::memcpy(&b, target_.data() + i, 8);
            if (b != 0) break;
        }
        for (; i < n; ++i) {
            if (Changed(i)) return i;
        }
        return n;
    }

    // The first unchanged position at or after `from`, or the target's length.
    std::size_t NextSame(std::size_t from) const {
        std::size_t i = from;
        while (i < target_.size() && Changed(i)) ++i;
        return i;
    }

private:
    std::string_view source_;
    std::string_view target_;
};

// Writes the records that set [start, end) of the output to the target's bytes.
class IpsWriter {
public:
    explicit IpsWriter(std::string_view target) : target_(target) { out_.append(IPS_MAGIC); }

    // A stretch of changed bytes: long repeats of one byte become runs.
    void Stretch(std::size_t start, std::size_t end) {
        std::size_t literal = start;
        std::size_t i = start;
        while (i < end) {
            std::size_t j = i + 1;
            while (j < end && target_[j] == target_[i] && j - i < IPS_MAX_RECORD) ++j;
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

    std::string Finish(std::size_t sourceSize) {
        out_.append(IPS_END);
        if (target_.size() < sourceSize) PutBigEndian(out_, target_.size(), 3);
        return std::move(out_);
    }

private:
    void Header(std::size_t offset, std::size_t size) {
        PutBigEndian(out_, offset, 3);
        PutBigEndian(out_, size, 2);
    }

    void Literal(std::size_t start, std::size_t end) {
        while (start < end) {
            // A record cannot start where its offset would read as "EOF": it
            // starts one byte earlier, repeating the target's byte there.
            if (start == IPS_EOF_OFFSET) --start;
            const std::size_t size = std::min<std::size_t>(IPS_MAX_RECORD, end - start);
            Header(start, size);
            out_.append(target_.substr(start, size));
            start += size;
        }
    }

    void Run(std::size_t start, std::size_t end) {
        if (start == IPS_EOF_OFFSET) {
            // The same rule for a run: its first byte goes into a literal
            // record that starts a byte earlier.
            Literal(start - 1, start + 1);
            if (++start == end) return;
        }
        Header(start, 0);
        PutBigEndian(out_, end - start, 2);
        out_.push_back(target_[start]);
    }

    std::string_view target_;
    std::string out_;
};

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

std::uint64_t IpsOutputSize(const IpsInfo& info, std::uint64_t inputSize) {
    const std::uint64_t size = std::max(inputSize, info.furthestEnd);
    return info.truncation ? std::min<std::uint64_t>(size, *info.truncation) : size;
}

PatchOutput ApplyIps(std::string_view patch, std::string_view source, const WorkProgress& progress) {
    PatchOutput output;
    IpsInfo info;
    if (auto defect = WalkIps(patch, info, [](const Record&) { return true; })) {
        output.status = PatchOutput::Status::Defective;
        output.defect = std::move(*defect);
        return output;
    }
    const std::uint64_t size = IpsOutputSize(info, source.size());
    if (size > MaxOutputSize(source.size(), info.written)) {
        output.status = PatchOutput::Status::Defective;
        output.defect = "the patch would make a file of " + GroupedNumber(static_cast<std::int64_t>(size)) +
                        " bytes, far more than its records fill";
        return output;
    }
    std::string& out = output.bytes;
    out.resize(size);
    std::memcpy(out.data(), source.data(), std::min<std::uint64_t>(size, source.size()));
    std::uint64_t done = 0;
    bool cancelled = progress && !progress(0, static_cast<std::int64_t>(patch.size()));
    if (!cancelled) {
        WalkIps(patch, info, [&](const Record& record) {
            // Records past a truncation length write nothing that is kept.
            if (record.offset < size) {
                const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(record.length, size - record.offset));
                char* to = out.data() + record.offset;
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
    if (cancelled) {
        output.status = PatchOutput::Status::Cancelled;
        output.bytes.clear();
    }
    return output;
}

std::optional<std::string> MakeIps(std::string_view source, std::string_view target) {
    // A longer target is reached by records, a shorter one by the 3-byte
    // truncation length, which cannot say 16 MiB.
    if (target.size() > source.size() && target.size() > IPS_REACH) return std::nullopt;
    if (target.size() < source.size() && target.size() >= IPS_REACH) return std::nullopt;
    const ChangeFinder changes(source, target);
    IpsWriter writer(target);
    std::size_t start = changes.NextChange(0);
    while (start < target.size()) {
        std::size_t end = changes.NextSame(start);
        std::size_t next = changes.NextChange(end);
        while (next < target.size() && next - end < JOIN_GAP) {
            end = changes.NextSame(next);
            next = changes.NextChange(end);
        }
        if (end > IPS_REACH) return std::nullopt;
        writer.Stretch(start, end);
        start = next;
    }
    return writer.Finish(source.size());
}

}  // namespace quibo

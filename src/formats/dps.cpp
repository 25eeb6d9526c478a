// SPDX-License-Identifier: MIT
#include "formats/dps.h"

#include "common/number_text.h"
#include "formats/byte_reader.h"
#include "formats/patch_limits.h"
#include "formats/record_overlay.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

namespace quibo {
namespace {

constexpr std::size_t COPY_SIZE = 1 + 4 + 4 + 4;  // mode, output offset, image offset, length
constexpr std::size_t DATA_HEAD_SIZE = 1 + 4 + 4;  // mode, output offset, length

std::string Number(std::uint64_t n) { return GroupedNumber(static_cast<std::int64_t>(n)); }

// A text field as DPS keeps it: the text, then zeros to the field's end.
bool IsTextField(std::string_view field) {
    const std::size_t end = field.find('\0');
    const std::string_view text = field.substr(0, end);
    const bool printable = std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    return printable && (end == std::string_view::npos ||
                         field.find_first_not_of('\0', end) == std::string_view::npos);
}

}  // namespace

std::variant<DpsInfo, std::string> ReadDps(std::string_view patch) {
    ByteReader reader(patch);
    if (patch.size() < DPS_HEAD_SIZE) {
        return "it is " + Number(patch.size()) + " bytes long, shorter than the " + Number(DPS_HEAD_SIZE) +
               "-byte header every DPS patch starts with";
    }
    DpsInfo info;
    info.name = FieldText(*reader.Bytes(DPS_TEXT_SIZE));
    info.author = FieldText(*reader.Bytes(DPS_TEXT_SIZE));
    info.version = FieldText(*reader.Bytes(DPS_TEXT_SIZE));
    info.flag = *reader.U8();
    info.formatVersion = *reader.U8();
    info.sourceSize = *reader.Le(4);
    for (std::uint64_t number = 1; !reader.AtEnd(); ++number) {
        const std::string which = "record " + Number(number);
        const std::uint8_t mode = *reader.U8();
        DpsRecord record;
        const auto offset = reader.Le(4);
        if (mode == DPS_COPY) {
            const auto from = reader.Le(4);
            const auto length = reader.Le(4);
            if (!offset || !from || !length) return "it ends inside " + which;
            record = DpsRecord{*offset, *length, true, *from, {}};
        } else if (mode == DPS_DATA) {
            const auto length = reader.Le(4);
            if (!offset || !length) return "it ends inside " + which;
            const auto data = reader.Bytes(static_cast<std::size_t>(*length));
            if (!data) return which + " claims " + Number(*length) + " bytes, but the patch ends first";
            record = DpsRecord{*offset, *length, false, 0, *data};
            info.carried += *length;
        } else {
            return which + " is of mode " + std::to_string(mode) + ", which DPS does not have";
        }
        info.outputSize = std::max(info.outputSize, record.offset + record.length);
        info.records.push_back(record);
    }
    return info;
}

bool LooksLikeDps(std::string_view head, std::optional<std::uint64_t> size) {
    if (head.size() < DPS_HEAD_SIZE + 1) return false;
    for (std::size_t field = 0; field < 3; ++field) {
        if (!IsTextField(head.substr(field * DPS_TEXT_SIZE, DPS_TEXT_SIZE))) return false;
    }
    if (head[0] == '\0') return false;  // a patch without a name, or a file of zeros
    const auto mode = static_cast<std::uint8_t>(head[DPS_HEAD_SIZE]);
    if (mode != DPS_COPY && mode != DPS_DATA) return false;
    if (!size) return true;
    if (mode == DPS_COPY) return DPS_HEAD_SIZE + COPY_SIZE <= *size;
    if (head.size() < DPS_HEAD_SIZE + DATA_HEAD_SIZE) return DPS_HEAD_SIZE + DATA_HEAD_SIZE <= *size;
    return DPS_HEAD_SIZE + DATA_HEAD_SIZE + LeAt(head.substr(DPS_HEAD_SIZE + 5), 4) <= *size;
}

namespace {

// What is wrong with the records beside an image of `sourceSize` bytes, or nothing.
std::optional<std::string> RecordsOutOfReach(const DpsInfo& info, std::uint64_t sourceSize, const char* file) {
    for (std::size_t i = 0; i < info.records.size(); ++i) {
        const DpsRecord& record = info.records[i];
        if (record.copy && record.from + record.length > sourceSize) {
            return "record " + Number(i + 1) + " copies " + Number(record.length) + " bytes from byte " +
                   Number(record.from) + " of " + file + ", which is " + Number(sourceSize) + " bytes long";
        }
    }
    return std::nullopt;
}

class Dps final : public PatchFormat {
public:
    std::variant<PatchFacts, std::string> Describe(std::string_view patch) const override {
        auto read = ReadDps(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return *defect;
        const DpsInfo& info = std::get<DpsInfo>(read);
        if (auto problem = RecordsOutOfReach(info, info.sourceSize, "the file it was made for")) return *problem;
        PatchFacts facts;
        facts.needs.sourceSize = info.sourceSize;
        facts.needs.targetSize = info.outputSize;
        std::vector<OverlayRecord> writes;
        std::uint64_t copies = 0;
        for (const DpsRecord& record : info.records) {
            writes.push_back({record.offset, record.length});
            copies += record.copy ? 1 : 0;
        }
        facts.needs.writes = OverlayWrites(writes);
        const auto text = [](const std::string& value) { return value.empty() ? std::string() : ShownText(value); };
        facts.AddOwnWords("Name", text(info.name));
        facts.AddOwnWords("Author", text(info.author));
        facts.AddOwnWords("Version", text(info.version));
        facts.lines.push_back(std::string("Stability: ") + (info.flag == 0 ? "stable" : "unstable"));
        facts.lines.push_back("Records: " + Number(info.records.size()) + " (" + Number(copies) +
                              " copied from the file, " + Number(info.records.size() - copies) + " of the patch's own " +
                              Number(info.carried) + " bytes)");
        return facts;
    }

    // Every byte is written (the output starts as zeros) but where the last
    // record over it copies it from its own place in the file.
    std::optional<ByteRanges> WrittenRanges(std::string_view patch, std::uint64_t joinGap) const override {
        auto read = ReadDps(patch);
        if (std::holds_alternative<std::string>(read)) return std::nullopt;
        const DpsInfo& info = std::get<DpsInfo>(read);
        // From the last record back, each byte is decided by the first record met over it.
        std::map<std::uint64_t, std::uint64_t> decided;  // begin -> end, apart and sorted
        ByteRanges kept;
        for (auto record = info.records.rbegin(); record != info.records.rend(); ++record) {
            const bool same = record->copy && record->from == record->offset;
            std::uint64_t at = record->offset;
            const std::uint64_t end = record->offset + record->length;
            // The parts of [at, end) no later record decided.
            auto next = decided.upper_bound(at);
            if (next != decided.begin() && std::prev(next)->second > at) at = std::prev(next)->second;
            while (at < end) {
                const std::uint64_t until = next != decided.end() ? std::min(end, next->first) : end;
                if (same && at < until) kept.push_back({at, until});
                if (next == decided.end() || next->first >= end) break;
                at = std::max(at, next->second);
                ++next;
            }
            // The record's whole range is decided now; joined with what it touches.
            std::uint64_t begin = record->offset, finish = end;
            auto first = decided.lower_bound(begin);
            if (first != decided.begin() && std::prev(first)->second >= begin) --first;
            auto last = first;
            while (last != decided.end() && last->first <= finish) {
                begin = std::min(begin, last->first);
                finish = std::max(finish, last->second);
                ++last;
            }
            decided.erase(first, last);
            if (begin < finish) decided.emplace(begin, finish);
        }
        kept = MergedRanges(std::move(kept));
        RangeGatherer written(joinGap);
        std::uint64_t at = 0;
        for (const ByteRange& range : kept) {
            written.Add(at, range.begin);
            at = range.end;
        }
        written.Add(at, info.outputSize);
        return written.Take();
    }

    // The output starts as zeros and holds only what the records put there,
    // a later record over an earlier one: records may come in any order.
    FormatApplyResult Apply(std::string_view patch, const ByteSource& source, ByteSink& sink, const FormatApplyOptions&,
                            const WorkProgress& progress) const override {
        auto read = ReadDps(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return FormatApplyResult::Defect(*defect);
        const DpsInfo& info = std::get<DpsInfo>(read);
        // A copy past the file the patch says it was made for is a defect of
        // the patch; past the file given, that file is the wrong one.
        if (auto problem = RecordsOutOfReach(info, info.sourceSize, "the file it was made for")) return FormatApplyResult::Defect(*problem);
        if (auto problem = RecordsOutOfReach(info, source.Size(), "the file")) return FormatApplyResult::Mismatch("is not the file this patch is for: " + *problem);
        if (info.outputSize > MaxOutputSize(source.Size(), info.carried)) {
            return FormatApplyResult::Defect(ClaimsTooMuchText(info.outputSize));
        }
        std::string output(static_cast<std::size_t>(info.outputSize), '\0');
        const auto total = static_cast<std::int64_t>(info.records.size() + 1);
        for (std::size_t i = 0; i < info.records.size(); ++i) {
            const DpsRecord& record = info.records[i];
            char* at = output.data() + record.offset;
            if (record.copy) {
                for (std::uint64_t done = 0; done < record.length;) {
                    const std::size_t got =
                        source.ReadAt(record.from + done, at + done, static_cast<std::size_t>(record.length - done));
                    if (got == 0) return FormatApplyResult::Mismatch("ended before the bytes the patch copies from it");
                    done += got;
                }
            } else {
                std::copy(record.data.begin(), record.data.end(), at);
            }
            if (progress && !progress(static_cast<std::int64_t>(i + 1), total)) return FormatApplyResult::Cancel();
        }
        for (std::size_t at = 0; at < output.size(); at += STREAM_PIECE) {
            sink.Write(std::string_view(output).substr(at, STREAM_PIECE));
        }
        return {};
    }

    std::optional<std::string> RefuseMakeSizes(std::uint64_t sourceSize, std::uint64_t targetSize) const override {
        if (sourceSize > 0xFFFFFFFFu || targetSize > 0xFFFFFFFFu) {
            return std::string("A DPS patch can make files of up to 4 GiB only.");
        }
        return std::nullopt;
    }

    // Position by position: what stands where it stood is copied from the
    // file, zeros are left to the output's own, and the rest the patch
    // carries. A stretch shorter than a copy record costs goes with the bytes
    // around it.
    FormatMakeResult Make(const ByteSource& source, const ByteSource& target, ByteSink& patch,
                          const FormatMakeOptions& options, const WorkProgress&) const override {
        if (auto refused = RefuseMakeSizes(source.Size(), target.Size())) return FormatMakeResult::Refuse(*refused);
        const std::string_view from = WholeView(source);
        const std::string_view to = WholeView(target);
        std::string out;
        out += PaddedField(FieldValue(options.fields, "title"), DPS_TEXT_SIZE, '\0');
        out += PaddedField(FieldValue(options.fields, "author"), DPS_TEXT_SIZE, '\0');
        out += PaddedField(FieldValue(options.fields, "version"), DPS_TEXT_SIZE, '\0');
        out.push_back(0);  // stable
        out.push_back(0);  // the format's version
        AppendLe(out, from.size(), 4);
        // The target as stretches of one kind: as it stood in the file, zeros, or other bytes.
        enum class Kind { Same, Zero, Other };
        const auto kindAt = [&](std::size_t i) {
            if (i < from.size() && from[i] == to[i]) return Kind::Same;
            return to[i] == '\0' ? Kind::Zero : Kind::Other;
        };
        struct Stretch {
            std::size_t begin, end;
            bool copied, carried;
        };
        std::vector<Stretch> stretches;
        for (std::size_t i = 0; i < to.size();) {
            const Kind kind = kindAt(i);
            std::size_t end = i + 1;
            while (end < to.size() && kindAt(end) == kind) ++end;
            // A stretch shorter than the record it would need goes with the bytes around it.
            if (kind == Kind::Same && end - i >= COPY_SIZE) {
                stretches.push_back({i, end, true, false});
            } else if (kind == Kind::Zero && end - i > DATA_HEAD_SIZE) {
                // Zeros are the output's own, but its last byte is written: it sets the output's length.
                if (end == to.size()) {
                    stretches.push_back({end - 1, end, false, true});
                }
            } else {
                stretches.push_back({i, end, false, true});
            }
            i = end;
        }
        for (std::size_t s = 0; s < stretches.size();) {
            const Stretch& first = stretches[s];
            if (first.copied) {
                out.push_back(static_cast<char>(DPS_COPY));
                AppendLe(out, first.begin, 4);
                AppendLe(out, first.begin, 4);
                AppendLe(out, first.end - first.begin, 4);
                ++s;
                continue;
            }
            // Carried stretches that touch are one record.
            std::size_t end = first.end;
            std::size_t next = s + 1;
            while (next < stretches.size() && stretches[next].carried && stretches[next].begin == end) end = stretches[next++].end;
            out.push_back(static_cast<char>(DPS_DATA));
            AppendLe(out, first.begin, 4);
            AppendLe(out, end - first.begin, 4);
            out.append(to.substr(first.begin, end - first.begin));
            s = next;
        }
        patch.Write(out);
        return {};
    }
};

}  // namespace

const PatchFormat& DpsFormat() {
    static const Dps format;
    return format;
}

}  // namespace quibo

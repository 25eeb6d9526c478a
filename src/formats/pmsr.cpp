// SPDX-License-Identifier: MIT
#include "formats/pmsr.h"

#include "common/number_text.h"
#include "formats/byte_reader.h"
#include "formats/ips.h"
#include "formats/patch_limits.h"
#include "formats/record_overlay.h"

#include <algorithm>

namespace quibo {

// The chunk count and each chunk's offset and length are 32-bit big-endian
// numbers, as the magic read as one is: Star Rod writes what the N64 reads.
std::variant<PmsrInfo, std::string> ReadPmsr(std::string_view patch) {
    ByteReader reader(patch);
    const auto magic = reader.Bytes(PMSR_MAGIC.size());
    if (!magic || *magic != PMSR_MAGIC) return std::string("it does not start with \"PMSR\"");
    const auto count = reader.Be(4);
    if (!count) return std::string("it ends before its count of chunks");
    // Each chunk takes at least its head: a count the patch cannot hold is refused before anything is kept.
    if (*count > reader.Left() / PMSR_CHUNK_HEAD_SIZE) {
        return "it claims " + GroupedNumber(static_cast<std::int64_t>(*count)) + " chunks, more than its " +
               GroupedNumber(static_cast<std::int64_t>(patch.size())) + " bytes can hold";
    }
    PmsrInfo info;
    info.chunks.reserve(static_cast<std::size_t>(*count));
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto offset = reader.Be(4);
        const auto length = reader.Be(4);
        if (!offset || !length) return "it ends inside the head of chunk " + GroupedNumber(static_cast<std::int64_t>(i + 1));
        const auto data = reader.Bytes(static_cast<std::size_t>(*length));
        if (!data) {
            return "chunk " + GroupedNumber(static_cast<std::int64_t>(i + 1)) + " claims " +
                   GroupedNumber(static_cast<std::int64_t>(*length)) + " bytes, but the patch ends first";
        }
        info.chunks.push_back(PmsrChunk{*offset, *data});
        info.furthestEnd = std::max(info.furthestEnd, *offset + *length);
        info.written += *length;
    }
    info.trailing = reader.Left();
    return info;
}

namespace {

std::string Number(std::uint64_t n) { return GroupedNumber(static_cast<std::int64_t>(n)); }

std::vector<OverlayRecord> OverlayOf(const PmsrInfo& info) {
    std::vector<OverlayRecord> records;
    records.reserve(info.chunks.size());
    for (const PmsrChunk& chunk : info.chunks) records.push_back({chunk.offset, chunk.data.size(), chunk.data});
    return records;
}

void AppendChunk(std::string& patch, std::uint64_t offset, std::string_view data) {
    AppendBe(patch, offset, 4);
    AppendBe(patch, data.size(), 4);
    patch.append(data);
}

std::string WithCount(std::uint64_t count, const std::string& chunks) {
    std::string patch(PMSR_MAGIC);
    AppendBe(patch, count, 4);
    return patch + chunks;
}

class Pmsr final : public PatchFormat {
public:
    std::variant<PatchFacts, std::string> Describe(std::string_view patch) const override {
        auto read = ReadPmsr(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return *defect;
        const PmsrInfo& info = std::get<PmsrInfo>(read);
        PatchFacts facts;
        facts.needs.writes = OverlayWrites(OverlayOf(info));
        facts.lines.push_back("Chunks: " + Number(info.chunks.size()) + ", " + Number(info.written) + " bytes");
        facts.lines.push_back("Output length: the larger of the file's length and " + Number(info.furthestEnd) +
                              " bytes");
        if (info.trailing != 0) facts.lines.push_back("After the last chunk: " + Number(info.trailing) + " bytes, read by nothing");
        return facts;
    }

    FormatApplyResult Apply(std::string_view patch, const ByteSource& source, ByteSink& sink, const FormatApplyOptions&,
                            const WorkProgress& progress) const override {
        auto read = ReadPmsr(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return FormatApplyResult::Defect(*defect);
        const PmsrInfo& info = std::get<PmsrInfo>(read);
        const std::uint64_t outputSize = std::max(source.Size(), info.furthestEnd);
        if (outputSize > MaxOutputSize(source.Size(), info.written)) return FormatApplyResult::Defect(ClaimsTooMuchText(outputSize));
        if (!StreamOverlay(source, sink, outputSize, OverlayOf(info), progress)) return FormatApplyResult::Cancel();
        return {};
    }

    // Chunks do not wrap IPS runs, and an IPS record cannot start at the
    // offset its end mark spells: such a patch has no IPS form.
    std::optional<std::string> ToIps(std::string_view patch) const override {
        auto read = ReadPmsr(patch);
        if (std::holds_alternative<std::string>(read)) return std::nullopt;
        std::string ips(IPS_MAGIC);
        for (const PmsrChunk& chunk : std::get<PmsrInfo>(read).chunks) {
            for (std::size_t at = 0; at < chunk.data.size(); at += IPS_MAX_RECORD) {
                const std::uint64_t offset = chunk.offset + at;
                if (offset >= IPS_REACH || offset == IPS_EOF_OFFSET) return std::nullopt;
                const std::string_view piece = chunk.data.substr(at, IPS_MAX_RECORD);
                AppendIpsRecordHead(ips, offset, piece.size());
                ips.append(piece);
            }
        }
        return ips + std::string(IPS_END);
    }

    // A truncation length has no PMSR form: a mod never shortens the image.
    std::optional<std::string> FromIps(std::string_view ips) const override {
        auto read = ReadIpsInfo(ips);
        if (std::holds_alternative<std::string>(read) || std::get<IpsInfo>(read).truncation) return std::nullopt;
        std::string chunks;
        std::uint64_t count = 0;
        ForEachIpsRecord(ips, [&](const IpsRecord& record) {
            AppendChunk(chunks, record.offset, record.run ? std::string(record.length, record.fill) : std::string(record.data));
            ++count;
        });
        return WithCount(count, chunks);
    }

    std::optional<std::string> RefuseMakeSizes(std::uint64_t sourceSize, std::uint64_t targetSize) const override {
        if (targetSize < sourceSize) return std::string(PMSR_SHORTER_TEXT);
        if (targetSize > 0xFFFFFFFFu) return std::string("A PMSR patch can make files of up to 4 GiB only.");
        return std::nullopt;
    }

    // A chunk for each stretch of changes, stretches nearer than a chunk's
    // head joined; everything past the original's end is one stretch, as the
    // output reaches only as far as the chunks do.
    FormatMakeResult Make(const ByteSource& source, const ByteSource& target, ByteSink& patch, const FormatMakeOptions&,
                          const WorkProgress&) const override {
        if (auto refused = RefuseMakeSizes(source.Size(), target.Size())) return FormatMakeResult::Refuse(*refused);
        const std::string_view from = WholeView(source);
        const std::string_view to = WholeView(target);
        const auto changed = [&](std::size_t i) { return i >= from.size() || from[i] != to[i]; };
        std::string chunks;
        std::uint64_t count = 0;
        for (std::size_t i = 0; i < to.size();) {
            if (!changed(i)) {
                ++i;
                continue;
            }
            std::size_t end = i + 1;
            for (;;) {
                while (end < to.size() && changed(end)) ++end;
                std::size_t next = end;
                while (next < to.size() && next - end < PMSR_CHUNK_HEAD_SIZE && !changed(next)) ++next;
                if (next == to.size() || next - end >= PMSR_CHUNK_HEAD_SIZE) break;
                end = next;
            }
            AppendChunk(chunks, i, to.substr(i, end - i));
            ++count;
            i = end;
        }
        patch.Write(WithCount(count, chunks));
        return {};
    }
};

}  // namespace

const PatchFormat& PmsrFormat() {
    static const Pmsr format;
    return format;
}

}  // namespace quibo

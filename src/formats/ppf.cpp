// SPDX-License-Identifier: MIT
#include "formats/ppf.h"

#include "common/number_text.h"
#include "formats/byte_reader.h"
#include "formats/patch_limits.h"
#include "formats/record_overlay.h"

#include <algorithm>
#include <iterator>
#include <map>

namespace quibo {
namespace {

constexpr std::size_t MAGIC_SIZE = 5;
constexpr std::size_t PPF2_HEADER = 60;   // magic, encoding, description, file size
// Records of a made patch join changes closer than this: a record's head costs 9 bytes, a gap byte 2 with undo.
constexpr std::size_t JOIN_GAP = 4;
constexpr std::size_t MAX_RECORD = 255;

std::string Bytes(std::uint64_t n) { return GroupedNumber(static_cast<std::int64_t>(n)) + " bytes"; }

// Where the records end: before the FILE_ID.DIZ text, when the patch ends in one.
std::size_t RecordsEnd(std::string_view patch, int version, std::size_t start, std::optional<std::string>& diz) {
    // 2.0 ends the text with a 4-byte length, 3.0 with a 2-byte one; some makers write the
    // other width or none, and the end mark tells which.
    const std::size_t usual = version == 2 ? 4 : 2;
    for (const std::size_t width : {usual, std::size_t{6} - usual, std::size_t{0}}) {
        if (patch.size() < start + PPF_DIZ_BEGIN.size() + PPF_DIZ_END.size() + width) continue;
        const std::size_t endMark = patch.size() - width - PPF_DIZ_END.size();
        if (patch.substr(endMark, PPF_DIZ_END.size()) != PPF_DIZ_END) continue;
        const std::size_t begin = patch.rfind(PPF_DIZ_BEGIN, endMark - PPF_DIZ_BEGIN.size());
        if (begin == std::string_view::npos || begin < start) continue;
        const std::size_t textStart = begin + PPF_DIZ_BEGIN.size();
        diz = std::string(patch.substr(textStart, endMark - textStart));
        return begin;
    }
    return patch.size();
}

}  // namespace

std::variant<PpfInfo, std::string> ReadPpf(std::string_view patch) {
    PpfInfo info;
    if (patch.size() < MAGIC_SIZE + 1 || !patch.starts_with("PPF") || patch[4] != '0' || patch[3] < '1' ||
        patch[3] > '3') {
        return std::string("it does not start with PPF10, PPF20 or PPF30");
    }
    info.version = patch[3] - '0';
    ByteReader reader(patch, MAGIC_SIZE);
    const std::uint8_t encoding = *reader.U8();
    if (encoding != info.version - 1) {
        return "its encoding byte is " + std::to_string(encoding) + ", not " + std::to_string(info.version - 1) +
               " as a PPF " + std::to_string(info.version) + ".0 patch has";
    }
    const auto description = reader.Bytes(PPF_DESCRIPTION_SIZE);
    if (!description) return std::string("it ends inside its description");
    info.description = FieldText(*description);
    if (info.version == 2) {
        info.fileSize = static_cast<std::uint32_t>(reader.Le(4).value_or(0));
        if (reader.Position() < PPF2_HEADER) return std::string("it ends inside its header");
        info.blockCheck = true;
    } else if (info.version == 3) {
        const auto head = reader.Bytes(4);
        if (!head) return std::string("it ends inside its header");
        info.imageType = static_cast<std::uint8_t>((*head)[0]);
        if (info.imageType > 1) return "its image type is " + std::to_string(info.imageType) + ", not 0 (BIN) or 1 (GI)";
        const auto flag = [](char c) { return static_cast<std::uint8_t>(c); };
        if (flag((*head)[1]) > 1 || flag((*head)[2]) > 1) return std::string("its block check or undo flag is neither 0 nor 1");
        info.blockCheck = (*head)[1] == 1;
        info.undo = (*head)[2] == 1;
    }
    if (info.blockCheck) {
        const auto block = reader.Bytes(PPF_BLOCK_SIZE);
        if (!block) return std::string("it ends inside the 1,024-byte block it checks");
        info.block = *block;
    }
    const std::size_t end = RecordsEnd(patch, info.version, reader.Position(), info.diz);
    ByteReader records(patch.substr(0, end), reader.Position());
    const std::size_t offsetWidth = info.version == 3 ? 8 : 4;
    while (!records.AtEnd()) {
        const auto offset = records.Le(offsetWidth);
        const auto length = offset ? records.U8() : std::nullopt;
        if (!length) return "record " + std::to_string(info.records.size() + 1) + " ends inside its head";
        PpfRecord record;
        record.offset = *offset;
        if (*length == 0 && info.version == 1) {
            const auto run = records.Bytes(2);
            if (!run) return "record " + std::to_string(info.records.size() + 1) + " ends inside its run";
            record.run = true;
            record.fill = (*run)[0];
            record.length = static_cast<std::uint8_t>((*run)[1]);
        }
        const auto data = records.Bytes(*length);
        const auto undo = data && info.undo ? records.Bytes(*length) : data;
        if (!data || !undo) return "record " + std::to_string(info.records.size() + 1) + " ends inside its bytes";
        record.data = *data;
        if (!record.run) record.length = *length;
        if (info.undo) record.undo = *undo;
        if (record.offset > MAX_DECLARED_SIZE) {
            return "record " + std::to_string(info.records.size() + 1) + " writes at " + HexText(record.offset) +
                   ", beyond 4 GiB";
        }
        info.furthestEnd = std::max(info.furthestEnd, record.offset + record.length);
        info.records.push_back(record);
    }
    return info;
}

std::optional<std::string> PpfMismatch(const PpfInfo& info, const ByteSource& file) {
    if (info.fileSize && file.Size() != *info.fileSize) {
        return "is probably not the file this patch was made for: the patch is for an image of " + Bytes(*info.fileSize) +
               ", and it has " + Bytes(file.Size()) + ".";
    }
    if (info.blockCheck) {
        const std::uint64_t at = info.BlockOffset();
        if (file.Size() < at + PPF_BLOCK_SIZE || ReadPadded(file, at, PPF_BLOCK_SIZE) != info.block) {
            return "is probably not the file this patch was made for: its 1,024 bytes at offset " + HexText(at) +
                   "h differ from the block the patch checks (PPF block check).";
        }
    }
    return std::nullopt;
}

bool PpfIsPatched(const PpfInfo& info, const ByteSource& file) {
    if (!info.undo) return false;
    // Where records overlap, the file holds the later one's bytes: look from
    // the last record back, each byte where no later record wrote.
    std::map<std::uint64_t, std::uint64_t> later;  // written ranges, start to end
    const auto writtenLater = [&](std::uint64_t at) {
        auto next = later.upper_bound(at);
        return next != later.begin() && std::prev(next)->second > at;
    };
    bool changes = false;
    for (auto record = info.records.rbegin(); record != info.records.rend(); ++record) {
        if (record->data.empty()) continue;  // undo data never comes with runs
        if (record->offset + record->data.size() > file.Size()) return false;
        const std::string bytes = ReadPadded(file, record->offset, record->data.size());
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            if (writtenLater(record->offset + k)) continue;
            if (bytes[k] != record->data[k]) return false;
            changes = changes || record->data[k] != record->undo[k];
        }
        auto& end = later[record->offset];
        end = std::max(end, record->offset + record->data.size());
    }
    return changes;
}

std::optional<std::string> MakePpf(std::string_view source, std::string_view target, std::string_view description) {
    MemorySink sink;
    if (!WritePpf(source, target, description, sink)) return std::nullopt;
    return sink.Take();
}

bool WritePpf(std::string_view source, std::string_view target, std::string_view description, ByteSink& sink) {
    if (target.size() < source.size()) return false;
    PieceWriter out(sink);
    std::string& patch = out.Bytes();
    patch = "PPF30";
    patch.push_back('\x02');
    patch += PaddedField(description, PPF_DESCRIPTION_SIZE, ' ');
    const bool block = source.size() >= PPF_BIN_BLOCK_OFFSET + PPF_BLOCK_SIZE;
    patch.push_back('\0');                 // a BIN image
    patch.push_back(block ? '\1' : '\0');  // the block check
    patch.push_back('\1');                 // undo data
    patch.push_back('\0');
    if (block) patch.append(source.substr(PPF_BIN_BLOCK_OFFSET, PPF_BLOCK_SIZE));
    const auto sourceAt = [&](std::size_t i) { return i < source.size() ? source[i] : '\0'; };
    // A PPF output is as long as its furthest record: a longer target's last
    // byte is written even when it is a zero, the byte past the source's end reads as.
    const auto differs = [&](std::size_t k) {
        return sourceAt(k) != target[k] || (k + 1 == target.size() && target.size() > source.size());
    };
    std::size_t i = 0;
    while (i < target.size()) {
        if (!differs(i)) {
            ++i;
            continue;
        }
        // A record from i: its changed bytes and the short equal gaps between them.
        std::size_t end = i + 1;
        std::size_t scan = end;
        while (scan < target.size() && scan - i < MAX_RECORD) {
            if (differs(scan)) {
                end = scan + 1;
            } else if (scan - end >= JOIN_GAP) {
                break;
            }
            ++scan;
        }
        AppendLe(patch, i, 8);
        patch.push_back(static_cast<char>(end - i));
        patch.append(target.substr(i, end - i));
        for (std::size_t k = i; k < end; ++k) patch.push_back(sourceAt(k));
        i = end;
        out.Pass();
    }
    out.Finish();
    return true;
}

namespace {

// Whether the patch makes the file longer, as far as it tells: PPF never
// shortens a file, so its undo data cannot take such a patch back to the
// original's length. PPF 2.0 names the original's size; otherwise a record
// that reaches the furthest end and whose undo bytes are all zero is taken
// for bytes past the original's end (zeros in the original then give up a
// take-back, never a wrong one).
bool Grows(const PpfInfo& info) {
    if (info.fileSize) return info.furthestEnd > *info.fileSize;
    return std::any_of(info.records.begin(), info.records.end(), [&](const PpfRecord& record) {
        return !record.undo.empty() && record.offset + record.length == info.furthestEnd &&
               record.undo.find_first_not_of('\0') == std::string_view::npos;
    });
}

class Ppf final : public PatchFormat {
public:
    std::variant<PatchFacts, std::string> Describe(std::string_view patch) const override {
        auto read = ReadPpf(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return *defect;
        const PpfInfo& info = std::get<PpfInfo>(read);
        PatchFacts facts;
        facts.needs.reversible = info.undo && !Grows(info);
        if (info.blockCheck) facts.needs.otherChecks.push_back("PPF block check");
        if (info.fileSize) facts.needs.otherChecks.push_back("PPF image size");
        std::vector<OverlayRecord> overlay;
        for (const PpfRecord& record : info.records) {
            overlay.push_back({record.offset, record.length, record.data, record.fill, record.run});
        }
        facts.needs.writes = OverlayWrites(overlay);
        facts.needs.writesTo = info.furthestEnd;
        facts.lines.push_back("Version: " + std::to_string(info.version) + ".0");
        facts.AddOwnWords("Description", info.description.empty() ? std::string() : ShownText(info.description));
        if (info.version == 3) facts.lines.push_back(std::string("Image type: ") + (info.imageType == 1 ? "GI (PrimoDVD)" : "BIN"));
        std::string checks;
        if (info.fileSize) checks = "image size " + Bytes(*info.fileSize);
        if (info.blockCheck) {
            checks += (checks.empty() ? "" : ", ") + std::string("1,024-byte block at offset ") + HexText(info.BlockOffset()) + "h";
        }
        facts.lines.push_back("Checks: " + (checks.empty() ? std::string("none") : checks));
        facts.lines.push_back(std::string("Undo data: ") + (info.undo ? "yes" : "no"));
        facts.lines.push_back("Records: " + GroupedNumber(static_cast<std::int64_t>(info.records.size())));
        facts.AddOwnWords("FILE_ID.DIZ", info.diz ? ShownText(*info.diz) : std::string());
        return facts;
    }

    std::optional<std::string> CheckAgainst(std::string_view patch, const ByteSource& file) const override {
        auto read = ReadPpf(patch);
        if (std::holds_alternative<std::string>(read)) return std::nullopt;  // Describe has refused it
        return PpfMismatch(std::get<PpfInfo>(read), file);
    }

    bool IsItsOutput(std::string_view patch, const ByteSource& file) const override {
        auto read = ReadPpf(patch);
        return std::holds_alternative<PpfInfo>(read) && PpfIsPatched(std::get<PpfInfo>(read), file);
    }

    FormatApplyResult Apply(std::string_view patch, const ByteSource& source, ByteSink& sink,
                            const FormatApplyOptions& options, const WorkProgress& progress) const override {
        auto read = ReadPpf(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return FormatApplyResult::Defect(*defect);
        const PpfInfo& info = std::get<PpfInfo>(read);
        FormatApplyResult result;
        if (options.backward && !info.undo) return FormatApplyResult::Defect("it carries no undo data, so it cannot be taken back");
        if (!options.backward) {
            if (auto mismatch = PpfMismatch(info, source)) {
                if (!options.ignoreChecksum) return FormatApplyResult::Mismatch(*mismatch);
                result.notes.push_back(IgnoredCheckNote(*mismatch));
            }
        }
        std::vector<OverlayRecord> overlay;
        std::uint64_t fillable = 0;
        for (const PpfRecord& record : info.records) {
            overlay.push_back({record.offset, record.length, options.backward ? record.undo : record.data, record.fill,
                               record.run});
            fillable += record.length;
        }
        std::uint64_t outputSize = source.Size();
        if (!options.backward) {
            outputSize = std::max(outputSize, info.furthestEnd);
            if (outputSize > MaxOutputSize(source.Size(), fillable)) {
                return FormatApplyResult::Defect("its records write far beyond the end of the file (at " +
                                                 HexText(info.furthestEnd) + "h)");
            }
        } else {
            // Each record's undo bytes are what was there before it, so they go back last record first.
            std::reverse(overlay.begin(), overlay.end());
            // Taken back, the image keeps its size: undo bytes past its end have nothing to restore.
            for (OverlayRecord& record : overlay) {
                if (record.offset >= outputSize) record.length = 0;
                else record.length = std::min(record.length, outputSize - record.offset);
            }
        }
        if (!StreamOverlay(source, sink, outputSize, overlay, progress)) return FormatApplyResult::Cancel();
        return result;
    }

    FormatMakeResult Make(const ByteSource& source, const ByteSource& target, ByteSink& patch,
                          const FormatMakeOptions& options, const WorkProgress&) const override {
        if (!WritePpf(WholeView(source), WholeView(target), FieldValue(options.fields, "description"), patch)) {
            return FormatMakeResult::Refuse(PPF_SHORTER_TEXT);
        }
        return {};
    }
};

}  // namespace

const PatchFormat& PpfFormat() {
    static const Ppf format;
    return format;
}

}  // namespace quibo

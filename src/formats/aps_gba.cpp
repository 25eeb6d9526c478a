// SPDX-License-Identifier: MIT
#include "formats/aps_gba.h"

#include "common/number_text.h"
#include "common/parallel.h"
#include "formats/byte_reader.h"
#include "formats/patch_limits.h"
#include "formats/record_overlay.h"

#include <algorithm>
#include <array>

namespace quibo {
namespace {

constexpr std::string_view MAGIC = "APS1";

// Tables for sixteen bytes at a time (8 KiB, within the first-level cache):
// table[k][b] is the CRC register after byte b and then k zero bytes.
using Crc16Tables = std::array<std::array<std::uint16_t, 256>, 16>;
constexpr Crc16Tables MakeCrc16Tables() {
    Crc16Tables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        tables[0][i] = crc;
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const std::uint16_t previous = tables[k - 1][i];
            tables[k][i] = static_cast<std::uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
        }
    }
    return tables;
}
constexpr Crc16Tables CRC16_TABLES = MakeCrc16Tables();

std::string Number(std::uint64_t n) { return GroupedNumber(static_cast<std::int64_t>(n)); }

// The block's bytes in `file`, zero past its end: a block may reach beyond the shorter file.
std::string BlockOf(const ByteSource& file, std::uint64_t offset) { return ReadPadded(file, offset, APS_GBA_BLOCK); }
std::string BlockOf(std::string_view bytes, std::size_t offset) {
    std::string block(offset < bytes.size() ? bytes.substr(offset, APS_GBA_BLOCK) : std::string_view{});
    block.resize(APS_GBA_BLOCK, '\0');
    return block;
}

// Reads the block at `offset` of `file` into `out` (APS_GBA_BLOCK bytes), zero past the file's end.
void ReadBlockInto(const ByteSource& file, std::uint64_t offset, char* out) {
    std::size_t got = 0;
    while (offset + got < file.Size() && got < APS_GBA_BLOCK) {
        const std::size_t n = file.ReadAt(offset + got, out + got, APS_GBA_BLOCK - got);
        if (n == 0) break;
        got += n;
    }
    std::fill(out + got, out + APS_GBA_BLOCK, '\0');
}

}  // namespace

std::uint16_t Crc16Ccitt(std::string_view bytes) {
    const auto& t = CRC16_TABLES;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    std::uint16_t crc = 0xFFFF;
    for (; left >= 16; left -= 16, p += 16) {
        crc = static_cast<std::uint16_t>(t[15][(crc >> 8) ^ p[0]] ^ t[14][(crc & 0xFF) ^ p[1]] ^ t[13][p[2]] ^
                                         t[12][p[3]] ^ t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^
                                         t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^
                                         t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]]);
    }
    for (; left > 0; --left, ++p) crc = static_cast<std::uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ *p) & 0xFF]);
    return crc;
}

std::variant<ApsGbaInfo, std::string> ReadApsGba(std::string_view patch) {
    if (!patch.starts_with(MAGIC)) return std::string("it does not start with APS1");
    ByteReader reader(patch, MAGIC.size());
    ApsGbaInfo info;
    const auto sourceSize = reader.Le(4);
    const auto targetSize = sourceSize ? reader.Le(4) : std::nullopt;
    if (!targetSize) return std::string("it ends inside its header");
    info.sourceSize = static_cast<std::uint32_t>(*sourceSize);
    info.targetSize = static_cast<std::uint32_t>(*targetSize);
    while (!reader.AtEnd()) {
        const std::string number = std::to_string(info.blocks.size() + 1);
        ApsGbaBlock block;
        const auto offset = reader.Le(4);
        const auto sourceCrc = offset ? reader.Le(2) : std::nullopt;
        const auto targetCrc = sourceCrc ? reader.Le(2) : std::nullopt;
        if (!targetCrc) return "block " + number + " ends inside its head";
        const auto xorBytes = reader.Bytes(APS_GBA_BLOCK);
        if (!xorBytes) return "block " + number + " ends inside its 65,536 bytes";
        block.offset = static_cast<std::uint32_t>(*offset);
        block.sourceCrc = static_cast<std::uint16_t>(*sourceCrc);
        block.targetCrc = static_cast<std::uint16_t>(*targetCrc);
        block.xorBytes = *xorBytes;
        if (block.offset >= std::max(info.sourceSize, info.targetSize)) {
            return "block " + number + " starts at " + HexText(block.offset) + "h, beyond both files";
        }
        info.blocks.push_back(block);
    }
    return info;
}

std::optional<std::string> ApsGbaMismatch(const ApsGbaInfo& info, const ByteSource& file, bool target) {
    // Each block's CRC16 is its own work: the blocks are summed on every core,
    // and the first that differs, in the patch's order, is the one named.
    std::vector<std::uint16_t> actual(info.blocks.size());
    const bool spread = file.ReadsFromAnyThread();
    ForEachPart(info.blocks.size(), [&](std::size_t begin, std::size_t end) {
        std::string block(APS_GBA_BLOCK, '\0');
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint64_t offset = info.blocks[i].offset;
            // A block wholly inside the file is summed where it lies when the file is read
            // here alone; one reaching past the end, or read on many threads, is copied (and padded).
            const std::string_view view = !spread && offset + APS_GBA_BLOCK <= file.Size()
                                              ? file.View(offset, APS_GBA_BLOCK)
                                              : std::string_view{};
            if (view.size() == APS_GBA_BLOCK) {
                actual[i] = Crc16Ccitt(view);
            } else {
                ReadBlockInto(file, offset, block.data());
                actual[i] = Crc16Ccitt(block);
            }
        }
    }, spread, 8);
    for (std::size_t i = 0; i < info.blocks.size(); ++i) {
        const ApsGbaBlock& block = info.blocks[i];
        const std::uint16_t expected = target ? block.targetCrc : block.sourceCrc;
        if (actual[i] != expected) {
            return "is probably not the file this patch was made for: its 64 KiB block at offset " + HexText(block.offset) +
                   "h has CRC16 " + Hex4(actual[i]) + ", and the patch expects " + Hex4(expected) + " (APS block check).";
        }
    }
    return std::nullopt;
}

std::string MakeApsGba(std::string_view source, std::string_view target) {
    std::string patch(MAGIC);
    AppendLe(patch, source.size(), 4);
    AppendLe(patch, target.size(), 4);
    const std::size_t end = std::max(source.size(), target.size());
    for (std::size_t offset = 0; offset < end; offset += APS_GBA_BLOCK) {
        const std::string from = BlockOf(source, offset);
        const std::string to = BlockOf(target, offset);
        if (from == to) continue;
        AppendLe(patch, offset, 4);
        AppendLe(patch, Crc16Ccitt(from), 2);
        AppendLe(patch, Crc16Ccitt(to), 2);
        for (std::size_t i = 0; i < APS_GBA_BLOCK; ++i) patch.push_back(static_cast<char>(from[i] ^ to[i]));
    }
    return patch;
}

namespace {

class ApsGba final : public PatchFormat {
public:
    std::variant<PatchFacts, std::string> Describe(std::string_view patch) const override {
        auto read = ReadApsGba(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return *defect;
        const ApsGbaInfo& info = std::get<ApsGbaInfo>(read);
        PatchFacts facts;
        facts.needs.sourceSize = info.sourceSize;
        facts.needs.targetSize = info.targetSize;
        facts.needs.reversible = true;
        facts.needs.otherChecks.push_back("APS block check");
        std::vector<OverlayRecord> overlay;
        for (const ApsGbaBlock& block : info.blocks) {
            overlay.push_back({block.offset, std::min<std::uint64_t>(APS_GBA_BLOCK, info.targetSize - std::min(info.targetSize, block.offset))});
        }
        facts.needs.writes = OverlayWrites(overlay);
        facts.lines.push_back("Source size: " + Number(info.sourceSize) + " bytes");
        facts.lines.push_back("Target size: " + Number(info.targetSize) + " bytes");
        facts.lines.push_back("Blocks: " + Number(info.blocks.size()) + " of 64 KiB, each checked by CRC16");
        return facts;
    }

    std::optional<std::string> CheckAgainst(std::string_view patch, const ByteSource& file) const override {
        auto read = ReadApsGba(patch);
        if (std::holds_alternative<std::string>(read)) return std::nullopt;
        return ApsGbaMismatch(std::get<ApsGbaInfo>(read), file, false);
    }

    bool IsItsOutput(std::string_view patch, const ByteSource& file) const override {
        auto read = ReadApsGba(patch);
        if (std::holds_alternative<std::string>(read)) return false;
        const ApsGbaInfo& info = std::get<ApsGbaInfo>(read);
        return !info.blocks.empty() && file.Size() == info.targetSize && !ApsGbaMismatch(info, file, true);
    }

    FormatApplyResult Apply(std::string_view patch, const ByteSource& source, ByteSink& sink,
                            const FormatApplyOptions& options, const WorkProgress& progress) const override {
        using Status = FormatApplyResult::Status;
        auto read = ReadApsGba(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return {Status::Defective, *defect, {}};
        const ApsGbaInfo& info = std::get<ApsGbaInfo>(read);
        FormatApplyResult result;
        if (auto mismatch = ApsGbaMismatch(info, source, options.backward)) {
            if (!options.ignoreChecksum) return {Status::Mismatch, *mismatch, {}};
            result.notes.push_back(IgnoredCheckNote(*mismatch));
        }
        const std::uint64_t outputSize = options.backward ? info.sourceSize : info.targetSize;
        if (outputSize > MaxOutputSize(source.Size(), info.blocks.size() * APS_GBA_BLOCK)) {
            return {Status::Defective, ClaimsTooMuchText(outputSize), {}};
        }
        std::vector<OverlayRecord> overlay;
        for (const ApsGbaBlock& block : info.blocks) {
            if (block.offset >= outputSize) continue;
            OverlayRecord record{block.offset, std::min<std::uint64_t>(APS_GBA_BLOCK, outputSize - block.offset), block.xorBytes};
            record.xorOnto = true;
            overlay.push_back(record);
        }
        if (!StreamOverlay(source, sink, outputSize, overlay, progress)) return {Status::Cancelled, {}, {}};
        return result;
    }

    FormatMakeResult Make(const ByteSource& source, const ByteSource& target, ByteSink& patch, const FormatMakeOptions&,
                          const WorkProgress&) const override {
        if (source.Size() > 0xFFFFFFFFu || target.Size() > 0xFFFFFFFFu) {
            return {FormatMakeResult::Status::Refused, "An APS patch can make files of up to 4 GiB only."};
        }
        patch.Write(MakeApsGba(ReadWhole(source),
                               ReadWhole(target)));
        return {};
    }
};

}  // namespace

const PatchFormat& ApsGbaFormat() {
    static const ApsGba format;
    return format;
}

}  // namespace quibo

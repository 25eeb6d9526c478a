// SPDX-License-Identifier: MIT
#include "formats/aps_gba.h"

#include "common/number_text.h"
#include "common/parallel.h"
#include "formats/byte_reader.h"
#include "formats/patch_limits.h"
#include "formats/record_overlay.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace quibo {
namespace {

constexpr std::string_view MAGIC = "APS1";

std::string Number(std::uint64_t n) { return GroupedNumber(static_cast<std::int64_t>(n)); }

// The block's bytes in `bytes`, zero past their end: a block may reach beyond the shorter file.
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

namespace {

std::string MismatchText(const ApsGbaBlock& block, std::uint16_t actual, std::uint16_t expected) {
    return "is probably not the file this patch was made for: its 64 KiB block at offset " + HexText(block.offset) +
           "h has CRC16 " + Hex4(actual) + ", and the patch expects " + Hex4(expected) + " (APS block check).";
}

// Lowers `first` to `index` unless it is lower already.
void LowerTo(std::atomic<std::size_t>& first, std::size_t index) {
    std::size_t seen = first.load();
    while (index < seen && !first.compare_exchange_weak(seen, index)) {
    }
}

}  // namespace

std::optional<std::string> ApsGbaMismatch(const ApsGbaInfo& info, const ByteSource& file, bool target) {
    // Each block's CRC16 is its own work: the blocks are summed on every core,
    // and the first that differs, in the patch's order, is the one named. A
    // part stops at a block past the first that differs so far: every block
    // before that one is still summed, so the first is the one found.
    const std::size_t count = info.blocks.size();
    std::vector<std::uint16_t> actual(count);
    std::atomic<std::size_t> first = count;
    const bool spread = file.ReadsFromAnyThread();
    ForEachPart(count, [&](std::size_t begin, std::size_t end) {
        std::string block(APS_GBA_BLOCK, '\0');
        for (std::size_t i = begin; i < end && i < first.load(std::memory_order_relaxed); ++i) {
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
            if (actual[i] != (target ? info.blocks[i].targetCrc : info.blocks[i].sourceCrc)) {
                LowerTo(first, i);
                break;
            }
        }
    }, spread, 8);
    const std::size_t bad = first.load();
    if (bad == count) return std::nullopt;
    const ApsGbaBlock& block = info.blocks[bad];
    return MismatchText(block, actual[bad], target ? block.targetCrc : block.sourceCrc);
}

std::string MakeApsGba(std::string_view source, std::string_view target) {
    MemorySink sink;
    WriteApsGba(source, target, sink);
    return sink.Take();
}

void WriteApsGba(std::string_view source, std::string_view target, ByteSink& sink) {
    PieceWriter out(sink);
    std::string& patch = out.Bytes();
    patch = MAGIC;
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
        out.Pass();
    }
    out.Finish();
}

namespace {

// The apply of blocks that Apply has read and bounded. Every block's source
// CRC16 is checked before anything is written, and each block's target CRC16
// against what it made: the bytes of a block that lies alone within one piece
// of the output are summed in that piece as it is made (the source's before
// the XOR, the output's after), those of any other block (reaching past the
// output's end or into another piece, or overlapping another block) from the
// source and the patch beforehand.
FormatApplyResult ApplyBlocks(const ApsGbaInfo& info, const ByteSource& source, ByteSink& sink,
                              const FormatApplyOptions& options, const WorkProgress& progress) {
    const std::uint64_t outputSize = options.backward ? info.sourceSize : info.targetSize;
    const std::vector<ApsGbaBlock>& blocks = info.blocks;
    const std::size_t count = blocks.size();
    const auto sourceCrc = [&](std::size_t i) { return options.backward ? blocks[i].targetCrc : blocks[i].sourceCrc; };
    const auto outputCrc = [&](std::size_t i) { return options.backward ? blocks[i].sourceCrc : blocks[i].targetCrc; };
    const bool checkSource = !options.checked;
    std::vector<std::uint16_t> sourceMade(count), outputMade(count);
    // The blocks summed in the pieces of the output (in offset order, for
    // the looks to find), and those summed apart.
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return blocks[a].offset < blocks[b].offset; });
    std::vector<std::size_t> alone, apart;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = order[k];
        const std::uint64_t start = blocks[i].offset, end = start + APS_GBA_BLOCK;
        const bool clear = (k == 0 || blocks[order[k - 1]].offset + APS_GBA_BLOCK <= start) &&
                           (k + 1 == count || end <= blocks[order[k + 1]].offset);
        // Every piece starts at a multiple of OVERLAY_PIECE and ends at one or at the output's end.
        const bool inOnePiece = end <= outputSize && start / OVERLAY_PIECE == (end - 1) / OVERLAY_PIECE;
        (clear && inOnePiece ? alone : apart).push_back(i);
    }
    const bool spread = source.ReadsFromAnyThread();
    ForEachPart(apart.size(), [&](std::size_t begin, std::size_t end) {
        std::string block(APS_GBA_BLOCK, '\0');
        for (std::size_t k = begin; k < end; ++k) {
            const std::size_t i = apart[k];
            ReadBlockInto(source, blocks[i].offset, block.data());
            sourceMade[i] = Crc16Ccitt(block);
            for (std::size_t b = 0; b < APS_GBA_BLOCK; ++b) block[b] = static_cast<char>(block[b] ^ blocks[i].xorBytes[b]);
            outputMade[i] = Crc16Ccitt(block);
        }
    }, spread, 4);
    const auto firstWrong = [&](const std::vector<std::uint16_t>& made, const auto& expected) {
        for (std::size_t i = 0; i < count; ++i) {
            if (made[i] != expected(i)) return i;
        }
        return count;
    };
    // The source checks that fail are named from the file again, the first in the patch's order.
    const auto sourceMismatch = [&] {
        return ApsGbaMismatch(info, source, options.backward)
            .value_or("is probably not the file this patch was made for, or it changed while it was read (APS block check).");
    };
    std::atomic<bool> sourceWrong = false;
    if (checkSource && !options.ignoreChecksum) {
        for (std::size_t i : apart) {
            if (sourceMade[i] != sourceCrc(i)) return FormatApplyResult::Mismatch(sourceMismatch());
        }
    }
    // The blocks summed in the piece from `offset`, `bytes` of it.
    const auto within = [&](std::uint64_t offset, std::string_view bytes, std::vector<std::uint16_t>& made, bool source) {
        auto at = std::lower_bound(alone.begin(), alone.end(), offset,
                                   [&](std::size_t i, std::uint64_t where) { return blocks[i].offset < where; });
        bool right = true;
        for (; at != alone.end() && blocks[*at].offset < offset + bytes.size(); ++at) {
            const std::size_t i = *at;
            made[i] = Crc16Ccitt(bytes.substr(static_cast<std::size_t>(blocks[i].offset - offset), APS_GBA_BLOCK));
            if (source && made[i] != sourceCrc(i)) right = false;
        }
        return right;
    };
    OverlayLooks looks;
    if (checkSource) {
        looks.source = [&](std::uint64_t offset, std::string_view bytes) {
            const bool right = within(offset, bytes, sourceMade, true);
            if (!right) sourceWrong = true;
            return right || options.ignoreChecksum;
        };
    }
    looks.output = [&](std::uint64_t offset, std::string_view bytes) { return within(offset, bytes, outputMade, false); };
    std::vector<OverlayRecord> overlay;
    for (const ApsGbaBlock& block : blocks) {
        if (block.offset >= outputSize) continue;
        OverlayRecord record{block.offset, std::min<std::uint64_t>(APS_GBA_BLOCK, outputSize - block.offset), block.xorBytes};
        record.xorOnto = true;
        overlay.push_back(record);
    }
    FormatApplyResult result;
    const bool done = StreamOverlay(source, sink, outputSize, overlay, progress, looks);
    if (!done) {
        if (sourceWrong && !options.ignoreChecksum) return FormatApplyResult::Mismatch(sourceMismatch());
        return FormatApplyResult::Cancel();
    }
    bool sourceHeld = true;
    if (checkSource) {
        if (const std::size_t i = firstWrong(sourceMade, sourceCrc); i < count) {
            sourceHeld = false;
            result.notes.push_back(IgnoredCheckNote(MismatchText(blocks[i], sourceMade[i], sourceCrc(i))));
        }
    }
    if (const std::size_t i = firstWrong(outputMade, outputCrc); i < count) {
        const std::string made = "applying it gave the 64 KiB block at offset " + HexText(blocks[i].offset) +
                                 "h a CRC16 of " + Hex4(outputMade[i]) + " instead of " + Hex4(outputCrc(i)) +
                                 " as the patch promises";
        if (!options.ignoreChecksum) return FormatApplyResult::Defect(made);
        if (sourceHeld) result.notes.push_back("Applied anyway, as asked (checks ignored): " + made + ".");
    }
    return result;
}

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

    // A block XORs all of its 64 KiB: only its bytes that are not zero change anything.
    std::optional<ByteRanges> WrittenRanges(std::string_view patch, std::uint64_t joinGap) const override {
        auto read = ReadApsGba(patch);
        if (std::holds_alternative<std::string>(read)) return std::nullopt;
        ByteRanges ranges;
        for (const ApsGbaBlock& block : std::get<ApsGbaInfo>(read).blocks) {
            RangeGatherer runs(joinGap);
            for (std::size_t i = 0; i < block.xorBytes.size(); ++i) {
                if (block.xorBytes[i] != 0) runs.Add(block.offset + i, block.offset + i + 1);
            }
            for (const auto& run : runs.Take()) ranges.push_back(run);
        }
        return MergedRanges(std::move(ranges), joinGap);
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
        auto read = ReadApsGba(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return FormatApplyResult::Defect(*defect);
        const ApsGbaInfo& info = std::get<ApsGbaInfo>(read);
        const std::uint64_t outputSize = options.backward ? info.sourceSize : info.targetSize;
        if (outputSize > MaxOutputSize(source.Size(), info.blocks.size() * APS_GBA_BLOCK)) {
            if (!options.checked && !options.ignoreChecksum) {
                if (auto mismatch = ApsGbaMismatch(info, source, options.backward)) return FormatApplyResult::Mismatch(*mismatch);
            }
            return FormatApplyResult::Defect(ClaimsTooMuchText(outputSize));
        }
        return ApplyBlocks(info, source, sink, options, progress);
    }

    FormatMakeResult Make(const ByteSource& source, const ByteSource& target, ByteSink& patch, const FormatMakeOptions&,
                          const WorkProgress&) const override {
        if (source.Size() > 0xFFFFFFFFu || target.Size() > 0xFFFFFFFFu) {
            return FormatMakeResult::Refuse("An APS patch can make files of up to 4 GiB only.");
        }
        WriteApsGba(WholeView(source), WholeView(target), patch);
        return {};
    }
};

}  // namespace

const PatchFormat& ApsGbaFormat() {
    static const ApsGba format;
    return format;
}

}  // namespace quibo

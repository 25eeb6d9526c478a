// SPDX-License-Identifier: MIT
#include "formats/aps_n64.h"

#include "common/number_text.h"
#include "formats/byte_reader.h"
#include "formats/patch_limits.h"
#include "formats/record_overlay.h"

#include <algorithm>

namespace quibo {
namespace {

// Reads, checks, makes and applies patches that start with APS10, either simple or bound to one
// N64 image by its byte order, cart ID and CRC bytes. ReadApsN64 turns the patch bytes into a
// header and a list of records, or into a sentence naming the first defect. Describe, CheckAgainst
// and Apply each parse the patch anew through it, so no state is kept between calls. Apply then
// compares the source with the header, bounds the output size and hands the records to
// StreamOverlay. MakeApsN64 goes the other way and writes the layout the reader expects.
constexpr std::string_view MAGIC = "APS10";
constexpr std::size_t PAD_SIZE = 5;  // after the CRC bytes of a type 1 header
// A record's length is one byte, and 0 there marks a run, so literal records hold 1 to 255 bytes.
constexpr std::size_t MAX_RECORD = 255;
// A run record (7 bytes) pays for itself from this many repeats on.
constexpr std::size_t MIN_RUN = 8;

std::string HexBytes(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) out += (out.empty() ? "" : " ") + Hex2(c);
    return out;
}

std::string Number(std::uint64_t n) { return GroupedNumber(static_cast<std::int64_t>(n)); }

}  // namespace

// The fields are read strictly in file order, since each read moves the reader on. Defects come
// back as words that follow on from the patch's name, with records counted from 1.
std::variant<ApsN64Info, std::string> ReadApsN64(std::string_view patch) {
    if (!patch.starts_with(MAGIC)) return std::string("it does not start with APS10");
    ApsN64Info info;
    ByteReader reader(patch, MAGIC.size());
    const auto type = reader.U8();
    // Each read happens only if the one before it succeeded, so testing the last value covers the
    // whole chain. The header and record heads below use the same pattern.
    const auto encoding = type ? reader.U8() : std::nullopt;
    if (!encoding) return std::string("it ends inside its header");
    if (*type > 1) return "its patch type is " + std::to_string(*type) + ", not 0 (simple) or 1 (N64)";
    if (*encoding != 0) return "its encoding is " + std::to_string(*encoding) + ", not 0";
    info.n64 = *type == 1;
    const auto description = reader.Bytes(APS_DESCRIPTION_SIZE);
    if (!description) return std::string("it ends inside its description");
    info.description = FieldText(*description);
    if (info.n64) {
        const auto format = reader.U8();
        const auto cartId = format ? reader.Bytes(N64_CART_ID_SIZE) : std::nullopt;
        const auto crc = cartId ? reader.Bytes(N64_CRC_SIZE) : std::nullopt;
        // The padding must be present, but its content is not looked at.
        if (!crc || !reader.Bytes(PAD_SIZE)) return std::string("it ends inside its N64 header");
        if (*format > 1) return "its image format is " + std::to_string(*format) + ", not 0 (v64) or 1 (z64)";
        info.order = *format == 0 ? N64Order::V64 : N64Order::Z64;
        info.cartId = std::string(*cartId);
        info.crc = std::string(*crc);
    }
    const auto size = reader.Le(4);
    if (!size) return std::string("it ends inside its output size");
    info.outputSize = static_cast<std::uint32_t>(*size);
    // There is no record count or end mark: records go on to the patch's last byte, so stray bytes
    // at the end are read as another record.
    while (!reader.AtEnd()) {
        const std::string number = std::to_string(info.records.size() + 1);
        const auto offset = reader.Le(4);
        const auto length = offset ? reader.U8() : std::nullopt;
        if (!length) return "record " + number + " ends inside its head";
        ApsN64Record record;
        record.offset = static_cast<std::uint32_t>(*offset);
        // Length 0 means a run: one fill byte, then a count. After the offset, 00 FF 10 stands for
        // sixteen bytes of FFh. A count of 0 is accepted and covers nothing.
        if (*length == 0) {
            const auto run = reader.Bytes(2);
            if (!run) return "record " + number + " ends inside its run";
            record.run = true;
            record.fill = (*run)[0];
            record.length = static_cast<std::uint8_t>((*run)[1]);
        } else {
            const auto data = reader.Bytes(*length);
            if (!data) return "record " + number + " ends inside its bytes";
            record.data = *data;
            record.length = *length;
        }
        // The sum is taken in 64 bits. In 32 bits, offset FFFFFFF0h with length 20h would wrap to
        // 10h and pass the check.
        if (std::uint64_t{record.offset} + record.length > info.outputSize) {
            return "record " + number + " writes beyond the output size of " + Number(info.outputSize) + " bytes";
        }
        // Adds up all record lengths, counting overlapping records twice; Apply uses it to bound
        // the output size.
        info.fillable += record.length;
        info.records.push_back(record);
    }
    return info;
}

// A simple patch names no image, so there is nothing to compare. The byte order is tested before
// the IDs, so that an image in the other order is reported as such rather than as a different
// cart.
std::optional<std::string> ApsN64Mismatch(const ApsN64Info& info, const ByteSource& file) {
    if (!info.n64) return std::nullopt;
    const std::string start = ReadPadded(file, 0, 4);
    const auto order = N64OrderOf(start);
    // An unrecognised order is no mismatch by itself; the ID and CRC comparison below then
    // decides.
    if (order && *order != info.order) {
        return "is probably not the file this patch was made for: the patch is for a " +
               std::string(N64OrderName(info.order)) + " image, and this one is " + std::string(N64OrderName(*order)) +
               " (quibo-cli n64-order converts it).";
    }
    const std::string cartId = ReadPadded(file, N64_CART_ID_OFFSET, N64_CART_ID_SIZE);
    const std::string crc = ReadPadded(file, N64_CRC_OFFSET, N64_CRC_SIZE);
    // The bytes are compared as they lie in the file, without reordering, just as MakeApsN64
    // copies them.
    if (cartId != info.cartId || crc != info.crc) {
        return "is probably not the file this patch was made for: it has cart ID " + HexBytes(cartId) +
               " and CRC bytes " + HexBytes(crc) + ", and the patch is for cart ID " + HexBytes(info.cartId) +
               " and CRC bytes " + HexBytes(info.crc) + " (APS cart ID check).";
    }
    return std::nullopt;
}

void WriteApsN64(std::string_view source, std::string_view target, std::string_view description, ByteSink& sink) {
    PieceWriter out(sink);
    std::string& patch = out.Bytes();
    patch = MAGIC;
    const auto order = N64OrderOf(source);
    const bool n64 = order && *order != N64Order::N64 && source.size() >= N64_CART_ID_OFFSET + N64_CART_ID_SIZE;
    patch.push_back(n64 ? '\1' : '\0');
    patch.push_back('\0');
    patch += PaddedField(description, APS_DESCRIPTION_SIZE, ' ');
    if (n64) {
        patch.push_back(*order == N64Order::V64 ? '\0' : '\1');
        patch.append(source.substr(N64_CART_ID_OFFSET, N64_CART_ID_SIZE));
        patch.append(source.substr(N64_CRC_OFFSET, N64_CRC_SIZE));
        patch.append(PAD_SIZE, '\0');
    }
    AppendLe(patch, target.size(), 4);
    const auto sourceAt = [&](std::size_t at) { return at < source.size() ? source[at] : '\0'; };
    // How often target[at] repeats from `at`, up to a record's reach.
    const auto runAt = [&](std::size_t at) {
        std::size_t n = 1;
        while (at + n < target.size() && n < MAX_RECORD && target[at + n] == target[at]) ++n;
        return n;
    };
    std::size_t i = 0;
    while (i < target.size()) {
        if (sourceAt(i) == target[i]) {
            ++i;
            continue;
        }
        AppendLe(patch, i, 4);
        if (const std::size_t run = runAt(i); run >= MIN_RUN) {
            patch.push_back('\0');
            patch.push_back(target[i]);
            patch.push_back(static_cast<char>(run));
            i += run;
            out.Pass();
            continue;
        }
        // Literal bytes, joining short equal gaps, up to a run worth its own record.
        std::size_t end = i + 1;
        for (std::size_t scan = end; scan < target.size() && scan - i < MAX_RECORD; ++scan) {
            if (sourceAt(scan) != target[scan]) {
                if (runAt(scan) >= MIN_RUN) break;
                end = scan + 1;
            } else if (scan - end >= 4) {
                break;
            }
        }
        patch.push_back(static_cast<char>(end - i));
        patch.append(target.substr(i, end - i));
        i = end;
        out.Pass();
    }
    out.Finish();
}

namespace {

class ApsN64 final : public PatchFormat {
public:
    std::variant<PatchFacts, std::string> Describe(std::string_view patch) const override {
        auto read = ReadApsN64(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return *defect;
        const ApsN64Info& info = std::get<ApsN64Info>(read);
        PatchFacts facts;
        facts.needs.targetSize = info.outputSize;
        if (info.n64) facts.needs.otherChecks.push_back("APS cart ID check");
        std::vector<OverlayRecord> overlay;
        for (const ApsN64Record& record : info.records) overlay.push_back({record.offset, record.length});
        facts.needs.writes = OverlayWrites(overlay);
        facts.lines.push_back(std::string("Type: ") + (info.n64 ? "N64" : "simple"));
        facts.AddOwnWords("Description", info.description.empty() ? std::string() : ShownText(info.description));
        if (info.n64) {
            facts.lines.push_back("Image format: " + std::string(N64OrderName(info.order)));
            facts.lines.push_back("Cart ID: " + HexBytes(info.cartId));
            facts.lines.push_back("CRC bytes: " + HexBytes(info.crc));
        }
        facts.lines.push_back("Output size: " + Number(info.outputSize) + " bytes");
        facts.lines.push_back("Records: " + Number(info.records.size()));
        return facts;
    }

    std::optional<std::string> CheckAgainst(std::string_view patch, const ByteSource& file) const override {
        auto read = ReadApsN64(patch);
        // A patch that cannot be read gives no mismatch here; Describe and Apply report the
        // defect.
        if (std::holds_alternative<std::string>(read)) return std::nullopt;
        return ApsN64Mismatch(std::get<ApsN64Info>(read), file);
    }

    FormatApplyResult Apply(std::string_view patch, const ByteSource& source, ByteSink& sink,
                            const FormatApplyOptions& options, const WorkProgress& progress) const override {
        if (options.backward) return FormatApplyResult::Defect("an APS patch cannot be taken back");
        auto read = ReadApsN64(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return FormatApplyResult::Defect(*defect);
        const ApsN64Info& info = std::get<ApsN64Info>(read);
        FormatApplyResult result;
        if (auto mismatch = ApsN64Mismatch(info, source)) {
            if (!options.ignoreChecksum) return FormatApplyResult::Mismatch(*mismatch);
            result.notes.push_back(IgnoredCheckNote(*mismatch));
        }
        if (info.outputSize > MaxOutputSize(source.Size(), info.fillable)) {
            return FormatApplyResult::Defect(ClaimsTooMuchText(info.outputSize));
        }
        std::vector<OverlayRecord> overlay;
        for (const ApsN64Record& record : info.records) {
            overlay.push_back({record.offset, record.length, record.data, record.fill, record.run});
        }
        if (!StreamOverlay(source, sink, info.outputSize, overlay, progress)) return FormatApplyResult::Cancel();
        return result;
    }

    FormatMakeResult Make(const ByteSource& source, const ByteSource& target, ByteSink& patch,
                          const FormatMakeOptions& options, const WorkProgress&) const override {
        if (target.Size() > 0xFFFFFFFFu) {
            return FormatMakeResult::Refuse("An APS patch can make files of up to 4 GiB only.");
        }
        WriteApsN64(WholeView(source), WholeView(target), FieldValue(options.fields, "description"), patch);
        return {};
    }
};

}  // namespace

const PatchFormat& ApsN64Format() {
    static const ApsN64 format;
    return format;
}

}  // namespace quibo

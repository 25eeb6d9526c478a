// SPDX-License-Identifier: MIT
#include "formats/format_table.h"

#include "common/bytes.h"
#include "formats/qpt_format.h"
#include "formats/vcdiff.h"

#include <algorithm>

namespace quibo {

std::optional<std::string> PatchFormat::CheckAgainst(std::string_view, const ByteSource&) const {
    return std::nullopt;
}

FormatApplyResult PatchFormat::Apply(std::string_view, const ByteSource&, ByteSink&, const FormatApplyOptions&,
                                     const WorkProgress&) const {
    return FormatApplyResult{FormatApplyResult::Status::Defective, "Quibo cannot apply this kind of patch", {}};
}

FormatMakeResult PatchFormat::Make(const ByteSource&, const ByteSource&, ByteSink&, const FormatMakeOptions&,
                                   const WorkProgress&) const {
    return FormatMakeResult{FormatMakeResult::Status::Refused, "Quibo cannot make this kind of patch"};
}

namespace {

bool StartsWith(std::string_view head, std::string_view magic) { return head.starts_with(magic); }

// ---- How each kind's first bytes are recognised. ----

bool IsIps32(std::string_view head, std::string_view) { return StartsWith(head, "IPS32"); }
bool IsIps(std::string_view head, std::string_view) { return StartsWith(head, "PATCH"); }
// An EBP patch is an IPS patch with a JSON object after its end mark.
bool IsEbp(std::string_view head, std::string_view tail) {
    if (!StartsWith(head, "PATCH")) return false;
    std::size_t end = tail.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos || tail[end] != '}') return false;
    const std::size_t open = tail.rfind("EOF{");
    return open != std::string_view::npos;
}
bool IsBps(std::string_view head, std::string_view) { return StartsWith(head, "BPS1"); }
bool IsUps(std::string_view head, std::string_view) { return StartsWith(head, "UPS1"); }
bool IsXdelta(std::string_view head, std::string_view) { return StartsWith(head, std::string_view("\xD6\xC3\xC4", 3)); }
bool IsPpf(std::string_view head, std::string_view) {
    return StartsWith(head, "PPF10") || StartsWith(head, "PPF20") || StartsWith(head, "PPF30");
}
bool IsApsN64(std::string_view head, std::string_view) { return StartsWith(head, "APS10"); }
bool IsApsGba(std::string_view head, std::string_view) { return StartsWith(head, "APS1") && !StartsWith(head, "APS10"); }
bool IsRup(std::string_view head, std::string_view) { return StartsWith(head, "NINJA2"); }
bool IsBdf(std::string_view head, std::string_view) {
    return StartsWith(head, "BSDIFF40") || StartsWith(head, "ENDSLEY/BSDIFF43");
}
bool IsPmsr(std::string_view head, std::string_view) { return StartsWith(head, "PMSR"); }
bool IsZip(std::string_view head, std::string_view) {
    return StartsWith(head, std::string_view("PK\x03\x04", 4)) || StartsWith(head, std::string_view("PK\x05\x06", 4));
}
bool Is7z(std::string_view head, std::string_view) { return StartsWith(head, std::string_view("7z\xBC\xAF\x27\x1C", 6)); }
bool IsRar(std::string_view head, std::string_view) { return StartsWith(head, std::string_view("Rar!\x1A\x07", 6)); }
bool IsGzip(std::string_view head, std::string_view) { return StartsWith(head, std::string_view("\x1F\x8B", 2)); }
// A .qpt file by its header text, or by a field separator where another
// program wrote another header.
bool IsQuibo(std::string_view head, std::string_view) {
    return head.starts_with(PATCH_MAGIC) ||
           head.substr(0, PATCH_KIND_BYTES).find(FIELD_SEPARATOR_BYTES) != std::string_view::npos;
}

constexpr unsigned READS = OFFERS_CHECK | OFFERS_CHECK_AGAINST | OFFERS_APPLY | OFFERS_SHOW;

// The rows, in the order kinds are tried: longer magics before their
// prefixes (IPS32 before IPS, EBP before IPS, APS10 before APS1), and .qpt,
// known by a separator that may stand anywhere in its first bytes, last.
std::vector<FormatRow> MakeRows() {
    std::vector<FormatRow> rows;

    rows.push_back(FormatRow{
        .kind = PatchKind::Ips32, .sort = KindSort::Patch, .name = "IPS32", .id = "ips32",
        .extensions = {"ips"}, .filterText = "IPS Patches", .mimeType = "application/x-ips-patch",
        .recognise = IsIps32,
        .offers = READS | OFFERS_CONVERT_FROM,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Ebp, .sort = KindSort::Patch, .name = "EBP", .id = "ebp",
        .extensions = {"ebp"}, .filterText = "EBP Patches", .mimeType = "application/x-ebp-patch",
        .recognise = IsEbp,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Ips, .sort = KindSort::Patch, .name = "IPS", .id = "ips",
        .extensions = {"ips"}, .filterText = "IPS Patches", .mimeType = "application/x-ips-patch",
        .recognise = IsIps,
        .offers = READS | OFFERS_MAKE | OFFERS_CONVERT_FROM | OFFERS_CONVERT_TO,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Bps, .sort = KindSort::Patch, .name = "BPS", .id = "bps",
        .extensions = {"bps"}, .filterText = "BPS Patches", .mimeType = "application/x-bps-patch",
        .recognise = IsBps,
        .offers = READS | OFFERS_MAKE,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Ups, .sort = KindSort::Patch, .name = "UPS", .id = "ups",
        .extensions = {"ups"}, .filterText = "UPS Patches", .mimeType = "application/x-ups-patch",
        .recognise = IsUps,
        .offers = READS,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Xdelta, .sort = KindSort::Patch, .name = "xdelta", .id = "xdelta",
        .extensions = {"xdelta", "vcdiff", "delta", "xdelta3"}, .filterText = "xdelta Patches",
        .mimeType = "application/x-xdelta-patch",
        .recognise = IsXdelta,
        .offers = READS | OFFERS_MAKE,
        .format = &XdeltaFormat(),
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Ppf, .sort = KindSort::Patch, .name = "PPF", .id = "ppf",
        .extensions = {"ppf"}, .filterText = "PPF Patches", .mimeType = "application/x-ppf-patch",
        .recognise = IsPpf,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::ApsN64, .sort = KindSort::Patch, .name = "APS (N64)", .id = "aps-n64",
        .extensions = {"aps"}, .filterText = "APS Patches", .mimeType = "application/x-aps-patch",
        .recognise = IsApsN64,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::ApsGba, .sort = KindSort::Patch, .name = "APS (GBA)", .id = "aps-gba",
        .extensions = {"aps"}, .filterText = "APS Patches", .mimeType = "application/x-aps-patch",
        .recognise = IsApsGba,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Rup, .sort = KindSort::Patch, .name = "RUP", .id = "rup",
        .extensions = {"rup"}, .filterText = "RUP Patches", .mimeType = "application/x-rup-patch",
        .recognise = IsRup,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Bdf, .sort = KindSort::Patch, .name = "BDF", .id = "bdf",
        .extensions = {"bdf", "bsdiff"}, .filterText = "BDF Patches", .mimeType = "application/x-bsdiff-patch",
        .recognise = IsBdf,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Pmsr, .sort = KindSort::Patch, .name = "PMSR", .id = "pmsr",
        .extensions = {"mod"}, .filterText = "PMSR Patches", .mimeType = "",
        .recognise = IsPmsr,
        .offers = 0,
        .format = nullptr,
    });

    // DPS carries no magic: it is known by its name alone.
    rows.push_back(FormatRow{
        .kind = PatchKind::Dps, .sort = KindSort::Patch, .name = "DPS", .id = "dps",
        .extensions = {"dps"}, .filterText = "DPS Patches", .mimeType = "",
        .recognise = nullptr,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Zip, .sort = KindSort::Archive, .name = "ZIP", .id = "zip",
        .extensions = {"zip"}, .filterText = "ZIP Archives", .mimeType = "",
        .recognise = IsZip,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::SevenZip, .sort = KindSort::Archive, .name = "7z", .id = "7z",
        .extensions = {"7z"}, .filterText = "7z Archives", .mimeType = "",
        .recognise = Is7z,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Rar, .sort = KindSort::Archive, .name = "RAR", .id = "rar",
        .extensions = {"rar"}, .filterText = "RAR Archives", .mimeType = "",
        .recognise = IsRar,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Gzip, .sort = KindSort::Archive, .name = "gzip", .id = "gz",
        .extensions = {"gz"}, .filterText = "gzip Files", .mimeType = "",
        .recognise = IsGzip,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Quibo, .sort = KindSort::Patch, .name = "Quibo", .id = "qpt",
        .extensions = {"qpt"}, .filterText = "Quibo Patches", .mimeType = "application/x-quibo-patch",
        .recognise = IsQuibo,
        .offers = READS | OFFERS_MAKE | OFFERS_CONVERT_FROM | OFFERS_CONVERT_TO,
        .format = nullptr,
    });

    return rows;
}

}  // namespace

std::span<const FormatRow> FormatRows() {
    static const std::vector<FormatRow> rows = MakeRows();
    return rows;
}

const FormatRow* FormatRowOf(PatchKind kind) {
    for (const FormatRow& row : FormatRows()) {
        if (row.kind == kind) return &row;
    }
    return nullptr;
}

const FormatRow* FormatRowById(std::string_view id) {
    for (const FormatRow& row : FormatRows()) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

const FormatRow* FormatRowOfName(std::string_view name) {
    // IPS32 shares .ips with IPS, and an .ips name means IPS when a patch is about to be written.
    const FormatRow* found = nullptr;
    for (const FormatRow& row : FormatRows()) {
        for (std::string_view extension : row.extensions) {
            if (HasExtension(name, "." + std::string(extension)) && (found == nullptr || row.kind == PatchKind::Ips)) {
                found = &row;
            }
        }
    }
    return found;
}

const FormatRow* RecogniseFormat(std::string_view head, std::string_view tail) {
    for (const FormatRow& row : FormatRows()) {
        if (row.recognise != nullptr && row.recognise(head, tail)) return &row;
    }
    return nullptr;
}

std::string CannotUseMessage(const FormatRow& row, const std::string& path) {
    if (row.sort == KindSort::Archive) {
        return QuotedPath(path) + " is a " + std::string(row.name) + " archive: take the patch out of it first." +
               NOTHING_WRITTEN_TEXT;
    }
    return QuotedPath(path) + " is " + (std::string_view("AEIOUx").find(row.name[0]) != std::string_view::npos ? "an " : "a ") +
           std::string(row.name) + " patch, which Quibo cannot apply yet." + NOTHING_WRITTEN_TEXT;
}

std::string UnknownKindMessage(const std::string& path) {
    std::string kinds;
    const auto rows = FormatRows();
    std::vector<std::string_view> names;
    for (const FormatRow& row : rows) {
        if (row.sort == KindSort::Patch && std::find(names.begin(), names.end(), row.name) == names.end()) {
            names.push_back(row.name);
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) kinds += i + 1 == names.size() ? " or " : ", ";
        kinds += names[i];
    }
    return QuotedPath(path) + " is not a patch Quibo knows: it is not " + kinds + "." + NOTHING_WRITTEN_TEXT;
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "formats/format_table.h"

#include "common/bytes.h"
#include "common/number_text.h"
#include "formats/bps.h"
#include "formats/ips.h"
#include "formats/qpt_format.h"
#include "formats/ups.h"
#include "formats/aps_gba.h"
#include "formats/aps_n64.h"
#include "formats/ebp.h"
#include "formats/n64_order.h"
#include "formats/ppf.h"
#include "formats/rup.h"
#include "formats/bdf.h"
#include "formats/dps.h"
#include "formats/pmsr.h"
#include "formats/vcdiff.h"

#include <algorithm>

namespace quibo {

namespace {

bool StartsWith(std::string_view head, std::string_view magic) { return head.starts_with(magic); }

// ---- What each kind bids for a file, and why so much. ----
// A magic a stray file is unlikely to begin with bids KIND_BID_MAGIC; one whose
// next bytes agree as well, KIND_BID_MAGIC_AND_CONTENT, so that it outbids a
// shorter magic it begins with (EBP's JSON tail beats plain IPS, APS10 with its
// type bytes beats APS1). A rule over content with no magic bids
// KIND_BID_CONTENT; the extension, weighed by TellKind, bids least.

int Magic(std::string_view head, std::string_view magic) { return StartsWith(head, magic) ? KIND_BID_MAGIC : KIND_BID_NONE; }

int BidIps32(const FileLook& file) { return Magic(file.head, "IPS32"); }
// "PATCH" alone: an IPS patch, unless something outbids it.
int BidIps(const FileLook& file) { return Magic(file.head, "PATCH"); }
// An EBP patch is an IPS patch with a JSON object after its end mark: the
// tail ends in "}" and holds "EOF" and then "{" (spaces between allowed), or,
// for metadata longer than the tail, the object's "patcher" key. The magic
// and the tail together outbid the IPS magic alone.
int BidEbp(const FileLook& file) {
    if (!StartsWith(file.head, "PATCH")) return KIND_BID_NONE;
    const std::string_view tail = file.tail;
    const std::size_t end = tail.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos || tail[end] != '}') return KIND_BID_NONE;
    for (std::size_t at = tail.find("EOF"); at != std::string_view::npos; at = tail.find("EOF", at + 1)) {
        const std::size_t next = tail.find_first_not_of(" \t\r\n", at + 3);
        if (next != std::string_view::npos && tail[next] == '{') return KIND_BID_MAGIC_AND_CONTENT;
    }
    return tail.find("\"patcher\"") != std::string_view::npos ? KIND_BID_MAGIC_AND_CONTENT : KIND_BID_NONE;
}
int BidBps(const FileLook& file) { return Magic(file.head, "BPS1"); }
int BidUps(const FileLook& file) { return Magic(file.head, "UPS1"); }
// VCDIFF's three bytes with their high bits set: no text and few images start so.
int BidXdelta(const FileLook& file) { return Magic(file.head, std::string_view("\xD6\xC3\xC4", 3)); }
int BidPpf(const FileLook& file) {
    return std::max({Magic(file.head, "PPF10"), Magic(file.head, "PPF20"), Magic(file.head, "PPF30")});
}
// "APS10" and a patch type (0 or 1) and encoding (0) after it: seven bytes
// that agree outbid the GBA kind's four ("APS1"), whose source size may
// happen to start with the byte '0'.
int BidApsN64(const FileLook& file) {
    const std::string_view head = file.head;
    return StartsWith(head, "APS10") && head.size() > 6 && static_cast<unsigned char>(head[5]) <= 1 && head[6] == '\0'
               ? KIND_BID_MAGIC_AND_CONTENT
               : KIND_BID_NONE;
}
int BidApsGba(const FileLook& file) { return Magic(file.head, "APS1"); }
// APS for N64 is made from an N64 image, told by its first four bytes.
bool IsN64Image(std::string_view head) { return N64OrderOf(head).has_value(); }
int BidRup(const FileLook& file) { return Magic(file.head, "NINJA2"); }
int BidBdf(const FileLook& file) { return std::max(Magic(file.head, "BSDIFF40"), Magic(file.head, "ENDSLEY/BSDIFF43")); }
int BidPmsr(const FileLook& file) { return Magic(file.head, "PMSR"); }
// No magic: three texts padded with zeros and a first record of a known mode
// that fits the file, a rule a stray file is unlikely to meet.
int BidDps(const FileLook& file) { return LooksLikeDps(file.head, file.size) ? KIND_BID_CONTENT : KIND_BID_NONE; }
int BidZip(const FileLook& file) {
    return std::max(Magic(file.head, std::string_view("PK\x03\x04", 4)), Magic(file.head, std::string_view("PK\x05\x06", 4)));
}
int Bid7z(const FileLook& file) { return Magic(file.head, std::string_view("7z\xBC\xAF\x27\x1C", 6)); }
int BidRar(const FileLook& file) { return Magic(file.head, std::string_view("Rar!\x1A\x07", 6)); }
// Two bytes only, but with the high bit set in one: a text never starts so.
int BidGzip(const FileLook& file) { return Magic(file.head, std::string_view("\x1F\x8B", 2)); }
int BidXz(const FileLook& file) { return Magic(file.head, std::string_view("\xFD" "7zXZ\x00", 6)); }
// "BZh", the block size '1' to '9', then the magic of the first block (the
// digits of pi) or, for no data at all, that of the stream's end (those of the root of pi).
int BidBzip2(const FileLook& file) {
    const std::string_view head = file.head;
    return head.size() >= 10 && StartsWith(head, "BZh") && head[3] >= '1' && head[3] <= '9' &&
                   (head.substr(4, 6) == "1AY&SY" || head.substr(4, 6) == std::string_view("\x17\x72\x45\x38\x50\x90", 6))
               ? KIND_BID_MAGIC
               : KIND_BID_NONE;
}
int BidZstd(const FileLook& file) { return Magic(file.head, std::string_view("\x28\xB5\x2F\xFD", 4)); }
// "LZIP" and the version, 0 or 1.
int BidLzip(const FileLook& file) {
    return file.head.size() >= 5 && StartsWith(file.head, "LZIP") && static_cast<unsigned char>(file.head[4]) <= 1
               ? KIND_BID_MAGIC
               : KIND_BID_NONE;
}
// A POSIX tar names its format at offset 257; a tar of the oldest kind, and
// a compressed one, is known by its name.
int BidTar(const FileLook& file) {
    return file.head.size() >= 262 && file.head.substr(257, 5) == "ustar" ? KIND_BID_MAGIC : KIND_BID_NONE;
}
// A CHD image, whose CD a patch is applied to track by track, never as its bytes.
int BidChd(const FileLook& file) { return Magic(file.head, "MComprHD"); }
// A .qpt file by its header text (the magic); else by a field separator after
// a first line of text (a header another program wrote), a rule over content.
// A separator anywhere else in its first bytes is only a hint: the .qpt
// reader is asked to judge such a file, but it is no patch by its content.
int BidQuibo(const FileLook& file) {
    if (file.head.starts_with(PATCH_MAGIC)) return KIND_BID_MAGIC;
    if (StartsAsQuiboPatch(file.head)) return KIND_BID_CONTENT;
    return file.head.substr(0, PATCH_KIND_BYTES).find(FIELD_SEPARATOR_BYTES) != std::string_view::npos ? KIND_BID_HINT
                                                                                                       : KIND_BID_NONE;
}

const IpsFormat IPS_FORMAT;
const BpsFormat BPS_FORMAT;
const UpsFormat UPS_FORMAT;

constexpr unsigned READS = OFFERS_CHECK | OFFERS_CHECK_AGAINST | OFFERS_APPLY | OFFERS_SHOW;

// The rows, in the order they are listed (in messages, filters, help) and in
// which two equal bids are settled: the earlier row wins.
std::vector<FormatRow> MakeRows() {
    std::vector<FormatRow> rows;

    rows.push_back(FormatRow{
        .kind = PatchKind::Ips32, .sort = KindSort::Patch, .name = "IPS32", .id = "ips32",
        .extensions = {"ips"}, .filterText = "IPS Patches", .mimeType = "application/x-ips-patch",
        .bid = BidIps32,
        .offers = READS | OFFERS_CONVERT_FROM,
        .format = &IPS_FORMAT, .needsWholeOutput = true,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Ips, .sort = KindSort::Patch, .name = "IPS", .id = "ips",
        .extensions = {"ips"}, .filterText = "IPS Patches", .mimeType = "application/x-ips-patch",
        .bid = BidIps,
        .offers = READS | OFFERS_MAKE | OFFERS_CONVERT_FROM | OFFERS_CONVERT_TO,
        .format = &IPS_FORMAT, .needsWholeOutput = true, .makesByPosition = true,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Bps, .sort = KindSort::Patch, .name = "BPS", .id = "bps",
        .extensions = {"bps"}, .filterText = "BPS Patches", .mimeType = "application/x-bps-patch",
        .bid = BidBps,
        .offers = READS | OFFERS_MAKE,
        .format = &BPS_FORMAT, .makesLinear = true,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Ups, .sort = KindSort::Patch, .name = "UPS", .id = "ups",
        .extensions = {"ups"}, .filterText = "UPS Patches", .mimeType = "application/x-ups-patch",
        .bid = BidUps,
        .offers = READS,
        .format = &UPS_FORMAT,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Xdelta, .sort = KindSort::Patch, .name = "xdelta", .id = "xdelta",
        .extensions = {"xdelta", "vcdiff", "delta", "xdelta3"}, .filterText = "xdelta Patches",
        .mimeType = "application/x-xdelta-patch",
        .bid = BidXdelta,
        .offers = READS | OFFERS_MAKE,
        .format = &XdeltaFormat(),
        .secondaries = {"lzma"},
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Ppf, .sort = KindSort::Patch, .name = "PPF", .id = "ppf",
        .extensions = {"ppf"}, .filterText = "PPF Patches", .mimeType = "application/x-ppf-patch",
        .bid = BidPpf,
        .offers = READS | OFFERS_MAKE,
        .format = &PpfFormat(), .makesByPosition = true,
        .textFields = {"description"},
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::ApsN64, .sort = KindSort::Patch, .name = "APS (N64)", .id = "aps-n64",
        .extensions = {"aps"}, .filterText = "APS Patches", .mimeType = "application/x-aps-patch",
        .bid = BidApsN64,
        .offers = READS | OFFERS_MAKE,
        .format = &ApsN64Format(), .makesByPosition = true,
        .textFields = {"description"},
        .takesOriginal = IsN64Image,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::ApsGba, .sort = KindSort::Patch, .name = "APS (GBA)", .id = "aps-gba",
        .extensions = {"aps"}, .filterText = "APS Patches", .mimeType = "application/x-aps-patch",
        .bid = BidApsGba,
        .offers = READS | OFFERS_MAKE,
        .format = &ApsGbaFormat(), .makesByPosition = true,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Rup, .sort = KindSort::Patch, .name = "RUP", .id = "rup",
        .extensions = {"rup"}, .filterText = "RUP Patches", .mimeType = "application/x-rup-patch",
        .bid = BidRup,
        .offers = READS | OFFERS_MAKE,
        .format = &RupFormat(), .makesByPosition = true,
        .textFields = {"title", "author", "description", "version", "genre", "language", "date", "web"},
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Ebp, .sort = KindSort::Patch, .name = "EBP", .id = "ebp",
        .extensions = {"ebp"}, .filterText = "EBP Patches", .mimeType = "application/x-ebp-patch",
        .bid = BidEbp,
        .offers = READS | OFFERS_MAKE | OFFERS_CONVERT_FROM | OFFERS_CONVERT_TO,
        .format = &EbpFormat(),
        .needsWholeOutput = true, .makesByPosition = true,
        .textFields = {"title", "author", "description"},
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Bdf, .sort = KindSort::Patch, .name = "BDF", .id = "bdf",
        .extensions = {"bdf", "bsdiff"}, .filterText = "BDF Patches", .mimeType = "application/x-bsdiff",
        .bid = BidBdf,
        .offers = OFFERS_CHECK | OFFERS_APPLY | OFFERS_SHOW | OFFERS_CHECK_AGAINST | OFFERS_MAKE,
        .format = &BdfPatchFormat(),
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Pmsr, .sort = KindSort::Patch, .name = "PMSR", .id = "pmsr",
        .extensions = {"mod"}, .filterText = "PMSR Patches", .mimeType = "",
        .bid = BidPmsr,
        .offers = READS | OFFERS_MAKE | OFFERS_CONVERT_FROM | OFFERS_CONVERT_TO,
        .format = &PmsrFormat(), .makesByPosition = true,
    });

    // DPS carries no magic: it is known by its header's texts and first
    // record, and by its name.
    rows.push_back(FormatRow{
        .kind = PatchKind::Dps, .sort = KindSort::Patch, .name = "DPS", .id = "dps",
        .extensions = {"dps"}, .filterText = "DPS Patches", .mimeType = "",
        .bid = BidDps, .nameBids = true,
        .offers = READS | OFFERS_MAKE,
        .format = &DpsFormat(), .needsWholeOutput = true, .makesByPosition = true,
        .textFields = {"title", "author", "version"},
    });

    // An archive is taken by its bytes, as a patch with a magic is: the zip
    // reader, say, would find the directory of a zip stored inside a file of
    // any kind. The tar bids by its name too, as a tar of the oldest kind
    // writes no "ustar".
    rows.push_back(FormatRow{
        .kind = PatchKind::Zip, .sort = KindSort::Archive, .name = "ZIP", .id = "zip",
        .extensions = {"zip"}, .filterText = "ZIP Archives", .mimeType = "",
        .bid = BidZip,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::SevenZip, .sort = KindSort::Archive, .name = "7z", .id = "7z",
        .extensions = {"7z"}, .filterText = "7z Archives", .mimeType = "",
        .bid = Bid7z,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Rar, .sort = KindSort::Archive, .name = "RAR", .id = "rar",
        .extensions = {"rar"}, .filterText = "RAR Archives", .mimeType = "",
        .bid = BidRar,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Gzip, .sort = KindSort::Archive, .name = "gzip", .id = "gz",
        .extensions = {"gz", "tgz"}, .filterText = "gzip Files", .mimeType = "",
        .bid = BidGzip,
        .offers = 0,
        .format = nullptr,
    });

    // A file compressed whole: one member, the file it holds, unless what it
    // holds is a tar (the reader looks).
    rows.push_back(FormatRow{
        .kind = PatchKind::Xz, .sort = KindSort::Archive, .name = "xz", .id = "xz",
        .extensions = {"xz"}, .filterText = "xz Files", .mimeType = "",
        .bid = BidXz,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Bzip2, .sort = KindSort::Archive, .name = "bzip2", .id = "bz2",
        .extensions = {"bz2"}, .filterText = "bzip2 Files", .mimeType = "",
        .bid = BidBzip2,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Zstd, .sort = KindSort::Archive, .name = "zstd", .id = "zst",
        .extensions = {"zst"}, .filterText = "zstd Files", .mimeType = "",
        .bid = BidZstd,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Lzip, .sort = KindSort::Archive, .name = "lzip", .id = "lz",
        .extensions = {"lz"}, .filterText = "lzip Files", .mimeType = "",
        .bid = BidLzip,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Tar, .sort = KindSort::Archive, .name = "tar", .id = "tar",
        .extensions = {"tar", "txz", "tbz2", "tzst"}, .filterText = "tar Archives",
        .mimeType = "",
        .bid = BidTar, .nameBids = true,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Chd, .sort = KindSort::DiscImage, .name = "CHD", .id = "chd",
        .extensions = {"chd"}, .filterText = "CHD Images", .mimeType = "",
        .bid = BidChd,
        .offers = 0,
        .format = nullptr,
    });

    rows.push_back(FormatRow{
        .kind = PatchKind::Quibo, .sort = KindSort::Patch, .name = "Quibo", .id = "qpt",
        .extensions = {"qpt"}, .filterText = "Quibo Patch Files", .mimeType = "application/x-quibo-patch",
        .bid = BidQuibo, .nameBids = true,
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
    // The longest extension the name ends in says most (".tgz" a tar, not a
    // ".gz" of any file). IPS32 shares .ips with IPS, and an .ips name
    // means IPS when a patch is about to be written.
    const FormatRow* found = nullptr;
    std::size_t foundLength = 0;
    for (const FormatRow& row : FormatRows()) {
        for (std::string_view extension : row.extensions) {
            if (!HasExtension(name, "." + std::string(extension))) continue;
            if (found == nullptr || extension.size() > foundLength ||
                (extension.size() == foundLength && row.kind == PatchKind::Ips)) {
                found = &row;
                foundLength = extension.size();
            }
        }
    }
    return found;
}

KindBid TellKind(const FileLook& file) {
    const FormatRow* named = file.name.empty() ? nullptr : FormatRowOfName(file.name);
    KindBid best;
    for (const FormatRow& row : FormatRows()) {
        int strength = row.bid != nullptr ? row.bid(file) : KIND_BID_NONE;
        // The name bids alone for a kind whose files may carry no magic, and
        // settles between equal bids of the bytes for any kind.
        if (&row == named && (row.nameBids || strength > KIND_BID_NONE)) strength += KIND_BID_NAME;
        // Strictly higher: of two equal bids the row listed first keeps it.
        if (strength > best.strength) best = KindBid{&row, strength};
    }
    return best;
}

std::vector<const FormatRow*> ApplicableRows() {
    std::vector<const FormatRow*> rows{FormatRowOf(PatchKind::Quibo)};
    for (const FormatRow& row : FormatRows()) {
        if (row.format != nullptr && row.Offers(OFFERS_APPLY)) rows.push_back(&row);
    }
    return rows;
}

const FormatRow* MakeRowOfName(std::string_view name, std::string_view originalHead) {
    for (const FormatRow* row : MakeableRows()) {
        for (std::string_view extension : row->extensions) {
            if (HasExtension(name, "." + std::string(extension)) &&
                (row->takesOriginal == nullptr || row->takesOriginal(originalHead))) {
                return row;
            }
        }
    }
    return nullptr;
}

std::vector<const FormatRow*> MakeableRows() {
    std::vector<const FormatRow*> rows{FormatRowOf(PatchKind::Quibo)};
    for (const FormatRow& row : FormatRows()) {
        if (row.format != nullptr && row.Offers(OFFERS_MAKE)) rows.push_back(&row);
    }
    return rows;
}

std::vector<const FormatRow*> ArchiveRows() {
    std::vector<const FormatRow*> rows;
    for (const FormatRow& row : FormatRows()) {
        if (row.sort == KindSort::Archive) rows.push_back(&row);
    }
    return rows;
}

namespace {

// "*.a;*.b": the rows' extensions, each once.
std::string JoinedPatterns(const std::vector<const FormatRow*>& rows) {
    std::vector<std::string> all;
    for (const FormatRow* row : rows) {
        for (std::string_view extension : row->extensions) {
            const std::string pattern = "*." + std::string(extension);
            if (std::find(all.begin(), all.end(), pattern) == all.end()) all.push_back(pattern);
        }
    }
    std::string joined;
    for (const std::string& pattern : all) joined += (joined.empty() ? "" : ";") + pattern;
    return joined;
}

std::string FilterEntry(std::string_view text, const std::string& patterns) {
    return std::string(text) + " (" + patterns + ")|" + patterns + "|";
}

}  // namespace

std::string ArchivesFilterEntry() { return FilterEntry(ARCHIVES_FILTER_TEXT, JoinedPatterns(ArchiveRows())); }

std::string PatchFilter(const std::vector<const FormatRow*>& rows, bool allFirst,
                        const std::vector<const FormatRow*>& archives) {
    std::vector<std::string_view> texts;
    std::string filter;
    if (allFirst) {
        std::vector<const FormatRow*> all = rows;
        all.insert(all.end(), archives.begin(), archives.end());
        filter += FilterEntry("All Patches", JoinedPatterns(all));
    }
    for (const FormatRow* row : rows) {
        if (std::find(texts.begin(), texts.end(), row->filterText) != texts.end()) continue;
        texts.push_back(row->filterText);
        filter += FilterEntry(row->filterText, JoinedPatterns({row}));
    }
    if (!archives.empty()) filter += FilterEntry(ARCHIVES_FILTER_TEXT, JoinedPatterns(archives));
    return filter + "All Files (*.*)|*.*";
}

std::string MakerFormatText(const FormatRow& row) {
    return std::string(row.name) + " patch (*." + std::string(row.extensions.front()) + ")";
}

namespace {

std::string JoinWords(const std::vector<std::string_view>& words, std::string_view lastJoin) {
    std::string list;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) list += i + 1 == words.size() ? lastJoin : std::string_view(", ");
        list += words[i];
    }
    return list;
}

}  // namespace

std::string RowNameList(const std::vector<const FormatRow*>& rows, std::string_view lastJoin) {
    std::vector<std::string_view> names;
    for (const FormatRow* row : rows) {
        if (std::find(names.begin(), names.end(), row->name) == names.end()) names.push_back(row->name);
    }
    return JoinWords(names, lastJoin);
}

std::string RowIdList(const std::vector<const FormatRow*>& rows) {
    std::vector<std::string_view> ids;
    for (const FormatRow* row : rows) ids.push_back(row->id);
    return JoinWords(ids, " or ");
}

std::string RowExtensionList(const std::vector<const FormatRow*>& rows) {
    std::vector<std::string> extensions;
    for (const FormatRow* row : rows) {
        const std::string extension = "." + std::string(row->extensions.front());
        if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) extensions.push_back(extension);
    }
    return JoinWords(std::vector<std::string_view>(extensions.begin(), extensions.end()), " or ");
}

std::vector<const FormatRow*> WithoutQuibo(std::vector<const FormatRow*> rows) {
    std::erase_if(rows, [](const FormatRow* row) { return row->kind == PatchKind::Quibo; });
    return rows;
}

bool IsBytePatch(PatchKind kind) {
    const FormatRow* row = FormatRowOf(kind);
    return row != nullptr && kind != PatchKind::Quibo && row->format != nullptr && row->Offers(OFFERS_APPLY);
}

PatchKind DetectPatchKind(std::string_view firstBytes, std::string_view lastBytes) {
    const FormatRow* row = RecogniseFormat(firstBytes, lastBytes.empty() ? firstBytes : lastBytes);
    return row != nullptr ? row->kind : PatchKind::Unknown;
}

PatchKind PatchKindOfName(std::string_view name) {
    const FormatRow* row = FormatRowOfName(name);
    return row != nullptr ? row->kind : PatchKind::Unknown;
}

std::string_view PatchKindName(PatchKind kind) {
    const FormatRow* row = FormatRowOf(kind);
    return row != nullptr ? row->name : std::string_view("unknown");
}

bool IsPatchContent(std::string_view firstBytes) {
    const KindBid bid = TellKind(FileLook{firstBytes, firstBytes});
    // Every patch kind the table names goes to the applier, which says what it can do with it.
    return bid.row != nullptr && bid.row->sort == KindSort::Patch && bid.strength >= KIND_BID_CONTENT;
}

bool HasPatchExtension(std::string_view fileName) {
    const FormatRow* row = FormatRowOfName(fileName);
    return row != nullptr && row->sort == KindSort::Patch;
}

std::string KindWithArticle(const FormatRow& row) {
    // By how the name is spoken: "an IPS", "an xdelta", "an lzip", but "a UPS".
    const bool vowel = std::string_view("AEIOlx").find(row.name.front()) != std::string_view::npos;
    const char* sort = row.sort == KindSort::Archive ? " archive" : row.sort == KindSort::DiscImage ? " image" : " patch";
    return (vowel ? "an " : "a ") + std::string(row.name) + sort;
}

std::string CannotUseMessage(const FormatRow& row, const std::string& path) {
    if (row.sort == KindSort::Archive) return QuotedPath(path) + " is " + KindWithArticle(row) + ": take the patch out of it first.";
    if (row.sort == KindSort::DiscImage) return QuotedPath(path) + " is " + KindWithArticle(row) + ", not a patch.";
    return QuotedPath(path) + " is " + KindWithArticle(row) + ", which Quibo cannot apply yet.";
}

std::string UnknownKindMessage(const std::string& path) {
    std::vector<const FormatRow*> patches;
    for (const FormatRow& row : FormatRows()) {
        if (row.sort == KindSort::Patch) patches.push_back(&row);
    }
    const std::string kinds = RowNameList(patches, " or ");
    return QuotedPath(path) + " is not a patch Quibo knows: it is not " + kinds + ".";
}

}  // namespace quibo

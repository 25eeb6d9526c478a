// SPDX-License-Identifier: MIT
#include "patch/patch_convert.h"
#include "patch/work_files.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/number_text.h"
#include "patch/any_patch.h"
#include "formats/ips.h"
#include "formats/qpt_format.h"
#include "qpt/qpt_make.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>

namespace quibo {
namespace {

// Worded without a closing full stop because PairRefusal continues the sentence with "; it cannot
// turn ...".
constexpr char CONVERTIBLE_PAIRS_TEXT[] =
    "convert turns a Quibo patch (.qpt) into an IPS patch (.ips) or an EBP patch (.ebp), and either of those into "
    "the other or into a Quibo patch (.qpt)";

std::string Hex(std::uint64_t value) { return "&H" + HexText(value); }

std::string PairRefusal(PatchKind from, const std::string& outPath) {
    const FormatRow* to = FormatRowOfName(outPath);
    // "an IPS patch", "a ZIP archive", as the table words a kind.
    const std::string toName = to == nullptr ? QuotedPath(outPath) + " (its extension names no patch kind)"
                                             : KindWithArticle(*to);
    return std::string(CONVERTIBLE_PAIRS_TEXT) + "; it cannot turn " + KindWithArticle(*FormatRowOf(from)) + " into " +
           toName + ".";
}

}  // namespace

ConvertedIps QuiboToIps(std::string_view qptBytes, const std::string& patchPath) {
    CheckedPatchFile file = CheckPatchFileBytes(qptBytes);
    if (file.FieldCount < APPLIER_FIELD_COUNT) {
        return {{}, UnreadablePatchMessage(patchPath, MissingFieldsReason(file.FieldCount, APPLIER_FIELD_COUNT))};
    }
    if (file.checked.problem) {
        return {{}, EntryProblemReason(*file.checked.problem) + " The patch was not converted."};
    }
    std::vector<PatchWrite>& writes = file.checked.writes;
    // By position; of two entries for one position the later stays.
    std::stable_sort(writes.begin(), writes.end(),
                     [](const PatchWrite& a, const PatchWrite& b) { return a.position < b.position; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (kept > 0 && writes[kept - 1].position == writes[i].position) {
            writes[kept - 1] = writes[i];
        } else {
            writes[kept++] = writes[i];
        }
    }
    writes.resize(kept);
    if (!writes.empty() && static_cast<std::uint64_t>(writes.back().position) > IPS_REACH) {
        return {{}, QuotedPath(patchPath) + " changes byte " + Hex(static_cast<std::uint64_t>(writes.back().position)) +
                        ", past the first 16,777,216 bytes that an IPS patch can reach."};
    }
    std::string ips(IPS_MAGIC);
    const auto putRecord = [&](std::size_t first, std::size_t count) {
        AppendIpsRecordHead(ips, static_cast<std::uint64_t>(writes[first].position - 1), count);
        for (std::size_t k = first; k < first + count; ++k) ips.push_back(static_cast<char>(writes[k].value));
    };
    for (std::size_t start = 0; start < writes.size();) {
        std::size_t end = start + 1;
        while (end < writes.size() && writes[end].position == writes[end - 1].position + 1) ++end;
        if (static_cast<std::uint32_t>(writes[start].position - 1) == IPS_EOF_OFFSET) {
            return {{}, QuotedPath(patchPath) + " changes byte " + Hex(IPS_EOF_OFFSET + 1) +
                            " but not the byte before it, and an IPS record cannot start there: its offset reads as "
                            "the end marker \"EOF\"."};
        }
        while (start < end) {
            std::size_t count = std::min<std::size_t>(IPS_MAX_RECORD, end - start);
            // The next record would start where its offset reads as "EOF":
            // this one stops a byte short so that the next starts earlier.
            if (start + count < end && static_cast<std::uint32_t>(writes[start + count].position - 1) == IPS_EOF_OFFSET) {
                --count;
            }
            putRecord(start, count);
            start += count;
        }
    }
    ips.append(IPS_END);
    return {std::move(ips), {}};
}

namespace {

// An IPS patch's bytes are gathered a window of positions at a time, so that
// memory follows its records and never the bytes they claim (a 9-byte run
// claims 64 KiB). A record (at most 0xFFFF bytes) touches at most two windows,
// and a window's entries are one stretch of the .qpt writer's.
constexpr std::uint64_t ENTRY_WINDOW = std::uint64_t{1} << 16;
constexpr std::size_t WINDOW_WORDS = ENTRY_WINDOW / 64;

// Where each record of a checked patch stands in it, grouped by the window
// its first byte falls in, each group in patch order.
struct IpsWindowIndex {
    std::string_view ips;
    bool ips32 = false;
    std::vector<std::uint32_t> records;  // where each record's head stands
    std::vector<std::uint32_t> firstOf;  // window w's records: records[firstOf[w], firstOf[w + 1])
    std::size_t Windows() const { return firstOf.size() - 1; }
};

// The bytes the records leave in window `w` and which of its positions they
// touch (`bytes` may be null: only which). Records that start in the window
// before and reach into this one count in patch order with this one's own.
void FillWindow(const IpsWindowIndex& index, std::size_t w, std::uint64_t* touched, char* bytes) {
    std::fill(touched, touched + WINDOW_WORDS, 0);
    const std::uint64_t base = w * ENTRY_WINDOW;
    const auto apply = [&](std::uint32_t at) {
        const IpsRecord record = IpsRecordAt(index.ips, at, index.ips32);
        const std::uint64_t from = std::max(record.offset, base);
        const std::uint64_t to = std::min(record.offset + record.length, base + ENTRY_WINDOW);
        if (from >= to) return;  // from the window before, ending there
        const auto first = static_cast<std::size_t>(from - base);
        const auto last = static_cast<std::size_t>(to - base);
        if (bytes != nullptr) {
            if (record.run) {
                std::fill(bytes + first, bytes + last, record.fill);
            } else {
                const auto skip = static_cast<std::size_t>(from - record.offset);
                std::copy_n(record.data.data() + skip, last - first, bytes + first);
            }
        }
        for (std::size_t i = first; i < last;) {
            const std::size_t bit = i % 64;
            const std::size_t n = std::min<std::size_t>(64 - bit, last - i);
            touched[i / 64] |= (n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1)) << bit;
            i += n;
        }
    };
    const std::uint32_t* before = w == 0 ? nullptr : index.records.data() + index.firstOf[w - 1];
    const std::uint32_t* beforeEnd = w == 0 ? nullptr : index.records.data() + index.firstOf[w];
    const std::uint32_t* own = index.records.data() + index.firstOf[w];
    const std::uint32_t* ownEnd = index.records.data() + index.firstOf[w + 1];
    // Both groups are in patch order: merged by where they stand, the later record wins.
    while (before != beforeEnd || own != ownEnd) {
        if (own == ownEnd || (before != beforeEnd && *before < *own)) {
            apply(*before++);
        } else {
            apply(*own++);
        }
    }
}

std::size_t TouchedCount(const std::uint64_t* touched) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < WINDOW_WORDS; ++i) count += static_cast<std::size_t>(std::popcount(touched[i]));
    return count;
}

std::uint64_t Digits(std::uint64_t value, std::uint64_t base) {
    std::uint64_t digits = 1;
    while (value >= base) {
        value /= base;
        ++digits;
    }
    return digits;
}

}  // namespace

std::variant<MadeEntryStretches, std::string> IpsToQuiboEntries(std::string_view ips, const std::string& patchPath) {
    auto read = ReadIpsInfo(ips);
    if (auto* defect = std::get_if<std::string>(&read)) {
        return PatchDefectMessage(DetectPatchKind(ips), patchPath, *defect);
    }
    const IpsInfo& info = std::get<IpsInfo>(read);
    if (info.truncation) {
        return QuotedPath(patchPath) + " cuts the file to " + GroupedNumber(*info.truncation) +
               " bytes, and a Quibo patch cannot shorten a file.";
    }
    constexpr auto LAST_POSITION = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (info.furthestEnd > LAST_POSITION) {
        return QuotedPath(patchPath) + " changes bytes past " + Hex(LAST_POSITION) +
               ", the last position a Quibo patch can name.";
    }
    if (ips.size() > std::numeric_limits<std::uint32_t>::max()) {
        return QuotedPath(patchPath) + " is " + GroupedNumber(static_cast<std::int64_t>(ips.size())) +
               " bytes long, more than the 4 GiB of the largest IPS patch Quibo converts.";
    }
    auto index = std::make_shared<IpsWindowIndex>();
    index->ips = ips;
    index->ips32 = info.ips32;
    const auto windows = static_cast<std::size_t>((info.furthestEnd + ENTRY_WINDOW - 1) / ENTRY_WINDOW);
    // Counted, then placed: each window's records side by side, in patch order.
    index->firstOf.assign(windows + 1, 0);
    ForEachIpsRecord(ips, [&](const IpsRecord& record) { ++index->firstOf[record.offset / ENTRY_WINDOW + 1]; });
    for (std::size_t w = 0; w < windows; ++w) index->firstOf[w + 1] += index->firstOf[w];
    index->records.resize(index->firstOf[windows]);
    std::vector<std::uint32_t> next(index->firstOf.begin(), index->firstOf.end() - 1);
    ForEachIpsRecord(ips, [&](const IpsRecord& record) {
        index->records[next[record.offset / ENTRY_WINDOW]++] = static_cast<std::uint32_t>(record.at);
    });
    std::vector<std::uint32_t>().swap(next);

    MadeEntryStretches entries;
    entries.counts.resize(windows);
    // Each entry costs at least its separators, "&H", "m:", one digit of value
    // and the digits of its position: far more than a .qpt may hold is refused
    // before a byte is written.
    std::uint64_t least = 0;
    std::uint64_t count = 0;
    std::vector<std::uint64_t> touched(WINDOW_WORDS);
    for (std::size_t w = 0; w < windows; ++w) {
        if (index->firstOf[w + 1] == index->firstOf[w] && (w == 0 || index->firstOf[w] == index->firstOf[w - 1])) continue;
        FillWindow(*index, w, touched.data(), nullptr);
        entries.counts[w] = TouchedCount(touched.data());
        const std::uint64_t firstPosition = w * ENTRY_WINDOW + 1;
        least += entries.counts[w] * (8 + Digits(firstPosition, 16) + Digits(firstPosition, 10));
        count += entries.counts[w];
    }
    if (least > static_cast<std::uint64_t>(QPT_MAX_FILE_BYTES)) {
        return QuotedPath(patchPath) + " writes " + GroupedNumber(static_cast<std::int64_t>(count)) +
               " bytes, and a Quibo patch of one entry for each would be at least " +
               GroupedNumber(static_cast<std::int64_t>(least)) + " bytes long, more than the " +
               GroupedNumber(QPT_MAX_FILE_BYTES) + " bytes (2 GiB) a Quibo patch may hold.";
    }
    entries.fill = [index](std::size_t w, std::vector<PatchWrite>& out) {
        thread_local std::vector<std::uint64_t> bits(WINDOW_WORDS);
        thread_local std::vector<char> bytes(ENTRY_WINDOW);
        FillWindow(*index, w, bits.data(), bytes.data());
        const std::uint64_t base = w * ENTRY_WINDOW;
        for (std::size_t word = 0; word < WINDOW_WORDS; ++word) {
            for (std::uint64_t set = bits[word]; set != 0; set &= set - 1) {
                const std::size_t i = word * 64 + static_cast<std::size_t>(std::countr_zero(set));
                out.push_back({static_cast<std::int32_t>(base + i + 1), static_cast<std::uint8_t>(bytes[i])});
            }
        }
    };
    return entries;
}

std::optional<Refusal> ConvertPatchFile(const std::string& inPath, const std::string& outPath,
                                        const std::string& password, std::int64_t headerShift,
                                        std::vector<std::string>* notes) {
    if (auto refusal = RefuseConvertFiles(inPath, outPath)) return refusal;
    const auto refused = [](Failed what, std::string words) { return Refusal{what, std::move(words)}; };
    std::string in;
    try {
        in = ReadWholeFile(inPath);
    } catch (const FileError& error) {
        return refused(Failed::Patch, UnusablePatchFileMessage(inPath, error.Reason()));
    }
    if (auto problem = CannotUsePatchBytes(in, inPath)) return refused(Failed::Patch, *problem);
    const std::string_view bytes = in;
    // The .qpt reader judges a file of no known kind that could be one, as the applier does.
    const FormatRow* fromRow = TellKind(FileLook{bytes.substr(0, PATCH_KIND_BYTES),
                                                 bytes.substr(bytes.size() - std::min(bytes.size(), PATCH_KIND_BYTES)),
                                                 bytes.size(), inPath})
                                   .row;
    PatchKind from = PatchKind::Unknown;
    if (fromRow == nullptr) fromRow = FormatRowOf(PatchKind::Quibo);
    from = fromRow->kind;
    const FormatRow* toRow = FormatRowOfName(outPath);
    const bool toQuibo = toRow != nullptr && toRow->kind == PatchKind::Quibo;
    try {
        // Every conversion goes through IPS: a .qpt file is turned into one,
        // a byte kind gives its own, and the kind asked for is made of it.
        std::optional<std::string> ips;
        if (from == PatchKind::Quibo && toRow != nullptr && !toQuibo && toRow->Offers(OFFERS_CONVERT_TO)) {
            // The .qpt file is Windows-1252 text; its separators and entries are found in its bytes.
            ConvertedIps converted = QuiboToIps(in, inPath);
            if (!converted.problem.empty()) return refused(Failed::Patch, converted.problem);
            ips = std::move(converted.patch);
        } else if (from != PatchKind::Quibo && fromRow->Offers(OFFERS_CONVERT_FROM) && toRow != nullptr &&
                   (toQuibo || toRow->Offers(OFFERS_CONVERT_TO))) {
            ips = fromRow->format->ToIps(in);
            if (!ips) return refused(Failed::Patch, PatchDefectMessage(from, inPath, "its IPS records cannot be read"));
        }
        if (ips && headerShift != 0) {
            ShiftedIps shifted = ShiftIps(*ips, headerShift);
            if (!shifted.problem.empty()) {
                return refused(Failed::Patch, "The patch " + QuotedPath(inPath) + " cannot be made for the file with " +
                                                  GroupedNumber(headerShift < 0 ? -headerShift : headerShift) + " bytes " +
                                                  (headerShift < 0 ? "fewer" : "more") + " in front: " + shifted.problem + ".");
            }
            if (shifted.leftOut != 0 && notes != nullptr) {
                notes->push_back("The patch wrote " + GroupedNumber(static_cast<std::int64_t>(shifted.leftOut)) +
                                 (shifted.leftOut == 1 ? " byte" : " bytes") + " in the " + GroupedNumber(-headerShift) +
                                 "-byte header taken off; the patch for the file without it leaves them out.");
            }
            ips = std::move(shifted.patch);
        } else if (!ips && headerShift != 0) {
            return refused(Failed::Patch, "The patch " + QuotedPath(inPath) +
                                              " cannot be moved past a header: only patches that convert through IPS "
                                              "records can.");
        }
        if (ips && toQuibo) {
            auto entries = IpsToQuiboEntries(*ips, inPath);
            if (auto* problem = std::get_if<std::string>(&entries)) return refused(Failed::Patch, *problem);
            if (const auto unfit = CheckPatchToWrite(inPath, inPath, outPath, password)) {
                return refused(Failed::Path, DescribeMakeProblem(*unfit, inPath, inPath, outPath));
            }
            WriteMadePatch(outPath, std::get<MadeEntryStretches>(entries), password);
            return std::nullopt;
        }
        if (ips) {
            const std::optional<std::string> out = toRow->format->FromIps(*ips);
            if (!out) {
                return refused(Failed::Patch, "The patch " + QuotedPath(inPath) + " cannot become " +
                                                  KindWithArticle(*toRow) +
                                                  ": it cuts the file to a length, which that kind cannot say.");
            }
            WriteFileReplacing(outPath, *out);
            return std::nullopt;
        }
    } catch (const FileError& error) {
        return refused(Failed::Write, "The converted patch could not be written to " + QuotedPath(error.Path()) + ": " +
                                          error.Reason() + ".");
    }
    return refused(Failed::Path, PairRefusal(from, outPath));
}

}  // namespace quibo

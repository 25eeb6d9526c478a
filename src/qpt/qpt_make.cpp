// SPDX-License-Identifier: MIT
#include "qpt/qpt_make.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/parallel.h"
#include "common/refusal.h"
#include "common/win1252.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>

namespace quibo {
namespace {

constexpr std::int64_t MAX_POSITION = std::numeric_limits<std::int32_t>::max();

// Both files are read in blocks of this size. Larger blocks measured slower:
// two buffers of this size stay in the processor's cache between the read and
// the comparison.
constexpr std::size_t COMPARE_BLOCK = 1 << 16;
// Within a block, runs of this many bytes are compared at once and only a run
// that differs is searched byte by byte.
constexpr std::size_t COMPARE_RUN = 256;
// The files are compared in stretches of this size, each on a thread of its own.
constexpr std::size_t COMPARE_STRETCH = 1 << 20;
constexpr std::size_t STRETCHES_PER_THREAD = 4;
// Entries of room a thread keeps between two stretches: 1 MiB.
constexpr std::size_t KEPT_ROOM = (1 << 20) / sizeof(PatchWrite);
// The longest item: the item separator, "m:" and ten decimal digits.
constexpr std::size_t LONGEST_ITEM = 16;
// The lists are formatted in stretches of this many entries, each on a
// thread of its own; progress is reported after each.
constexpr std::size_t ENTRIES_PER_STRETCH = 1 << 16;
// Fewer entries than this per list and thread are formatted without a thread more.
constexpr std::size_t ENTRIES_PER_THREAD = 1 << 16;

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// "00" to "99", for writing decimal numbers two digits at a time.
constexpr std::array<char, 200> DIGIT_PAIRS = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Writes `position` as upper-case hex without leading zeros; returns the end.
char* PutHex(char* out, std::uint32_t position) {
    const int digits = std::max(1, static_cast<int>(std::bit_width(position) + 3) / 4);
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = HEX_DIGITS[position & 0xF];
        position >>= 4;
    }
    return out + digits;
}

// The number of decimal digits of `number`.
int DecimalDigits(std::uint32_t number) {
    int digits = 1;
    for (std::uint32_t limit = 10; digits < 10 && number >= limit; limit *= 10) ++digits;
    return digits;
}

// Writes `number` in decimal without leading zeros; returns the end. The
// digits go straight to their places, from the last one back.
char* PutDecimal(char* out, std::uint32_t number) {
    char* const end = out + DecimalDigits(number);
    char* at = end;
    while (number >= 100) {
        const auto pair = static_cast<std::size_t>(number % 100) * 2;
        number /= 100;
        *--at = DIGIT_PAIRS[pair + 1];
        *--at = DIGIT_PAIRS[pair];
    }
    if (number >= 10) {
        const auto pair = static_cast<std::size_t>(number) * 2;
        *--at = DIGIT_PAIRS[pair + 1];
        *--at = DIGIT_PAIRS[pair];
    } else {
        *--at = static_cast<char>('0' + number);
    }
    return end;
}

std::string Text(char* begin, char* end) { return std::string(begin, static_cast<std::size_t>(end - begin)); }

void AddDifference(std::vector<PatchWrite>& differences, std::int64_t position, char modified) {
    differences.push_back({static_cast<std::int32_t>(position), static_cast<std::uint8_t>(modified)});
}

// Appends the differences within `count` bytes that both views hold.
void AppendRunDifferences(const char* original, const char* modified, std::size_t count, std::int64_t firstPosition,
                          std::vector<PatchWrite>& differences) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time: the lowest set bit of the XOR is the first differing byte.
        for (; i + 8 <= count; i += 8) {
            std::uint64_t a;
            std::uint64_t b;
            std::memcpy(&a, original + i, 8);
            std::memcpy(&b, modified + i, 8);
            for (std::uint64_t diff = a ^ b; diff != 0;) {
                const int byte = std::countr_zero(diff) / 8;
                AddDifference(differences, firstPosition + static_cast<std::int64_t>(i) + byte, modified[i + byte]);
                diff &= ~(std::uint64_t{0xFF} << (byte * 8));
            }
        }
    }
    for (; i < count; ++i) {
        if (original[i] != modified[i]) AddDifference(differences, firstPosition + static_cast<std::int64_t>(i), modified[i]);
    }
}

bool Report(const MakeProgress& progress, MakeStage stage, std::int64_t done, std::int64_t total) {
    return !progress || progress(stage, done, total);
}

// A run of differences that one worker formats at a time: where they lie, or
// (first null) stretch `stretch` of a MadeEntryStretches, made when needed.
struct Span {
    const PatchWrite* first;
    std::size_t count;
    std::size_t stretch = 0;
};

// The entries of `span`: where they lie, or made into `scratch`.
const PatchWrite* EntriesOf(const Span& span, const MadeEntryStretches* made, std::vector<PatchWrite>& scratch) {
    if (span.first != nullptr || made == nullptr) return span.first;
    scratch.clear();
    made->fill(span.stretch, scratch);
    if (scratch.size() != span.count) throw std::logic_error("a stretch of entries is not the size it was counted at");
    return scratch.data();
}

// The lists, in order, cut into spans of at most `stretch` entries. No span is
// empty; no list gives no span at all.
std::vector<Span> CutIntoSpans(const std::vector<const std::vector<PatchWrite>*>& lists, std::size_t stretch) {
    std::vector<Span> spans;
    for (const auto* list : lists) {
        for (std::size_t at = 0; at < list->size(); at += stretch) {
            spans.push_back({list->data() + at, std::min(stretch, list->size() - at)});
        }
    }
    return spans;
}

// Each stretch of the files compared on a worker thread into a list of its
// own, in the order of the files. Nothing when `progress` cancelled.
std::optional<std::vector<std::vector<PatchWrite>>> CompareStretches(const std::string& originalPath,
                                                                     const std::string& modifiedPath,
                                                                     const MakeProgress& progress,
                                                                     const WorkSplit& split) {
    const RandomAccessFile original(originalPath, RandomAccessFile::Mode::Read);
    const RandomAccessFile modified(modifiedPath, RandomAccessFile::Mode::Read);
    const std::int64_t length = modified.Size();
    // The lengths were checked before the patch was named, but either file may
    // have changed since; a patch of files that differ in length would not turn
    // the one into the other.
    if (const std::int64_t originalLength = original.Size(); originalLength != length) {
        throw FileError(originalPath, "it is now " + std::to_string(originalLength) + " bytes long, and \"" +
                                          modifiedPath + "\" " + std::to_string(length) +
                                          " bytes; the files must be the same number of bytes");
    }
    if (length > MAX_POSITION) throw FileError(modifiedPath, "it is longer than 2147483647 bytes");
    if (!Report(progress, MakeStage::Comparing, 0, length)) return std::nullopt;

    const auto stretch = static_cast<std::int64_t>(split.stretch != 0 ? split.stretch : COMPARE_STRETCH);
    const auto stretches = static_cast<std::size_t>((length + stretch - 1) / stretch);
    // A thread is started only for a few stretches' work: for a small file the
    // start would cost more than it saves.
    const unsigned threads = WorkerThreads((stretches + STRETCHES_PER_THREAD - 1) / STRETCHES_PER_THREAD, split.threads);
    std::vector<std::vector<PatchWrite>> found(stretches);
    const auto compareStretch = [&](std::size_t i) {
        // Each thread gathers into a list of its own that keeps its room from
        // stretch to stretch; the stretch's list is then made at its exact size
        // once, instead of growing by doubling through fresh memory.
        thread_local std::vector<PatchWrite> list;
        list.clear();
        const std::int64_t begin = static_cast<std::int64_t>(i) * stretch;
        const std::int64_t end = std::min(length, begin + stretch);
        const std::unique_ptr<char[]> originalBlock(new char[COMPARE_BLOCK]);
        const std::unique_ptr<char[]> modifiedBlock(new char[COMPARE_BLOCK]);
        for (std::int64_t offset = begin; offset < end; offset += static_cast<std::int64_t>(COMPARE_BLOCK)) {
            const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(COMPARE_BLOCK, end - offset));
            const std::size_t originalGot = original.ReadAt(offset, originalBlock.get(), wanted);
            // A modified file that shrank since it was measured reads as zeros, as it
            // would one position at a time.
            const std::size_t modifiedGot = modified.ReadAt(offset, modifiedBlock.get(), wanted);
            std::memset(modifiedBlock.get() + modifiedGot, 0, wanted - modifiedGot);
            AppendDifferences(std::string_view(originalBlock.get(), originalGot),
                              std::string_view(modifiedBlock.get(), wanted), offset + 1, list);
        }
        found[i].assign(list.begin(), list.end());
        // A thread that lives on (the caller's) keeps no more than a little room.
        if (list.capacity() > KEPT_ROOM) std::vector<PatchWrite>().swap(list);
    };
    const auto reportStretch = [&](std::size_t i) {
        return Report(progress, MakeStage::Comparing, std::min(length, static_cast<std::int64_t>(i + 1) * stretch), length);
    };
    // Every stretch keeps its own list, so any number may be ahead of the one reported.
    if (!RunOrdered(stretches, threads, std::max<std::size_t>(stretches, 1), compareStretch, reportStretch)) {
        return std::nullopt;
    }
    if (!Report(progress, MakeStage::Comparing, length, length)) return std::nullopt;
    return found;
}

// The bytes of the maker's patch for the differences in `spans`, counted on
// worker threads.
std::int64_t CountPatchBytes(const std::vector<Span>& spans, const std::string& password, unsigned threads,
                             const MadeEntryStretches* made = nullptr) {
    std::vector<std::int64_t> sums(spans.size());
    RunAll(spans.size(), threads, [&](std::size_t i) {
        thread_local std::vector<PatchWrite> scratch;
        const PatchWrite* const first = EntriesOf(spans[i], made, scratch);
        std::int64_t sum = 0;
        for (const PatchWrite* d = first; d != first + spans[i].count; ++d) {
            const auto position = static_cast<std::uint32_t>(d->position);
            // "\xFF&H" + hex, "\xFF" + value, "\xFFm:" + decimal
            sum += 7 + std::max(1, static_cast<int>(std::bit_width(position) + 3) / 4) + DecimalDigits(d->value) +
                   DecimalDigits(position);
        }
        sums[i] = sum;
    });
    std::int64_t total = static_cast<std::int64_t>(PATCH_MAGIC.size() + std::string_view(MAKER_PATCH_NAME).size() +
                                                   std::string_view(MAKER_PATCH_AUTHOR).size() +
                                                   std::string_view(MAKER_PATCH_TARGET_FILE).size() +
                                                   std::string_view(MAKER_PATCH_VERSION).size() +
                                                   std::string_view(MAKER_PATCH_DESCRIPTION).size() + 1 +
                                                   EncodeWindows1252(password).size() + 11 * 2 + PATCH_LINE_END.size());
    for (const std::int64_t sum : sums) total += sum;
    return total;
}

// Writes the maker's patch for the differences in `spans` (in order) to `path`:
// the header, then the three lists, each span formatted on a worker thread into
// a buffer of its own and the buffers written in order by this thread, which
// also reports and may stop the work. Returns false when cancelled.
bool WriteEntryLists(const std::string& path, const std::vector<Span>& spans, const std::string& password,
                     const MakeProgress& progress, unsigned wantedThreads, const MadeEntryStretches* made = nullptr) {
    const std::string fieldSeparator = EncodeWindows1252(FIELD_SEPARATOR);
    const char itemSeparator = EncodeWindows1252(ITEM_SEPARATOR).front();
    std::size_t count = 0;
    for (const Span& span : spans) count += span.count;
    const auto total = static_cast<std::int64_t>(3 * count);
    if (!Report(progress, MakeStage::Writing, 0, total)) return false;
    const unsigned threads =
        WorkerThreads(std::min(3 * std::max<std::size_t>(1, spans.size()), 1 + 3 * count / ENTRIES_PER_THREAD), wantedThreads);
    // Counted exactly only when the longest texts the entries could have would
    // not fit: far fewer entries than that are the rule.
    const std::int64_t longest = static_cast<std::int64_t>(3 * count * LONGEST_ITEM + 1024 + password.size() * 2);
    if (longest > QPT_MAX_FILE_BYTES) {
        if (const auto tooLarge = MadePatchSizeProblem(CountPatchBytes(spans, password, threads, made))) {
            throw FileError(path, *tooLarge);
        }
    }

    ReplacingFileWriter writer(path);
    std::string header;
    for (const std::string_view field :
         {PATCH_MAGIC, std::string_view(MAKER_PATCH_NAME), std::string_view(MAKER_PATCH_AUTHOR),
          std::string_view(MAKER_PATCH_TARGET_FILE), std::string_view(MAKER_PATCH_VERSION),
          std::string_view(MAKER_PATCH_DESCRIPTION), std::string_view("1")}) {
        header.append(EncodeWindows1252(field));
        header.append(fieldSeparator);
    }
    header.append(EncodeWindows1252(password));
    header.append(fieldSeparator);
    writer.Write(header);

    // Work item i is span i % perList of list i / perList; an empty list still
    // has one (empty) item, which writes its field separator.
    const std::size_t perList = std::max<std::size_t>(1, spans.size());
    const std::size_t ahead = 2 * std::size_t{threads} + 2;
    std::vector<std::string> buffers(ahead);
    const auto formatStretch = [&](std::size_t i) {
        const std::size_t list = i / perList;
        const Span span = spans.empty() ? Span{nullptr, 0} : spans[i % perList];
        thread_local std::vector<PatchWrite> scratch;
        const PatchWrite* const first = EntriesOf(span, made, scratch);
        std::string& buffer = buffers[i % ahead];
        buffer.resize(span.count * LONGEST_ITEM + fieldSeparator.size());
        char* at = buffer.data();
        for (const PatchWrite* d = first; d != first + span.count; ++d) {
            *at++ = itemSeparator;
            if (list == 0) {
                *at++ = '&';
                *at++ = 'H';
                at = PutHex(at, static_cast<std::uint32_t>(d->position));
            } else if (list == 1) {
                at = PutDecimal(at, d->value);
            } else {
                *at++ = 'm';
                *at++ = ':';
                at = PutDecimal(at, static_cast<std::uint32_t>(d->position));
            }
        }
        if (i % perList == perList - 1) at = std::copy(fieldSeparator.begin(), fieldSeparator.end(), at);
        buffer.resize(static_cast<std::size_t>(at - buffer.data()));
    };
    std::int64_t done = 0;
    const auto writeStretch = [&](std::size_t i) {
        writer.Write(buffers[i % ahead]);
        if (!spans.empty()) done += static_cast<std::int64_t>(spans[i % perList].count);
        return Report(progress, MakeStage::Writing, done, total);
    };
    if (!RunOrdered(3 * perList, threads, ahead, formatStretch, writeStretch)) return false;  // the writer removes its temporary file
    writer.Write(PATCH_LINE_END);
    if (!Report(progress, MakeStage::Writing, total, total)) return false;
    writer.Commit();
    return true;
}

}  // namespace

PatchEntry MakerEntry(std::int32_t position, std::uint8_t value) {
    const auto p = static_cast<std::uint32_t>(position);
    char text[16];
    PatchEntry entry;
    text[0] = '&';
    text[1] = 'H';
    entry.Offset = Text(text, PutHex(text + 2, p));
    entry.Value = Text(text, PutDecimal(text, value));
    text[0] = 'm';
    text[1] = ':';
    entry.Description = Text(text, PutDecimal(text + 2, p));
    return entry;
}

PatchDocument MakePatchDocument(const std::vector<PatchWrite>& differences, const std::string& password) {
    PatchDocument document;
    document.Name = MAKER_PATCH_NAME;
    document.Author = MAKER_PATCH_AUTHOR;
    document.TargetFile = MAKER_PATCH_TARGET_FILE;
    document.Version = MAKER_PATCH_VERSION;
    document.Description = MAKER_PATCH_DESCRIPTION;
    document.PasswordProtected = true;
    document.Password = password;
    document.Offsets.reserve(differences.size());
    document.Values.reserve(differences.size());
    document.Descriptions.reserve(differences.size());
    for (const PatchWrite& difference : differences) AppendEntry(document, MakerEntry(difference.position, difference.value));
    return document;
}

void AppendDifferences(std::string_view original, std::string_view modified, std::int64_t firstPosition,
                       std::vector<PatchWrite>& differences) {
    const std::size_t common = std::min(original.size(), modified.size());
    for (std::size_t at = 0; at < common; at += COMPARE_RUN) {
        const std::size_t count = std::min(COMPARE_RUN, common - at);
        if (std::memcmp(original.data() + at, modified.data() + at, count) == 0) continue;
        AppendRunDifferences(original.data() + at, modified.data() + at, count,
                             firstPosition + static_cast<std::int64_t>(at), differences);
    }
    // Past the original's end its bytes read as 0.
    for (std::size_t i = common; i < modified.size(); ++i) {
        if (modified[i] != '\0') AddDifference(differences, firstPosition + static_cast<std::int64_t>(i), modified[i]);
    }
}

std::optional<MakeProblem> CheckFilesToCompare(const std::string& originalPath, const std::string& modifiedPath) {
    const RandomAccessFile original(originalPath, RandomAccessFile::Mode::Read);
    const RandomAccessFile modified(modifiedPath, RandomAccessFile::Mode::Read);
    const std::int64_t length = modified.Size();
    if (original.Size() != length) return MakeProblem::DifferentLengths;
    if (length > MAX_POSITION) return MakeProblem::TooLong;
    return std::nullopt;
}

std::optional<MakeProblem> CheckPatchToWrite(const std::string& originalPath, const std::string& modifiedPath,
                                             const std::string& patchPath, const std::string& password) {
    // Hard links and symbolic links count as the same file: writing the patch
    // there would lose the file it was made from.
    const auto same = [&](const std::string& input) {
        std::error_code error;
        return std::filesystem::equivalent(patchPath, input, error) && !error;
    };
    if (same(originalPath)) return MakeProblem::PatchIsTheOriginal;
    if (same(modifiedPath)) return MakeProblem::PatchIsTheModified;
    if (DecodeWindows1252(EncodeWindows1252(password)) != password ||
        password.find(FIELD_SEPARATOR) != std::string::npos) {
        return MakeProblem::PasswordNotStorable;
    }
    return std::nullopt;
}

std::string DescribeMakeProblem(MakeProblem problem, const std::string& originalPath, const std::string& modifiedPath,
                                const std::string& patchPath) {
    switch (problem) {
    case MakeProblem::DifferentLengths:
        return DIFFERENT_LENGTHS_TEXT;
    case MakeProblem::TooLong:
        return QuotedPath(originalPath) + " and " + QuotedPath(modifiedPath) +
               " are longer than 2147483647 bytes, and a patch can name positions up to &H7FFFFFFF only." +
               NO_PATCH_WRITTEN_TEXT;
    case MakeProblem::PatchIsTheOriginal:
    case MakeProblem::PatchIsTheModified:
        return "The patch cannot be written to " + QuotedPath(patchPath) + ": that is the " +
               (problem == MakeProblem::PatchIsTheOriginal ? "original" : "modified") +
               " file, which the patch would replace. Choose another name for the patch." + NO_PATCH_WRITTEN_TEXT;
    case MakeProblem::PasswordNotStorable:
        return "The maker password cannot be written into a patch: it holds a character that a patch file cannot "
               "carry (one without a Windows-1252 form, or the pair \xC3\xBE\xC3\x98 that separates a patch's "
               "fields)." + std::string(NO_PATCH_WRITTEN_TEXT);
    }
    return {};
}

std::string PatchWrittenMessage(const std::string& patchPath, std::optional<std::size_t> entries) {
    const std::string patch = "The patch " + QuotedPath(patchPath) + " was written";
    if (!entries) return patch + ".";
    if (*entries == 0) return "The two files are the same: the patch " + QuotedPath(patchPath) + " was written without entries.";
    if (*entries == 1) return patch + " with 1 entry.";
    return patch + " with " + std::to_string(*entries) + " entries.";
}

std::string MakeFailedMessage(const FileError& error) {
    return "The patch could not be made: " + QuotedPath(error.Path()) + ": " + error.Reason() + "." + NO_PATCH_WRITTEN_TEXT;
}

std::optional<std::vector<PatchWrite>> CompareFiles(const std::string& originalPath, const std::string& modifiedPath,
                                                    const MakeProgress& progress) {
    return CompareFiles(originalPath, modifiedPath, progress, WorkSplit{});
}

std::optional<std::vector<PatchWrite>> CompareFiles(const std::string& originalPath, const std::string& modifiedPath,
                                                    const MakeProgress& progress, const WorkSplit& split) {
    auto found = CompareStretches(originalPath, modifiedPath, progress, split);
    if (!found) return std::nullopt;
    std::size_t count = 0;
    for (const auto& list : *found) count += list.size();
    std::vector<PatchWrite> differences;
    differences.reserve(count);
    for (auto& list : *found) {
        differences.insert(differences.end(), list.begin(), list.end());
        std::vector<PatchWrite>().swap(list);
    }
    return differences;
}

bool WriteMadePatch(const std::string& path, const std::vector<PatchWrite>& differences, const std::string& password,
                    const MakeProgress& progress) {
    return WriteMadePatch(path, differences, password, progress, WorkSplit{});
}

bool WriteMadePatch(const std::string& path, const std::vector<PatchWrite>& differences, const std::string& password,
                    const MakeProgress& progress, const WorkSplit& split) {
    const std::size_t stretch = split.stretch != 0 ? split.stretch : ENTRIES_PER_STRETCH;
    return WriteEntryLists(path, CutIntoSpans({&differences}, stretch), password, progress, split.threads);
}

bool WriteMadePatch(const std::string& path, const MadeEntryStretches& entries, const std::string& password,
                    const MakeProgress& progress) {
    std::vector<Span> spans;
    spans.reserve(entries.counts.size());
    for (std::size_t i = 0; i < entries.counts.size(); ++i) {
        if (entries.counts[i] != 0) spans.push_back({nullptr, entries.counts[i], i});
    }
    return WriteEntryLists(path, spans, password, progress, 0, &entries);
}

std::int64_t MadePatchBytes(const std::vector<PatchWrite>& differences, const std::string& password) {
    const std::vector<Span> spans = CutIntoSpans({&differences}, ENTRIES_PER_STRETCH);
    return CountPatchBytes(spans, password, WorkerThreads(spans.size()));
}

std::optional<std::string> MadePatchSizeProblem(std::int64_t bytes) {
    if (bytes <= QPT_MAX_FILE_BYTES) return std::nullopt;
    return "the patch would be " + std::to_string(bytes) + " bytes long, and a Quibo patch may hold at most " +
           std::to_string(QPT_MAX_FILE_BYTES) + " bytes (2 GiB)";
}

std::optional<std::size_t> MakePatchFileCounting(const std::string& originalPath, const std::string& modifiedPath,
                                                 const std::string& patchPath, const std::string& password,
                                                 const MakeProgress& progress, const WorkSplit& compareSplit,
                                                 const WorkSplit& writeSplit) {
    // The stretches' lists are formatted where they lie, never joined into one.
    const auto found = CompareStretches(originalPath, modifiedPath, progress, compareSplit);
    if (!found) return std::nullopt;
    std::vector<const std::vector<PatchWrite>*> lists;
    lists.reserve(found->size());
    std::size_t count = 0;
    for (const auto& list : *found) {
        lists.push_back(&list);
        count += list.size();
    }
    const std::size_t stretch = writeSplit.stretch != 0 ? writeSplit.stretch : ENTRIES_PER_STRETCH;
    if (!WriteEntryLists(patchPath, CutIntoSpans(lists, stretch), password, progress, writeSplit.threads)) {
        return std::nullopt;
    }
    return count;
}

bool MakePatchFile(const std::string& originalPath, const std::string& modifiedPath, const std::string& patchPath,
                   const std::string& password, const MakeProgress& progress) {
    return MakePatchFileCounting(originalPath, modifiedPath, patchPath, password, progress).has_value();
}

}  // namespace quibo

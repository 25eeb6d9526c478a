// SPDX-License-Identifier: MIT
#include "patch/patch_apply.h"

#include "common/content_quote.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/undo_journal.h"
#include "common/win1252.h"
#include "formats/qpt_format.h"

#include <algorithm>

namespace quibo {
namespace {

// Entries closer together than this are written as one block: reading and
// rewriting a page costs less than a system call per byte.
constexpr std::int64_t MERGE_GAP = 4096;
constexpr std::int64_t MAX_BLOCK = 1 << 20;

// Calls `onItem` with each item of a list field, as SplitList in the format
// module splits it: the text before the first item separator is no item.
// Stops early when `onItem` returns false.
template <typename OnItem>
void ForEachItem(std::string_view field, char itemSeparator, OnItem onItem) {
    std::size_t at = field.find(itemSeparator);
    while (at != std::string_view::npos) {
        const std::size_t start = at + 1;
        at = field.find(itemSeparator, start);
        if (!onItem(field.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start))) return;
    }
}

// The bytes a list of writes changes, for the undo journal of an in-place apply.
std::vector<ByteRange> RangesOf(const std::vector<PatchWrite>& writes) {
    std::vector<ByteRange> ranges;
    ranges.reserve(writes.size());
    for (const PatchWrite& write : writes) {
        const std::int64_t at = write.position - std::int64_t{1};
        if (!ranges.empty() && ranges.back().offset + ranges.back().length == at) {
            ++ranges.back().length;
        } else {
            ranges.push_back({at, 1});  // the journal sorts and joins what is left
        }
    }
    return ranges;
}

std::size_t CountItems(std::string_view field, char itemSeparator) {
    std::size_t count = 0;
    for (const char c : field) count += c == itemSeparator;
    return count;
}

}  // namespace

CheckedPatchFile CheckPatchFileBytes(std::string_view bytes) {
    // The separators are single Windows-1252 characters; as bytes they can be
    // found without decoding, and every character the conversions accept is ASCII.
    const std::string fieldSeparator = EncodeWindows1252(FIELD_SEPARATOR);
    const char itemSeparator = EncodeWindows1252(ITEM_SEPARATOR).front();
    CheckedPatchFile file;
    if (bytes.empty()) return file;
    std::string_view fields[APPLIER_FIELD_COUNT];
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = bytes.find(fieldSeparator, start);
        fields[file.FieldCount++] = bytes.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (at == std::string_view::npos || file.FieldCount == APPLIER_FIELD_COUNT) break;
        start = at + fieldSeparator.size();
    }
    if (file.FieldCount < APPLIER_FIELD_COUNT) return file;

    const std::string_view offsets = fields[8];
    const std::string_view values = fields[9];
    CheckedPatch& checked = file.checked;
    checked.writes.reserve(CountItems(offsets, itemSeparator));
    // The value list is walked alongside the offset list.
    std::size_t valueAt = values.find(itemSeparator);
    std::size_t number = 0;
    ForEachItem(offsets, itemSeparator, [&](std::string_view offsetText) {
        ++number;
        std::string_view valueText;
        const bool hasValue = valueAt != std::string_view::npos;
        if (hasValue) {
            const std::size_t valueStart = valueAt + 1;
            valueAt = values.find(itemSeparator, valueStart);
            valueText = values.substr(valueStart, valueAt == std::string_view::npos ? std::string_view::npos
                                                                                    : valueAt - valueStart);
        }
        const auto refuse = [&](EntryProblem::Kind kind) {
            checked.problem = EntryProblem{kind, number, DecodeWindows1252(offsetText), DecodeWindows1252(valueText)};
            checked.writes.clear();
            return false;
        };
        if (!hasValue) return refuse(EntryProblem::Kind::MissingValue);
        const auto value = ParseValue(valueText);
        if (!value) return refuse(EntryProblem::Kind::BadValue);
        const auto position = ParseOffset(offsetText);
        if (!position) return refuse(EntryProblem::Kind::BadOffset);
        checked.writes.push_back({*position, *value});
        return true;
    });
    return file;
}

CheckedPatchFile CheckPatchFile(const std::string& path) {
    const std::string fieldSeparator = EncodeWindows1252(FIELD_SEPARATOR);
    const RandomAccessFile file(path, RandomAccessFile::Mode::Read);
    // The description list, often the largest field, comes after the value
    // list and need not be read at all.
    constexpr std::size_t CHUNK = 1 << 20;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(file.Size()) + 1);
    std::size_t scanned = 0;
    int separators = 0;
    for (;;) {
        const std::size_t old = bytes.size();
        bytes.resize(old + CHUNK);
        const std::size_t got = file.ReadAt(static_cast<std::int64_t>(old), bytes.data() + old, CHUNK);
        bytes.resize(old + got);
        while (separators < APPLIER_FIELD_COUNT) {
            const std::size_t at = bytes.find(fieldSeparator, scanned);
            if (at == std::string::npos) {
                // A separator may straddle the end of what has been read.
                scanned = bytes.empty() ? 0 : bytes.size() - 1;
                break;
            }
            ++separators;
            scanned = at + fieldSeparator.size();
        }
        if (separators == APPLIER_FIELD_COUNT || got < CHUNK) break;
    }
    return CheckPatchFileBytes(bytes);
}

CheckedPatch CheckPatchEntries(const std::vector<std::string>& offsets, const std::vector<std::string>& values) {
    CheckedPatch checked;
    checked.writes.reserve(offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const auto problem = [&](EntryProblem::Kind kind) {
            checked.problem = EntryProblem{kind, i + 1, offsets[i], i < values.size() ? values[i] : std::string()};
            checked.writes.clear();
            return checked;
        };
        if (i >= values.size()) return problem(EntryProblem::Kind::MissingValue);
        const auto value = ParseValue(values[i]);
        if (!value) return problem(EntryProblem::Kind::BadValue);
        const auto position = ParseOffset(offsets[i]);
        if (!position) return problem(EntryProblem::Kind::BadOffset);
        checked.writes.push_back({*position, *value});
    }
    return checked;
}

std::string EntryProblemReason(const EntryProblem& problem) {
    std::string text = "Entry " + std::to_string(problem.number) + " of the patch (offset \"" +
                       QuotedContent(problem.offsetText) + "\"";
    switch (problem.kind) {
    case EntryProblem::Kind::BadOffset:
        text += ", value \"" + QuotedContent(problem.valueText) +
                "\") has an offset that is not a position from &H1 to &H7FFFFFFF.";
        break;
    case EntryProblem::Kind::BadValue:
        text += ", value \"" + QuotedContent(problem.valueText) + "\") has a value that is not a byte from 0 to 255.";
        break;
    case EntryProblem::Kind::MissingValue:
        text += ") has no value: the patch's value list is shorter than its offset list.";
        break;
    }
    return text;
}

std::string DescribeEntryProblem(const EntryProblem& problem) {
    return EntryProblemReason(problem) + " The patch was not applied; the file was not changed.";
}

std::string ApplyFailedMessage(const FileError& error) {
    return "The patch could not be applied to \"" + error.Path() + "\": " + error.Reason() + ".";
}

void WritePatchBytes(const std::string& targetPath, std::vector<PatchWrite> writes) {
    RandomAccessFile file(targetPath, RandomAccessFile::Mode::ReadWrite);
    // Sorted by position, the later of two entries for one position last.
    const auto byPosition = [](const PatchWrite& a, const PatchWrite& b) { return a.position < b.position; };
    if (!std::is_sorted(writes.begin(), writes.end(), byPosition)) {
        std::stable_sort(writes.begin(), writes.end(), byPosition);
    }
    const std::int64_t oldSize = file.Size();
    // A kill at any moment leaves the file as it was or as it should be.
    UndoJournal journal(targetPath, RangesOf(writes));
    // Room for a file that grows is taken before the first byte is written, so
    // a full disk refuses the patch instead of leaving it half applied.
    if (!writes.empty()) file.Reserve(writes.back().position);
    std::vector<char> block;
    std::size_t i = 0;
    while (i < writes.size()) {
        // Gather the entries that lie close enough to share one block.
        const std::int64_t first = writes[i].position - std::int64_t{1};
        std::size_t end = i + 1;
        std::size_t distinct = 1;
        while (end < writes.size()) {
            const std::int64_t at = writes[end].position - std::int64_t{1};
            const std::int64_t previous = writes[end - 1].position - std::int64_t{1};
            if (at - previous > MERGE_GAP || at - first >= MAX_BLOCK) break;
            if (at != previous) ++distinct;
            ++end;
        }
        const std::int64_t last = writes[end - 1].position - std::int64_t{1};
        const auto length = static_cast<std::size_t>(last - first + 1);
        block.assign(length, 0);
        // Bytes between entries keep their values; past the old end they are zeros.
        if (distinct < length && first < oldSize) {
            file.ReadAt(first, block.data(), static_cast<std::size_t>(std::min<std::int64_t>(length, oldSize - first)));
        }
        for (std::size_t k = i; k < end; ++k) block[writes[k].position - 1 - first] = static_cast<char>(writes[k].value);
        file.WriteAt(first, block.data(), length);
        i = end;
    }
    file.Close();
    journal.Commit();
}

std::optional<EntryProblem> ApplyPatch(const std::string& targetPath, const std::vector<std::string>& offsets,
                                       const std::vector<std::string>& values) {
    CheckedPatch checked = CheckPatchEntries(offsets, values);
    if (checked.problem) return checked.problem;
    WritePatchBytes(targetPath, std::move(checked.writes));
    return std::nullopt;
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "patch/patch_apply.h"

#include "common/file_error.h"
#include "common/file_io.h"
#include "patch/patch_format.h"

#include <algorithm>

namespace quibo {
namespace {

// Entries closer together than this are written as one block: reading and
// rewriting a page costs less than a system call per byte.
constexpr std::int64_t MERGE_GAP = 4096;
constexpr std::int64_t MAX_BLOCK = 1 << 20;

}  // namespace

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

std::string DescribeEntryProblem(const EntryProblem& problem) {
    std::string text = "Entry " + std::to_string(problem.number) + " of the patch (offset \"" + problem.offsetText +
                       "\"";
    switch (problem.kind) {
    case EntryProblem::Kind::BadOffset:
        text += ", value \"" + problem.valueText +
                "\") has an offset that is not a position from &H1 to &H7FFFFFFF.";
        break;
    case EntryProblem::Kind::BadValue:
        text += ", value \"" + problem.valueText + "\") has a value that is not a byte from 0 to 255.";
        break;
    case EntryProblem::Kind::MissingValue:
        text += ") has no value: the patch's value list is shorter than its offset list.";
        break;
    }
    return text + " The patch was not applied; the file was not changed.";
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
}

std::optional<EntryProblem> ApplyPatch(const std::string& targetPath, const std::vector<std::string>& offsets,
                                       const std::vector<std::string>& values) {
    CheckedPatch checked = CheckPatchEntries(offsets, values);
    if (checked.problem) return checked.problem;
    WritePatchBytes(targetPath, std::move(checked.writes));
    return std::nullopt;
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
// Applying a patch's offset and value lists to a target file, in place.
#pragma once

#include "common/parallel.h"
#include "common/refusal.h"
#include "common/undo_journal.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibo {

class FileError;

// What the applier reports once every entry is written.
inline constexpr char APPLIED_TEXT[] = "Applied!";

// Why an entry cannot be applied. Number counts from 1.
struct EntryProblem {
    enum class Kind { BadOffset, BadValue, MissingValue };
    Kind kind;
    std::size_t number;
    std::string offsetText;
    std::string valueText;
};

// One checked entry: a 1-based position and its new byte.
using PatchWrite = ByteWrite;

struct CheckedPatch {
    std::vector<PatchWrite> writes;      // in patch order
    std::optional<EntryProblem> problem; // set: nothing may be written
};

// Converts every entry before anything is written. Values beyond the offset
// list are ignored; a missing value refuses the patch.
CheckedPatch CheckPatchEntries(const std::vector<std::string>& offsets, const std::vector<std::string>& values);

// The applier's reading of a whole patch file, straight from its bytes.
struct CheckedPatchFile {
    int FieldCount = 0;  // exact below APPLIER_FIELD_COUNT; at least that otherwise
    CheckedPatch checked;
};

// Finds the offset and value lists in the bytes of a patch file (Windows-1252,
// as on disk) and checks every entry: the same as ParsePatchText on the
// decoded text followed by CheckPatchEntries, but without building millions of
// texts. `checked` is empty when FieldCount is below APPLIER_FIELD_COUNT.
CheckedPatchFile CheckPatchFileBytes(std::string_view bytes);
// The same with the work split as given (stretches in bytes): the lists are
// read on several threads, and the refused entry is the patch's first whatever
// the split.
CheckedPatchFile CheckPatchFileBytes(std::string_view bytes, const WorkSplit& split);

// CheckPatchFileBytes on the file at `path`, read only as far as the end of the
// value list. Throws FileError.
CheckedPatchFile CheckPatchFile(const std::string& path);
// The same with the work split as given (stretches in bytes, for reading the
// file and its lists).
CheckedPatchFile CheckPatchFile(const std::string& path, const WorkSplit& split);

// The user's words for a refused entry, naming it and its texts, ending in
// ENTRY_NOT_APPLIED_TEXT (the applier's own words for nothing written).
std::string DescribeEntryProblem(const EntryProblem& problem);
// The same without the closing sentence about the file, for other uses of a patch.
std::string EntryProblemReason(const EntryProblem& problem);

// Writes the bytes into the existing file through one open handle, under an
// undo journal; when two entries name the same position the later one wins,
// and positions past the end grow the file with zeros. Throws FileError:
// nothing is written then unless the file system failed part-way (and the
// journal undoes it), or the file was replaced or cut while it was written.
void WritePatchBytes(const std::string& targetPath, std::vector<PatchWrite> writes);

// The user's words for a target that could not be opened or written.
std::string ApplyFailedMessage(const FileError& error);

// Checks, then writes. Returns the problem (nothing written) or nothing on success.
// Throws FileError when the target cannot be opened or written.
std::optional<EntryProblem> ApplyPatch(const std::string& targetPath, const std::vector<std::string>& offsets,
                                       const std::vector<std::string>& values);

}  // namespace quibo

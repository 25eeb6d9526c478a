// SPDX-License-Identifier: MIT
#include "patch/patch_sniff.h"

#include "common/file_error.h"
#include "common/file_io.h"
#include "formats/qpt_format.h"
#include "formats/format_table.h"
#include "formats/patch_kind.h"
#include "patch/archive_input.h"

#include <algorithm>

namespace quibo {

// Decides whether a file is a patch by matching its first bytes against the table of formats, and
// turns to the extension only when reading those bytes throws FileError. An archive is judged by
// its members, which are listed only after the file itself has failed the patch test, so a plain
// patch never costs a listing.
bool IsPatchContent(std::string_view firstBytes) {
    const FormatRow* row = RecogniseFormat(firstBytes, firstBytes);
    if (row == nullptr || row->sort != KindSort::Patch) return false;
    // Every patch kind the table names goes to the applier, which says what it can do with it.
    if (row->kind != PatchKind::Quibo) return true;
    // A table match alone does not settle it for a Quibo patch: StartsAsQuiboPatch has the last
    // word.
    return StartsAsQuiboPatch(firstBytes);
}

bool HasPatchExtension(std::string_view fileName) {
    const FormatRow* row = FormatRowOfName(fileName);
    return row != nullptr && row->sort == KindSort::Patch;
}

bool IsPatchFile(const std::string& path) {
    try {
        return IsPatchContent(ReadFirstBytes(path, PATCH_KIND_BYTES));
    } catch (const FileError&) {
        return HasPatchExtension(path);
    }
}

bool IsPatchOrHoldsOne(const std::string& path) {
    if (IsPatchFile(path)) return true;
    if (!IsArchivePath(path)) return false;
    const ArchiveListing listing = ListArchiveFile(path);
    return std::any_of(listing.members.begin(), listing.members.end(),
                       [](const ArchiveMember& member) { return member.IsPatch(); });
}

}  // namespace quibo

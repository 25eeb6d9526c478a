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
namespace {

// The header text of a Quibo patch: something, and no control byte in it.
bool ReadsAsHeaderText(std::string_view firstBytes) {
    const std::size_t at = firstBytes.find(FIELD_SEPARATOR_BYTES);
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view header = firstBytes.substr(0, at);
    return std::none_of(header.begin(), header.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; });
}

}  // namespace

bool IsPatchContent(std::string_view firstBytes) {
    const FormatRow* row = RecogniseFormat(firstBytes, firstBytes);
    if (row == nullptr || row->sort != KindSort::Patch) return false;
    // Every patch kind the table names goes to the applier, which says what it can do with it.
    if (row->kind != PatchKind::Quibo) return true;
    return firstBytes.starts_with(PATCH_MAGIC) || ReadsAsHeaderText(firstBytes);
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

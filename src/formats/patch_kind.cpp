// SPDX-License-Identifier: MIT
#include "formats/patch_kind.h"

#include "formats/format_table.h"

namespace quibo {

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

}  // namespace quibo

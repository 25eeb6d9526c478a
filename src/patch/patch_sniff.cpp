// SPDX-License-Identifier: MIT
#include "patch/patch_sniff.h"

#include "common/file_error.h"
#include "common/file_io.h"
#include "formats/qpt_format.h"
#include "formats/patch_kind.h"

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
    const PatchKind kind = DetectPatchKind(firstBytes);
    if (IsBytePatch(kind)) return true;
    return kind == PatchKind::Quibo && (firstBytes.starts_with(PATCH_MAGIC) || ReadsAsHeaderText(firstBytes));
}

bool HasPatchExtension(std::string_view fileName) { return PatchKindOfName(fileName) != PatchKind::Unknown; }

bool IsPatchFile(const std::string& path) {
    try {
        return IsPatchContent(ReadFirstBytes(path, PATCH_KIND_BYTES));
    } catch (const FileError&) {
        return HasPatchExtension(path);
    }
}

}  // namespace quibo

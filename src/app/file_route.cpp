// SPDX-License-Identifier: MIT
#include "app/file_route.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "formats/patch_kind.h"
#include "formats/format_table.h"
#include "archive/archive_input.h"
#include "console/console_table.h"

#include <algorithm>

namespace quibo {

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

OpenTool ToolFor(std::string_view path, bool isPatch, bool isArchive) {
    if (isPatch) return OpenTool::PatchApplier;
    if (isArchive) return OpenTool::ApplierTarget;
    if (HasExtension(path, ".nes")) return OpenTool::NesCartViewer;
    if (HasExtension(path, ".smc") || HasExtension(path, ".sfc")) return OpenTool::ExpansionKit;
    for (const ConsoleRow& row : ConsoleRows()) {
        for (const std::string_view extension : row.extensions) {
            if (HasExtension(path, "." + std::string(extension))) return OpenTool::RomInfo;
        }
    }
    return OpenTool::Detector;
}

OpenTool ToolForFile(const std::string& path) {
    const bool isPatch = IsPatchOrHoldsOne(path);
    return ToolFor(path, isPatch, !isPatch && IsArchivePath(path));
}

std::optional<PatchAndTarget> PairPatchWithTarget(const std::vector<bool>& isPatch) {
    if (isPatch.size() != 2 || isPatch[0] == isPatch[1]) return std::nullopt;
    return isPatch[0] ? PatchAndTarget{0, 1} : PatchAndTarget{1, 0};
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "app/file_route.h"

#include "common/bytes.h"
#include "patch/archive_input.h"
#include "patch/patch_sniff.h"

namespace quibo {

OpenTool ToolFor(std::string_view path, bool isPatch, bool isArchive) {
    if (isPatch) return OpenTool::PatchApplier;
    if (isArchive) return OpenTool::ApplierTarget;
    if (HasExtension(path, ".nes")) return OpenTool::NesCartViewer;
    if (HasExtension(path, ".smc") || HasExtension(path, ".sfc")) return OpenTool::ExpansionKit;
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

// SPDX-License-Identifier: MIT
// Which tool window a file named on Quibo's command line (or handed over by a
// file manager's "Open With") opens in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibo {

enum class OpenTool {
    PatchApplier,   // a patch of any kind Quibo reads, chosen as the patch
    NesCartViewer,  // an .nes image, shown
    ExpansionKit,   // an .smc or .sfc image, chosen
    Detector,       // anything else, examined
};

// A patch (`isPatch`, known by its content whatever its name) goes to the
// applier; images go by their extension, in any letter case.
OpenTool ToolFor(std::string_view path, bool isPatch);

// ToolFor with IsPatchFile deciding whether the file is a patch.
OpenTool ToolForFile(const std::string& path);

// Files named together, told apart as patches or not (`isPatch`, in the
// order named): exactly one patch and one other file are a patch and the file
// to apply it to, both chosen in the applier. Their indexes, patch first, or
// nothing when the files are to open each in its own tool.
struct PatchAndTarget {
    std::size_t patch;
    std::size_t target;
};
std::optional<PatchAndTarget> PairPatchWithTarget(const std::vector<bool>& isPatch);

}  // namespace quibo

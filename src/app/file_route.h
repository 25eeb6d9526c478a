// SPDX-License-Identifier: MIT
// Which tool window a file named on Quibo's command line (or handed over by a
// file manager's "Open With") opens in.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace quibo

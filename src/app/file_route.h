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

// The file at `path` is a patch by its first bytes, or, when those cannot be
// read, by its name: the patch tools then say what went wrong with it.
bool IsPatchFile(const std::string& path);

// What a file dropped on the applier or named when Quibo starts is taken for:
// true for a patch (IsPatchFile) and for an archive holding at least one patch
// by its members' first bytes; false for anything else, an archive of no patch
// included, whose member is then the file to patch.
bool IsPatchOrHoldsOne(const std::string& path);

enum class OpenTool {
    PatchApplier,   // a patch of any kind Quibo reads, or an archive holding one, chosen as the patch
    ApplierTarget,  // an archive holding no patch (a zipped image), chosen as the file to patch
    NesCartViewer,  // an .nes image, shown
    ExpansionKit,   // an .smc or .sfc image, chosen
    RomInfo,        // an image of another console by its extension (.gba, .z64, .md, ...), shown
    Detector,       // anything else, examined
};

// A patch (`isPatch`, known by its content whatever its name, or an archive
// holding one) goes to the applier, and so does any other archive
// (`isArchive`), whose member is the file to patch; images go by their
// extension, in any letter case.
OpenTool ToolFor(std::string_view path, bool isPatch, bool isArchive = false);

// ToolFor with IsPatchOrHoldsOne deciding whether the file is a patch, and
// IsArchivePath whether it is an archive.
OpenTool ToolForFile(const std::string& path);

// Files named together, told apart as patches or not (`isPatch`, in the
// order named, by IsPatchOrHoldsOne: a zipped image is another file):
// exactly one patch and one other file are a patch and the file to apply it
// to, both chosen in the applier. Their indexes, patch first, or
// nothing when the files are to open each in its own tool.
struct PatchAndTarget {
    std::size_t patch;
    std::size_t target;
};
std::optional<PatchAndTarget> PairPatchWithTarget(const std::vector<bool>& isPatch);

}  // namespace quibo

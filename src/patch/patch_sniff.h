// SPDX-License-Identifier: MIT
// Telling a patch from any other file, for a file dropped on the applier or
// named when Quibo starts: by its first bytes, and by its name only when
// those cannot be read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quibo {

// How many leading bytes IsPatchContent needs to decide.
inline constexpr std::size_t PATCH_SNIFF_LENGTH = 64;

// True when `firstBytes`, the start of a file, begin a patch that Quibo reads.
bool IsPatchContent(std::string_view firstBytes);

// True when the name ends in the extension of a patch kind Quibo reads (any letter case).
bool HasPatchExtension(std::string_view fileName);

// The file at `path` is a patch by its first bytes, or, when those cannot be
// read, by its name: the patch tools then say what went wrong with it.
bool IsPatchFile(const std::string& path);

}  // namespace quibo

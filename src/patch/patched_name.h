// SPDX-License-Identifier: MIT
// Names of the files the patch tools write: the name offered for a patched
// copy, never that of a file that exists, so that the clean image (or an
// earlier result) is not proposed for replacing; and a made patch's extension.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quibo {

inline constexpr char PATCHED_NAME_MARK[] = " (patched";

// `preset` when no file has that name; else the first free one of
// "game (patched).sfc", "game (patched 2).sfc", "game (patched 3).sfc"...
// (the mark goes before the extension, or at the end of a name without one).
// `taken` tells whether a name is in use; by default, whether anything exists
// there, a dangling link included.
std::string FreePatchedFileName(const std::string& preset,
                                const std::function<bool(const std::string&)>& taken = {});

// `path` with "." and `extension` added when its file name has no extension
// ("hack" gives "hack.bps"; "hack.v2" and "hack.bps" stay as they are).
std::string WithExtensionIfNone(const std::string& path, std::string_view extension);

}  // namespace quibo

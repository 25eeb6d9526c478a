// SPDX-License-Identifier: MIT
// The name offered for a patched copy: never the name of a file that exists,
// so that the clean image (or an earlier result) is not proposed for replacing.
#pragma once

#include <functional>
#include <string>

namespace quibo {

inline constexpr char PATCHED_NAME_MARK[] = " (patched";

// `preset` when no file has that name; else the first free one of
// "game (patched).sfc", "game (patched 2).sfc", "game (patched 3).sfc"...
// (the mark goes before the extension, or at the end of a name without one).
// `taken` tells whether a name is in use; by default, whether anything exists
// there, a dangling link included.
std::string FreePatchedFileName(const std::string& preset,
                                const std::function<bool(const std::string&)>& taken = {});

}  // namespace quibo

// SPDX-License-Identifier: MIT
// Telling the patch formats apart by their first bytes, never by a file's extension.
#pragma once

#include <string_view>

namespace quibo {

enum class PatchKind { Unknown, Quibo, Ips, Ips32, Bps, Ups };

// The kind of patch whose file starts with `firstBytes` (a few dozen bytes
// are enough; the whole file will do). A .qpt file is known by its header
// text or, when another program wrote a different header, by its field
// separator; everything else that carries no known magic is Unknown.
PatchKind DetectPatchKind(std::string_view firstBytes);

// The format's usual name, "IPS", "BPS", ... for messages.
std::string_view PatchKindName(PatchKind kind);

}  // namespace quibo

// SPDX-License-Identifier: MIT
// Telling the patch formats apart: a file's kind by its first bytes, never by
// its extension. The extension only says which kind a patch about to be
// written should be, or stands in for a file whose bytes cannot be read.
#pragma once

#include <cstddef>
#include <string_view>

namespace quibo {

enum class PatchKind { Unknown, Quibo, Ips, Ips32, Bps, Ups };

// How many of a file's first bytes tell its patch kind: a .qpt field
// separator is looked for this far, as the header text and the first fields are short.
inline constexpr std::size_t PATCH_KIND_BYTES = 4096;

// True for IPS, IPS32, BPS and UPS: the kinds that are built whole in memory.
inline bool IsBytePatch(PatchKind kind) {
    return kind == PatchKind::Ips || kind == PatchKind::Ips32 || kind == PatchKind::Bps || kind == PatchKind::Ups;
}

// The kind of patch whose file starts with `firstBytes` (a few dozen bytes
// are enough; the whole file will do). A .qpt file is known by its header
// text or, when another program wrote a different header, by its field
// separator; everything else that carries no known magic is Unknown.
PatchKind DetectPatchKind(std::string_view firstBytes);

// The kind a file name's extension names: .qpt, .ips, .bps or .ups, in any
// letter case; Unknown for any other name. (IPS32 patches are .ips too.)
PatchKind PatchKindOfName(std::string_view name);

// The format's usual name, "IPS", "BPS", ... for messages.
std::string_view PatchKindName(PatchKind kind);

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "patch/patch_kind.h"

#include "common/bytes.h"
#include "patch/patch_format.h"

namespace quibo {
namespace {

// The magic texts of the byte-level formats.
constexpr std::string_view IPS32_START = "IPS32";
constexpr std::string_view IPS_START = "PATCH";
constexpr std::string_view BPS_START = "BPS1";
constexpr std::string_view UPS_START = "UPS1";

}  // namespace

// The magics are tested before the field separator because a binary patch may hold the separator's
// bytes by chance. Input shorter than a magic simply fails that test, so an empty file is Unknown.
PatchKind DetectPatchKind(std::string_view firstBytes) {
    if (firstBytes.starts_with(IPS32_START)) return PatchKind::Ips32;
    if (firstBytes.starts_with(IPS_START)) return PatchKind::Ips;
    if (firstBytes.starts_with(BPS_START)) return PatchKind::Bps;
    if (firstBytes.starts_with(UPS_START)) return PatchKind::Ups;
    // The magic is ASCII, so its UTF-8 and Windows-1252 forms are the same bytes.
    if (firstBytes.starts_with(PATCH_MAGIC)) return PatchKind::Quibo;
    // substr shortens the range for smaller input, and a separator that starts beyond the limit is
    // not found.
    if (firstBytes.substr(0, PATCH_KIND_BYTES).find(FIELD_SEPARATOR_BYTES) != std::string_view::npos) {
        return PatchKind::Quibo;
    }
    return PatchKind::Unknown;
}

// Never returns Ips32: an .ips name gives Ips, and only the bytes tell the two apart.
PatchKind PatchKindOfName(std::string_view name) {
    if (HasExtension(name, ".qpt")) return PatchKind::Quibo;
    if (HasExtension(name, ".ips")) return PatchKind::Ips;
    if (HasExtension(name, ".bps")) return PatchKind::Bps;
    if (HasExtension(name, ".ups")) return PatchKind::Ups;
    return PatchKind::Unknown;
}

std::string_view PatchKindName(PatchKind kind) {
    switch (kind) {
    case PatchKind::Quibo: return "Quibo";
    case PatchKind::Ips: return "IPS";
    case PatchKind::Ips32: return "IPS32";
    case PatchKind::Bps: return "BPS";
    case PatchKind::Ups: return "UPS";
    // Leaves the switch for the shared return, which also covers a value outside the enum.
    case PatchKind::Unknown: break;
    }
    return "unknown";
}

}  // namespace quibo

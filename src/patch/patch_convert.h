// SPDX-License-Identifier: MIT
// Converting between patch kinds: a .qpt patch into IPS and an IPS patch into
// a .qpt patch as the maker writes it.
#pragma once

#include "common/refusal.h"
#include "qpt/qpt_apply.h"
#include "qpt/qpt_make.h"
#include "formats/patch_kind.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quibo {

// The IPS patch that writes what the .qpt patch (the bytes of its file) writes:
// adjacent entries become one record, and of two entries for one position the
// later wins. Or the user's words for why it cannot be, naming `patchPath`.
struct ConvertedIps {
    std::string patch;    // the IPS patch, when problem is empty
    std::string problem;  // why there is none
};
ConvertedIps QuiboToIps(std::string_view qptBytes, const std::string& patchPath);

// The .qpt entries (ascending positions, one per byte, runs expanded, the
// later of two records for a byte winning) that write what the IPS or IPS32
// patch writes, made a stretch of positions at a time so that memory follows
// the patch's records and not the bytes they claim; `ips` must outlive them.
// Or the user's words for why there are none (a truncation length, a damaged
// patch, a position past &H7FFFFFFF, a .qpt past 2 GiB), naming `patchPath`.
std::variant<MadeEntryStretches, std::string> IpsToQuiboEntries(std::string_view ips, const std::string& patchPath);

// Converts the patch at `inPath` into the kind `outPath`'s extension names
// (.ips or .qpt), replacing `outPath` safely; a .qpt gets the maker's header
// and `password`. With a `headerShift`, the patch written is for the file
// with that many bytes more (a header put on) or, negative, fewer (a header
// taken off) in front, and `notes` hear what the patch wrote in a header
// taken off and lost. Returns the refusal or the failure (nothing written
// then), or nothing. Never throws.
std::optional<Refusal> ConvertPatchFile(const std::string& inPath, const std::string& outPath,
                                        const std::string& password, std::int64_t headerShift = 0,
                                        std::vector<std::string>* notes = nullptr);

}  // namespace quibo

// SPDX-License-Identifier: MIT
// What every fuzz target of a PatchFormat checks of any bytes read as its
// patch: never a crash; a patch Describe refuses is refused by Apply too; a
// patch it accepts applies to a small file, or is refused in words, and every
// byte the apply changed lies where WrittenRanges said; and a patch made from
// the bytes as a target turns the file into them.
#pragma once

#include "formats/format_table.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

namespace quibo::fuzz {

// Every byte that `output` holds other than `source` at the same place lies
// in what the format said the patch writes, when it says.
inline void RequireChangesWhereItSaysItWrites(const PatchFormat& format, std::string_view patch, std::string_view source,
                                              std::string_view output) {
    const auto ranges = format.WrittenRanges(patch, 0);
    if (!ranges) return;
    std::size_t next = 0;
    for (std::size_t i = 0; i < std::min(source.size(), output.size()); ++i) {
        if (source[i] == output[i]) continue;
        while (next < ranges->size() && (*ranges)[next].end <= i) ++next;
        if (next == ranges->size() || (*ranges)[next].begin > i) std::abort();
    }
}

inline void FuzzFormat(const PatchFormat& format, std::string_view bytes) {
    static const std::string file = "a small file to patch, 38 bytes long.";
    const bool described = std::holds_alternative<PatchFacts>(format.Describe(bytes));
    MemorySource source(file);
    (void)format.CheckAgainst(bytes, source);
    (void)format.IsItsOutput(bytes, source);
    for (const bool backward : {false, true}) {
        MemorySink sink;
        FormatApplyOptions options;
        options.backward = backward;
        options.ignoreChecksum = true;
        const FormatApplyResult result = format.Apply(bytes, source, sink, options, {});
        if (!described && (result.status != Status::Refused || result.refusal.what != Failed::Patch)) std::abort();
        if (result.status == Status::Done && sink.Written() > (std::uint64_t{64} << 20)) std::abort();
        if (result.status != Status::Done && result.refusal.words.empty()) std::abort();
        if (result.status == Status::Done) RequireChangesWhereItSaysItWrites(format, bytes, file, sink.Bytes());
    }

    MemorySource target(bytes);
    MemorySink made;
    if (format.Make(source, target, made, {}, {}).status != Status::Done) return;
    MemorySink applied;
    const FormatApplyResult back = format.Apply(made.Bytes(), source, applied, {}, {});
    if (back.status != Status::Done) std::abort();
    // PPF cannot shorten and keeps no length, so a shorter target is refused above; all others give it exactly.
    if (applied.Bytes() != bytes) std::abort();
}

}  // namespace quibo::fuzz

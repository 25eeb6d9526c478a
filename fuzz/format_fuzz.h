// SPDX-License-Identifier: MIT
// What every fuzz target of a PatchFormat checks of any bytes read as its
// patch: never a crash; a patch Describe refuses is refused by Apply too; a
// patch it accepts applies to a small file, or is refused in words; and a
// patch made from the bytes as a target turns the file into them.
#pragma once

#include "formats/format_table.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

namespace quibo::fuzz {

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
        if (!described && result.status != FormatApplyResult::Status::Defective) std::abort();
        if (result.status == FormatApplyResult::Status::Done && sink.Written() > (std::uint64_t{64} << 20)) std::abort();
        if (result.status != FormatApplyResult::Status::Done && result.problem.empty()) std::abort();
    }

    MemorySource target(bytes);
    MemorySink made;
    if (format.Make(source, target, made, {}, {}).status != FormatMakeResult::Status::Made) return;
    MemorySink applied;
    const FormatApplyResult back = format.Apply(made.Bytes(), source, applied, {}, {});
    if (back.status != FormatApplyResult::Status::Done) std::abort();
    // PPF cannot shorten and keeps no length, so a shorter target is refused above; all others give it exactly.
    if (applied.Bytes() != bytes) std::abort();
}

}  // namespace quibo::fuzz

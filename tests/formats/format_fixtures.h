// SPDX-License-Identifier: MIT
// Fixtures for the tests of one PatchFormat at a time: its apply and make over
// bytes in memory, and the value of one line its Describe gives.
#pragma once

#include "formats/byte_reader.h"
#include "formats/format_table.h"

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quibo::test {

struct Applied {
    FormatApplyResult result;
    std::string bytes;
    bool Done() const { return result.status == Status::Done; }
};

inline Applied ApplyFormat(const PatchFormat& format, std::string_view patch, std::string_view file,
                           FormatApplyOptions options = {}) {
    MemorySource source(file);
    MemorySink sink;
    Applied applied;
    applied.result = format.Apply(patch, source, sink, options, {});
    applied.bytes = sink.Take();
    return applied;
}

inline Applied ApplyBackward(const PatchFormat& format, std::string_view patch, std::string_view file) {
    FormatApplyOptions options;
    options.backward = true;
    return ApplyFormat(format, patch, file, options);
}

// The patch made, or "refused: " and why.
inline std::string MakeFormat(const PatchFormat& format, std::string_view original, std::string_view modified,
                              std::vector<std::pair<std::string, std::string>> fields = {}) {
    MemorySource source(original), target(modified);
    MemorySink sink;
    FormatMakeOptions options;
    options.fields = std::move(fields);
    const FormatMakeResult result = format.Make(source, target, sink, options, {});
    if (result.status != Status::Done) return "refused: " + result.refusal.words;
    return sink.Take();
}

// The value of Describe's line "label: value", "<no line>" without one, or "defect: ..." .
inline std::string FactLine(const PatchFormat& format, std::string_view patch, std::string_view label) {
    auto described = format.Describe(patch);
    if (auto* defect = std::get_if<std::string>(&described)) return "defect: " + *defect;
    const std::string start = std::string(label) + ": ";
    for (const std::string& line : std::get<PatchFacts>(described).lines) {
        if (line.starts_with(start)) return line.substr(start.size());
    }
    return "<no line>";
}

inline bool Defective(const PatchFormat& format, std::string_view patch) {
    return std::holds_alternative<std::string>(format.Describe(patch));
}

inline std::optional<std::string> Mismatch(const PatchFormat& format, std::string_view patch, std::string_view file) {
    MemorySource source(file);
    return format.CheckAgainst(patch, source);
}

inline bool IsOutput(const PatchFormat& format, std::string_view patch, std::string_view file) {
    MemorySource source(file);
    return format.IsItsOutput(patch, source);
}

inline std::string Le(std::uint64_t value, std::size_t width) {
    std::string out;
    AppendLe(out, value, width);
    return out;
}

}  // namespace quibo::test

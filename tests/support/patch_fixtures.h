// SPDX-License-Identifier: MIT
// Fixtures for the byte-level patch tests: a patch's output in a form that
// compares and prints well, hand-made BPS and UPS patches (a body wrapped with
// its checksums), and the UPS patch between two files (Quibo makes no UPS of its own).
#pragma once

#include "common/crc32.h"
#include "formats/binary_patch.h"
#include "formats/varint.h"

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

namespace quibo::test {

// `n` bytes from `random`, for pairs of files that look like nothing in particular.
inline std::string RandomBytes(std::mt19937& random, std::size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
}
inline std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    return RandomBytes(random, n);
}

// The built bytes, or "defect: " and the defect, or "cancelled".
inline std::string OutputText(const PatchOutput& output) {
    switch (output.status) {
    case Status::Done: return output.bytes;
    case Status::Refused: return "defect: " + output.refusal.words;
    case Status::Cancelled: return "cancelled";
    }
    return {};
}

inline void AppendLe32(std::string& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
}

// `start` (magic and body), then the CRC32s of the two files and the patch's
// own, which is right: how BPS and UPS patches end.
inline std::string WithChecksums(std::string start, std::uint32_t sourceCrc, std::uint32_t targetCrc) {
    AppendLe32(start, sourceCrc);
    AppendLe32(start, targetCrc);
    AppendLe32(start, Crc32(start));
    return start;
}

// "UPS1", `body` (the two sizes and the records), then the checksums.
inline std::string Ups(std::string_view body, std::uint32_t inputCrc = 0, std::uint32_t outputCrc = 0) {
    return WithChecksums("UPS1" + std::string(body), inputCrc, outputCrc);
}

// The UPS patch between two files, for round trips: each stretch of
// differing bytes is one record.
inline std::string UpsOf(std::string_view input, std::string_view output) {
    std::string body;
    AppendVarint(body, input.size());
    AppendVarint(body, output.size());
    const std::size_t larger = std::max(input.size(), output.size());
    const auto at = [](std::string_view s, std::size_t i) { return i < s.size() ? s[i] : '\0'; };
    std::size_t position = 0;
    for (std::size_t i = 0; i < larger;) {
        if (at(input, i) == at(output, i)) {
            ++i;
            continue;
        }
        AppendVarint(body, i - position);
        for (; i < larger && at(input, i) != at(output, i); ++i) body.push_back(static_cast<char>(at(input, i) ^ at(output, i)));
        body.push_back('\0');
        position = ++i;
    }
    return Ups(body, Crc32(input), Crc32(output));
}

}  // namespace quibo::test

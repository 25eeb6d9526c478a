// SPDX-License-Identifier: MIT
// The output of a patch made of records that each write or XOR bytes at a
// position (PPF, APS, RUP), streamed from the source to a sink in order, so
// that the records may come in any order and overlap while the image is never
// held whole.
#pragma once

#include "formats/binary_patch.h"
#include "formats/byte_stream.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quibo {

// One record: `length` bytes at `offset`, taken from `data` (or `fill`
// repeated for a run), written over the bytes there or XORed onto them.
struct OverlayRecord {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string_view data = {};  // empty for a run
    char fill = 0;
    bool run = false;
    bool xorOnto = false;
};

// Writes `outputSize` bytes to `sink`: the source's bytes (zero past its end),
// then every record in the order given, a later one over an earlier one.
// Records must lie within outputSize. False when `progress` cancelled.
bool StreamOverlay(const ByteSource& source, ByteSink& sink, std::uint64_t outputSize,
                   const std::vector<OverlayRecord>& records, const WorkProgress& progress);

// The bytes of `source` from `offset`, `count` of them, zero past its end.
std::string ReadPadded(const ByteSource& source, std::uint64_t offset, std::size_t count);

// Every byte of `source`, for the makers, which compare two whole files.
std::string ReadWhole(const ByteSource& source);

// The note of an apply that went on past a check the format makes, as asked:
// `mismatch` is the check's words after the file's name.
std::string IgnoredCheckNote(const std::string& mismatch);

// Why a patch that claims an output of `size` bytes, far beyond what its
// records and the file can fill, is refused before anything is written.
std::string ClaimsTooMuchText(std::uint64_t size);

// The ranges the records write, merged and sorted (end exclusive).
std::vector<std::pair<std::uint64_t, std::uint64_t>> OverlayWrites(const std::vector<OverlayRecord>& records);

}  // namespace quibo

// SPDX-License-Identifier: MIT
// Writes the bytes of a BPS patch action by action, keeping the copy cursors
// that relative offsets are counted from; shared by the linear and the delta maker.
#pragma once

#include "formats/varint.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quibo::bps {

enum Action : std::uint64_t { SourceRead = 0, TargetRead = 1, SourceCopy = 2, TargetCopy = 3 };

// The number a copy stores to move its cursor from `from` to `to`: the
// distance doubled, plus one when the move goes backwards.
inline std::uint64_t EncodeMove(std::uint64_t from, std::uint64_t to) {
    return to >= from ? (to - from) << 1 : ((from - to) << 1) | 1;
}

// The length of the common start of a and b, at most `limit` bytes.
std::size_t CommonLength(const char* a, const char* b, std::size_t limit);

class Writer {
public:
    Writer(std::string_view source, std::string_view target, std::string_view metadata);

    // Bytes of target written by the actions so far.
    std::uint64_t Written() const { return written_; }
    std::uint64_t SourceCursor() const { return sourceCursor_; }
    std::uint64_t TargetCursor() const { return targetCursor_; }

    void AddSourceRead(std::uint64_t length);
    // The target's bytes from Written() onwards, literally.
    void AddTargetRead(std::uint64_t length);
    void AddSourceCopy(std::uint64_t from, std::uint64_t length);
    void AddTargetCopy(std::uint64_t from, std::uint64_t length);

    // Appends the three CRC32s and hands over the patch.
    std::string Finish(std::uint32_t sourceCrc, std::uint32_t targetCrc);

private:
    void Head(Action action, std::uint64_t length) { AppendVarint(patch_, ((length - 1) << 2) | action); }

    std::string_view target_;
    std::string patch_;
    std::uint64_t written_ = 0, sourceCursor_ = 0, targetCursor_ = 0;
};

}  // namespace quibo::bps

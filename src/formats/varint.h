// SPDX-License-Identifier: MIT
// The variable-length numbers of BPS and UPS patches: 7 bits a byte, the high
// bit on the last byte, and the value decremented after each earlier byte so
// that every number has exactly one encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quibo {

enum class VarintStatus {
    Read,       // the value was read and `position` moved past it
    Truncated,  // the bytes end before the number's last byte
    TooLarge,   // the number does not fit in 64 bits
};

// Reads the number at `position` of `bytes`, stopping at `end` (at most
// bytes.size()). On anything but Read, `value` and `position` are unchanged.
VarintStatus ReadVarint(std::string_view bytes, std::size_t end, std::size_t& position, std::uint64_t& value);

// Appends the encoding of `value`.
void AppendVarint(std::string& out, std::uint64_t value);

// How many bytes AppendVarint writes for `value`.
inline int VarintSize(std::uint64_t value) {
    int size = 1;
    while (value >= 0x80) {
        value = (value >> 7) - 1;
        ++size;
    }
    return size;
}

}  // namespace quibo

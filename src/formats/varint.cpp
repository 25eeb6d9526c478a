// SPDX-License-Identifier: MIT
#include "formats/varint.h"

namespace quibo {

VarintStatus ReadVarint(std::string_view bytes, std::size_t end, std::size_t& position, std::uint64_t& value) {
    std::uint64_t result = 0;
    std::uint64_t shift = 1;  // the weight of the next 7 bits
    for (std::size_t at = position; at < end; ++at) {
        const auto byte = static_cast<std::uint8_t>(bytes[at]);
        std::uint64_t part = 0;
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(byte & 0x7f), shift, &part) ||
            __builtin_add_overflow(result, part, &result)) {
            return VarintStatus::TooLarge;
        }
        if (byte & 0x80) {
            value = result;
            position = at + 1;
            return VarintStatus::Read;
        }
        // The decrement of the encoder comes back as one more step of weight.
        if (shift > (UINT64_MAX >> 7)) return VarintStatus::TooLarge;
        shift <<= 7;
        if (__builtin_add_overflow(result, shift, &result)) return VarintStatus::TooLarge;
    }
    return VarintStatus::Truncated;
}

void AppendVarint(std::string& out, std::uint64_t value) {
    for (;;) {
        const auto low = static_cast<char>(value & 0x7f);
        value >>= 7;
        if (value == 0) {
            out.push_back(static_cast<char>(0x80 | low));
            return;
        }
        out.push_back(low);
        --value;
    }
}

}  // namespace quibo

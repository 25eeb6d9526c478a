// SPDX-License-Identifier: MIT
#include "common/number_text.h"

#include <cstdio>

namespace quibo {

std::string GroupedNumber(std::int64_t number) {
    std::string text = std::to_string(number);
    const std::ptrdiff_t firstDigit = number < 0 ? 1 : 0;
    // Signed, since a short text starts below zero. Working from the right, -123456 gets its comma
    // at 4 and stops at 1, so none follows the sign.
    for (auto at = static_cast<std::ptrdiff_t>(text.size()) - 3; at > firstDigit; at -= 3) {
        text.insert(static_cast<std::size_t>(at), 1, ',');
    }
    return text;
}

namespace {
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
}  // namespace

std::string HexText(std::uint64_t value) {
    std::string text;
    // The body runs once even for zero, which gives "0".
    do {
        text.insert(text.begin(), HEX_DIGITS[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

std::string HexDigits(std::uint64_t value, std::size_t digits) {
    std::string text(digits, '0');
    // Fills from the last digit back; higher digits that do not fit are dropped, so 0x1234 in two
    // digits gives "34".
    for (std::size_t i = digits; i-- > 0; value >>= 4) text[i] = HEX_DIGITS[value & 0xF];
    return text;
}

std::string ByteRangeText(std::uint64_t begin, std::uint64_t end) {
    // Two full 64-bit values take 38 bytes with the terminator.
    char text[48];
    std::snprintf(text, sizeof text, "0x%06llX-0x%06llX", static_cast<unsigned long long>(begin),
                  static_cast<unsigned long long>(end - 1));
    return text;
}

}  // namespace quibo

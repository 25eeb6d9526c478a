// SPDX-License-Identifier: MIT
#include "snes/cart_sizes.h"

#include <charconv>

namespace quibo {
namespace {

struct SizeName {
    std::string_view hexLength;
    std::string_view name;
};

// Size names keyed by the whole hexadecimal text of a file length. Lengths of
// 40 Mbit and more have no row and show as invalid.
constexpr SizeName SIZE_NAMES[] = {
    {"80200", "4 MBit"},      {"100200", "8 MBit"},  {"108200", "8.2 MBit"}, {"180200", "12 MBit"},
    {"200000", "14a MBit:"},  {"200200", "16 MBit"}, {"280200", "20 MBit"},  {"300200", "24 MBit"},
    {"380200", "28 MBit"},    {"400000", "30a MBit"}, {"400200", "32 MBit"}, {"480200", "36 MBit"},
};

}  // namespace

const CartSize* CartSizeOf(std::string_view entryText) {
    if (entryText.size() < 2) return nullptr;
    const std::string_view key = entryText.substr(0, 2);
    for (const CartSize& size : CART_SIZES) {
        if (size.key == key) return &size;
    }
    return nullptr;
}

std::optional<std::int64_t> CartLengthOf(std::string_view entryText) {
    if (const CartSize* size = CartSizeOf(entryText)) return size->length;
    return std::nullopt;
}

std::string SizeNameOf(std::string_view hexLength) {
    for (const SizeName& row : SIZE_NAMES) {
        if (row.hexLength == hexLength) return std::string(row.name);
    }
    return INVALID_SIZE_NAME;
}

std::optional<std::string> HexTextOfDecimal(std::string_view decimalText) {
    if (decimalText.empty()) return std::nullopt;
    std::int64_t value = 0;
    const char* end = decimalText.data() + decimalText.size();
    // from_chars takes no sign or blanks here, so only plain digits get through.
    const auto [stop, error] = std::from_chars(decimalText.data(), end, value, 10);
    if (error != std::errc() || stop != end || value < 0) return std::nullopt;
    return HexText(value);
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
// SNES cart sizes: the sixteen sizes an image can be expanded to, the size names
// shown for a file length, and the hexadecimal form of a length.
#pragma once

#include "common/number_text.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quibo {

// One megabit in bytes, and the copier header that every image carries in front.
inline constexpr std::int64_t MBIT_BYTES = 131072;
inline constexpr std::int64_t COPIER_HEADER_BYTES = 512;

struct CartSize {
    std::string_view entry;  // the text of the cart size list, "12 MBit Cart"
    std::string_view key;    // its first two characters, the size in Mbit
    int mbit;
    std::int64_t length;     // target length in bytes: mbit * MBIT_BYTES + COPIER_HEADER_BYTES
};

inline constexpr std::array<CartSize, 16> CART_SIZES = {{
    {"04 MBit Cart", "04", 4, 4 * MBIT_BYTES + COPIER_HEADER_BYTES},
    {"08 MBit Cart", "08", 8, 8 * MBIT_BYTES + COPIER_HEADER_BYTES},
    {"12 MBit Cart", "12", 12, 12 * MBIT_BYTES + COPIER_HEADER_BYTES},
    {"16 MBit Cart", "16", 16, 16 * MBIT_BYTES + COPIER_HEADER_BYTES},
    {"20 MBit Cart", "20", 20, 20 * MBIT_BYTES + COPIER_HEADER_BYTES},
    {"24 MBit Cart", "24", 24, 24 * MBIT_BYTES + COPIER_HEADER_BYTES},
    {"28 MBit Cart", "28", 28, 28 * MBIT_BYTES + COPIER_HEADER_BYTES},
    {"32 MBit Cart", "32", 32, 32 * MBIT_BYTES + COPIER_HEADER_BYTES},
    {"36 MBit Cart", "36", 36, 36 * MBIT_BYTES + COPIER_HEADER_BYTES},
    {"40 MBit Cart", "40", 40, 40 * MBIT_BYTES + COPIER_HEADER_BYTES},
    {"44 MBit Cart", "44", 44, 44 * MBIT_BYTES + COPIER_HEADER_BYTES},
    {"48 MBit Cart", "48", 48, 48 * MBIT_BYTES + COPIER_HEADER_BYTES},
    {"52 MBit Cart", "52", 52, 52 * MBIT_BYTES + COPIER_HEADER_BYTES},
    {"56 MBit Cart", "56", 56, 56 * MBIT_BYTES + COPIER_HEADER_BYTES},
    {"60 MBit Cart", "60", 60, 60 * MBIT_BYTES + COPIER_HEADER_BYTES},
    {"64 MBit Cart", "64", 64, 64 * MBIT_BYTES + COPIER_HEADER_BYTES},
}};

// What txtSize shows for a length the size name table does not know.
inline constexpr char INVALID_SIZE_NAME[] = "Invalid";

// The cart size whose key equals the first two characters of `entryText`, or
// nullptr. Only those two characters count: any text starting "12" is 12 Mbit.
const CartSize* CartSizeOf(std::string_view entryText);

// The target length in bytes of a cart size entry text (see CartSizeOf).
std::optional<std::int64_t> CartLengthOf(std::string_view entryText);

// The size name for a length written in hexadecimal ("80200" -> "4 MBit");
// INVALID_SIZE_NAME for every other text, the empty one included.
std::string SizeNameOf(std::string_view hexLength);


// The hexadecimal text of a length written in decimal digits ("524800" ->
// "80200"); nothing when the text is not a plain non-negative decimal number.
std::optional<std::string> HexTextOfDecimal(std::string_view decimalText);


}  // namespace quibo

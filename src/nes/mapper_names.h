// SPDX-License-Identifier: MIT
// The mapper name table: which cartridge hardware an iNES mapper number stands for.
#pragma once

#include <string_view>

namespace quibo {

// The name under `key`, the mapper number as decimal text ("4", never "04" or " 4"),
// compared as text. A number the table does not hold gives the empty text; a
// number it holds without knowing the hardware gives "Unknown Mapper".
// The result refers to static text.
std::string_view ConvertMapper(std::string_view key);

}  // namespace quibo

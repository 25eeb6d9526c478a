// SPDX-License-Identifier: MIT
// The credits check: the shipped credits file must hold this program's credit
// line, first, at its fixed place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quibo {

// The line that credits Quibo's coder, and the 1-based character position at
// which its first occurrence must begin. data/Dat/Credits.dat agrees with both.
inline constexpr char CREDIT_LINE[] = "Coded by the Quibo Team";
inline constexpr std::size_t CREDIT_LINE_POSITION = 71;

// True when the first occurrence of CREDIT_LINE in `text` (UTF-8) begins at
// character CREDIT_LINE_POSITION. Letter case counts; a text without the line fails.
bool CheckCredits(std::string_view text);

// The credits file's text: Windows-1252, returned as UTF-8. Throws FileError.
std::string ReadCreditsFile(const std::string& path);

}  // namespace quibo

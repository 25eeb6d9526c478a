// SPDX-License-Identifier: MIT
// Reading a file as text the way the detector does, and the verdict on that text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quibo {

inline constexpr char VERDICT_BINARY[] = "BINary";
inline constexpr char VERDICT_ASCII[] = "ASCii";

// How many characters (bytes of the file) of text are kept. The verdict never
// depends on it; it only bounds what a long file costs in memory.
inline constexpr std::size_t KEPT_TEXT_LIMIT = std::size_t{1} << 20;

// The file read as text: one character per byte (Windows-1252, returned as
// UTF-8), at most `limit` characters. A file that holds the end-of-file mark
// 0x1A anywhere, or that is empty, gives the empty text. The whole file is
// scanned in blocks, so memory stays small however long the file is.
// Throws FileError when the file cannot be opened or read.
std::string ReadTextOrThrow(const std::string& path, std::size_t limit = KEPT_TEXT_LIMIT);

// As ReadTextOrThrow, but a file that cannot be opened or read gives the empty text.
std::string ReadAsText(const std::string& path, std::size_t limit = KEPT_TEXT_LIMIT);

// What a text box keeps of `text`: everything before its first NUL character.
std::string_view KeptText(std::string_view text);

// "BINary" when nothing of `text` is kept, "ASCii" otherwise.
const char* VerdictOf(std::string_view text);

}  // namespace quibo

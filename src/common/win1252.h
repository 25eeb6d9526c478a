// SPDX-License-Identifier: MIT
// Windows-1252: the one-byte-per-character encoding of every text Quibo keeps in a file.
#pragma once

#include <string>
#include <string_view>

namespace quibo {

// Bytes -> UTF-8. Every byte maps to exactly one character; the five bytes that
// Windows leaves undefined map to the C1 controls of the same value, so that
// EncodeWindows1252(DecodeWindows1252(b)) == b for every byte string b.
std::string DecodeWindows1252(std::string_view bytes);

// UTF-8 -> bytes, one byte per character. A character without a Windows-1252
// form, and every byte of malformed UTF-8, is written as '?'.
std::string EncodeWindows1252(std::string_view utf8);

// Appends the UTF-8 form of one Windows-1252 byte.
void AppendWindows1252Char(std::string& utf8, unsigned char byte);

}  // namespace quibo

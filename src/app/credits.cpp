// SPDX-License-Identifier: MIT
#include "app/credits.h"

#include "common/file_io.h"
#include "common/win1252.h"

#include <algorithm>

namespace quibo {
namespace {

// Characters of UTF-8 text: every byte that does not continue a character.
std::size_t CharacterCount(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }));
}

}  // namespace

bool CheckCredits(std::string_view text) {
    const std::size_t found = text.find(CREDIT_LINE);
    if (found == std::string_view::npos) return false;
    // The position counts characters as the file holds them, one per byte, so a
    // letter outside ASCII before the line counts once.
    return CharacterCount(text.substr(0, found)) + 1 == CREDIT_LINE_POSITION;
}

std::string ReadCreditsFile(const std::string& path) { return DecodeWindows1252(ReadWholeFile(path)); }

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "common/refusal.h"

namespace quibo {

std::string ClosedWords(std::string words) {
    const std::string_view closing = std::string_view(NOTHING_WRITTEN_TEXT).substr(1);
    const std::string_view said(words);
    if (said.ends_with(closing) || said.ends_with(ENTRY_NOT_APPLIED_TEXT) || said.ends_with(NO_PATCH_WRITTEN_TEXT)) {
        return words;
    }
    // Words that end in a listing close on a line of their own.
    words += said.ends_with('\n') ? closing : std::string_view(NOTHING_WRITTEN_TEXT);
    return words;
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "common/refusal.h"

namespace quibo {

std::string ClosedWords(std::string words) {
    const std::string_view closing = std::string_view(NOTHING_WRITTEN_TEXT).substr(1);
    const std::string_view said(words);
    if (!said.ends_with(closing) && !said.ends_with(ENTRY_NOT_APPLIED_TEXT)) words += NOTHING_WRITTEN_TEXT;
    return words;
}

}  // namespace quibo

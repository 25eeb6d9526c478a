// SPDX-License-Identifier: MIT
// The patch editor's rules that need no window: checking a new entry, deciding
// whether a patch asks for its password and whether an answer opens it, and
// the words for a failed save.
#pragma once

#include "formats/qpt_format.h"

#include <string>
#include <string_view>

namespace quibo {

class FileError;

// The prefix an offset typed into the editor must start with; case matters.
inline constexpr std::string_view OFFSET_PREFIX = "&H";

enum class EntryCheck {
    Accepted,
    Incomplete,     // one of the three texts is empty
    MissingPrefix,  // the offset does not start with OFFSET_PREFIX
    OffsetNotHex,   // the prefix is not followed by hex digits alone, or names no position a patch can write
    ValueNotByte,   // the value is neither 0-255 in decimal nor OFFSET_PREFIX and hex digits up to FF
};

// Emptiness is tested first (a text of spaces is not empty), then the offset's
// prefix, then the digits after it, then the value; the description may hold
// anything. What passes is exactly what the applier writes without a refusal,
// so a patch typed by hand cannot fail later on an entry the editor let in.
EntryCheck CheckEntry(std::string_view offset, std::string_view value, std::string_view description);

// True when `answer` opens the patch: an unprotected patch opens without one,
// a protected one only with its exact password (an empty password opens with
// an empty answer).
bool PasswordOpens(const PatchDocument& document, std::string_view answer);

// True when loading `document` asks for its password: it is protected by one
// that is not empty. The flag with an empty password, as the maker writes it
// without a password set, protects nothing that an empty answer would not open.
bool AsksForPassword(const PatchDocument& document);

// The user's words for a patch that could not be saved, without the closing
// sentence its window adds.
std::string SaveFailedMessage(const FileError& error);

}  // namespace quibo

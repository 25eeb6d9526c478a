// SPDX-License-Identifier: MIT
#include "qpt/qpt_edit.h"

#include "common/bytes.h"
#include "common/file_error.h"

#include <algorithm>

namespace quibo {
namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Digits alone, at least one: no sign, no spaces, no suffix.
bool AllDigits(std::string_view text, bool (*isDigit)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// A byte as a person types it: 0 to 255 in decimal, or the prefix and hex
// digits up to FF. Leading zeros are harmless in either form.
bool IsByteText(std::string_view value) {
    if (value.starts_with(OFFSET_PREFIX)) {
        const std::string_view digits = value.substr(OFFSET_PREFIX.size());
        return AllDigits(digits, IsHexDigit) && ParseValue(value).has_value();
    }
    return AllDigits(value, IsDecimalDigit) && ParseValue(value).has_value();
}

}  // namespace

EntryCheck CheckEntry(std::string_view offset, std::string_view value, std::string_view description) {
    if (offset.empty() || value.empty() || description.empty()) return EntryCheck::Incomplete;
    if (!offset.starts_with(OFFSET_PREFIX)) return EntryCheck::MissingPrefix;
    if (!AllDigits(offset.substr(OFFSET_PREFIX.size()), IsHexDigit) || !ParseOffset(offset)) {
        return EntryCheck::OffsetNotHex;
    }
    if (!IsByteText(value)) return EntryCheck::ValueNotByte;
    return EntryCheck::Accepted;
}

bool PasswordOpens(const PatchDocument& document, std::string_view answer) {
    return !document.PasswordProtected || answer == document.Password;
}

bool AsksForPassword(const PatchDocument& document) {
    return document.PasswordProtected && !document.Password.empty();
}

std::string SaveFailedMessage(const FileError& error) {
    return "The patch could not be saved to " + QuotedPath(error.Path()) + ": " + error.Reason() + ".";
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "patch/patch_edit.h"

#include "common/file_error.h"

namespace quibo {

EntryCheck CheckEntry(std::string_view offset, std::string_view value, std::string_view description) {
    if (offset.empty() || value.empty() || description.empty()) return EntryCheck::Incomplete;
    if (!offset.starts_with(OFFSET_PREFIX)) return EntryCheck::MissingPrefix;
    return EntryCheck::Accepted;
}

bool PasswordOpens(const PatchDocument& document, std::string_view answer) {
    return !document.PasswordProtected || answer == document.Password;
}

std::string SaveFailedMessage(const FileError& error) {
    return "The patch could not be saved to \"" + error.Path() + "\": " + error.Reason() +
           ". A file already there is unchanged.";
}

}  // namespace quibo

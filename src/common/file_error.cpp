// SPDX-License-Identifier: MIT
#include "common/file_error.h"

#include "common/content_quote.h"

#include <cstring>

namespace quibo {

// The message names the path as it reads: nothing in a name steers a terminal or forges a line.
FileError::FileError(std::string path, std::string reason)
    : std::runtime_error(EscapedText(path) + ": " + reason), path_(std::move(path)), reason_(std::move(reason)) {}

FileError FileErrorFromErrno(const std::string& path, const char* action, int errorNumber) {
    return FileError(path, CannotReason(action, errorNumber));
}

std::string CannotReason(const std::string& action, int errorNumber) {
    return "cannot " + action + " (" + std::strerror(errorNumber) + ")";
}

std::string CannotReason(const std::string& action, const std::error_code& error) {
    return "cannot " + action + " (" + error.message() + ")";
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "common/file_error.h"

#include <cstring>

namespace quibo {

FileError::FileError(std::string path, std::string reason)
    : std::runtime_error(path + ": " + reason), path_(std::move(path)), reason_(std::move(reason)) {}

FileError FileErrorFromErrno(const std::string& path, const char* action, int errorNumber) {
    std::string reason = std::string("cannot ") + action + " (" + std::strerror(errorNumber) + ")";
    return FileError(path, std::move(reason));
}

}  // namespace quibo

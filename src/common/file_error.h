// SPDX-License-Identifier: MIT
// FileError: the one exception the core throws when a file cannot be opened, read or written.
#pragma once

#include <stdexcept>
#include <string>

namespace quibo {

class FileError : public std::runtime_error {
public:
    // path: the file concerned; reason: the system's words for what went wrong.
    FileError(std::string path, std::string reason);

    const std::string& Path() const noexcept { return path_; }
    const std::string& Reason() const noexcept { return reason_; }

private:
    std::string path_;
    std::string reason_;
};

// A FileError for the current errno, e.g. FileErrorFromErrno(path, "open").
FileError FileErrorFromErrno(const std::string& path, const char* action, int errorNumber);

}  // namespace quibo

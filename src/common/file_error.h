// SPDX-License-Identifier: MIT
// FileError: the one exception the core throws when a file cannot be opened, read or written.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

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

// The one wording of a failed system call in every message: "cannot ACTION
// (the system's words)", e.g. "cannot open (No such file or directory)".
std::string CannotReason(const std::string& action, int errorNumber);
std::string CannotReason(const std::string& action, const std::error_code& error);

}  // namespace quibo

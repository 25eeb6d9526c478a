// SPDX-License-Identifier: MIT
// AccessLock: takes the right to read or to write a file or folder away for one
// test and gives it back afterwards, for fault tests that need a file the
// program may not touch.
#pragma once

#include <string>

namespace quibo::test {

class AccessLock {
public:
    enum class Right { Read, Write };

    // Permission bits do not stop root. For root, writing is stopped with the
    // file system's immutable flag instead; reading cannot be stopped for root
    // at all. Where the right cannot be taken, Locked() is false and
    // SkipReason() says why.
    AccessLock(std::string path, Right right);
    ~AccessLock();
    AccessLock(const AccessLock&) = delete;
    AccessLock& operator=(const AccessLock&) = delete;

    bool Locked() const { return how_ != How::None; }
    const std::string& SkipReason() const { return skipReason_; }
    // The system's words for what a refused access now meets ("Permission
    // denied", or "Operation not permitted" under the immutable flag).
    std::string Reason() const;

private:
    enum class How { None, Mode, Immutable };
    std::string path_;
    How how_ = How::None;
    unsigned oldMode_ = 0;
    std::string skipReason_;
};

}  // namespace quibo::test

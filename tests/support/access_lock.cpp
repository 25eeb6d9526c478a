// SPDX-License-Identifier: MIT
#include "support/access_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quibo::test {
namespace {

// Sets or clears the immutable flag; returns 0 or the errno of the failure.
int SetImmutable(const std::string& path, bool immutable) {
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO with no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    int flags = 0;
    int result = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        result = errno;
    } else {
        // Starts from the flags just read, so the file's other attributes survive.
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) result = errno;
    }
    ::close(fd);
    // errno was saved in `result` before the close, which may overwrite it.
    return result;
}

}  // namespace

AccessLock::AccessLock(std::string path, Right right) : path_(std::move(path)) {
    struct stat st {};
    // Throwing here skips the destructor, but nothing has been changed yet that it would have to
    // restore.
    if (::stat(path_.c_str(), &st) != 0) throw std::runtime_error("nothing to lock at " + path_);
    if (::geteuid() != 0) {
        oldMode_ = st.st_mode & 07777;
        // Takes the right from owner, group and others alike: 0644 without 0222 becomes 0444.
        const unsigned taken = right == Right::Write ? 0222 : 0444;
        if (::chmod(path_.c_str(), oldMode_ & ~taken) != 0) throw std::runtime_error("cannot lock " + path_);
        how_ = How::Mode;
        return;
    }
    if (right == Right::Read) {
        skipReason_ = "the tests run as root, and permission bits do not stop root from reading a file";
        return;
    }
    if (const int error = SetImmutable(path_, true); error != 0) {
        skipReason_ = std::string("the tests run as root, for whom permission bits do not stop a write, and the "
                                  "immutable flag that would is not available here (") +
                      std::strerror(error) + ")";
        // how_ is still None, so Locked() is false and the destructor leaves the file alone.
        return;
    }
    how_ = How::Immutable;
}

AccessLock::~AccessLock() {
    // oldMode_ holds permission bits without the file type, as chmod expects.
    if (how_ == How::Mode) ::chmod(path_.c_str(), oldMode_);
    if (how_ == How::Immutable) SetImmutable(path_, false);
}

// Linux refuses a write with EPERM under the immutable flag and with EACCES for missing permission
// bits.
std::string AccessLock::Reason() const { return std::strerror(how_ == How::Immutable ? EPERM : EACCES); }

}  // namespace quibo::test

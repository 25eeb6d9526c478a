// SPDX-License-Identifier: MIT
#include "common/file_io.h"

#include "common/file_error.h"
#include "common/image_buffer.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace quibo {
namespace {

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Refuses folders and devices with a clear reason instead of a later EISDIR.
void RequireRegularFile(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw FileErrorFromErrno(path, "examine the file", err);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw FileError(path, "it is a folder, not a file");
    }
}

void WriteAll(int fd, const char* data, std::size_t count, const std::string& path) {
    while (count > 0) {
        const ssize_t written = ::write(fd, data, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw FileErrorFromErrno(path, "write", errno);
        }
        data += written;
        count -= static_cast<std::size_t>(written);
    }
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
    const int fd = OpenRetrying(path.c_str(), O_RDONLY);
    if (fd < 0) throw FileErrorFromErrno(path, "open", errno);
    RequireRegularFile(fd, path);
    // Read straight into the result, one byte more than the file holds so that
    // the end shows without a second pass; a file that grows meanwhile is read on.
    struct stat st {};
    const std::size_t capacity = (::fstat(fd, &st) == 0 && st.st_size > 0) ? static_cast<std::size_t>(st.st_size) + 1 : 1 << 16;
    std::string bytes;
    ReserveImage(bytes, capacity);
    bytes.resize(capacity);
    std::size_t size = 0;
    for (;;) {
        if (size == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t got = ::read(fd, bytes.data() + size, bytes.size() - size);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw FileErrorFromErrno(path, "read", err);
        }
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(size);
    return bytes;
}

std::int64_t FileLength(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw FileErrorFromErrno(path, "open", errno);
    if (S_ISDIR(st.st_mode)) throw FileError(path, "it is a folder, not a file");
    return static_cast<std::int64_t>(st.st_size);
}

ReplacingFileWriter::ReplacingFileWriter(std::string path) : path_(std::move(path)) {
    if (path_.empty()) throw FileError(path_, "no file name was given");
    struct stat st {};
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw FileError(path_, "it is a folder, not a file");
    // The rename below needs only the folder's permission: a file the user may
    // not write would be replaced all the same, so it is refused as a write to
    // it would be.
    if (exists && ::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) {
        throw FileErrorFromErrno(path_, "write", errno);
    }
    // The temporary file sits beside the destination so that the final rename
    // stays on one file system and is atomic.
    std::random_device random;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        char suffix[32];
        // A short name of its own: a long destination name plus a suffix could
        // exceed the file system's limit on one name.
        std::snprintf(suffix, sizeof suffix, ".quibo-%08x.tmp", static_cast<unsigned>(random()));
        const auto slash = path_.find_last_of('/');
        tempPath_ = (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + suffix;
        fd_ = OpenRetrying(tempPath_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd_ < 0 && errno != EEXIST) {
            const int err = errno;
            throw FileErrorFromErrno(path_, err == ENOENT ? "write into its folder" : "create", err);
        }
    }
    if (fd_ < 0) throw FileError(path_, "cannot create a temporary file beside it");
    // Keep the permissions of the file being replaced.
    if (::stat(path_.c_str(), &st) == 0) ::fchmod(fd_, st.st_mode & 07777);
}

ReplacingFileWriter::~ReplacingFileWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(tempPath_.c_str());
    }
}

void ReplacingFileWriter::Write(std::string_view bytes) {
    WriteAll(fd_, bytes.data(), bytes.size(), path_);
    written_ += static_cast<std::int64_t>(bytes.size());
#ifdef __linux__
    // A large file is sent on its way to the disk while the rest is still being
    // written, so that the flush before the rename has little left to wait for.
    // Only a hint: whatever fails here fails again, and is reported, at the flush.
    constexpr std::int64_t WRITE_BACK_STEP = 8 << 20;
    if (written_ - writtenBack_ >= WRITE_BACK_STEP) {
        ::sync_file_range(fd_, writtenBack_, written_ - writtenBack_, SYNC_FILE_RANGE_WRITE);
        writtenBack_ = written_;
    }
#endif
}

void ReplacingFileWriter::ReadBack(std::int64_t offset, char* buffer, std::size_t count) const {
    for (std::size_t done = 0; done < count;) {
        const ssize_t got = ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw FileErrorFromErrno(path_, "read", got < 0 ? errno : EIO);
        done += static_cast<std::size_t>(got);
    }
}

void ReplacingFileWriter::Commit() {
    // Only a rename over an existing file must wait for the new bytes to reach
    // the disk: after a crash the old file could otherwise be replaced by an
    // empty one. A file of a new name puts nothing of the user's at risk, and
    // waiting for the disk would cost more than all the work before it.
    struct stat existing {};
    if (::lstat(path_.c_str(), &existing) == 0 && ::fsync(fd_) != 0) throw FileErrorFromErrno(path_, "write", errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tempPath_.c_str());
        throw FileErrorFromErrno(path_, "write", err);
    }
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        const int err = errno;
        ::unlink(tempPath_.c_str());
        throw FileErrorFromErrno(path_, "replace", err);
    }
}

void WriteFileReplacing(const std::string& path, std::string_view bytes) {
    ReplacingFileWriter writer(path);
    // In pieces, so that the disk takes the first ones while the rest is
    // still being handed over and the flush has little left to wait for.
    constexpr std::size_t PIECE = std::size_t{8} << 20;
    for (std::size_t at = 0; at < bytes.size(); at += PIECE) writer.Write(bytes.substr(at, PIECE));
    writer.Commit();
}

std::string ReadFirstBytes(const std::string& path, std::size_t count) {
    return ReadFirstBytes(RandomAccessFile(path, RandomAccessFile::Mode::Read), count);
}

std::string ReadFirstBytes(const RandomAccessFile& file, std::size_t count) {
    std::string bytes(count, '\0');
    bytes.resize(file.ReadAt(0, bytes.data(), count));
    return bytes;
}

RandomAccessFile::RandomAccessFile(const std::string& path, Mode mode) : path_(path) {
    if (path.empty()) throw FileError(path, "no file name was given");
    fd_ = OpenRetrying(path.c_str(), mode == Mode::Read ? O_RDONLY : O_RDWR);
    if (fd_ < 0) throw FileErrorFromErrno(path, mode == Mode::Read ? "open" : "open for writing", errno);
    const int fd = fd_;
    fd_ = -1;
    RequireRegularFile(fd, path);  // closes fd when it throws
    fd_ = fd;
}

RandomAccessFile::~RandomAccessFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t RandomAccessFile::Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw FileErrorFromErrno(path_, "examine the file", errno);
    return static_cast<std::int64_t>(st.st_size);
}

std::size_t RandomAccessFile::ReadAt(std::int64_t offset, char* buffer, std::size_t count) const {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileErrorFromErrno(path_, "read", errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void RandomAccessFile::WriteAt(std::int64_t offset, const char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR) continue;
            throw FileErrorFromErrno(path_, "write", errno);
        }
        done += static_cast<std::size_t>(put);
    }
}

void RandomAccessFile::Reserve(std::int64_t size) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw FileErrorFromErrno(path_, "examine the file", errno);
    const std::int64_t oldSize = st.st_size;
    if (!S_ISREG(st.st_mode) || size <= oldSize) return;  // a device has no length to reserve
    const int err = ::posix_fallocate(fd_, static_cast<off_t>(oldSize), static_cast<off_t>(size - oldSize));
    if (err == 0) return;
    // Give back whatever the failed attempt took before reporting it.
    (void)::ftruncate(fd_, static_cast<off_t>(oldSize));
    if (err == EOPNOTSUPP || err == EINVAL) return;  // the file system cannot reserve; writes will tell
    throw FileErrorFromErrno(path_, "make the file longer", err);
}

void RandomAccessFile::Close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw FileErrorFromErrno(path_, "write", errno);
}

}  // namespace quibo

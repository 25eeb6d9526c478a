// SPDX-License-Identifier: MIT
#include "common/file_io.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_paths.h"
#include "common/image_buffer.h"
#include "common/number_text.h"
#include "common/parallel.h"
#include "common/temp_cleanup.h"
#include "common/undo_journal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// The words for what a path is when it is no regular file.
const char* KindOfNonRegular(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a file";
}

// Refuses a folder, a FIFO, a socket or a device with a clear reason.
void RequireRegular(const struct stat& st, const std::string& path) {
    if (S_ISREG(st.st_mode)) return;
    if (S_ISDIR(st.st_mode)) throw FileError(path, "it is a folder, not a file");
    throw FileError(path, std::string("it is not a regular file (it is ") + KindOfNonRegular(st.st_mode) + ")");
}

// Opens an existing regular file without ever blocking or touching anything
// else: the path is looked at first, the open itself cannot wait for a FIFO's
// writer, and what was opened is looked at again in case the path changed
// between the two. Throws FileError.
int OpenRegularFile(const std::string& path, int flags, const char* action) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw FileErrorFromErrno(path, action, errno);
    RequireRegular(st, path);
    const int fd = OpenRetrying(path.c_str(), flags | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw FileErrorFromErrno(path, action, errno);
    try {
        if (::fstat(fd, &st) != 0) throw FileErrorFromErrno(path, "examine the file", errno);
        RequireRegular(st, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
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

std::size_t ReadAllAt(int fd, std::int64_t offset, char* buffer, std::size_t count, const std::string& path) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileErrorFromErrno(path, "read", errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// O_TMPFILE files are named through /proc; without it they could never be named.
bool CanNameUnnamedFiles() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

}  // namespace

void CheckFileToChange(const std::string& path) {
    if (path.empty()) throw FileError(path, "no file name was given");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw FileErrorFromErrno(path, "open", errno);
    RequireRegular(st, path);
}

void CheckInputFile(const std::string& path) {
    CheckFileToChange(path);
    // Reading never finishes or undoes an edit cut short: it only says so.
    ReportUnfinishedEdit(path);
}

void CheckStillTheFileNamed(const std::string& path, const FileIdentity& identity, std::int64_t size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) throw FileErrorFromErrno(path, "examine the file", errno);
        throw FileError(path, "it was removed or renamed while it was written: what was written went into the "
                              "file that had the name before");
    }
    if (FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} != identity) {
        throw FileError(path, "it was replaced by another file while it was written: what was written went into the "
                              "file that had the name before, and the one that has it now was not changed");
    }
    if (st.st_size != size) {
        throw FileError(path, "it is " + GroupedNumber(st.st_size) + " bytes long after the edit instead of " +
                                  GroupedNumber(size) + ": something else cut it short or changed it while it was written");
    }
}

void CheckOutputFile(const std::string& path) {
    if (path.empty()) throw FileError(path, "no file name was given");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;  // a new file, or a link to one not there yet
        throw FileErrorFromErrno(path, "examine the file", errno);
    }
    RequireRegular(st, path);
}

void CheckRoomFor(const std::string& path, std::uint64_t bytes) {
    struct statvfs disk {};
    if (::statvfs(FolderOf(FollowLinks(path)).c_str(), &disk) != 0) return;  // no answer: the writes will tell
    const std::uint64_t room = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    if (bytes <= room) return;
    throw FileError(path, CannotReason("write", ENOSPC) + ": its disk has room for " +
                              GroupedNumber(static_cast<std::int64_t>(room)) + " bytes, and the result needs " +
                              GroupedNumber(static_cast<std::int64_t>(bytes)));
}

bool IsSameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

void CheckOutputIsNotAnInput(const std::string& output, const std::vector<std::string>& inputs) {
    CheckOutputFile(output);
    for (const std::string& input : inputs) {
        if (input.empty()) continue;
        if (input == output || IsSameFile(input, output)) {
            throw FileError(output, "it is the same file as " + QuotedPath(input) +
                                        ", which the result is made from: choose another name for the result");
        }
    }
}

std::string ReadWholeFile(const std::string& path) {
    const int fd = OpenRegularFile(path, O_RDONLY, "open");
    // Read straight into the result, one byte more than the file holds so that
    // the end shows without a second pass; a file that grows meanwhile is read on.
    struct stat st {};
    const std::size_t capacity = (::fstat(fd, &st) == 0 && st.st_size > 0) ? static_cast<std::size_t>(st.st_size) + 1 : 1 << 16;
    std::string bytes;
    try {
        ReserveImage(bytes, capacity);
    } catch (...) {
        ::close(fd);
        throw;
    }
    bytes.resize(capacity);
    std::size_t size = 0;
    // A large file is read on several threads at once, each a stretch of it
    // by position: the copy out of the system's cache is most of the work.
    // Found shorter than it was, it is read again in order from its start.
    constexpr std::size_t PARALLEL_FROM = std::size_t{16} << 20;
    if (capacity > PARALLEL_FROM) {
        const std::size_t expected = capacity - 1;
        std::atomic<int> failure = 0;
        std::atomic<bool> whole = true;
        ForEachPart(expected, [&](std::size_t begin, std::size_t end) {
            for (std::size_t at = begin; at < end;) {
                const ssize_t got = ::pread(fd, bytes.data() + at, end - at, static_cast<off_t>(at));
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) failure = errno;
                if (got == 0) whole = false;
                if (got <= 0) return;
                at += static_cast<std::size_t>(got);
            }
        }, true, std::size_t{8} << 20);
        if (failure != 0) {
            ::close(fd);
            throw FileErrorFromErrno(path, "read", failure);
        }
        if (whole) size = expected;
        if (::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) {
            const int err = errno;
            ::close(fd);
            throw FileErrorFromErrno(path, "read", err);
        }
    }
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
    RequireRegular(st, path);
    return static_cast<std::int64_t>(st.st_size);
}

ReplacingFileWriter::ReplacingFileWriter(std::string path) : path_(std::move(path)) {
    if (path_.empty()) throw FileError(path_, "no file name was given");
    // Through a link the file it points to is replaced, and the link kept.
    target_ = FollowLinks(path_);
    struct stat st {};
    existed_ = ::stat(target_.c_str(), &st) == 0;
    if (existed_) {
        try {
            RequireRegular(st, target_);
        } catch (const FileError& error) {
            throw FileError(path_, error.Reason());
        }
    }
    // The rename below needs only the folder's permission: a file the user may
    // not write would be replaced all the same, so it is refused as a write to
    // it would be.
    if (existed_ && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
        throw FileErrorFromErrno(path_, "write", errno);
    }
    // Refused now rather than after the whole file was written.
    if (NameOf(target_).size() > NAME_MAX) throw FileErrorFromErrno(path_, "create", ENAMETOOLONG);
    inPlace_ = existed_ && st.st_nlink > 1;
    // The temporary file sits beside the destination so that the final rename
    // stays on one file system and is atomic. Unnamed, a kill cannot leave it behind.
    const std::string folder = FolderOf(target_);
#ifdef O_TMPFILE
    if (CanNameUnnamedFiles()) {
        fd_ = OpenRetrying(folder.c_str(), O_TMPFILE | O_RDWR, 0666);
        if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            const int err = errno;
            throw FileErrorFromErrno(path_, err == ENOENT || err == ENOTDIR ? "write into its folder" : "create", err);
        }
    }
#endif
    if (fd_ < 0) NameTemporaryFile();
    if (existed_) {
        // Owner and group first: changing them may clear the set-id bits of the mode.
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
            // Only root may give a file away; anyone may keep the group when a member of it.
            (void)::fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
        }
        ::fchmod(fd_, st.st_mode & 07777);
    }
}

void ReplacingFileWriter::NameTemporaryFile() {
    std::random_device random;
    const std::string folder = FolderOf(target_);
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        char suffix[32];
        // A short name of its own: a long destination name plus a suffix could
        // exceed the file system's limit on one name.
        std::snprintf(suffix, sizeof suffix, "/.quibo-%08x.tmp", static_cast<unsigned>(random()));
        tempPath_ = folder + suffix;
        // Known to the signal handlers before it exists, so that no moment is uncovered.
        tempToken_ = RememberTemporaryFile(tempPath_);
        fd_ = OpenRetrying(tempPath_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd_ < 0) {
            const int err = errno;
            ForgetTemporaryFile(tempToken_);
            tempToken_ = -1;
            tempPath_.clear();
            if (err != EEXIST) {
                throw FileErrorFromErrno(path_, err == ENOENT || err == ENOTDIR ? "write into its folder" : "create",
                                         err);
            }
        }
    }
    if (fd_ < 0) throw FileError(path_, "cannot create a temporary file beside it");
}

ReplacingFileWriter::~ReplacingFileWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    ForgetTemporaryFile(tempToken_);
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

void ReplacingFileWriter::CopyIntoTarget() {
    // Every name of the file must see the result, so its bytes are written
    // into it: only the blocks that differ, under an undo journal that keeps
    // only the bytes that differ.
    constexpr std::size_t BLOCK = 1 << 16;
    // Equal bytes fewer than this between two that differ are journalled with them.
    constexpr std::size_t JOIN = 16;
    RandomAccessFile target(target_, RandomAccessFile::Mode::ReadWrite);
    const std::int64_t oldSize = target.Size();
    const std::int64_t newSize = written_;
    std::vector<char> before(BLOCK);
    std::vector<char> after(BLOCK);
    // Calls onBlock(at, length) for each block whose new bytes differ from
    // the old ones (zeros past the old end, as the room taken for them holds).
    const auto forEachBlock = [&](auto onBlock) {
        for (std::int64_t at = 0; at < newSize; at += static_cast<std::int64_t>(BLOCK)) {
            const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(BLOCK, newSize - at));
            if (ReadAllAt(fd_, at, after.data(), wanted, path_) != wanted) {
                throw FileError(path_, "its temporary copy became shorter while it was written");
            }
            const std::size_t old = at < oldSize ? target.ReadAt(at, before.data(), wanted) : 0;
            std::fill(before.begin() + static_cast<std::ptrdiff_t>(old), before.begin() + static_cast<std::ptrdiff_t>(wanted), 0);
            if (!std::equal(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(wanted), before.begin())) {
                onBlock(at, wanted);
            }
        }
    };
    UndoJournal journal(target_, target.Identity(), newSize, WriteGrain::Block);
    forEachBlock([&](std::int64_t at, std::size_t length) {
        for (std::size_t i = 0; i < length;) {
            if (after[i] == before[i]) {
                ++i;
                continue;
            }
            std::size_t end = i + 1;
            for (std::size_t same = 0; end < length && same < JOIN; ++end) same = after[end] == before[end] ? same + 1 : 0;
            while (after[end - 1] == before[end - 1]) --end;
            journal.Change(at + static_cast<std::int64_t>(i), std::string_view(after.data() + i, end - i));
            i = end;
        }
    });
    journal.Begin();
    if (newSize > oldSize) target.Reserve(newSize);
    forEachBlock([&](std::int64_t at, std::size_t length) { target.WriteAt(at, after.data(), length); });
    if (oldSize > newSize) target.Truncate(newSize);
    target.Close();
    journal.Commit();
    CheckStillTheFileNamed(target_, target.Identity(), newSize);
}

void ReplacingFileWriter::Commit() {
    if (inPlace_) {
        try {
            CopyIntoTarget();
        } catch (const FileError& error) {
            throw FileError(path_, error.Reason());
        }
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // Only a rename over an existing file must wait for the new bytes to reach
    // the disk: after a crash the old file could otherwise be replaced by an
    // empty one. A file of a new name puts nothing of the user's at risk, and
    // waiting for the disk would cost more than all the work before it.
    struct stat existing {};
    const bool replacing = ::lstat(target_.c_str(), &existing) == 0;
    if (replacing && ::fsync(fd_) != 0) throw FileErrorFromErrno(path_, "write", errno);
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    if (tempPath_.empty() && !replacing) {
        // A new file: the complete file takes its name in one step, and no
        // other name ever exists. Should the name have appeared meanwhile, it
        // is replaced as any existing file is.
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            const int fd = fd_;
            fd_ = -1;
            if (::close(fd) != 0) throw FileErrorFromErrno(path_, "write", errno);
            return;
        }
        if (errno != EEXIST) throw FileErrorFromErrno(path_, "create", errno);
    }
    if (tempPath_.empty()) {
        // Complete now: it gets a name only for the moment of the rename, the
        // one moment a kill could leave it behind.
        std::random_device random;
        for (int attempt = 0; attempt < 16 && tempPath_.empty(); ++attempt) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, "/.quibo-%08x.tmp", static_cast<unsigned>(random()));
            const std::string name = FolderOf(target_) + suffix;
            tempToken_ = RememberTemporaryFile(name);
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                tempPath_ = name;
                break;
            }
            const int err = errno;
            ForgetTemporaryFile(tempToken_);
            tempToken_ = -1;
            if (err != EEXIST) throw FileErrorFromErrno(path_, "create", err);
        }
        if (tempPath_.empty()) throw FileError(path_, "cannot create a temporary file beside it");
    }
    // Renamed first, closed after: the named moment is as short as it can be.
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0) throw FileErrorFromErrno(path_, "replace", errno);
    tempPath_.clear();
    ForgetTemporaryFile(tempToken_);
    tempToken_ = -1;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw FileErrorFromErrno(path_, "write", errno);
    if (replacing) SyncFolder(FolderOf(target_));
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
    fd_ = OpenRegularFile(path, mode == Mode::Read ? O_RDONLY : O_RDWR,
                          mode == Mode::Read ? "open" : "open for writing");
    struct stat st {};
    if (::fstat(fd_, &st) == 0) identity_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

RandomAccessFile::~RandomAccessFile() {
    if (fd_ >= 0) ::close(fd_);
}

FileIdentity RandomAccessFile::Identity() const { return identity_; }

std::int64_t RandomAccessFile::Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw FileErrorFromErrno(path_, "examine the file", errno);
    return static_cast<std::int64_t>(st.st_size);
}

std::size_t RandomAccessFile::ReadAt(std::int64_t offset, char* buffer, std::size_t count) const {
    return ReadAllAt(fd_, offset, buffer, count, path_);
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
    if (!S_ISREG(st.st_mode) || size <= oldSize) return;
    int err = ::posix_fallocate(fd_, static_cast<off_t>(oldSize), static_cast<off_t>(size - oldSize));
    if (err == EOPNOTSUPP || err == EINVAL) {
        // The file system cannot reserve: the zeros are written instead, so
        // that the room is just as surely taken.
        err = 0;
        const std::vector<char> zeros(std::size_t{1} << 20, 0);
        try {
            for (std::int64_t at = oldSize; at < size; at += static_cast<std::int64_t>(zeros.size())) {
                WriteAt(at, zeros.data(), static_cast<std::size_t>(std::min<std::int64_t>(zeros.size(), size - at)));
            }
        } catch (const FileError&) {
            err = errno != 0 ? errno : ENOSPC;
        }
    }
    if (err == 0) return;
    // Give back whatever the failed attempt took before reporting it.
    (void)::ftruncate(fd_, static_cast<off_t>(oldSize));
    throw FileErrorFromErrno(path_, "make the file longer", err);
}

void RandomAccessFile::Truncate(std::int64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw FileErrorFromErrno(path_, "change the file's length", errno);
}

void RandomAccessFile::StartWriteBack(std::int64_t offset, std::int64_t length) {
#ifdef __linux__
    ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)length;
#endif
}

void StartFlushing(const std::string& path) {
#ifdef __linux__
    const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
#else
    (void)path;
#endif
}

void RandomAccessFile::Sync() {
    if (::fsync(fd_) != 0) throw FileErrorFromErrno(path_, "write", errno);
}

void RandomAccessFile::Close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw FileErrorFromErrno(path_, "write", errno);
}

}  // namespace quibo

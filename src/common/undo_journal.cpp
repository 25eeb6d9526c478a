// SPDX-License-Identifier: MIT
#include "common/undo_journal.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/file_error.h"
#include "common/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quibo {
namespace {

// The journal: MAGIC, the file's device, inode and old length, then records of
// (offset, length, old bytes), an END_OF_RECORDS offset, and the CRC32 of all
// that followed by TRAILER. A journal without its trailer, or whose CRC32 does
// not hold, was cut short while it was written, before the file was touched.
constexpr char MAGIC[16] = "QUIBO UNDO 1\n\0\0";
constexpr char TRAILER[4] = {'D', 'O', 'N', 'E'};
constexpr std::int64_t END_OF_RECORDS = -1;
constexpr std::size_t WINDOW = 1 << 20;

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Buffered writes to the journal, with the running CRC32.
class JournalWriter {
public:
    JournalWriter(int fd, const std::string& path) : fd_(fd), path_(path) {}
    void Put(const void* data, std::size_t count) {
        crc_ = Crc32Update(crc_, data, count);
        const auto* bytes = static_cast<const char*>(data);
        buffer_.insert(buffer_.end(), bytes, bytes + count);
        if (buffer_.size() >= WINDOW) Flush();
    }
    void PutNumber(std::int64_t value) {
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * i));
        Put(bytes, sizeof bytes);
    }
    std::uint32_t Crc() const { return crc_; }
    void Flush() {
        std::size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t put = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (put < 0) {
                if (errno == EINTR) continue;
                throw FileErrorFromErrno(path_, "write", errno);
            }
            done += static_cast<std::size_t>(put);
        }
        buffer_.clear();
    }

private:
    int fd_;
    const std::string& path_;
    std::vector<char> buffer_;
    std::uint32_t crc_ = 0;
};

// Reads the journal from its start, checking as it goes.
class JournalReader {
public:
    JournalReader(int fd, const std::string& path) : fd_(fd), path_(path) {}
    bool Get(void* data, std::size_t count) {
        auto* bytes = static_cast<char*>(data);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(fd_, bytes + done, count - done, offset_);
            if (got < 0) {
                if (errno == EINTR) continue;
                throw FileErrorFromErrno(path_, "read", errno);
            }
            if (got == 0) return false;
            done += static_cast<std::size_t>(got);
            offset_ += got;
        }
        crc_ = Crc32Update(crc_, data, count);
        return true;
    }
    bool GetNumber(std::int64_t& value) {
        unsigned char bytes[8];
        if (!Get(bytes, sizeof bytes)) return false;
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{bytes[i]} << (8 * i);
        value = static_cast<std::int64_t>(v);
        return true;
    }
    std::uint32_t Crc() const { return crc_; }

private:
    int fd_;
    const std::string& path_;
    off_t offset_ = 0;
    std::uint32_t crc_ = 0;
};

struct Header {
    std::int64_t device = 0, inode = 0, oldSize = 0;
};

// Walks a journal: its header, then each record (offset, old bytes) to
// `onRecord`. False when the journal is incomplete or damaged.
bool WalkJournal(int fd, const std::string& path, Header& header,
                 const std::function<void(std::int64_t, const std::vector<char>&)>& onRecord) {
    JournalReader reader(fd, path);
    char magic[sizeof MAGIC];
    if (!reader.Get(magic, sizeof magic) || std::memcmp(magic, MAGIC, sizeof MAGIC) != 0) return false;
    if (!reader.GetNumber(header.device) || !reader.GetNumber(header.inode) || !reader.GetNumber(header.oldSize)) {
        return false;
    }
    std::vector<char> bytes;
    for (;;) {
        std::int64_t offset = 0;
        std::int64_t length = 0;
        if (!reader.GetNumber(offset)) return false;
        if (offset == END_OF_RECORDS) break;
        if (!reader.GetNumber(length) || offset < 0 || length < 0 || length > std::int64_t{1} << 30) return false;
        bytes.resize(static_cast<std::size_t>(length));
        if (!reader.Get(bytes.data(), bytes.size())) return false;
        if (onRecord) onRecord(offset, bytes);
    }
    const std::uint32_t crc = reader.Crc();
    unsigned char stored[4];
    char trailer[4];
    if (!reader.Get(stored, 4) || !reader.Get(trailer, 4)) return false;
    const std::uint32_t storedCrc = stored[0] | (stored[1] << 8) | (stored[2] << 16) | (std::uint32_t{stored[3]} << 24);
    return storedCrc == crc && std::memcmp(trailer, TRAILER, 4) == 0;
}

// Puts the file back as the journal at `fd` saved it. Discarded when the
// journal is incomplete (the edit had not begun). Throws FileError.
Recovery UndoFrom(int fd, const std::string& journalPath, const std::string& target) {
    Header header;
    if (!WalkJournal(fd, journalPath, header, {})) return Recovery::Discarded;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) throw FileErrorFromErrno(target, "open", errno);
    if (static_cast<std::int64_t>(st.st_dev) != header.device || static_cast<std::int64_t>(st.st_ino) != header.inode) {
        throw FileError(target, "its undo journal " + QuotedPath(journalPath) +
                                    " belongs to a file that is no longer there; it was left alone");
    }
    RandomAccessFile file(target, RandomAccessFile::Mode::ReadWrite);
    WalkJournal(fd, journalPath, header, [&](std::int64_t offset, const std::vector<char>& bytes) {
        file.WriteAt(offset, bytes.data(), bytes.size());
    });
    file.Truncate(header.oldSize);
    file.Sync();
    file.Close();
    return Recovery::Undone;
}

// Sorted, merged, and cut to the old length: bytes past it need no saving,
// since the undo cuts the file back to it. Ranges a few bytes apart are joined.
std::vector<ByteRange> Normalised(std::vector<ByteRange> ranges, std::int64_t oldSize) {
    constexpr std::int64_t JOIN_GAP = 256;
    constexpr std::int64_t MAX_RECORD = std::int64_t{1} << 20;
    const auto byOffset = [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; };
    // An apply's writes come in order already: millions of them are not sorted again.
    if (!std::is_sorted(ranges.begin(), ranges.end(), byOffset)) std::sort(ranges.begin(), ranges.end(), byOffset);
    std::vector<ByteRange> merged;
    for (ByteRange range : ranges) {
        if (range.offset < 0 || range.length <= 0 || range.offset >= oldSize) continue;
        range.length = std::min(range.length, oldSize - range.offset);
        if (!merged.empty()) {
            ByteRange& last = merged.back();
            const std::int64_t end = std::max(last.offset + last.length, range.offset + range.length);
            if (range.offset <= last.offset + last.length + JOIN_GAP && end - last.offset <= MAX_RECORD) {
                last.length = end - last.offset;
                continue;
            }
            if (range.offset < last.offset + last.length) {
                // Overlapping, but the joined record would be too long: keep only the new part.
                const std::int64_t lastEnd = last.offset + last.length;
                range.length = range.offset + range.length - lastEnd;
                range.offset = lastEnd;
                if (range.length <= 0) continue;
            }
        }
        merged.push_back(range);
    }
    return merged;
}

}  // namespace

std::string UndoJournalPathOf(const std::string& path) {
    const std::string target = FollowLinks(path);
    const auto slash = target.find_last_of('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string journalName = "." + name + ".quibo-undo";
    if (journalName.size() > 255) {
        // The name would be too long for the file system: a digest of it stands in.
        char digest[32];
        std::snprintf(digest, sizeof digest, ".%016zx.quibo-undo", std::hash<std::string>{}(name));
        journalName = digest;
    }
    return FolderOf(target) + "/" + journalName;
}

Recovery RecoverInterruptedEdit(const std::string& path) {
    const std::string journalPath = UndoJournalPathOf(path);
    const int fd = ::open(journalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Recovery::NothingToDo;
        throw FileErrorFromErrno(journalPath, "open", errno);
    }
    struct CloseOnExit {
        int fd;
        ~CloseOnExit() { ::close(fd); }
    } closer{fd};
    // The editor holds the lock for as long as it writes.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Recovery::InUse;
        throw FileErrorFromErrno(journalPath, "lock", errno);
    }
    // The editor may have finished and removed the journal while we waited for it.
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || ::lstat(journalPath.c_str(), &named) != 0 ||
        named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
        return Recovery::NothingToDo;
    }
    const Recovery done = UndoFrom(fd, journalPath, FollowLinks(path));
    if (::unlink(journalPath.c_str()) != 0) throw FileErrorFromErrno(journalPath, "remove", errno);
    SyncFolder(FolderOf(journalPath));
    return done;
}

UndoJournal::UndoJournal(const std::string& path, std::vector<ByteRange> ranges) : target_(FollowLinks(path)) {
    if (RecoverInterruptedEdit(target_) == Recovery::InUse) {
        throw FileError(path, "another Quibo is changing it right now");
    }
    journalPath_ = UndoJournalPathOf(target_);
    const RandomAccessFile file(target_, RandomAccessFile::Mode::Read);
    struct stat st {};
    if (::stat(target_.c_str(), &st) != 0) throw FileErrorFromErrno(path, "open", errno);
    fd_ = ::open(journalPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // A folder that may not be written: the edit goes on as it always did.
        if (errno == EACCES || errno == EPERM || errno == EROFS) return;
        throw FileErrorFromErrno(path, "write its undo journal", errno);
    }
    try {
        if (::flock(fd_, LOCK_EX) != 0) throw FileErrorFromErrno(path, "lock its undo journal", errno);
        JournalWriter writer(fd_, journalPath_);
        writer.Put(MAGIC, sizeof MAGIC);
        writer.PutNumber(static_cast<std::int64_t>(st.st_dev));
        writer.PutNumber(static_cast<std::int64_t>(st.st_ino));
        writer.PutNumber(file.Size());
        // The old bytes are read a window at a time: many small ranges close
        // together cost one read, not one each.
        std::vector<char> window;
        std::int64_t windowStart = 0;
        for (const ByteRange& range : Normalised(std::move(ranges), file.Size())) {
            if (range.offset < windowStart || range.offset + range.length > windowStart + static_cast<std::int64_t>(window.size())) {
                windowStart = range.offset;
                window.resize(std::max<std::size_t>(WINDOW, static_cast<std::size_t>(range.length)));
                window.resize(file.ReadAt(windowStart, window.data(), window.size()));
            }
            const std::int64_t available =
                std::clamp<std::int64_t>(windowStart + static_cast<std::int64_t>(window.size()) - range.offset, 0, range.length);
            writer.PutNumber(range.offset);
            writer.PutNumber(available);
            writer.Put(window.data() + (range.offset - windowStart), static_cast<std::size_t>(available));
        }
        writer.PutNumber(END_OF_RECORDS);
        const std::uint32_t crc = writer.Crc();
        const unsigned char stored[4] = {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8),
                                         static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 24)};
        writer.Put(stored, 4);
        writer.Put(TRAILER, 4);
        writer.Flush();
        if (::fsync(fd_) != 0) throw FileErrorFromErrno(path, "write its undo journal", errno);
        SyncFolder(FolderOf(journalPath_));
    } catch (const FileError& error) {
        ::unlink(journalPath_.c_str());
        ::close(fd_);
        fd_ = -1;
        throw FileError(path, error.Reason() == "" ? "cannot write its undo journal" : error.Reason());
    }
}

UndoJournal::~UndoJournal() {
    if (fd_ < 0) return;
    try {
        UndoFrom(fd_, journalPath_, target_);
        ::unlink(journalPath_.c_str());
        SyncFolder(FolderOf(journalPath_));
    } catch (const FileError&) {
        // Left for the next run, which tries again.
    }
    ::close(fd_);
}

void UndoJournal::Commit() {
    if (fd_ < 0) return;
    // The new bytes reach the disk before the means of undoing them goes.
    const int target = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (target >= 0) {
        const int synced = ::fsync(target);
        const int err = errno;
        ::close(target);
        if (synced != 0) throw FileErrorFromErrno(target_, "write", err);
    }
    ::unlink(journalPath_.c_str());
    SyncFolder(FolderOf(journalPath_));
    ::close(fd_);
    fd_ = -1;
}

}  // namespace quibo

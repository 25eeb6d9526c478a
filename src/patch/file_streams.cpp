// SPDX-License-Identifier: MIT
#include "patch/file_streams.h"

#include "common/crc32.h"
#include "common/file_error.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace quibo {

FileSource::FileSource(const std::string& path) : file_(path, RandomAccessFile::Mode::Read) {
    size_ = static_cast<std::uint64_t>(file_.Size());
}

std::size_t FileSource::ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const {
    if (offset >= size_) return 0;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    const std::size_t got = file_.ReadAt(static_cast<std::int64_t>(offset), buffer, wanted);
    // A file cut while it is read would make a result of the wrong length.
    if (got != wanted) throw FileError(file_.Path(), "it became shorter while it was read");
    return got;
}

std::string_view FileSource::View(std::uint64_t offset, std::size_t count) const {
    // Small enough for many a read to land in one window, large enough to
    // save the system calls; a copy from elsewhere reads no more than this.
    constexpr std::size_t READ_AHEAD = std::size_t{128} << 10;
    if (offset >= size_) return {};
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    if (offset >= windowStart_ && offset + wanted <= windowStart_ + windowSize_) {
        return std::string_view(buffer_.get() + (offset - windowStart_), wanted);
    }
    const auto window = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(wanted, READ_AHEAD), size_ - offset));
    if (window > capacity_) {
        buffer_.reset(new char[window]);  // not zeroed: the read fills it
        capacity_ = window;
    }
    windowSize_ = 0;  // a read that throws leaves no stale window
    windowSize_ = ReadAt(offset, buffer_.get(), window);
    windowStart_ = offset;
    return std::string_view(buffer_.get(), wanted);
}

FileSink::FileSink(const std::string& path) : writer_(path) { pending_.reserve(STREAM_PIECE); }

void FileSink::Write(std::string_view bytes) {
    if (pending_.size() + bytes.size() > STREAM_PIECE) {
        Flush();
        if (bytes.size() >= STREAM_PIECE) {
            writer_.Write(bytes);
            flushed_ += bytes.size();
            return;
        }
    }
    pending_.append(bytes);
}

void FileSink::Flush() {
    if (pending_.empty()) return;
    writer_.Write(pending_);
    flushed_ += pending_.size();
    pending_.clear();
}

void FileSink::ReadBack(std::uint64_t offset, char* buffer, std::size_t count) {
    if (offset < flushed_) {
        const auto fromFile = static_cast<std::size_t>(std::min<std::uint64_t>(count, flushed_ - offset));
        writer_.ReadBack(static_cast<std::int64_t>(offset), buffer, fromFile);
        offset += fromFile;
        buffer += fromFile;
        count -= fromFile;
    }
    if (count > 0) std::memcpy(buffer, pending_.data() + (offset - flushed_), count);
}

void FileSink::Commit() {
    Flush();
    writer_.Commit();
}

void CheckedSink::Write(std::string_view bytes) {
    if (takeCrc_) crc_ = Crc32Update(crc_, bytes.data(), bytes.size());
    inner_.Write(bytes);
}

void CheckedSink::ReadBack(std::uint64_t offset, char* buffer, std::size_t count) {
    inner_.ReadBack(base_ + offset, buffer, count);
}

std::optional<std::uint64_t> FreeSpaceFor(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    struct statvfs stats {};
    if (::statvfs(folder.c_str(), &stats) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(stats.f_bavail) * stats.f_frsize;
}

}  // namespace quibo

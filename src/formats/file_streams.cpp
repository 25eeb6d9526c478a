// SPDX-License-Identifier: MIT
#include "formats/file_streams.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/number_text.h"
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
    if (offset >= size_) return {};
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    // Bytes the read-ahead window holds already are served from it: a patch
    // reading the file in order, in pieces large and small, reads each byte once.
    if (offset >= windowStart_ && offset + wanted <= windowStart_ + windowSize_) {
        return std::string_view(buffer_.get() + (offset - windowStart_), wanted);
    }
    // Reading on from the window's end goes on reading ahead; the block cache
    // is for the scattered small copies of a delta patch.
    const bool onward = windowSize_ > 0 && offset >= windowStart_ && offset <= windowStart_ + windowSize_;
    const std::uint64_t block = offset / BlockCache::BLOCK;
    if (wanted == 0) return {};
    const std::uint64_t lastBlock = (offset + wanted - 1) / BlockCache::BLOCK;
    if (lastBlock != block) {
        if (const char* run = cache_.Run(block, lastBlock)) {
            return std::string_view(run + (offset - block * BlockCache::BLOCK), wanted);
        }
    }
    if (onward || lastBlock != block) return Window(offset, wanted);
    const std::uint64_t start = block * BlockCache::BLOCK;
    const char* bytes = cache_.Block(block, static_cast<std::size_t>(std::min<std::uint64_t>(BlockCache::BLOCK, size_ - start)),
                                     [this](std::uint64_t at, char* to, std::size_t n) { ReadAt(at, to, n); });
    return std::string_view(bytes + (offset - start), wanted);
}

std::string_view FileSource::Window(std::uint64_t offset, std::size_t wanted) const {
    // Large enough for the many small reads of a patch in a row to land in
    // one window and save their system calls.
    constexpr std::size_t READ_AHEAD = std::size_t{128} << 10;
    if (offset >= windowStart_ && offset + wanted <= windowStart_ + windowSize_) {
        return std::string_view(buffer_.get() + (offset - windowStart_), wanted);
    }
    // Only reads that go on from the last window read ahead: a copy from
    // anywhere else reads what it asks for, and a little more.
    constexpr std::size_t LEAST_READ = 4096;
    const bool onward = windowSize_ > 0 && offset >= windowStart_ && offset <= windowStart_ + windowSize_ + READ_AHEAD;
    const auto window = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(wanted, onward ? READ_AHEAD : LEAST_READ), size_ - offset));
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
    // A piece as large as the buffer goes straight to the file, never through it.
    if (pending_.size() + bytes.size() >= STREAM_PIECE) {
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
    // Whole blocks already on disk come through the cache, a block at a time.
    const auto fromFile = [this](std::uint64_t at, char* to, std::size_t n) {
        writer_.ReadBack(static_cast<std::int64_t>(at), to, n);
    };
    while (count > 0 && offset / BlockCache::BLOCK < flushed_ / BlockCache::BLOCK) {
        const std::uint64_t block = offset / BlockCache::BLOCK;
        const std::size_t within = static_cast<std::size_t>(offset - block * BlockCache::BLOCK);
        const std::size_t n = std::min(count, BlockCache::BLOCK - within);
        std::memcpy(buffer, cache_.Block(block, BlockCache::BLOCK, fromFile) + within, n);
        offset += n;
        buffer += n;
        count -= n;
    }
    if (count > 0 && offset < flushed_) {
        // The start of the block the last flush ended in.
        const auto partial = static_cast<std::size_t>(std::min<std::uint64_t>(count, flushed_ - offset));
        writer_.ReadBack(static_cast<std::int64_t>(offset), buffer, partial);
        offset += partial;
        buffer += partial;
        count -= partial;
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

std::span<char> CheckedSink::Room(std::size_t count) { return room_.Add(inner_.Room(count)); }

void CheckedSink::Keep(std::size_t count) {
    inner_.Keep(room_.Keep(count, [this](std::string_view bytes) {
        if (takeCrc_) crc_ = Crc32Update(crc_, bytes.data(), bytes.size());
    }));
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

std::string NoRoomMessage(const std::string& outputPath, std::uint64_t needed, std::uint64_t free) {
    return "There is not enough free space for " + QuotedPath(outputPath) + ": the patched file takes " +
           GroupedNumber(static_cast<std::int64_t>(needed)) + " bytes, and its disk has " +
           GroupedNumber(static_cast<std::int64_t>(free)) + " bytes free.";
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
// Thin file access for the core: whole-file reads, safe whole-file writes, and
// positioned reads and writes through one open handle for in-place edits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quibo {

// Reads every byte of a regular file. Throws FileError.
std::string ReadWholeFile(const std::string& path);

// Up to `count` bytes from the start of a regular file (fewer when it is
// shorter). Throws FileError.
std::string ReadFirstBytes(const std::string& path, std::size_t count);

// Length in bytes of an existing regular file. Throws FileError.
std::int64_t FileLength(const std::string& path);

// Writes a whole file safely: the bytes go to a temporary file in the same
// folder, which replaces `path` only once it is complete (and, when it
// replaces an existing file, flushed to the disk). On any
// failure the temporary file is removed and `path` is as it was. An existing
// file that may not be written is refused, not replaced. Throws FileError.
void WriteFileReplacing(const std::string& path, std::string_view bytes);

// Streams a whole file in pieces, with the same safety as WriteFileReplacing.
class ReplacingFileWriter {
public:
    explicit ReplacingFileWriter(std::string path);  // creates the temporary file
    ~ReplacingFileWriter();                           // not committed: removes it
    ReplacingFileWriter(const ReplacingFileWriter&) = delete;
    ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;

    void Write(std::string_view bytes);
    // Copies `count` bytes already written, from the 0-based `offset`, into
    // `buffer`: what an apply that copies from its own output reads. Throws FileError.
    void ReadBack(std::int64_t offset, char* buffer, std::size_t count) const;
    void Commit();  // flush, then rename over the destination

private:
    std::string path_;
    std::string tempPath_;
    int fd_ = -1;
    std::int64_t written_ = 0;     // bytes written so far
    std::int64_t writtenBack_ = 0; // bytes whose write-back to the disk has been started
};

// An existing file opened for positioned access. Never creates or truncates.
class RandomAccessFile {
public:
    enum class Mode { Read, ReadWrite };
    RandomAccessFile(const std::string& path, Mode mode);  // throws FileError
    ~RandomAccessFile();
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;

    std::int64_t Size() const;
    // Reads up to `count` bytes at the 0-based `offset`; returns how many were
    // read, fewer only at the end of the file.
    std::size_t ReadAt(std::int64_t offset, char* buffer, std::size_t count) const;
    // Writes all `count` bytes at the 0-based `offset`; a gap past the end reads as zeros.
    void WriteAt(std::int64_t offset, const char* buffer, std::size_t count);
    // Makes the file `size` bytes long with the space really taken on disk, so
    // that later writes up to that length cannot run out of room. On failure
    // the file keeps its old length. Never shortens the file.
    void Reserve(std::int64_t size);
    // Closes the handle, reporting a failure that only shows on close.
    void Close();

    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

// Up to `count` bytes from the start of an open file (fewer when it is shorter).
std::string ReadFirstBytes(const RandomAccessFile& file, std::size_t count);

}  // namespace quibo

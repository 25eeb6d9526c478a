// SPDX-License-Identifier: MIT
// The files an apply streams through: the file to patch as a byte source read
// with pread (never copied whole into memory), and the temporary output file
// as a byte sink written in order, which reads back what it wrote.
#pragma once

#include "common/file_io.h"
#include "formats/byte_stream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quibo {

// Blocks of a file kept after they were read: BLOCKS blocks of BLOCK bytes,
// each block of the file in one slot by its number, so that the many small
// reads and copies of a patch, near each other or coming back to the same
// places, cost a system call a block.
class BlockCache {
public:
    static constexpr std::size_t BLOCK = std::size_t{64} << 10;
    static constexpr std::size_t BLOCKS = 64;

    // The bytes of block `number` (`length` of them, fewer only for the
    // last), filled by `read(start, buffer, length)` unless held already.
    template <typename Read>
    const char* Block(std::uint64_t number, std::size_t length, Read&& read) {
        if (!bytes_) bytes_.reset(new char[BLOCK * BLOCKS]);  // not zeroed: reads fill it
        const std::size_t slot = number % BLOCKS;
        char* const block = bytes_.get() + slot * BLOCK;
        if (held_[slot] != number + 1) {
            held_[slot] = 0;  // a read that throws leaves no stale block
            read(number * BLOCK, block, length);
            held_[slot] = number + 1;
        }
        return block;
    }

    // Blocks `first` to `last` side by side in memory, when every one is
    // held and their slots do not wrap: a long read over bytes read before
    // (a small image, summed and then patched) is served without reading
    // again. Nothing otherwise.
    const char* Run(std::uint64_t first, std::uint64_t last) const {
        if (!bytes_ || last - first >= BLOCKS || first % BLOCKS > last % BLOCKS) return nullptr;
        for (std::uint64_t number = first; number <= last; ++number) {
            if (held_[number % BLOCKS] != number + 1) return nullptr;
        }
        return bytes_.get() + first % BLOCKS * BLOCK;
    }

private:
    std::unique_ptr<char[]> bytes_;
    std::uint64_t held_[BLOCKS] = {};  // a block's number plus one; 0: empty
};

// The file at a path, read where asked. Throws FileError when it cannot be
// opened or read, or when it turns out shorter than it was.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::string& path);
    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const override;
    // A view within one block comes from a BlockCache; a longer one is read into a
    // window of this source that also holds what follows, and grows to the
    // largest view asked for.
    std::string_view View(std::uint64_t offset, std::size_t count) const override;
    bool ReadsFromAnyThread() const override { return true; }  // ReadAt reads by position, holding no state

private:
    std::string_view Window(std::uint64_t offset, std::size_t wanted) const;

    RandomAccessFile file_;
    std::uint64_t size_ = 0;
    mutable std::unique_ptr<char[]> buffer_;
    mutable std::size_t capacity_ = 0;
    mutable std::uint64_t windowStart_ = 0;
    mutable std::size_t windowSize_ = 0;
    mutable BlockCache cache_;
};

// The result of an apply, written through a temporary file beside `path` and
// renamed over it by Commit; destroyed uncommitted, it removes the temporary
// file. Writes are gathered into pieces of STREAM_PIECE bytes; ReadBack reads
// the pending piece from memory and the rest from the temporary file.
class FileSink final : public ByteSink {
public:
    explicit FileSink(const std::string& path);  // creates the temporary file; throws FileError
    void Write(std::string_view bytes) override;
    std::uint64_t Written() const override { return flushed_ + pending_.size(); }
    void ReadBack(std::uint64_t offset, char* buffer, std::size_t count) override;
    void Commit();  // throws FileError

private:
    void Flush();

    ReplacingFileWriter writer_;
    std::string pending_;
    std::uint64_t flushed_ = 0;
    BlockCache cache_;  // of the blocks written whole, for copies from them
};

// A sink that passes everything on to another, counts its offsets from where
// the other stood when it was made (so that a kept copier header is not part
// of what a format reads back), and takes the CRC32 of what passed.
class CheckedSink final : public ByteSink {
public:
    // Takes the CRC32 only when `takeCrc`: a format without one is spared the sum.
    CheckedSink(ByteSink& inner, bool takeCrc) : inner_(inner), base_(inner.Written()), takeCrc_(takeCrc) {}
    void Write(std::string_view bytes) override;
    std::uint64_t Written() const override { return inner_.Written() - base_; }
    void ReadBack(std::uint64_t offset, char* buffer, std::size_t count) override;
    void Expect(std::uint64_t size) override { inner_.Expect(base_ + size); }
    // The other sink's room; what is kept is summed.
    std::span<char> Room(std::size_t count) override;
    void Keep(std::size_t count) override;
    std::uint32_t Crc() const { return crc_; }

private:
    ByteSink& inner_;
    std::uint64_t base_;
    bool takeCrc_;
    std::uint32_t crc_ = 0;
    LentRoom room_;
};

// The bytes free for an unprivileged user on the file system that a file at
// `path` would be written to, or nothing when that cannot be told.
std::optional<std::uint64_t> FreeSpaceFor(const std::string& path);

// The refusal of a result of `needed` bytes at `outputPath`, whose disk has `free`.
std::string NoRoomMessage(const std::string& outputPath, std::uint64_t needed, std::uint64_t free);

}  // namespace quibo

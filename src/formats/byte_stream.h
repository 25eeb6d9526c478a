// SPDX-License-Identifier: MIT
// Where a patch's apply reads the file to patch (a byte source with random
// access) and where it writes the result (a byte sink, in order, whose bytes
// already written can be read back), so that an apply needs memory for the
// windows its format copies from, not for the files.
#pragma once

#include "common/checksums.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quibo {

// Bytes to read at any position: the file to patch, or bytes in memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Copies up to `count` bytes from `offset` into `buffer`; fewer only at
    // the end. Throws FileError when the file cannot be read.
    virtual std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const = 0;
    // The bytes from `offset` on, at most `count` of them, as a view that
    // holds until the next call on this source (a source over memory or a
    // mapping gives them without a copy). Throws FileError.
    virtual std::string_view View(std::uint64_t offset, std::size_t count) const = 0;
    // Whether ReadAt may be called from several threads at once, for work
    // spread over the cores; false unless the source says so.
    virtual bool ReadsFromAnyThread() const { return false; }
};

// A source over bytes in memory, which must outlive it.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const override;
    std::string_view View(std::uint64_t offset, std::size_t count) const override;
    bool ReadsFromAnyThread() const override { return true; }

private:
    std::string_view bytes_;
};

// The part of another source from `offset` on: the image behind a copier
// header, without a copy.
class OffsetSource final : public ByteSource {
public:
    OffsetSource(const ByteSource& inner, std::uint64_t offset);
    std::uint64_t Size() const override;
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const override;
    std::string_view View(std::uint64_t offset, std::size_t count) const override;
    bool ReadsFromAnyThread() const override { return inner_.ReadsFromAnyThread(); }  // ReadAt only adds to the offset

private:
    const ByteSource& inner_;
    std::uint64_t offset_;
};

// Where the result goes, in order from its first byte.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Appends `bytes`. Throws FileError when they cannot be written (a full disk).
    virtual void Write(std::string_view bytes) = 0;
    // How many bytes have been written so far.
    virtual std::uint64_t Written() const = 0;
    // Copies `count` bytes already written, from `offset` (offset + count <=
    // Written()), into `buffer`: what a format's copies from its own output read.
    virtual void ReadBack(std::uint64_t offset, char* buffer, std::size_t count) = 0;
    // A hint, given once the patch is known to fill it: the whole output will
    // be `size` bytes. A sink in memory takes the room at once.
    virtual void Expect(std::uint64_t size) { (void)size; }
    // Room for the next `count` bytes of the output, in the sink's own
    // memory, to be filled in place (on several threads at once, if the apply
    // likes) and then kept by Keep: `count` bytes of no particular value, or
    // nothing when the sink cannot lend them (it writes to a file a piece at a
    // time: then Write). Called again before Keep, it lends the bytes after
    // those lent already, and all of them stay where they are until Keep; a
    // sink in memory lends as far as the size Expect told, and may give
    // nothing past it. Between Room and Keep no other call is made on the
    // sink, and the room counts for nothing until it is kept.
    virtual std::span<char> Room(std::size_t count) {
        (void)count;
        return {};
    }
    // Ends the room lent since the last Keep: its first `count` bytes (at
    // most all of it) become the output's next bytes, the rest is dropped.
    // Keep(0) gives it all back, leaving the sink as it was, and never throws.
    virtual void Keep(std::size_t count) { (void)count; }
};

// The room a sink that passes bytes on (and sums them) has lent from the
// sink behind it, so that what is kept can be summed.
class LentRoom {
public:
    std::span<char> Add(std::span<char> piece) {
        if (!piece.empty()) pieces_.push_back(piece);
        return piece;
    }
    // Shows the first `count` bytes lent (at most all of them) to
    // see(std::string_view), in order, forgets the room, and returns how many there were.
    template <typename See>
    std::size_t Keep(std::size_t count, See&& see) {
        std::size_t kept = 0;
        for (const std::span<char>& piece : pieces_) {
            const std::size_t n = std::min(piece.size(), count - kept);
            if (n == 0) break;
            see(std::string_view(piece.data(), n));
            kept += n;
        }
        pieces_.clear();
        return kept;
    }

private:
    std::vector<std::span<char>> pieces_;
};

// A sink that keeps everything in memory (tests, and formats whose output
// must be held whole).
class MemorySink final : public ByteSink {
public:
    void Write(std::string_view bytes) override { bytes_.append(bytes); }
    std::uint64_t Written() const override { return bytes_.size(); }
    void ReadBack(std::uint64_t offset, char* buffer, std::size_t count) override;
    void Expect(std::uint64_t size) override;
    // Lends by growing its bytes, and room past their capacity only while none is lent.
    std::span<char> Room(std::size_t count) override;
    void Keep(std::size_t count) override;
    const std::string& Bytes() const { return bytes_; }
    std::string Take() { return std::move(bytes_); }

private:
    std::string bytes_;
    bool lending_ = false;
    std::size_t roomAt_ = 0;  // where the room lent begins
};

// Writes `count` bytes of `source` from `offset` to `sink`, a piece at a
// time; bytes past the source's end are written as zeros (a grown file).
void CopySource(const ByteSource& source, std::uint64_t offset, std::uint64_t count, ByteSink& sink);

// How much of a source or of an output an apply reads or writes at once: the
// memory a streamed apply needs besides its patch.
inline constexpr std::size_t STREAM_PIECE = std::size_t{1} << 20;

// The CRC32 of the source's bytes from `begin` to `end`. A source that reads
// from any thread has its parts read and summed at once on every core and
// their sums combined: a large image is summed about as fast as it can be
// read; a source that ends early is summed as far as it goes. `stop` is
// looked at between pieces: asked to stop, every part ends at its next piece
// and WorkCancelled is thrown. Throws FileError.
std::uint32_t Crc32OfSource(const ByteSource& source, std::uint64_t begin, std::uint64_t end,
                            const std::stop_token& stop = {});

// The four sums of the whole source, read a piece at a time; a source that
// ends early is summed as far as it goes. Throws FileError.
ImageSums SumsOfSource(const ByteSource& source);

// The bytes of a patch being made, appended to Bytes() and passed on to a
// sink a piece at a time (Pass after each record, Finish at the end), so
// that a maker never holds its whole patch.
class PieceWriter {
public:
    explicit PieceWriter(ByteSink& sink) : sink_(sink) {}
    std::string& Bytes() { return piece_; }
    void Pass() {
        if (piece_.size() >= STREAM_PIECE) Finish();
    }
    void Finish() {
        sink_.Write(piece_);
        piece_.clear();
    }

private:
    ByteSink& sink_;
    std::string piece_;
};

}  // namespace quibo

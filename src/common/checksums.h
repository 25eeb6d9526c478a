// SPDX-License-Identifier: MIT
// The four sums dump databases list (CRC32, MD5, SHA-1, SHA-256), fed block by
// block, and one read of a file that gives them for the whole file and for the
// image after its header.
#pragma once

#include "common/number_text.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quibo {

class RandomAccessFile;

struct ImageSums {
    std::uint32_t crc32 = 0;
    std::array<std::uint8_t, 16> md5{};
    std::array<std::uint8_t, 20> sha1{};
    std::array<std::uint8_t, 32> sha256{};
    bool operator==(const ImageSums&) const = default;
};

// CRC32 as dump lists write it, eight uppercase hexadecimal digits: Crc32Text of number_text.h.
// A digest as md5sum and sha1sum print it: lowercase hexadecimal.
std::string DigestText(std::span<const std::uint8_t> digest);

// The four sums of one stream of bytes. Each algorithm keeps its own state, so
// the side-by-side form may feed the four from four threads at once.
class Hasher {
public:
    enum class Algorithm { Crc32, Md5, Sha1, Sha256 };
    static constexpr std::array<Algorithm, 4> ALGORITHMS = {Algorithm::Crc32, Algorithm::Md5, Algorithm::Sha1,
                                                            Algorithm::Sha256};

    Hasher();
    ~Hasher();
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;

    // Feeds all four sums.
    void Update(std::string_view bytes);
    // Feeds one sum only; the others must be fed the same bytes before Finish.
    void Update(Algorithm algorithm, std::string_view bytes);
    // The sums of everything fed. Call once.
    ImageSums Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The sums of a whole byte string.
ImageSums SumBytes(std::string_view bytes);

struct FileSums {
    std::int64_t size = 0;
    ImageSums whole;
    std::int64_t headerLength = 0;  // bytes left out of `image`, at most `size`
    ImageSums image;                // of the bytes after the header; equal to `whole` when there is none
    bool kept = false;              // every byte read is in the caller's `keep` buffer
};

enum class SumThreads {
    SideBySide,  // one thread per sum over shared blocks: fastest for one large file
    One,         // everything on the calling thread: for many files summed at once
};

// Reads `file` once, in large blocks, and sums all of it and what follows its
// first `headerLength` bytes. `start` holds bytes the caller already read from
// offset 0 (to tell what the image is); they are used rather than read again.
// When `keep` has room for the whole file, every byte also stays there at its
// offset, so that the caller can look at the image afterwards without a
// second read. Throws FileError.
FileSums SumFile(const RandomAccessFile& file, std::int64_t headerLength, SumThreads threads,
                 std::string_view start = {}, std::span<char> keep = {});

}  // namespace quibo

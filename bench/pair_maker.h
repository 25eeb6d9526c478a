// SPDX-License-Identifier: MIT
// Test pairs for the speed measurements: a random original and a modified copy
// in which each byte differs with a given probability.
#pragma once

#include <cstdint>
#include <string>

namespace quibo::bench {

// A small, fast generator; the same seed always gives the same files.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t operator()() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

// `size` bytes drawn from `random`.
inline std::string RandomBytes(std::size_t size, SplitMix64& random) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = random();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<char>(word >> (8 * k));
    }
    return bytes;
}

struct FilePair {
    std::string original;
    std::string modified;
};

// `size` random bytes, and a copy in which about `perMillion` of every million
// bytes are changed to another value.
inline FilePair MakePair(std::size_t size, std::uint32_t perMillion, std::uint64_t seed = 1) {
    SplitMix64 random(seed);
    FilePair pair;
    pair.original = RandomBytes(size, random);
    pair.modified = pair.original;
    if (perMillion == 0) return pair;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t draw = random();
        if (draw % 1000000 < perMillion) {
            pair.modified[i] = static_cast<char>(pair.modified[i] + 1 + static_cast<int>((draw >> 32) % 255));
        }
    }
    return pair;
}

}  // namespace quibo::bench

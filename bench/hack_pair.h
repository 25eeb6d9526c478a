// SPDX-License-Identifier: MIT
// A ROM hack as the speed and size measurements of delta patches see it: a
// 4 MiB image of code, graphics, text and padding banks, and the 5 MiB image a
// hacker makes of it (scattered code edits, rewritten text, a moved 64 KiB
// block, inserted data, and 1 MiB appended holding new material and padding).
// New code and data are random bytes (assembled code and compressed graphics
// leave a compressor little), new text comes from the image's own small
// alphabet and vocabulary, new graphics mostly reuse its tiles.
#pragma once

#include "pair_maker.h"

#include <array>
#include <string>
#include <vector>

namespace quibo::bench {

namespace hack {

constexpr std::size_t BANK = 64 << 10;

// Code: bytes from a skewed distribution (a few opcodes and operands are common).
inline void Code(std::string& out, std::size_t size, SplitMix64& random) {
    static constexpr std::array<std::uint8_t, 24> COMMON = {0xA9, 0x8D, 0xAD, 0x20, 0x60, 0x4C, 0xE2, 0xC2,
                                                            0x00, 0x01, 0x80, 0xF0, 0xD0, 0x18, 0x69, 0x85,
                                                            0xA5, 0x22, 0x6B, 0xFF, 0x7E, 0x10, 0x30, 0xC9};
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t draw = random();
        out.push_back(static_cast<char>((draw & 3) != 0 ? COMMON[(draw >> 8) % COMMON.size()] : (draw >> 16)));
    }
}

inline void Random(std::string& out, std::size_t size, SplitMix64& random) {
    for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>(random()));
}

// Graphics: 16-byte tiles, most of them from a shared set (tiles repeat).
inline void Tiles(std::string& out, std::size_t size, SplitMix64& random, const std::string& tileSet) {
    const std::size_t tiles = tileSet.size() / 16;
    while (out.size() % 16 != 0) out.push_back('\0');
    for (std::size_t i = 0; i < size; i += 16) {
        const std::uint64_t draw = random();
        if (draw % 8 == 0) {
            Random(out, 16, random);
        } else {
            out.append(tileSet, ((draw >> 8) % tiles) * 16, 16);
        }
    }
}

// Text: words of a small alphabet from a fixed vocabulary, strings ending in 0.
inline void Text(std::string& out, std::size_t size, SplitMix64& random, const std::vector<std::string>& words) {
    const std::size_t end = out.size() + size;
    while (out.size() < end) {
        const std::uint64_t draw = random();
        if (draw % 9 == 0) {
            out.push_back('\0');
        } else {
            out.append(words[(draw >> 8) % words.size()]);
            out.push_back(draw % 5 == 0 ? '.' : ' ');
        }
    }
    out.resize(end);
}

inline std::vector<std::string> Vocabulary(SplitMix64& random) {
    std::vector<std::string> words;
    for (int i = 0; i < 400; ++i) {
        std::string word;
        const std::size_t length = 2 + random() % 8;
        for (std::size_t k = 0; k < length; ++k) word.push_back(static_cast<char>('a' + random() % 26));
        words.push_back(word);
    }
    return words;
}

}  // namespace hack

// The same seed always gives the same pair.
inline FilePair MakeHackPair(std::uint64_t seed = 1) {
    using namespace hack;
    SplitMix64 random(seed);
    const std::vector<std::string> words = Vocabulary(random);
    std::string tileSet;
    Random(tileSet, 600 * 16, random);

    // 64 banks: what each one holds; the last ones are free space.
    FilePair pair;
    std::string& source = pair.original;
    std::vector<char> kinds;
    for (int bank = 0; bank < 64; ++bank) {
        const char kind = bank >= 58 ? 'f' : "ccccccrrrgggtt f"[random() % 16];
        kinds.push_back(kind);
        const std::size_t start = source.size();
        switch (kind) {
            case 'c': Code(source, BANK, random); break;
            case 'r': Random(source, BANK, random); break;
            case 'g': Tiles(source, BANK, random, tileSet); break;
            case 't': Text(source, BANK, random, words); break;
            default: source.append(BANK, '\xFF'); break;
        }
        source.resize(start + BANK);
    }

    std::string target = source;
    // Text rewritten: a quarter of each text bank's strings, in place, same vocabulary.
    for (std::size_t bank = 0; bank < kinds.size(); ++bank) {
        if (kinds[bank] != 't') continue;
        for (int piece = 0; piece < 8; ++piece) {
            const std::size_t at = bank * BANK + (random() % (BANK - 2048));
            std::string text;
            Text(text, 256 + random() % 1024, random, words);
            target.replace(at, text.size(), text);
        }
    }
    // Code edits: 1500 places, 1 to 8 new bytes each.
    for (int edit = 0; edit < 1500; ++edit) {
        std::size_t bank = 0;
        do bank = random() % kinds.size();
        while (kinds[bank] != 'c' && kinds[bank] != 'r');
        const std::size_t at = bank * BANK + random() % (BANK - 8);
        std::string bytes;
        Random(bytes, 1 + random() % 8, random);
        target.replace(at, bytes.size(), bytes);
    }
    // A 64 KiB block moved from bank 9 to just before bank 40.
    const std::string moved = target.substr(9 * BANK, BANK);
    target.erase(9 * BANK, BANK);
    target.insert(39 * BANK, moved);
    // 8 KiB of new data inserted at 1 MiB + 300; the image is cut back to
    // 4 MiB in its free space at the end.
    std::string inserted;
    Random(inserted, 8 << 10, random);
    target.insert((1 << 20) + 300, inserted);
    target.resize(4 << 20);
    // The expansion: 1 MiB of free space with new code, graphics and text in it.
    std::string expansion;
    Random(expansion, 24 << 10, random);
    Tiles(expansion, 16 << 10, random, tileSet);
    Text(expansion, 12 << 10, random, words);
    expansion.resize(1 << 20, '\xFF');
    target += expansion;
    pair.modified = std::move(target);
    return pair;
}

}  // namespace quibo::bench

// SPDX-License-Identifier: MIT
#include "common/win1252.h"

#include <array>
#include <cstdint>

namespace quibo {
namespace {

// Code points of 0x80-0x9F. The undefined 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to
// themselves so that no byte is lost on the way through.
constexpr std::array<char32_t, 32> HIGH_CONTROLS = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Outside 0x80-0x9F a byte's value is already its code point: 0xE9 gives U+00E9, while 0x80 is
// looked up and gives U+20AC.
constexpr char32_t CodePointOf(unsigned char byte) {
    return (byte >= 0x80 && byte <= 0x9F) ? HIGH_CONTROLS[byte - 0x80] : char32_t{byte};
}

// The UTF-8 form of each byte, built once: decoding is then a table copy.
struct DecodeTable {
    // Three bytes are the most an entry uses, since no code point here exceeds 0xFFFF; the entries
    // hold no terminator, so `length` must go along with them.
    std::array<std::array<char, 4>, 256> bytes{};
    std::array<std::uint8_t, 256> length{};
    constexpr DecodeTable() {
        for (int b = 0; b < 256; ++b) {
            const char32_t cp = CodePointOf(static_cast<unsigned char>(b));
            auto& out = bytes[b];
            if (cp < 0x80) {
                out[0] = static_cast<char>(cp);
                length[b] = 1;
            } else if (cp < 0x800) {
                out[0] = static_cast<char>(0xC0 | (cp >> 6));
                out[1] = static_cast<char>(0x80 | (cp & 0x3F));
                length[b] = 2;
            } else {
                // For byte 0x80, cp is 0x20AC: the top four bits give 0xE2, the middle six 0x82,
                // the low six 0xAC.
                out[0] = static_cast<char>(0xE0 | (cp >> 12));
                out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out[2] = static_cast<char>(0x80 | (cp & 0x3F));
                length[b] = 3;
            }
        }
    }
};

constexpr DecodeTable DECODE_TABLE;

// The inverse of CodePointOf. U+0081 is found in the table and returns 0x81, but U+0080 is neither
// there nor in the direct ranges, so it becomes '?'.
int ByteFor(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i) {
        if (HIGH_CONTROLS[i] == cp) return 0x80 + i;
    }
    return '?';
}

}  // namespace

void AppendWindows1252Char(std::string& utf8, unsigned char byte) {
    utf8.append(DECODE_TABLE.bytes[byte].data(), DECODE_TABLE.length[byte]);
}

std::string DecodeWindows1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const char c : bytes) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and
        // pass the ASCII test below.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            AppendWindows1252Char(out, b);
        }
    }
    return out;
}

std::string EncodeWindows1252(std::string_view utf8) {
    std::string out;
    // Each pass appends one byte and consumes at least one, so the output never outgrows this.
    out.reserve(utf8.size());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t cp = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
        }
        // A stray continuation byte or a lead of 0xF8 and above leaves length 0. The bound on n
        // must hold before the loop reads utf8[i + k].
        bool valid = length != 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto cont = static_cast<unsigned char>(utf8[i + k]);
            if ((cont & 0xC0) != 0x80) {
                valid = false;
            } else {
                cp = (cp << 6) | (cont & 0x3F);
            }
        }
        // Overlong forms are malformed too: they would smuggle a second spelling of a byte.
        if (valid && ((length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) ||
                      (length == 4 && cp < 0x10000))) {
            valid = false;
        }
        if (!valid) {
            out.push_back('?');
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(ByteFor(cp)));
        i += length;
    }
    return out;
}

}  // namespace quibo

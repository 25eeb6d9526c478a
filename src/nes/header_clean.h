// SPDX-License-Identifier: MIT
// Cleaning an iNES header: zeroing positions 9 to 16 in place, and telling
// beforehand whether those bytes may hold something worth keeping.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quibo {

class FileError;

// What the cleaner reports once the eight bytes are written.
inline constexpr char CLEANED_TEXT[] = "iNES 8-16 Header Successfully Cleaned!";

// The positions set to 0, both included.
inline constexpr std::int32_t CLEAN_FIRST_POSITION = 9;
inline constexpr std::int32_t CLEAN_LAST_POSITION = 16;

// The four marker bytes of every iNES image: "NES" and an end-of-file character.
inline constexpr std::array<std::uint8_t, 4> INES_MARKER = {0x4E, 0x45, 0x53, 0x1A};

enum class HeaderKind {
    INes,     // iNES 1.0: positions 9 to 16 are unused, any bytes there are junk
    Nes20,    // NES 2.0: positions 9 to 16 hold real data
    NotINes,  // no iNES marker: perhaps not an NES image at all
};

// Positions 1 to 4 are the marker; bits 2 and 3 of position 8 read binary 10
// in an NES 2.0 header.
HeaderKind ClassifyHeader(const std::array<std::uint8_t, 4>& marker, std::uint8_t position8);

// Sets CurrentFilePath to `path` and classifies the header from positions 1 to 4
// and 8; bytes past the end read as 0, so a file of fewer than four bytes has no
// marker. Throws FileError.
HeaderKind ReadHeaderKind(const std::string& path);

// Why cleaning the header of `path` needs the user's word: what the file is and
// what cleaning would destroy. Empty for an iNES 1.0 header.
std::string CleanRiskText(HeaderKind kind, const std::string& path);

// Sets CurrentFilePath to `path` and writes 0 at positions 9 to 16, one byte at a
// time in ascending order; a shorter file grows to 16 bytes, its room taken
// before the first write. Nothing else changes. Throws FileError.
void CleanHeader(const std::string& path);

// The user's words for a header that could not be cleaned.
std::string CleanFailedMessage(const FileError& error);

}  // namespace quibo

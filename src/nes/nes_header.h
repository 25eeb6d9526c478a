// SPDX-License-Identifier: MIT
// The iNES header: its layout, and decoding the bytes the header viewer reads
// into the twelve texts it shows (shared by the viewer and quibo-cli).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quibo {

class FileError;

// The header is the first 16 bytes of an image; positions count from 1.
inline constexpr std::int32_t HEADER_LENGTH = 16;

// The positions the viewer reads, in this order: the marker's first three
// letters, the PRG count, the CHR count and the two flag bytes. Position 4,
// the marker's last byte, is not shown.
inline constexpr std::array<std::int32_t, 7> VIEWER_POSITIONS = {1, 2, 3, 5, 6, 7, 8};
using ViewerBytes = std::array<std::uint8_t, VIEWER_POSITIONS.size()>;

// The viewer's rows, top to bottom: each label caption and, at the same index of
// HeaderTexts, what its box shows.
inline constexpr std::size_t HEADER_ROW_COUNT = 12;
inline constexpr std::array<const char*, HEADER_ROW_COUNT> HEADER_LABELS = {
    "3 Byte Ascii Marker:", "PRG Marker:",           "CHR Marker:", "Mapper 0-15 Marker:",
    "Mapper 16+ Marker:",   "Mapper Number:",        "Horizontal Mirroring:", "Vertical Mirroring:",
    "Battery:",             "Trainer:",              "4 Screen VRAM:",        "Mapper Name:",
};
using HeaderTexts = std::array<std::string, HEADER_ROW_COUNT>;

// The file dialog filter of the NES tools.
inline constexpr char NES_DUMPS_FILTER[] = "NES Dumps (*.nes)|*.nes|All Files (*.*)|*.*";
// The viewer's, which also reads the image inside an archive: the NES dumps,
// every archive the table of kinds knows, all files.
std::string NesViewerFilter();

// What the mapper number box shows for mapper 0.
inline constexpr char NO_MAPPER_TEXT[] = "No Mapper";

// The five flag words of a flags digit ("0" to "9", "A" to "F": the low nibble
// of the first flag byte), joined by ":": horizontal mirroring, vertical
// mirroring, battery, trainer, four-screen VRAM, each "Yes" or "No". Any other
// text gives the empty text. The result refers to static text.
std::string_view ConvertSetup(std::string_view digit);

// The twelve texts of the viewer for the bytes at VIEWER_POSITIONS: the marker
// as Windows-1252 characters (UTF-8), the four bytes in decimal, the mapper
// number (or "No Mapper"), the five flag words and the mapper's name.
HeaderTexts DecodeHeader(const ViewerBytes& bytes);

// Sets CurrentFilePath to `path` and reads the bytes at VIEWER_POSITIONS;
// bytes past the end of the file read as 0. Throws FileError.
ViewerBytes ReadViewerBytes(const std::string& path);

// The user's words for an image whose header could not be read.
std::string UnreadableImageMessage(const FileError& error);

}  // namespace quibo

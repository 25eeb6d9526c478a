// SPDX-License-Identifier: MIT
// An SNES image file's internal header and checksum as the kit and quibo-cli
// show them, and writing the computed checksum into the image in place.
#pragma once

#include "snes/snes_header.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quibo {

class FileError;

// Larger files are no SNES images and are not read whole to look for a header.
inline constexpr std::int64_t MAX_SNES_IMAGE_BYTES = std::int64_t{64} << 20;

struct SnesImageState {
    SnesHeader header;
    std::uint16_t computed;  // the checksum the image should hold (ExpectedSnesChecksum)
    bool valid;
};

// The header and checksum state of the image at `path`; nothing when no
// header is found. Throws FileError.
std::optional<SnesImageState> ExamineSnesImage(const std::string& path);

// Writes the computed checksum and its complement into the image at `path`
// through one handle, when they differ from the stored ones; nothing else
// changes. Gives the state found before, or nothing (and writes nothing) when
// no header is found. Throws FileError.
std::optional<SnesImageState> FixSnesChecksum(const std::string& path);

// The user's words for a checksum that could not be written.
std::string ChecksumFixFailedMessage(const FileError& error);

// "No SNES internal header was found in GAME.SMC (LoROM, HiROM or ExHiROM)".
std::string NoSnesHeaderText(const std::string& path);

}  // namespace quibo

// SPDX-License-Identifier: MIT
// Adding a 512-byte copier header in front of an SNES image, or taking one off,
// written whole through a temporary file, and the words the kit and quibo-cli use about it.
#pragma once

#include <cstdint>
#include <string>

namespace quibo {

class FileError;

inline constexpr std::int64_t COPIER_HEADER_LENGTH = 512;
// The Super Wild Card form: the image size in 8 KiB units at bytes 0-1,
// little-endian, these three bytes at 8-10, zeros elsewhere.
inline constexpr std::int64_t COPIER_SIZE_UNIT = 8192;
inline constexpr std::int64_t COPIER_ID_AT = 8;
inline constexpr unsigned char COPIER_ID[] = {0xAA, 0xBB, 0x04};

// The 512 bytes of a copier header for an image of `imageBytes` bytes (the
// units rounded up, so a partial last block still counts).
std::string CopierHeaderFor(std::int64_t imageBytes);

enum class CopierHeaderChange { Add, Remove };

struct CopierHeaderOutcome {
    enum class Kind {
        Done,
        AlreadyHasOne,    // Add on an image whose length says it has one
        HasNone,          // Remove on an image whose length says it has none
        NotAnImageLength, // neither a whole number of KiB nor 512 bytes past one
    };
    Kind kind;
    std::int64_t oldLength = 0;
    std::int64_t newLength = 0;
    bool backedUp = false;
};

// Adds or removes the copier header of the image at `imagePath` and writes the
// result to `outputPath` (the image itself when they are the same), through a
// temporary file renamed over it once complete. An image is taken to carry a
// copier header when its length modulo 1024 is 512, as every reader here
// decides; a refused change writes nothing. With `backUp` the image is copied
// to BackupPathOf(imagePath) once the change is known to go ahead and the
// output may be written, and before any of it is: a refused change leaves an
// earlier backup as it was, and a failed copy stops the change. Throws
// FileError; its Path() is the backup's when the copy failed.
CopierHeaderOutcome ChangeCopierHeader(const std::string& imagePath, const std::string& outputPath,
                                       CopierHeaderChange change, bool backUp = false);

// What was done, naming the backup copy when one was made, or why nothing was
// (without the closing sentence, which is added where it is shown):
// "Added a 512-byte copier header: GAME.SFC is now 1,049,088 bytes long."
std::string CopierHeaderOutcomeText(const std::string& imagePath, const std::string& outputPath,
                                    CopierHeaderChange change, const CopierHeaderOutcome& outcome);

// The user's words for a change of the image at `imagePath` that failed on the
// file system, telling a failed backup copy from a failed write of the result.
std::string CopierHeaderFailedMessage(const std::string& imagePath, const FileError& error);

}  // namespace quibo

// SPDX-License-Identifier: MIT
// Growing an SNES image in place with zero bytes to a cart size's length, after
// an optional backup copy, and the words the kit and quibo-cli use about it.
#pragma once

#include "snes/cart_sizes.h"

#include <cstdint>
#include <string>

namespace quibo {

class FileError;

inline constexpr char EXPANDED_TEXT[] = "Expanded OK!";
// The captions of the kit's four boxes, which quibo-cli prints as well.
inline constexpr char FILE_LENGTH_LABEL[] = "File Length (in bytes):";
inline constexpr char FINAL_OFFSET_LABEL[] = "Final Offset:";
inline constexpr char FILE_NAME_LABEL[] = "File Name:";
inline constexpr char CART_SIZE_LABEL[] = "Cart Size:";
// Appended to the image's full name to name its backup copy: GAME.SMC -> GAME.SMCbu~.
inline constexpr char BACKUP_SUFFIX[] = "bu~";

std::string BackupPathOf(const std::string& imagePath);

struct ExpandOutcome {
    enum class Kind { Expanded, AlreadyLargeEnough };
    Kind kind;
    std::int64_t oldLength;
    std::int64_t newLength;
    bool backedUp;
};

// Grows the image at `imagePath` to the length of `cart` with zero bytes; old
// bytes keep their values. An image already that long or longer is left alone
// and no backup is made, so an earlier backup survives. With `backUp` the image
// is first copied whole to BackupPathOf(imagePath), replacing that file; the
// copy is written to a temporary file and renamed, so a failed copy leaves the
// old backup as it was, and it stops the expansion before the image is touched.
// An image that cannot be opened for writing is refused before any copy is made.
// Throws FileError: its Path() is the backup's path when the copy failed.
ExpandOutcome ExpandImage(const std::string& imagePath, const CartSize& cart, bool backUp);

// The user's words for an image that already is at least as long as `cart`.
std::string AlreadyLargeMessage(const std::string& imagePath, std::int64_t length, const CartSize& cart);

// The user's words for an image whose length cannot be read.
std::string UnexaminableImageMessage(const FileError& error);

// The user's words for an expansion that failed, telling a failed backup copy
// (the image untouched) from a failed read or write of the image.
std::string ExpandFailedMessage(const std::string& imagePath, const FileError& error);

}  // namespace quibo

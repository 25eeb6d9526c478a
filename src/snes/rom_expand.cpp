// SPDX-License-Identifier: MIT
#include "snes/rom_expand.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"

#include <vector>

namespace quibo {
namespace {

void CopyFileReplacing(const std::string& from, const std::string& to) {
    const RandomAccessFile source(from, RandomAccessFile::Mode::Read);
    ReplacingFileWriter copy(to);
    std::vector<char> buffer(1 << 20);
    for (std::int64_t offset = 0;;) {
        const std::size_t got = source.ReadAt(offset, buffer.data(), buffer.size());
        if (got == 0) break;
        copy.Write(std::string_view(buffer.data(), got));
        offset += static_cast<std::int64_t>(got);
    }
    copy.Commit();
}

}  // namespace

std::string BackupPathOf(const std::string& imagePath) { return imagePath + BACKUP_SUFFIX; }

ExpandOutcome ExpandImage(const std::string& imagePath, const CartSize& cart, bool backUp) {
    if (imagePath.empty()) throw FileError(imagePath, "no file was chosen");
    const std::int64_t oldLength = FileLength(imagePath);
    if (oldLength >= cart.length) return {ExpandOutcome::Kind::AlreadyLargeEnough, oldLength, oldLength, false};
    // An image that cannot be written is refused before its backup replaces an
    // earlier one for nothing.
    RandomAccessFile(imagePath, RandomAccessFile::Mode::ReadWrite).Close();
    if (backUp) CopyFileReplacing(imagePath, BackupPathOf(imagePath));
    // One zero byte at the target position: the file grows to exactly that
    // length and the gap before it reads as zeros.
    CurrentFilePath = imagePath;
    WriteByteAt(static_cast<std::int32_t>(cart.length), 0);
    return {ExpandOutcome::Kind::Expanded, oldLength, cart.length, backUp};
}

std::string AlreadyLargeMessage(const std::string& imagePath, std::int64_t length, const CartSize& cart) {
    return FileNameOf(imagePath) + " is already " + GroupedNumber(length) + " bytes long, at least the " +
           GroupedNumber(cart.length) + " bytes of the " + std::to_string(cart.mbit) +
           " MBit cart size; it was not changed.";
}

std::string UnexaminableImageMessage(const FileError& error) {
    return "The file \"" + error.Path() + "\" cannot be examined: " + error.Reason() + ".";
}

std::string ExpandFailedMessage(const std::string& imagePath, const FileError& error) {
    if (error.Path() == BackupPathOf(imagePath)) {
        return "The backup copy \"" + error.Path() + "\" could not be written: " + error.Reason() +
               ". The ROM was not expanded and is unchanged.";
    }
    return "The ROM \"" + error.Path() + "\" could not be expanded: " + error.Reason() + ".";
}

}  // namespace quibo

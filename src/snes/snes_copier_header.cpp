// SPDX-License-Identifier: MIT
#include "snes/snes_copier_header.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/number_text.h"
#include "snes/image_backup.h"
#include "snes/snes_header.h"

#include <vector>

namespace quibo {

std::string CopierHeaderFor(std::int64_t imageBytes) {
    std::string header(static_cast<std::size_t>(COPIER_HEADER_LENGTH), '\0');
    const std::int64_t units = (imageBytes + COPIER_SIZE_UNIT - 1) / COPIER_SIZE_UNIT;
    header[0] = static_cast<char>(units & 0xFF);
    header[1] = static_cast<char>((units >> 8) & 0xFF);
    for (std::size_t i = 0; i < sizeof COPIER_ID; ++i) {
        header[static_cast<std::size_t>(COPIER_ID_AT) + i] = static_cast<char>(COPIER_ID[i]);
    }
    return header;
}

CopierHeaderOutcome ChangeCopierHeader(const std::string& imagePath, const std::string& outputPath,
                                       CopierHeaderChange change, bool backUp) {
    using Kind = CopierHeaderOutcome::Kind;
    const RandomAccessFile source(imagePath, RandomAccessFile::Mode::Read);
    const std::int64_t length = source.Size();
    const bool hasOne = SnesCopierHeaderLength(length) != 0;
    if (change == CopierHeaderChange::Add) {
        if (hasOne) return {Kind::AlreadyHasOne, length, length};
        if (length == 0 || length % 1024 != 0) return {Kind::NotAnImageLength, length, length};
    } else if (!hasOne) {
        return {length % 1024 == 0 && length > 0 ? Kind::HasNone : Kind::NotAnImageLength, length, length};
    }
    // An output that may not be written is refused before a backup replaces an earlier one for nothing.
    ReplacingFileWriter out(outputPath);
    if (backUp) BackUpImage(imagePath);
    std::int64_t offset = 0;
    if (change == CopierHeaderChange::Add) {
        out.Write(CopierHeaderFor(length));
    } else {
        offset = COPIER_HEADER_LENGTH;
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const std::size_t got = source.ReadAt(offset, buffer.data(), buffer.size());
        if (got == 0) break;
        out.Write(std::string_view(buffer.data(), got));
        offset += static_cast<std::int64_t>(got);
    }
    out.Commit();
    const std::int64_t newLength =
        change == CopierHeaderChange::Add ? length + COPIER_HEADER_LENGTH : length - COPIER_HEADER_LENGTH;
    return {Kind::Done, length, newLength, backUp};
}

std::string CopierHeaderOutcomeText(const std::string& imagePath, const std::string& outputPath,
                                    CopierHeaderChange change, const CopierHeaderOutcome& outcome) {
    const std::string name = FileNameOf(imagePath);
    const std::string length = GroupedNumber(outcome.oldLength) + " bytes";
    switch (outcome.kind) {
    case CopierHeaderOutcome::Kind::AlreadyHasOne:
        return name + " already has a 512-byte copier header (" + length + ", 512 past a whole number of KiB).";
    case CopierHeaderOutcome::Kind::HasNone:
        return name + " has no 512-byte copier header (" + length + ", a whole number of KiB).";
    case CopierHeaderOutcome::Kind::NotAnImageLength:
        return name + " is " + length + " long, neither a whole number of KiB nor 512 bytes past one, so it cannot "
                      "be told whether it has a copier header.";
    case CopierHeaderOutcome::Kind::Done:
        break;
    }
    const std::string where = outputPath == imagePath ? name : FileNameOf(outputPath);
    const std::string backup = outcome.backedUp ? "; the backup copy is " + FileNameOf(BackupPathOf(imagePath)) : "";
    return (change == CopierHeaderChange::Add ? "Added a 512-byte copier header: " : "Removed the 512-byte copier header: ") +
           where + " is now " + GroupedNumber(outcome.newLength) + " bytes long" + backup + ".";
}

std::string CopierHeaderFailedMessage(const std::string& imagePath, const FileError& error) {
    if (IsBackupFailure(imagePath, error)) {
        return "The backup copy " + QuotedPath(error.Path()) + " could not be written: " + error.Reason() + ".";
    }
    return "The file " + QuotedPath(error.Path()) + " could not be changed: " + error.Reason() + ".";
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "snes/rom_expand.h"

#include "common/byte_at.h"
#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/undo_journal.h"
#include "snes/snes_header.h"
#include "snes/snes_image.h"

#include <charconv>
#include <limits>
#include <vector>

namespace quibo {
ExpandCase ExpandCaseOf(std::int64_t length) {
    if (SnesCopierHeaderLength(length) != 0) return ExpandCase::Headered;
    // An empty file says nothing about itself; it grows as the kit always grew files.
    if (length > 0 && length % 1024 == 0) return ExpandCase::Headerless;
    return ExpandCase::Other;
}

std::int64_t ExpansionTargetOf(std::int64_t length, const CartSize& cart) {
    return ExpandCaseOf(length) == ExpandCase::Headerless ? cart.length - COPIER_HEADER_BYTES : cart.length;
}

std::string ImageSizeNameOf(std::string_view hexLength) {
    std::uint64_t length = 0;
    const char* end = hexLength.data() + hexLength.size();
    const auto [stop, error] = std::from_chars(hexLength.data(), end, length, 16);
    // Only the text HexText writes is a length; anything else is named as the table has it.
    constexpr auto LONGEST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - COPIER_HEADER_BYTES);
    const bool isLength = error == std::errc() && stop == end && HexText(length) == hexLength && length <= LONGEST;
    if (isLength && ExpandCaseOf(static_cast<std::int64_t>(length)) == ExpandCase::Headerless) {
        const std::string name = SizeNameOf(HexText(length + COPIER_HEADER_BYTES));
        return name == INVALID_SIZE_NAME ? name : name + HEADERLESS_SIZE_SUFFIX;
    }
    return SizeNameOf(hexLength);
}

std::string ExpansionPlanText(const std::string& imagePath, std::int64_t length, const CartSize& cart) {
    const std::int64_t target = ExpansionTargetOf(length, cart);
    if (length >= target) return AlreadyLargeMessage(imagePath, length, cart);
    const std::string name = FileNameOf(imagePath);
    const std::string grows = " grows to " + GroupedNumber(target) + " bytes";
    const std::string mbit = std::to_string(cart.mbit) + " MBit";
    switch (ExpandCaseOf(length)) {
    case ExpandCase::Headerless:
        return "Headerless image: " + name + grows + ", the " + mbit + " cart without a copier header, and stays "
               "headerless.";
    case ExpandCase::Headered:
        return "Headered image: " + name + grows + ", the " + mbit + " cart behind its 512-byte copier header.";
    case ExpandCase::Other:
        break;
    }
    return name + " is neither headerless nor headered by its length: it" + grows + ", the " + mbit +
           " cart and 512 bytes.";
}

std::string ExpansionDoneText(const std::string& imagePath, const ExpandOutcome& outcome) {
    std::string text = FileNameOf(imagePath) + " was expanded to " + GroupedNumber(outcome.newLength) + " bytes";
    if (outcome.backedUp) text += "; the backup copy is " + FileNameOf(BackupPathOf(imagePath));
    return text + ".";
}

GrownHeader PlanGrownHeader(std::string_view image, std::int64_t newLength) {
    const auto header = FindSnesHeader(image);
    if (!header) return {HeaderUpdate::NoHeader};
    // The header can be updated only where the grown file is read the same way,
    // behind a copier header or without one, as the image is now.
    const std::int64_t copierBytes = header->copierHeader ? COPIER_HEADER_BYTES : 0;
    if (SnesCopierHeaderLength(newLength) != copierBytes) return {HeaderUpdate::NoCopierHeader};
    std::string grown(image);
    grown.resize(static_cast<std::size_t>(newLength), '\0');
    const std::uint8_t romSizeByte = SnesRomSizeByteFor(newLength - copierBytes);
    grown[static_cast<std::size_t>(header->headerOffset + SNES_ROM_SIZE_AT)] = static_cast<char>(romSizeByte);
    return {HeaderUpdate::Updated, header->headerOffset, romSizeByte, ExpectedSnesChecksum(grown, *header)};
}

ExpandOutcome ExpandImage(const std::string& imagePath, const CartSize& cart, bool backUp, bool updateHeader) {
    if (imagePath.empty()) throw FileError(imagePath, "no file was chosen");
    CheckFileToChange(imagePath);
    const std::int64_t oldLength = FileLength(imagePath);
    const std::int64_t target = ExpansionTargetOf(oldLength, cart);
    if (oldLength >= target) return {ExpandOutcome::Kind::AlreadyLargeEnough, oldLength, oldLength, false};
    ExpandOutcome outcome{ExpandOutcome::Kind::Expanded, oldLength, target, backUp, ExpandCaseOf(oldLength)};
    // An image that cannot be written is refused before its backup replaces
    // an earlier one for nothing.
    RandomAccessFile file(imagePath, RandomAccessFile::Mode::ReadWrite);
    // Everything the header needs is worked out from the image as it is, before
    // the backup or the image is written.
    const GrownHeader plan = updateHeader ? PlanGrownHeader(ReadFirstBytes(file, static_cast<std::size_t>(file.Size())), target)
                                          : GrownHeader{HeaderUpdate::NotAsked};
    if (backUp) BackUpImage(imagePath);
    // The journal keeps the old length (and the header bytes about to change),
    // so that a kill part-way leaves the image as it was.
    // Byte by byte: the size byte and the checksum are two writes.
    UndoJournal journal(imagePath, file.Identity(), target, WriteGrain::Byte);
    if (plan.result == HeaderUpdate::Updated) {
        journal.Change(plan.headerOffset + SNES_ROM_SIZE_AT, std::string(1, static_cast<char>(plan.romSizeByte)));
        journal.Change(plan.headerOffset + SNES_COMPLEMENT_AT, SnesChecksumPairBytes(plan.checksum));
    }
    journal.Begin();
    // The room is really taken before anything is reported: on a full disk
    // the image keeps its old length instead of becoming a sparse file.
    file.Reserve(target);
    if (!updateHeader) {
        // One zero byte at the target position: the file is exactly that long.
        file.Close();
        CurrentFilePath = imagePath;
        WriteByteAt(static_cast<std::int32_t>(target), 0);
        journal.Commit();
        CheckStillTheFileNamed(imagePath, file.Identity(), target);
        return outcome;
    }
    const char zero = 0;
    file.WriteAt(target - 1, &zero, 1);
    outcome.header = plan.result;
    if (plan.result == HeaderUpdate::Updated) {
        const auto romSizeByte = static_cast<char>(plan.romSizeByte);
        file.WriteAt(plan.headerOffset + SNES_ROM_SIZE_AT, &romSizeByte, 1);
        const std::string pair = SnesChecksumPairBytes(plan.checksum);
        file.WriteAt(plan.headerOffset + SNES_COMPLEMENT_AT, pair.data(), pair.size());
        outcome.romSizeByte = plan.romSizeByte;
        outcome.checksum = plan.checksum;
    }
    file.Close();
    journal.Commit();
    CheckStillTheFileNamed(imagePath, file.Identity(), target);
    return outcome;
}

std::string HeaderNotUpdatedMessage(const std::string& imagePath, HeaderUpdate why) {
    const std::string name = FileNameOf(imagePath);
    if (why == HeaderUpdate::NoCopierHeader) {
        return name + " is neither a whole number of KiB nor 512 bytes past one, so it grew to a cart length with "
                      "512 header bytes and now reads as an image behind a copier header. Its internal header was "
                      "left as it was.";
    }
    return NoSnesHeaderText(imagePath) + ", so nothing of a header was changed.";
}

std::string HeaderUpdatedText(const ExpandOutcome& outcome) {
    return "ROM size byte " + Hex2(outcome.romSizeByte) + ", checksum " + Hex4(outcome.checksum) + ", complement " +
           Hex4(SnesComplementOf(outcome.checksum));
}

std::string AlreadyLargeMessage(const std::string& imagePath, std::int64_t length, const CartSize& cart) {
    return FileNameOf(imagePath) + " is already " + GroupedNumber(length) + " bytes long, at least the " +
           GroupedNumber(ExpansionTargetOf(length, cart)) + " bytes of the " + std::to_string(cart.mbit) +
           " MBit cart size; it was not changed.";
}

std::string UnexaminableImageMessage(const FileError& error) {
    return "The file " + QuotedPath(error.Path()) + " cannot be examined: " + error.Reason() + ".";
}

std::string ExpandFailedMessage(const std::string& imagePath, const FileError& error) {
    if (IsBackupFailure(imagePath, error)) {
        return "The backup copy " + QuotedPath(error.Path()) + " could not be written: " + error.Reason() + ".";
    }
    return "The ROM " + QuotedPath(error.Path()) + " could not be expanded: " + error.Reason() + ".";
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
// A console image file read, its checksums set right, turned between plain and
// SMD interleave, and given or stripped of the header the DATs leave out: the
// thin file side of src/console, through the program's safe writes.
#pragma once

#include "console/console_table.h"
#include "console/ra_hash.h"

#include <optional>
#include <string>
#include <vector>

namespace quibo {

class FileError;
class RandomAccessFile;

// An open file as a byte source, for an edit that reads and then writes
// through the same handle. The file must outlive it.
class RandomAccessSource final : public ByteSource {
public:
    explicit RandomAccessSource(const RandomAccessFile& file);
    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const override;
    std::string_view View(std::uint64_t offset, std::size_t count) const override;
    bool ReadsFromAnyThread() const override { return true; }  // reads by position, holding no state

private:
    const RandomAccessFile& file_;
    std::uint64_t size_;
    mutable std::string view_;
};

// What a file is, as info and the ROM Info window show it.
struct ConsoleFileReport {
    std::optional<RecognisedImage> image;  // nothing: no system Quibo knows
    ConsoleReport report;
    RaHash ra;
};

// Recognises and examines the file at `path` (named `name` for its
// extension; empty: the path's own name), using `known` sums rather than
// reading them again. Throws FileError.
ConsoleFileReport ExamineConsoleFile(const std::string& path, const std::string& name = {},
                                     const std::optional<KnownSums>& known = std::nullopt);

// The same over bytes already read.
ConsoleFileReport ExamineConsoleSource(const ByteSource& file, std::string_view name,
                                       const std::optional<KnownSums>& known = std::nullopt);

// The RetroAchievements hash of the file at `path` (named `name`), by the
// rule of the system it is of; none for a file of no system Quibo knows.
// Throws FileError.
RaHash RaHashOfFile(const std::string& path, const std::string& name, const std::optional<KnownSums>& known = std::nullopt);

// What setting an image's checksums did, or would do.
struct ChecksumFix {
    enum class Result {
        Fixed,         // the changes were written
        AlreadyRight,  // every fixable checksum holds; nothing was written
        NothingToFix,  // the system carries no checksum Quibo sets
        NameOnly,      // only the file's name says it is an image of the system: nothing written
        NoSystem,      // of no system Quibo knows
    };
    Result result = Result::NoSystem;
    std::string system;
    // "Header checksum: 0x4E to 0x52", one for each checksum set.
    std::vector<std::string> changes;
    // The checksums that do not hold and that Quibo leaves as they are, each
    // as ChecksumLine gives it.
    std::vector<std::string> left;
    // The spans of the file that were (or would be) written, and their new bytes.
    std::vector<std::pair<ImageSpan, std::string>> writes;
};

// What a fix would change in `file` (named `name`), without writing.
ChecksumFix PlanChecksumFix(const ByteSource& file, std::string_view name);

// Sets every fixable checksum of the image at `path` that does not hold. With
// `outputPath` empty (or naming the file itself) the file is changed in place
// under an undo journal, only the checksum bytes written; otherwise the whole
// result is written to `outputPath` through a temporary file, even when
// nothing needed changing. Reads the file once. Throws FileError.
ChecksumFix FixConsoleChecksums(const std::string& path, const std::string& outputPath = {});

// The user's words for a fix: what was set, that all held, or why nothing
// could be done; `written` says whether a file was written at all. Where
// nothing was, the words are shown closed (ClosedWords).
std::string ChecksumFixText(const std::string& path, const ChecksumFix& fix, bool written);

// The user's words for a fix that failed on the file system, without the
// closing sentence: after an apply the patch itself was written.
std::string ConsoleFixFailedMessage(const FileError& error);

// ---- SMD interleave ----

enum class SmdTarget { Plain, Smd };

struct SmdConversion {
    // Copied: the image was already in the form asked for, and written to another file as it is.
    enum class Result { Converted, Copied, AlreadyThere, NotMegaDrive, BadShape };
    Result result = Result::NotMegaDrive;
    ImageLayout from = ImageLayout::Plain;
    std::int64_t newSize = 0;
};

// Writes the Mega Drive image at `path` as `target` to `outputPath` (the
// file itself when empty), through a temporary file. An image already in
// that form is left alone (with no other output). Throws FileError.
SmdConversion ConvertSmd(const std::string& path, SmdTarget target, const std::string& outputPath);
// What was written, or the unclosed words of a refusal or of an image already in form.
std::string SmdConversionText(const std::string& path, const std::string& outputPath, SmdTarget target,
                              const SmdConversion& conversion);

// ---- The headers the DATs leave out (FDS, Lynx, 7800) ----

enum class HeaderChange { Add, Remove };

struct ConsoleHeaderChange {
    enum class Result { Done, AlreadyHasOne, HasNone, CannotMake, NoSuchHeader };
    Result result = Result::NoSuchHeader;
    const ConsoleRow* row = nullptr;
    std::int64_t newSize = 0;
};

// Adds or removes the header of the image at `path` for the system `row`
// (nothing: the system its content or name shows), written to `outputPath`
// (the file itself when empty) through a temporary file. Throws FileError.
ConsoleHeaderChange ChangeConsoleHeader(const std::string& path, HeaderChange change, const std::string& outputPath,
                                        const ConsoleRow* row = nullptr);
// What was done, or the unclosed words of a refusal.
std::string ConsoleHeaderChangeText(const std::string& path, const std::string& outputPath, HeaderChange change,
                                    const ConsoleHeaderChange& outcome);

}  // namespace quibo

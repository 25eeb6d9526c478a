// SPDX-License-Identifier: MIT
#include "console/console_file.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/number_text.h"
#include "common/undo_journal.h"

#include <algorithm>

namespace quibo {
namespace {

std::string NameFor(const std::string& path, const std::string& name) { return name.empty() ? FileNameOf(path) : name; }

std::string SystemNames() {
    std::string names;
    const auto rows = ConsoleRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        names += std::string(rows[i].name);
        names += i + 2 == rows.size() ? " and " : i + 1 == rows.size() ? "" : ", ";
    }
    return names;
}

// The file spans a checksum's expected bytes go to, merged where they touch.
void AddWrites(const ConsoleReport& report, const ChecksumCheck& check, std::vector<std::pair<ImageSpan, std::string>>& writes) {
    std::size_t byte = 0;
    for (const ImageSpan& place : check.places) {
        for (std::int64_t i = 0; i < place.length && byte < check.expectedBytes.size(); ++i, ++byte) {
            const std::int64_t at = FileOffsetOf(report.layout, report.fileSize, place.offset + i);
            writes.push_back({{at, 1}, std::string(1, check.expectedBytes[byte])});
        }
    }
}

std::vector<std::pair<ImageSpan, std::string>> Merged(std::vector<std::pair<ImageSpan, std::string>> writes) {
    std::sort(writes.begin(), writes.end(), [](const auto& a, const auto& b) { return a.first.offset < b.first.offset; });
    std::vector<std::pair<ImageSpan, std::string>> merged;
    for (auto& write : writes) {
        if (!merged.empty() && merged.back().first.offset + merged.back().first.length == write.first.offset) {
            merged.back().first.length += write.first.length;
            merged.back().second += write.second;
        } else {
            merged.push_back(std::move(write));
        }
    }
    return merged;
}

void WriteResult(const std::string& outputPath, std::string bytes, const ChecksumFix& fix) {
    for (const auto& [span, data] : fix.writes) bytes.replace(static_cast<std::size_t>(span.offset), data.size(), data);
    WriteFileReplacing(outputPath, bytes);
}

}  // namespace

RandomAccessSource::RandomAccessSource(const RandomAccessFile& file)
    : file_(file), size_(static_cast<std::uint64_t>(file.Size())) {}

std::size_t RandomAccessSource::ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const {
    if (offset >= size_) return 0;
    return file_.ReadAt(static_cast<std::int64_t>(offset), buffer,
                        static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset)));
}

std::string_view RandomAccessSource::View(std::uint64_t offset, std::size_t count) const {
    view_.resize(count);
    view_.resize(ReadAt(offset, view_.data(), count));
    return view_;
}

ConsoleFileReport ExamineConsoleSource(const ByteSource& file, std::string_view name, const std::optional<KnownSums>& known) {
    ConsoleFileReport out;
    out.image = RecogniseConsole(file, name);
    if (!out.image) return out;
    out.report = ExamineConsole(file, *out.image);
    out.ra = RaHashOf(out.image->row->ra, file, out.image->bid.layout, known);
    return out;
}

ConsoleFileReport ExamineConsoleFile(const std::string& path, const std::string& name, const std::optional<KnownSums>& known) {
    CheckInputFile(path);  // an edit of it cut short is undone before it is read
    const RandomAccessFile file(path, RandomAccessFile::Mode::Read);
    const RandomAccessSource source(file);
    return ExamineConsoleSource(source, NameFor(path, name), known);
}

RaHash RaHashOfFile(const std::string& path, const std::string& name, const std::optional<KnownSums>& known) {
    const RandomAccessFile file(path, RandomAccessFile::Mode::Read);
    const RandomAccessSource source(file);
    const auto image = RecogniseConsole(source, NameFor(path, name));
    if (!image) return {std::nullopt, "of no system Quibo knows"};
    return RaHashOf(image->row->ra, source, image->bid.layout, known);
}

ChecksumFix PlanChecksumFix(const ByteSource& file, std::string_view name) {
    ChecksumFix fix;
    const auto image = RecogniseConsole(file, name);
    if (!image) return fix;
    fix.system = std::string(image->row->name);
    if (!image->byContent) {
        fix.result = ChecksumFix::Result::NameOnly;
        return fix;
    }
    const ConsoleReport report = ExamineConsole(file, *image);
    fix.system = report.system;
    bool anyFixable = false;
    std::vector<std::pair<ImageSpan, std::string>> writes;
    for (const ChecksumCheck& check : report.checksums) {
        anyFixable = anyFixable || (check.fixable && check.expected);
        if (check.NeedsFix()) {
            fix.changes.push_back(check.name + " " + ChecksumValueText(check.stored, check.digits) + " to " +
                                  ChecksumValueText(*check.expected, check.digits));
            AddWrites(report, check, writes);
        } else if (!check.Holds() && (!check.fixable || !check.expected)) {
            fix.left.push_back(ChecksumLine(check));
        }
    }
    fix.writes = Merged(std::move(writes));
    fix.result = !anyFixable ? ChecksumFix::Result::NothingToFix
                 : fix.changes.empty() ? ChecksumFix::Result::AlreadyRight
                                       : ChecksumFix::Result::Fixed;
    return fix;
}

ChecksumFix FixConsoleChecksums(const std::string& path, const std::string& outputPath) {
    CheckInputFile(path);
    const std::string name = FileNameOf(path);
    if (!outputPath.empty() && !IsSameFile(outputPath, path) && outputPath != path) {
        CheckOutputIsNotAnInput(outputPath, {path});
        const std::string bytes = ReadWholeFile(path);
        const MemorySource source(bytes);
        ChecksumFix fix = PlanChecksumFix(source, name);
        if (fix.result == ChecksumFix::Result::Fixed || fix.result == ChecksumFix::Result::AlreadyRight ||
            fix.result == ChecksumFix::Result::NothingToFix) {
            WriteResult(outputPath, bytes, fix);
        }
        return fix;
    }
    CheckFileToChange(path);
    RandomAccessFile file(path, RandomAccessFile::Mode::ReadWrite);
    ChecksumFix fix;
    {
        const RandomAccessSource source(file);
        fix = PlanChecksumFix(source, name);
    }
    if (fix.result != ChecksumFix::Result::Fixed) {
        file.Close();
        return fix;
    }
    const std::int64_t size = file.Size();
    UndoJournal journal(path, file.Identity(), size, WriteGrain::Block);
    for (const auto& [span, bytes] : fix.writes) journal.Change(span.offset, bytes);
    journal.Begin();
    for (const auto& [span, bytes] : fix.writes) file.WriteAt(span.offset, bytes.data(), bytes.size());
    file.Close();
    journal.Commit();
    CheckStillTheFileNamed(path, file.Identity(), size);
    return fix;
}

std::string ChecksumFixText(const std::string& path, const ChecksumFix& fix, bool written) {
    const std::string file = QuotedPath(path);
    std::string text;
    switch (fix.result) {
        case ChecksumFix::Result::Fixed: {
            text = "Set the checksums of " + file + " (" + fix.system + "): ";
            for (std::size_t i = 0; i < fix.changes.size(); ++i) text += (i == 0 ? "" : ", ") + fix.changes[i];
            text += ".";
            break;
        }
        case ChecksumFix::Result::AlreadyRight:
            text = "Every checksum Quibo sets in " + file + " (" + fix.system + ") already holds" +
                   (written ? "; it was copied unchanged." : ".");
            break;
        case ChecksumFix::Result::NothingToFix:
            text = file + " (" + fix.system + ") has no checksum Quibo can set" +
                   (written ? "; it was copied unchanged." : ".");
            break;
        case ChecksumFix::Result::NameOnly:
            return file + " is named as a " + fix.system + " image, but its content shows no mark of one (no logo, "
                   "magic or header checksum that holds), so its checksums are left alone.";
        case ChecksumFix::Result::NoSystem:
            return file + " is an image of no system Quibo knows (" + SystemNames() + ").";
    }
    for (const std::string& line : fix.left) text += " Left as it is: " + line + ".";
    return text;
}

std::string ConsoleFixFailedMessage(const FileError& error) {
    return "The checksums of \"" + error.Path() + "\" could not be set: " + error.Reason() + ".";
}

SmdConversion ConvertSmd(const std::string& path, SmdTarget target, const std::string& outputPath) {
    CheckInputFile(path);
    const std::string destination = outputPath.empty() ? path : outputPath;
    if (destination != path) CheckOutputIsNotAnInput(destination, {path});
    const std::string bytes = ReadWholeFile(path);
    const MemorySource source(bytes);
    SmdConversion conversion;
    const ConsoleBid bid = ConsoleRowOf(ConsoleKind::MegaDrive).bid(source);
    if (bid.strength == 0) return conversion;
    conversion.from = bid.layout;
    const bool smdNow = bid.layout == ImageLayout::SmdInterleaved;
    if (smdNow == (target == SmdTarget::Smd) && destination == path) {
        conversion.result = SmdConversion::Result::AlreadyThere;
        conversion.newSize = static_cast<std::int64_t>(bytes.size());
        return conversion;
    }
    std::string out;
    if (smdNow == (target == SmdTarget::Smd)) {
        out = bytes;
    } else if (smdNow) {
        auto plain = DeinterleaveSmd(bytes);
        if (!plain) {
            conversion.result = SmdConversion::Result::BadShape;
            return conversion;
        }
        out = std::move(*plain);
    } else {
        out = InterleaveSmd(bytes);
    }
    WriteFileReplacing(destination, out);
    conversion.result = smdNow == (target == SmdTarget::Smd) ? SmdConversion::Result::Copied : SmdConversion::Result::Converted;
    conversion.newSize = static_cast<std::int64_t>(out.size());
    return conversion;
}

std::string SmdConversionText(const std::string& path, const std::string& outputPath, SmdTarget target,
                              const SmdConversion& conversion) {
    const std::string form = target == SmdTarget::Smd ? "SMD-interleaved" : "plain (bin)";
    switch (conversion.result) {
        case SmdConversion::Result::NotMegaDrive:
            return QuotedPath(path) + " is no Mega Drive image: \"SEGA\" stands at 0x100 neither as it is nor "
                   "de-interleaved.";
        case SmdConversion::Result::BadShape:
            return QuotedPath(path) + " is not a 512-byte header and whole 16 KiB blocks.";
        case SmdConversion::Result::AlreadyThere:
            return QuotedPath(path) + " is already " + form + ".";
        case SmdConversion::Result::Copied:
            return QuotedPath(path) + " is already " + form + ": copied as it is to " + QuotedPath(outputPath) + " (" +
                   GroupedNumber(conversion.newSize) + " bytes).";
        case SmdConversion::Result::Converted: break;
    }
    const std::string destination = outputPath.empty() ? path : outputPath;
    return "Wrote " + QuotedPath(destination) + " as " + form + " (" + GroupedNumber(conversion.newSize) + " bytes).";
}

ConsoleHeaderChange ChangeConsoleHeader(const std::string& path, HeaderChange change, const std::string& outputPath,
                                        const ConsoleRow* row) {
    CheckInputFile(path);
    const std::string destination = outputPath.empty() ? path : outputPath;
    if (destination != path) CheckOutputIsNotAnInput(destination, {path});
    const std::string bytes = ReadWholeFile(path);
    ConsoleHeaderChange outcome;
    if (row == nullptr) {
        const MemorySource source(bytes);
        const auto image = RecogniseConsole(source, FileNameOf(path));
        if (image) row = image->row;
    }
    outcome.row = row;
    if (row == nullptr || row->removableHeader == 0) return outcome;
    const bool has = row->hasHeader(bytes);
    std::string out;
    if (change == HeaderChange::Remove) {
        if (!has) {
            outcome.result = ConsoleHeaderChange::Result::HasNone;
            return outcome;
        }
        out = bytes.substr(static_cast<std::size_t>(std::min<std::int64_t>(row->removableHeader, static_cast<std::int64_t>(bytes.size()))));
    } else {
        if (has) {
            outcome.result = ConsoleHeaderChange::Result::AlreadyHasOne;
            return outcome;
        }
        const auto header = row->makeHeader(bytes);
        if (!header) {
            outcome.result = ConsoleHeaderChange::Result::CannotMake;
            return outcome;
        }
        out = *header + bytes;
    }
    WriteFileReplacing(destination, out);
    outcome.result = ConsoleHeaderChange::Result::Done;
    outcome.newSize = static_cast<std::int64_t>(out.size());
    return outcome;
}

std::string ConsoleHeaderChangeText(const std::string& path, const std::string& outputPath, HeaderChange change,
                                    const ConsoleHeaderChange& outcome) {
    const std::string file = QuotedPath(path);
    if (outcome.row == nullptr) {
        return file + " is of no system Quibo knows; name it with --system (fds, lynx or a7800) if it is a bare image "
                      "of one.";
    }
    if (outcome.row->removableHeader == 0) {
        return file + " is a " + std::string(outcome.row->name) + " image, which has no header the DATs leave out "
                      "(FDS, Lynx and 7800 images have one).";
    }
    const std::string header = "the " + std::to_string(outcome.row->removableHeader) + "-byte " +
                               std::string(outcome.row->name) + " header";
    switch (outcome.result) {
        case ConsoleHeaderChange::Result::AlreadyHasOne: return file + " already has " + header + ".";
        case ConsoleHeaderChange::Result::HasNone: return file + " has no " + header.substr(4) + ".";
        case ConsoleHeaderChange::Result::CannotMake:
            return "Quibo cannot make " + header + " for " + file + ": " + std::string(outcome.row->makeHeaderNote) +
                   ".";
        case ConsoleHeaderChange::Result::NoSuchHeader:
        case ConsoleHeaderChange::Result::Done: break;
    }
    const std::string destination = outputPath.empty() ? path : outputPath;
    return std::string(change == HeaderChange::Add ? "Added " : "Removed ") + header + ": " + QuotedPath(destination) +
           " is now " + GroupedNumber(outcome.newSize) + " bytes long.";
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "patch/any_patch.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/number_text.h"
#include "common/parallel.h"
#include "formats/bps.h"
#include "formats/ips.h"
#include "patch/patch_apply.h"
#include "formats/qpt_format.h"
#include "patch/patch_make.h"
#include "patch/work_files.h"
#include "formats/ups.h"

#include <algorithm>
#include <filesystem>

namespace quibo {
namespace {

// An SNES copier put this many bytes before the image.
constexpr std::size_t COPIER_HEADER_SIZE = 512;

// ---- The messages of applying, in one place. ----

std::string SizeAndCrc(std::uint64_t size, std::uint32_t crc) {
    return GroupedNumber(static_cast<std::int64_t>(size)) + " bytes with CRC32 " + Crc32Text(crc);
}

std::string PatchCrcMessage(const std::string& patchPath, std::uint32_t stored, std::uint32_t actual) {
    return QuotedPath(patchPath) + " is damaged: its own CRC32 is " + Crc32Text(stored) + ", but its bytes give " +
           Crc32Text(actual) + ".";
}

std::string WrongFileMessage(std::uint64_t size, std::uint32_t crc, const std::string& filePath,
                             std::uint64_t fileSize, std::uint32_t fileCrc) {
    return "This patch is for a file of " + SizeAndCrc(size, crc) + "; " + QuotedPath(filePath) + " has " +
           SizeAndCrc(fileSize, fileCrc) + ".";
}

std::string AlreadyPatchedMessage(const std::string& filePath) {
    return QuotedPath(filePath) + " is already patched: it is the file this patch makes." + NOTHING_WRITTEN_TEXT;
}

std::string ResultCrcMessage(const std::string& patchPath, std::uint32_t promised, std::uint32_t actual) {
    return "Applying " + QuotedPath(patchPath) + " gave a file with CRC32 " + Crc32Text(actual) + " instead of " +
           Crc32Text(promised) + " as the patch promises.";
}

std::string OutputIsThePatchMessage(const std::string& outputPath) {
    return QuotedPath(outputPath) +
           " is the patch itself: choose another name for the patched file." + NOTHING_WRITTEN_TEXT;
}

std::string HeaderNote(const std::string& filePath) {
    return QuotedPath(filePath) +
           " starts with a 512-byte copier header: the patch was applied behind it and the header kept.";
}

std::string TakenBackNote(const std::string& filePath) {
    return QuotedPath(filePath) +
           " is the file this patch makes: a UPS patch works both ways, so it was taken back, and the result is the "
           "file the patch was made from.";
}

std::string IgnoredNote(const std::string& mismatch) {
    return "Applied anyway, as asked (checksums ignored): " + mismatch;
}

// ---- What BPS and UPS declare, side by side. ----

struct Declared {
    std::uint64_t sourceSize = 0, targetSize = 0;
    std::uint32_t sourceCrc = 0, targetCrc = 0, patchCrc = 0;
    bool patchCrcHolds = false;
};

// The structure's defect, or what the patch declares (nothing declared for IPS).
std::variant<std::optional<Declared>, std::string> ReadDeclared(std::string_view patch, PatchKind kind) {
    switch (kind) {
    case PatchKind::Ips:
    case PatchKind::Ips32: {
        auto info = ReadIpsInfo(patch);
        if (auto* defect = std::get_if<std::string>(&info)) return std::move(*defect);
        return std::optional<Declared>();
    }
    case PatchKind::Bps: {
        auto info = ReadBpsInfo(patch);
        if (auto* defect = std::get_if<std::string>(&info)) return std::move(*defect);
        const auto& bps = std::get<BpsInfo>(info);
        return std::optional<Declared>(
            Declared{bps.sourceSize, bps.targetSize, bps.sourceCrc, bps.targetCrc, bps.patchCrc, bps.patchCrcHolds});
    }
    case PatchKind::Ups: {
        auto info = ReadUpsInfo(patch);
        if (auto* defect = std::get_if<std::string>(&info)) return std::move(*defect);
        const auto& ups = std::get<UpsInfo>(info);
        return std::optional<Declared>(
            Declared{ups.inputSize, ups.outputSize, ups.inputCrc, ups.outputCrc, ups.patchCrc, ups.patchCrcHolds});
    }
    case PatchKind::Quibo:
    case PatchKind::Unknown: break;
    }
    return std::string("it is not a patch of a kind that is built in memory");
}

PatchOutput Build(std::string_view patch, PatchKind kind, std::string_view input, bool backward,
                  const WorkProgress& progress) {
    if (kind == PatchKind::Bps) return ApplyBps(patch, input, progress);
    return ApplyUps(patch, input, backward ? UpsDirection::Backward : UpsDirection::Forward, progress);
}

// Reads two whole files at once: most of making a patch of two large images
// is reading them. Throws the FileError of a file that cannot be read.
std::pair<std::string, std::string> ReadBoth(const std::string& firstPath, const std::string& secondPath) {
    std::string first;
    std::string second;
    RunTogether([&] { first = ReadWholeFile(firstPath); }, [&] { second = ReadWholeFile(secondPath); });
    return {std::move(first), std::move(second)};
}

// MakeIps over two files read block by block: only a few blocks are held.
std::optional<std::string> MakeIpsOfFiles(const std::string& originalPath, const std::string& modifiedPath) {
    // Blocks this size stay in the processor's cache between the read and the comparison.
    constexpr std::size_t BLOCK = 1 << 16;
    const RandomAccessFile original(originalPath, RandomAccessFile::Mode::Read);
    const RandomAccessFile modified(modifiedPath, RandomAccessFile::Mode::Read);
    const auto sourceSize = static_cast<std::uint64_t>(original.Size());
    const auto targetSize = static_cast<std::uint64_t>(modified.Size());
    IpsMaker maker(sourceSize, targetSize);
    std::string source(BLOCK, '\0');
    std::string blocks[2] = {std::string(BLOCK, '\0'), std::string(BLOCK, '\0')};
    std::string_view previous;
    for (std::uint64_t base = 0; base < targetSize; base += BLOCK) {
        std::string& block = blocks[base / BLOCK % 2];
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, targetSize - base));
        const auto sourceWanted =
            base < sourceSize ? static_cast<std::size_t>(std::min<std::uint64_t>(wanted, sourceSize - base)) : 0;
        // A file that shrank since it was measured would make a patch of the wrong length.
        if (modified.ReadAt(static_cast<std::int64_t>(base), block.data(), wanted) != wanted) {
            throw FileError(modifiedPath, "it became shorter while it was read");
        }
        if (original.ReadAt(static_cast<std::int64_t>(base), source.data(), sourceWanted) != sourceWanted) {
            throw FileError(originalPath, "it became shorter while it was read");
        }
        const std::string_view current(block.data(), wanted);
        maker.Feed(previous, std::string_view(source.data(), sourceWanted), current, base);
        previous = current;
    }
    return maker.Finish();
}

ApplyOutcome Refused(std::string message) {
    return ApplyOutcome{ApplyOutcome::Result::Refused, std::move(message), {}};
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return a == b || std::filesystem::equivalent(a, b, error);
}

// A .qpt patch's checked writes applied to a copy of the file's bytes: what
// WritePatchBytes does in place.
std::string WithWrites(std::string bytes, std::vector<PatchWrite> writes) {
    for (const PatchWrite& write : writes) {
        const auto at = static_cast<std::size_t>(write.position - 1);
        if (at >= bytes.size()) bytes.resize(at + 1);
        bytes[at] = static_cast<char>(write.value);
    }
    return bytes;
}

ApplyOutcome ApplyQuiboPatch(const std::string& patchPath, const std::string& filePath, const std::string& outputPath) {
    // Straight from the file's bytes: a patch of millions of entries is never
    // turned into millions of texts.
    CheckedPatchFile file;
    try {
        file = CheckPatchFile(patchPath);
    } catch (const FileError& error) {
        return Refused(UnreadablePatchMessage(patchPath, error.Reason()));
    }
    if (file.FieldCount < APPLIER_FIELD_COUNT) {
        return Refused(UnreadablePatchMessage(patchPath, MissingFieldsReason(file.FieldCount, APPLIER_FIELD_COUNT)));
    }
    if (file.checked.problem) return Refused(DescribeEntryProblem(*file.checked.problem));
    try {
        if (outputPath.empty() || SameFile(outputPath, filePath)) {
            WritePatchBytes(filePath, std::move(file.checked.writes));
        } else {
            WriteFileReplacing(outputPath, WithWrites(ReadWholeFile(filePath), std::move(file.checked.writes)));
        }
    } catch (const FileError& error) {
        return Refused(ApplyFailedMessage(error));
    }
    return ApplyOutcome{ApplyOutcome::Result::Applied, APPLIED_TEXT, {}};
}

}  // namespace

std::string PatchDefectMessage(PatchKind kind, const std::string& patchPath, const std::string& defect) {
    return QuotedPath(patchPath) + " is not a usable " + std::string(PatchKindName(kind)) + " patch: " + defect + "." +
           NOTHING_WRITTEN_TEXT;
}

PatchKind DetectPatchFileKind(const std::string& path) {
    return DetectPatchKind(ReadFirstBytes(path, PATCH_KIND_BYTES));
}

PatchFile ReadPatchKindAndBytes(const std::string& path) {
    PatchFile file;
    try {
        file.kind = DetectPatchFileKind(path);
        if (IsBytePatch(file.kind)) file.bytes = ReadWholeFile(path);
    } catch (const FileError& error) {
        file.problem = UnreadablePatchMessage(path, error.Reason());
    }
    return file;
}

std::optional<std::string> CheckBytePatch(std::string_view patch, PatchKind kind, const std::string& patchPath) {
    auto declared = ReadDeclared(patch, kind);
    if (auto* defect = std::get_if<std::string>(&declared)) return PatchDefectMessage(kind, patchPath, *defect);
    const auto& checked = std::get<std::optional<Declared>>(declared);
    if (checked && !checked->patchCrcHolds) {
        return PatchCrcMessage(patchPath, checked->patchCrc, PatchBodyCrc(patch)) + NOTHING_WRITTEN_TEXT;
    }
    return std::nullopt;
}

namespace {

// A byte-level patch and its file, checked as far as they can be before the
// result is built: what the patch declares, the file's bytes and the size of a
// copier header found before the image.
struct Prepared {
    std::optional<ApplyOutcome> refusal;  // set: stop with this
    std::optional<Declared> declared;     // nothing for IPS
    std::string file;
    std::size_t headerSize = 0;
    bool backward = false;  // a UPS patch applied to its own output gives its input back
};

// A checksum or size that does not match refuses the apply, or with
// ignoreChecksum is applied over and noted. The refusal, or nothing.
std::optional<ApplyOutcome> Mismatch(const BytePatchJob& job, ApplyOutcome& outcome, const std::string& text) {
    if (!job.ignoreChecksum) return Refused(text + NOTHING_WRITTEN_TEXT);
    outcome.notes.push_back(IgnoredNote(text));
    return std::nullopt;
}

Prepared Prepare(const BytePatchJob& job, ApplyOutcome& outcome) {
    Prepared prepared;
    const auto mismatch = [&](const std::string& text) {
        prepared.refusal = Mismatch(job, outcome, text);
        return prepared.refusal.has_value();
    };
    auto declaredOrDefect = ReadDeclared(job.patch, job.kind);
    if (auto* defect = std::get_if<std::string>(&declaredOrDefect)) {
        prepared.refusal = Refused(PatchDefectMessage(job.kind, job.patchPath, *defect));
        return prepared;
    }
    prepared.declared = std::get<std::optional<Declared>>(declaredOrDefect);
    const std::optional<Declared>& declared = prepared.declared;
    if (declared && !declared->patchCrcHolds &&
        mismatch(PatchCrcMessage(job.patchPath, declared->patchCrc, PatchBodyCrc(job.patch)))) {
        return prepared;
    }
    try {
        prepared.file = ReadWholeFile(job.filePath);
    } catch (const FileError& error) {
        prepared.refusal = Refused(ApplyFailedMessage(error));
        return prepared;
    }
    if (!declared) return prepared;

    const std::string_view file = prepared.file;
    const std::uint32_t fileCrc = Crc32(file);
    const auto is = [](std::string_view bytes, std::uint32_t crc, std::uint64_t size, std::uint32_t wanted) {
        return bytes.size() == size && crc == wanted;
    };
    const bool headered = file.size() >= COPIER_HEADER_SIZE;
    const std::string_view behind = headered ? file.substr(COPIER_HEADER_SIZE) : std::string_view();
    // Only a file of a length the patch knows behind a header is worth its CRC32.
    const bool behindFits = headered && (behind.size() == declared->sourceSize || behind.size() == declared->targetSize);
    const std::uint32_t behindCrc = behindFits ? Crc32(behind) : 0;
    if (is(file, fileCrc, declared->sourceSize, declared->sourceCrc)) {
        // The file is the patch's source.
    } else if (is(file, fileCrc, declared->targetSize, declared->targetCrc) ||
               (behindFits && is(behind, behindCrc, declared->targetSize, declared->targetCrc))) {
        if (job.kind != PatchKind::Ups) {
            prepared.refusal = Refused(AlreadyPatchedMessage(job.filePath));
            return prepared;
        }
        prepared.backward = true;
        if (!is(file, fileCrc, declared->targetSize, declared->targetCrc)) {
            prepared.headerSize = COPIER_HEADER_SIZE;
            outcome.notes.push_back(HeaderNote(job.filePath));
        }
        outcome.notes.push_back(TakenBackNote(job.filePath));
    } else if (behindFits && is(behind, behindCrc, declared->sourceSize, declared->sourceCrc)) {
        prepared.headerSize = COPIER_HEADER_SIZE;
        outcome.notes.push_back(HeaderNote(job.filePath));
    } else {
        mismatch(WrongFileMessage(declared->sourceSize, declared->sourceCrc, job.filePath, file.size(), fileCrc));
    }
    return prepared;
}

}  // namespace

std::optional<std::string> CheckFileForBytePatch(const BytePatchJob& job) {
    ApplyOutcome outcome;
    const Prepared prepared = Prepare(job, outcome);
    if (prepared.refusal) return prepared.refusal->message;
    return std::nullopt;
}

ApplyOutcome ApplyBytePatch(const BytePatchJob& job, const WorkProgress& progress) {
    if (auto refusal = RefuseFilesForPatchBytes(job.patchPath, job.filePath, job.outputPath)) return Refused(*refusal);
    ApplyOutcome outcome{ApplyOutcome::Result::Applied, APPLIED_TEXT, {}};
    const std::string& outputPath = job.outputPath.empty() ? job.filePath : job.outputPath;
    if (SameFile(outputPath, job.patchPath)) return Refused(OutputIsThePatchMessage(outputPath));
    Prepared prepared = Prepare(job, outcome);
    if (prepared.refusal) return *prepared.refusal;
    const std::optional<Declared>& declared = prepared.declared;
    const std::string_view header = std::string_view(prepared.file).substr(0, prepared.headerSize);
    const std::string_view input = std::string_view(prepared.file).substr(prepared.headerSize);
    // IPS carries no checksums: its output is built in the file's own memory.
    PatchOutput built = declared ? Build(job.patch, job.kind, input, prepared.backward, progress)
                                 : ApplyIpsOnto(job.patch, std::move(prepared.file), progress);
    if (built.status == PatchOutput::Status::Cancelled) return ApplyOutcome{ApplyOutcome::Result::Cancelled, {}, {}};
    if (built.status == PatchOutput::Status::Defective) {
        return Refused(PatchDefectMessage(job.kind, job.patchPath, built.defect));
    }
    if (declared) {
        const std::uint32_t resultCrc = Crc32(built.bytes);
        const std::uint32_t promised = prepared.backward ? declared->sourceCrc : declared->targetCrc;
        if (resultCrc != promised) {
            if (auto refused = Mismatch(job, outcome, ResultCrcMessage(job.patchPath, promised, resultCrc))) {
                return *refused;
            }
        }
    }
    // A Cancel pressed while the result was checked still writes nothing.
    const auto builtSize = static_cast<std::int64_t>(built.bytes.size());
    if (progress && !progress(builtSize, builtSize)) return ApplyOutcome{ApplyOutcome::Result::Cancelled, {}, {}};
    try {
        ReplacingFileWriter writer(outputPath);
        writer.Write(header);
        writer.Write(built.bytes);
        writer.Commit();
    } catch (const FileError& error) {
        return Refused(ApplyFailedMessage(error));
    }
    return outcome;
}

std::string PatchedFilePreset(const std::string& targetPath, const std::string& patchPath) {
    const std::filesystem::path target(targetPath);
    std::filesystem::path name = std::filesystem::path(patchPath).stem();
    name += target.extension();
    return (target.parent_path() / name).string();
}

ApplyOutcome ApplyAnyPatch(const std::string& patchPath, const std::string& filePath, const std::string& outputPath,
                           bool ignoreChecksum, const WorkProgress& progress) {
    if (auto refusal = RefuseApplyFiles(patchPath, filePath, outputPath)) return Refused(*refusal);
    const PatchFile patch = ReadPatchKindAndBytes(patchPath);
    if (!patch.problem.empty()) return Refused(patch.problem);
    if (!IsBytePatch(patch.kind)) return ApplyQuiboPatch(patchPath, filePath, outputPath);
    return ApplyBytePatch(BytePatchJob{patch.bytes, patch.kind, patchPath, filePath, outputPath, ignoreChecksum},
                          progress);
}

MakeOutcome MakeBytePatchFile(PatchKind kind, bool bpsLinear, const std::string& originalPath,
                              const std::string& modifiedPath, const std::string& patchPath,
                              const WorkProgress& progress) {
    const auto refused = [](std::string message) { return MakeOutcome{MakeOutcome::Result::Refused, std::move(message)}; };
    if (auto refusal = RefuseMakeFiles(kind, originalPath, modifiedPath, patchPath)) return refused(*refusal);
    try {
        // No password goes into these formats, so only the names are checked.
        if (const auto problem = CheckPatchToWrite(originalPath, modifiedPath, patchPath, {})) {
            return refused(DescribeMakeProblem(*problem, originalPath, modifiedPath, patchPath));
        }
        std::optional<std::string> patch;
        if (kind == PatchKind::Ips) {
            patch = MakeIpsOfFiles(originalPath, modifiedPath);
            if (!patch) return refused(IPS_BEYOND_REACH_TEXT);
            WriteFileReplacing(patchPath, *patch);
            return MakeOutcome{};
        }
        const auto [original, modified] = ReadBoth(originalPath, modifiedPath);
        if (bpsLinear) {
            patch = MakeBpsLinear(original, modified);
        } else {
            patch = MakeBpsDelta(original, modified, {}, progress);
            if (!patch) return MakeOutcome{MakeOutcome::Result::Cancelled, {}};
        }
        WriteFileReplacing(patchPath, *patch);
    } catch (const FileError& error) {
        return refused(MakeFailedMessage(error));
    }
    return MakeOutcome{};
}

std::variant<std::vector<std::string>, std::string> DescribeBytePatch(std::string_view patch, PatchKind kind,
                                                                      const std::string& patchPath) {
    std::vector<std::string> lines;
    const auto bytes = [](std::uint64_t size) { return GroupedNumber(static_cast<std::int64_t>(size)) + " bytes"; };
    const auto count = [](std::uint64_t n) { return GroupedNumber(static_cast<std::int64_t>(n)); };
    const auto file = [&](const char* what, std::uint64_t size, std::uint32_t crc) {
        return std::string(what) + ": " + bytes(size) + ", CRC32 " + Crc32Text(crc);
    };
    const auto ownCrc = [&](std::uint32_t stored, bool holds) {
        return "Patch CRC32: " + Crc32Text(stored) +
               (holds ? std::string(" (holds)") : " (does not hold: its bytes give " + Crc32Text(PatchBodyCrc(patch)) + ")");
    };
    lines.push_back("Format: " + std::string(PatchKindName(kind)));
    if (kind == PatchKind::Ips || kind == PatchKind::Ips32) {
        auto read = ReadIpsInfo(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return PatchDefectMessage(kind, patchPath, *defect);
        const auto& info = std::get<IpsInfo>(read);
        lines.push_back("Records: " + count(info.records));
        lines.push_back("Runs: " + count(info.runs));
        lines.push_back("Output length: the larger of the file's length and " + bytes(info.furthestEnd) +
                        (info.truncation ? ", then cut to " + bytes(*info.truncation) : std::string()));
        lines.push_back("Truncation: " + (info.truncation ? bytes(*info.truncation) : std::string("none")));
    } else if (kind == PatchKind::Bps) {
        auto read = ReadBpsInfo(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return PatchDefectMessage(kind, patchPath, *defect);
        const auto& info = std::get<BpsInfo>(read);
        lines.push_back(file("Source", info.sourceSize, info.sourceCrc));
        lines.push_back(file("Target", info.targetSize, info.targetCrc));
        lines.push_back(ownCrc(info.patchCrc, info.patchCrcHolds));
        std::string metadata = info.metadata;
        // Metadata is the patch author's text: no control characters reach the terminal.
        std::replace_if(metadata.begin(), metadata.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t'; }, '?');
        lines.push_back("Metadata: " + (metadata.empty() ? std::string("none") : metadata));
        lines.push_back("Actions: " + count(info.sourceReads) + " SourceRead, " + count(info.targetReads) +
                        " TargetRead, " + count(info.sourceCopies) + " SourceCopy, " + count(info.targetCopies) +
                        " TargetCopy");
    } else if (kind == PatchKind::Ups) {
        auto read = ReadUpsInfo(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return PatchDefectMessage(kind, patchPath, *defect);
        const auto& info = std::get<UpsInfo>(read);
        lines.push_back(file("Input", info.inputSize, info.inputCrc));
        lines.push_back(file("Output", info.outputSize, info.outputCrc));
        lines.push_back(ownCrc(info.patchCrc, info.patchCrcHolds));
        lines.push_back("Records: " + count(info.records));
    } else {
        return PatchDefectMessage(kind, patchPath, "it is not an IPS, BPS or UPS patch");
    }
    return lines;
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "qpt/qpt_gate.h"
#include "patch/any_patch.h"
#include "common/bytes.h"
#include "common/checksums.h"
#include "common/content_quote.h"
#include "common/crc32.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/number_text.h"
#include "common/parallel.h"
#include "formats/qpt_format.h"
#include "formats/file_streams.h"
#include "qpt/qpt_apply.h"
#include "qpt/qpt_make.h"
#include "patch/work_files.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>
#include <mutex>
#include <stdexcept>
#include <map>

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
    return QuotedPath(filePath) + " is already patched: it is the file this patch makes.";
}

std::string ResultCrcMessage(const std::string& patchPath, std::uint32_t promised, std::uint32_t actual) {
    return "Applying " + QuotedPath(patchPath) + " gave a file with CRC32 " + Crc32Text(actual) + " instead of " +
           Crc32Text(promised) + " as the patch promises.";
}

std::string HeaderNote(const std::string& filePath) {
    return QuotedPath(filePath) +
           " starts with a 512-byte copier header: the patch was applied behind it and the header kept.";
}

std::string TakenBackNote(PatchKind kind, const std::string& filePath) {
    return QuotedPath(filePath) + " is the file this patch makes: " + KindWithArticle(*FormatRowOf(kind)) +
           " works both ways, so it was taken back, and the result is the file the patch was made from.";
}

std::string IgnoredNote(const std::string& mismatch) {
    return "Applied anyway, as asked (checksums ignored): " + mismatch;
}

// What follows "hack.bps is a BPS patch" when the editor is given it.
constexpr char NOT_FOR_EDITOR_TEXT[] = "; the editor edits Quibo patches";

// The format of a kind Quibo applies through one.
const PatchFormat* FormatOf(PatchKind kind) {
    const FormatRow* row = FormatRowOf(kind);
    return row != nullptr ? row->format : nullptr;
}

// A file of no known kind that the .qpt reader is to judge: text (a name
// ending in .qpt already bid for the .qpt row). Anything else of no known
// kind is refused by name.
bool CouldBeQpt(std::string_view firstBytes) {
    return std::none_of(firstBytes.begin(), firstBytes.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\x1A';
    });
}

ApplyOutcome Refused(Failed what, std::string words) { return ApplyOutcome::Refuse(what, std::move(words)); }

}  // namespace

std::string PatchDefectMessage(PatchKind kind, const std::string& patchPath, const std::string& defect) {
    return QuotedPath(patchPath) + " is not a usable " + std::string(PatchKindName(kind)) + " patch: " + defect + ".";
}

namespace {

// What a patch declares, or its defect in the user's words, naming the patch.
std::variant<PatchFacts, std::string> Facts(std::string_view patch, PatchKind kind, const std::string& patchPath) {
    const PatchFormat* format = FormatOf(kind);
    if (format == nullptr) {
        return PatchDefectMessage(kind, patchPath, "it is not a patch of a kind Quibo applies through a format");
    }
    auto described = format->Describe(patch);
    if (auto* defect = std::get_if<std::string>(&described)) return PatchDefectMessage(kind, patchPath, *defect);
    return std::move(std::get<PatchFacts>(described));
}

// A file's first and last bytes and its size, as far as its kind is told by them.
struct HeadAndTail {
    std::string head, tail;
    std::uint64_t size = 0;
};

HeadAndTail ReadHeadAndTail(const std::string& path) {
    const RandomAccessFile file(path, RandomAccessFile::Mode::Read);
    HeadAndTail ends;
    ends.head = ReadFirstBytes(file, PATCH_KIND_BYTES);
    const std::int64_t size = file.Size();
    ends.size = static_cast<std::uint64_t>(size);
    if (size > static_cast<std::int64_t>(PATCH_KIND_BYTES)) {
        ends.tail.resize(PATCH_KIND_BYTES);
        ends.tail.resize(file.ReadAt(size - static_cast<std::int64_t>(PATCH_KIND_BYTES), ends.tail.data(),
                                     PATCH_KIND_BYTES));
    }
    return ends;
}

// The kind the table tells of a patch file from its bytes, size and name.
PatchKind KindOfFile(const HeadAndTail& ends, const std::string& path) {
    const FormatRow* row =
        TellKind(FileLook{ends.head, ends.tail.empty() ? std::string_view(ends.head) : std::string_view(ends.tail),
                          ends.size, path})
            .row;
    return row != nullptr ? row->kind : PatchKind::Unknown;
}

// Why a file of `kind` cannot be used as a patch (a kind Quibo only names, an
// archive, no kind Quibo knows and no .qpt either), or nothing.
std::optional<std::string> CannotUse(PatchKind kind, std::string_view head, const std::string& path) {
    if (kind == PatchKind::Quibo || IsBytePatch(kind)) return std::nullopt;
    if (const FormatRow* row = FormatRowOf(kind)) return CannotUseMessage(*row, path);
    if (!CouldBeQpt(head)) return UnknownKindMessage(path);
    return std::nullopt;
}

}  // namespace

PatchKind DetectPatchFileKind(const std::string& path) { return KindOfFile(ReadHeadAndTail(path), path); }

PatchFile ReadPatchKindAndBytes(const std::string& path) {
    PatchFile file;
    try {
        const HeadAndTail ends = ReadHeadAndTail(path);
        file.kind = KindOfFile(ends, path);
        if (auto problem = CannotUse(file.kind, ends.head, path)) {
            file.problem = std::move(*problem);
        } else if (IsBytePatch(file.kind)) {
            file.bytes = ReadWholeFile(path);
        }
    } catch (const FileError& error) {
        file.problem = UnreadablePatchMessage(path, error.Reason());
    }
    return file;
}

std::optional<std::string> CannotUsePatchBytes(std::string_view bytes, const std::string& path) {
    const std::string_view head = bytes.substr(0, PATCH_KIND_BYTES);
    const std::string_view tail = bytes.size() > PATCH_KIND_BYTES ? bytes.substr(bytes.size() - PATCH_KIND_BYTES) : bytes;
    const FormatRow* row = TellKind(FileLook{head, tail, bytes.size(), path}).row;
    return CannotUse(row != nullptr ? row->kind : PatchKind::Unknown, head, path);
}

std::optional<std::string> NotForEditorMessage(const std::string& path) {
    PatchKind kind = PatchKind::Unknown;
    try {
        kind = DetectPatchFileKind(path);
    } catch (const FileError&) {
        return std::nullopt;
    }
    const FormatRow* row = FormatRowOf(kind);
    if (row == nullptr || kind == PatchKind::Quibo) return std::nullopt;
    return std::filesystem::path(path).filename().string() + " is " + KindWithArticle(*row) + NOT_FOR_EDITOR_TEXT;
}

std::optional<std::string> CheckBytePatch(std::string_view patch, PatchKind kind, const std::string& patchPath) {
    auto facts = Facts(patch, kind, patchPath);
    if (auto* defect = std::get_if<std::string>(&facts)) return std::move(*defect);
    const PatchNeeds& needs = std::get<PatchFacts>(facts).needs;
    if (needs.patchCrc && !needs.patchCrcHolds) {
        return PatchCrcMessage(patchPath, *needs.patchCrc, needs.patchCrcComputed.value_or(0));
    }
    return std::nullopt;
}

namespace {


// A checksum or size that does not match refuses the apply, or with
// ignoreChecksum is applied over and noted; either way the first such failure
// is kept with how the file stood then. The refusal, or nothing.
std::optional<ApplyOutcome> Mismatch(const BytePatchJob& job, FileCheck& check, const std::string& text,
                                     FileStanding standing) {
    // Refused standing: the patch's own checksum, which fails before any file is looked at.
    ApplyOutcome refused = ApplyOutcome::Refuse(standing == FileStanding::Refused ? Failed::Patch : Failed::WrongFile,
                                                text, true);
    if (!check.failed) check.failed = FailedCheck{refused, standing, check.expected};
    if (!job.ignoreChecksum) return refused;
    check.outcome.notes.push_back(IgnoredNote(text));
    return std::nullopt;
}

// What a file is, as far as a patch can tell: its size and sums.
struct FileFacts {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::optional<Md5Digest> md5;  // taken only when the patch names one
};

// Whether the file is the one a size and checksums describe; nothing described matches nothing.
bool Fits(std::optional<std::uint64_t> size, std::optional<std::uint32_t> crc, const std::optional<Md5Digest>& md5,
          const FileFacts& file) {
    if (!size && !crc && !md5) return false;
    return (!size || *size == file.size) && (!crc || *crc == file.crc) && (!md5 || md5 == file.md5);
}

// The sums of the whole source and, when `behind` is set, of its bytes from
// `behind` on (MD5 too when `withMd5`): one pass, a piece at a time, `stop`
// looked at between pieces (WorkCancelled).
std::pair<FileFacts, FileFacts> SumSource(const ByteSource& source, std::optional<std::uint64_t> behind,
                                          bool withMd5, const std::stop_token& stop) {
    // Without MD5 (which goes in order) a large file's sums are taken at once on every core.
    constexpr std::uint64_t PARALLEL_FROM = std::uint64_t{16} << 20;
    if (!withMd5 && source.ReadsFromAnyThread() && source.Size() >= PARALLEL_FROM) {
        FileFacts whole;
        FileFacts after;
        whole.size = source.Size();
        whole.crc = Crc32OfSource(source, 0, whole.size, stop);
        if (behind) {
            // The bytes after the header follow from the whole file's sum and the header's.
            const std::uint64_t header = std::min(whole.size, *behind);
            after.size = whole.size - header;
            after.crc = Crc32OfSecond(whole.crc, Crc32(source.View(0, static_cast<std::size_t>(header))), after.size);
        }
        return {whole, after};
    }
    FileFacts whole;
    FileFacts after;
    whole.size = source.Size();
    after.size = behind ? source.Size() - std::min(source.Size(), *behind) : 0;
    // Made only when asked for: a hasher sets up its digests, and the first
    // one made sets up the crypto library, which a CRC32 check never needs.
    std::optional<Hasher> wholeMd5, afterMd5;
    if (withMd5) {
        wholeMd5.emplace();
        afterMd5.emplace();
    }
    for (std::uint64_t at = 0; at < source.Size();) {
        // Pieces of the file source's cache blocks: the apply that follows
        // finds a small image's blocks already read.
        ThrowIfStopped(stop);
        const std::string_view piece = source.View(at, BlockCache::BLOCK - at % BlockCache::BLOCK);
        if (piece.empty()) break;
        whole.crc = Crc32Update(whole.crc, piece.data(), piece.size());
        if (withMd5) wholeMd5->Update(Hasher::Algorithm::Md5, piece);
        if (behind && at + piece.size() > *behind) {
            const std::size_t skip = at >= *behind ? 0 : static_cast<std::size_t>(*behind - at);
            after.crc = Crc32Update(after.crc, piece.data() + skip, piece.size() - skip);
            if (withMd5) afterMd5->Update(Hasher::Algorithm::Md5, piece.substr(skip));
        }
        at += piece.size();
    }
    if (withMd5) {
        whole.md5 = wholeMd5->Finish().md5;
        after.md5 = afterMd5->Finish().md5;
    }
    return {whole, after};
}

std::string WrongFile(const PatchNeeds& needs, const std::string& filePath, const FileFacts& file) {
    if (needs.sourceSize && needs.sourceCrc && !needs.sourceMd5) {
        return WrongFileMessage(*needs.sourceSize, *needs.sourceCrc, filePath, file.size, file.crc);
    }
    // "5,000 bytes with CRC32 ... and MD5 ...", of what the patch names.
    std::vector<std::string> sums;
    if (needs.sourceCrc) sums.push_back("CRC32 " + Crc32Text(*needs.sourceCrc));
    if (needs.sourceMd5) sums.push_back("MD5 " + DigestText(*needs.sourceMd5));
    std::string wanted = needs.sourceSize ? GroupedNumber(static_cast<std::int64_t>(*needs.sourceSize)) + " bytes" : "";
    for (std::size_t i = 0; i < sums.size(); ++i) {
        wanted += (wanted.empty() ? "" : i == 0 ? " with " : " and ") + sums[i];
    }
    std::string has = SizeAndCrc(file.size, file.crc);
    if (needs.sourceMd5 && file.md5) has += " and MD5 " + DigestText(*file.md5);
    return "This patch is for a file of " + wanted + "; " + QuotedPath(filePath) + " has " + has + ".";
}

// The sizes and checksums the patch declares against the file.
void CompareNeeds(const BytePatchJob& job, const ByteSource& file, ApplyOutcome& outcome, FileCheck& prepared) {
    const PatchNeeds& needs = prepared.needs;
    const std::uint64_t size = file.Size();
    const bool headered = size >= COPIER_HEADER_SIZE;
    const std::uint64_t behindSize = headered ? size - COPIER_HEADER_SIZE : 0;
    // Only a file of a length the patch knows behind a header is worth its CRC32.
    const bool behindFits = headered && ((!needs.sourceSize && !needs.targetSize) || behindSize == needs.sourceSize ||
                                         behindSize == needs.targetSize);
    // A patch that names no checksum compares sizes only: the file is summed
    // just for the message that it is the wrong one.
    const bool summed = needs.sourceCrc || needs.targetCrc || needs.sourceMd5 || needs.targetMd5;
    auto [whole, behind] = summed ? SumSource(file, behindFits ? std::optional<std::uint64_t>(COPIER_HEADER_SIZE) : std::nullopt,
                                              needs.sourceMd5 || needs.targetMd5, job.stop)
                                  : std::pair<FileFacts, FileFacts>{FileFacts{size, 0, std::nullopt}, FileFacts{behindFits ? behindSize : 0, 0, std::nullopt}};
    if (summed) {
        prepared.fileSums = TakenSums{whole.size, whole.crc, whole.md5};
        if (behindFits) prepared.behindSums = TakenSums{behind.size, behind.crc, behind.md5};
    }
    // A patch that says nothing of its source takes any file; only a
    // checksum proves a file to be the output (a size alone is no proof).
    const bool sourceNamed = needs.sourceSize || needs.sourceCrc || needs.sourceMd5;
    const auto isSource = [&](const FileFacts& facts) {
        return !sourceNamed || Fits(needs.sourceSize, needs.sourceCrc, needs.sourceMd5, facts);
    };
    const auto isTargetOf = [&](const FileFacts& facts) {
        return (needs.targetCrc || needs.targetMd5) && Fits(needs.targetSize, needs.targetCrc, needs.targetMd5, facts);
    };
    const bool isTarget = isTargetOf(whole);
    if (isSource(whole)) {
        // The file is the patch's source.
        // A size alone proves nothing.
        prepared.standing = needs.sourceCrc || needs.sourceMd5 ? FileStanding::Source : FileStanding::Unchecked;
    } else if (isTarget || (behindFits && isTargetOf(behind))) {
        prepared.standing = FileStanding::Output;
        if (!needs.reversible) {
            prepared.refusal = Refused(Failed::Patched, AlreadyPatchedMessage(job.filePath));
            return;
        }
        prepared.backward = true;
        if (!isTarget) {
            prepared.headerSize = COPIER_HEADER_SIZE;
            outcome.notes.push_back(HeaderNote(job.filePath));
        }
        outcome.notes.push_back(TakenBackNote(job.kind, job.filePath));
    } else if (behindFits && isSource(behind)) {
        prepared.standing = needs.sourceCrc || needs.sourceMd5 ? FileStanding::SourceBehindHeader : FileStanding::Unchecked;
        prepared.headerSize = COPIER_HEADER_SIZE;
        outcome.notes.push_back(HeaderNote(job.filePath));
    } else {
        prepared.standing = FileStanding::WrongFile;
        if (!summed) {
            whole = SumSource(file, std::nullopt, false, job.stop).first;
            prepared.fileSums = TakenSums{whole.size, whole.crc, std::nullopt};
        }
        prepared.expected = WrongFile(needs, job.filePath, whole);
        prepared.refusal = Mismatch(job, prepared, prepared.expected, FileStanding::WrongFile);
    }
}

ApplyOutcome Cancelled() { return ApplyOutcome::Cancel(); }

// The checks of CheckFileAgainst on a file that is already open.
void JudgeFile(const BytePatchJob& job, const ByteSource& file, FileCheck& prepared) {
    ApplyOutcome& outcome = prepared.outcome;
    const PatchNeeds& needs = prepared.needs;
    if (needs.sourceSize || needs.sourceCrc || needs.sourceMd5 || needs.targetSize || needs.targetCrc ||
        needs.targetMd5) {
        CompareNeeds(job, file, outcome, prepared);
        if (prepared.refusal) return;
    }
    // Asked to apply behind a copier header (a patch that cannot tell, whose
    // writes say it was made for a headerless image).
    if (job.behindHeader && prepared.headerSize == 0 && !prepared.backward && file.Size() >= COPIER_HEADER_SIZE) {
        prepared.headerSize = COPIER_HEADER_SIZE;
        outcome.notes.push_back(HeaderNote(job.filePath));
    }
    // A file the format itself knows for its output (PPF undo data, APS
    // GBA target blocks): already patched, or taken back when it can be.
    if (!prepared.backward && prepared.format->IsItsOutput(job.patch, OffsetSource(file, prepared.headerSize))) {
        prepared.standing = FileStanding::Output;
        if (!needs.reversible) {
            prepared.refusal = Refused(Failed::Patched, AlreadyPatchedMessage(job.filePath));
            return;
        }
        prepared.backward = true;
        prepared.formatChecked = true;
        outcome.notes.push_back(TakenBackNote(job.kind, job.filePath));
    }
    // The checks only the format can make, on the whole file and, when
    // they fail there, on the image behind a copier header. They are of
    // the file a patch is for: a file known for its output has passed.
    if (prepared.backward) return;
    auto problem = prepared.format->CheckAgainst(job.patch, OffsetSource(file, prepared.headerSize));
    if (problem && prepared.headerSize == 0 && file.Size() >= COPIER_HEADER_SIZE &&
        !prepared.format->CheckAgainst(job.patch, OffsetSource(file, COPIER_HEADER_SIZE))) {
        prepared.headerSize = COPIER_HEADER_SIZE;
        prepared.standing = FileStanding::SourceBehindHeader;
        outcome.notes.push_back(HeaderNote(job.filePath));
        problem.reset();
    } else if (!problem && !needs.otherChecks.empty() && prepared.standing == FileStanding::Unchecked) {
        prepared.standing = prepared.headerSize == 0 ? FileStanding::Source : FileStanding::SourceBehindHeader;
    }
    if (problem) {
        prepared.standing = FileStanding::WrongFile;
        prepared.expected = QuotedPath(job.filePath) + " " + *problem;
        prepared.refusal = Mismatch(job, prepared, prepared.expected, FileStanding::WrongFile);
    } else {
        prepared.formatChecked = true;
    }
}

// A wrong file tried in its other forms: the failed check (and the refusal,
// when it stops here) names the form that is the patch's file, or says that
// none is. Checked going on past the failure, the plan keeps both.
void DiagnoseWrongFile(const BytePatchJob& job, const ByteSource& file, FileCheck& prepared) {
    if (!job.tryOtherForms || !prepared.failed || prepared.failed->standing != FileStanding::WrongFile) return;
    const SourceProbe probe{prepared.needs, prepared.format, job.patch};
    if (!CanProbe(probe)) return;
    DiagnoseOptions options;
    const std::string fileName = FileNameOf(job.filePath);
    options.fileName = fileName;
    options.skippers = job.skippers;
    options.stop = job.stop;
    const SourceDiagnosis diagnosis = DiagnoseSource(probe, file, options);
    FailedCheck& failed = *prepared.failed;
    if (diagnosis.found) {
        prepared.form = diagnosis.found;
        failed.expected = FormText(job.filePath, *prepared.form);
        failed.refusal.curable = FormCanBeCured(*prepared.form);
        // A file that is the patch's result in another form has nothing to apply over: it is patched.
        if (prepared.form->isOutput) failed.refusal.refusal = {Failed::Patched, {}, false};
    } else {
        failed.expected += std::string(" ") + NO_FORM_FITS_TEXT;
    }
    failed.refusal.refusal.words = failed.expected;
    if (prepared.standing == FileStanding::WrongFile) prepared.expected = failed.expected;
    if (prepared.refusal && prepared.refusal->refusal.overridable) prepared.refusal = failed.refusal;
}

}  // namespace

FileCheck CheckPatchOfJob(const BytePatchJob& job) {
    FileCheck prepared;
    prepared.outcome = ApplyOutcome{};
    auto facts = Facts(job.patch, job.kind, job.patchPath);
    if (auto* defect = std::get_if<std::string>(&facts)) {
        prepared.standing = FileStanding::Refused;
        prepared.refusal = Refused(Failed::Patch, std::move(*defect));
        return prepared;
    }
    prepared.format = FormatOf(job.kind);
    prepared.needs = std::move(std::get<PatchFacts>(facts).needs);
    const PatchNeeds& needs = prepared.needs;
    if (needs.patchCrc && !needs.patchCrcHolds) {
        prepared.refusal = Mismatch(job, prepared,
                                    PatchCrcMessage(job.patchPath, *needs.patchCrc, needs.patchCrcComputed.value_or(0)),
                                    FileStanding::Refused);
        if (prepared.refusal) prepared.standing = FileStanding::Refused;
    }
    return prepared;
}

FileCheck CheckFileAgainst(const BytePatchJob& job, const ByteSource& file) {
    FileCheck prepared = CheckPatchOfJob(job);
    if (prepared.refusal) return prepared;
    try {
        JudgeFile(job, file, prepared);
        DiagnoseWrongFile(job, file, prepared);
    } catch (const FileError& error) {
        prepared.standing = FileStanding::Refused;
        prepared.refusal = Refused(Failed::File, ApplyFailedMessage(error));
    } catch (const WorkCancelled&) {
        // Asked to stop half-way: what was learned holds for no file.
        prepared.standing = FileStanding::Refused;
        prepared.refusal = Cancelled();
        prepared.failed.reset();
        prepared.fileSums.reset();
        prepared.behindSums.reset();
    }
    return prepared;
}

std::optional<std::uint64_t> PlannedOutputSize(const FileCheck& check, std::uint64_t fileSize) {
    const PatchNeeds& needs = check.needs;
    const std::uint64_t image = fileSize - std::min(fileSize, check.headerSize);
    const std::optional<std::uint64_t> declared = check.backward ? needs.sourceSize : needs.targetSize;
    if (declared) return check.headerSize + *declared;
    if (check.backward) return check.headerSize + image;
    if (!needs.writesTo) return std::nullopt;
    const std::uint64_t grown = std::max(image, *needs.writesTo);
    return check.headerSize + (needs.cutTo ? std::min(grown, *needs.cutTo) : grown);
}

std::optional<ByteRanges> PlannedWrites(const BytePatchJob& job, const FileCheck& check, std::uint64_t joinGap) {
    if (check.format == nullptr) return std::nullopt;
    std::optional<ByteRanges> written = check.format->WrittenRanges(job.patch, joinGap);
    if (written) {
        for (auto& [begin, end] : *written) {
            begin += check.headerSize;
            end += check.headerSize;
        }
    }
    return written;
}

std::optional<ApplyOutcome> ApplyCheckedInto(const BytePatchJob& job, FileCheck& check, const ByteSource& file,
                                             ByteSink& sink, const WorkProgress& progress) {
    const PatchNeeds& needs = check.needs;
    CopySource(file, 0, check.headerSize, sink);
    const std::optional<std::uint32_t> promised = check.backward ? needs.sourceCrc : needs.targetCrc;
    CheckedSink output(sink, promised.has_value());
    const FormatApplyResult applied = check.format->Apply(job.patch, OffsetSource(file, check.headerSize), output,
                                                          FormatApplyOptions{check.backward, job.ignoreChecksum, check.formatChecked},
                                                          progress);
    switch (applied.status) {
        case Status::Cancelled: return Cancelled();
        case Status::Refused:
            // A check against the file that fails as the patch is applied
            // stops it: the checks the user may go on past were made before.
            if (applied.refusal.what == Failed::WrongFile) {
                return Refused(Failed::WrongFile, QuotedPath(job.filePath) + " " + applied.refusal.words);
            }
            return Refused(Failed::Patch, PatchDefectMessage(job.kind, job.patchPath, applied.refusal.words));
        case Status::Done: break;
    }
    check.outcome.notes.insert(check.outcome.notes.end(), applied.notes.begin(), applied.notes.end());
    if (promised && output.Crc() != *promised) {
        if (auto refused = Mismatch(job, check, ResultCrcMessage(job.patchPath, *promised, output.Crc()), check.standing)) {
            return refused;
        }
    }
    return std::nullopt;
}

std::string PatchedFilePreset(const std::string& targetPath, const std::string& patchPath) {
    const std::filesystem::path target(targetPath);
    std::filesystem::path name = std::filesystem::path(patchPath).stem();
    name += target.extension();
    return (target.parent_path() / name).string();
}

namespace {

// A patch made position by position that stores at least this many bytes,
// and a sixteenth of the modified file, is weighed against a delta BPS patch:
// the modified file may hold data that moved.
constexpr std::uint64_t WEIGHED_FROM = std::uint64_t{64} << 10;
constexpr std::uint64_t WEIGHED_SHARE = 16;

// A sink that only counts what a maker writes.
class CountingSink final : public ByteSink {
public:
    void Write(std::string_view bytes) override { written_ += bytes.size(); }
    std::uint64_t Written() const override { return written_; }
    void ReadBack(std::uint64_t, char*, std::size_t) override {
        throw std::logic_error("a sink that only counts has no bytes to read back");
    }

private:
    std::uint64_t written_ = 0;
};

struct Weighed {
    bool cancelled = false;
    std::optional<std::uint64_t> smaller;  // the delta BPS patch's size, when it is smaller by a tenth or more
};

// How large a delta BPS patch of the same files would be, beside a patch of
// `made` bytes made position by position; nothing for a patch too small to weigh.
Weighed WeighDeltaBps(const ByteSource& original, const ByteSource& modified, std::uint64_t made,
                      const WorkProgress& progress) {
    const PatchFormat* bps = FormatOf(PatchKind::Bps);
    if (made < WEIGHED_FROM || made < modified.Size() / WEIGHED_SHARE ||
        bps->RefuseMakeSizes(original.Size(), modified.Size())) {
        return {};
    }
    CountingSink counted;
    // Windowed at any size: as fast as the patch was made, near what the suffix arrays find.
    const FormatMakeResult delta = MakeBpsWindowed(original, modified, counted, {}, progress);
    if (delta.status == Status::Cancelled) return {true, std::nullopt};
    if (counted.Written() * 10 > made * 9) return {};
    return {false, counted.Written()};
}

std::string ByPositionNote(const FormatRow& row, bool linear, std::uint64_t delta, std::uint64_t made) {
    const std::string sizes = GroupedNumber(static_cast<std::int64_t>(delta)) + " bytes, not " +
                              GroupedNumber(static_cast<std::int64_t>(made)) + ".";
    const std::string moved = ": data that moved in the modified file is stored again. ";
    if (linear) {
        return "This BPS patch was made position by position, as asked" + moved +
               "A delta BPS patch of these files (without --bps-linear) would be about " + sizes;
    }
    return "This " + std::string(row.name) + " patch was made position by position" + moved +
           "A BPS patch of these files would be about " + sizes;
}

}  // namespace

MakeOutcome MakeBytePatchFile(PatchKind kind, bool linear, const std::string& originalPath,
                              const std::string& modifiedPath, const std::string& patchPath,
                              const WorkProgress& progress, const BpsStageReport& stage) {
    FormatMakeOptions options;
    options.linear = linear;
    options.stage = stage;
    return MakeBytePatchFile(kind, options, originalPath, modifiedPath, patchPath, progress);
}

MakeOutcome MakeBytePatchFile(PatchKind kind, const FormatMakeOptions& options, const std::string& originalPath,
                              const std::string& modifiedPath, const std::string& patchPath,
                              const WorkProgress& progress) {
    const auto refused = [](Refusal refusal) { return MakeOutcome{Status::Refused, std::move(refusal), {}}; };
    const PatchFormat* format = FormatOf(kind);
    if (format == nullptr || kind == PatchKind::Quibo) {
        return refused({Failed::Patch, "Quibo cannot make a " + std::string(PatchKindName(kind)) + " patch."});
    }
    if (auto refusal = RefuseMakeFiles(kind, originalPath, modifiedPath, patchPath)) return refused(*refusal);
    try {
        // No password goes into these formats, so only the names are checked.
        if (const auto problem = CheckPatchToWrite(originalPath, modifiedPath, patchPath, {})) {
            return refused({Failed::Path, DescribeMakeProblem(*problem, originalPath, modifiedPath, patchPath)});
        }
        const FileSource original(originalPath);
        const FileSource modified(modifiedPath);
        // A patch is small next to its files: it is made in memory and written only when whole.
        MemorySink patch;
        // A format that stores the two names (xdelta's application header) is given them.
        FormatMakeOptions named = options;
        if (named.sourceName.empty()) named.sourceName = FileNameOf(originalPath);
        if (named.targetName.empty()) named.targetName = FileNameOf(modifiedPath);
        const FormatMakeResult made = format->Make(original, modified, patch, named, progress);
        if (made.status == Status::Refused) return refused(made.refusal);
        if (made.status == Status::Cancelled) return MakeOutcome{Status::Cancelled, {}, {}};
        MakeOutcome outcome;
        if (!made.note.empty()) outcome.notes.push_back(made.note);
        const FormatRow& row = *FormatRowOf(kind);
        if (row.makesByPosition || (row.makesLinear && options.linear)) {
            const Weighed weighed = WeighDeltaBps(original, modified, patch.Written(), progress);
            if (weighed.cancelled) return MakeOutcome{Status::Cancelled, {}, {}};
            if (weighed.smaller) outcome.notes.push_back(ByPositionNote(row, options.linear, *weighed.smaller, patch.Written()));
        }
        WriteFileReplacing(patchPath, patch.Bytes());
        return outcome;
    } catch (const FileError& error) {
        return refused({error.Path() == patchPath ? Failed::Write : Failed::File, MakeFailedMessage(error)});
    }
}

std::variant<std::vector<std::string>, std::string> DescribeBytePatch(std::string_view patch, PatchKind kind,
                                                                      const std::string& patchPath) {
    auto facts = Facts(patch, kind, patchPath);
    if (auto* defect = std::get_if<std::string>(&facts)) return std::move(*defect);
    std::vector<std::string> lines{"Format: " + std::string(PatchKindName(kind))};
    // What the format describes holds the patch's own texts (a title, metadata): each stays one line.
    for (const std::string& line : std::get<PatchFacts>(facts).lines) lines.push_back(EscapedText(line));
    return lines;
}

}  // namespace quibo

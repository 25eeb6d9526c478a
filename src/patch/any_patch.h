// SPDX-License-Identifier: MIT
// Every kind of patch through one front, by the table of formats: checking a
// patch, applying it to a file (checked first, then streamed from the file
// into a temporary file and renamed over the output), making and describing it.
#pragma once

#include "common/refusal.h"
#include "common/undo_journal.h"
#include "formats/binary_patch.h"
#include "formats/bps.h"
#include "formats/format_table.h"
#include "formats/output_filter.h"
#include "formats/patch_kind.h"
#include "patch/source_diagnosis.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quibo {

// What became of an apply. Done is said as "Applied!" (APPLIED_TEXT) where it is shown.
struct ApplyOutcome {
    Status result = Status::Done;
    Refusal refusal;                 // Refused: what failed and why, naming the file or the patch
    std::vector<std::string> notes;  // Done: what else the user should know (a header kept, checksums ignored)
    bool curable = false;            // Refused for a file that is the patch's in another form Quibo can apply to
    std::string resultPath = {};     // Done by a front that reads archives: the file written

    static ApplyOutcome Refuse(Refusal refusal) {
        ApplyOutcome refused;
        refused.result = Status::Refused;
        refused.refusal = std::move(refusal);
        return refused;
    }
    static ApplyOutcome Refuse(Failed what, std::string words, bool overridable = false) {
        return Refuse(Refusal{what, std::move(words), overridable});
    }
    static ApplyOutcome Cancel() {
        ApplyOutcome cancelled;
        cancelled.result = Status::Cancelled;
        return cancelled;
    }
};

// The kind of the patch file at `path`, from its first bytes. Throws FileError.
PatchKind DetectPatchFileKind(const std::string& path);

// A patch file as the appliers first read it: its kind and, for the kinds
// built in memory, its bytes (a .qpt file is read by its own reader).
struct PatchFile {
    PatchKind kind = PatchKind::Unknown;
    std::string bytes;
    std::string problem;  // set when it cannot be read: the user's words, naming it
};
PatchFile ReadPatchKindAndBytes(const std::string& path);

// Why the patch whose file holds `bytes` cannot be used (a kind Quibo only
// names, an archive, or no kind it knows and no .qpt either), naming `path`;
// nothing for a patch Quibo reads.
std::optional<std::string> CannotUsePatchBytes(std::string_view bytes, const std::string& path);

// Why the editor does not load the file at `path`: it is of a kind the table
// knows other than .qpt ("hack.bps is a BPS patch; the editor edits Quibo
// patches"). Nothing for a .qpt, a file of no known kind or one that cannot be
// read: the .qpt reader judges those.
std::optional<std::string> NotForEditorMessage(const std::string& path);

// The user's words for a byte-level patch that cannot be used (`defect`, as
// the format's reader words it), naming `patchPath`.
std::string PatchDefectMessage(PatchKind kind, const std::string& patchPath, const std::string& defect);

// Checks a byte-level patch's structure as far as that can be done without
// the file to patch (for BPS and UPS also the patch's own CRC32). The user's
// words for why it cannot be used, naming `patchPath`, or nothing.
std::optional<std::string> CheckBytePatch(std::string_view patch, PatchKind kind, const std::string& patchPath);

// One apply of a byte-level patch.
struct BytePatchJob {
    std::string_view patch;  // the patch's bytes
    PatchKind kind = PatchKind::Unknown;
    std::string patchPath;   // for messages
    std::string filePath;    // the file to patch; left alone unless it is also the output
    std::string outputPath;  // where the result goes; empty: the file itself
    bool ignoreChecksum = false;  // apply although a CRC32 or a size does not match, and say so
    bool behindHeader = false;    // apply behind a 512-byte copier header although no checksum proves it
    // Header skippers (a DAT library's) to try, besides the built-in ones, when
    // the file is another form of the patch's file.
    const std::vector<Skipper>* skippers = nullptr;
    // A wrong file refused is tried in its other forms (SourceDiagnosis); a
    // search through many candidates (a disc's tracks) leaves that out.
    bool tryOtherForms = true;
    // Looked at between the pieces of the file's sums: asked to stop, the
    // check ends early as a cancel (a match line the user has moved on from).
    std::stop_token stop = {};
};

// What the checks learned of some of a file's bytes as they summed them: how
// many, their CRC32 and, when the patch names one, their MD5.
struct TakenSums {
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    std::optional<Md5Digest> md5;
};

// How a file stands to a byte-level patch, before anything is written.
enum class FileStanding {
    Source,              // a checksum or the format's own check proves it the patch's source
    SourceBehindHeader,  // the same for the image behind a 512-byte copier header, which is kept
    Output,              // it is what the patch makes (taken back when the patch works both ways)
    WrongFile,           // it is not the file the patch is for
    Unchecked,           // the patch carries nothing to tell by
    Refused,             // the patch is damaged or the file cannot be read
};

// The first check a file failed that ignoreChecksum applies over: the
// refusal it makes without, and how the file stood when it failed.
struct FailedCheck {
    ApplyOutcome refusal;  // its refusal overridable
    FileStanding standing = FileStanding::WrongFile;
    std::string expected;
};

// A byte-level patch and its file, checked as far as they can be before the
// output exists: what the patch declares, how the file stands to it, and
// how to apply it (behind a header, backward).
struct FileCheck {
    FileStanding standing = FileStanding::Unchecked;
    std::optional<ApplyOutcome> refusal;  // set: stop with this (as the job's ignoreChecksum has it)
    // Checked with ignoreChecksum, the checks go on past a failure; the first
    // is kept here, so that one check tells both how an apply would stop
    // without ignoreChecksum and how it goes with it.
    std::optional<FailedCheck> failed;
    ApplyOutcome outcome;                 // what an apply says when it goes through (its notes so far)
    // WrongFile: what the patch is for beside what the file is; refused, the
    // form of the file that is the patch's file instead, or that none is.
    std::string expected;
    // WrongFile, refused: the form of the file that is the patch's file (or
    // what it makes), as the refusal names it; nothing when none is.
    std::optional<SourceForm> form;
    const PatchFormat* format = nullptr;
    PatchNeeds needs;
    std::uint64_t headerSize = 0;
    bool backward = false;  // a reversible patch applied to its own output gives its input back
    // The format's own checks of the file (CheckAgainst, or IsItsOutput when
    // taken back) passed on it as it is applied, behind headerSize: the apply
    // from the same file need not make them again.
    bool formatChecked = false;
    // The sums taken of the whole file, and of its bytes behind a 512-byte
    // copier header when those were taken too: what the file is named by in
    // the DATs without reading it again. Nothing when it was not summed.
    std::optional<TakenSums> fileSums, behindSums;
};

// The checks of the patch alone (its structure, its own CRC32).
FileCheck CheckPatchOfJob(const BytePatchJob& job);

// Every check ApplyBytePatch makes before writing, against `file` (the file
// at job.filePath, or bytes in memory: a step of a stack). Never throws.
FileCheck CheckFileAgainst(const BytePatchJob& job, const ByteSource& file);

// The length of what the patch that `check` passed makes of a file of
// `fileSize` bytes (the copier header it keeps included), as far as the patch
// says before it is applied: its declared size, or the file's length grown to
// its records' furthest write and cut where it cuts; taken back without a
// declared size, the file keeps its length. Nothing when the patch does not say.
std::optional<std::uint64_t> PlannedOutputSize(const FileCheck& check, std::uint64_t fileSize);

// Where the output of the patch that `check` passed may differ from its file
// at the same offset (the copier header it keeps counted), told from the
// patch alone with stretches fewer than `joinGap` bytes apart joined; nothing
// when its kind cannot say.
std::optional<ByteRanges> PlannedWrites(const BytePatchJob& job, const FileCheck& check, std::uint64_t joinGap);

// Applies a patch that `check` passed from `file` into `sink` (the header
// first, then the format's output), checking the result's CRC32 where the
// patch carries one. The refusal or cancel, or nothing; notes go to
// check.outcome. Throws FileError from the sink.
std::optional<ApplyOutcome> ApplyCheckedInto(const BytePatchJob& job, FileCheck& check, const ByteSource& file,
                                             ByteSink& sink, const WorkProgress& progress = {});

// Where the patched result of a patch other than a .qpt is offered to go: the
// target's folder, the patch's base name and the target's extension
// ("/roms/game.sfc" and "/dl/hack.bps" give "/roms/hack.sfc"), so that the
// clean image stays beside its patched copy.
std::string PatchedFilePreset(const std::string& targetPath, const std::string& patchPath);

// What became of making a byte-level patch.
struct MakeOutcome {
    Status result = Status::Done;
    Refusal refusal;                 // Refused: what failed and why, naming the file concerned
    std::vector<std::string> notes;  // Done: how it was made, where the user may care
};

// Makes a patch of a kind whose format makes them (BPS: delta, or linear when `linear`) that turns the
// file at `originalPath` into the one at `modifiedPath`, which may differ in
// length, and writes it to `patchPath` through a temporary file and a rename.
// A patch that would replace either input is refused. `stage` hears the
// stages of a BPS delta (MakeBpsDelta). A patch made position by position
// (IPS, PPF, APS, RUP, EBP, linear BPS) that stores a large share of the
// modified file is weighed against a delta BPS patch of the same files, and
// a note says so when that would be smaller. Never throws.
MakeOutcome MakeBytePatchFile(PatchKind kind, bool linear, const std::string& originalPath,
                              const std::string& modifiedPath, const std::string& patchPath,
                              const WorkProgress& progress = {}, const BpsStageReport& stage = {});
// The same with every option a format's maker takes (text fields, stages).
MakeOutcome MakeBytePatchFile(PatchKind kind, const FormatMakeOptions& options, const std::string& originalPath,
                              const std::string& modifiedPath, const std::string& patchPath,
                              const WorkProgress& progress = {});

// The lines that describe a byte-level patch (its kind, sizes, checksums,
// records), or the user's words for why it cannot be read, naming `patchPath`.
std::variant<std::vector<std::string>, std::string> DescribeBytePatch(std::string_view patch, PatchKind kind,
                                                                      const std::string& patchPath);

}  // namespace quibo

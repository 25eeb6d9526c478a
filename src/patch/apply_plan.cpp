// SPDX-License-Identifier: MIT
#include "patch/apply_plan.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/number_text.h"
#include "formats/qpt_format.h"
#include "patch/after_apply.h"
#include "patch/work_files.h"
#include "qpt/qpt_gate.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace quibo {
namespace {

// ---- The words of the front, in one place. ----
constexpr char NO_PATCHES_TEXT[] = "No patch was given.";
constexpr char OUTPUT_EXISTS[] =
    " already exists beside the archive: name where the patched file goes, and Quibo replaces nothing unasked.";
constexpr char QPT_BEHIND_HEADER_TEXT[] =
    " is a Quibo patch, which names the positions it writes itself: it is never applied behind a copier header.";
constexpr char CONVERTED_QPT_TEXT[] =
    " is a Quibo patch, which carries no checksum: no form of a file can be told to be the one it is for.";
constexpr char CONVERTED_STACK_TEXT[] =
    "Patches applied in a row go to the file as it is: apply the first to a converted copy on its own." ;
constexpr char CONVERTED_AS_IT_IS_TEXT[] = " needed no converting: the patch was applied to it as it is.";
constexpr char DISC_STACK_TEXT[] =
    " is a disc set: patches in a row are applied to one file; apply them to the disc one at a time.";
constexpr char DISC_IN_MEMORY_TEXT[] = " is a disc set, which is patched into a new set, never as one file's bytes in memory.";

ApplyOutcome Refused(Failed what, std::string words) { return ApplyOutcome::Refuse(what, std::move(words)); }
ApplyOutcome Refused(Refusal refusal) { return ApplyOutcome::Refuse(std::move(refusal)); }

ApplyOutcome Cancelled() { return ApplyOutcome::Cancel(); }

std::string OutputIsThePatchMessage(const std::string& outputPath) {
    return QuotedPath(outputPath) + " is the patch itself: choose another name for the patched file.";
}

std::string StepPrefix(std::size_t step, std::size_t count, const std::string& patchPath) {
    return "Patch " + std::to_string(step + 1) + " of " + std::to_string(count) + " (" + QuotedPath(patchPath) +
           "): ";
}

std::string TooLargeMessage(const std::string& what, std::uint64_t size) {
    return QuotedPath(what) + " is " + GroupedNumber(static_cast<std::int64_t>(size)) +
           " bytes; patches applied in a row are held in memory, up to " +
           GroupedNumber(static_cast<std::int64_t>(STACK_MEMORY_LIMIT)) + " bytes: apply them one at a time.";
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return a == b || std::filesystem::equivalent(a, b, error);
}

// A file that failed while an apply wrote: the output (the file itself in
// place) failed to be written, or the file patched could no longer be read.
Refusal WriteFailure(const FileError& error, const std::string& output) {
    return {SameFile(error.Path(), output) ? Failed::Write : Failed::File, ApplyFailedMessage(error)};
}

// A .qpt patch's checked writes applied to a copy of the file's bytes: what
// WritePatchBytes does in place.
void ApplyWrites(std::string& bytes, const std::vector<PatchWrite>& writes) {
    for (const PatchWrite& write : writes) {
        const auto at = static_cast<std::size_t>(write.position - 1);
        if (at >= bytes.size()) bytes.resize(at + 1);
        bytes[at] = static_cast<char>(write.value);
    }
}

// Reads a patch as the plan applies it: its kind and its bytes, or for a
// .qpt patch (or a text of no known kind, which the .qpt reader judges) its
// entries checked straight from its bytes, as the window and the CLI both
// apply it. The refusal, or nothing.
// `flushFirst`: the file a .qpt patch would be written into in place, whose
// flush to the disk starts before the patch is read, so that the two overlap.
std::optional<ApplyOutcome> ReadPlannedPatch(const std::string& path, PlannedPatch& patch,
                                             const std::string* flushFirst = nullptr) {
    PatchFile file = ReadPatchKindAndBytes(path);
    if (!file.problem.empty()) return Refused(Failed::Patch, std::move(file.problem));
    patch.path = path;
    patch.kind = file.kind;
    if (IsBytePatch(file.kind)) {
        patch.bytes = std::move(file.bytes);
        return std::nullopt;
    }
    if (auto notAPatch = NotAPatchMessage(path)) return Refused(Failed::Patch, *notAPatch);
    patch.kind = PatchKind::Quibo;
    if (flushFirst != nullptr) StartFlushing(*flushFirst);
    // A patch of millions of entries is never turned into millions of texts.
    CheckedPatchFile checked;
    try {
        checked = CheckPatchFile(path);
    } catch (const FileError& error) {
        return Refused(Failed::Patch, UnreadablePatchMessage(path, error.Reason()));
    }
    if (checked.FieldCount < APPLIER_FIELD_COUNT) {
        return Refused(Failed::Patch, UnreadablePatchMessage(path, MissingFieldsReason(checked.FieldCount, APPLIER_FIELD_COUNT)));
    }
    patch.quibo = std::move(checked.checked);
    return std::nullopt;
}

// The patches and the file to patch of an apply, read out of their archives
// where they are in one, and where its result goes.
struct ApplyInputs {
    std::vector<ResolvedInput> patches;
    ResolvedInput image;
    std::vector<std::string> readPatches;  // the paths to read each patch by
    std::string readImage;                 // and the file to patch
    std::string output;                    // where the result goes: as named, or beside the image's archive
    std::optional<Refusal> problem;
};

ApplyInputs ResolveApply(const ApplyRequest& request) {
    ApplyInputs inputs;
    if (!request.readArchives) {
        inputs.readPatches = request.patches;
        inputs.readImage = request.file;
        inputs.output = request.output;
        return inputs;
    }
    for (const std::string& patchPath : request.patches) {
        ResolvedInput patch = ResolvePatchInput(patchPath, request.member);
        if (!patch.problem.empty()) {
            inputs.problem = Refusal{Failed::Patch, std::move(patch.problem)};
            return inputs;
        }
        inputs.readPatches.push_back(patch.file ? patch.file->Path() : patchPath);
        inputs.patches.push_back(std::move(patch));
    }
    // A disc reads its own sets out of archives, and its output is named.
    if (request.disc) {
        inputs.readImage = request.file;
    } else {
        inputs.image = ResolveImageInput(request.file);
        if (!inputs.image.problem.empty()) {
            inputs.problem = Refusal{Failed::File, inputs.image.problem};
            return inputs;
        }
        inputs.readImage = inputs.image.file ? inputs.image.file->Path() : request.file;
    }
    inputs.output = request.output;
    // Named beside the archive unless the output is chosen later (or never: show --against).
    if (inputs.image.fromArchive && inputs.output.empty() && !request.outputLater) {
        inputs.output = ArchiveImageOutput(inputs.image.archivePath, inputs.image.memberName);
        std::error_code error;
        if (std::filesystem::exists(inputs.output, error)) {
            inputs.problem = Refusal{Failed::Path, QuotedPath(inputs.output) + OUTPUT_EXISTS};
            return inputs;
        }
    }
    if (!inputs.output.empty()) {
        for (const ResolvedInput& patch : inputs.patches) {
            if (auto refused = RefuseArchiveOutput(inputs.output, patch.archivePath, inputs.image.archivePath)) {
                inputs.problem = Refusal{Failed::Path, std::move(*refused)};
                return inputs;
            }
        }
    }
    return inputs;
}

// The checks of where the plan's output is written: a regular file or a new
// one, none of the patches, and for a single patch one whose result fits the
// limits of its kind. The refusal, or nothing.
// `everyPatch`: each patch is checked against the output too (an output
// chosen after the patches were read, which they need not be again).
std::optional<ApplyOutcome> CheckOutputFiles(const std::vector<PlannedPatch>& patches, const std::string& filePath,
                                             const std::string& outputPath, bool everyPatch) {
    for (const PlannedPatch& patch : patches) {
        if (!everyPatch) break;
        if (auto refusal = RefuseFilesForPatchBytes(patch.path, filePath, outputPath, false)) return Refused(std::move(*refusal));
    }
    if (patches.size() != 1 || patches.front().kind == PatchKind::Quibo) return std::nullopt;
    const PlannedPatch& patch = patches.front();
    const FormatRow* row = FormatRowOf(patch.kind);
    if (auto refusal = RefuseFilesForPatchBytes(patch.path, filePath, outputPath, row == nullptr || row->needsWholeOutput)) {
        return Refused(std::move(*refusal));
    }
    const std::string& output = outputPath.empty() ? filePath : outputPath;
    if (SameFile(output, patch.path)) return Refused(Failed::Path, OutputIsThePatchMessage(output));
    return std::nullopt;
}

// Room on the output's disk for a single patch's result whose size is known.
std::optional<ApplyOutcome> CheckRoom(const ApplyPlan& plan, const std::string& outputPath) {
    if (plan.Patches().size() != 1 || !plan.FirstCheck()) return std::nullopt;
    const std::string& output = outputPath.empty() ? plan.FilePath() : outputPath;
    const FileCheck& check = *plan.FirstCheck();
    const std::optional<std::uint64_t> declared = check.backward ? check.needs.sourceSize : check.needs.targetSize;
    if (declared) {
        const std::optional<std::uint64_t> free = FreeSpaceFor(output);
        if (free && *free < *declared + check.headerSize) {
            return Refused(Failed::Room, NoRoomMessage(output, *declared + check.headerSize, *free));
        }
    }
    return std::nullopt;
}

// How a step's file is named in its messages: the file itself, then what the patches before made of it.
std::string StepFileName(const std::string& filePath, std::size_t step) {
    if (step == 0) return filePath;
    return FileNameOf(filePath) + " as patch " + std::to_string(step) + " left it";
}

// The checks of a patch and the file to patch before either is read: the
// patch a regular file, and unless the output comes later the file and the
// output as RefuseApplyFiles has them.
std::optional<ApplyOutcome> RefuseInputs(const std::string& patchPath, const std::string& filePath,
                                         const ApplyRequest& request, const std::string& outputPath) {
    if (!request.outputLater) {
        if (auto refusal = RefuseApplyFiles(patchPath, filePath, outputPath)) return Refused(std::move(*refusal));
        return std::nullopt;
    }
    try {
        CheckInputFile(patchPath);
    } catch (const FileError& error) {
        return Refused(Failed::Patch, UnusablePatchFileMessage(patchPath, error.Reason()));
    }
    return std::nullopt;
}

BytePatchJob JobOf(const PlannedPatch& patch, const std::string& filePath, const std::string& outputPath,
                   bool ignoreChecksum, bool behindHeader) {
    return BytePatchJob{patch.bytes, patch.kind, patch.path, filePath, outputPath, ignoreChecksum, behindHeader};
}

}  // namespace

ApplyPlan::Stamp ApplyPlan::StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                 static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                 static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

std::optional<ApplyOutcome> ApplyPlan::Stop(bool ignoreChecksum) const {
    // A refusal that came after a failed check was found going on past it.
    if (!ignoreChecksum && failedCheck_) return failedCheck_;
    return refusal_;
}

std::string ApplyPlan::Named(std::string text) const {
    for (const ResolvedInput& patch : patchInputs_) {
        if (patch.file) text = patch.file->Named(std::move(text));
    }
    return imageInput_.file ? imageInput_.file->Named(std::move(text)) : text;
}

ApplyPlan PlanApply(const ApplyRequest& request, const ApplyPlan* earlier) {
    ApplyPlan plan;
    plan.request_ = request;
    const auto refuse = [&plan](ApplyOutcome refusal) -> ApplyPlan {
        plan.refusal_ = std::move(refusal);
        return std::move(plan);
    };
    if (request.patches.empty()) return refuse(Refused(Failed::Patch, NO_PATCHES_TEXT));
    ApplyInputs inputs = ResolveApply(request);
    plan.patchInputs_ = std::move(inputs.patches);
    plan.imageInput_ = std::move(inputs.image);
    if (inputs.problem) return refuse(Refused(std::move(*inputs.problem)));
    plan.filePath_ = inputs.readImage;
    plan.outputPath_ = inputs.output;
    plan.readPatches_ = std::move(inputs.readPatches);
    const std::string& filePath = plan.filePath_;
    const std::size_t count = plan.readPatches_.size();
    if (request.disc) {
        // A stack would patch the sheet's text.
        if (count > 1) return refuse(Refused(Failed::Path, QuotedPath(request.file) + DISC_STACK_TEXT));
        PlanDisc(plan);
        return plan;
    }
    if (count == 1) {
        const std::string& patchPath = plan.readPatches_.front();
        if (auto refusal = RefusePatchingChdBytes(filePath)) return refuse(Refused(std::move(*refusal)));
        if (auto refusal = RefuseInputs(patchPath, filePath, request, plan.outputPath_)) return refuse(std::move(*refusal));
    } else {
        for (const std::string& patchPath : plan.readPatches_) {
            if (auto refusal = RefuseInputs(patchPath, filePath, request, plan.outputPath_)) return refuse(std::move(*refusal));
        }
        if (auto refusal = RefusePatchingChdBytes(filePath)) return refuse(Refused(std::move(*refusal)));
        try {
            CheckInputFile(filePath);
            const auto size = static_cast<std::uint64_t>(FileLength(filePath));
            if (size > STACK_MEMORY_LIMIT) return refuse(Refused(Failed::Room, TooLargeMessage(filePath, size)));
        } catch (const FileError& error) {
            return refuse(Refused(Failed::File, ApplyFailedMessage(error)));
        }
    }
    // Each patch is read and its step judged in turn, as a stack applies
    // them: the first against the file here, the others as they are run.
    for (std::size_t step = 0; step < count; ++step) {
        PlannedPatch patch;
        // A lone .qpt patch written in place: the file's flush overlaps reading the patch.
        const bool inPlace = count == 1 && !request.outputLater &&
                             (plan.outputPath_.empty() || SameFile(plan.outputPath_, filePath));
        if (auto refusal = ReadPlannedPatch(plan.readPatches_[step], patch, inPlace ? &filePath : nullptr)) {
            if (count > 1) refusal->refusal.words = StepPrefix(step, count, plan.readPatches_[step]) + refusal->refusal.words;
            return refuse(std::move(*refusal));
        }
        plan.patches_.push_back(std::move(patch));
        if (step == 0) {
            PlanFile(plan, earlier);
            if (plan.refusal_) return plan;
        }
    }
    return plan;
}

std::optional<ApplyOutcome> PlanConvertedCopy(ApplyPlan& plan, const BytePatchJob& job) {
    FileCheck& check = *plan.firstCheck_;
    const ApplyRequest& request = plan.request_;
    const std::string& filePath = plan.filePath_;
    std::string& output = plan.outputPath_;
    const bool asItIs = !check.failed && !check.refusal &&
                        (check.standing == FileStanding::Source || check.standing == FileStanding::SourceBehindHeader ||
                         check.standing == FileStanding::Unchecked);
    // A file of no form Quibo can apply to is refused as any wrong file is.
    if (!asItIs && (check.refusal || !check.failed || !check.form || !FormCanBeCured(*check.form))) return std::nullopt;
    if (output.empty()) {
        output = asItIs ? PatchedFilePreset(filePath, request.patches.front())
                        : CuredFilePreset(filePath, request.patches.front(), *check.form, request.cured);
        std::error_code error;
        if (std::filesystem::exists(output, error)) return Refused(Failed::Path, CuredOutputThereMessage(output));
    }
    if (SameFile(output, filePath)) return Refused(Failed::Path, CuredOverTheFileMessage(output));
    if (auto refusal = CheckOutputFiles(plan.patches_, filePath, output, false)) return refusal;
    if (asItIs) {
        check.outcome.notes.insert(check.outcome.notes.begin(), QuotedPath(filePath) + CONVERTED_AS_IT_IS_TEXT);
        return std::nullopt;
    }
    plan.form_ = std::make_shared<const SourceForm>(*check.form);
    plan.copy_ = std::make_shared<const VariantSource>(*plan.file_, plan.form_->shape);
    FileCheck copyCheck = CheckFileAgainst(job, *plan.copy_);
    // The form is the patch's file by its sums; its own checks, made now, hold too or refuse it.
    if (copyCheck.refusal) return copyCheck.refusal;
    if (copyCheck.failed) return copyCheck.failed->refusal;
    std::string why;
    if (request.cured == CuredForm::AsTheFile) {
        const std::optional<std::uint64_t> resultSize = PlannedOutputSize(copyCheck, plan.copy_->Size());
        plan.restore_ = PlanRestore(*plan.form_, *plan.file_, resultSize, why);
        if (plan.restore_ && plan.form_->kind == FormKind::HeaderRemoved && resultSize && *resultSize != plan.copy_->Size()) {
            copyCheck.outcome.notes.push_back(HeaderPutBackNote(*resultSize, plan.copy_->Size()));
        }
    }
    copyCheck.outcome.notes.insert(copyCheck.outcome.notes.begin(),
                                   CuredNote(filePath, *plan.form_, plan.restore_.has_value(), why));
    // The sums kept are still the file's, which the DATs name, not the copy's.
    copyCheck.fileSums = check.fileSums;
    copyCheck.behindSums = check.behindSums;
    plan.firstCheck_ = std::move(copyCheck);
    return std::nullopt;
}

void PlanFile(ApplyPlan& plan, const ApplyPlan* earlier) {
    const ApplyRequest& request = plan.request_;
    const std::string& filePath = plan.filePath_;
    const std::size_t count = plan.readPatches_.size();
    const bool stack = count > 1;
    const PlannedPatch& first = plan.patches_.front();
    plan.stamp_ = ApplyPlan::StampOf(filePath);
    if (request.toConvertedCopy && (stack || first.kind == PatchKind::Quibo)) {
        plan.refusal_ = Refused(Failed::Patch, stack ? std::string(CONVERTED_STACK_TEXT) : QuotedPath(first.path) + CONVERTED_QPT_TEXT);
        return;
    }
    if (first.kind == PatchKind::Quibo) {
        if (request.behindHeader) {
            plan.refusal_ = Refused(Failed::Patch, QuotedPath(first.path) + QPT_BEHIND_HEADER_TEXT);
        } else if (!stack && first.quibo.problem) {
            plan.refusal_ = Refused(Failed::Patch, DescribeEntryProblem(*first.quibo.problem));
        }
        return;
    }
    if (!stack && !request.outputLater && !request.toConvertedCopy) {
        // The files checked as a streamed apply has them: the size a result
        // built in memory may have, and an output that is not the patch.
        if (auto refusal = CheckOutputFiles(plan.patches_, filePath, plan.outputPath_, false)) {
            plan.refusal_ = std::move(*refusal);
            return;
        }
    }
    // The file is opened once and judged once, going on past a failed check
    // so that the plan knows how an apply goes both with and without leave to ignore it.
    BytePatchJob job = JobOf(first, filePath, plan.outputPath_, true, request.behindHeader);
    job.skippers = request.skippers.get();
    job.stop = request.stop;
    if (earlier != nullptr && earlier->firstCheck_ && earlier->file_ && !earlier->copy_ && !earlier->WasCancelled() &&
        earlier->stamp_ == plan.stamp_ &&
        earlier->filePath_ == filePath && earlier->request_.behindHeader == request.behindHeader &&
        !earlier->patches_.empty() && earlier->patches_.front().path == first.path &&
        earlier->patches_.front().bytes == first.bytes) {
        plan.file_ = earlier->file_;
        plan.firstCheck_ = earlier->firstCheck_;
    } else {
        try {
            plan.file_ = std::make_shared<FileSource>(filePath);
        } catch (const FileError& error) {
            plan.fileProblem_ = QuotedPath(filePath) + ": " + error.Reason() + ".";
            plan.refusal_ = Refused(Failed::File, ApplyFailedMessage(error));
            return;
        }
        plan.firstCheck_ = CheckFileAgainst(job, *plan.file_);
        if (plan.firstCheck_->refusal && plan.firstCheck_->refusal->result == Status::Cancelled) {
            // Stopped half-way: nothing of the file is known, and nothing is lent to a later plan.
            plan.refusal_ = plan.firstCheck_->refusal;
            plan.firstCheck_.reset();
            return;
        }
    }
    if (request.toConvertedCopy) {
        if (auto refusal = PlanConvertedCopy(plan, job)) {
            plan.refusal_ = std::move(*refusal);
            return;
        }
    }
    FileCheck& check = *plan.firstCheck_;
    if (check.failed) {
        plan.failedCheck_ = check.failed->refusal;
        if (stack) plan.failedCheck_->refusal.words = StepPrefix(0, count, first.path) + plan.failedCheck_->refusal.words;
    }
    if (check.refusal) {
        plan.refusal_ = *check.refusal;
        if (stack) plan.refusal_->refusal.words = StepPrefix(0, count, first.path) + plan.refusal_->refusal.words;
        return;
    }
    if (!request.outputLater) {
        if (auto refusal = CheckRoom(plan, plan.outputPath_)) plan.refusal_ = std::move(*refusal);
    }
}

void PlanDisc(ApplyPlan& plan) {
    const ApplyRequest& request = plan.request_;
    DiscApplyJob job{plan.readPatches_.front(), plan.filePath_, request.disc->parentPath, request.disc->track,
                     request.disc->merged, {}};
    job.stop = request.stop;
    job.nameWords = request.disc->nameWords;
    for (const ResolvedInput& patch : plan.patchInputs_) {
        if (!patch.archivePath.empty()) job.otherInputs.push_back(patch.archivePath);
    }
    plan.disc_ = std::make_shared<DiscApplyPlan>(PlanDiscApply(job));
    plan.discStamps_.clear();
    for (const std::string& input : plan.disc_->inputs) plan.discStamps_.push_back(ApplyPlan::StampOf(input));
    plan.refusal_ = plan.disc_->refusal;
    plan.failedCheck_ = plan.disc_->failedCheck;
}

std::optional<Refusal> SetPlanOutput(ApplyPlan& plan, const std::string& outputPath) {
    if (plan.refusal_) return plan.refusal_->refusal;
    // A disc's new set is checked as it is written, when its files are named.
    if (plan.disc_) {
        plan.outputPath_ = outputPath;
        plan.request_.output = outputPath;
        plan.request_.outputLater = false;
        return std::nullopt;
    }
    auto refusal = CheckOutputFiles(plan.patches_, plan.filePath_, outputPath, true);
    if (!refusal) refusal = CheckRoom(plan, outputPath);
    // A refused output leaves the plan as it was, for another choice.
    if (refusal) return refusal->refusal;
    plan.outputPath_ = outputPath;
    plan.request_.output = outputPath;
    plan.request_.outputLater = false;
    return std::nullopt;
}

StackRun RunPlanInMemory(ApplyPlan& plan, const ApplyRun& run) {
    StackRun result;
    result.outcome = ApplyOutcome{};
    if (auto stop = plan.Stop(run.ignoreChecksum)) {
        result.outcome = *stop;
        return result;
    }
    // A disc is a set of files, patched into a new set: never one file's bytes in memory.
    if (plan.disc_) {
        result.outcome = Refused(Failed::Path, QuotedPath(plan.request_.file) + DISC_IN_MEMORY_TEXT);
        return result;
    }
    const std::string& filePath = plan.filePath_;
    // Read a piece at a time, so that a plan asked to stop stops soon.
    constexpr std::size_t READ_PIECE = std::size_t{16} << 20;
    try {
        if (plan.file_) {
            result.result.resize(static_cast<std::size_t>(plan.file_->Size()));
            for (std::size_t at = 0; at < result.result.size();) {
                if (plan.request_.stop.stop_requested()) {
                    result.outcome = Cancelled();
                    result.result.clear();
                    return result;
                }
                const std::size_t got = plan.file_->ReadAt(
                    at, result.result.data() + at, std::min(READ_PIECE, result.result.size() - at));
                if (got == 0) throw FileError(filePath, "it became shorter while it was read");
                at += got;
            }
        } else {
            result.result = ReadWholeFile(filePath);
        }
    } catch (const FileError& error) {
        result.outcome = Refused(Failed::File, ApplyFailedMessage(error));
        return result;
    }
    const std::size_t count = plan.patches_.size();
    for (std::size_t step = 0; step < count; ++step) {
        const PlannedPatch& patch = plan.patches_[step];
        const auto refuse = [&](Refusal why) {
            if (count > 1) why.words = StepPrefix(step, count, patch.path) + why.words;
            result.outcome = Refused(std::move(why));
            result.result.clear();
            return result;
        };
        std::string next;
        if (patch.kind == PatchKind::Quibo) {
            if (patch.quibo.problem) return refuse({Failed::Patch, DescribeEntryProblem(*patch.quibo.problem)});
            next = result.result;
            ApplyWrites(next, patch.quibo.writes);
        } else {
            const BytePatchJob job = JobOf(patch, StepFileName(filePath, step), {}, run.ignoreChecksum,
                                           plan.request_.behindHeader && step == 0);
            const MemorySource source(result.result);
            FileCheck check = step == 0 && plan.firstCheck_ ? *plan.firstCheck_ : CheckFileAgainst(job, source);
            if (check.refusal) return refuse(check.refusal->refusal);
            if (!run.ignoreChecksum && check.failed) return refuse(check.failed->refusal.refusal);
            StepApply applied = ApplyStepInMemory(job, check, source, run.progress);
            if (applied.stopped) {
                if (applied.stopped->result == Status::Cancelled) {
                    result.outcome = *applied.stopped;
                    result.result.clear();
                    return result;
                }
                return refuse(applied.stopped->refusal);
            }
            next = std::move(applied.bytes);
            for (const std::string& note : check.outcome.notes) {
                result.outcome.notes.push_back(count > 1 ? StepPrefix(step, count, patch.path) + note : note);
            }
        }
        AddStepChanges(result, result.result, next);
        result.result = std::move(next);
    }
    return result;
}

namespace {

// What follows every apply: the members named as the user knows them, the
// file written said where the user did not choose it, then the steps on the
// written file.
ApplyOutcome Finished(const ApplyPlan& plan, ApplyOutcome outcome, const ApplyRun& run) {
    outcome.refusal.words = plan.Named(std::move(outcome.refusal.words));
    for (std::string& note : outcome.notes) note = plan.Named(std::move(note));
    if (outcome.result != Status::Done) return outcome;
    // A disc's result is its new set, named by its sheet, which no console step is for.
    if (plan.Disc()) return outcome;
    if (plan.FileFromArchive() || plan.Request().toConvertedCopy) {
        outcome.resultPath = plan.OutputPath();
        if (plan.Request().output.empty()) outcome.notes.push_back("The patched file is " + QuotedPath(plan.OutputPath()) + ".");
    } else {
        outcome.resultPath = AppliedResultPath(plan.Request().file, plan.Request().output);
    }
    for (const AfterApplyStep& step : run.after) step(outcome, outcome.resultPath);
    return outcome;
}

ApplyOutcome StreamApply(ApplyPlan& plan, const ApplyRun& run, FileCheck check, const ByteSource& file) {
    const PlannedPatch& patch = plan.Patches().front();
    const std::string& output = plan.OutputPath().empty() ? plan.FilePath() : plan.OutputPath();
    BytePatchJob job = JobOf(patch, plan.FilePath(), plan.OutputPath(), run.ignoreChecksum, plan.Request().behindHeader);
    try {
        // The temporary file goes away unless Commit renames it.
        FileSink sink(output);
        // A result made from a converted copy goes back into the file's form on its way.
        std::optional<RestoringSink> restoring;
        if (plan.Restore()) restoring.emplace(sink, *plan.Restore());
        ByteSink& out = restoring ? static_cast<ByteSink&>(*restoring) : sink;
        const std::optional<ByteRanges> places = run.filter ? PlannedWrites(job, check, run.filter.joinGap) : std::nullopt;
        const std::unique_ptr<OutputFilter> filter = run.filter ? run.filter.stream(FilterInput{out, file, places}) : nullptr;
        ByteSink& into = filter ? static_cast<ByteSink&>(*filter) : out;
        if (auto stopped = ApplyCheckedInto(job, check, file, into, run.progress)) return *stopped;
        if (filter) {
            filter->Finish();
            filter->AddNotes(check.outcome.notes);
        }
        if (restoring) restoring->Finish();
        // A Cancel pressed while the result was checked still writes nothing.
        const auto written = static_cast<std::int64_t>(sink.Written());
        if (run.progress && !run.progress(written, written)) return Cancelled();
        sink.Commit();
    } catch (const FileError& error) {
        return Refused(WriteFailure(error, output));
    }
    return check.outcome;
}

ApplyOutcome QuiboApply(const ApplyPlan& plan, const ApplyRun& run) {
    const PlannedPatch& patch = plan.Patches().front();
    const std::string& filePath = plan.FilePath();
    const std::string& outputPath = plan.OutputPath();
    ApplyOutcome outcome;
    try {
        // The filter's own writes go after the patch's, into the same edit.
        std::vector<PatchWrite> amended;
        if (run.filter.amend) {
            amended = patch.quibo.writes;
            run.filter.amend(FileSource(filePath), amended, outcome.notes);
        }
        const std::vector<PatchWrite>& writes = run.filter.amend ? amended : patch.quibo.writes;
        if (outputPath.empty() || SameFile(outputPath, filePath)) {
            // The file's flush began when the plan read the patch (and again
            // here for a plan whose output was chosen later): it is flushed
            // before the edit ends.
            StartFlushing(filePath);
            WritePatchBytes(filePath, writes);
        } else {
            std::string bytes = ReadWholeFile(filePath);
            ApplyWrites(bytes, writes);
            WriteFileReplacing(outputPath, bytes);
        }
    } catch (const FileError& error) {
        return Refused(WriteFailure(error, outputPath.empty() ? filePath : outputPath));
    }
    return outcome;
}

// Writes a stack's result through the filter: it differs from the file only
// where some step changed it, at that same place, so the steps' changes
// together are where the filter looks. Throws FileError.
void WriteThroughFilter(const ApplyPlan& plan, const StackRun& stackRun, const ResultFilter& filter, ApplyOutcome& outcome) {
    ByteRanges changed;
    for (const ByteRanges& step : stackRun.changes) changed.insert(changed.end(), step.begin(), step.end());
    const std::optional<ByteRanges> places = MergedRanges(std::move(changed), filter.joinGap);
    const FileSource file(plan.FilePath());
    FileSink sink(plan.OutputPath().empty() ? plan.FilePath() : plan.OutputPath());
    const std::unique_ptr<OutputFilter> step = filter.stream(FilterInput{sink, file, places});
    step->Write(stackRun.result);
    step->Finish();
    step->AddNotes(outcome.notes);
    sink.Commit();
}

}  // namespace

ApplyOutcome WritePlanRun(ApplyPlan& plan, const StackRun& stackRun, const ApplyRun& run) {
    if (stackRun.outcome.result != Status::Done) return Finished(plan, stackRun.outcome, run);
    if (auto refusal = CheckOutputFiles(plan.Patches(), plan.FilePath(), plan.OutputPath(), true)) {
        return Finished(plan, *refusal, run);
    }
    ApplyOutcome outcome = stackRun.outcome;
    try {
        if (run.filter) {
            WriteThroughFilter(plan, stackRun, run.filter, outcome);
        } else {
            WriteFileReplacing(plan.OutputPath().empty() ? plan.FilePath() : plan.OutputPath(), stackRun.result);
        }
    } catch (const FileError& error) {
        return Finished(plan, Refused(WriteFailure(error, plan.OutputPath().empty() ? plan.FilePath() : plan.OutputPath())), run);
    }
    return Finished(plan, outcome, run);
}

ApplyOutcome ExecutePlan(ApplyPlan& plan, const ApplyRun& run) {
    // Once it is executed a plan runs to its end (or the run's Cancel): the
    // token only cut its planning short.
    plan.request_.stop = {};
    if (plan.disc_) {
        // A disc one of whose files changed since it was planned is planned again.
        bool changed = false;
        for (std::size_t i = 0; i < plan.disc_->inputs.size(); ++i) {
            changed = changed || ApplyPlan::StampOf(plan.disc_->inputs[i]) != plan.discStamps_[i];
        }
        if (changed && !plan.Stop(run.ignoreChecksum)) PlanDisc(plan);
        if (auto stop = plan.Stop(run.ignoreChecksum)) return Finished(plan, *stop, run);
        return Finished(plan, ExecuteDiscApply(*plan.disc_, plan.OutputPath(), run.ignoreChecksum, run.filter, run.progress),
                        run);
    }
    // A file changed since it was checked is checked again: what the plan
    // learned of it no longer holds.
    // The patches stay as they were read when they were chosen.
    if (!plan.Stop(run.ignoreChecksum) && ApplyPlan::StampOf(plan.FilePath()) != plan.stamp_) {
        plan.refusal_.reset();
        plan.failedCheck_.reset();
        plan.firstCheck_.reset();
        plan.copy_.reset();
        plan.form_.reset();
        plan.restore_.reset();
        plan.file_.reset();
        plan.fileProblem_.clear();
        PlanFile(plan, nullptr);
    }
    if (auto stop = plan.Stop(run.ignoreChecksum)) return Finished(plan, *stop, run);
    const PlannedPatch& first = plan.Patches().front();
    if (plan.Patches().size() > 1) {
        StackRun stackRun = RunPlanInMemory(plan, run);
        if (stackRun.outcome.result == Status::Done && run.overlaps) {
            std::vector<std::string> texts;
            for (const std::string& overlap : StackOverlapTexts(stackRun)) texts.push_back(plan.Named(overlap));
            if (!run.overlaps(texts)) return Cancelled();
        }
        return WritePlanRun(plan, stackRun, run);
    }
    if (first.kind == PatchKind::Quibo) return Finished(plan, QuiboApply(plan, run), run);
    // To the converted copy, the copy is read in the file's place.
    const ByteSource& from = plan.copy_ ? static_cast<const ByteSource&>(*plan.copy_) : *plan.file_;
    return Finished(plan, StreamApply(plan, run, *plan.FirstCheck(), from), run);
}

namespace {

// An apply of plain files, as a library caller asks for one.
ApplyOutcome ApplyFiles(const std::vector<std::string>& patchPaths, const std::string& filePath,
                        const std::string& outputPath, bool behindHeader, const ApplyRun& run) {
    ApplyRequest request{patchPaths, {}, filePath, outputPath, behindHeader};
    request.readArchives = false;
    ApplyPlan plan = PlanApply(request);
    return ExecutePlan(plan, run);
}

}  // namespace

ApplyOutcome ApplyPatchStack(const std::vector<std::string>& patchPaths, const std::string& filePath,
                             const std::string& outputPath, bool ignoreChecksum, const OverlapsHeard& goOn,
                             const WorkProgress& progress, bool behindHeader) {
    ApplyRun run;
    run.ignoreChecksum = ignoreChecksum;
    run.progress = progress;
    run.overlaps = goOn;
    return ApplyFiles(patchPaths, filePath, outputPath, behindHeader, run);
}

ApplyOutcome ApplyAnyPatch(const std::string& patchPath, const std::string& filePath, const std::string& outputPath,
                           bool ignoreChecksum, const WorkProgress& progress, const ResultFilter& filter) {
    ApplyRun run;
    run.ignoreChecksum = ignoreChecksum;
    run.progress = progress;
    run.filter = filter;
    return ApplyFiles({patchPath}, filePath, outputPath, false, run);
}

}  // namespace quibo

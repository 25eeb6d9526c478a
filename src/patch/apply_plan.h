// SPDX-License-Identifier: MIT
// Every apply, planned once and then executed, by the window and the CLI
// alike: the plan opens and checks the files once (the patches' kinds and
// bytes, archive members, the paths and their inodes, how the file stands to
// the first patch with its copier-header case, sizes, free space) and keeps
// what it learned; executing it applies a single patch streamed into a
// temporary file, a .qpt patch in place, a stack in memory written once, or
// a patch of a disc (a cue set, a CHD image) into a new set, then runs the
// steps that follow a written apply.
#pragma once

#include "archive/archive_input.h"
#include "patch/any_patch.h"
#include "patch/disc_apply.h"
#include "formats/file_streams.h"
#include "patch/patch_stack.h"
#include "patch/source_cure.h"
#include "qpt/qpt_apply.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quibo {

// What an apply is asked to do.
struct ApplyRequest {
    // The patches in the order they are applied; each a file, an archive
    // holding one patch, or ARCHIVE//MEMBER. Several are a stack.
    std::vector<std::string> patches;
    std::string member;  // the member of the one patch's archive (--member); empty: none named
    // The file to patch: a file, an archive holding one, or ARCHIVE//MEMBER.
    std::string file;
    // Where the result goes; empty: the file itself, or for a file out of an
    // archive a new file beside the archive under the member's name.
    std::string output;
    bool behindHeader = false;  // the first patch goes behind a 512-byte copier header
    // The output is chosen once the file is known to be the right one
    // (SetPlanOutput checks it then): the plan checks only what it reads.
    bool outputLater = false;
    // Whether a patch or the file named as an archive (or ARCHIVE//MEMBER) is
    // read out of it; false: every path is a plain file (a window that has
    // unpacked its members already, ApplyAnyPatch).
    bool readArchives = true;
    // Header skippers (a DAT library's) that a wrong file's other forms are
    // tried with, besides the built-in ones; kept while the plan lives, which
    // checks the file again when it has changed.
    std::shared_ptr<const std::vector<Skipper>> skippers = nullptr;
    // The file is the first patch's file in another form (the check's
    // FileCheck::form): the patch is applied to the converted copy, a view of
    // the file, and the result written as a new file, never the file itself
    // (unless named, beside it under the patch's name), in the file's form
    // unless `cured` says otherwise. A file that is the patch's file as it is
    // gets the usual apply into a new file. One patch only, not a .qpt.
    bool toConvertedCopy = false;
    CuredForm cured = CuredForm::AsTheFile;
    // Looked at between the pieces of the file's sums and of reading it into
    // memory: asked to stop (a match line the user has moved on from), the
    // plan ends early as a cancel. Executing the plan no longer looks at it.
    std::stop_token stop = {};
    // The file is a disc (as IsPatchableDiscPath takes it: a cue set, a
    // folder or an archive holding one, a CHD image), read as a disc and
    // never changed: the one patch is matched against each track and the
    // merged image, or applied to the part named, and the result is a new
    // set at the output (a .cue, or a folder). One patch only.
    struct Disc {
        std::string parentPath;   // the parent of a child CHD; empty: none
        std::optional<int> track; // apply to this track, whatever the checks say
        bool merged = false;      // apply to the disc as one file, whatever the checks say
        NamePartWords nameWords = {};  // how a refusal that cannot tell says to name the part
    };
    std::optional<Disc> disc = std::nullopt;
};

// A step that follows a written apply, on the file written (`resultPath`),
// adding its words to the outcome's notes: the console checksums set.
using AfterApplyStep = std::function<void(ApplyOutcome& outcome, const std::string& resultPath)>;

// How a plan is executed: what the user allows and asks beside the apply.
struct ApplyRun {
    // Go on past a failed size or checksum check, as asked (--ignore-checksum,
    // "Apply even if the checks fail"); the notes say what was ignored.
    bool ignoreChecksum = false;
    WorkProgress progress = {};
    // A stack: hears the stretches two patches both change before anything
    // is written, and stops the apply as a cancel by returning false.
    OverlapsHeard overlaps = {};
    // Steps on the way out and after: a filter the result passes through (a
    // disc's sector checks kept), whatever the patches' kinds, and the steps
    // on the written file, in order.
    ResultFilter filter = {};
    std::vector<AfterApplyStep> after = {};
};

// One patch of a plan, read once.
struct PlannedPatch {
    std::string path;   // the path it is read by (a member's unpacked file)
    PatchKind kind = PatchKind::Unknown;
    std::string bytes;  // a kind applied through its format: the patch
    CheckedPatch quibo; // a .qpt patch: its checked entries, as its reader finds them
};

// An apply planned: refused, or ready to execute. Holds the files it opened
// (an archive's members stay unpacked while it lives).
class ApplyPlan {
public:
    // Why the apply cannot go on whatever the user allows, or nothing.
    const std::optional<ApplyOutcome>& Refusal() const { return refusal_; }
    // The first check the file failed that ignoreChecksum applies over, or nothing.
    const std::optional<ApplyOutcome>& FailedCheck() const { return failedCheck_; }
    // What stops an apply: the refusal or the failed check, whichever came
    // first; with `ignoreChecksum`, only the refusal.
    std::optional<ApplyOutcome> Stop(bool ignoreChecksum) const;
    // Whether the planning was asked to stop (ApplyRequest::stop) and ended
    // early: nothing it holds tells how the file stands.
    bool WasCancelled() const { return refusal_ && refusal_->result == Status::Cancelled; }

    const ApplyRequest& Request() const { return request_; }
    const std::vector<PlannedPatch>& Patches() const { return patches_; }
    // The first patch's check against the file (its kind applied through a format).
    const std::optional<FileCheck>& FirstCheck() const { return firstCheck_; }
    // The path the file to patch is read by, and where the result goes.
    const std::string& FilePath() const { return filePath_; }
    const std::string& OutputPath() const { return outputPath_; }
    // The size of the file to patch, as the plan read it (0 when it did not open it).
    std::uint64_t FileSize() const { return file_ ? file_->Size() : 0; }
    // `text` naming each archive member as the user knows it (ARCHIVE//MEMBER).
    std::string Named(std::string text) const;
    // Whether the file to patch came out of an archive (its result goes beside it).
    bool FileFromArchive() const { return imageInput_.fromArchive; }
    // Why the file to patch could not be opened, "\"game.sfc\": REASON.", when that refused the plan.
    const std::string& FileProblem() const { return fileProblem_; }
    // The form the patch is applied in, of a plan to the converted copy; nothing otherwise.
    const SourceForm* ConvertedForm() const { return form_.get(); }
    // How its result goes back into the file's form on its way to the output; nothing: as the patch makes it.
    const std::optional<RestorePlan>& Restore() const { return restore_; }
    // Of a plan for a disc: what it found (the part the patch is for, the
    // sectors it writes there); nothing for any other plan.
    const DiscApplyPlan* Disc() const { return disc_.get(); }

private:
    friend ApplyPlan PlanApply(const ApplyRequest& request, const ApplyPlan* earlier);
    friend void PlanFile(ApplyPlan& plan, const ApplyPlan* earlier);
    friend std::optional<quibo::Refusal> SetPlanOutput(ApplyPlan& plan, const std::string& outputPath);
    friend StackRun RunPlanInMemory(ApplyPlan& plan, const ApplyRun& run);
    friend ApplyOutcome ExecutePlan(ApplyPlan& plan, const ApplyRun& run);
    friend ApplyOutcome WritePlanRun(ApplyPlan& plan, const StackRun& stackRun, const ApplyRun& run);
    friend std::optional<ApplyOutcome> PlanConvertedCopy(ApplyPlan& plan, const BytePatchJob& job);
    friend void PlanDisc(ApplyPlan& plan);

    ApplyRequest request_;
    std::optional<ApplyOutcome> refusal_;
    std::optional<ApplyOutcome> failedCheck_;
    std::vector<PlannedPatch> patches_;
    std::optional<FileCheck> firstCheck_;
    std::shared_ptr<FileSource> file_;  // opened once, for the first patch's check and a streamed apply
    // To the converted copy: its form and the copy, a view of file_ (held
    // apart, so that a plan that moves keeps them where the view finds them),
    // and how the result is written back in the file's form.
    std::shared_ptr<const SourceForm> form_;
    std::shared_ptr<const VariantSource> copy_;
    std::optional<RestorePlan> restore_;
    // The file as it was when it was checked: a file changed since is planned again.
    struct Stamp {
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = -1, seconds = 0, nanoseconds = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp_;
    static Stamp StampOf(const std::string& path);
    // A disc, planned by its own half of the front, and its files as they were then.
    std::shared_ptr<DiscApplyPlan> disc_;
    std::vector<Stamp> discStamps_;
    std::string filePath_, outputPath_, fileProblem_;
    std::vector<std::string> readPatches_;  // the paths the patches are read by
    // The archives the inputs came out of, their members unpacked while the plan lives.
    std::vector<ResolvedInput> patchInputs_;
    ResolvedInput imageInput_;
};

// Plans the apply: every file opened and checked once, nothing written.
// `earlier`, a plan of the same first patch and file (the window's match
// line), lends its check of the file when the file has not changed since.
// Never throws.
ApplyPlan PlanApply(const ApplyRequest& request, const ApplyPlan* earlier = nullptr);

// Sets where the result of a planned apply goes, chosen after the plan was
// made (the window asks once the file is known to be the right one), and
// checks it as the plan would have: the refusal, or nothing.
std::optional<Refusal> SetPlanOutput(ApplyPlan& plan, const std::string& outputPath);

// Runs the plan's patches in memory, each to what the one before made, the
// first from the plan's check: the bytes they make and where each changed
// them; a disc's plan is refused (a set is never held as one file's bytes).
// Writes nothing. Never throws.
StackRun RunPlanInMemory(ApplyPlan& plan, const ApplyRun& run = {});

// Executes the plan: a refused plan, or one whose check failed unless
// `run.ignoreChecksum`, gives its refusal; a file changed since it was
// planned is planned again. A disc's new set passes its patched part through
// `run.filter`; it is no console's image, so the steps after are not run on
// it. Never throws.
ApplyOutcome ExecutePlan(ApplyPlan& plan, const ApplyRun& run = {});

// Writes what RunPlanInMemory made once, through a temporary file, to the
// plan's output, then runs the steps after. Never throws.
ApplyOutcome WritePlanRun(ApplyPlan& plan, const StackRun& stackRun, const ApplyRun& run = {});

// The apply of one patch file of any kind to a file, planned and executed.
// A .qpt patch (or a file of no known kind, which the .qpt reader judges)
// writes its bytes into `filePath` in place, or into a copy at `outputPath`;
// every other kind is streamed into a temporary file. Never throws.
ApplyOutcome ApplyAnyPatch(const std::string& patchPath, const std::string& filePath, const std::string& outputPath,
                           bool ignoreChecksum, const WorkProgress& progress = {}, const ResultFilter& filter = {});

// The same for patches applied in a row, `goOn` hearing their overlaps (ApplyRun::overlaps).
ApplyOutcome ApplyPatchStack(const std::vector<std::string>& patchPaths, const std::string& filePath,
                             const std::string& outputPath, bool ignoreChecksum, const OverlapsHeard& goOn = {},
                             const WorkProgress& progress = {}, bool behindHeader = false);

}  // namespace quibo

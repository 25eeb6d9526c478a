// SPDX-License-Identifier: MIT
#include "patch/patch_merge.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "patch/apply_plan.h"
#include "formats/file_streams.h"
#include "qpt/qpt_make.h"

namespace quibo {

MakeOutcome MergePatchStack(const std::vector<std::string>& patchPaths, const std::string& sourcePath,
                            const std::string& mergedPath, const WorkProgress& progress) {
    const auto refused = [](Failed what, std::string words) {
        return MakeOutcome{Status::Refused, {what, std::move(words)}, {}};
    };
    std::string head;
    try {
        head = ReadFirstBytes(sourcePath, PATCH_KIND_BYTES);
    } catch (const FileError& error) {
        return refused(Failed::File, MakeFailedMessage(error));
    }
    const FormatRow* row = MakeRowOfName(mergedPath, head);
    if (row == nullptr || row->format == nullptr || row->kind == PatchKind::Quibo) {
        return refused(Failed::Path, QuotedPath(mergedPath) + " does not name a kind of patch Quibo makes by merging: end it in " +
                                         RowExtensionList(WithoutQuibo(MakeableRows())) + ".");
    }
    for (const std::string& patchPath : patchPaths) {
        if (patchPath == mergedPath || IsSameFile(patchPath, mergedPath)) {
            return refused(Failed::Path, QuotedPath(mergedPath) + " is one of the patches: choose another name for the merged one.");
        }
    }
    if (mergedPath == sourcePath || IsSameFile(sourcePath, mergedPath)) {
        return refused(Failed::Path, QuotedPath(mergedPath) + " is the file the patches are applied to: choose another name "
                                     "for the merged patch.");
    }
    ApplyPlan plan = PlanApply(ApplyRequest{patchPaths, {}, sourcePath, {}, false});
    ApplyRun steps;
    steps.progress = progress;
    StackRun run = RunPlanInMemory(plan, steps);
    if (run.outcome.result == Status::Cancelled) return MakeOutcome{Status::Cancelled, {}, {}};
    if (run.outcome.result != Status::Done) return MakeOutcome{Status::Refused, run.outcome.refusal, {}};
    try {
        // The original is read where the maker asks (a maker that compares
        // whole files views it whole), and the patch goes straight to a
        // temporary file beside its name as it is made: besides the two
        // files, memory holds only what the maker itself needs.
        const FileSource source(sourcePath);
        if (auto problem = row->format->RefuseMakeSizes(source.Size(), run.result.size())) return refused(Failed::Room, *problem);
        FormatMakeOptions options;
        options.sourceName = FileNameOf(sourcePath);
        options.targetName = FileNameOf(mergedPath);
        FileSink patch(mergedPath);
        const FormatMakeResult made = row->format->Make(source, MemorySource(run.result), patch, options, progress);
        if (made.status == Status::Refused) return MakeOutcome{Status::Refused, made.refusal, {}};
        if (made.status == Status::Cancelled) return MakeOutcome{Status::Cancelled, {}, {}};
        patch.Commit();
    } catch (const FileError& error) {
        return refused(error.Path() == mergedPath ? Failed::Write : Failed::File, MakeFailedMessage(error));
    }
    return MakeOutcome{};
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "patch/after_apply.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "console/ra_hash.h"

namespace quibo {

std::string AppliedResultPath(const std::string& filePath, const std::string& outputPath) {
    return outputPath.empty() ? filePath : outputPath;
}

std::string AfterApplyFixNote(const std::string& path, const ChecksumFix& fix) {
    const std::string file = QuotedPath(path);
    std::string note;
    switch (fix.result) {
        case ChecksumFix::Result::Fixed:
            note = "The checksums of " + file + " (" + fix.system + ") were set: ";
            for (std::size_t i = 0; i < fix.changes.size(); ++i) note += (i == 0 ? "" : ", ") + fix.changes[i];
            note += ".";
            break;
        case ChecksumFix::Result::AlreadyRight:
            note = "The checksums of " + file + " (" + fix.system + ") already hold; none was changed.";
            break;
        case ChecksumFix::Result::NothingToFix:
            note = file + " (" + fix.system + ") has no checksum Quibo can set, so none was changed.";
            break;
        case ChecksumFix::Result::NameOnly:
            return file + " is named as a " + fix.system + " image, but its content shows no mark of one, so no "
                   "checksum was set.";
        case ChecksumFix::Result::NoSystem:
            return file + " is an image of no system Quibo knows, so no checksum was set.";
    }
    for (const std::string& line : fix.left) note += " Left as it is: " + line + ".";
    return note;
}

void FixChecksumsAfterApply(ApplyOutcome& outcome, const std::string& resultPath) {
    if (outcome.result != Status::Done) return;
    try {
        outcome.notes.push_back(AfterApplyFixNote(resultPath, FixConsoleChecksums(resultPath)));
    } catch (const FileError& error) {
        outcome.notes.push_back(ConsoleFixFailedMessage(error) + " The patch itself was applied.");
    }
}

ResultPreview PreviewResult(std::string_view result, std::string_view name) {
    const MemorySource source(result);
    ResultPreview preview;
    preview.fix = PlanChecksumFix(source, name);
    const auto image = RecogniseConsole(source, name);
    preview.raHash = image ? RaHashText(RaHashOf(image->row->ra, source, image->bid.layout)) : std::string();
    return preview;
}

std::string ResultPreviewText(const ResultPreview& preview, bool fixAsked) {
    const ChecksumFix& fix = preview.fix;
    std::string text = "Result: ";
    const auto joined = [&fix] {
        std::string list;
        for (std::size_t i = 0; i < fix.changes.size(); ++i) list += (i == 0 ? "" : ", ") + fix.changes[i];
        return list;
    };
    switch (fix.result) {
        case ChecksumFix::Result::NoSystem: return text + "of no system Quibo knows.";
        case ChecksumFix::Result::NameOnly: return text + "named as a " + fix.system + " image, but with no mark of one.";
        case ChecksumFix::Result::NothingToFix: text += fix.system + "; it has no checksum Quibo can set."; break;
        case ChecksumFix::Result::AlreadyRight:
            text += fix.system + (fixAsked ? "; its checksums will hold, so the fix changes nothing." : "; its checksums will hold.");
            break;
        case ChecksumFix::Result::Fixed:
            text += fix.system + (fixAsked ? "; the fix will set " + joined() + "."
                                           : "; its checksums will not hold: the fix would set " + joined() + ".");
            break;
    }
    if (!preview.raHash.empty()) text += " RA hash: " + preview.raHash + ".";
    return text;
}

}  // namespace quibo

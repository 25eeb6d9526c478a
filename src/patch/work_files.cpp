// SPDX-License-Identifier: MIT
#include "patch/work_files.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/number_text.h"
#include "formats/format_table.h"
#include "formats/ips.h"
#include "formats/patch_limits.h"
#include "qpt/qpt_apply.h"
#include "qpt/qpt_make.h"

#include <unistd.h>

namespace quibo {

std::string UnusablePatchFileMessage(const std::string& patchPath, const std::string& reason) {
    return "The patch " + QuotedPath(patchPath) + " cannot be read: " + reason + ".";
}

std::optional<Refusal> RefuseApplyFiles(const std::string& patchPath, const std::string& filePath,
                                            const std::string& outputPath) {
    try {
        CheckInputFile(patchPath);
    } catch (const FileError& error) {
        return Refusal{Failed::Patch, UnusablePatchFileMessage(patchPath, error.Reason())};
    }
    // The size rule waits for the patch's kind: only some kinds build in memory.
    return RefuseFilesForPatchBytes(patchPath, filePath, outputPath, false);
}

std::optional<Refusal> RefuseFilesForPatchBytes(const std::string& patchPath, const std::string& filePath,
                                                    const std::string& outputPath, bool builtInMemory) {
    const std::string& output = outputPath.empty() ? filePath : outputPath;
    if (output == patchPath || IsSameFile(output, patchPath)) {
        return Refusal{Failed::Path, QuotedPath(output) + " is the patch itself: choose another name for the patched file."};
    }
    try {
        // A missing file to patch is named once the patch has been judged, as it always was.
        if (!filePath.empty() && ::access(filePath.c_str(), F_OK) == 0) {
            try {
                CheckInputFile(filePath);
            } catch (const FileError& error) {
                return Refusal{Failed::File, ApplyFailedMessage(error)};
            }
            const auto size = static_cast<std::uint64_t>(FileLength(filePath));
            if (builtInMemory && size > MAX_IN_MEMORY_APPLY_FILE) {
                return Refusal{Failed::Room, QuotedPath(filePath) + " is " + GroupedNumber(static_cast<std::int64_t>(size)) +
                                                 " bytes long, more than the " +
                                                 GroupedNumber(static_cast<std::int64_t>(MAX_IN_MEMORY_APPLY_FILE)) +
                                                 " bytes a patch of this kind is applied to."};
            }
        }
        CheckOutputFile(output);
    } catch (const FileError& error) {
        return Refusal{Failed::Path, ApplyFailedMessage(error)};
    }
    return std::nullopt;
}

std::optional<Refusal> RefuseMakeFiles(PatchKind kind, const std::string& originalPath,
                                           const std::string& modifiedPath, const std::string& patchPath) {
    try {
        CheckInputFile(originalPath);
        CheckInputFile(modifiedPath);
    } catch (const FileError& error) {
        return Refusal{Failed::File, MakeFailedMessage(error)};
    }
    try {
        CheckOutputIsNotAnInput(patchPath, {originalPath, modifiedPath});
        const auto original = static_cast<std::uint64_t>(FileLength(originalPath));
        const auto modified = static_cast<std::uint64_t>(FileLength(modifiedPath));
        const FormatRow* row = FormatRowOf(kind);
        if (row != nullptr && row->format != nullptr) {
            if (auto problem = row->format->RefuseMakeSizes(original, modified)) return Refusal{Failed::Room, *problem};
        }
    } catch (const FileError& error) {
        return Refusal{Failed::Path, MakeFailedMessage(error)};
    }
    return std::nullopt;
}

std::optional<Refusal> RefuseConvertFiles(const std::string& inPath, const std::string& outPath) {
    try {
        CheckInputFile(inPath);
    } catch (const FileError& error) {
        return Refusal{Failed::Patch, UnusablePatchFileMessage(inPath, error.Reason())};
    }
    try {
        CheckOutputIsNotAnInput(outPath, {inPath});
    } catch (const FileError& error) {
        return Refusal{Failed::Path, "The converted patch could not be written to " + QuotedPath(error.Path()) + ": " +
                                         error.Reason() + "."};
    }
    return std::nullopt;
}

std::optional<Refusal> RefusePatchingChdBytes(const std::string& filePath) {
    try {
        CheckInputFile(filePath);
        const std::string head = ReadFirstBytes(filePath, PATCH_KIND_BYTES);
        const FormatRow* row = RecogniseFormat(head, head);
        if (row == nullptr || row->kind != PatchKind::Chd) return std::nullopt;
    } catch (const FileError&) {
        return std::nullopt;
    }
    return Refusal{Failed::File, QuotedPath(filePath) + " is a CHD image, which a patch never changes: its CD is patched "
                                                     "into a new BIN/CUE set (quibo-cli apply PATCH IMAGE --output OUT.cue)."};
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "patch/archive_patches.h"

#include "common/bytes.h"
#include "common/number_text.h"
#include "patch/after_apply.h"
#include "qpt/qpt_make.h"

#include <algorithm>
#include <filesystem>
#include <variant>

namespace quibo {
std::string MemberNeedsText(const std::string& archivePath, const ArchiveMember& member) {
    if (!member.IsPatch() || member.row->format == nullptr || member.size > MAX_NEEDS_READ) return {};
    const ArchiveRead read = ReadArchiveFileMember(archivePath, member.name, MAX_NEEDS_READ);
    if (!read.problem.empty()) return "cannot be read";
    const auto described = member.row->format->Describe(read.bytes);
    if (const auto* defect = std::get_if<std::string>(&described)) return "not usable: " + *defect;
    const PatchNeeds& needs = std::get<PatchFacts>(described).needs;
    std::string text;
    if (needs.sourceSize) text = "a file of " + GroupedNumber(static_cast<std::int64_t>(*needs.sourceSize)) + " bytes";
    if (needs.sourceCrc) text += (text.empty() ? "a file of CRC32 " : ", CRC32 ") + Crc32Text(*needs.sourceCrc);
    if (text.empty() && needs.otherChecks.empty()) return "nothing it can check";
    for (const std::string& check : needs.otherChecks) text += (text.empty() ? "" : ", ") + check;
    return text;
}


FilesToMake OpenFilesToMake(const std::string& originalPath, const std::string& modifiedPath) {
    FilesToMake files{OpenImageToRead(originalPath), {}, {}};
    if (!files.original.problem.empty()) {
        // The modified file is not read while the original is refused: nothing more would be said.
        files.problem = Refusal{Failed::File, files.original.problem};
        return files;
    }
    files.modified = OpenImageToRead(modifiedPath);
    if (!files.modified.problem.empty()) files.problem = Refusal{Failed::File, files.modified.problem};
    return files;
}

std::optional<std::string> FilesToMake::RefusePatchPath(const std::string& patchPath) const {
    // A patch written over the archive would lose every file in it, not only the one read.
    if (const auto problem = CheckPatchToWrite(original.onDisk, modified.onDisk, patchPath, {})) {
        return DescribeMakeProblem(*problem, original.displayName, modified.displayName, patchPath);
    }
    return std::nullopt;
}

void FilesToMake::NameFiles(FormatMakeOptions& options) const {
    const auto nameOf = [](const ImageToRead& image) {
        return image.memberName.empty() ? FileNameOf(image.displayName) : MemberFileName(image.memberName);
    };
    if (options.sourceName.empty()) options.sourceName = nameOf(original);
    if (options.targetName.empty()) options.targetName = nameOf(modified);
}

std::optional<Refusal> WithPatchPath(const std::string& path, const std::string& outputPath,
                                     const std::function<std::optional<Refusal>(const std::string&)>& use) {
    ResolvedInput patch = ResolvePatchInput(path);
    if (!patch.problem.empty()) return Refusal{Failed::Patch, patch.problem};
    if (!patch.fromArchive) return use(path);
    if (auto refused = RefuseArchiveOutput(outputPath, patch.archivePath, {})) return Refusal{Failed::Path, *refused};
    auto problem = use(patch.file->Path());
    if (problem) problem->words = patch.file->Named(std::move(problem->words));
    return problem;
}


}  // namespace quibo

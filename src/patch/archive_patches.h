// SPDX-License-Identifier: MIT
// Patches, and the files they are applied to or made of, named as archives or
// "ARCHIVE//MEMBER" (archive_input.h reads them out): applied, stacked, made
// and described, the members named as the user knows them.
#pragma once

#include "archive/archive_input.h"
#include "patch/any_patch.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quibo {

// What a patch member needs of the file it is applied to, for a member list:
// "a file of 1,048,576 bytes, CRC32 0A1B2C3D", "nothing it can check", or its
// defect; empty for a member that is no patch, or of a kind whose format
// cannot describe it yet. Reads the member (patches are small; at most
// MAX_NEEDS_READ bytes).
std::string MemberNeedsText(const std::string& archivePath, const ArchiveMember& member);
inline constexpr std::uint64_t MAX_NEEDS_READ = std::uint64_t{64} << 20;

// The original and the modified file of a make, each read as OpenImageToRead
// reads an image: a plain file where it stands, or an archive's one file to
// patch (or ARCHIVE//MEMBER) unpacked. The patch made of them is always
// a plain file, and neither of the files nor an archive holding one.
struct FilesToMake {
    ImageToRead original, modified;
    std::optional<Refusal> problem;  // either refused, naming its archive

    // `text` naming the members by their display names rather than by their temporary files.
    std::string Named(std::string text) const { return original.Named(modified.Named(std::move(text))); }
    // The refusal of `patchPath` as where the patch goes: one of the files, or an archive one came out of.
    std::optional<std::string> RefusePatchPath(const std::string& patchPath) const;
    // The names a format that stores them (xdelta) is given: the files' own names, a member's without its archive.
    void NameFiles(FormatMakeOptions& options) const;
};
FilesToMake OpenFilesToMake(const std::string& originalPath, const std::string& modifiedPath);

// Runs `use` on a path the patch can be read by: `path` itself, or a temporary
// file holding the archive member it names (the archive's one patch, or
// ARCHIVE//MEMBER). The refusal `use` returns names the member as
// ARCHIVE//MEMBER; a member that cannot be read, or `outputPath` (what `use`
// writes) naming the archive it comes out of, is the refusal `use` never sees.
std::optional<Refusal> WithPatchPath(const std::string& path, const std::string& outputPath,
                                     const std::function<std::optional<Refusal>(const std::string&)>& use);

}  // namespace quibo

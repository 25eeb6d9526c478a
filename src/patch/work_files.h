// SPDX-License-Identifier: MIT
// The files of an apply, a make or a convert checked before any work: inputs
// that are regular files, an output that is a regular file or new, and an
// output that is none of the files it is made from.
#pragma once

#include "common/refusal.h"
#include "formats/patch_kind.h"

#include <optional>
#include <string>

namespace quibo {

// Why the files of an apply cannot be used, or nothing.
// `outputPath` empty: the file itself is written (it may be the output).
std::optional<Refusal> RefuseApplyFiles(const std::string& patchPath, const std::string& filePath,
                                            const std::string& outputPath);

// RefuseApplyFiles for a patch already read: its file is not looked at,
// but the output may still not be it. For a kind whose result is
// `builtInMemory`, a file too large for that (MAX_IN_MEMORY_APPLY_FILE) is
// refused on its size; a streamed apply takes files of any size.
std::optional<Refusal> RefuseFilesForPatchBytes(const std::string& patchPath, const std::string& filePath,
                                                    const std::string& outputPath, bool builtInMemory);

// The same for making a patch of `kind` of two files, with the files' sizes
// checked against what the kind can hold before either is read.
std::optional<Refusal> RefuseMakeFiles(PatchKind kind, const std::string& originalPath,
                                           const std::string& modifiedPath, const std::string& patchPath);

// The same for converting a patch into another kind.
std::optional<Refusal> RefuseConvertFiles(const std::string& inPath, const std::string& outPath);

// Why the file at `filePath` may not be patched as the bytes it holds: it is
// a CHD image, whose CD is patched into a new set (ApplyPatchToChd). Nothing
// for any other file, or one that cannot be read (its apply says why).
std::optional<Refusal> RefusePatchingChdBytes(const std::string& filePath);

// "The patch "x.ips" cannot be read: cannot open (No such file or directory)."
std::string UnusablePatchFileMessage(const std::string& patchPath, const std::string& reason);

}  // namespace quibo

// SPDX-License-Identifier: MIT
// Steps that follow a written apply: setting the result's SNES checksum when
// asked, each adding its words to the apply's notes.
#pragma once

#include "patch/any_patch.h"

#include <string>

namespace quibo {

// The file an apply wrote: the output, or the file itself when none was named.
std::string AppliedResultPath(const std::string& filePath, const std::string& outputPath);

// When `outcome` is Applied and the file at `resultPath` has an SNES internal
// header, writes the checksum and complement the image calls for (nothing when
// they already hold); adds a note saying what was done, or why not. A failure
// to write them is a note as well: the patch itself was applied. Never throws.
void FixSnesChecksumAfterApply(ApplyOutcome& outcome, const std::string& resultPath);

}  // namespace quibo

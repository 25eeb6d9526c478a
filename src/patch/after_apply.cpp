// SPDX-License-Identifier: MIT
#include "patch/after_apply.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "snes/snes_header.h"
#include "snes/snes_image.h"

namespace quibo {

std::string AppliedResultPath(const std::string& filePath, const std::string& outputPath) {
    return outputPath.empty() ? filePath : outputPath;
}

void FixSnesChecksumAfterApply(ApplyOutcome& outcome, const std::string& resultPath) {
    if (outcome.result != ApplyOutcome::Result::Applied) return;
    try {
        const auto state = FixSnesChecksum(resultPath);
        if (!state) {
            outcome.notes.push_back(NoSnesHeaderText(resultPath) + ", so no SNES checksum was set.");
        } else if (state->valid) {
            outcome.notes.push_back("The SNES checksum of " + QuotedPath(resultPath) + " already holds (" +
                                    Hex4(state->computed) + "); nothing of it was changed.");
        } else {
            outcome.notes.push_back("The SNES checksum of " + QuotedPath(resultPath) + " was set: checksum " +
                                    Hex4(state->computed) + ", complement " +
                                    Hex4(SnesComplementOf(state->computed)) + ".");
        }
    } catch (const FileError& error) {
        outcome.notes.push_back(ChecksumFixFailedMessage(error) + " The patch itself was applied.");
    }
}

}  // namespace quibo

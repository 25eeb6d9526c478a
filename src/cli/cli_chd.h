// SPDX-License-Identifier: MIT
// What the verbs that read CHD images share: the --parent option and opening
// an image (and its parent) with the problem printed.
#pragma once

#include "dat/dat_library.h"
#include "disc/chd_image.h"
#include "nes/nes2_header.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quibo::cli {

// --parent PARENT: the parent CHD of a child CHD.
QCommandLineOption ChdParentOption();

// Opens the CHD at `path`, for a verb that writes, with the parent the option
// names; prints the refusal and gives nothing when it cannot, or, with `needsWhole`, when a
// child has no parent.
std::optional<std::unique_ptr<ChdImage>> OpenChdForVerb(const std::string& path, const QCommandLineParser& parser,
                                                        const QCommandLineOption& parentOption, bool needsWhole);

// What info says of a CHD image beside the sums of its file: its kind, the
// fields of its header and each CD track (its kind, length and sums, and with
// DATs its name), read once with every hunk and SHA-1 checked.
struct ChdDescription {
    std::string kind;
    std::vector<HeaderField> fields;
    std::string problem;  // a check that failed (the fields still stand), or why the image cannot be read
    bool opened = false;
};
ChdDescription DescribeChd(const std::string& path, const std::string& parentPath, const DatLibrary* dats);

}  // namespace quibo::cli

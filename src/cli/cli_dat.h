// SPDX-License-Identifier: MIT
// The DAT files quibo-cli's verbs name images from: --dat PATH, else the ones
// set in the windows, loaded through the cache.
#pragma once

#include "common/checksums.h"
#include "console/console_image.h"
#include "dat/dat_library.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <optional>
#include <string>
#include <vector>

namespace quibo::cli {

// --dat PATH, repeatable: a DAT file or a folder of them.
QCommandLineOption DatOption();

// The paths of --dat when given, else those of the DAT_PATHS_KEY setting.
std::vector<std::string> DatPaths(const QCommandLineParser& parser, const QCommandLineOption& datOption);

// Names on standard error each file that did not load, and each DAT's skipped entries.
void ReportDatProblems(const DatLibrary& library);

// The DATs DatPaths names, loaded through the cache, their problems reported;
// nothing when no DAT is named anywhere.
std::optional<DatLibrary> LoadDats(const QCommandLineParser& parser, const QCommandLineOption& datOption);

// The name info shows for the file at `path` whose sums it has: the first
// entry the file is (FirstMatchOfFile), or "not in the DATs"; and the file's
// form when the entry lists its image in another. Throws FileError.
struct InfoName {
    std::string name;
    ImageLayout form = ImageLayout::Plain;
};
InfoName NameForInfo(const DatLibrary& library, const std::string& path, const FileSums& sums);

}  // namespace quibo::cli

// SPDX-License-Identifier: MIT
// The DAT files quibo-cli's verbs name images from: --dat PATH, else the ones
// set in the windows, loaded through the cache.
#pragma once

#include "common/checksums.h"
#include "dat/dat_library.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <optional>
#include <string>

namespace quibo::cli {

// --dat PATH, repeatable: a DAT file or a folder of them.
QCommandLineOption DatOption();

// The DATs of --dat when given, else those of the DAT_PATHS_KEY setting; each
// file that did not load is named on standard error. Nothing when no DAT is
// named anywhere.
std::optional<DatLibrary> LoadDats(const QCommandLineParser& parser, const QCommandLineOption& datOption);

// The name info shows: the first entry the whole file or its image after its
// header is, or "not in the DATs".
std::string NameForInfo(const DatLibrary& library, const FileSums& sums);

}  // namespace quibo::cli

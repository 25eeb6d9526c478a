// SPDX-License-Identifier: MIT
// What a patch needs and makes, told before anything is written, and whether
// a given file is the one it is for: the applier's facts and `show --against`.
#pragma once

#include "common/byte_ranges.h"
#include "dat/dat_library.h"
#include "patch/source_diagnosis.h"

#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace quibo {

class ApplyPlan;

// How much of a patch its facts tell.
enum class FactDetail {
    Full,   // everything its format describes as well (records, windows, its own checksum): `show`
    Plain,  // what a user chooses a file by, each fact once, and the patch's own words: the applier
};

// What a patch's kind, checksums and records say about it, one "Label: value"
// a line: the kind, what it needs of a file, what it makes, the dump it was
// made for (with `dats`), where it writes, then what the format describes
// (Full), or only the patch's own words (Plain: title, author, metadata).
// `problem` is set instead when the patch cannot be read.
struct PatchFactList {
    std::vector<std::string> lines;
    ByteRanges writes;  // where it writes, when its records say
    std::string problem;
};
PatchFactList PatchFactLines(const std::string& patchPath, const DatLibrary* dats = nullptr,
                             FactDetail detail = FactDetail::Full);

// How a file stands to a patch.
enum class MatchResult {
    Matches,              // a checksum or the format's own check proves it
    MatchesBehindHeader,  // the image behind a 512-byte copier header is the file, and the header is kept
    AlreadyPatched,       // it is the file the patch makes
    DoesNotMatch,         // what the patch expects beside what the file is
    CannotTell,           // the patch carries no checksum; what its writes say
    Unreadable,           // the patch or the file cannot be read
};

struct MatchFacts {
    MatchResult result = MatchResult::CannotTell;
    std::string line;  // the user's words
    // The names the DATs give, when they are given: "this patch is for 'X
    // (USA)'; this file is 'X (Europe)'", or a line naming both alike.
    std::string names;
    // CannotTell: the patch's writes say it was made for a headerless image;
    // applying it behind the file's copier header is offered.
    bool offerBehindHeader = false;
    // For a raw disc image: how many sectors the patch writes and how many of
    // their checks would be set after it (SectorPlanText); empty for any other file.
    std::string sectors;
    // DoesNotMatch: the form of the file that is the patch's file (or what
    // it makes), which the line names; nothing when none is.
    std::optional<SourceForm> form;
};
MatchFacts MatchLine(const std::string& patchPath, const std::string& filePath, const DatLibrary* dats = nullptr);
// The same of an apply already planned (its first patch and its file), which
// it reads no further: the DATs name the file by the sums the plan took of it.
// `stop` is looked at while a dump a skipper finds is read for its name:
// asked to stop, the names are left out.
MatchFacts MatchLine(const ApplyPlan& plan, const DatLibrary* dats = nullptr, const std::stop_token& stop = {});

// The caption of the button that offers MatchFacts::offerBehindHeader's apply; "&" marks its access key.
inline constexpr char BEHIND_HEADER_OFFER_TEXT[] = "Apply it &behind the header";

}  // namespace quibo

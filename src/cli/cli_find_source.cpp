// SPDX-License-Identifier: MIT
// quibo-cli find-source: looks for the file a patch needs in folders and
// archives, in every form Quibo tries, and lists what it found best first.
#include "cli/cli_dat.h"
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/bytes.h"
#include "patch/any_patch.h"
#include "archive/archive_input.h"
#include "patch/find_source.h"
#include "common/refusal.h"

#include <algorithm>

namespace quibo::cli {
namespace {

constexpr char NOTHING_FOUND[] =
    "nothing in the folders given is the file this patch is for, in any form Quibo tries";

const char* RankText(FoundSource::Rank rank) {
    switch (rank) {
        case FoundSource::Rank::Exact: return "the file itself";
        case FoundSource::Rank::OtherForm: return "the file in another form";
        case FoundSource::Rank::DatNameOnly: return "another dump of the game, by the DATs";
    }
    return "";
}

}  // namespace

int FindSourceVerb(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption dat = DatOption();
    parser.addOption(dat);
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Looks in each DIR, its folders and the archives in them (zip, 7z, RAR, "
                                             "tar, gz), for the file PATCH is for: as it is, or in another form "
                                             "(another N64 byte order, a header on or off, padding cut or added, SMD "
                                             "interleave, a checksum a fixer set), on every core; a file whose size "
                                             "can be no such form is not read. With DAT files (--dat, or those set in "
                                             "Quibo's windows) the other dumps of the same game are listed too. What "
                                             "was found is listed best first (the file itself, then another form, "
                                             "then another dump), \"File:\", \"Found:\" and \"Says:\" lines with a blank "
                                             "line between, members named ARCHIVE//MEMBER. Exit 0 when the file or "
                                             "a form of it was found, 1 otherwise; files that cannot be read are named "
                                             "on standard error."),
                              {QStringLiteral("PATCH"), QStringLiteral("DIR")}, 0, true)) {
        return *done;
    }
    const QStringList args = parser.positionalArguments();
    const std::string patchArgument = ArgumentBytes(args[0]);
    std::vector<std::string> roots;
    for (qsizetype i = 1; i < args.size(); ++i) roots.push_back(ArgumentBytes(args[i]));
    const ResolvedInput patchInput = ResolvePatchInput(patchArgument);
    if (!patchInput.problem.empty()) {
        PrintError(ClosedWords(patchInput.problem));
        return EXIT_FAILED;
    }
    const std::string patchPath = patchInput.file ? patchInput.file->Path() : patchArgument;
    const std::optional<DatLibrary> dats = LoadDats(parser, dat);
    FindSourceOptions options;
    if (dats) {
        options.dats = &*dats;
        options.skippers = &dats->Skippers();
    }
    auto searched = FindSourceForPatch(patchPath, patchInput.file ? patchInput.displayName : patchArgument, roots, options);
    if (auto* refusal = std::get_if<std::string>(&searched)) {
        PrintError(ClosedWords(patchInput.file ? patchInput.file->Named(std::move(*refusal)) : *refusal));
        return EXIT_FAILED;
    }
    const FindSourceResult& result = std::get<FindSourceResult>(searched);
    for (std::size_t i = 0; i < result.found.size(); ++i) {
        const FoundSource& found = result.found[i];
        if (i > 0) PrintLine("");
        PrintLine("File: " + Field(found.name));
        PrintLine(std::string("Found: ") + RankText(found.rank));
        PrintLine("Says: " + Field(found.words));
    }
    for (const std::string& problem : result.problems) PrintError(problem);
    const bool usable = std::any_of(result.found.begin(), result.found.end(),
                                    [](const FoundSource& found) { return found.rank != FoundSource::Rank::DatNameOnly; });
    if (!usable) PrintError(NOTHING_FOUND);
    return usable ? EXIT_OK : EXIT_FAILED;
}

}  // namespace quibo::cli

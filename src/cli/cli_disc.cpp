// SPDX-License-Identifier: MIT
// quibo-cli cue and edc: CUE/BIN sets merged into one file or split into one
// file per track, and the sector checks of raw disc images listed and set right.
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/bytes.h"
#include "common/file_error.h"
#include "common/refusal.h"
#include "disc/disc_checks.h"
#include "disc/disc_forms.h"
#include "disc/msf.h"

#include <filesystem>

namespace quibo::cli {
namespace {

// "00:02:16 (LBA 16), track 1, "Game (Track 1).bin" sector 16: EDC, ECC"
std::string FaultLine(const DiscSet& set, const FaultySector& sector) {
    std::string line = MsfText(sector.lba + HEADER_ADDRESS_OFFSET) + " (LBA " + std::to_string(sector.lba) + ")";
    if (!set.cuePath.empty()) line += ", track " + std::to_string(sector.track);
    line += ", " + QuotedPath(FileNameOf(set.files[sector.file].path)) + " sector " + std::to_string(sector.sector) + ": " +
            SectorFaultText(sector.faults);
    return line;
}

// A verb that only reads says why it cannot; one that would write closes its refusal too.
std::optional<DiscSet> OpenForVerb(const std::string& path, bool writes) {
    DiscSetResult opened = OpenDiscImage(path);
    if (!opened.set) PrintError(Printable(writes ? ClosedWords(opened.problem) : opened.problem));
    return std::move(opened.set);
}

}  // namespace

int Edc(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption outputOption(
        QStringLiteral("output"), QStringLiteral("fix: write the mended image to OUT and leave IMAGE as it is."),
        QStringLiteral("OUT"));
    parser.addOption(outputOption);
    if (auto done = ParseVerb(
            parser, arguments,
            QStringLiteral(
                "check lists the raw 2352-byte data sectors of IMAGE (a .bin, or a .cue and the files it names) "
                "whose sync, header address, EDC or ECC (P and Q parity) is wrong, each with its time and LBA on "
                "the disc; it exits 0 when every sector holds and 1 when some do not. Audio tracks are not "
                "checked; an image without a cue sheet takes sectors without a sync as audio. fix sets those "
                "sectors right in place (under an undo journal), or in a copy OUT of a lone image; a sector "
                "whose mode byte is no data mode is listed and left."),
            {QStringLiteral("check|fix"), QStringLiteral("IMAGE")})) {
        return *done;
    }
    const QStringList args = parser.positionalArguments();
    const bool fix = args[0] == QLatin1String("fix");
    if (!fix && args[0] != QLatin1String("check")) {
        PrintError("the first argument must be check or fix, not \"" + Printable(ArgumentBytes(args[0])) + "\"");
        return EXIT_USAGE;
    }
    if (!fix && parser.isSet(outputOption)) {
        PrintError("--output goes with fix; see --help");
        return EXIT_USAGE;
    }
    const std::string path = ArgumentBytes(args[1]);
    const std::optional<DiscSet> set = OpenForVerb(path, fix);
    if (!set) return EXIT_FAILED;
    if (fix && parser.isSet(outputOption) && !set->cuePath.empty()) {
        PrintError("--output takes a lone image; the files of a cue set are mended in place; see --help");
        return EXIT_USAGE;
    }
    DiscCheckResult check;
    if (fix && !parser.isSet(outputOption)) {
        for (const DiscFile& file : set->files) {
            if (!RecoverBeforeChanging(file.path)) return EXIT_FAILED;
        }
    }
    try {
        check = CheckDiscSectors(*set);
    } catch (const FileError& error) {
        const std::string words = QuotedPath(error.Path()) + ": " + error.Reason() + ".";
        PrintError(Printable(fix ? ClosedWords(words) : words));
        return EXIT_FAILED;
    }
    for (const FaultySector& sector : check.faulty) PrintLine(Printable(FaultLine(*set, sector)));
    PrintLine("Sectors checked: " + std::to_string(check.checked));
    if (check.skipped > 0) PrintLine("Sectors without a sync, taken as audio: " + std::to_string(check.skipped));
    PrintLine("Sectors wrong: " + std::to_string(check.faulty.size()));
    if (!fix) return check.faulty.empty() ? EXIT_OK : EXIT_FAILED;

    DiscFixResult fixed;
    try {
        fixed = parser.isSet(outputOption) ? FixDiscImageInto(*set, check, ArgumentBytes(parser.value(outputOption)))
                                           : FixDiscSectorsInPlace(*set, check);
    } catch (const FileError& error) {
        PrintError(Printable(QuotedPath(error.Path()) + ": " + error.Reason() + "."));
        return EXIT_FAILED;
    }
    PrintLine("Sectors set right: " + std::to_string(fixed.fixed));
    if (fixed.left > 0) PrintLine("Sectors left as they were (no data mode): " + std::to_string(fixed.left));
    return fixed.left == 0 ? EXIT_OK : EXIT_FAILED;
}

int Cue(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption outputOption(
        QStringLiteral("output"), QStringLiteral("merge: the cue sheet to write; split: the folder to write into."),
        QStringLiteral("OUT"));
    parser.addOption(outputOption);
    if (auto done = ParseVerb(
            parser, arguments,
            QStringLiteral(
                "merge writes the set of CUE (a cue sheet and the files it names) as one image: the sheet OUT and "
                "OUT's name with .bin beside it. split writes it as one file per track into the folder OUT, named "
                "\"NAME (Track N).bin\" after the sheet, with the sheet NAME.cue. Index times are recomputed; the "
                "files hold byte for byte what the set holds. The input set is never changed."),
            {QStringLiteral("merge|split"), QStringLiteral("CUE")})) {
        return *done;
    }
    const QStringList args = parser.positionalArguments();
    const bool merge = args[0] == QLatin1String("merge");
    if (!merge && args[0] != QLatin1String("split")) {
        PrintError("the first argument must be merge or split, not \"" + Printable(ArgumentBytes(args[0])) + "\"");
        return EXIT_USAGE;
    }
    if (!parser.isSet(outputOption)) {
        PrintError(std::string("cue ") + (merge ? "merge" : "split") + " needs --output; see --help");
        return EXIT_USAGE;
    }
    const std::string output = ArgumentBytes(parser.value(outputOption));
    if (merge && !IsCuePath(output)) {
        PrintError("cue merge writes a cue sheet: --output must end in .cue");
        return EXIT_USAGE;
    }
    const std::optional<DiscSet> set = OpenForVerb(ArgumentBytes(args[1]), true);
    if (!set) return EXIT_FAILED;
    const DiscWriteResult written = merge ? MergeDiscSet(*set, output) : SplitDiscSet(*set, output);
    if (!written.problem.empty()) {
        PrintError(Printable(ClosedWords(written.problem)));
        return EXIT_FAILED;
    }
    for (const std::string& file : written.written) PrintLine("Written: " + Printable(file));
    return EXIT_OK;
}

}  // namespace quibo::cli

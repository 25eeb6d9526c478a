// SPDX-License-Identifier: MIT
// quibo-cli apply, show and convert: the patch applier, a patch's contents and
// converting between kinds, for scripts.
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "patch/after_apply.h"
#include "patch/any_patch.h"
#include "patch/apply_plan.h"
#include "patch/patch_merge.h"
#include "patch/patch_facts.h"
#include "patch/patch_stack.h"
#include "patch/work_files.h"
#include "patch/disc_apply.h"
#include "cli/cli_chd.h"
#include "disc/chd_header.h"
#include "disc/disc_set.h"
#include "cli/cli_dat.h"
#include "patch/archive_patches.h"
#include "patch/patch_convert.h"
#include "qpt/qpt_gate.h"
#include "formats/ips.h"
#include "formats/qpt_format.h"
#include "common/bytes.h"
#include "common/file_error.h"
#include "common/refusal.h"
#include "common/file_io.h"
#include "disc/disc_set.h"
#include "disc/sector_keeper.h"
#include "common/undo_journal.h"

#include <filesystem>

#include <algorithm>
#include <memory>
#include <cstdio>

namespace quibo::cli {
namespace {

// Before an apply that writes the file to patch itself (in place, or a new
// file over it): an edit of it cut short is undone first. False when that
// was refused. A file out of an archive, or patched into another file, is
// only read.
bool RecoverFileToPatch(const std::string& file, const std::string& output) {
    if (SplitArchivePath(file) || IsArchivePath(file)) return true;
    if (!output.empty() && output != file && !IsSameFile(output, file)) return true;
    return RecoverBeforeChanging(file);
}

// --member NAME: which member of an archive is meant.
QCommandLineOption ArchiveMemberOption() {
    return QCommandLineOption(QStringLiteral("member"),
                              QStringLiteral("The member NAME of the archive to use (as ARCHIVE//NAME does)."),
                              QStringLiteral("NAME"));
}

// What a refusal of a file that is the patch's in another form adds: the option that applies it so.
constexpr char FIX_SOURCE_HINT[] = " Give --fix-source to apply it so; the result goes to a new file.";
// The end of the warning given for a patch most likely made for a headerless image.
constexpr char BEHIND_HEADER_WARNING[] =
    " nor in its last 512 bytes, so it was most likely made for a headerless image: it was applied as it is, and "
    "--behind-header applies it behind the header.";

// Said after the match line when a track of a disc was taken and the merged image passed too.
constexpr char MERGED_TOO_NOTE[] =
    "The patch passes the checks for the merged image as well; --merged applies it to that instead.";

// Plans the apply and executes it, setting the console's checksums of what it
// wrote when asked, and prints how it ended.
int PlanAndApply(const ApplyRequest& request, bool ignoreChecksum, bool fixChecksums, ResultFilter filter = {},
                 OverlapsHeard overlaps = {}) {
    ApplyPlan plan = PlanApply(request);
    ApplyRun run;
    run.ignoreChecksum = ignoreChecksum;
    run.filter = std::move(filter);
    run.overlaps = std::move(overlaps);
    if (fixChecksums) run.after.push_back(FixChecksumsAfterApply);
    // A patch with no check of its file (IPS) whose writes say it was made for
    // a headerless image, given a file with a copier header, lands 512 bytes
    // off: it is applied as asked, and said as show --against says it.
    std::string headerWarning;
    if (!request.behindHeader && !request.disc && request.patches.size() == 1) {
        const MatchFacts facts = MatchLine(plan);
        if (facts.offerBehindHeader) {
            headerWarning = QuotedPath(request.patches[0]) + " writes nothing in the 512-byte copier header of " +
                            QuotedPath(request.file) + BEHIND_HEADER_WARNING;
        }
    }
    ApplyOutcome outcome = ExecutePlan(plan, run);
    if (outcome.result != Status::Done) {
        PrintError(ClosedWords(outcome.refusal) + (outcome.curable && !request.toConvertedCopy ? FIX_SOURCE_HINT : ""));
        return EXIT_FAILED;
    }
    if (!headerWarning.empty()) PrintError("warning: " + headerWarning);
    // After a disc's match line, the way to the other part the patch passes for.
    if (plan.Disc() && plan.Disc()->mergedToo && !outcome.notes.empty()) {
        outcome.notes.insert(outcome.notes.begin() + 1, MERGED_TOO_NOTE);
    }
    PrintLine(APPLIED_TEXT);
    for (const std::string& note : outcome.notes) PrintLine(note);
    return EXIT_OK;
}

// apply PATCH PATCH... FILE: the patches in a row, written once.
int ApplyStack(const QCommandLineParser& parser, const QStringList& args, const QCommandLineOption& outputOption,
               const QCommandLineOption& ignoreOption, const QCommandLineOption& fixChecksumOption,
               const QCommandLineOption& memberOption, bool behindHeader, const ResultFilter& filter) {
    if (parser.isSet(memberOption)) {
        PrintError("--member names the member of one patch; give ARCHIVE//MEMBER for each instead; see --help");
        return EXIT_USAGE;
    }
    std::vector<std::string> patches;
    for (qsizetype i = 0; i + 1 < args.size(); ++i) patches.push_back(ArgumentBytes(args[i]));
    const std::string file = ArgumentBytes(args.back());
    const std::string output = ArgumentBytes(parser.value(outputOption));
    if (!RecoverFileToPatch(file, output)) return EXIT_FAILED;
    return PlanAndApply(ApplyRequest{patches, {}, file, output, behindHeader}, parser.isSet(ignoreOption),
                        parser.isSet(fixChecksumOption), filter, [](const auto& overlaps) {
                            for (const std::string& overlap : overlaps) PrintError(overlap);
                            return true;
                        });
}

// show PATCH --against FILE: the facts (read from `factsPath`, the patch or its member unpacked),
// then the match line; the exit code says how the file stands.
int ShowAgainst(const std::string& factsPath, const std::string& patchPath, const std::string& filePath,
                const DatLibrary* dats) {
    const PatchFactList facts = PatchFactLines(factsPath, dats);
    if (!facts.problem.empty()) {
        PrintError(ClosedWords(facts.problem));
        return EXIT_FAILED;
    }
    for (const std::string& line : facts.lines) PrintLine(line);
    ReportUnfinishedEdit(filePath);
    const MatchFacts match = MatchLine(patchPath, filePath, dats);
    if (match.result == MatchResult::Unreadable) {
        PrintError(match.line);
        return EXIT_FAILED;
    }
    PrintLine("Against: " + match.line);
    if (!match.names.empty()) PrintLine("Names: " + match.names);
    if (!match.sectors.empty()) PrintLine("Sectors: " + match.sectors);
    switch (match.result) {
        case MatchResult::Matches:
        case MatchResult::MatchesBehindHeader: return EXIT_OK;
        case MatchResult::CannotTell: return EXIT_CANNOT_TELL;
        case MatchResult::AlreadyPatched:
        case MatchResult::DoesNotMatch:
        case MatchResult::Unreadable: break;
    }
    return EXIT_FAILED;
}

// show PATCH --against DISC: the facts, then what the patch is for on the
// disc and the sectors it writes there; the exit code as for a file.
int ShowAgainstDisc(const std::string& factsPath, const std::string& patchPath, const std::string& discPath,
                    const std::string& parentPath) {
    const PatchFactList facts = PatchFactLines(factsPath);
    if (!facts.problem.empty()) {
        PrintError(ClosedWords(facts.problem));
        return EXIT_FAILED;
    }
    for (const std::string& line : facts.lines) PrintLine(line);
    ApplyRequest request{{patchPath}, {}, discPath, {}, false};
    request.outputLater = true;
    request.disc = ApplyRequest::Disc{parentPath, std::nullopt, false};
    const ApplyPlan plan = PlanApply(request);
    if (const auto stop = plan.Stop(false); stop || !plan.Disc()) {
        // Nothing is written by show: the apply's closing words would say what goes without saying.
        const std::string message = plan.Named(stop ? stop->refusal.words : std::string());
        PrintError(Printable(message + (stop ? stop->refusal.after : std::string())));
        return plan.Disc() && plan.Disc()->cannotTell ? EXIT_CANNOT_TELL : EXIT_FAILED;
    }
    const DiscApplyPlan& disc = *plan.Disc();
    PrintLine("Against: " + QuotedPath(discPath) + ": " + disc.forWhat + (disc.word == "Unchecked" ? " (the patch cannot tell)" : ""));
    if (disc.mergedToo) PrintLine(std::string("Note: ") + MERGED_TOO_NOTE);
    if (disc.rawSectors) PrintLine("Sectors: " + SectorPlanText(disc.sectors));
    return disc.word == "Unchecked" ? EXIT_CANNOT_TELL : EXIT_OK;
}

// --track N of a disc: the number, nothing when not given, or 0 (said) when it is no track number.
std::optional<int> TrackOptionValue(const QCommandLineParser& parser, const QCommandLineOption& trackOption) {
    if (!parser.isSet(trackOption)) return std::nullopt;
    bool number = false;
    const int track = parser.value(trackOption).toInt(&number);
    if (number && track >= 1 && track <= 99) return track;
    PrintError("--track takes a track number from 1 to 99; see --help");
    return 0;
}

}  // namespace


int Apply(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption outputOption(
        QStringLiteral("output"), QStringLiteral("Write the patched file to OUT and leave FILE as it is."),
        QStringLiteral("OUT"));
    const QCommandLineOption ignoreOption(
        QStringLiteral("ignore-checksum"),
        QStringLiteral("Apply a patch although FILE is not the file it is for (its size or a checksum the patch "
                       "carries differs), or although a checksum fails, and say so."));
    const QCommandLineOption fixChecksumOption(
        QStringList{QStringLiteral("fix-checksum"), QStringLiteral("fix-snes-checksum")},
        QStringLiteral("After applying, set every checksum the result's console system carries that does not "
                       "hold (Game Boy, GBA, DS, N64, Mega Drive, Master System, SNES; see fix-checksum), in "
                       "place, and say what was set or why nothing was."));
    const QCommandLineOption behindHeaderOption(
        QStringLiteral("behind-header"),
        QStringLiteral("Apply a patch that carries no checksum (IPS) behind FILE's 512-byte copier header, keeping "
                       "the header: for a patch made for a headerless image, as show says when given the file."));
    parser.addOption(outputOption);
    parser.addOption(ignoreOption);
    parser.addOption(fixChecksumOption);
    parser.addOption(behindHeaderOption);
    const QCommandLineOption fixEdcOption(
        QStringLiteral("fix-edc"),
        QStringLiteral("FILE is a raw disc image (or a disc set): of the sectors the patch changes (any kind of "
                       "patch, .qpt and several in a row too), set the sync, EDC and ECC again of those whose checks "
                       "held before; a sector wrong before stays as the patch left it. Only the sectors the patch "
                       "writes are read again."));
    const QCommandLineOption trackOption(
        QStringLiteral("track"),
        QStringLiteral("FILE is a cue set or a CHD image: apply the patch to track N (else the patch's checks choose)."),
        QStringLiteral("N"));
    const QCommandLineOption mergedOption(
        QStringLiteral("merged"),
        QStringLiteral("FILE is a cue set or a CHD image: apply the patch to its tracks read as one image."));
    const QCommandLineOption parentOption = ChdParentOption();
    parser.addOption(fixEdcOption);
    parser.addOption(trackOption);
    parser.addOption(mergedOption);
    parser.addOption(parentOption);
    const QCommandLineOption memberOption = ArchiveMemberOption();
    parser.addOption(memberOption);
    const QCommandLineOption fixSourceOption(
        QStringLiteral("fix-source"),
        QStringLiteral("FILE is the patch's file in another form (another N64 byte order, a header on or off, "
                       "padding cut or added, SMD interleave, a checksum a fixer set), as the refusal without this "
                       "option says: apply the patch to a converted copy, never changing FILE, and write the result "
                       "to OUT (by default beside FILE, named as the patch) in FILE's form: its byte order, header "
                       "and interleave."));
    const QCommandLineOption keepConvertedOption(
        QStringLiteral("keep-converted"),
        QStringLiteral("With --fix-source: write the result as the patch makes it, in the converted copy's form, "
                       "not back in FILE's."));
    parser.addOption(fixSourceOption);
    parser.addOption(keepConvertedOption);
    if (auto done = ParseVerb(parser, arguments,
                              QString::fromStdString(
                                  "Applies PATCH to FILE: a Quibo patch (.qpt), " +
                                  RowNameList(WithoutQuibo(ApplicableRows()), " or ") +
                                  ", told apart by its contents. A Quibo patch writes its bytes into FILE in place; "
                                  "every other kind is checked first, then written through a temporary file. A "
                                  "refused patch writes nothing. PATCH and FILE may be archives (zip, 7z, RAR, tar; gzip, xz, bzip2, zstd, lzip) holding one "
                                  "patch or one file, or ARCHIVE//MEMBER; a file out of an archive is patched into a "
                                  "copy beside the archive, named as the member. Several patches are applied in the order given, each to "
                                  "what the one before made and each checked at its step, .qpt patches among them; "
                                  "the bytes two of them both change are named on "
                                  "standard error, the later patch winning, and the result is written once at the end. "
                                  "FILE may be a disc: a cue sheet (of a file per track or of one file), a folder or "
                                  "an archive holding one, or a CHD image (a child needs --parent). The patch is matched "
                                  "against each track and against the merged image and applied to the one its checks "
                                  "prove it is for (a track before the merged image when both pass, as the match line "
                                  "says), or to the one --track or --merged names; --output OUT.cue (or a folder) gets "
                                  "a new set in the form the patch was made for: a BIN file per track, those kept on "
                                  "disk named where they stand, or one BIN file for the merged image. The disc itself "
                                  "is never changed."),
                              {QStringLiteral("PATCH..."), QStringLiteral("FILE")})) {
        return *done;
    }
    const QStringList args = parser.positionalArguments();
    if (parser.isSet(keepConvertedOption) && !parser.isSet(fixSourceOption)) {
        PrintError("--keep-converted goes with --fix-source; see --help");
        return EXIT_USAGE;
    }
    if (parser.isSet(fixSourceOption)) {
        if (args.size() != 2 || parser.isSet(behindHeaderOption) || parser.isSet(fixEdcOption) ||
            parser.isSet(ignoreOption) || parser.isSet(trackOption) || parser.isSet(mergedOption) ||
            parser.isSet(parentOption)) {
            PrintError("--fix-source goes with one patch and one file, and with none of --behind-header, --fix-edc, "
                       "--ignore-checksum, --track, --merged and --parent; see --help");
            return EXIT_USAGE;
        }
        if (IsPatchableDiscPath(ArgumentBytes(args[1]))) {
            PrintError("--fix-source goes with a file, not a disc: a disc's tracks are matched as they are; see --help");
            return EXIT_USAGE;
        }
        ApplyRequest request{{ArgumentBytes(args[0])}, ArgumentBytes(parser.value(memberOption)), ArgumentBytes(args[1]),
                             ArgumentBytes(parser.value(outputOption)), false};
        request.toConvertedCopy = true;
        request.cured = parser.isSet(keepConvertedOption) ? CuredForm::AsThePatchMakes : CuredForm::AsTheFile;
        return PlanAndApply(request, false, parser.isSet(fixChecksumOption));
    }
    const std::string target = ArgumentBytes(args.back());
    const bool discSet = IsPatchableDiscPath(target);
    const bool disc = args.size() == 2 && discSet;
    const ResultFilter keepSectorChecks = parser.isSet(fixEdcOption) ? KeepSectorChecks() : ResultFilter{};
    // A stack would patch the sheet's text, which the plan refuses (a CHD's own refusal says what to do instead).
    if (args.size() > 2 && discSet && !RefusePatchingChdBytes(target)) {
        std::vector<std::string> patches;
        for (qsizetype i = 0; i + 1 < args.size(); ++i) patches.push_back(ArgumentBytes(args[i]));
        ApplyRequest request{patches, {}, target, ArgumentBytes(parser.value(outputOption)), false};
        request.disc = ApplyRequest::Disc{};
        return PlanAndApply(request, false, false);
    }
    if (parser.isSet(parentOption) && !disc) {
        PrintError("--parent goes with a CHD image; see --help");
        return EXIT_USAGE;
    }
    if ((parser.isSet(trackOption) || parser.isSet(mergedOption)) && !disc) {
        PrintError("--track and --merged go with a cue set or a CHD image; see --help");
        return EXIT_USAGE;
    }
    if (disc) {
        if (parser.isSet(fixChecksumOption) || parser.isSet(behindHeaderOption)) {
            PrintError("--fix-checksum and --behind-header go with a console's image, not a disc (--fix-edc sets a "
                       "disc's sector checks); see --help");
            return EXIT_USAGE;
        }
        if (!parser.isSet(outputOption)) {
            PrintError("a disc set is never changed: name the new set with --output OUT.cue or a folder; see --help");
            return EXIT_USAGE;
        }
        ApplyRequest::Disc part{ArgumentBytes(parser.value(parentOption)), TrackOptionValue(parser, trackOption),
                                parser.isSet(mergedOption)};
        if (part.track == 0) return EXIT_USAGE;
        if (part.merged && part.track) {
            PrintError("--track and --merged name two things the patch is for; give one; see --help");
            return EXIT_USAGE;
        }
        ApplyRequest request{{ArgumentBytes(args[0])}, ArgumentBytes(parser.value(memberOption)), target,
                             ArgumentBytes(parser.value(outputOption)), false};
        request.disc = std::move(part);
        return PlanAndApply(request, parser.isSet(ignoreOption), parser.isSet(fixChecksumOption), keepSectorChecks);
    }
    if (args.size() > 2) {
        return ApplyStack(parser, args, outputOption, ignoreOption, fixChecksumOption, memberOption,
                          parser.isSet(behindHeaderOption), keepSectorChecks);
    }
    if (!RecoverFileToPatch(ArgumentBytes(args[1]), ArgumentBytes(parser.value(outputOption)))) return EXIT_FAILED;
    return PlanAndApply(ApplyRequest{{ArgumentBytes(args[0])}, ArgumentBytes(parser.value(memberOption)),
                                     ArgumentBytes(args[1]), ArgumentBytes(parser.value(outputOption)),
                                     parser.isSet(behindHeaderOption)},
                        parser.isSet(ignoreOption), parser.isSet(fixChecksumOption), keepSectorChecks);
}

int Show(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption memberOption = ArchiveMemberOption();
    const QCommandLineOption readmeOption(
        QStringLiteral("readme"),
        QStringLiteral("Print the readmes (readme, .txt, .nfo, .diz) inside the archive PATCH, or PATCH itself."));
    const QCommandLineOption againstOption(
        QStringLiteral("against"),
        QStringLiteral("Print what the patch needs and makes, then whether FILE is the file it is for; exit 0 "
                       "when it is, 1 when it is not (or is already patched), 3 when the patch cannot tell. FILE may "
                       "be a disc (a cue set, a folder or archive holding one, a CHD image): then which track, or the "
                       "merged image, the patch is for. For a raw disc image, also how many sectors the patch writes "
                       "and how many of their checks fixing them after applying would set."),
        QStringLiteral("FILE"));
    const QCommandLineOption datOption = DatOption();
    const QCommandLineOption parentOption = ChdParentOption();
    parser.addOption(memberOption);
    parser.addOption(readmeOption);
    parser.addOption(againstOption);
    parser.addOption(datOption);
    parser.addOption(parentOption);
    if (auto done = ParseVerb(parser, arguments,
                              QString::fromStdString(
                                  "Prints a patch. A Quibo patch: its header fields, whether it is password "
                                  "protected, then one line per entry (offset, value, description, separated by "
                                  "tabs). " + RowNameList(WithoutQuibo(ApplicableRows()), " or ") +
                                  ": its format, then what it declares (sizes, checksums, whether its own checksum "
                                  "holds) and holds (records, actions, metadata), one \"Label: value\" a line. An "
                                  "archive: its members, each with its kind and size (tab-separated); ARCHIVE//MEMBER "
                                  "or --member: that patch."),
                              {QStringLiteral("PATCH")})) {
        return *done;
    }
    std::string path = ArgumentBytes(parser.positionalArguments()[0]);
    // Against a file, an archive's one patch (or the member named) is matched
    // by the plan, which reads it out and names it ARCHIVE//MEMBER.
    if (parser.isSet(againstOption)) {
        const std::string against = ArgumentBytes(parser.value(againstOption));
        const std::string member = ArgumentBytes(parser.value(memberOption));
        const ResolvedInput patch = ResolvePatchInput(path, member);
        if (!patch.problem.empty()) {
            PrintError(ClosedWords(patch.problem));
            return EXIT_FAILED;
        }
        // The facts are read from the member unpacked; the match, by the plan, from the archive.
        const std::string facts = patch.file ? patch.file->Path() : path;
        const std::string matched = patch.fromArchive ? patch.archivePath + "//" + patch.memberName : path;
        if (IsPatchableDiscPath(against)) {
            return ShowAgainstDisc(facts, matched, against, ArgumentBytes(parser.value(parentOption)));
        }
        const std::optional<DatLibrary> dats = LoadDats(parser, datOption);
        return ShowAgainst(facts, matched, against, dats ? &*dats : nullptr);
    }
    const ArchiveShow archive =
        ShowArchiveInput(path, ArgumentBytes(parser.value(memberOption)), parser.isSet(readmeOption));
    if (archive.member) {
        path = archive.member->Path();
    } else if (archive.handled) {
        if (!archive.problem.empty()) PrintError(archive.problem);
        for (const std::string& line : archive.lines) PrintLine(line);
        return archive.problem.empty() ? EXIT_OK : EXIT_FAILED;
    }
    if (!archive.member) {
        try {
            CheckInputFile(path);  // a missing file is said to be missing, a FIFO never waited on
        } catch (const FileError& error) {
            PrintError(QuotedPath(path) + ": " + error.Reason() + ".");
            return EXIT_FAILED;
        }
    }
    const PatchFile file = ReadPatchKindAndBytes(path);
    const auto named = [&](std::string text) { return archive.member ? archive.member->Named(std::move(text)) : text; };
    if (!file.problem.empty()) {
        PrintError(named(ClosedWords(file.problem)));
        return EXIT_FAILED;
    }
    if (IsBytePatch(file.kind)) {
        const auto described = DescribeBytePatch(file.bytes, file.kind, path);
        if (const auto* problem = std::get_if<std::string>(&described)) {
            PrintError(named(ClosedWords(*problem)));
            return EXIT_FAILED;
        }
        for (const std::string& line : std::get<std::vector<std::string>>(described)) PrintLine(line);
        return EXIT_OK;
    }
    if (const auto notAPatch = NotAPatchMessage(path)) {
        PrintError(*notAPatch);
        return EXIT_FAILED;
    }
    // Streamed: a patch of millions of entries is never held whole.
    std::string out;
    const auto problem = StreamPatchFile(
        path, EDITOR_FIELD_COUNT,
        [](const PatchDocument& doc, std::size_t entries) {
            PrintLine("Name: " + Field(doc.Name));
            PrintLine("Author: " + Field(doc.Author));
            PrintLine("Target File: " + Field(doc.TargetFile));
            PrintLine("Version: " + Field(doc.Version));
            PrintLine("Description: " + Field(doc.Description));
            // The password itself is never printed.
            PrintLine(std::string("Password Protected: ") + (doc.PasswordProtected ? "Yes" : "No"));
            PrintLine("Entries: " + std::to_string(entries));
        },
        // Gathered and written in pieces, each field escaped as PrintLine would: millions of entries print fast.
        [&out](std::string_view offset, std::string_view value, std::string_view description) {
            out.append(Field(offset)).append(1, '\t').append(Field(value)).append(1, '\t').append(Field(description));
            out.append(1, '\n');
            if (out.size() > (1 << 20)) {
                std::fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
        });
    if (problem) {
        PrintError(*problem);
        return EXIT_FAILED;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return EXIT_OK;
}

int Merge(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption sourceOption(QStringLiteral("source"),
                                          QStringLiteral("The file the first patch is applied to."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption outputOption(
        QStringLiteral("output"),
        QString::fromStdString("The patch to write; its extension names its kind (" +
                               RowExtensionList(WithoutQuibo(MakeableRows())) +
                               "; .aps is an APS patch for the N64 when FILE is an N64 image, else for the GBA)."),
        QStringLiteral("OUT"));
    parser.addOption(sourceOption);
    parser.addOption(outputOption);
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Applies the patches in the order given to FILE, each to what the one "
                                             "before made and each checked at its step, and writes one patch OUT "
                                             "that turns FILE into the result. A refusal writes nothing."),
                              {QStringLiteral("PATCH...")})) {
        return *done;
    }
    if (!parser.isSet(sourceOption) || !parser.isSet(outputOption)) {
        PrintError("merge needs --source FILE and --output OUT; see --help");
        return EXIT_USAGE;
    }
    std::vector<std::string> patches;
    for (const QString& arg : parser.positionalArguments()) patches.push_back(ArgumentBytes(arg));
    const MakeOutcome made =
        MergePatchStack(patches, ArgumentBytes(parser.value(sourceOption)), ArgumentBytes(parser.value(outputOption)));
    if (made.result != Status::Done) {
        PrintError(ClosedWords(made.refusal));
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

namespace {

// "it reads Quibo, IPS32, ... and writes Quibo, IPS, ...": what convert takes, from the table.
std::string ConvertKinds() {
    std::vector<const FormatRow*> from, to;
    for (const FormatRow& row : FormatRows()) {
        if (row.Offers(OFFERS_CONVERT_FROM)) from.push_back(&row);
        if (row.Offers(OFFERS_CONVERT_TO)) to.push_back(&row);
    }
    return "it reads " + RowNameList(from, " and ") + " and writes " + RowNameList(to, " and ");
}

}  // namespace

int Convert(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption passwordOption = MakerPasswordOption();
    parser.addOption(passwordOption);
    const QCommandLineOption addHeaderOption(
        QStringLiteral("add-header"),
        QStringLiteral("Write the patch for the file with an N-byte header in front (a copier's 512, an iNES 16): "
                       "every record moves N bytes on."),
        QStringLiteral("N"));
    const QCommandLineOption removeHeaderOption(
        QStringLiteral("remove-header"),
        QStringLiteral("Write the patch for the file without the N-byte header in front that IN was made for: every "
                       "record moves N bytes back, and what IN wrote in the header is left out (and said)."),
        QStringLiteral("N"));
    parser.addOption(addHeaderOption);
    parser.addOption(removeHeaderOption);
    if (auto done = ParseVerb(parser, arguments,
                              QString::fromStdString(
                                  "Converts the patch IN into the kind OUT's extension names, replacing OUT, through "
                                  "IPS records: " + ConvertKinds() + ". A Quibo patch's adjacent entries become one "
                                  "record and the later of two entries for a position wins; a record becomes a Quibo "
                                  "patch of one entry per byte, with the maker's header. With --add-header N or "
                                  "--remove-header N the patch written is for the file with an N-byte header put on "
                                  "or taken off. A refusal writes nothing."),
                              {QStringLiteral("IN"), QStringLiteral("OUT")})) {
        return *done;
    }
    const QStringList args = parser.positionalArguments();
    std::int64_t shift = 0;
    if (parser.isSet(addHeaderOption) || parser.isSet(removeHeaderOption)) {
        if (parser.isSet(addHeaderOption) && parser.isSet(removeHeaderOption)) {
            PrintError("--add-header and --remove-header go one at a time; see --help");
            return EXIT_USAGE;
        }
        const bool add = parser.isSet(addHeaderOption);
        bool number = false;
        const qlonglong bytes = parser.value(add ? addHeaderOption : removeHeaderOption).toLongLong(&number);
        if (!number || bytes < 1 || bytes >= static_cast<qlonglong>(IPS_REACH)) {
            PrintError(std::string(add ? "--add-header" : "--remove-header") +
                       " takes the header's length in bytes, from 1 to 16,777,215; see --help");
            return EXIT_USAGE;
        }
        shift = add ? bytes : -bytes;
    }
    std::vector<std::string> notes;
    const auto convert = [&](const std::string& in) -> std::optional<Refusal> {
        return ConvertPatchFile(in, ArgumentBytes(args[1]), MakerPasswordFor(parser, passwordOption), shift, &notes);
    };
    if (const auto problem = WithPatchPath(ArgumentBytes(args[0]), ArgumentBytes(args[1]), convert)) {
        PrintError(ClosedWords(*problem));
        return EXIT_FAILED;
    }
    for (const std::string& note : notes) PrintLine(note);
    return EXIT_OK;
}

}  // namespace quibo::cli

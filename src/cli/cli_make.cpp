// SPDX-License-Identifier: MIT
// quibo-cli make: the patch maker for scripts, in every kind it can make.
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/file_error.h"
#include "patch/any_patch.h"
#include "patch/patch_make.h"
#include "patch/xdelta_file.h"

namespace quibo::cli {
namespace {

// The kind a patch name's extension asks for, of those make writes; anything else is a Quibo patch.
PatchKind KindOfPatchName(const std::string& path) {
    const PatchKind named = PatchKindOfName(path);
    if (named == PatchKind::Xdelta) return named;
    return named == PatchKind::Ips || named == PatchKind::Bps ? named : PatchKind::Quibo;
}

}  // namespace

int Make(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption passwordOption = MakerPasswordOption();
    const QCommandLineOption formatOption(
        QStringLiteral("format"),
        QStringLiteral("qpt, ips, bps or xdelta. Without it PATCH's extension decides (.ips, .bps, .xdelta, .vcdiff; "
                       "anything else is a Quibo patch)."),
        QStringLiteral("FORMAT"));
    const QCommandLineOption linearOption(
        QStringLiteral("bps-linear"),
        QStringLiteral("Make a BPS patch position by position: faster, but larger when data moved."));
    parser.addOption(passwordOption);
    parser.addOption(formatOption);
    parser.addOption(linearOption);
    const QCommandLineOption secondaryOption(
        QStringLiteral("secondary"),
        QStringLiteral("xdelta: compress the patch's sections with lzma (smaller; xdelta3 and Quibo read it), or "
                       "none (the default, which every patcher reads)."),
        QStringLiteral("COMPRESSOR"));
    parser.addOption(secondaryOption);
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Makes a patch that turns ORIGINAL into MODIFIED and writes it to PATCH "
                                             "(replacing it). A Quibo patch needs two files of the same length; IPS "
                                             "and BPS take files of different lengths. A refusal writes nothing."),
                              {QStringLiteral("ORIGINAL"), QStringLiteral("MODIFIED"), QStringLiteral("PATCH")})) {
        return *done;
    }
    const QStringList args = parser.positionalArguments();
    const std::string original = args[0].toStdString();
    const std::string modified = args[1].toStdString();
    const std::string patch = args[2].toStdString();

    PatchKind kind = KindOfPatchName(patch);
    if (parser.isSet(formatOption)) {
        const QString format = parser.value(formatOption).toLower();
        if (format == QLatin1String("qpt")) {
            kind = PatchKind::Quibo;
        } else if (format == QLatin1String("ips")) {
            kind = PatchKind::Ips;
        } else if (format == QLatin1String("bps")) {
            kind = PatchKind::Bps;
        } else if (format == QLatin1String("xdelta")) {
            kind = PatchKind::Xdelta;
        } else {
            PrintError("--format takes qpt, ips, bps or xdelta, not \"" + format.toStdString() + "\"");
            return EXIT_USAGE;
        }
    }
    if (parser.isSet(linearOption) && kind != PatchKind::Bps) {
        PrintError("--bps-linear is for BPS patches only");
        return EXIT_USAGE;
    }
    if (parser.isSet(passwordOption) && kind != PatchKind::Quibo) {
        PrintError("--password is for Quibo patches only: IPS and BPS carry no password");
        return EXIT_USAGE;
    }

    std::string secondary;
    if (parser.isSet(secondaryOption)) {
        secondary = parser.value(secondaryOption).toLower().toStdString();
        if (kind != PatchKind::Xdelta) {
            PrintError("--secondary is for xdelta patches only");
            return EXIT_USAGE;
        }
        if (secondary != "lzma" && secondary != "none") {
            PrintError("--secondary takes lzma or none, not \"" + secondary + "\"");
            return EXIT_USAGE;
        }
        if (secondary == "none") secondary.clear();
    }
    if (kind == PatchKind::Xdelta) {
        const MakeOutcome outcome = MakeXdeltaPatchFile(original, modified, patch, secondary);
        if (outcome.result == MakeOutcome::Result::Written) return EXIT_OK;
        PrintError(outcome.message);
        return EXIT_FAILED;
    }
    if (kind != PatchKind::Quibo) {
        const MakeOutcome outcome = MakeBytePatchFile(kind, parser.isSet(linearOption), original, modified, patch);
        if (outcome.result == MakeOutcome::Result::Written) return EXIT_OK;
        PrintError(outcome.message);
        return EXIT_FAILED;
    }

    const std::string password = MakerPasswordFor(parser, passwordOption);
    try {
        auto problem = CheckFilesToCompare(original, modified);
        if (!problem) problem = CheckPatchToWrite(original, modified, patch, password);
        if (problem) {
            PrintError(DescribeMakeProblem(*problem, original, modified, patch));
            return EXIT_FAILED;
        }
        MakePatchFile(original, modified, patch, password);
    } catch (const FileError& error) {
        PrintError(MakeFailedMessage(error));
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace quibo::cli

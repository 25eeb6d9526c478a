// SPDX-License-Identifier: MIT
// quibo-cli apply, show and convert: the patch applier, a patch's contents and
// converting between kinds, for scripts.
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "patch/after_apply.h"
#include "patch/any_patch.h"
#include "patch/archive_input.h"
#include "patch/patch_convert.h"
#include "patch/qpt_gate.h"
#include "formats/qpt_format.h"
#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"

#include <algorithm>
#include <cstdio>

namespace quibo::cli {
namespace {

// --member NAME: which member of an archive is meant.
QCommandLineOption ArchiveMemberOption() {
    return QCommandLineOption(QStringLiteral("member"),
                              QStringLiteral("The member NAME of the archive to use (as ARCHIVE//NAME does)."),
                              QStringLiteral("NAME"));
}

}  // namespace


int Apply(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption outputOption(
        QStringLiteral("output"), QStringLiteral("Write the patched file to OUT and leave FILE as it is."),
        QStringLiteral("OUT"));
    const QCommandLineOption ignoreOption(
        QStringLiteral("ignore-checksum"),
        QStringLiteral("Apply a BPS or UPS patch although FILE is not the file it is for (its size or CRC32 "
                       "differs), or although a checksum fails, and say so."));
    const QCommandLineOption fixSnesOption(
        QStringLiteral("fix-snes-checksum"),
        QStringLiteral("After applying, when the result has an SNES internal header, set its checksum and "
                       "complement, and say so."));
    parser.addOption(outputOption);
    parser.addOption(ignoreOption);
    parser.addOption(fixSnesOption);
    const QCommandLineOption memberOption = ArchiveMemberOption();
    parser.addOption(memberOption);
    if (auto done = ParseVerb(parser, arguments,
                              QString::fromStdString(
                                  "Applies PATCH to FILE: a Quibo patch (.qpt), " +
                                  RowNameList(WithoutQuibo(ApplicableRows()), " or ") +
                                  ", told apart by its contents. A Quibo patch writes its bytes into FILE in place; "
                                  "every other kind is checked first, then written through a temporary file. A "
                                  "refused patch writes nothing. PATCH and FILE may be archives (zip, 7z, RAR, tar, gz) holding one "
                                  "patch or one file, or ARCHIVE//MEMBER; a file out of an archive is patched into a "
                                  "copy beside the archive, named as the member."),
                              {QStringLiteral("PATCH"), QStringLiteral("FILE")})) {
        return *done;
    }
    const QStringList args = parser.positionalArguments();
    ApplyOutcome outcome =
        ApplyAnyPatchOrMember(ArgumentBytes(args[0]), ArgumentBytes(args[1]), ArgumentBytes(parser.value(outputOption)),
                              ArgumentBytes(parser.value(memberOption)), parser.isSet(ignoreOption));
    if (parser.isSet(fixSnesOption)) {
        FixSnesChecksumAfterApply(outcome, AppliedResultPath(ArgumentBytes(args[1]), ArgumentBytes(parser.value(outputOption))));
    }
    if (outcome.result != ApplyOutcome::Result::Applied) {
        PrintError(outcome.message);
        return EXIT_FAILED;
    }
    PrintLine(outcome.message);
    for (const std::string& note : outcome.notes) PrintLine(note);
    return EXIT_OK;
}

int Show(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption memberOption = ArchiveMemberOption();
    const QCommandLineOption readmeOption(
        QStringLiteral("readme"),
        QStringLiteral("Print the readmes (readme, .txt, .nfo, .diz) inside the archive PATCH, or PATCH itself."));
    parser.addOption(memberOption);
    parser.addOption(readmeOption);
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
        PrintError(named(file.problem));
        return EXIT_FAILED;
    }
    if (IsBytePatch(file.kind)) {
        const auto described = DescribeBytePatch(file.bytes, file.kind, path);
        if (const auto* problem = std::get_if<std::string>(&described)) {
            PrintError(named(*problem));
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
            PrintLine("Name: " + doc.Name);
            PrintLine("Author: " + doc.Author);
            PrintLine("Target File: " + doc.TargetFile);
            PrintLine("Version: " + doc.Version);
            PrintLine("Description: " + doc.Description);
            // The password itself is never printed.
            PrintLine(std::string("Password Protected: ") + (doc.PasswordProtected ? "Yes" : "No"));
            PrintLine("Entries: " + std::to_string(entries));
        },
        [&out](std::string_view offset, std::string_view value, std::string_view description) {
            out.append(offset).append(1, '\t').append(value).append(1, '\t').append(description).append(1, '\n');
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

int Convert(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption passwordOption = MakerPasswordOption();
    parser.addOption(passwordOption);
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Converts the patch IN into the kind OUT's extension names, replacing "
                                             "OUT: a Quibo patch (.qpt) into IPS (.ips), where adjacent entries "
                                             "become one record and the later of two entries for a position wins; "
                                             "an IPS patch into a Quibo patch, one entry per byte, with the maker's "
                                             "header. A refusal writes nothing."),
                              {QStringLiteral("IN"), QStringLiteral("OUT")})) {
        return *done;
    }
    const QStringList args = parser.positionalArguments();
    const auto convert = [&](const std::string& in) {
        return ConvertPatchFile(in, ArgumentBytes(args[1]), MakerPasswordFor(parser, passwordOption));
    };
    if (const auto problem = WithPatchPath(ArgumentBytes(args[0]), convert)) {
        PrintError(*problem);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace quibo::cli

// SPDX-License-Identifier: MIT
// quibo-cli apply, show and convert: the patch applier, a patch's contents and
// converting between kinds, for scripts.
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "patch/any_patch.h"
#include "patch/patch_convert.h"
#include "formats/qpt_format.h"

#include <algorithm>
#include <cstdio>

namespace quibo::cli {

int Apply(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption outputOption(
        QStringLiteral("output"), QStringLiteral("Write the patched file to OUT and leave FILE as it is."),
        QStringLiteral("OUT"));
    const QCommandLineOption ignoreOption(
        QStringLiteral("ignore-checksum"),
        QStringLiteral("Apply a BPS or UPS patch although FILE is not the file it is for (its size or CRC32 "
                       "differs), or although a checksum fails, and say so."));
    parser.addOption(outputOption);
    parser.addOption(ignoreOption);
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Applies PATCH to FILE: a Quibo patch (.qpt), IPS, IPS32, BPS or UPS, "
                                             "told apart by its contents. A Quibo patch writes its bytes into FILE "
                                             "in place; every other kind is checked and built whole first, then "
                                             "written through a temporary file. A refused patch writes nothing."),
                              {QStringLiteral("PATCH"), QStringLiteral("FILE")})) {
        return *done;
    }
    const QStringList args = parser.positionalArguments();
    const ApplyOutcome outcome = ApplyAnyPatch(args[0].toStdString(), args[1].toStdString(),
                                               parser.value(outputOption).toStdString(), parser.isSet(ignoreOption));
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
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Prints a patch. A Quibo patch: its header fields, whether it is "
                                             "password protected, then one line per entry (offset, value, "
                                             "description, separated by tabs). IPS: its record and run counts, the "
                                             "output length and truncation. BPS and UPS: the sizes, the three "
                                             "CRC32s, whether the patch's own CRC32 holds, and BPS metadata."),
                              {QStringLiteral("PATCH")})) {
        return *done;
    }
    const std::string path = parser.positionalArguments()[0].toStdString();
    const PatchFile file = ReadPatchKindAndBytes(path);
    if (!file.problem.empty()) {
        PrintError(file.problem);
        return EXIT_FAILED;
    }
    if (IsBytePatch(file.kind)) {
        const auto described = DescribeBytePatch(file.bytes, file.kind, path);
        if (const auto* problem = std::get_if<std::string>(&described)) {
            PrintError(*problem);
            return EXIT_FAILED;
        }
        for (const std::string& line : std::get<std::vector<std::string>>(described)) PrintLine(line);
        return EXIT_OK;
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
    if (const auto problem =
            ConvertPatchFile(args[0].toStdString(), args[1].toStdString(), MakerPasswordFor(parser, passwordOption))) {
        PrintError(*problem);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace quibo::cli

// SPDX-License-Identifier: MIT
// quibo-cli apply and show: the patch applier and a patch's contents for scripts.
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/file_error.h"
#include "patch/patch_apply.h"
#include "patch/patch_format.h"

#include <algorithm>
#include <cstdio>

namespace quibo::cli {
namespace {

// Reads a patch the way the applier and editor do; prints why when it cannot.
std::optional<ParsedPatch> LoadPatch(const std::string& path, int fieldsNeeded) {
    LoadedPatch loaded = LoadPatchFile(path, fieldsNeeded);
    if (!loaded.patch) PrintError(loaded.problem);
    return std::move(loaded.patch);
}

}  // namespace

int Apply(const QStringList& arguments) {
    QCommandLineParser parser;
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Writes the bytes of a Quibo patch into TARGET, in place. Every entry is "
                                             "checked first; a refused patch writes nothing."),
                              {QStringLiteral("PATCH"), QStringLiteral("TARGET")})) {
        return *done;
    }
    const QStringList args = parser.positionalArguments();
    const std::string patch = args[0].toStdString();
    // Straight from the file's bytes: a patch of millions of entries is never
    // turned into millions of texts.
    CheckedPatchFile file;
    try {
        file = CheckPatchFile(patch);
    } catch (const FileError& error) {
        PrintError(UnreadablePatchMessage(patch, error.Reason()));
        return EXIT_FAILED;
    }
    if (file.FieldCount < APPLIER_FIELD_COUNT) {
        PrintError(UnreadablePatchMessage(patch, MissingFieldsReason(file.FieldCount, APPLIER_FIELD_COUNT)));
        return EXIT_FAILED;
    }
    if (file.checked.problem) {
        PrintError(DescribeEntryProblem(*file.checked.problem));
        return EXIT_FAILED;
    }
    try {
        WritePatchBytes(args[1].toStdString(), std::move(file.checked.writes));
    } catch (const FileError& error) {
        PrintError(ApplyFailedMessage(error));
        return EXIT_FAILED;
    }
    PrintLine(APPLIED_TEXT);
    return EXIT_OK;
}

int Show(const QStringList& arguments) {
    QCommandLineParser parser;
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Prints a Quibo patch: its header fields, whether it is password "
                                             "protected, then one line per entry (offset, value, description, "
                                             "separated by tabs)."),
                              {QStringLiteral("PATCH")})) {
        return *done;
    }
    const auto parsed = LoadPatch(parser.positionalArguments()[0].toStdString(), EDITOR_FIELD_COUNT);
    if (!parsed) return EXIT_FAILED;
    const PatchDocument& doc = parsed->Document;
    PrintLine("Name: " + doc.Name);
    PrintLine("Author: " + doc.Author);
    PrintLine("Target File: " + doc.TargetFile);
    PrintLine("Version: " + doc.Version);
    PrintLine("Description: " + doc.Description);
    // The password itself is never printed.
    PrintLine(std::string("Password Protected: ") + (doc.PasswordProtected ? "Yes" : "No"));
    PrintLine("Entries: " + std::to_string(doc.Offsets.size()));
    const std::size_t rows = std::max({doc.Offsets.size(), doc.Values.size(), doc.Descriptions.size()});
    const auto item = [](const std::vector<std::string>& list, std::size_t i) {
        return i < list.size() ? list[i] : std::string();
    };
    std::string out;
    for (std::size_t i = 0; i < rows; ++i) {
        out += item(doc.Offsets, i) + '\t' + item(doc.Values, i) + '\t' + item(doc.Descriptions, i) + '\n';
        if (out.size() > (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return EXIT_OK;
}

}  // namespace quibo::cli

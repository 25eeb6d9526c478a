// SPDX-License-Identifier: MIT
// quibo-cli make: the patch maker for scripts, in every kind it can make.
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/refusal.h"
#include "formats/format_table.h"
#include "patch/any_patch.h"
#include "patch/archive_patches.h"
#include "qpt/qpt_make.h"
#include "patch/work_files.h"

#include <algorithm>

namespace quibo::cli {
namespace {

// The kind a patch name's extension asks for, of those make writes, for the
// original at `original`; anything else is a Quibo patch.
PatchKind KindOfPatchName(const std::string& path, const std::string& original) {
    std::string head;
    try {
        head = ReadFirstBytes(original, PATCH_KIND_BYTES);
    } catch (const FileError&) {
        // The make itself reports the unreadable file.
    }
    const FormatRow* named = MakeRowOfName(path, head);
    return named != nullptr ? named->kind : PatchKind::Quibo;
}

// A text field a patch may store: its option, the field's name for the
// formats (FormatRow::textFields), and its help, which names the kinds whose
// rows store it.
struct TextFieldOption {
    const char* option;
    const char* field;
    const char* what;  // "The title"
    const char* note;  // after the kinds: how a kind keeps it
};
constexpr TextFieldOption TEXT_FIELD_OPTIONS[] = {
    {"title", "title", "The title", ""},
    {"author", "author", "The author", ""},
    {"description", "description", "The description", "; PPF and APS keep 50 bytes"},
    {"patch-version", "version", "The version", ""},
    {"genre", "genre", "The genre", ""},
    {"language", "language", "The language", ""},
    {"date", "date", "The date", ", as YYYYMMDD"},
    {"web", "web", "The web site", ""},
};

// "The title the patch stores (RUP, EBP and DPS)."
QString TextFieldHelp(const TextFieldOption& text) {
    std::vector<const FormatRow*> rows;
    for (const FormatRow* row : MakeableRows()) {
        if (std::find(row->textFields.begin(), row->textFields.end(), text.field) != row->textFields.end()) {
            rows.push_back(row);
        }
    }
    return QString::fromStdString(std::string(text.what) + " the patch stores (" + RowNameList(rows, " and ") +
                                  text.note + ").");
}

}  // namespace

int Make(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption passwordOption = MakerPasswordOption();
    const QCommandLineOption formatOption(
        QStringLiteral("format"),
        QString::fromStdString(RowIdList(MakeableRows()) + ". Without it PATCH's extension decides (" +
                               RowExtensionList(WithoutQuibo(MakeableRows())) + "; anything else is a Quibo patch)."),
        QStringLiteral("FORMAT"));
    const QCommandLineOption linearOption(
        QStringLiteral("bps-linear"),
        QStringLiteral("Make a BPS patch position by position: faster, but larger when data moved."));
    parser.addOption(passwordOption);
    parser.addOption(formatOption);
    parser.addOption(linearOption);
    std::vector<QCommandLineOption> textOptions;
    for (const TextFieldOption& text : TEXT_FIELD_OPTIONS) {
        textOptions.emplace_back(QString::fromLatin1(text.option), TextFieldHelp(text), QStringLiteral("TEXT"));
        parser.addOption(textOptions.back());
    }
    const QCommandLineOption secondaryOption(
        QStringLiteral("secondary"),
        QStringLiteral("xdelta: compress the patch's sections with lzma (smaller; xdelta3 and Quibo read it), or "
                       "none (the default, which every patcher reads)."),
        QStringLiteral("COMPRESSOR"));
    parser.addOption(secondaryOption);
    if (auto done = ParseVerb(parser, arguments,
                              QString::fromStdString(
                                  "Makes a patch that turns ORIGINAL into MODIFIED and writes it to PATCH (replacing "
                                  "it). ORIGINAL and MODIFIED may be archives (zip, 7z, RAR, tar; gzip, xz, bzip2, zstd, lzip) holding one "
                                  "file, or ARCHIVE//MEMBER; the patch is always a plain file. A Quibo patch needs "
                                  "two files of the same length; " +
                                  RowNameList(WithoutQuibo(MakeableRows()), " and ") +
                                  " take files of different lengths. A refusal writes nothing."),
                              {QStringLiteral("ORIGINAL"), QStringLiteral("MODIFIED"), QStringLiteral("PATCH")})) {
        return *done;
    }
    const QStringList args = parser.positionalArguments();
    const std::string patch = ArgumentBytes(args[2]);

    // Either file may be an archive's one file to patch, or ARCHIVE//MEMBER: it is read into memory and
    // named as it is; the patch is a plain file. Both are opened first, since the kind a patch name
    // asks for may hang on the original's first bytes.
    const FilesToMake files = OpenFilesToMake(ArgumentBytes(args[0]), ArgumentBytes(args[1]));
    if (files.problem) {
        PrintError(ClosedWords(*files.problem));
        return EXIT_FAILED;
    }
    PatchKind kind = KindOfPatchName(patch, files.original.path);
    if (parser.isSet(formatOption)) {
        const std::string format = parser.value(formatOption).toLower().toStdString();
        const FormatRow* row = FormatRowById(format);
        const auto rows = MakeableRows();
        if (row == nullptr || std::find(rows.begin(), rows.end(), row) == rows.end()) {
            PrintError("--format takes " + RowIdList(rows) + ", not \"" + Field(format) + "\"");
            return EXIT_USAGE;
        }
        kind = row->kind;
    }
    if (parser.isSet(linearOption) && !FormatRowOf(kind)->makesLinear) {
        PrintError("--bps-linear is for BPS patches only");
        return EXIT_USAGE;
    }
    if (parser.isSet(passwordOption) && kind != PatchKind::Quibo) {
        PrintError("--password is for Quibo patches only: " + RowNameList(WithoutQuibo(MakeableRows()), " and ") +
                   " carry no password");
        return EXIT_USAGE;
    }

    FormatMakeOptions options;
    options.linear = parser.isSet(linearOption);
    const FormatRow& row = *FormatRowOf(kind);
    for (std::size_t i = 0; i < textOptions.size(); ++i) {
        const TextFieldOption& text = TEXT_FIELD_OPTIONS[i];
        if (!parser.isSet(textOptions[i])) continue;
        if (std::find(row.textFields.begin(), row.textFields.end(), text.field) == row.textFields.end()) {
            PrintError("--" + std::string(text.option) + " is not for " + std::string(row.name) + " patches");
            return EXIT_USAGE;
        }
        options.fields.emplace_back(text.field, parser.value(textOptions[i]).toStdString());
    }
    if (parser.isSet(secondaryOption)) {
        const std::string secondary = parser.value(secondaryOption).toLower().toStdString();
        if (row.secondaries.empty()) {
            PrintError("--secondary is not for " + std::string(row.name) + " patches");
            return EXIT_USAGE;
        }
        if (secondary != "none" &&
            std::find(row.secondaries.begin(), row.secondaries.end(), secondary) == row.secondaries.end()) {
            PrintError("--secondary takes " + std::string(row.secondaries.front()) + " or none, not \"" + Field(secondary) + "\"");
            return EXIT_USAGE;
        }
        if (secondary != "none") options.secondary = secondary;
    }
    if (const auto refusal = files.RefusePatchPath(patch)) {
        // The .qpt maker keeps its own words; every other kind's refusal closes as the front's do.
        PrintError(kind == PatchKind::Quibo ? *refusal : ClosedWords(*refusal));
        return EXIT_FAILED;
    }
    const std::string& original = files.original.path;
    const std::string& modified = files.modified.path;
    if (kind != PatchKind::Quibo) {
        files.NameFiles(options);
        const MakeOutcome outcome = MakeBytePatchFile(kind, options, original, modified, patch);
        if (outcome.result == Status::Done) {
            for (const std::string& note : outcome.notes) PrintLine(note);
            return EXIT_OK;
        }
        PrintError(files.Named(ClosedWords(outcome.refusal)));
        return EXIT_FAILED;
    }

    const std::string password = MakerPasswordFor(parser, passwordOption);
    try {
        auto problem = CheckFilesToCompare(original, modified);
        if (!problem) problem = CheckPatchToWrite(original, modified, patch, password);
        if (problem) {
            PrintError(DescribeMakeProblem(*problem, files.original.displayName, files.modified.displayName, patch));
            return EXIT_FAILED;
        }
        if (const auto refusal = RefuseMakeFiles(PatchKind::Quibo, original, modified, patch)) {
            PrintError(files.Named(refusal->words));
            return EXIT_FAILED;
        }
        MakePatchFile(original, modified, patch, password);
    } catch (const FileError& error) {
        PrintError(files.Named(MakeFailedMessage(error)));
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace quibo::cli

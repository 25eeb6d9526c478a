// SPDX-License-Identifier: MIT
// quibo-cli make: the patch maker for scripts, in every kind it can make.
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "formats/format_table.h"
#include "formats/n64_order.h"
#include "patch/any_patch.h"
#include "patch/patch_make.h"

#include <algorithm>

namespace quibo::cli {
namespace {

// The kind a patch name's extension asks for, of those make writes; anything else is a Quibo patch.
PatchKind KindOfPatchName(const std::string& path) {
    const FormatRow* named = FormatRowOfName(path);
    const auto rows = MakeableRows();
    return named != nullptr && std::find(rows.begin(), rows.end(), named) != rows.end() ? named->kind
                                                                                          : PatchKind::Quibo;
}

// ".ips, .bps": the extensions that name a kind make writes other than .qpt.
std::string MadeExtensions() {
    std::string list;
    for (const FormatRow* row : WithoutQuibo(MakeableRows())) {
        list += (list.empty() ? "." : ", .") + std::string(row->extensions.front());
    }
    return list;
}

// The kinds made through their row of the table of formats, with text fields of their own.
bool MadeByRow(PatchKind kind) {
    return kind == PatchKind::Ppf || kind == PatchKind::ApsN64 || kind == PatchKind::ApsGba || kind == PatchKind::Rup ||
           kind == PatchKind::Ebp;
}

// A text field a patch may store: its option, the field's name for the format, and the kinds that store it.
struct TextFieldOption {
    const char* option;
    const char* field;
    const char* help;
    std::vector<PatchKind> kinds;
};
const std::vector<TextFieldOption>& TextFieldOptions() {
    static const std::vector<TextFieldOption> options = {
        {"title", "title", "The title an EBP or RUP patch stores.", {PatchKind::Ebp, PatchKind::Rup}},
        {"author", "author", "The author an EBP or RUP patch stores.", {PatchKind::Ebp, PatchKind::Rup}},
        {"description", "description", "The description an EBP, RUP, PPF or APS (N64) patch stores (PPF and APS keep 50 bytes).",
         {PatchKind::Ebp, PatchKind::Rup, PatchKind::Ppf, PatchKind::ApsN64}},
        {"patch-version", "version", "The version a RUP patch stores.", {PatchKind::Rup}},
        {"genre", "genre", "The genre a RUP patch stores.", {PatchKind::Rup}},
        {"language", "language", "The language a RUP patch stores.", {PatchKind::Rup}},
        {"date", "date", "The date a RUP patch stores, as YYYYMMDD.", {PatchKind::Rup}},
        {"web", "web", "The web site a RUP patch stores.", {PatchKind::Rup}},
    };
    return options;
}

// An .aps name means APS for N64 when the original is an N64 image, else APS for GBA.
PatchKind ApsKindFor(const std::string& original) {
    try {
        return N64OrderOf(ReadFirstBytes(original, 4)) ? PatchKind::ApsN64 : PatchKind::ApsGba;
    } catch (const FileError&) {
        return PatchKind::ApsN64;  // the make itself reports the unreadable file
    }
}

// Makes a patch through its row's format, both files in memory, the patch written safely.
int MakeByRow(const FormatRow& row, const FormatMakeOptions& options, const std::string& original,
              const std::string& modified, const std::string& patch) {
    try {
        if (const auto problem = CheckPatchToWrite(original, modified, patch, {})) {
            PrintError(DescribeMakeProblem(*problem, original, modified, patch));
            return EXIT_FAILED;
        }
        const std::string originalBytes = ReadWholeFile(original);
        const std::string modifiedBytes = ReadWholeFile(modified);
        MemorySource source(originalBytes), target(modifiedBytes);
        MemorySink sink;
        const FormatMakeResult made = row.format->Make(source, target, sink, options, {});
        if (made.status != FormatMakeResult::Status::Made) {
            PrintError(made.problem);
            return EXIT_FAILED;
        }
        WriteFileReplacing(patch, sink.Bytes());
    } catch (const FileError& error) {
        PrintError(MakeFailedMessage(error));
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace

int Make(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption passwordOption = MakerPasswordOption();
    const QCommandLineOption formatOption(
        QStringLiteral("format"),
        QString::fromStdString(RowIdList(MakeableRows()) + ". Without it PATCH's extension decides (" +
                               MadeExtensions() + "; anything else is a Quibo patch)."),
        QStringLiteral("FORMAT"));
    const QCommandLineOption linearOption(
        QStringLiteral("bps-linear"),
        QStringLiteral("Make a BPS patch position by position: faster, but larger when data moved."));
    parser.addOption(passwordOption);
    parser.addOption(formatOption);
    parser.addOption(linearOption);
    std::vector<QCommandLineOption> textOptions;
    for (const TextFieldOption& text : TextFieldOptions()) {
        textOptions.emplace_back(QString::fromLatin1(text.option), QString::fromLatin1(text.help), QStringLiteral("TEXT"));
        parser.addOption(textOptions.back());
    }
    if (auto done = ParseVerb(parser, arguments,
                              QString::fromStdString(
                                  "Makes a patch that turns ORIGINAL into MODIFIED and writes it to PATCH (replacing "
                                  "it). A Quibo patch needs two files of the same length; " +
                                  RowNameList(WithoutQuibo(MakeableRows()), " and ") +
                                  " take files of different lengths. A refusal writes nothing."),
                              {QStringLiteral("ORIGINAL"), QStringLiteral("MODIFIED"), QStringLiteral("PATCH")})) {
        return *done;
    }
    const QStringList args = parser.positionalArguments();
    const std::string original = args[0].toStdString();
    const std::string modified = args[1].toStdString();
    const std::string patch = args[2].toStdString();

    PatchKind kind = KindOfPatchName(patch);
    if (const FormatRow* named = FormatRowOfName(patch); named != nullptr && MadeByRow(named->kind)) {
        kind = named->kind == PatchKind::ApsN64 || named->kind == PatchKind::ApsGba ? ApsKindFor(original) : named->kind;
    }
    if (parser.isSet(formatOption)) {
        const std::string format = parser.value(formatOption).toLower().toStdString();
        const FormatRow* row = FormatRowById(format);
        const auto rows = MakeableRows();
        if (row == nullptr || std::find(rows.begin(), rows.end(), row) == rows.end()) {
            PrintError("--format takes " + RowIdList(rows) + ", not \"" + format + "\"");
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

    FormatMakeOptions rowOptions;
    for (std::size_t i = 0; i < textOptions.size(); ++i) {
        const TextFieldOption& text = TextFieldOptions()[i];
        if (!parser.isSet(textOptions[i])) continue;
        if (std::find(text.kinds.begin(), text.kinds.end(), kind) == text.kinds.end()) {
            PrintError("--" + std::string(text.option) + " is not for " + std::string(PatchKindName(kind)) + " patches");
            return EXIT_USAGE;
        }
        rowOptions.fields.emplace_back(text.field, parser.value(textOptions[i]).toStdString());
    }
    if (MadeByRow(kind)) return MakeByRow(*FormatRowOf(kind), rowOptions, original, modified, patch);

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

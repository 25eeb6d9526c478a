// SPDX-License-Identifier: MIT
// quibo-cli make: the patch maker for scripts.
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/file_error.h"
#include "patch/patch_make.h"

#include <QSettings>

namespace quibo::cli {

int Make(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption passwordOption(
        QStringLiteral("password"),
        QStringLiteral("The password written into the patch. Without it the maker's setting %1 is used "
                       "(empty unless set).")
            .arg(QLatin1String(MAKER_PASSWORD_KEY)),
        QStringLiteral("TEXT"));
    parser.addOption(passwordOption);
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Makes a Quibo patch from the differences between ORIGINAL and MODIFIED, "
                                             "two files of the same length, and writes it to PATCH (replacing it). "
                                             "A refusal writes nothing."),
                              {QStringLiteral("ORIGINAL"), QStringLiteral("MODIFIED"), QStringLiteral("PATCH")})) {
        return *done;
    }
    const QStringList args = parser.positionalArguments();
    const std::string original = args[0].toStdString();
    const std::string modified = args[1].toStdString();
    const std::string patch = args[2].toStdString();
    const std::string password =
        (parser.isSet(passwordOption)
             ? parser.value(passwordOption)
             : QSettings(QStringLiteral("Quibo"), QStringLiteral("Quibo")).value(QLatin1String(MAKER_PASSWORD_KEY)).toString())
            .toStdString();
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

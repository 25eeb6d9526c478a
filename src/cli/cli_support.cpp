// SPDX-License-Identifier: MIT
#include "cli/cli_support.h"

#include "cli/verbs.h"
#include "patch/patch_make.h"

#include <QSettings>

#include <cstdio>

namespace quibo::cli {

void PrintLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

void PrintError(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "quibo-cli: %s\n", text.c_str());
}

std::optional<int> ParseVerb(QCommandLineParser& parser, const QStringList& arguments, const QString& description,
                             const QStringList& positional, int optionalPositional, bool lastRepeats) {
    parser.setApplicationDescription(description);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    parser.addOption(help);
    for (const QString& name : positional) parser.addPositionalArgument(name, QString(), lastRepeats && name == positional.back() ? name + QStringLiteral("...") : QString());
    if (!parser.parse(arguments)) {
        PrintError(parser.errorText().toStdString());
        return EXIT_USAGE;
    }
    if (parser.isSet(help)) {
        // Qt names the program by its path; scripts know it as "quibo-cli VERB".
        QString help = parser.helpText();
        const QString usage = QStringLiteral("Usage: ");
        if (help.startsWith(usage)) {
            const qsizetype end = help.indexOf(QLatin1Char(' '), usage.size());
            help.replace(usage.size(), end - usage.size(), QStringLiteral("quibo-cli ") + arguments.value(0));
        }
        std::fputs(help.toLocal8Bit().constData(), stdout);
        return EXIT_OK;
    }
    const auto given = parser.positionalArguments().size();
    const auto required = positional.size() - optionalPositional;
    if (given < required || (given > positional.size() && !lastRepeats)) {
        PrintError("expected " + positional.join(QLatin1Char(' ')).toStdString() + (lastRepeats ? "..." : "") +
                   "; see --help");
        return EXIT_USAGE;
    }
    return std::nullopt;
}

QCommandLineOption MakerPasswordOption() {
    return QCommandLineOption(
        QStringLiteral("password"),
        QStringLiteral("The password written into a Quibo patch. Without it the maker's setting %1 is used "
                       "(empty unless set).")
            .arg(QLatin1String(MAKER_PASSWORD_KEY)),
        QStringLiteral("TEXT"));
}

std::string MakerPasswordFor(const QCommandLineParser& parser, const QCommandLineOption& passwordOption) {
    if (parser.isSet(passwordOption)) return parser.value(passwordOption).toStdString();
    return QSettings(QStringLiteral("Quibo"), QStringLiteral("Quibo"))
        .value(QLatin1String(MAKER_PASSWORD_KEY))
        .toString()
        .toStdString();
}

}  // namespace quibo::cli

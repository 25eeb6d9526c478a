// SPDX-License-Identifier: MIT
// quibo-cli fix-checksum, smd and console-header: a console image's checksums
// set right, a Mega Drive image turned between plain and SMD interleave, and
// the FDS, Lynx and 7800 headers the DATs leave out put on or taken off.
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "console/console_file.h"
#include "common/refusal.h"

namespace quibo::cli {
namespace {

QCommandLineOption OutputOption(const char* what) {
    return QCommandLineOption(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                              QString::fromUtf8(what), QStringLiteral("OUT"));
}

std::string SystemIds() {
    std::string ids;
    for (const ConsoleRow& row : ConsoleRows()) {
        if (row.removableHeader == 0) continue;
        if (!ids.empty()) ids += ", ";
        ids += std::string(row.id);
    }
    return ids;
}

}  // namespace

int FixChecksum(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption output = OutputOption(
        "Write the image with its checksums set to OUT (even when nothing needed setting) and leave ROM as it is. "
        "Without it ROM itself is changed in place: only the checksum bytes are written, under an undo journal.");
    parser.addOption(output);
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Finds the console system of the image ROM by its content (Game Boy and "
                                             "Game Boy Color: the header checksum and the global checksum; Game "
                                             "Boy Advance: the complement check; Nintendo DS: the header CRC16; "
                                             "Nintendo 64 in any byte order: CRC1 and CRC2 by its CIC; Mega Drive, "
                                             "plain or SMD-interleaved: the checksum word; Master System and Game "
                                             "Gear: the checksum of the TMR SEGA header; SNES: the checksum and "
                                             "complement) and sets every one of them that does not hold, saying "
                                             "what it set. A file whose checksums all hold is left alone and says "
                                             "so; running it twice changes nothing the second time. Checksums "
                                             "Quibo only reports (a DS image's secure area) are named when they do "
                                             "not hold. A file of no system Quibo knows, or one only its name "
                                             "calls an image, is refused with exit code 1 and nothing is written."),
                              {QStringLiteral("ROM")})) {
        return *done;
    }
    const std::string path = ArgumentBytes(parser.positionalArguments()[0]);
    const std::string out = ArgumentBytes(parser.value(output));
    // Set in place, an edit of the file cut short is undone first; a copy leaves it as it is.
    if ((out.empty() || out == path || IsSameFile(out, path)) && !RecoverBeforeChanging(path)) return EXIT_FAILED;
    ChecksumFix fix;
    try {
        fix = FixConsoleChecksums(path, out);
    } catch (const FileError& error) {
        PrintError(ClosedWords(ConsoleFixFailedMessage(error)));
        return EXIT_FAILED;
    }
    const bool written = !out.empty() && out != path;
    const std::string text = ChecksumFixText(path, fix, written);
    switch (fix.result) {
        case ChecksumFix::Result::Fixed:
            PrintLine(text + (written ? " Written to " + QuotedPath(out) + "." : ""));
            return EXIT_OK;
        case ChecksumFix::Result::AlreadyRight:
        case ChecksumFix::Result::NothingToFix:
            PrintLine(written ? text + " Written to " + QuotedPath(out) + "." : ClosedWords(text));
            return EXIT_OK;
        case ChecksumFix::Result::NameOnly:
        case ChecksumFix::Result::NoSystem: break;
    }
    PrintError(ClosedWords(text));
    return EXIT_FAILED;
}

int Smd(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption output =
        OutputOption("Write the converted image to OUT and leave ROM as it is. Without it ROM itself is replaced, safely.");
    parser.addOption(output);
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Turns the Mega Drive image ROM into FORM: bin (plain, as the DATs list "
                                             "it) or smd (the Super Magic Drive's: a 512-byte header, then 16 KiB "
                                             "blocks holding the odd bytes first, then the even ones). ROM's own "
                                             "form is told by its content; an image already in FORM is left alone."),
                              {QStringLiteral("ROM"), QStringLiteral("bin|smd")})) {
        return *done;
    }
    const std::string path = ArgumentBytes(parser.positionalArguments()[0]);
    const QString form = parser.positionalArguments()[1].toLower();
    if (form != QLatin1String("bin") && form != QLatin1String("smd")) {
        PrintError("the form must be bin or smd, not \"" + ArgumentBytes(parser.positionalArguments()[1]) + "\"");
        return EXIT_USAGE;
    }
    const SmdTarget target = form == QLatin1String("smd") ? SmdTarget::Smd : SmdTarget::Plain;
    const std::string out = ArgumentBytes(parser.value(output));
    try {
        const SmdConversion conversion = ConvertSmd(path, target, out);
        const std::string text = SmdConversionText(path, out, target, conversion);
        if (conversion.result == SmdConversion::Result::NotMegaDrive || conversion.result == SmdConversion::Result::BadShape) {
            PrintError(ClosedWords(text));
            return EXIT_FAILED;
        }
        PrintLine(conversion.result == SmdConversion::Result::AlreadyThere ? ClosedWords(text) : text);
    } catch (const FileError& error) {
        PrintError(ClosedWords(QuotedPath(error.Path()) + " could not be converted: " + error.Reason() + "."));
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

int ConsoleHeader(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption output = OutputOption("Write the result to OUT instead of replacing ROM.");
    const QCommandLineOption system(QStringLiteral("system"),
                                    QString::fromStdString("The system ROM is an image of (" + SystemIds() +
                                                           "), for an image whose content and name do not tell."),
                                    QStringLiteral("ID"));
    parser.addOption(output);
    parser.addOption(system);
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("add puts in front of ROM the header its system's DATs leave out of the "
                                             "dump (a 16-byte fwNES header of a Famicom Disk System image, a 64-byte "
                                             "LNX header of a Lynx image); remove takes it off (those, and the "
                                             "128-byte A78 header of an Atari 7800 image). An A78 header cannot be "
                                             "made from the image alone. A refused change writes nothing and exits "
                                             "with code 1; the result replaces ROM, or goes to OUT, only once it is "
                                             "completely written. SNES copier headers: snes-header."),
                              {QStringLiteral("add|remove"), QStringLiteral("ROM")})) {
        return *done;
    }
    const QStringList args = parser.positionalArguments();
    if (args[0] != QLatin1String("add") && args[0] != QLatin1String("remove")) {
        PrintError("the first argument must be add or remove, not \"" + ArgumentBytes(args[0]) + "\"");
        return EXIT_USAGE;
    }
    const HeaderChange change = args[0] == QLatin1String("add") ? HeaderChange::Add : HeaderChange::Remove;
    const ConsoleRow* row = nullptr;
    if (parser.isSet(system)) {
        row = ConsoleRowById(parser.value(system).toStdString());
        if (row == nullptr || row->removableHeader == 0) {
            PrintError("--system takes " + SystemIds() + ", not \"" + Field(ArgumentBytes(parser.value(system))) + "\"");
            return EXIT_USAGE;
        }
    }
    const std::string path = ArgumentBytes(args[1]);
    const std::string out = ArgumentBytes(parser.value(output));
    try {
        const ConsoleHeaderChange outcome = ChangeConsoleHeader(path, change, out, row);
        const std::string text = ConsoleHeaderChangeText(path, out, change, outcome);
        if (outcome.result != ConsoleHeaderChange::Result::Done) {
            PrintError(ClosedWords(text));
            return EXIT_FAILED;
        }
        PrintLine(text);
    } catch (const FileError& error) {
        PrintError(ClosedWords("The file " + QuotedPath(error.Path()) + " could not be changed: " + error.Reason() + "."));
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace quibo::cli

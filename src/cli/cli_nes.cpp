// SPDX-License-Identifier: MIT
// quibo-cli nes-info and nes-clean: the iNES header viewer and cleaner for scripts.
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "nes/header_clean.h"
#include "nes/nes_header.h"
#include "archive/archive_input.h"
#include "common/refusal.h"

namespace quibo::cli {

int NesInfo(const QStringList& arguments) {
    QCommandLineParser parser;
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Prints the iNES header of ROM as the NES Cart Viewer shows it: one "
                                             "line per field, the field's label, a space and its value. The file "
                                             "is only read. ROM may be an archive holding one image, or "
                                             "ARCHIVE//MEMBER: the image is unpacked into a temporary file."),
                              {QStringLiteral("ROM")})) {
        return *done;
    }
    const std::string path = ArgumentBytes(parser.positionalArguments()[0]);
    ViewerBytes bytes{};
    try {
        if (!SplitArchivePath(path)) CheckInputFile(path);  // an edit of it cut short is said, not undone
        const ImageToRead image = OpenImageToRead(path);
        if (!image.problem.empty()) {
            PrintError(ClosedWords(image.problem));
            return EXIT_FAILED;
        }
        try {
            bytes = ReadViewerBytes(image.path);
        } catch (const FileError& error) {
            PrintError(image.Named(UnreadableImageMessage(error)));
            return EXIT_FAILED;
        }
    } catch (const FileError& error) {
        PrintError(UnreadableImageMessage(error));
        return EXIT_FAILED;
    }
    const HeaderTexts texts = DecodeHeader(bytes);
    for (std::size_t row = 0; row < HEADER_ROW_COUNT; ++row) PrintLine(std::string(HEADER_LABELS[row]) + ' ' + texts[row]);
    return EXIT_OK;
}

int NesClean(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("Clean a file without the iNES marker, or with an NES 2.0 header, "
                                                  "too (its bytes 9 to 16 are lost)."));
    parser.addOption(force);
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Sets bytes 9 to 16 of the iNES header of ROM to zero, in place. A file "
                                             "without the iNES marker or with an NES 2.0 header is left alone "
                                             "unless --force is given."),
                              {QStringLiteral("ROM")})) {
        return *done;
    }
    const std::string path = ArgumentBytes(parser.positionalArguments()[0]);
    if (!RecoverBeforeChanging(path)) return EXIT_FAILED;
    try {
        if (!parser.isSet(force)) {
            const std::string risk = CleanRiskText(ReadHeaderKind(path), path);
            if (!risk.empty()) {
                PrintError(ClosedWords(Refusal{Failed::File, risk, true, " --force cleans it anyway."}));
                return EXIT_FAILED;
            }
        }
        CleanHeader(path);
    } catch (const FileError& error) {
        PrintError(ClosedWords(CleanFailedMessage(error)));
        return EXIT_FAILED;
    }
    PrintLine(CLEANED_TEXT);
    return EXIT_OK;
}

}  // namespace quibo::cli

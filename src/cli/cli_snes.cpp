// SPDX-License-Identifier: MIT
// quibo-cli snes-checksum and snes-header: an SNES image's internal header
// checksum, checked or fixed, and its 512-byte copier header, added or removed.
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/refusal.h"
#include "common/undo_journal.h"
#include "snes/rom_expand.h"
#include "snes/snes_copier_header.h"
#include "snes/snes_header.h"
#include "snes/snes_image.h"

namespace quibo::cli {
namespace {

constexpr char NOTHING_TO_FIX_TEXT[] = "The checksum is valid.";

// The complement is derived from the checksum here, so the two numbers in the message belong
// together whatever the header held before.
std::string FixedText(std::uint16_t checksum) {
    return "Fixed: checksum " + Hex4(checksum) + " and complement " + Hex4(SnesComplementOf(checksum)) + " written.";
}

void PrintState(const SnesImageState& state) {
    const SnesHeader& header = state.header;
    PrintLine("Layout: " + SnesLayoutName(header.layout));
    PrintLine(std::string("Copier header: ") + (header.copierHeader ? "yes" : "no"));
    PrintLine("Title: " + Field(header.title));
    PrintLine("Stored checksum: " + Hex4(header.checksum));
    PrintLine("Stored complement: " + Hex4(header.complement));
    PrintLine("Computed checksum: " + Hex4(state.computed));
    PrintLine("Checksum: " + SnesChecksumStateText(header, state.computed));
}

}  // namespace

int SnesChecksum(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption fix(QStringLiteral("fix"),
                                 QStringLiteral("Write the computed checksum and its complement into ROM's internal "
                                                "header, in place; nothing else changes."));
    parser.addOption(fix);
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Finds the internal header of the SNES image ROM (LoROM, HiROM or "
                                             "ExHiROM, behind a 512-byte copier header or not) and prints its "
                                             "layout, title, stored and computed checksum and whether they agree, "
                                             "one \"Name: value\" per line. Without --fix the file is only read. A "
                                             "file without a header is refused with exit code 1."),
                              {QStringLiteral("ROM")})) {
        return *done;
    }
    const std::string path = ArgumentBytes(parser.positionalArguments()[0]);
    std::optional<SnesImageState> state;
    if (parser.isSet(fix) && !RecoverBeforeChanging(path)) return EXIT_FAILED;
    try {
        state = parser.isSet(fix) ? FixSnesChecksum(path) : ExamineSnesImage(path);
    } catch (const FileError& error) {
        PrintError(parser.isSet(fix) ? ClosedWords(ChecksumFixFailedMessage(error)) : UnexaminableImageMessage(error));
        return EXIT_FAILED;
    }
    if (!state) {
        PrintError(ClosedWords(NoSnesHeaderText(path) + "."));
        return EXIT_FAILED;
    }
    PrintState(*state);
    if (parser.isSet(fix)) PrintLine(state->valid ? ClosedWords(NOTHING_TO_FIX_TEXT) : FixedText(state->computed));
    return EXIT_OK;
}

int SnesCopierHeader(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Write the result to OUT instead of replacing ROM."),
                                    QStringLiteral("OUT"));
    parser.addOption(output);
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("add puts a 512-byte copier header (Super Wild Card form: the image size "
                                             "in 8 KiB units at bytes 0-1, AA BB 04 at bytes 8-10, zeros elsewhere) "
                                             "in front of the SNES image ROM; remove takes it off. An image counts as "
                                             "headered when its length is 512 bytes past a whole number of KiB; add "
                                             "on a headered image and remove on a headerless one are refused with "
                                             "exit code 1. The result replaces ROM, or goes to OUT, only once it is "
                                             "completely written."),
                              {QStringLiteral("add|remove"), QStringLiteral("ROM")})) {
        return *done;
    }
    const QStringList args = parser.positionalArguments();
    CopierHeaderChange change{};
    if (args[0] == QLatin1String("add")) {
        change = CopierHeaderChange::Add;
    } else if (args[0] == QLatin1String("remove")) {
        change = CopierHeaderChange::Remove;
    } else {
        PrintError("the first argument must be add or remove, not \"" + Field(ArgumentBytes(args[0])) + "\"");
        return EXIT_USAGE;
    }
    const std::string path = ArgumentBytes(args[1]);
    const std::string out = parser.isSet(output) ? ArgumentBytes(parser.value(output)) : path;
    CopierHeaderOutcome outcome{};
    if (out == path || IsSameFile(out, path)) {
        if (!RecoverBeforeChanging(path)) return EXIT_FAILED;
    } else {
        ReportUnfinishedEdit(path);
    }
    try {
        outcome = ChangeCopierHeader(path, out, change);
    } catch (const FileError& error) {
        PrintError(ClosedWords(CopierHeaderFailedMessage(path, error)));
        return EXIT_FAILED;
    }
    const std::string text = CopierHeaderOutcomeText(path, out, change, outcome);
    if (outcome.kind != CopierHeaderOutcome::Kind::Done) {
        PrintError(ClosedWords(text));
        return EXIT_FAILED;
    }
    PrintLine(text);
    return EXIT_OK;
}

}  // namespace quibo::cli

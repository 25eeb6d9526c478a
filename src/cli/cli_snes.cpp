// SPDX-License-Identifier: MIT
// quibo-cli snes-checksum: an SNES image's internal header checksum, checked or fixed.
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/file_error.h"
#include "snes/rom_expand.h"
#include "snes/snes_header.h"
#include "snes/snes_image.h"

namespace quibo::cli {
namespace {

constexpr char NOTHING_TO_FIX_TEXT[] = "The checksum is valid; nothing was written.";

std::string FixedText(std::uint16_t checksum) {
    return "Fixed: checksum " + Hex4(checksum) + " and complement " + Hex4(SnesComplementOf(checksum)) + " written.";
}

void PrintState(const SnesImageState& state) {
    const SnesHeader& header = state.header;
    PrintLine("Layout: " + SnesLayoutName(header.layout));
    PrintLine(std::string("Copier header: ") + (header.copierHeader ? "yes" : "no"));
    PrintLine("Title: " + header.title);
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
    try {
        state = parser.isSet(fix) ? FixSnesChecksum(path) : ExamineSnesImage(path);
    } catch (const FileError& error) {
        PrintError(parser.isSet(fix) ? ChecksumFixFailedMessage(error) : UnexaminableImageMessage(error));
        return EXIT_FAILED;
    }
    if (!state) {
        PrintError(NoSnesHeaderText(path) + "; nothing was written.");
        return EXIT_FAILED;
    }
    PrintState(*state);
    if (parser.isSet(fix)) PrintLine(state->valid ? NOTHING_TO_FIX_TEXT : FixedText(state->computed));
    return EXIT_OK;
}

}  // namespace quibo::cli

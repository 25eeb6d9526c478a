// SPDX-License-Identifier: MIT
// quibo-cli n64-order: an N64 image turned into another byte order (z64, v64, n64).
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/refusal.h"
#include "common/undo_journal.h"
#include "formats/n64_order.h"

namespace quibo::cli {
namespace {

constexpr char NOT_N64_TEXT[] =
    " is not an N64 image: its first 4 bytes are none of 80 37 12 40 (z64), 37 80 40 12 (v64) and 40 12 37 80 "
    "(n64).";

std::string OrderText(N64Order order) { return std::string(N64OrderName(order)); }

}  // namespace

int N64ByteOrder(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Write the converted image to OUT (replacing it) and leave ROM as "
                                                   "it is. Without it ROM itself is replaced, safely."),
                                    QStringLiteral("OUT"));
    parser.addOption(output);
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Turns the N64 image ROM into the byte order ORDER: z64 (big-endian), "
                                             "v64 (byte-swapped) or n64 (little-endian). ROM's own order is told by "
                                             "its first 4 bytes. An image already in ORDER is left alone."),
                              {QStringLiteral("ROM"), QStringLiteral("ORDER")})) {
        return *done;
    }
    const std::string path = ArgumentBytes(parser.positionalArguments()[0]);
    const std::string orderId = parser.positionalArguments()[1].toStdString();
    const auto to = N64OrderById(orderId);
    if (!to) {
        PrintError("ORDER takes z64, v64 or n64, not \"" + Field(orderId) + "\"");
        return EXIT_USAGE;
    }
    const std::string destination = parser.isSet(output) ? ArgumentBytes(parser.value(output)) : path;
    if (destination == path || IsSameFile(destination, path)) {
        if (!RecoverBeforeChanging(path)) return EXIT_FAILED;
    } else {
        ReportUnfinishedEdit(path);
    }
    try {
        std::string bytes = ReadWholeFile(path);
        const auto from = N64OrderOf(bytes);
        if (!from) {
            PrintError(ClosedWords(QuotedPath(path) + NOT_N64_TEXT));
            return EXIT_FAILED;
        }
        if (*from == *to && destination == path) {
            PrintLine(ClosedWords(QuotedPath(path) + " is already a " + OrderText(*to) + " image."));
            return EXIT_OK;
        }
        if (auto problem = ConvertN64Order(bytes, *from, *to)) {
            PrintError(ClosedWords(QuotedPath(path) + " cannot be converted: " + *problem + "."));
            return EXIT_FAILED;
        }
        WriteFileReplacing(destination, bytes);
        if (*from == *to) {
            PrintLine(QuotedPath(path) + " is already a " + OrderText(*to) + " image: copied as it is to " +
                      QuotedPath(destination) + ".");
            return EXIT_OK;
        }
        PrintLine("Converted " + QuotedPath(path) + " from " + OrderText(*from) + " to " + OrderText(*to) + ": " +
                  QuotedPath(destination) + ".");
    } catch (const FileError& error) {
        PrintError(ClosedWords(QuotedPath(error.Path()) + " could not be converted: " + error.Reason() + "."));
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace quibo::cli

// SPDX-License-Identifier: MIT
// quibo-cli expand: the ROM expansion kit for scripts.
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/refusal.h"
#include "snes/cart_sizes.h"
#include "snes/rom_expand.h"

namespace quibo::cli {
namespace {

// Shows a ROM's size details or grows the ROM, depending on whether a cart size is given. Expand
// settles the usage questions first, such as an option without a size or an unknown key, and only
// then calls PrintImageFields or ExpandImage. Usage mistakes end with EXIT_USAGE and file errors
// with EXIT_FAILED. CartKeys builds the key list that the help text and the refusal message share,
// so both follow CART_SIZES.
std::string CartKeys() {
    std::string keys;
    for (const CartSize& size : CART_SIZES) keys += (keys.empty() ? "" : ", ") + std::string(size.key);
    return keys;
}

// What the kit's four boxes show for the image.
int PrintImageFields(const std::string& path) {
    std::int64_t length = 0;
    try {
        CheckInputFile(path);  // an edit of it cut short is said, not undone
        length = FileLength(path);
    } catch (const FileError& error) {
        PrintError(UnexaminableImageMessage(error));
        return EXIT_FAILED;
    }
    const std::string hex = HexText(length);
    PrintLine(std::string(FILE_LENGTH_LABEL) + " " + std::to_string(length));
    PrintLine(std::string(FINAL_OFFSET_LABEL) + " " + hex);
    PrintLine(std::string(FILE_NAME_LABEL) + " " + Field(FileNameOf(path)));
    PrintLine(std::string(CART_SIZE_LABEL) + " " + ImageSizeNameOf(hex));
    return EXIT_OK;
}

}  // namespace

int Expand(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption backup(QStringLiteral("backup"),
                                    QStringLiteral("First copy ROM whole to ROM followed by \"bu~\", replacing it."));
    parser.addOption(backup);
    const QCommandLineOption updateHeader(
        QStringLiteral("update-header"),
        QStringLiteral("Also set the internal header's ROM size byte to the new size and write the grown image's "
                       "checksum and complement. Without an internal header, or without a copier header, the ROM "
                       "is grown and its header left alone, with a message saying why."));
    parser.addOption(updateHeader);
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("Without MBIT, prints ROM's length, final offset, file name and cart size "
                                             "as the ROM expansion kit shows them, and changes nothing. With MBIT (%1) "
                                             "grows ROM in place with zero bytes to MBIT x 131,072 + 512 bytes; a ROM "
                                             "already that large is left alone.")
                                  .arg(QString::fromStdString(CartKeys())),
                              {QStringLiteral("ROM"), QStringLiteral("[MBIT]")}, 1)) {
        return *done;
    }
    const QStringList args = parser.positionalArguments();
    const std::string path = ArgumentBytes(args[0]);
    if (args.size() == 1) {
        for (const QCommandLineOption* needsSize : {&backup, &updateHeader}) {
            if (parser.isSet(*needsSize)) {
                PrintError("--" + needsSize->names()[0].toStdString() +
                           " needs MBIT: nothing is expanded without a cart size; see --help");
                return EXIT_USAGE;
            }
        }
        return PrintImageFields(path);
    }
    // Exactly one of the two-digit keys: a loose "12 MBit" or "4" is refused, not guessed.
    const std::string key = args[1].toStdString();
    const CartSize* cart = key.size() == 2 ? CartSizeOf(key) : nullptr;
    if (!cart) {
        PrintError("unknown cart size \"" + Field(key) + "\"; MBIT is one of " + CartKeys());
        return EXIT_USAGE;
    }
    if (!RecoverBeforeChanging(path)) return EXIT_FAILED;
    try {
        const ExpandOutcome outcome = ExpandImage(path, *cart, parser.isSet(backup), parser.isSet(updateHeader));
        if (outcome.kind == ExpandOutcome::Kind::AlreadyLargeEnough) {
            PrintLine(AlreadyLargeMessage(path, outcome.oldLength, *cart));
            return EXIT_OK;
        }
        // The ROM did grow, so a header that could not be updated is a warning, not a failure.
        if (outcome.header == HeaderUpdate::Updated) {
            PrintLine("Header updated: " + HeaderUpdatedText(outcome));
        } else if (outcome.header != HeaderUpdate::NotAsked) {
            PrintError(HeaderNotUpdatedMessage(path, outcome.header));
        }
    } catch (const FileError& error) {
        PrintError(ClosedWords(ExpandFailedMessage(path, error)));
        return EXIT_FAILED;
    }
    PrintLine(EXPANDED_TEXT);
    return EXIT_OK;
}

}  // namespace quibo::cli

// SPDX-License-Identifier: MIT
// quibo-cli recover: puts back a file whose in-place edit (a .qpt apply, a
// header cleaning, an expansion, a checksum fix) was cut short.
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/undo_journal.h"

namespace quibo::cli {

// Runs the recover verb over the FILE arguments in the order given. Each name is turned back into
// its original bytes and checked, then handed to RecoverInterruptedEdit, whose result picks the
// message. The exit code is shared by all files: it starts as success, and one file in use or one
// FileError turns it into failure for the whole run.
int Recover(const QStringList& arguments) {
    QCommandLineParser parser;
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("An edit Quibo makes inside a file first saves the bytes it changes in "
                                             "an undo journal beside it (.NAME.quibo-undo). When the edit was cut "
                                             "short (a kill, a crash, a full disk), this puts FILE back as it was "
                                             "before it and removes the journal. Any verb that opens FILE does the "
                                             "same by itself."),
                              {QStringLiteral("FILE")}, 0, true)) {
        return *done;
    }
    int exitCode = EXIT_OK;
    // ParseVerb has already made sure that there is at least one name here.
    for (const QString& argument : parser.positionalArguments()) {
        const std::string path = ArgumentBytes(argument);
        // The try sits inside the loop, so a file that fails is reported and the ones after it
        // still get their turn.
        try {
            CheckOutputFile(path);  // a regular file, or none: a FIFO or a device has no journal
            switch (RecoverInterruptedEdit(path)) {
            // A file without an interrupted edit counts as success, so running the verb twice does
            // no harm to a script.
            case Recovery::NothingToDo:
                PrintLine(QuotedPath(path) + ": nothing to recover.");
                break;
            case Recovery::Undone:
                PrintLine(QuotedPath(path) + ": an edit that was cut short was undone; the file is as it was before it.");
                break;
            case Recovery::Discarded:
                PrintLine(QuotedPath(path) + ": an edit was cut short before it changed the file; its journal was removed.");
                break;
            case Recovery::InUse:
                PrintError(QuotedPath(path) + " is being changed by another Quibo right now; try again once it is done.");
                exitCode = EXIT_FAILED;
                break;
            }
        } catch (const FileError& error) {
            // The path comes from the error itself, which need not be the argument.
            PrintError(QuotedPath(error.Path()) + " could not be recovered: " + error.Reason() + ".");
            exitCode = EXIT_FAILED;
        }
    }
    return exitCode;
}

}  // namespace quibo::cli

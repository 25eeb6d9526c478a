// SPDX-License-Identifier: MIT
// quibo-cli recover: puts back a file whose in-place edit (a .qpt apply, a
// header cleaning, an expansion, a checksum fix) was cut short.
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/undo_journal.h"
#include "common/refusal.h"

namespace quibo::cli {

bool RecoverBeforeChanging(const std::string& path) {
    const RecoveryResult result = RecoverInterruptedEdit(path);
    if (!result.LetsAChangeFollow()) {
        PrintError(ClosedWords(result.message));
        return false;
    }
    if (result.outcome != Recovery::NothingToDo) PrintLine(result.message);
    return true;
}

int Recover(const QStringList& arguments) {
    QCommandLineParser parser;
    if (auto done = ParseVerb(parser, arguments,
                              QStringLiteral("An edit Quibo makes inside a file first saves the bytes it changes in "
                                             "an undo journal beside it (.NAME.quibo-undo). When the edit was cut "
                                             "short (a kill, a crash, a full disk), this puts FILE back as it was "
                                             "before it and removes the journal. The journal is used only when it "
                                             "is this user's own (mode 0600, one link) and proves that it belongs "
                                             "to FILE as FILE is now; anything else is refused with the reason, and "
                                             "nothing is written. Reading verbs never do this: they say that the "
                                             "journal is there; writing verbs do it first and say so."),
                              {QStringLiteral("FILE")}, 0, true)) {
        return *done;
    }
    int exitCode = EXIT_OK;
    for (const QString& argument : parser.positionalArguments()) {
        const std::string path = ArgumentBytes(argument);
        try {
            CheckOutputFile(path);  // a regular file, or none: a FIFO or a device has no journal
        } catch (const FileError& error) {
            PrintError(ClosedWords(QuotedPath(error.Path()) + " could not be recovered: " + error.Reason() + "."));
            exitCode = EXIT_FAILED;
            continue;
        }
        const RecoveryResult result = RecoverInterruptedEdit(path);
        if (result.outcome == Recovery::InUse || result.outcome == Recovery::Refused) {
            PrintError(ClosedWords(result.message));
            exitCode = EXIT_FAILED;
        } else {
            PrintLine(result.message);
        }
    }
    return exitCode;
}

}  // namespace quibo::cli

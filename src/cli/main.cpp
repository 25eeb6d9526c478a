// SPDX-License-Identifier: MIT
// quibo-cli: Quibo's tools for scripts and batch work, one verb each.
#include "cli/cli_support.h"
#include "cli/verbs.h"
#include "common/product.h"
#include "common/undo_journal.h"

#include <QCoreApplication>

#include <cstdio>
#include <new>
#include <string_view>

namespace {

// Turns the command line into a call of one verb. main makes a QString list of argv, answers help
// and version requests itself, and otherwise looks the second word up in a table whose rows hold a
// name, a function and a help line. The function gets the list without the program path, and its
// exit code passes through FinishOutput, so output that could not be written makes the run fail.
struct Verb {
    const char* name;
    int (*run)(const QStringList&);
    const char* summary;
};

constexpr Verb VERBS[] = {
    {"apply", quibo::cli::Apply, "apply PATCH... FILE [--output OUT]  apply patches to a file, one after another"},
    {"make", quibo::cli::Make, "make ORIGINAL MODIFIED PATCH [--format KIND]  make a patch of any kind Quibo writes from two files"},
    {"show", quibo::cli::Show, "show PATCH [--against FILE]  print what a patch holds, or whether FILE is its file"},
    {"merge", quibo::cli::Merge, "merge PATCH... --source FILE --output OUT  make one patch that does what the patches do"},
    {"find-source", quibo::cli::FindSourceVerb,
     "find-source PATCH DIR... [--dat PATH]  look in folders and archives for the file a patch is for, in any form"},
    {"convert", quibo::cli::Convert, "convert IN OUT            turn a patch into another kind (IPS32, IPS, EBP, PMSR, .qpt), through IPS records"},
    {"detect", quibo::cli::Detect, "detect FILE               print BINary or ASCii: does the file read as text"},
    {"nes-info", quibo::cli::NesInfo, "nes-info ROM              print an iNES header as the NES Cart Viewer shows it"},
    {"nes-clean", quibo::cli::NesClean, "nes-clean ROM [--force]   set bytes 9 to 16 of an iNES header to zero"},
    {"info", quibo::cli::Info, "info FILE... [--json] [--recursive]  print each image's kind, header fields and sums (a .cue or a CHD image: each track's)"},
    {"identify", quibo::cli::Identify, "identify FILE... [--dat PATH]... [--json] [--recursive]  name each image from the DAT files\n"
     "  identify --missing DAT DIR... [--output OUT]  write a fixdat of the DAT's games not found"},
    {"expand", quibo::cli::Expand,
     "expand ROM [MBIT] [--backup] [--update-header]  show an SNES image's size, or grow it to MBIT"},
    {"snes-checksum", quibo::cli::SnesChecksum,
     "snes-checksum ROM [--fix]  print an SNES image's stored and computed checksum, or fix it"},
    {"n64-order", quibo::cli::N64ByteOrder, "n64-order ROM z64|v64|n64 [--output OUT]  turn an N64 image into another byte order"},
    {"snes-header", quibo::cli::SnesCopierHeader, "snes-header add|remove ROM [--output OUT]  add or remove a copier header"},
    {"fix-checksum", quibo::cli::FixChecksum,
     "fix-checksum ROM [--output OUT]  set the checksums of a console image (GB, GBA, DS, N64, MD, SMS, SNES) right"},
    {"smd", quibo::cli::Smd, "smd ROM bin|smd [--output OUT]  turn a Mega Drive image into plain or SMD-interleaved form"},
    {"console-header", quibo::cli::ConsoleHeader,
     "console-header add|remove ROM [--system ID] [--output OUT]  add or remove an FDS, Lynx or 7800 header"},
    {"cue", quibo::cli::Cue, "cue merge|split CUE --output OUT  write a CUE/BIN set as one image or as one file per track"},
    {"chd", quibo::cli::Chd, "chd extract IMAGE --output OUT [--parent PARENT]  write the CD in a CHD image as BIN/CUE"},
    {"edc", quibo::cli::Edc, "edc check|fix IMAGE [--output OUT]  list or set right the sector checks (EDC/ECC) of a raw disc image"},
    {"recover", quibo::cli::Recover,
     "recover FILE...           undo an in-place edit of FILE that was cut short, from its journal"},
};

// The caller picks the stream: standard output when help was asked for, standard error when the
// command line was wrong, so that a script reading the output doesn't take the usage text for a
// result.
void PrintUsage(std::FILE* to) {
    std::fputs("Usage: quibo-cli VERB [ARGUMENTS]   (quibo-cli VERB --help for a verb's help; quibo-cli --version)\n"
               "A file name that starts with a dash follows --, as in quibo-cli show -- -hack.ips\n\nVerbs:\n",
               to);
    for (const Verb& verb : VERBS) std::fprintf(to, "  %s\n", verb.summary);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quibo"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quibo"));
    // File names are bytes: taken from argv as given, not through a decode
    // that would lose those that are not UTF-8.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(quibo::cli::ArgumentText(argv[i]));
    if (arguments.size() < 2) {
        PrintUsage(stderr);
        return quibo::cli::EXIT_USAGE;
    }
    // A file read that has an unfinished edit beside it is read as it is, and said so.
    // It is a notice, not an error of the verb: it stands as it is, on standard error.
    quibo::SetUnfinishedEditReporter([](const std::string& line) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", quibo::cli::Printable(line).c_str());
    });
    const QString verbName = arguments[1];
    if (verbName == QLatin1String("--help") || verbName == QLatin1String("-h") || verbName == QLatin1String("help")) {
        PrintUsage(stdout);
        return quibo::cli::FinishOutput(quibo::cli::EXIT_OK);
    }
    if (verbName == QLatin1String("--version") || verbName == QLatin1String("-v")) {
        // The version as the program with windows gives it, without its "v".
        quibo::cli::PrintLine(std::string("quibo-cli ") + (quibo::VERSION_TEXT + 1));
        return quibo::cli::FinishOutput(quibo::cli::EXIT_OK);
    }
    for (const Verb& verb : VERBS) {
        if (verbName == QLatin1String(verb.name)) {
            // The verb sees itself as the program name, then its own arguments.
            try {
                return quibo::cli::FinishOutput(verb.run(arguments.mid(1)));
            } catch (const std::bad_alloc&) {
                // Caught, so that the temporary files of what was under way are
                // removed on the way out instead of left by an abort.
                quibo::cli::PrintError("there is not enough memory to go on: " + quibo::cli::ArgumentBytes(verbName) +
                                       " stopped before it finished");
                return quibo::cli::EXIT_FAILED;
            }
        }
    }
    quibo::cli::PrintError("unknown verb \"" + quibo::cli::Field(quibo::cli::ArgumentBytes(verbName)) + "\"");
    PrintUsage(stderr);
    return quibo::cli::EXIT_USAGE;
}

// SPDX-License-Identifier: MIT
// bps_tool: the BPS core on files, for bench/compare_bps.sh.
//   bps_tool make-linear SOURCE TARGET PATCH
//   bps_tool make-delta SOURCE TARGET PATCH     (through suffix arrays up to 128 MiB, windowed past it)
//   bps_tool make-windowed SOURCE TARGET PATCH  (windowed at any size)
//   bps_tool apply PATCH SOURCE OUTPUT      (checks the target CRC32)
//   bps_tool hack-pair SOURCE TARGET [SEED] (the 4 -> 5 MiB hack pair)
#include "common/crc32.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/parallel.h"
#include "hack_pair.h"
#include "formats/bps.h"
#include "formats/file_streams.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace {

// Both files read at once: reading is most of the time of a linear patch.
std::pair<std::string, std::string> ReadBoth(const char* first, const char* second) {
    std::string firstBytes;
    std::string secondBytes;
    quibo::RunTogether([&] { firstBytes = quibo::ReadWholeFile(first); },
                       [&] { secondBytes = quibo::ReadWholeFile(second); });
    return {std::move(firstBytes), std::move(secondBytes)};
}

int Usage() {
    std::fputs("usage: bps_tool make-linear|make-delta|make-windowed SOURCE TARGET PATCH | apply PATCH SOURCE OUTPUT | "
               "hack-pair SOURCE TARGET [SEED]\n",
               stderr);
    return 2;
}

int Run(int argc, char** argv) {
    using namespace quibo;
    if (argc < 5 && !(argc == 4 && std::string_view(argv[1]) == "hack-pair")) return Usage();
    const std::string_view verb = argv[1];
    if (verb == "hack-pair") {
        const bench::FilePair pair = bench::MakeHackPair(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1);
        WriteFileReplacing(argv[2], pair.original);
        WriteFileReplacing(argv[3], pair.modified);
        return 0;
    }
    if (verb == "make-linear" || verb == "make-delta") {
        const auto [source, target] = ReadBoth(argv[2], argv[3]);
        const std::string patch = verb == "make-linear" ? MakeBpsLinear(source, target) : *MakeBpsDelta(source, target);
        WriteFileReplacing(argv[4], patch);
        return 0;
    }
    if (verb == "make-windowed") {
        // Read as quibo-cli reads them for this maker: a piece at a time.
        const FileSource source(argv[2]), target(argv[3]);
        MemorySink patch;
        MakeBpsWindowed(source, target, patch);
        WriteFileReplacing(argv[4], patch.Bytes());
        return 0;
    }
    if (verb == "apply") {
        const auto [patch, source] = ReadBoth(argv[2], argv[3]);
        const auto info = ReadBpsInfo(patch);
        if (const auto* defect = std::get_if<std::string>(&info)) {
            std::fprintf(stderr, "bps_tool: %s\n", defect->c_str());
            return 1;
        }
        PatchOutput output = ApplyBps(patch, source);
        if (output.status != Status::Done) {
            std::fprintf(stderr, "bps_tool: %s\n", output.refusal.words.c_str());
            return 1;
        }
        if (Crc32(output.bytes) != std::get<BpsInfo>(info).targetCrc) {
            std::fputs("bps_tool: the output's CRC32 is not the one the patch gives\n", stderr);
            return 1;
        }
        WriteFileReplacing(argv[4], output.bytes);
        return 0;
    }
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const quibo::FileError& error) {
        std::fprintf(stderr, "bps_tool: %s\n", error.what());
        return 1;
    }
}

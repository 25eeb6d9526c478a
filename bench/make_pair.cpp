// SPDX-License-Identifier: MIT
// make_pair ORIGINAL MODIFIED MIB PER_MILLION [SEED]: writes a test pair for bench/compare.sh.
#include "pair_maker.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: make_pair ORIGINAL MODIFIED MIB PER_MILLION [SEED]\n", stderr);
        return 2;
    }
    const std::size_t size = std::strtoull(argv[3], nullptr, 10) << 20;
    const auto perMillion = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const std::uint64_t seed = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1;
    const quibo::bench::FilePair pair = quibo::bench::MakePair(size, perMillion, seed);
    for (const auto& [path, bytes] : {std::pair{argv[1], &pair.original}, std::pair{argv[2], &pair.modified}}) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
        if (!out) {
            std::fprintf(stderr, "make_pair: cannot write %s\n", path);
            return 1;
        }
    }
    return 0;
}

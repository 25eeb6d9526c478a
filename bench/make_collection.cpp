// SPDX-License-Identifier: MIT
// make_collection FOLDER COUNT [MIN_MIB MAX_MIB] [SEED]: writes COUNT random
// files of MIN_MIB to MAX_MIB (default 1 to 4) into FOLDER, a dump collection
// without headers for bench/compare_info.sh.
#include "pair_maker.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: make_collection FOLDER COUNT [MIN_MIB MAX_MIB] [SEED]\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    const unsigned long count = std::strtoul(argv[2], nullptr, 10);
    const std::uint64_t minBytes = (argc > 4 ? std::strtoull(argv[3], nullptr, 10) : 1) << 20;
    const std::uint64_t maxBytes = (argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 4) << 20;
    quibo::bench::SplitMix64 random(argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1);
    for (unsigned long i = 0; i < count; ++i) {
        const std::uint64_t size = minBytes + random() % (maxBytes - minBytes + 1);
        char name[32];
        std::snprintf(name, sizeof name, "/image-%05lu.bin", i);
        std::ofstream out(folder + name, std::ios::binary | std::ios::trunc);
        const std::string bytes = quibo::bench::RandomBytes(size, random);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "make_collection: cannot write %s%s\n", folder.c_str(), name);
            return 1;
        }
    }
    return 0;
}

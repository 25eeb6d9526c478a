// SPDX-License-Identifier: MIT
// make_dats FOLDER DATS ENTRIES [SEED]: writes DATS DAT files holding ENTRIES
// entries in all into FOLDER, every other one in clrmamepro text and the rest
// in Logiqx XML, with names, sizes and sums shaped like a preservation group's,
// for bench/compare_dat.sh and bench/compare_identify.sh.
#include "pair_maker.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string Hex(quibo::bench::SplitMix64& random, int digits) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    while (static_cast<int>(text.size()) < digits) {
        std::uint64_t value = random();
        for (int i = 0; i < 16 && static_cast<int>(text.size()) < digits; ++i, value >>= 4) text += DIGITS[value & 15];
    }
    return text;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: make_dats FOLDER DATS ENTRIES [SEED]\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    const unsigned long dats = std::strtoul(argv[2], nullptr, 10);
    const unsigned long entries = std::strtoul(argv[3], nullptr, 10);
    quibo::bench::SplitMix64 random(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1);
    static const char* const REGIONS[] = {"USA", "Europe", "Japan", "World", "USA, Europe", "Germany", "France"};
    unsigned long written = 0;
    for (unsigned long d = 0; d < dats; ++d) {
        const unsigned long count = entries / dats + (d < entries % dats ? 1 : 0);
        const bool xml = d % 2 == 1;
        char name[48];
        std::snprintf(name, sizeof name, "/system-%03lu.%s", d, xml ? "xml" : "dat");
        std::ofstream out(folder + name, std::ios::binary | std::ios::trunc);
        const std::string system = "Maker - System " + std::to_string(d);
        if (xml) {
            out << "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>" << system << "</name>\n\t\t<description>"
                << system << "</description>\n\t\t<version>20250101</version>\n\t</header>\n";
        } else {
            out << "clrmamepro (\n\tname \"" << system << "\"\n\tdescription \"" << system << "\"\n\tversion 20250101\n)\n\n";
        }
        for (unsigned long e = 0; e < count; ++e, ++written) {
            const std::string game = "Game " + std::to_string(written) + " (" + REGIONS[random() % 7] + ")" +
                                     (random() % 4 == 0 ? " (Rev 1)" : "");
            const std::uint64_t size = std::uint64_t{1} << (15 + random() % 8);
            const std::string crc = Upper(Hex(random, 8)), md5 = Hex(random, 32), sha1 = Hex(random, 40);
            if (xml) {
                out << "\t<game name=\"" << game << "\">\n\t\t<description>" << game << "</description>\n\t\t<rom name=\""
                    << game << ".bin\" size=\"" << size << "\" crc=\"" << crc << "\" md5=\"" << md5 << "\" sha1=\""
                    << sha1 << "\" status=\"verified\"/>\n\t</game>\n";
            } else {
                out << "game (\n\tname \"" << game << "\"\n\tdescription \"" << game << "\"\n\trom ( name \"" << game
                    << ".bin\" size " << size << " crc " << crc << " md5 " << md5 << " sha1 " << sha1 << " )\n)\n\n";
            }
        }
        if (xml) out << "</datafile>\n";
        if (!out) {
            std::fprintf(stderr, "make_dats: cannot write %s%s\n", folder.c_str(), name);
            return 1;
        }
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// The mapper name table, looked up by the mapper number's decimal text.
#include "nes/mapper_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quibo {
namespace {

TEST(MapperNames, NamesTheHardwareUnderItsKey) {
    const struct {
        const char* key;
        const char* name;
    } cases[] = {
        {"0", "No Mapper"},
        {"1", "Nintendo MMC1 Chipset"},
        {"4", "Nintendo MMC3 Chipset"},
        {"7", "32kb ROM (PRG) Switch"},
        {"34", "32kb ROM (PRG) Switch"},
        {"10", "Nintendo MMC4 Chipset"},
        {"16", "Ban Dai Chipset"},
        {"33", "Taito TC0190/TC0350"},
        {"65", "Irem H3001 Chipset"},
        {"66", "74161/32 Chipset"},
        {"70", "74161/32 Chipset"},
        {"84", "PasoFami Mapper"},
    };
    for (const auto& c : cases) EXPECT_EQ(ConvertMapper(c.key), c.name) << "key " << c.key;
}

// A number the table holds without knowing the hardware says so; a number it
// does not hold at all gives nothing.
TEST(MapperNames, TellsTheTwoKindsOfUnknownApartOverEveryNumber) {
    const std::set<int> unknownMappers = {26, 27, 28, 29, 30, 31, 35, 36, 68};
    std::set<std::string> names;
    int entries = 0;
    for (int number = 0; number <= 255; ++number) {
        const bool held = number <= 36 || (number >= 65 && number <= 70) || (number >= 80 && number <= 84);
        const std::string name(ConvertMapper(std::to_string(number)));
        EXPECT_EQ(!name.empty(), held) << "mapper " << number;
        EXPECT_EQ(name == "Unknown Mapper", unknownMappers.count(number) == 1) << "mapper " << number;
        if (held) {
            ++entries;
            names.insert(name);
        }
    }
    EXPECT_EQ(entries, 48);
    EXPECT_EQ(names.size(), 38u);
}

TEST(MapperNames, ComparesAsTextNotAsNumber) {
    for (const char* key : {"04", " 4", "4 ", "+4", "0x4", "", "256", "-0"}) {
        EXPECT_EQ(ConvertMapper(key), "") << "key \"" << key << "\"";
    }
}

}  // namespace
}  // namespace quibo

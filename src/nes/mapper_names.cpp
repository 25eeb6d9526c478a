// SPDX-License-Identifier: MIT
#include "nes/mapper_names.h"

#include <array>
#include <utility>

namespace quibo {
namespace {

constexpr char UNKNOWN_MAPPER[] = "Unknown Mapper";

// Keyed by text, not by number: the table covers 0 to 36, 65 to 70 and 80 to 84.
constexpr std::array<std::pair<std::string_view, std::string_view>, 48> MAPPER_NAMES = {{
    {"0", "No Mapper"},
    {"1", "Nintendo MMC1 Chipset"},
    {"2", "ROM (PRG) Switch"},
    {"3", "VROM (CHR) Switch"},
    {"4", "Nintendo MMC3 Chipset"},
    {"5", "Nintendo MMC5 Chipset"},
    {"6", "FFE F4XXX Games"},
    {"7", "32kb ROM (PRG) Switch"},
    {"8", "FFE F3XXX Games"},
    {"9", "Nintendo MMC2 Chipset"},
    {"10", "Nintendo MMC4 Chipset"},
    {"11", "Color Dreams Chipset"},
    {"12", "FFE F6XXX Games"},
    {"13", "DokiDoki RC1 Chipset"},
    {"14", "DokiDoki RC2 Chipset"},
    {"15", "100-in-1 Cart Switch"},
    {"16", "Ban Dai Chipset"},
    {"17", "FFE F8XXX Games"},
    {"18", "Jaleco SS8806 Chipset"},
    {"19", "Namcot 106 Chipset"},
    {"20", "Famicom Disk System"},
    {"21", "Konami VRC4 2a Chipset"},
    {"22", "Konami VRC4 1b Chipset"},
    {"23", "Konami VRC4 1a Chipset"},
    {"24", "Konami VRC6 Chipset"},
    {"25", "Konami VRC4 Chipset"},
    {"26", UNKNOWN_MAPPER},
    {"27", UNKNOWN_MAPPER},
    {"28", UNKNOWN_MAPPER},
    {"29", UNKNOWN_MAPPER},
    {"30", UNKNOWN_MAPPER},
    {"31", UNKNOWN_MAPPER},
    {"32", "Irem G-101 Chipset"},
    {"33", "Taito TC0190/TC0350"},
    {"34", "32kb ROM (PRG) Switch"},
    {"35", UNKNOWN_MAPPER},
    {"36", UNKNOWN_MAPPER},
    {"65", "Irem H3001 Chipset"},
    {"66", "74161/32 Chipset"},
    {"67", "Sunsoft Mapper 3"},
    {"68", UNKNOWN_MAPPER},
    {"69", "Sunsoft Mapper 4"},
    {"70", "74161/32 Chipset"},
    {"80", "X-005 Chipset"},
    {"81", "C075 Chipset"},
    {"82", "X1-17 Chipset"},
    {"83", "Cony Mapper"},
    {"84", "PasoFami Mapper"},
}};

}  // namespace

std::string_view ConvertMapper(std::string_view key) {
    for (const auto& [number, name] : MAPPER_NAMES) {
        if (number == key) return name;
    }
    return {};
}

}  // namespace quibo

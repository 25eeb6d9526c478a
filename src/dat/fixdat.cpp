// SPDX-License-Identifier: MIT
#include "dat/fixdat.h"

#include "common/checksums.h"
#include "common/number_text.h"

#include <pugixml.hpp>

#include <sstream>

namespace quibo {

std::string FixdatXml(const DatFile& dat, const std::function<bool(const DatRom&)>& found, const std::string& name,
                      const std::string& description) {
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    document.append_child(pugi::node_doctype)
        .set_value("datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
                   "\"http://www.logiqx.com/Dats/datafile.dtd\"");
    pugi::xml_node root = document.append_child("datafile");
    pugi::xml_node header = root.append_child("header");
    header.append_child("name").text() = name.c_str();
    header.append_child("description").text() = description.c_str();
    if (!dat.version.empty()) header.append_child("version").text() = dat.version.c_str();
    pugi::xml_node game;
    std::string gameName;
    for (const DatRom& rom : dat.roms) {
        if (found(rom)) continue;
        // A game's roms stand together in a DAT; one that comes back later is a game of its own again.
        if (!game || rom.game != gameName) {
            gameName = rom.game;
            game = root.append_child("game");
            game.append_attribute("name") = gameName.c_str();
            // The DAT's own description of the game, or its name where it gives none.
            game.append_child("description").text() =
                rom.gameDescription.empty() ? gameName.c_str() : rom.gameDescription.c_str();
        }
        pugi::xml_node entry = game.append_child("rom");
        entry.append_attribute("name") = rom.rom.c_str();
        entry.append_attribute("size") = std::to_string(rom.size).c_str();
        entry.append_attribute("crc") = Crc32Text(rom.crc32).c_str();
        if (rom.md5) entry.append_attribute("md5") = DigestText(*rom.md5).c_str();
        if (rom.sha1) entry.append_attribute("sha1") = DigestText(*rom.sha1).c_str();
        if (rom.sha256) entry.append_attribute("sha256") = DigestText(*rom.sha256).c_str();
        if (rom.badDump) entry.append_attribute("status") = "baddump";
    }
    std::ostringstream out;
    document.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

}  // namespace quibo

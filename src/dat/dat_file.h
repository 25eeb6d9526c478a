// SPDX-License-Identifier: MIT
// DAT files, the lists of known good dumps ROM collectors use: the Logiqx XML
// form and clrmamepro's text form, read into one model, with bad input refused
// by file and line or skipped entry by entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibo {

// One dump a DAT lists: the game (set) it belongs to and one of its files.
struct DatRom {
    std::string game;
    std::string rom;
    std::int64_t size = 0;
    std::uint32_t crc32 = 0;
    std::optional<std::array<std::uint8_t, 16>> md5;
    std::optional<std::array<std::uint8_t, 20>> sha1;
    std::optional<std::array<std::uint8_t, 32>> sha256;
    bool badDump = false;  // the DAT marks the dump as bad (status "baddump")
    // The game's description, for a DAT read whole (a fixdat writes it back);
    // left empty where the entries are handed on one by one.
    std::string gameDescription;
};

struct DatFile {
    std::string name;         // the header's name: the system, e.g. "Nintendo - Super Nintendo Entertainment System"
    std::string description;
    std::string version;
    std::string skipper;      // the header skipper the DAT names (clrmamepro header="..."), or empty
    std::vector<DatRom> roms;
    std::size_t skipped = 0;  // entries left out for bad or missing fields
    std::string firstSkip;    // why the first of them was left out, with its line
};

// What reading gives: a DAT, or why the whole file was refused.
struct DatRead {
    std::optional<DatFile> dat;
    std::string error;  // "path: line N: what is wrong" when refused
};

// Limits past which a file is not a DAT but a mistake or an attack.
inline constexpr std::int64_t DAT_MAX_FILE_BYTES = std::int64_t{512} << 20;
inline constexpr std::size_t DAT_MAX_ENTRIES = 10'000'000;
inline constexpr std::int64_t DAT_MAX_ROM_BYTES = std::int64_t{1} << 36;  // 64 GiB: past every cartridge and disc
inline constexpr int DAT_MAX_NESTING = 32;

// Which form a text is in, by its first bytes.
enum class DatTextKind { Xml, Clrmamepro };
DatTextKind DatKindOf(std::string_view text);

// The root's children of a Logiqx XML DAT are parsed about this many bytes at
// a time, cut where one of them ends, so that a large DAT is never held as one
// document.
inline constexpr std::size_t DAT_XML_STRETCH = std::size_t{4} << 20;

// Logiqx XML (<datafile>). `path` only names the file in messages; a file of
// more than `maxEntries` entries is refused. `stretch`: the bytes parsed at a
// time, which change nothing but the memory taken.
DatRead ReadLogiqxDat(std::string_view text, const std::string& path, std::size_t maxEntries = DAT_MAX_ENTRIES,
                      std::size_t stretch = DAT_XML_STRETCH);
// clrmamepro's text form, likewise.
DatRead ReadClrmameproDat(std::string_view text, const std::string& path, std::size_t maxEntries = DAT_MAX_ENTRIES);
// Either form, told apart by content.
DatRead ReadDatText(std::string_view text, const std::string& path, std::size_t maxEntries = DAT_MAX_ENTRIES);
// Hears each entry a DAT lists, in order, when the entries are not to be
// kept in DatFile::roms (a large DAT's entries are then never held twice).
using DatRomHandler = std::function<void(DatRom&&)>;
// The same, taking the text; with `onRom`, each entry goes to it instead of
// into the DAT's roms.
DatRead ReadDatText(std::string&& text, const std::string& path, std::size_t maxEntries = DAT_MAX_ENTRIES,
                    const DatRomHandler& onRom = {});
// Reads a file (refusing one past DAT_MAX_FILE_BYTES); never throws.
DatRead ReadDatFile(const std::string& path);

// A checksum as DATs write it: hexadecimal digits of exactly the digest's
// length, either case. Nothing for anything else.
std::optional<std::uint32_t> ParseCrc32Text(std::string_view text);
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> ParseDigestText(std::string_view text);

// 0 to 15 for a hexadecimal digit of either case, else -1.
int HexDigitValue(char c);

// The 1-based line of byte `offset` in `text`.
std::size_t LineOf(std::string_view text, std::size_t offset);

}  // namespace quibo

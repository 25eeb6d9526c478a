// SPDX-License-Identifier: MIT
// The .qpt patch format: the in-memory PatchDocument, building its text, parsing
// it back, and reading offset and value texts as byte positions and bytes.
#pragma once

#include "common/parallel.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibo {

// Texts here are UTF-8; in the file each character is one Windows-1252 byte.
inline constexpr std::string_view PATCH_MAGIC = "Quibo v0.01 Patch";
inline constexpr std::string_view FIELD_SEPARATOR = "\xC3\xBE\xC3\x98";  // U+00FE U+00D8, bytes FE D8
// FIELD_SEPARATOR as it stands in the file, for looking at a file's bytes.
inline constexpr std::string_view FIELD_SEPARATOR_BYTES = "\xFE\xD8";
inline constexpr std::string_view ITEM_SEPARATOR = "\xC3\xBF";           // U+00FF, byte FF
inline constexpr std::string_view PATCH_LINE_END = "\r\n";
inline constexpr std::string_view PATCH_FILE_FILTER = "Quibo Patch Files (*.qpt)|*.qpt|All Files (*.*)|*.*";

// Whether a file whose first bytes are `firstBytes` is taken for a Quibo
// patch where it is told from an image by content (a file dropped or named at
// start, an archive's member): it starts with the patch header, or, where
// another program wrote another header, what stands before its first field
// separator reads as text. A game image may well hold the separator's two bytes
// somewhere in its first few kilobytes; that makes no patch of it.
bool StartsAsQuiboPatch(std::string_view firstBytes);

// The largest patch file the tools write: every reader holds a patch's lists
// in memory, and a text past 2 GiB is past what a patch's own tools can read.
inline constexpr std::int64_t QPT_MAX_FILE_BYTES = std::int64_t{1} << 31;

// Fields a reader needs: the applier uses up to the value list, the editor up to
// the description list.
inline constexpr int APPLIER_FIELD_COUNT = 10;
inline constexpr int EDITOR_FIELD_COUNT = 11;

struct PatchEntry {
    std::string Offset;
    std::string Value;
    std::string Description;
};

struct PatchDocument {
    std::string Name;
    std::string Author;
    std::string TargetFile;
    std::string Version;
    std::string Description;
    bool PasswordProtected = false;
    std::string Password;
    // Parallel lists; a file written elsewhere may give them different lengths.
    std::vector<std::string> Offsets;
    std::vector<std::string> Values;
    std::vector<std::string> Descriptions;

    bool operator==(const PatchDocument&) const = default;
};

struct ParsedPatch {
    PatchDocument Document;
    int FieldCount = 0;  // pieces found between field separators
};

void AppendEntry(PatchDocument& document, const PatchEntry& entry);

// The patch text without its line end. Nothing is trimmed or escaped.
std::string BuildPatchText(const PatchDocument& document);

// Writes the text in Windows-1252, then CR LF, replacing the file safely. Throws FileError.
void WritePatchFile(const std::string& path, std::string_view text);

// The whole file decoded from Windows-1252, line end included. Throws FileError.
std::string ReadPatchFile(const std::string& path);

ParsedPatch ParsePatchText(std::string_view text);

// The value of each hex digit, -1 for every other byte.
inline constexpr std::array<std::int8_t, 256> HEX_DIGIT_VALUES = [] {
    std::array<std::int8_t, 256> values{};
    for (int c = 0; c < 256; ++c) {
        values[c] = static_cast<std::int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                    : -1);
    }
    return values;
}();

// The value of a hex digit, or -1 for any other character.
inline int HexDigitValue(char c) { return HEX_DIGIT_VALUES[static_cast<unsigned char>(c)]; }

// "&H" + hex digits, or a decimal number rounded half to even; 1..2147483647.
std::optional<std::int32_t> ParseOffset(std::string_view text);

// The number at the front of the text (hex "&H", octal "&O", or decimal with
// fraction and exponent), rounded half to even; 0..255. No number reads as 0.
std::optional<std::uint8_t> ParseValue(std::string_view text);

// A patch file read for a reader that needs `fieldsNeeded` fields: the parsed
// patch, or, when the file cannot be read or has too few fields, the user's
// words for why (naming the file). Never throws.
struct LoadedPatch {
    std::optional<ParsedPatch> patch;
    std::string problem;
    bool cancelled = false;  // the progress callback stopped the load: neither patch nor problem
};
LoadedPatch LoadPatchFile(const std::string& path, int fieldsNeeded);

// Called now and then while a patch is read with how far it is; returning
// false cancels the read.
using PatchReadProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// LoadPatchFile for a patch of any size: the file is decoded and its lists
// split on several threads (stretches of `split.stretch` bytes), and
// `progress` is called on the calling thread only. The patch is the one
// LoadPatchFile gives, whatever the split.
LoadedPatch LoadPatchFile(const std::string& path, int fieldsNeeded, const PatchReadProgress& progress,
                          const WorkSplit& split = {});

// A patch file read piece by piece, never whole, for showing a patch of any
// size in little memory. Calls `onHeader` once with fields 1 to 7 (the lists
// left empty) and the number of entries (items of the offset list), then
// `onRow` for every row up to the longest list's length, with the items of
// the three lists (empty past a list's end): the texts ParsePatchText would
// give, decoded from Windows-1252. When the file cannot be read or has fewer
// than `fieldsNeeded` fields, returns the user's words as LoadPatchFile does;
// nothing reaches the callbacks then. Never throws FileError.
using PatchHeaderSink = std::function<void(const PatchDocument& header, std::size_t entries)>;
using PatchRowSink = std::function<void(std::string_view offset, std::string_view value, std::string_view description)>;
std::optional<std::string> StreamPatchFile(const std::string& path, int fieldsNeeded, const PatchHeaderSink& onHeader,
                                           const PatchRowSink& onRow);

// The user's words for a patch file that cannot be used: names the file and why.
std::string UnreadablePatchMessage(const std::string& path, const std::string& reason);
// The reason for a patch that has too few fields, e.g. "it holds 3 of the 10 fields a patch needs".
std::string MissingFieldsReason(int fieldCount, int fieldsNeeded);

}  // namespace quibo

// SPDX-License-Identifier: MIT
// The one shape every console system's image is described in: which system it
// is, how its file lays the image out (byte order, interleave, a header in
// front), the facts its header gives, and each checksum it carries with where
// its bytes lie, so that checking, fixing, and comparing a file with its
// checksums set back are written once for every system; and how sure a
// system is that a file is one of its images (its bid), which each system
// gives and the table weighs.
#pragma once

#include "common/header_field.h"
#include "formats/byte_stream.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibo {

// How a file holds the image its console reads. A system's rules are written
// over the plain image; the file's own bytes are reached through FileOffsetOf.
enum class ImageLayout {
    Plain,
    N64ByteSwapped,     // .v64: each 16-bit pair swapped
    N64LittleEndian,    // .n64: each 32-bit word reversed
    SmdInterleaved,     // a 512-byte copier header, then 16 KiB blocks, odd bytes first
};

// A run of bytes of the plain image: [offset, offset + length).
struct ImageSpan {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    bool operator==(const ImageSpan&) const = default;
};

// One checksum an image carries, checked against the bytes it covers.
struct ChecksumCheck {
    std::string name;              // "Header checksum", "CRC1"
    std::uint64_t stored = 0;
    std::optional<std::uint64_t> expected;  // nothing: cannot be computed here (the note says why)
    int digits = 4;                // hexadecimal digits it is shown with
    bool bigEndian = true;         // how its bytes hold its value
    bool fixable = true;           // Quibo writes `expected` when asked to fix
    std::string note;              // what the user should know: "not checked by the hardware"
    // Where the stored value lies in the plain image, and the bytes that hold
    // `expected` there, in the same order (empty when it cannot be fixed).
    std::vector<ImageSpan> places;
    std::string expectedBytes;

    bool Holds() const { return expected && *expected == stored; }
    bool NeedsFix() const { return fixable && expected && !Holds(); }
};

// What one image is, for every system in one shape.
struct ConsoleReport {
    std::string system;            // "Game Boy Color", "Mega Drive (SMD interleaved)"
    ImageLayout layout = ImageLayout::Plain;
    std::int64_t fileSize = 0;
    // Bytes before the image that are no part of it: a copier header (SNES,
    // SMD), an iNES header and trainer, an FDS, Lynx or 7800 header.
    std::int64_t headerBytes = 0;
    std::vector<HeaderField> facts;
    std::vector<ChecksumCheck> checksums;

    // A fact that is a number, shown in decimal.
    void AddNumber(std::string name, std::uint64_t value) {
        facts.push_back({std::move(name), std::to_string(value), true});
    }
    // Whether the image starts with the `length`-byte header its system's
    // DATs leave out (FDS, Lynx, 7800): said as the fact `name` and counted
    // in headerBytes. Returns `headered`.
    bool SayLeftOutHeader(std::string name, std::int64_t length, bool headered) {
        headerBytes = headered ? length : 0;
        facts.push_back({std::move(name), headered ? "Yes" : "No", false});
        return headered;
    }
};

// Where byte `plainOffset` of the plain image lies in a file of that layout
// and size. Every layout maps each byte of whole units to one byte; bytes of a
// last partial unit stay where they are.
std::int64_t FileOffsetOf(ImageLayout layout, std::int64_t fileSize, std::int64_t plainOffset);

// The plain image's size for a file of that layout and size.
std::int64_t PlainSizeOf(ImageLayout layout, std::int64_t fileSize);

// The file's bytes as the plain image, without a copy: the N64 orders undone,
// an SMD file de-interleaved (its 512-byte header left out). A plain layout
// reads the file itself.
class PlainImageSource final : public ByteSource {
public:
    PlainImageSource(const ByteSource& file, ImageLayout layout);
    std::uint64_t Size() const override;
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const override;
    std::string_view View(std::uint64_t offset, std::size_t count) const override;
    bool ReadsFromAnyThread() const override { return file_.ReadsFromAnyThread(); }

private:
    const ByteSource& file_;
    ImageLayout layout_;
    mutable std::string view_;  // what View last gave, for a layout that must copy
};

// Turns a whole SMD file into the plain image (its 512-byte header dropped),
// or the plain image into an SMD file (a header written for it). A plain image
// whose size is no whole number of 16 KiB blocks is padded with zeros to one,
// as the copier stores it. The file side must be 512 bytes plus whole blocks;
// nothing otherwise.
std::optional<std::string> DeinterleaveSmd(std::string_view smdFile);
std::string InterleaveSmd(std::string_view plain);

// Puts whole 16 KiB blocks (`count` bytes, a partial last block left as it
// is) from SMD order into plain order, or from plain order into SMD order, in place.
void SmdBlocksToPlain(char* bytes, std::size_t count);
void PlainBlocksToSmd(char* bytes, std::size_t count);

// The copier header an SMD file of `blocks` 16 KiB blocks begins with.
std::string SmdHeaderFor(std::int64_t blocks);

// How sure a row is that a file is one of its images, and how the file lays it out.
struct ConsoleBid {
    int strength = 0;  // 0: not this system
    ImageLayout layout = ImageLayout::Plain;
};

// What a bid's strength rests on, strongest first. A row's comment argues its own.
inline constexpr int BID_LOGO = 95;           // a boot ROM's logo, or a header CRC16 that holds
inline constexpr int BID_MAGIC = 90;          // a header's own magic text at its place
inline constexpr int BID_SHORT_MAGIC = 75;    // a few bytes of magic a stray file may share
inline constexpr int BID_CHECKSUM_ONLY = 40;  // an 8-bit header checksum and a fitting size
inline constexpr int BID_EXTENSION = 10;      // the file's name alone

inline constexpr std::int64_t SMD_HEADER_BYTES = 512;
inline constexpr std::int64_t SMD_BLOCK_BYTES = 16384;

// ---- Small helpers the systems share. ----

// Up to `count` bytes of `source` from `offset`, fewer at its end. Throws FileError.
std::string ReadSpan(const ByteSource& source, std::int64_t offset, std::int64_t count);

std::uint16_t BigEndian16(std::string_view bytes, std::size_t at);
std::uint32_t BigEndian32(std::string_view bytes, std::size_t at);
std::uint16_t LittleEndian16(std::string_view bytes, std::size_t at);
std::uint32_t LittleEndian32(std::string_view bytes, std::size_t at);
std::string BigEndianBytes(std::uint64_t value, int bytes);
std::string LittleEndianBytes(std::uint64_t value, int bytes);

// A header's text field as people read it: trailing spaces and NULs dropped,
// anything but printable ASCII shown as "?".
std::string HeaderText(std::string_view field);
// The same for a field that ends at its first NUL.
std::string NulEndedText(std::string_view field);

// "0x3A1C": a checksum's value as `info` shows it.
std::string ChecksumValueText(std::uint64_t value, int digits);

// "Checksum: 0x3A1C, holds" / "Header checksum: 0x4E, should be 0x52", with
// the note in brackets after it.
std::string ChecksumLine(const ChecksumCheck& check);

// A checksum that one value in the image holds at `at` (`digits` hex digits,
// `bytes` long, big- or little-endian), with its expected value.
ChecksumCheck MakeChecksum(std::string name, std::int64_t at, int bytes, bool bigEndian, std::uint64_t stored,
                           std::optional<std::uint64_t> expected);

// The plain sum of the bytes of `source` in [begin, end), read a piece at a time.
std::uint64_t ByteSumOf(const ByteSource& source, std::int64_t begin, std::int64_t end);

}  // namespace quibo

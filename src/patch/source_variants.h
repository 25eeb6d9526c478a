// SPDX-License-Identifier: MIT
// The forms the file a patch is for may reach a user in (another N64 byte
// order, a header put on or taken off, padding cut or added, SMD interleave,
// checksum fields a fixer set), each described as pieces of the user's file
// and presented as a byte source over it without a copy, so that every form
// can be summed, checked and patched while the user's file is only read and
// no more than a piece of any form is ever held.
#pragma once

#include "formats/byte_stream.h"

#include <array>
#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace quibo {

// How the bytes of a piece of the user's file are moved within units of the
// form. A last unit the piece does not fill keeps its bytes where they are.
enum class UnitOrder {
    Same,
    Swap16,        // each 16-bit pair swapped (0123 -> 1032): z64 and v64
    Reverse32,     // each 32-bit word reversed (0123 -> 3210): z64 and n64
    SwapHalves32,  // each 32-bit word's halves swapped (0123 -> 2301): v64 and n64
    BitReverse,    // the bits of every byte reversed
    SmdToPlain,    // 16 KiB blocks stored odd bytes first, put in plain order
    PlainToSmd,    // plain 16 KiB blocks stored as an SMD copier does
};

// One stretch of a form.
struct VariantPiece {
    enum class From { File, Bytes, Fill };
    From from = From::File;
    std::uint64_t offset = 0;  // File: where in the user's file it starts
    std::uint64_t length = 0;  // its bytes in the form; a File piece reads zeros past the file's end
    UnitOrder order = UnitOrder::Same;  // File
    std::string bytes;  // Bytes: the piece itself (a header put on)
    char fill = 0;      // Fill: the byte it repeats

    static VariantPiece OfFile(std::uint64_t offset, std::uint64_t length, UnitOrder order = UnitOrder::Same);
    static VariantPiece OfBytes(std::string bytes);
    static VariantPiece OfFill(char fill, std::uint64_t length);
};

// A form: its pieces in order, then single bytes set over them (a checksum
// field put back), at offsets of the form, ascending.
struct VariantShape {
    std::vector<VariantPiece> pieces;
    std::vector<std::pair<std::uint64_t, char>> setBytes;

    std::uint64_t Size() const;
    // The user's file as it is.
    static VariantShape Whole(std::uint64_t fileSize);
    // Whether every byte of the form is a byte of the file at the same place, moved by nothing.
    bool IsWhole(std::uint64_t fileSize) const;
};

// The bytes of a form, read from the user's file as they are asked for.
// `file` and `shape` must outlive it.
class VariantSource final : public ByteSource {
public:
    VariantSource(const ByteSource& file, const VariantShape& shape);
    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const override;
    std::string_view View(std::uint64_t offset, std::size_t count) const override;
    // ReadAt keeps nothing between calls.
    bool ReadsFromAnyThread() const override { return file_.ReadsFromAnyThread(); }

private:
    const ByteSource& file_;
    const VariantShape& shape_;
    std::uint64_t size_;
    mutable std::string view_;
};

// Moves whole units of `bytes` (`count` of them, a multiple of the unit) into `order`, in place.
void ApplyUnitOrder(UnitOrder order, char* bytes, std::size_t count);

// The order that undoes `order`.
UnitOrder InverseOrder(UnitOrder order);

// The size of the unit an order moves bytes within.
std::size_t UnitOfOrder(UnitOrder order);

// The CRC32s of a form worked out from as few reads of the file as can be:
// pieces that are stretches of the file as they stand are summed once for
// every form (the stretches between all the forms' ends read once in all),
// headers and padding need no read, and only pieces that move bytes are
// read again, each on its own.
class FormSums {
public:
    // `parallel`: a large file's stretches are summed on every core. `stop` is
    // looked at between the pieces of every sum: asked to stop, it throws WorkCancelled.
    FormSums(const ByteSource& file, bool parallel, std::stop_token stop = {});
    // Makes every stretch of the file that these forms take as it stands known at once, in one read.
    void Prepare(const std::vector<const VariantShape*>& shapes);
    std::uint32_t Crc(const VariantShape& shape);
    // The CRC32 of the file's bytes [begin, end), end within the file.
    std::uint32_t FileCrc(std::uint64_t begin, std::uint64_t end);
    // How many bytes were read to give the sums so far.
    std::uint64_t BytesRead() const { return read_; }

private:
    std::uint32_t PieceCrc(const VariantPiece& piece);
    std::uint32_t StretchCrc(std::uint64_t begin, std::uint64_t end);

    const ByteSource& file_;
    bool parallel_;
    std::stop_token stop_;
    std::vector<std::uint64_t> cuts_;           // ascending: the ends of the stretches known
    std::vector<std::uint32_t> stretchCrcs_;    // of [cuts_[i], cuts_[i + 1])
    std::uint64_t read_ = 0;
};

// The MD5 of a form, read through it a piece at a time; `stop` as FormSums has it.
std::array<std::uint8_t, 16> Md5OfSource(const ByteSource& source, const std::stop_token& stop = {});

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "patch/source_variants.h"

#include "common/checksums.h"
#include "common/crc32.h"
#include "common/parallel.h"
#include "console/console_image.h"
#include "dat/skipper.h"

#include <algorithm>
#include <cstring>

namespace quibo {
namespace {

// Whole units of a piece are read and moved this many bytes at most at a
// time: a multiple of every unit.
constexpr std::uint64_t PIECE_CHUNK = STREAM_PIECE;

// The skipper operation that moves bytes as `order` does, for the orders that are one.
SkipOperation OperationOf(UnitOrder order) {
    switch (order) {
        case UnitOrder::Swap16: return SkipOperation::Byteswap;
        case UnitOrder::Reverse32: return SkipOperation::Wordswap;
        case UnitOrder::SwapHalves32: return SkipOperation::WordByteswap;
        case UnitOrder::BitReverse: return SkipOperation::Bitswap;
        case UnitOrder::Same:
        case UnitOrder::SmdToPlain:
        case UnitOrder::PlainToSmd: break;
    }
    return SkipOperation::None;
}

// Bytes [from, to) of a File piece into `out`: read, zeros past the file's
// end, whole units put in the piece's order.
void ReadFilePiece(const ByteSource& file, const VariantPiece& piece, std::uint64_t from, std::uint64_t to, char* out) {
    const auto readFile = [&file](std::uint64_t at, char* into, std::size_t count) {
        const std::size_t got = at < file.Size() ? file.ReadAt(at, into, count) : 0;
        std::memset(into + got, 0, count - got);
    };
    if (piece.order == UnitOrder::Same) {
        readFile(piece.offset + from, out, static_cast<std::size_t>(to - from));
        return;
    }
    const std::uint64_t unit = UnitOfOrder(piece.order);
    const std::uint64_t whole = piece.length / unit * unit;  // past it, bytes keep their places
    std::string units;
    for (std::uint64_t at = from; at < to;) {
        const std::uint64_t first = at / unit * unit;
        const std::uint64_t last = std::min({piece.length, (to + unit - 1) / unit * unit, first + PIECE_CHUNK});
        units.resize(static_cast<std::size_t>(last - first));
        readFile(piece.offset + first, units.data(), units.size());
        if (first < whole) ApplyUnitOrder(piece.order, units.data(), static_cast<std::size_t>(std::min(last, whole) - first));
        const std::uint64_t end = std::min(to, last);
        std::memcpy(out + (at - from), units.data() + (at - first), static_cast<std::size_t>(end - at));
        at = end;
    }
}

// A byte's change of value at `at` of `size` bytes, as a change of the CRC32:
// for one length the CRC32 is linear in the bytes but for a constant, so the
// byte's bits are run through the register and carried through the bytes after it.
std::uint32_t CrcChangeOfByte(std::uint8_t change, std::uint64_t at, std::uint64_t size) {
    std::uint32_t c = change;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    return Crc32Combine(c, 0, size - at - 1);
}

// The CRC32 of [begin, end) of `source`, on every core or on this thread alone.
std::uint32_t CrcOf(const ByteSource& source, std::uint64_t begin, std::uint64_t end, bool parallel,
                    const std::stop_token& stop) {
    if (parallel) return Crc32OfSource(source, begin, end, stop);
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(STREAM_PIECE, end - begin)), '\0');
    std::uint32_t crc = 0;
    for (std::uint64_t at = begin; at < end;) {
        ThrowIfStopped(stop);
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
        const std::size_t got = source.ReadAt(at, buffer.data(), wanted);
        if (got == 0) break;
        crc = Crc32Update(crc, buffer.data(), got);
        at += got;
    }
    return crc;
}

}  // namespace

VariantPiece VariantPiece::OfFile(std::uint64_t offset, std::uint64_t length, UnitOrder order) {
    VariantPiece piece;
    piece.from = From::File;
    piece.offset = offset;
    piece.length = length;
    piece.order = order;
    return piece;
}

VariantPiece VariantPiece::OfBytes(std::string bytes) {
    VariantPiece piece;
    piece.from = From::Bytes;
    piece.length = bytes.size();
    piece.bytes = std::move(bytes);
    return piece;
}

VariantPiece VariantPiece::OfFill(char fill, std::uint64_t length) {
    VariantPiece piece;
    piece.from = From::Fill;
    piece.fill = fill;
    piece.length = length;
    return piece;
}

std::uint64_t VariantShape::Size() const {
    std::uint64_t size = 0;
    for (const VariantPiece& piece : pieces) size += piece.length;
    return size;
}

VariantShape VariantShape::Whole(std::uint64_t fileSize) {
    VariantShape shape;
    shape.pieces.push_back(VariantPiece::OfFile(0, fileSize));
    return shape;
}

bool VariantShape::IsWhole(std::uint64_t fileSize) const {
    return setBytes.empty() && pieces.size() == 1 && pieces[0].from == VariantPiece::From::File &&
           pieces[0].offset == 0 && pieces[0].length == fileSize && pieces[0].order == UnitOrder::Same;
}

std::size_t UnitOfOrder(UnitOrder order) {
    switch (order) {
        case UnitOrder::Same:
        case UnitOrder::BitReverse: return 1;
        case UnitOrder::Swap16: return 2;
        case UnitOrder::Reverse32:
        case UnitOrder::SwapHalves32: return 4;
        case UnitOrder::SmdToPlain:
        case UnitOrder::PlainToSmd: return static_cast<std::size_t>(SMD_BLOCK_BYTES);
    }
    return 1;
}

UnitOrder InverseOrder(UnitOrder order) {
    switch (order) {
        case UnitOrder::SmdToPlain: return UnitOrder::PlainToSmd;
        case UnitOrder::PlainToSmd: return UnitOrder::SmdToPlain;
        default: return order;  // the swaps undo themselves
    }
}

void ApplyUnitOrder(UnitOrder order, char* bytes, std::size_t count) {
    switch (order) {
        case UnitOrder::Same: return;
        case UnitOrder::SmdToPlain: SmdBlocksToPlain(bytes, count); return;
        case UnitOrder::PlainToSmd: PlainBlocksToSmd(bytes, count); return;
        default: ApplySkipOperation(OperationOf(order), bytes, count); return;
    }
}

VariantSource::VariantSource(const ByteSource& file, const VariantShape& shape)
    : file_(file), shape_(shape), size_(shape.Size()) {}

std::size_t VariantSource::ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const {
    if (offset >= size_) return 0;
    const std::uint64_t end = offset + std::min<std::uint64_t>(count, size_ - offset);
    std::uint64_t start = 0;  // where the piece begins in the form
    for (const VariantPiece& piece : shape_.pieces) {
        const std::uint64_t pieceEnd = start + piece.length;
        if (pieceEnd > offset && start < end) {
            const std::uint64_t from = std::max(offset, start) - start;
            const std::uint64_t to = std::min(end, pieceEnd) - start;
            char* out = buffer + (start + from - offset);
            switch (piece.from) {
                case VariantPiece::From::File: ReadFilePiece(file_, piece, from, to, out); break;
                case VariantPiece::From::Bytes:
                    std::memcpy(out, piece.bytes.data() + from, static_cast<std::size_t>(to - from));
                    break;
                case VariantPiece::From::Fill: std::memset(out, piece.fill, static_cast<std::size_t>(to - from)); break;
            }
        }
        start = pieceEnd;
        if (start >= end) break;
    }
    const auto set = std::lower_bound(shape_.setBytes.begin(), shape_.setBytes.end(), offset,
                                      [](const auto& byte, std::uint64_t at) { return byte.first < at; });
    for (auto it = set; it != shape_.setBytes.end() && it->first < end; ++it) buffer[it->first - offset] = it->second;
    return static_cast<std::size_t>(end - offset);
}

std::string_view VariantSource::View(std::uint64_t offset, std::size_t count) const {
    view_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, offset < size_ ? size_ - offset : 0)));
    view_.resize(ReadAt(offset, view_.data(), view_.size()));
    return view_;
}

std::array<std::uint8_t, 16> Md5OfSource(const ByteSource& source, const std::stop_token& stop) {
    Hasher hasher;
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(STREAM_PIECE, source.Size())), '\0');
    for (std::uint64_t at = 0; at < source.Size();) {
        ThrowIfStopped(stop);
        const std::size_t got = source.ReadAt(at, buffer.data(), buffer.size());
        if (got == 0) break;
        hasher.Update(Hasher::Algorithm::Md5, std::string_view(buffer.data(), got));
        at += got;
    }
    return hasher.Finish().md5;
}

FormSums::FormSums(const ByteSource& file, bool parallel, std::stop_token stop)
    : file_(file), parallel_(parallel), stop_(std::move(stop)) {}

void FormSums::Prepare(const std::vector<const VariantShape*>& shapes) {
    const std::uint64_t size = file_.Size();
    std::vector<std::uint64_t> cuts;
    for (const VariantShape* shape : shapes) {
        for (const VariantPiece& piece : shape->pieces) {
            if (piece.from != VariantPiece::From::File || piece.order != UnitOrder::Same) continue;
            cuts.push_back(std::min(piece.offset, size));
            cuts.push_back(std::min(piece.offset + piece.length, size));
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    if (cuts.size() < 2 || cuts == cuts_) return;
    std::vector<std::uint32_t> crcs;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        crcs.push_back(CrcOf(file_, cuts[i], cuts[i + 1], parallel_, stop_));
        read_ += cuts[i + 1] - cuts[i];
    }
    cuts_ = std::move(cuts);
    stretchCrcs_ = std::move(crcs);
}

std::uint32_t FormSums::StretchCrc(std::uint64_t begin, std::uint64_t end) {
    const auto first = std::lower_bound(cuts_.begin(), cuts_.end(), begin);
    const auto last = std::lower_bound(cuts_.begin(), cuts_.end(), end);
    if (first == cuts_.end() || *first != begin || last == cuts_.end() || *last != end) {
        read_ += end - begin;
        return CrcOf(file_, begin, end, parallel_, stop_);
    }
    std::uint32_t crc = 0;
    for (auto at = first; at != last; ++at) {
        const auto i = static_cast<std::size_t>(at - cuts_.begin());
        crc = Crc32Combine(crc, stretchCrcs_[i], cuts_[i + 1] - cuts_[i]);
    }
    return crc;
}

std::uint32_t FormSums::FileCrc(std::uint64_t begin, std::uint64_t end) {
    return begin >= end ? 0 : StretchCrc(begin, end);
}

std::uint32_t FormSums::PieceCrc(const VariantPiece& piece) {
    switch (piece.from) {
        case VariantPiece::From::Bytes: return Crc32(piece.bytes);
        case VariantPiece::From::Fill: return Crc32OfFill(piece.fill, piece.length);
        case VariantPiece::From::File: break;
    }
    const std::uint64_t size = file_.Size();
    const std::uint64_t inFile = piece.offset >= size ? 0 : std::min(piece.length, size - piece.offset);
    if (piece.order == UnitOrder::Same) {
        const std::uint32_t crc = FileCrc(piece.offset, piece.offset + inFile);
        return Crc32Combine(crc, Crc32OfFill(0, piece.length - inFile), piece.length - inFile);
    }
    VariantShape alone;
    alone.pieces.push_back(piece);
    const VariantSource source(file_, alone);
    read_ += inFile;
    return CrcOf(source, 0, piece.length, parallel_, stop_);
}

std::uint32_t FormSums::Crc(const VariantShape& shape) {
    std::uint32_t crc = 0;
    for (const VariantPiece& piece : shape.pieces) crc = Crc32Combine(crc, PieceCrc(piece), piece.length);
    if (shape.setBytes.empty()) return crc;
    // The bytes set are a change of the form's bytes without them.
    VariantShape unset = shape;
    unset.setBytes.clear();
    const VariantSource before(file_, unset);
    const std::uint64_t size = shape.Size();
    for (const auto& [at, value] : shape.setBytes) {
        char was = 0;
        if (before.ReadAt(at, &was, 1) != 1) continue;
        crc ^= CrcChangeOfByte(static_cast<std::uint8_t>(was ^ value), at, size);
    }
    return crc;
}

}  // namespace quibo

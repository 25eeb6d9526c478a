// SPDX-License-Identifier: MIT
#include "dat/identify.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/parallel.h"
#include "console/console_file.h"
#include "console/gba.h"
#include "console/megadrive.h"
#include "console/nds.h"
#include "formats/n64_order.h"

#include <algorithm>

namespace quibo {
namespace {

constexpr std::size_t RANGE_BLOCK_BYTES = std::size_t{1} << 20;  // a multiple of every operation's unit

// The sums of [start, end) of the file with the operation applied; `stop`
// looked at between blocks (WorkCancelled).
ImageSums SumRange(const RandomAccessFile& file, const SkipRange& range, const std::stop_token& stop = {}) {
    Hasher hasher;
    std::vector<char> block(RANGE_BLOCK_BYTES);
    for (std::int64_t at = range.start; at < range.end;) {
        ThrowIfStopped(stop);
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(range.end - at, RANGE_BLOCK_BYTES));
        const std::size_t got = file.ReadAt(at, block.data(), want);
        if (got == 0) break;  // the file shrank as it was read
        ApplySkipOperation(range.operation, block.data(), got);
        hasher.Update(std::string_view(block.data(), got));
        at += static_cast<std::int64_t>(got);
    }
    return hasher.Finish();
}

// The CRC32 of the file's first `length` bytes.
std::uint32_t HeadCrc(const RandomAccessFile& file, std::int64_t length) {
    std::vector<char> block(static_cast<std::size_t>(std::min<std::int64_t>(length, RANGE_BLOCK_BYTES)));
    std::uint32_t crc = 0;
    for (std::int64_t at = 0; at < length;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - at, RANGE_BLOCK_BYTES));
        const std::size_t got = file.ReadAt(at, block.data(), want);
        if (got == 0) throw FileError(file.Path(), "it became shorter while it was read");
        crc = Crc32Update(crc, block.data(), got);
        at += static_cast<std::int64_t>(got);
    }
    return crc;
}

bool SameMd5(const DatIndexEntry& entry, const std::optional<std::array<std::uint8_t, 16>>& md5) {
    return !md5 || !entry.hasMd5 || entry.md5 == *md5;
}

// The sums of the file at `path` padded with `fill` to `size` bytes.
ImageSums SumPadded(const std::string& path, std::int64_t size, char fill) {
    const RandomAccessFile file(path, RandomAccessFile::Mode::Read);
    Hasher hasher;
    std::vector<char> block(RANGE_BLOCK_BYTES);
    std::int64_t at = 0;
    for (std::size_t got; at < size && (got = file.ReadAt(at, block.data(), block.size())) != 0;) {
        hasher.Update(std::string_view(block.data(), got));
        at += static_cast<std::int64_t>(got);
    }
    std::fill(block.begin(), block.end(), fill);
    for (; at < size; at += static_cast<std::int64_t>(RANGE_BLOCK_BYTES)) {
        hasher.Update(std::string_view(block.data(), static_cast<std::size_t>(std::min<std::int64_t>(size - at, RANGE_BLOCK_BYTES))));
    }
    return hasher.Finish();
}

// A GBA or DS image cut short of a power of two, as trimmers leave them:
// its dump is it padded back, with 00 or FF.
bool IsTrimmedImage(const RandomAccessFile& file, std::int64_t size) {
    if (size <= 0 || NextPowerOfTwo(static_cast<std::uint64_t>(size)) == static_cast<std::uint64_t>(size)) return false;
    const RandomAccessSource source(file);
    return GbaBid(source).strength > 0 || NdsBid(source).strength > 0;
}

// The one other form the file's content says it may hold its dump in: an
// N64 image not in z64 order (by its first word), an SMD file (by its header
// and its 16 KiB blocks); Plain for any other file.
ImageLayout OtherFormOf(const ByteSource& file) {
    if (const auto order = N64OrderOf(ReadSpan(file, 0, 4))) {
        switch (*order) {
            case N64Order::V64: return ImageLayout::N64ByteSwapped;
            case N64Order::N64: return ImageLayout::N64LittleEndian;
            case N64Order::Z64: return ImageLayout::Plain;
        }
    }
    const ConsoleBid bid = MegaDriveBid(file);
    return bid.strength > 0 && bid.layout == ImageLayout::SmdInterleaved ? ImageLayout::SmdInterleaved
                                                                         : ImageLayout::Plain;
}

// The file's dump in its other form, and what it matched, when a DAT lists
// it: read only when some entry has its size, its CRC32 through the form
// first, and the other sums only for a CRC32 some entry has.
std::optional<IdentifiedImage> MatchOtherForm(const DatLibrary& library, const RandomAccessFile& file,
                                              std::vector<DatMatch>& matches) {
    const RandomAccessSource source(file);
    const ImageLayout form = OtherFormOf(source);
    if (form == ImageLayout::Plain) return std::nullopt;
    const PlainImageSource plain(source, form);
    const auto size = static_cast<std::int64_t>(plain.Size());
    if (library.EntriesOfSize(size).empty()) return std::nullopt;  // no DAT lists a dump of its size: nothing to read
    const std::uint32_t crc = Crc32OfSource(plain, 0, plain.Size());
    if (library.Find(size, crc).empty()) return std::nullopt;
    IdentifiedImage image{nullptr, {file.Size() - size, file.Size(), SkipOperation::None}, SumsOfSource(plain)};
    image.form = form;
    matches = MatchSums(library, size, image.sums);
    for (DatMatch& match : matches) match.form = form;
    if (matches.empty()) return std::nullopt;
    return image;
}

// Adds the file's other form to `id` when it, and nothing else, is listed.
void MatchOtherFormOf(const DatLibrary& library, Identification& id) {
    if (!id.matches.empty() || id.path.empty()) return;
    const RandomAccessFile file(id.path, RandomAccessFile::Mode::Read);
    std::vector<DatMatch> matches;
    const auto image = MatchOtherForm(library, file, matches);
    if (!image) return;
    id.images.push_back(*image);
    for (DatMatch& match : matches) {
        match.image = id.images.size() - 1;
        id.matches.push_back(std::move(match));
    }
}

}  // namespace

FormNames NamesOfForm(ImageLayout form) {
    switch (form) {
        case ImageLayout::N64ByteSwapped: return {"v64 (byte-swapped)", "z64 (big-endian)", "v64", "z64"};
        case ImageLayout::N64LittleEndian: return {"n64 (little-endian)", "z64 (big-endian)", "n64", "z64"};
        case ImageLayout::SmdInterleaved:
            return {"SMD-interleaved (a 512-byte header, then 16 KiB blocks)", "plain (as .bin)", "smd", "plain"};
        case ImageLayout::Plain: break;
    }
    return {};
}

std::string FormText(ImageLayout form) {
    const FormNames names = NamesOfForm(form);
    return std::string(names.file) + "; the DAT lists its " + names.dat + " form";
}

std::vector<DatMatch> MatchSums(const DatLibrary& library, std::int64_t size, const ImageSums& sums) {
    std::vector<DatMatch> matches;
    for (const DatIndexEntry& entry : library.Find(size, sums.crc32)) {
        // Every digest the entry gives must agree (else it is a CRC32 collision); the strongest is the proof.
        const std::array<std::uint8_t, 32>* sha256 = library.Sha256Of(entry);
        if ((sha256 != nullptr && *sha256 != sums.sha256) || (entry.hasSha1 && entry.sha1 != sums.sha1) ||
            (entry.hasMd5 && entry.md5 != sums.md5)) {
            continue;
        }
        const DatProof proof = sha256 != nullptr ? DatProof::Sha256
                               : entry.hasSha1   ? DatProof::Sha1
                               : entry.hasMd5    ? DatProof::Md5
                                                 : DatProof::Crc32Only;
        const DatSummary& dat = library.Dats()[entry.dat];
        matches.push_back({std::string(library.GameName(entry)), std::string(library.RomName(entry)), dat.name,
                           dat.path, 0, proof, entry.badDump});
    }
    return matches;
}

Identification IdentifyFile(const DatLibrary& library, const std::string& path, SumThreads threads) {
    Identification id = SumImages(library.Skippers(), path, threads);
    MatchImages(library, id);
    return id;
}

std::optional<DatMatch> FirstMatchOfFile(const DatLibrary& library, const std::string& path, const FileSums& known) {
    auto matches = MatchSums(library, known.size, known.whole);
    if (matches.empty() && known.headerLength > 0) matches = MatchSums(library, known.size - known.headerLength, known.image);
    if (!matches.empty()) return matches.front();
    const RandomAccessFile file(path, RandomAccessFile::Mode::Read);
    const SkipSource source{file.Size(), [&file](std::int64_t offset, char* into, std::size_t count) {
                                return file.ReadAt(offset, into, count);
                            }};
    for (const Skipper& skipper : library.Skippers()) {
        const auto range = MatchSkipper(skipper, source);
        if (!range || *range == SkipRange{known.headerLength, known.size, SkipOperation::None}) continue;
        matches = MatchSums(library, range->end - range->start, SumRange(file, *range));
        if (!matches.empty()) return matches.front();
    }
    if (MatchOtherForm(library, file, matches)) return matches.front();
    return std::nullopt;
}

Identification IdentifyFromSums(const DatLibrary& library, const std::string& path, const KnownFileSums& known,
                                const std::stop_token& stop) {
    const RandomAccessFile file(path, RandomAccessFile::Mode::Read);
    Identification id;
    id.path = path;
    id.size = known.size;
    IdentifiedImage whole{nullptr, {0, id.size, SkipOperation::None}, {}};
    whole.sums.crc32 = known.crc32;
    if (known.md5) whole.sums.md5 = *known.md5;
    whole.summed = false;
    whole.md5Known = known.md5.has_value();
    id.images.push_back(whole);
    const SkipSource source{id.size, [&file](std::int64_t offset, char* into, std::size_t count) {
                                return file.ReadAt(offset, into, count);
                            }};
    for (const Skipper& skipper : library.Skippers()) {
        const auto range = MatchSkipper(skipper, source);
        if (!range) continue;
        if (std::any_of(id.images.begin(), id.images.end(), [&](const IdentifiedImage& i) { return i.range == *range; }))
            continue;
        IdentifiedImage image{&skipper, *range, {}};
        if (range->end == id.size && range->operation == SkipOperation::None) {
            image.sums.crc32 = Crc32OfSecond(known.crc32, HeadCrc(file, range->start), static_cast<std::uint64_t>(id.size - range->start));
            image.summed = false;
            for (const auto& [start, md5] : known.tailMd5s) {
                if (start != range->start) continue;
                image.sums.md5 = md5;
                image.md5Known = true;
            }
        } else {
            image.sums = SumRange(file, *range, stop);
        }
        id.images.push_back(image);
    }
    if (IsTrimmedImage(file, id.size)) {
        const auto padded = static_cast<std::int64_t>(NextPowerOfTwo(static_cast<std::uint64_t>(id.size)));
        for (const char fill : {'\xFF', '\0'}) {
            IdentifiedImage image{nullptr, {0, id.size, SkipOperation::None}, {}, padded, fill, false};
            image.sums.crc32 = Crc32Combine(known.crc32, Crc32OfFill(fill, static_cast<std::uint64_t>(padded - id.size)),
                                            static_cast<std::uint64_t>(padded - id.size));
            id.images.push_back(image);
        }
    }
    for (std::size_t i = 0; i < id.images.size(); ++i) {
        const IdentifiedImage& image = id.images[i];
        std::vector<DatMatch> matches;
        if (image.summed) {
            matches = MatchSums(library, image.Size(), image.sums);
        } else {
            const std::optional<std::array<std::uint8_t, 16>> md5 =
                image.md5Known ? std::optional(image.sums.md5) : std::nullopt;
            for (const DatIndexEntry& entry : library.Find(image.Size(), image.sums.crc32)) {
                if (!SameMd5(entry, md5)) continue;
                const DatSummary& dat = library.Dats()[entry.dat];
                const DatProof proof = md5 && entry.hasMd5 ? DatProof::Md5 : DatProof::Crc32Only;
                matches.push_back({std::string(library.GameName(entry)), std::string(library.RomName(entry)), dat.name,
                                   dat.path, 0, proof, entry.badDump});
            }
        }
        for (DatMatch& match : matches) {
            match.image = i;
            id.matches.push_back(std::move(match));
        }
    }
    return id;
}

Identification SumImages(const std::vector<Skipper>& skippers, const std::string& path, SumThreads threads) {
    const RandomAccessFile file(path, RandomAccessFile::Mode::Read);
    Identification id;
    id.size = file.Size();
    const SkipSource source{id.size, [&file](std::int64_t offset, char* into, std::size_t count) {
                                return file.ReadAt(offset, into, count);
                            }};
    id.images.push_back({nullptr, {0, id.size, SkipOperation::None}, {}});
    for (const Skipper& skipper : skippers) {
        const auto range = MatchSkipper(skipper, source);
        if (!range) continue;
        if (std::any_of(id.images.begin(), id.images.end(), [&](const IdentifiedImage& i) { return i.range == *range; }))
            continue;
        id.images.push_back({&skipper, *range, {}});
    }
    // The first plain tail is summed in the same read as the whole file; anything
    // else takes a read of its own.
    const auto tail = std::find_if(id.images.begin() + 1, id.images.end(), [&](const IdentifiedImage& i) {
        return i.range.end == id.size && i.range.operation == SkipOperation::None;
    });
    const FileSums sums = SumFile(file, tail == id.images.end() ? 0 : tail->range.start, threads);
    id.images[0].sums = sums.whole;
    for (auto image = id.images.begin() + 1; image != id.images.end(); ++image)
        image->sums = image == tail ? sums.image : SumRange(file, image->range);
    // A trimmed image padded back: its CRC32 follows from the file's alone,
    // and the rest is summed only for a CRC32 that a DAT lists.
    if (IsTrimmedImage(file, id.size)) {
        const auto padded = static_cast<std::int64_t>(NextPowerOfTwo(static_cast<std::uint64_t>(id.size)));
        for (const char fill : {'\xFF', '\0'}) {
            IdentifiedImage image{nullptr, {0, id.size, SkipOperation::None}, {}, padded, fill, false};
            image.sums.crc32 = Crc32Combine(sums.whole.crc32, Crc32OfFill(fill, static_cast<std::uint64_t>(padded - id.size)),
                                            static_cast<std::uint64_t>(padded - id.size));
            id.images.push_back(image);
        }
    }
    id.path = path;
    return id;
}

void MatchImages(const DatLibrary& library, Identification& id) {
    id.matches.clear();
    for (std::size_t i = 0; i < id.images.size(); ++i) {
        IdentifiedImage& image = id.images[i];
        if (!image.summed) {
            if (library.Find(image.Size(), image.sums.crc32).empty()) continue;
            image.sums = SumPadded(id.path, image.paddedTo, image.fill);
            image.summed = true;
        }
        for (DatMatch& match : MatchSums(library, id.images[i].Size(), id.images[i].sums)) {
            match.image = i;
            id.matches.push_back(std::move(match));
        }
    }
    MatchOtherFormOf(library, id);
}

std::optional<DumpName> NameOfDump(const DatLibrary& library, std::int64_t size, std::optional<std::uint32_t> crc32,
                                   const std::optional<std::array<std::uint8_t, 16>>& md5) {
    if (!crc32 && !md5) return std::nullopt;
    const auto name = [&library](const DatIndexEntry& entry) {
        return DumpName{std::string(library.GameName(entry)), library.Dats()[entry.dat].name, entry.badDump};
    };
    if (crc32) {
        for (const DatIndexEntry& entry : library.Find(size, *crc32))
            if (SameMd5(entry, md5)) return name(entry);
        return std::nullopt;
    }
    // MD5 alone: every entry of this size, whatever its CRC32.
    for (const DatIndexEntry& entry : library.EntriesOfSize(size))
        if (entry.hasMd5 && entry.md5 == *md5) return name(entry);
    return std::nullopt;
}

SourceFit FitToSource(const DatLibrary& library, const Identification& file, std::int64_t size,
                      std::optional<std::uint32_t> crc32, const std::optional<std::array<std::uint8_t, 16>>& md5) {
    SourceFit fit;
    const auto fits = [&](const IdentifiedImage& image) {
        // An MD5 not taken is no proof either way; the CRC32 then decides alone.
        const bool md5Fits = !md5 || (image.summed || image.md5Known ? image.sums.md5 == *md5 : crc32.has_value());
        return image.Size() == size && (!crc32 || image.sums.crc32 == *crc32) && md5Fits && (crc32 || md5);
    };
    if (!file.images.empty() && fits(file.images[0])) {
        fit.fit = HeaderFit::Whole;
        return fit;
    }
    for (std::size_t i = 1; i < file.images.size(); ++i) {
        const IdentifiedImage& image = file.images[i];
        if (image.paddedTo != 0 || image.form != ImageLayout::Plain || !fits(image)) continue;
        fit.fit = HeaderFit::FileHasHeader;
        fit.skipper = file.images[i].skipper;
        fit.headerLength = file.images[i].range.start;
        return fit;
    }
    // The reverse can only be shown through the DATs: the dump the patch needs
    // and this file are the same game, the dump the larger by a header.
    const auto dump = NameOfDump(library, size, crc32, md5);
    if (dump && size > file.size &&
        std::any_of(file.matches.begin(), file.matches.end(), [&](const DatMatch& m) { return m.game == dump->game; }))
        fit.fit = HeaderFit::FileLacksHeader;
    return fit;
}

}  // namespace quibo

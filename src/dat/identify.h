// SPDX-License-Identifier: MIT
// Naming an image from the DATs: its whole bytes and the dump inside it after
// a header (found by the skippers), matched by size and CRC32 and confirmed by
// SHA-1 or MD5 where the DAT gives them; and the dump a patch was made for.
#pragma once

#include "common/checksums.h"
#include "console/console_image.h"
#include "dat/dat_library.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace quibo {

// What a file that no DAT lists is called, wherever its name is shown.
inline constexpr char NOT_IN_DATS_TEXT[] = "not in the DATs";

// How far a match is proven.
enum class DatProof { Sha256, Sha1, Md5, Crc32Only };

// One part of a file that was summed: the whole file (no skipper), or the dump
// a skipper found in it.
struct IdentifiedImage {
    const Skipper* skipper = nullptr;  // into the library's skippers; nothing for the whole file
    SkipRange range;
    ImageSums sums;
    // A trimmed image (GBA, DS) as its dump holds it: the file padded with
    // `fill` to `paddedTo` bytes. Only its CRC32 is known until it is looked up.
    std::int64_t paddedTo = 0;
    char fill = 0;
    bool summed = true;  // false: only sums.crc32 is known yet (and sums.md5 when md5Known)
    bool md5Known = false;
    // How the file holds this image when the DATs list it in another form: a
    // v64 or n64 file whose z64 form matched, an SMD file whose plain image
    // (after its 512-byte header, `range`) matched. Plain: the bytes as they stand.
    ImageLayout form = ImageLayout::Plain;
    std::int64_t Size() const { return paddedTo != 0 ? paddedTo : range.end - range.start; }
};

struct DatMatch {
    std::string game;
    std::string rom;
    std::string datName;  // the system, as the DAT names it
    std::string datPath;
    std::size_t image = 0;  // which of Identification::images matched; 0 is the whole file
    DatProof proof = DatProof::Crc32Only;
    bool badDump = false;   // the DAT marks the dump as bad
    // Not Plain: the file matched in another form (as IdentifiedImage::form has it).
    ImageLayout form = ImageLayout::Plain;
};

// The names of the file's form and of the DAT's, for an image matched in
// another form: as the text says them, and as JSON gives them.
struct FormNames {
    const char* file = "";
    const char* dat = "";
    const char* fileKey = "";
    const char* datKey = "";
};
FormNames NamesOfForm(ImageLayout form);
// "v64 (byte-swapped); the DAT lists its z64 (big-endian) form".
std::string FormText(ImageLayout form);

struct Identification {
    std::string path;  // the file summed, read again when a padded image must be summed whole
    std::int64_t size = 0;
    // The whole file first, then each dump a skipper found, then a trimmed
    // image padded to its dump's size; last, when none of those is listed,
    // the file's other form that matched.
    std::vector<IdentifiedImage> images;
    std::vector<DatMatch> matches;        // empty: not in the DATs
};

// The entries an image of this size and these sums is: same size and CRC32,
// and the same SHA-256, SHA-1 and MD5 wherever the entry gives them.
std::vector<DatMatch> MatchSums(const DatLibrary& library, std::int64_t size, const ImageSums& sums);

// Reads the file (once, plus once more for each dump a skipper finds that is
// not simply the file's tail, and for a trimmed GBA or DS image whose padded
// CRC32 a DAT lists) and names it. A file none of whose images is listed is
// tried in the one other form its content allows (an N64 image in v64 or n64
// order put in z64 order, an SMD file de-interleaved), which costs a read for
// its CRC32 and one more only when a DAT lists that. Throws FileError.
Identification IdentifyFile(const DatLibrary& library, const std::string& path, SumThreads threads);
// The same in two steps, so that the sums need not wait for the DATs: the
// images the skippers find in the file, summed (the pointers are into
// `skippers`), and then their matches (which read the file at id.path again
// for a padded image whose CRC32 a DAT lists).
Identification SumImages(const std::vector<Skipper>& skippers, const std::string& path, SumThreads threads);
void MatchImages(const DatLibrary& library, Identification& id);

// Sums a caller took of a file before it is named (an apply's check of it):
// the whole file's size and CRC32, its MD5 when it was taken, and the MD5s
// known of its bytes from some offsets to the end (the image behind a header).
struct KnownFileSums {
    std::int64_t size = 0;
    std::uint32_t crc32 = 0;
    std::optional<std::array<std::uint8_t, 16>> md5;
    std::vector<std::pair<std::int64_t, std::array<std::uint8_t, 16>>> tailMd5s;
};

// Names the file at `path` from sums already taken of it, as IdentifyFile
// would but without reading it whole again: the dump a skipper finds at the
// file's end has the CRC32 that follows from the file's and its header's, a
// trimmed image its padded CRC32; only the bytes the skippers look at and the
// headers are read, and a dump a skipper finds elsewhere or in another byte
// order is summed by reading it alone. An entry matches by size and CRC32,
// and by the MD5 where both the entry and the sums give one. `stop` is looked
// at between the pieces of what is read (WorkCancelled). Throws FileError.
Identification IdentifyFromSums(const DatLibrary& library, const std::string& path, const KnownFileSums& known,
                                const std::stop_token& stop = {});

// The first entry the file at `path` is, from the sums a caller already has
// (`known`: the whole file, and the image after the header the caller found):
// the whole file, that image, or else a dump a skipper finds at another place
// or the file's other form, which alone cost a read. Throws FileError.
std::optional<DatMatch> FirstMatchOfFile(const DatLibrary& library, const std::string& path, const FileSums& known);

// The name of the dump with this size and CRC32 and/or MD5, as a patch gives
// its source: the first entry that agrees with every sum given. Nothing when
// no entry does or no sum is given.
struct DumpName {
    std::string game;
    std::string datName;
    bool badDump = false;  // the DAT marks the dump as bad
};
std::optional<DumpName> NameOfDump(const DatLibrary& library, std::int64_t size, std::optional<std::uint32_t> crc32,
                                   const std::optional<std::array<std::uint8_t, 16>>& md5 = std::nullopt);

// How a file stands to the dump a patch needs.
enum class HeaderFit {
    Whole,          // the whole file is the dump
    FileHasHeader,  // the dump is the file's image after its header (a headerless dump, a headered file)
    FileLacksHeader,  // the DATs name the dump and the file the same game, the dump being the larger (headered)
    Unrelated,
};
struct SourceFit {
    HeaderFit fit = HeaderFit::Unrelated;
    const Skipper* skipper = nullptr;  // FileHasHeader: the skipper that found the dump
    std::int64_t headerLength = 0;     // FileHasHeader: bytes before the dump
};
SourceFit FitToSource(const DatLibrary& library, const Identification& file, std::int64_t size,
                      std::optional<std::uint32_t> crc32,
                      const std::optional<std::array<std::uint8_t, 16>>& md5 = std::nullopt);

}  // namespace quibo

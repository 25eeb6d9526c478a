// SPDX-License-Identifier: MIT
// The one table of every kind of file Quibo tells apart among patches: the
// patch formats it reads, the archives patches come in and the disc images
// it never patches as bytes. Everything that lists, detects or dispatches on
// a kind reads it.
//
// A row says what a kind is called (name, `--format` id, extensions, filter
// text, MIME type), what it bids for a file, what it offers (FormatOffer
// bits) and which PatchFormat does the work; rows with no format are kinds
// Quibo names but cannot use as patches (their files are refused with
// CannotUseMessage). A file's kind is the row that bids highest for it
// (TellKind): a magic outbids a rule over content, which outbids the name.
//
// Adding a format touches these files and no others by hand:
//   src/formats/NAME.h, NAME.cpp  a class deriving from PatchFormat (patch_format.h),
//                                 over bytes, a ByteSource and a ByteSink, never a path:
//                                 Describe fills PatchNeeds with what it declares, so that
//                                 the front's wrong-file, already-patched, copier-header
//                                 and result-checksum checks come for free; Apply writes
//                                 the output in order, reading back through the sink what
//                                 it copies from its own output
//   src/formats/sources.cmake     the .cpp
//   src/formats/patch_kind.h      a value of PatchKind
//   src/formats/format_table.cpp  its row: names, bid (and why so much), offers, `format`
//                                 (needsWholeOutput when it builds its output in memory)
//   tests/formats/test_format_table.cpp  its smallest sample in SAMPLES
//   tests/formats/test_NAME.cpp   the facts of its bytes, built byte by byte
//   fuzz/fuzz_NAME.cpp, fuzz/CMakeLists.txt, fuzz/corpus/NAME/  a fuzz target and seeds
//                                 (ctest replays the seeds)
// The applier's filter, the maker's format box, `show`, the CLI's help and
// `--format` values, convert and file routing follow from the row, and the
// front's conformance test tries a row that makes and applies. Lists kept
// outside the code are checked against the rows by test_format_table, which
// says what to add: the MIME package (data/linux/org.example.Quibo.xml) for a
// row with a MIME type, the desktop entry, the shell completion
// (data/linux/quibo-cli.bash, tests/install/completion.sh) for a row that
// makes, and the lists in README.md.
#pragma once

#include "formats/patch_format.h"
#include "formats/patch_kind.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quibo {

// What a row offers, as bits.
enum FormatOffer : unsigned {
    OFFERS_CHECK = 1u << 0,          // its structure is checked without a file
    OFFERS_CHECK_AGAINST = 1u << 1,  // it tells whether a file is the one it is for
    OFFERS_APPLY = 1u << 2,
    OFFERS_MAKE = 1u << 3,
    OFFERS_SHOW = 1u << 4,
    OFFERS_CONVERT_FROM = 1u << 5,   // `convert` reads it
    OFFERS_CONVERT_TO = 1u << 6,     // `convert` writes it
};

// What a row sees of a file when it bids for it.
struct FileLook {
    std::string_view head;  // the first PATCH_KIND_BYTES bytes, or the whole file when shorter
    std::string_view tail;  // the last PATCH_KIND_BYTES bytes; the head again when the file is no longer
    std::optional<std::uint64_t> size = {};  // the file's size, where it is known
    std::string_view name = {};  // its name or path, where there is one
};

// How sure a row is that a file is of its kind, weakest first. Each level
// stands far enough above the one below that the name, which adds
// KIND_BID_NAME to the row it names, settles only between equal bids.
inline constexpr int KIND_BID_NONE = 0;
inline constexpr int KIND_BID_HINT = 1;     // a sign, but too weak to call the file a patch by
inline constexpr int KIND_BID_NAME = 2;     // the extension, or what it adds to a bid of the bytes
inline constexpr int KIND_BID_CONTENT = 10; // a rule over the bytes with no magic to it
inline constexpr int KIND_BID_MAGIC = 20;   // a magic at the start
inline constexpr int KIND_BID_MAGIC_AND_CONTENT = 30;  // a magic and what follows it agree

// What sort of file a row stands for: a patch, an archive patches and images
// come in, or a disc image Quibo reads but never patches as the bytes it holds.
enum class KindSort { Patch, Archive, DiscImage };

// One row of the table.
struct FormatRow {
    PatchKind kind = PatchKind::Unknown;
    KindSort sort = KindSort::Patch;
    std::string_view name;      // for messages and `show`: "BPS"
    std::string_view id;        // for `--format`: "bps"
    std::vector<std::string_view> extensions;  // without the dot, the first one is written by makers
    std::string_view filterText;  // the file dialog's words: "BPS Patches"
    std::string_view mimeType;    // "application/x-bps-patch"; empty: no type of ours
    // How sure the row is, from the file's bytes and size, that it is of this
    // kind (a KIND_BID_ strength); nothing: it bids by its name alone.
    int (*bid)(const FileLook& file) = nullptr;
    // Whether the file's extension alone bids for the row (KIND_BID_NAME):
    // for a kind whose files may carry no magic. The extension of any other
    // kind only settles between equal bids of the bytes.
    bool nameBids = false;
    unsigned offers = 0;  // FormatOffer bits
    const PatchFormat* format = nullptr;  // nothing: Quibo names the kind but cannot apply it yet
    // Its output must be held whole in memory (random writes), not streamed.
    bool needsWholeOutput = false;
    // Its maker also makes a quick patch of changes in place (FormatMakeOptions::linear).
    bool makesLinear = false;
    // Its maker stores each changed position where it is, with no copies
    // from elsewhere: data that moved in the modified file is stored again.
    bool makesByPosition = false;
    // The text fields (FormatMakeOptions::fields) its maker stores: "title", ...
    std::vector<std::string_view> textFields = {};
    // Whether a file whose first bytes are `head` can be the original of a
    // patch of this kind; nothing: any file. Of the rows that share an
    // extension, a patch name is made as the first that takes its original.
    bool (*takesOriginal)(std::string_view head) = nullptr;
    // The secondary compressors its maker can use (FormatMakeOptions::secondary), besides none.
    std::vector<std::string_view> secondaries = {};

    bool Offers(unsigned what) const { return (offers & what) == what; }
};

// Every row, in the order they are listed.
std::span<const FormatRow> FormatRows();

// The row of `kind`, or nothing for PatchKind::Unknown.
const FormatRow* FormatRowOf(PatchKind kind);

// The row whose `--format` id is `id`, or nothing.
const FormatRow* FormatRowById(std::string_view id);

// The patch-kind row a file name's extension names (any letter case), or nothing.
const FormatRow* FormatRowOfName(std::string_view name);

// The row that bids highest for a file and its bid; no row for a file none
// bids for. Of two equal bids the row listed first wins.
struct KindBid {
    const FormatRow* row = nullptr;
    int strength = KIND_BID_NONE;
};
KindBid TellKind(const FileLook& file);

// The row a file's first and last bytes alone bid highest for, a hint
// included, or nothing.
inline const FormatRow* RecogniseFormat(std::string_view head, std::string_view tail) {
    return TellKind(FileLook{head, tail}).row;
}

// The rows a patch can be applied through (a format, or the .qpt applier),
// .qpt first and then in table order: the applier's filter.
std::vector<const FormatRow*> ApplicableRows();

// The rows a patch can be made in, .qpt first: the maker's format box and `make --format`.
std::vector<const FormatRow*> MakeableRows();

// The row a patch about to be made as `name` is of, by its extension, for an
// original whose first bytes are `originalHead` (an .aps is for N64 or GBA by
// its original); nothing when no row that makes patches has that extension.
const FormatRow* MakeRowOfName(std::string_view name, std::string_view originalHead);

// The rows of the archives patches and images come in, in table order.
std::vector<const FormatRow*> ArchiveRows();

// The file dialog's words for every archive kind at once.
inline constexpr char ARCHIVES_FILTER_TEXT[] = "Archives";

// A file dialog's filter for the rows, "Words (*.a;*.b)|*.a;*.b|...", one
// entry for each distinct filter text, after an "All Patches" entry when
// `allFirst`, and ending in "All Files (*.*)|*.*". The `archives` the
// patches may come in join "All Patches" and stand together as one
// "Archives (...)" entry before "All Files".
std::string PatchFilter(const std::vector<const FormatRow*>& rows, bool allFirst,
                        const std::vector<const FormatRow*>& archives = {});

// That one "Archives (*.zip;*.7z;...)|*.zip;*.7z;...|" entry for every archive
// kind, for a dialog whose images may be read out of an archive.
std::string ArchivesFilterEntry();

// The maker's format box item for a row: "BPS patch (*.bps)".
std::string MakerFormatText(const FormatRow& row);

// The ids of the rows, "qpt, ips or bps": the CLI's help and its messages.
std::string RowIdList(const std::vector<const FormatRow*>& rows);
// ".ips, .bps or .aps": the first extension of each row, each said once
// (two rows that share one are told apart by the file they are made from).
std::string RowExtensionList(const std::vector<const FormatRow*>& rows);

// The distinct names of the rows, "IPS, BPS and UPS", joined by `lastJoin` (" and ", " or ").
std::string RowNameList(const std::vector<const FormatRow*>& rows, std::string_view lastJoin);

// The rows but the .qpt one.
std::vector<const FormatRow*> WithoutQuibo(std::vector<const FormatRow*> rows);


// True for the kinds Quibo applies through their format's functions (every
// kind it can apply but .qpt, which has its own in-place applier).
bool IsBytePatch(PatchKind kind);

// The kind of patch whose file starts with `firstBytes` (a few dozen bytes
// are enough; the whole file will do), from the table of formats. A .qpt
// file is known by its header text or, when another program wrote a
// different header, by its field separator; everything else that carries no
// known magic is Unknown. `lastBytes`, the file's end, tells the kinds known
// by what follows their data (an EBP is an IPS with JSON after its end mark).
PatchKind DetectPatchKind(std::string_view firstBytes, std::string_view lastBytes = {});

// The kind a file name's extension names in the table, in any letter case;
// Unknown for any other name. (IPS32 patches are .ips too.)
PatchKind PatchKindOfName(std::string_view name);

// The kind's usual name from the table, "IPS", "BPS", ... for messages.
std::string_view PatchKindName(PatchKind kind);

// True when `firstBytes`, the start of a file (PATCH_KIND_BYTES of it), begin a patch of a kind the
// table of formats names (the applier then says what it can do with it; archives are not patches),
// a Quibo patch only as StartsAsQuiboPatch takes it.
bool IsPatchContent(std::string_view firstBytes);

// True when the name ends in the extension of a patch kind the table names (any letter case).
bool HasPatchExtension(std::string_view fileName);

// "a BPS patch", "an IPS patch", "a ZIP archive": a row's kind as a sentence names it.
std::string KindWithArticle(const FormatRow& row);

// The user's words for a file of a kind Quibo knows but cannot use as a patch,
// naming `path`: a patch kind it cannot apply yet, or an archive.
std::string CannotUseMessage(const FormatRow& row, const std::string& path);

// The user's words for a file of no kind Quibo knows, naming `path` and the
// kinds that were looked for.
std::string UnknownKindMessage(const std::string& path);

}  // namespace quibo

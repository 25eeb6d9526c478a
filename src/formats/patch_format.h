// SPDX-License-Identifier: MIT
// The interface every patch format implements, and the shapes it answers in:
// what a patch needs of the file it is applied to and what it makes
// (PatchNeeds), how an apply or a make is to run and what became of it. The
// formats stand on this and know nothing of the table that lists them.
#pragma once

#include "common/byte_ranges.h"
#include "common/refusal.h"
#include "formats/binary_patch.h"
#include "formats/byte_stream.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quibo {

using Md5Digest = std::array<std::uint8_t, 16>;

// What a patch needs of the file it is applied to and what it makes, in one
// shape for every format, so that the wrong-file message, "already patched",
// the copier-header proof and the facts a window shows are written once.
struct PatchNeeds {
    std::optional<std::uint64_t> sourceSize, targetSize;
    std::optional<std::uint32_t> sourceCrc, targetCrc;
    std::optional<Md5Digest> sourceMd5, targetMd5;
    // The patch's own checksum, where it carries one, and whether its bytes give it.
    std::optional<std::uint32_t> patchCrc;
    bool patchCrcHolds = true;
    std::optional<std::uint32_t> patchCrcComputed;  // what its bytes give, for the message when it does not hold
    // It turns its own output back into its input (UPS, PPF with undo data, ...).
    bool reversible = false;
    // Checks that only the format can make against a file (a PPF block, an APS
    // cart ID, xdelta window checksums), named for the user: "PPF block check".
    std::vector<std::string> otherChecks;
    // For the kinds that declare no output size because their records write
    // anywhere (IPS, PPF, EBP): one past the furthest byte they write (the
    // output is the file or this long, whichever is longer), and the length
    // an IPS patch cuts the output to.
    std::optional<std::uint64_t> writesTo, cutTo;
    // Where in the file the patch writes, for the kinds whose records say so
    // (0-based, end exclusive), merged and sorted; empty when unknown.
    ByteRanges writes;
};

// A patch's structure checked and described, without the file it is for.
struct PatchFacts {
    PatchNeeds needs;
    // The lines `show` prints after "Format: NAME", each "Label: value".
    std::vector<std::string> lines;
    // Of those lines, the ones that hold the patch's own words (its title,
    // author, description, metadata, the names its maker gave the files): the
    // applier shows these, and leaves the structure to `show`.
    std::vector<std::string> ownWords;

    // Adds "Label: value" to `lines`, "none" for an empty value, and to
    // `ownWords` when there is a value.
    void AddOwnWords(const std::string& label, const std::string& value) {
        lines.push_back(label + ": " + (value.empty() ? std::string("none") : value));
        if (!value.empty()) ownWords.push_back(lines.back());
    }
};

// How an apply is to run.
struct FormatApplyOptions {
    bool backward = false;        // take a reversible patch back: output to input
    bool ignoreChecksum = false;  // go on past a check the format makes while applying
    // The checks of the source that the format makes before it writes have
    // passed on this very source already (CheckAgainst forward, IsItsOutput
    // backward): a format whose checks read the whole file need not repeat them.
    bool checked = false;
};

// What became of a format's apply.
struct FormatApplyResult {
    Status status = Status::Done;
    // Refused: Failed::Patch for a defect of the patch, Failed::WrongFile
    // (overridable) for a check against the file; the words name no file.
    Refusal refusal;
    std::vector<std::string> notes;  // Done: what the user should know (windows that differed, ignored)

    static FormatApplyResult Defect(std::string words) { return {Status::Refused, {Failed::Patch, std::move(words)}, {}}; }
    static FormatApplyResult Mismatch(std::string words) {
        return {Status::Refused, {Failed::WrongFile, std::move(words), true}, {}};
    }
    static FormatApplyResult Cancel() { return {Status::Cancelled, {}, {}}; }
};

// The stages of a long make that a window names while its bar cannot move:
// both files sorted at once, one of them still being sorted, then the matching.
enum class DeltaStage { SortingBoth, SortingOriginal, SortingModified, Matching };
using DeltaStageReport = std::function<void(DeltaStage)>;

// How the windowed makers (xdelta, and BPS past the suffix arrays' reach)
// cut up and hold the files; zero takes the maker's own value. Tests make
// them small, to reach the seams with small files.
struct MakeTuning {
    std::uint64_t sortedUpTo = 0;  // BPS: the largest file a delta patch is made of through suffix arrays
    std::size_t window = 0;        // the modified file is matched in windows of this many bytes
    std::uint64_t heldSource = 0;  // a larger original is read through a cache of blocks
};

// How a patch is to be made.
struct FormatMakeOptions {
    bool linear = false;  // BPS: the quick patch of changes in place
    std::string sourceName, targetName;  // names a format may store
    std::vector<std::pair<std::string, std::string>> fields;  // text fields a format stores (title, author, ...)
    DeltaStageReport stage;  // told on the calling thread as a long make moves on
    std::string secondary;  // xdelta: the secondary compressor, "lzma" or empty for none
    MakeTuning tuning;
};

// What became of a make.
struct FormatMakeResult {
    Status status = Status::Done;
    Refusal refusal;   // Refused: the user's words, naming no file
    std::string note;  // Done: how it was made, where the user may care (xdelta: which matcher)

    // Files this kind cannot make a patch of (Failed::Room: beyond its reach).
    static FormatMakeResult Refuse(std::string words) { return {Status::Refused, {Failed::Room, std::move(words)}, {}}; }
    static FormatMakeResult Cancel() { return {Status::Cancelled, {}, {}}; }
};

// The functions of one format. A format reads its patch from memory (a patch
// is small next to its image, or mapped) and does not know paths.
class PatchFormat {
public:
    virtual ~PatchFormat() = default;

    // Checks the patch's structure (its own CRC too, reported in needs) and
    // describes it; the string is the defect, naming no file.
    virtual std::variant<PatchFacts, std::string> Describe(std::string_view patch) const = 0;

    // Checks that only this format can make between the patch and a file
    // before anything is written (a PPF block, the first xdelta window). The
    // mismatch in the user's words as what follows the file's quoted name
    // ("is probably not the file this patch was made for: ..."), without the
    // closing " Nothing was written.", or nothing. The front has already
    // compared the sizes and checksums of PatchNeeds.
    virtual std::optional<std::string> CheckAgainst(std::string_view patch, const ByteSource& file) const;

    // Whether `file` is already what this patch makes, for the kinds that can
    // tell from the patch and the file alone (PPF undo data, APS GBA target
    // block checksums, a RUP target MD5): the front then says it is already
    // patched, or takes a reversible patch back. Default: cannot tell.
    virtual bool IsItsOutput(std::string_view patch, const ByteSource& file) const;

    // Where the output may differ from the file patched at the same offset,
    // told from the patch alone: every byte it writes but those it copies
    // from the same place of the file (bytes past the file's end count as
    // written), in the output's offsets, sorted, stretches fewer than
    // `joinGap` bytes apart joined. Nothing where the format cannot say. A
    // reversible patch taken back writes the same places. The default takes
    // PatchNeeds::writes from Describe.
    virtual std::optional<ByteRanges> WrittenRanges(std::string_view patch, std::uint64_t joinGap) const;

    // Applies a patch that Describe accepted: reads `source`, writes the whole
    // result to `sink` in order.
    virtual FormatApplyResult Apply(std::string_view patch, const ByteSource& source, ByteSink& sink,
                                    const FormatApplyOptions& options, const WorkProgress& progress) const;

    // For `convert`, which goes through IPS: this patch as an IPS patch, and an
    // IPS patch as one of this kind. Nothing where the format cannot say it
    // (the default, and a patch it cannot carry).
    virtual std::optional<std::string> ToIps(std::string_view patch) const;
    virtual std::optional<std::string> FromIps(std::string_view ips) const;

    // Whether files of these sizes can be made into a patch of this kind,
    // told before they are read: the user's words for why not (naming no
    // file), or nothing (the default).
    virtual std::optional<std::string> RefuseMakeSizes(std::uint64_t sourceSize, std::uint64_t targetSize) const;

    // Makes the patch that turns `source` into `target`, written to `patch`.
    virtual FormatMakeResult Make(const ByteSource& source, const ByteSource& target, ByteSink& patch,
                                  const FormatMakeOptions& options, const WorkProgress& progress) const;
};

// The lines every format's Describe shares: "Source: 1,024 bytes, CRC32
// 0A1B2C3D" and "Patch CRC32: 0A1B2C3D (holds)" or "(does not hold: its bytes give ...)".
std::string SizeAndCrcLine(const char* what, std::uint64_t size, std::uint32_t crc);
std::string PatchCrcLine(const PatchNeeds& needs);

// The in-memory result of an apply into a MemorySink, for the callers that
// build a file in memory (tests, fuzzing, the bench).
PatchOutput ToPatchOutput(const FormatApplyResult& result, MemorySink& sink);

}  // namespace quibo

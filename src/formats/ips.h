// SPDX-License-Identifier: MIT
// IPS and IPS32 patches: reading and checking them, applying them in memory,
// and making IPS patches from two files.
#pragma once

#include "formats/binary_patch.h"
#include "formats/patch_format.h"
#include "common/byte_ranges.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quibo {

inline constexpr std::string_view IPS_MAGIC = "PATCH";
inline constexpr std::string_view IPS_END = "EOF";
inline constexpr std::string_view IPS32_MAGIC = "IPS32";
inline constexpr std::string_view IPS32_END = "EEOF";
// "EOF" read as a 24-bit offset: a record there would read as the end.
inline constexpr std::uint32_t IPS_EOF_OFFSET = 0x454F46;
// IPS offsets have 24 bits: a record can start no further than this.
inline constexpr std::uint64_t IPS_REACH = std::uint64_t{1} << 24;
// A record's size is 16 bits.
inline constexpr std::uint32_t IPS_MAX_RECORD = 0xFFFF;

// Why MakeIps gave nothing.
inline constexpr char IPS_BEYOND_REACH_TEXT[] =
    "An IPS patch can only change the first 16,777,216 bytes (16 MiB) of a file, and these files differ beyond "
    "them. Make a BPS patch instead.";

// What a patch holds, for showing it.
struct IpsInfo {
    bool ips32 = false;
    std::uint64_t records = 0;      // records of literal bytes
    std::uint64_t runs = 0;         // records that repeat one byte
    std::uint64_t furthestEnd = 0;  // one past the last byte any record writes
    std::uint64_t written = 0;      // bytes the records write, overlaps counted twice
    std::optional<std::uint32_t> truncation;  // the output length after the end marker
};

// One record as the patch holds it: literal bytes, or a run of one byte.
struct IpsRecord {
    std::size_t at = 0;  // where its head stands in the patch
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    bool run = false;
    char fill = 0;          // a run's byte
    std::string_view data;  // a literal record's bytes
};

// Calls `onRecord` with every record in patch order, after checking the whole
// patch first; returns what is wrong with it (nothing called then), or nothing.
std::optional<std::string> ForEachIpsRecord(std::string_view patch, const std::function<void(const IpsRecord&)>& onRecord);

// The record whose head stands at `at` (IpsRecord::at) of a patch that
// ForEachIpsRecord accepted, read again without walking the ones before it.
IpsRecord IpsRecordAt(std::string_view patch, std::size_t at, bool ips32);

// Reads the whole patch: its records, its end and what follows it. The string
// is what is wrong, in the user's words, naming no file.
std::variant<IpsInfo, std::string> ReadIpsInfo(std::string_view patch);

// The length of the output for an input of `inputSize` bytes: the larger of
// the input and the furthest record end, cut to the truncation length.
std::uint64_t IpsOutputSize(const IpsInfo& info, std::uint64_t inputSize);

// Applies an IPS or IPS32 patch to `source`; new bytes are zero. Refuses a
// damaged patch, or one whose output would be far larger than its records fill,
// before it takes memory for the output.
PatchOutput ApplyIps(std::string_view patch, std::string_view source, const WorkProgress& progress = {});
// The same, building the output in the source's own memory (no copy of a large image).
PatchOutput ApplyIpsOnto(std::string_view patch, std::string source, const WorkProgress& progress = {});

// Applies an IPS or IPS32 patch from `source` into `sink`: in the room the
// sink lends, when it lends the whole output, else built in memory of its own
// and written in pieces. The Apply of every kind that carries IPS records.
FormatApplyResult ApplyIpsToSink(std::string_view patch, const ByteSource& source, ByteSink& sink,
                                 const WorkProgress& progress);

// The IPS patch that turns `source` into `target`, which may differ in length:
// nearby changes share a record, long stretches of one byte become runs, and a
// shorter target gets the truncation length. Nothing when the target needs
// bytes that IPS cannot reach (IPS_BEYOND_REACH_TEXT).
std::optional<std::string> MakeIps(std::string_view source, std::string_view target);

// The IPS or IPS32 patch that does what `patch` does to a file with `by`
// bytes more in front of it (a header put on: every record and the
// truncation length move on by `by`), or, `by` negative, with that many bytes
// fewer (a header taken off: what the patch wrote in it is left out and
// counted). Or the user's words for why it cannot be, naming no file.
struct ShiftedIps {
    std::string patch;
    std::uint64_t leftOut = 0;  // bytes the patch wrote in the header taken off
    std::string problem;
};
ShiftedIps ShiftIps(std::string_view patch, std::int64_t by);

// Appends the head of an IPS record: its 3-byte offset and its 2-byte size
// (0 for a run), both big-endian.
void AppendIpsRecordHead(std::string& patch, std::uint64_t offset, std::size_t size);

// MakeIps for files read block by block, so that two large images need not be
// held in memory: feed the target's blocks in order, then Finish.
class IpsMaker {
public:
    IpsMaker(std::uint64_t sourceSize, std::uint64_t targetSize);

    // The target's bytes at `base` and the source's at the same positions
    // (fewer past the source's end, where it reads as zero). `previous` is the
    // block fed before, ending at `base` (empty for the first).
    void Feed(std::string_view previous, std::string_view source, std::string_view target, std::uint64_t base);

    // The patch, or nothing when the target needs bytes IPS cannot reach.
    std::optional<std::string> Finish();

private:
    char TargetAt(std::uint64_t position) const;  // within the current or previous block
    void Changed(std::uint64_t start, std::uint64_t end);
    void Close();    // writes the open stretch of changes
    void Stretch();  // its records, long repeats of one byte as runs
    void Literal(std::size_t from, std::size_t to);  // positions within the stretch
    void Run(std::size_t from, std::size_t to);

    std::uint64_t sourceSize_;
    std::uint64_t targetSize_;
    bool beyondReach_ = false;
    std::string patch_;
    std::string_view previous_;
    std::string_view current_;
    std::uint64_t base_ = 0;
    // The open stretch of changes: where it starts and ends, the target's
    // bytes in it, and the byte before it.
    bool open_ = false;
    std::uint64_t spanStart_ = 0;
    std::uint64_t spanEnd_ = 0;
    std::string span_;
    char before_ = 0;
};

// IPS and IPS32 in the table of formats. Records write anywhere, so an
// apply builds the output in memory (its row says needsWholeOutput).
class IpsFormat final : public PatchFormat {
public:
    std::variant<PatchFacts, std::string> Describe(std::string_view patch) const override;
    std::optional<ByteRanges> WrittenRanges(std::string_view patch, std::uint64_t joinGap) const override;
    FormatApplyResult Apply(std::string_view patch, const ByteSource& source, ByteSink& sink,
                            const FormatApplyOptions& options, const WorkProgress& progress) const override;
    FormatMakeResult Make(const ByteSource& source, const ByteSource& target, ByteSink& patch,
                          const FormatMakeOptions& options, const WorkProgress& progress) const override;
    std::optional<std::string> RefuseMakeSizes(std::uint64_t sourceSize, std::uint64_t targetSize) const override;
    std::optional<std::string> ToIps(std::string_view patch) const override { return std::string(patch); }
    std::optional<std::string> FromIps(std::string_view ips) const override { return std::string(ips); }
};

// The byte ranges the records of an IPS or IPS32 patch write (0-based, end
// exclusive), merged and sorted; or what is wrong with the patch.
std::variant<ByteRanges, std::string> IpsWriteRanges(std::string_view patch);


}  // namespace quibo

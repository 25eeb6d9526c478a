// SPDX-License-Identifier: MIT
// The steps an apply's result may pass through on its way to the output
// file, whatever the patch's kind: a filter over the bytes streamed out, and
// the same for the writes a .qpt patch makes in place.
#pragma once

#include "common/byte_ranges.h"
#include "common/undo_journal.h"
#include "formats/byte_stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quibo {

// A step between a format and the output file: it sees the result as it is
// written, beside the file it is made from, and may change it on the way (a
// disc's sector checks kept). Finish follows the last byte; the notes say
// what it did.
class OutputFilter : public ByteSink {
public:
    virtual void Finish() = 0;  // throws FileError from the output
    virtual void AddNotes(std::vector<std::string>& notes) const = 0;
};

// What a filter is made for: the output it passes the result on to, the file
// the result is made from, and where the result may differ from that file
// at the same offset, as the patch tells before it is applied (nothing when
// it cannot say: then any byte may).
struct FilterInput {
    ByteSink& output;
    const ByteSource& file;
    const std::optional<ByteRanges>& written;
};

// What an apply passes its result through besides writing it, whatever the
// patch's kind: a filter for a result streamed from the file (byte-level
// patches, and a stack's result), and the same step for a .qpt patch's
// writes, which go into the file itself or a copy of it.
struct ResultFilter {
    std::function<std::unique_ptr<OutputFilter>(const FilterInput&)> stream;
    // The places it is given are joined across gaps of fewer bytes than this:
    // as fine as the filter looks, and no finer.
    std::uint64_t joinGap = 0;
    // Adds writes after the patch's own (1-based, later ones win) to the
    // file's, and what they do to `notes`. Throws FileError from the file.
    std::function<void(const ByteSource& file, std::vector<ByteWrite>& writes, std::vector<std::string>& notes)> amend;
    explicit operator bool() const { return static_cast<bool>(stream); }
};

}  // namespace quibo

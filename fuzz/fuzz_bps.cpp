// SPDX-License-Identifier: MIT
// A BPS patch of any content: reading it never crashes; a patch that reads
// well applies to a source of its declared size and builds exactly its target
// size, changed only where the patch says it writes, and one that does not is
// refused by the applier with the same words;
// and both makers turn the source and what was built into patches that apply back.
#include "formats/bps.h"
#include "format_fuzz.h"

#include <cstdlib>
#include <string>

namespace {

// Larger declarations are read and checked but not built: the run stays fast.
constexpr std::uint64_t LARGEST_BUILT = 1 << 20;
constexpr std::uint64_t LARGEST_SOURCE = 64 << 10;
constexpr std::uint64_t LARGEST_MADE = 16 << 10;

std::string SourceOf(std::uint64_t size) {
    std::string source(size, '\0');
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>((i * 37) ^ (i >> 7));
    return source;
}

void RequireAppliesBack(const std::string& patch, const std::string& source, const std::string& target) {
    const quibo::PatchOutput output = quibo::ApplyBps(patch, source);
    if (output.status != quibo::Status::Done || output.bytes != target) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view patch(reinterpret_cast<const char*>(data), size);
    const auto info = quibo::ReadBpsInfo(patch);
    if (const auto* defect = std::get_if<std::string>(&info)) {
        // Refused by the reader: refused by the applier, for the same reason
        // (unless the source already has the wrong size, which is checked first).
        const quibo::PatchOutput output = quibo::ApplyBps(patch, SourceOf(16));
        if (output.status != quibo::Status::Refused) std::abort();
        if (output.refusal.words != *defect && output.refusal.words != "the file to patch does not have the size the patch expects") {
            std::abort();
        }
        return 0;
    }
    const quibo::BpsInfo& read = std::get<quibo::BpsInfo>(info);
    if (read.sourceSize > LARGEST_SOURCE || read.targetSize > LARGEST_BUILT) return 0;
    const std::string source = SourceOf(read.sourceSize);
    const quibo::PatchOutput output = quibo::ApplyBps(patch, source);
    if (output.status != quibo::Status::Done || output.bytes.size() != read.targetSize) std::abort();
    quibo::fuzz::RequireChangesWhereItSaysItWrites(quibo::BpsFormat(), patch, source, output.bytes);
    if (output.bytes.size() > LARGEST_MADE) return 0;
    RequireAppliesBack(quibo::MakeBpsLinear(source, output.bytes, read.metadata), source, output.bytes);
    const auto delta = quibo::MakeBpsDelta(source, output.bytes, read.metadata);
    if (!delta) std::abort();
    RequireAppliesBack(*delta, source, output.bytes);
    return 0;
}

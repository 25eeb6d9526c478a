// SPDX-License-Identifier: MIT
// An xdelta patch of any content: describing, checking and applying it never
// crash; a patch that is described applies to exactly its declared size or
// is refused, one that is not described is refused by the applier too; what
// it builds changes nothing but where the patch says it writes, and made
// into a patch again applies back. Inputs starting with
// 0xFF go straight to one secondary decoder (the next byte picks it), so
// that DJW, FGK and LZMA are each reached without a whole window around them,
// and a section decoded a few bytes at a time must give what it gives at once.
#include "formats/vcdiff.h"
#include "formats/vcdiff_secondary.h"
#include "format_fuzz.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Larger outputs are described but not built: the run stays fast.
constexpr std::uint64_t LARGEST_BUILT = 4 << 20;
constexpr std::uint64_t LARGEST_MADE = 64 << 10;

std::string SourceBytes() {
    std::string source(64 << 10, '\0');
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>((i * 37) ^ (i >> 7));
    return source;
}

// Decodes `input` with `decoder` `piece` bytes at a time.
bool DecodeInPieces(quibo::vcdiff::SecondaryDecoder& decoder, std::string_view input, std::uint64_t size,
                    std::size_t piece, std::string& output) {
    output.assign(size, '\0');
    if (!decoder.Begin(input, size)) return false;
    for (std::size_t at = 0; at < size; at += piece) {
        if (!decoder.Next(output.data() + at, std::min<std::size_t>(piece, size - at))) return false;
    }
    return decoder.End();
}

void Secondary(std::string_view input) {
    if (input.size() < 4) return;
    static constexpr int IDS[] = {quibo::vcdiff::SECONDARY_DJW, quibo::vcdiff::SECONDARY_FGK,
                                  quibo::vcdiff::SECONDARY_LZMA};
    const int id = IDS[static_cast<std::uint8_t>(input[0]) % 3];
    auto whole = quibo::vcdiff::MakeSecondaryDecoder(id), pieces = quibo::vcdiff::MakeSecondaryDecoder(id);
    const std::uint64_t size = 1 + static_cast<std::uint8_t>(input[1]) * 64u;
    const std::size_t piece = 1 + static_cast<std::uint8_t>(input[2]);
    // Two sections in a row: the second goes on from the state the first left.
    // Decoded in pieces, each gives what it gives in one call.
    const std::string_view rest = input.substr(3);
    const std::size_t half = rest.size() / 2;
    for (const std::string_view section : {rest.substr(0, half), rest.substr(half)}) {
        std::string once, pieced;
        const bool decoded = whole->Decode(section, size, once);
        if (decoded && once.size() != size) std::abort();
        if (DecodeInPieces(*pieces, section, size, piece, pieced) != decoded || (decoded && pieced != once)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quibo;
    const std::string_view patch(reinterpret_cast<const char*>(data), size);
    if (!patch.empty() && data[0] == 0xFF) {
        Secondary(patch.substr(1));
        return 0;
    }
    static const std::string sourceBytes = SourceBytes();
    const MemorySource source(sourceBytes);
    const PatchFormat& format = XdeltaFormat();
    const auto facts = format.Describe(patch);
    if (facts.index() != 0) {
        MemorySink sink;
        const FormatApplyResult refused = format.Apply(patch, source, sink, {}, {});
        if (refused.status != Status::Refused || refused.refusal.what != Failed::Patch) std::abort();
        return 0;
    }
    const std::uint64_t target = *std::get<PatchFacts>(facts).needs.targetSize;
    if (target > LARGEST_BUILT) return 0;
    (void)format.CheckAgainst(patch, source);
    MemorySink sink;
    FormatApplyOptions options;
    options.ignoreChecksum = true;
    const FormatApplyResult applied = format.Apply(patch, source, sink, options, {});
    if (applied.status == Status::Cancelled) std::abort();
    if (applied.status != Status::Done) return 0;
    if (sink.Written() != target) std::abort();
    fuzz::RequireChangesWhereItSaysItWrites(format, patch, sourceBytes, sink.Bytes());
    if (target > LARGEST_MADE) return 0;
    for (const char* secondary : {"", "lzma"}) {
        const MemorySource built(sink.Bytes());
        MemorySink made;
        FormatMakeOptions make;
        make.secondary = secondary;
        if (format.Make(source, built, made, make, {}).status != Status::Done) std::abort();
        MemorySink back;
        if (format.Apply(made.Bytes(), source, back, {}, {}).status != Status::Done ||
            back.Bytes() != sink.Bytes()) {
            std::abort();
        }
    }
    return 0;
}

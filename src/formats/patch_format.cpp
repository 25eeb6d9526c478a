// SPDX-License-Identifier: MIT
#include "formats/patch_format.h"

#include "common/number_text.h"

namespace quibo {

std::optional<std::string> PatchFormat::CheckAgainst(std::string_view, const ByteSource&) const {
    return std::nullopt;
}

bool PatchFormat::IsItsOutput(std::string_view, const ByteSource&) const { return false; }

std::optional<ByteRanges> PatchFormat::WrittenRanges(std::string_view patch, std::uint64_t joinGap) const {
    auto described = Describe(patch);
    auto* facts = std::get_if<PatchFacts>(&described);
    if (facts == nullptr || facts->needs.writes.empty()) return std::nullopt;
    return MergedRanges(std::move(facts->needs.writes), joinGap);
}

FormatApplyResult PatchFormat::Apply(std::string_view, const ByteSource&, ByteSink&, const FormatApplyOptions&,
                                     const WorkProgress&) const {
    return FormatApplyResult::Defect("Quibo cannot apply this kind of patch");
}

FormatMakeResult PatchFormat::Make(const ByteSource&, const ByteSource&, ByteSink&, const FormatMakeOptions&,
                                   const WorkProgress&) const {
    return FormatMakeResult::Refuse("Quibo cannot make this kind of patch");
}

std::optional<std::string> PatchFormat::RefuseMakeSizes(std::uint64_t, std::uint64_t) const { return std::nullopt; }

std::optional<std::string> PatchFormat::ToIps(std::string_view) const { return std::nullopt; }

std::optional<std::string> PatchFormat::FromIps(std::string_view) const { return std::nullopt; }

std::string SizeAndCrcLine(const char* what, std::uint64_t size, std::uint32_t crc) {
    return std::string(what) + ": " + GroupedNumber(static_cast<std::int64_t>(size)) + " bytes, CRC32 " +
           Crc32Text(crc);
}

std::string PatchCrcLine(const PatchNeeds& needs) {
    return "Patch CRC32: " + Crc32Text(needs.patchCrc.value_or(0)) +
           (needs.patchCrcHolds ? std::string(" (holds)")
                                : " (does not hold: its bytes give " + Crc32Text(needs.patchCrcComputed.value_or(0)) + ")");
}

PatchOutput ToPatchOutput(const FormatApplyResult& result, MemorySink& sink) {
    PatchOutput output;
    output.status = result.status;
    output.refusal = result.refusal;
    if (result.status == Status::Done) output.bytes = sink.Take();
    return output;
}

}  // namespace quibo

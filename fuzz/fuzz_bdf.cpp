// SPDX-License-Identifier: MIT
// Any bytes read as a BDF patch and applied to a small file: never a crash,
// a patch the reader refuses the applier refuses too, and a built output has
// the size the patch declares. The same bytes cut in two make a patch from
// the first part to the second, which reads only inside the first and turns
// it into the second.
#include "formats/bdf.h"

#include <cstdlib>
#include <string>

namespace {

// Counts what is written and keeps none of it: a patch may make 4 GiB.
class CountingSink final : public quibo::ByteSink {
public:
    void Write(std::string_view bytes) override { written_ += bytes.size(); }
    std::uint64_t Written() const override { return written_; }
    void ReadBack(std::uint64_t, char*, std::size_t) override { std::abort(); }

private:
    std::uint64_t written_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string file = "a small file to patch, 38 bytes long.";
    const quibo::PatchFormat& format = quibo::BdfPatchFormat();
    const auto described = format.Describe(bytes);
    const quibo::MemorySource source(file);
    (void)format.CheckAgainst(bytes, source);
    CountingSink sink;
    const quibo::FormatApplyResult result = format.Apply(bytes, source, sink, {}, {});
    if (const auto* facts = std::get_if<quibo::PatchFacts>(&described)) {
        if (result.status == quibo::Status::Done && sink.Written() != *facts->needs.targetSize) {
            std::abort();
        }
    } else if (result.status != quibo::Status::Refused || result.refusal.what != quibo::Failed::Patch) {
        std::abort();
    }

    if (size == 0) return 0;
    // The first byte says where the cut falls.
    const std::size_t cut = 1 + data[0] * (size - 1) / 256;
    const std::string_view old = bytes.substr(1, cut - 1), made = bytes.substr(cut);
    const std::optional<std::string> patch = quibo::MakeBdf(old, made);
    if (!patch) std::abort();
    const auto info = quibo::ReadBdfInfo(*patch);
    const auto* read = std::get_if<quibo::BdfInfo>(&info);
    if (read == nullptr || read->targetSize != made.size() || read->sourceReach > old.size()) std::abort();
    quibo::MemorySink rebuilt;
    const auto back = format.Apply(*patch, quibo::MemorySource(old), rebuilt, {}, {});
    if (back.status != quibo::Status::Done || rebuilt.Bytes() != made) std::abort();
    return 0;
}

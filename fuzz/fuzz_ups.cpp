// SPDX-License-Identifier: MIT
// Any bytes read as a UPS patch and applied both ways to a small file: never a
// crash, the reader and the applier agree, a built output has the size the
// patch declares, and it changes nothing but where the patch says it writes.
#include "patch/any_patch.h"
#include "formats/ups.h"
#include "format_fuzz.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string file = "a small file to patch, 38 bytes long.";

    const auto info = quibo::ReadUpsInfo(bytes);
    for (const auto direction : {quibo::UpsDirection::Forward, quibo::UpsDirection::Backward}) {
        const quibo::PatchOutput output = quibo::ApplyUps(bytes, file, direction);
        if (const auto* ups = std::get_if<quibo::UpsInfo>(&info)) {
            const std::uint64_t declared = direction == quibo::UpsDirection::Forward ? ups->outputSize : ups->inputSize;
            if (output.status == quibo::Status::Done && output.bytes.size() != declared) std::abort();
            if (output.status == quibo::Status::Done) {
                quibo::fuzz::RequireChangesWhereItSaysItWrites(quibo::UpsFormat(), bytes, file, output.bytes);
            }
        } else if (output.status != quibo::Status::Refused) {
            std::abort();
        }
    }
    (void)quibo::DescribeBytePatch(bytes, quibo::PatchKind::Ups, "fuzz.ups");
    return 0;
}

// SPDX-License-Identifier: MIT
// Any bytes read as an IPS or IPS32 patch and applied to a small file: never a
// crash, the reader and the applier agree, and the output has the length the
// rule gives, changed only where the patch says it writes. The same bytes as a
// target are made into a patch that applies back.
#include "patch/any_patch.h"
#include "formats/ips.h"
#include "format_fuzz.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string source = "a small file to patch, 38 bytes long.";

    const auto info = quibo::ReadIpsInfo(bytes);
    const quibo::PatchOutput output = quibo::ApplyIps(bytes, source);
    if (const auto* ips = std::get_if<quibo::IpsInfo>(&info)) {
        // A sound patch is refused only for an output far past what it fills.
        if (output.status == quibo::Status::Done &&
            output.bytes.size() != quibo::IpsOutputSize(*ips, source.size())) {
            std::abort();
        }
    } else if (output.status != quibo::Status::Refused) {
        std::abort();
    }
    if (output.status == quibo::Status::Done) {
        quibo::fuzz::RequireChangesWhereItSaysItWrites(quibo::IpsFormat(), bytes, source, output.bytes);
    }
    (void)quibo::DescribeBytePatch(bytes, quibo::DetectPatchKind(bytes), "fuzz.ips");

    // Moved past an 8-byte header put on, a sound patch does to the file behind
    // it what it did to the file alone; moved back, what it did before.
    const std::string header = "HEADER8!";
    const quibo::ShiftedIps on = quibo::ShiftIps(bytes, 8);
    if (on.problem.empty() && !std::holds_alternative<quibo::IpsInfo>(info)) std::abort();  // a damaged patch moved
    if (on.problem.empty() && output.status == quibo::Status::Done) {
        const quibo::PatchOutput behind = quibo::ApplyIps(on.patch, header + source);
        if (behind.status == quibo::Status::Done && behind.bytes != header + output.bytes) std::abort();
        const quibo::ShiftedIps off = quibo::ShiftIps(on.patch, -8);
        if (!off.problem.empty() || off.leftOut != 0) std::abort();
        const quibo::PatchOutput again = quibo::ApplyIps(off.patch, source);
        if (again.status != quibo::Status::Done || again.bytes != output.bytes) std::abort();
    }

    const auto made = quibo::MakeIps(source, bytes);
    if (!made) std::abort();  // a small target is always within reach
    const quibo::PatchOutput back = quibo::ApplyIps(*made, source);
    if (back.status != quibo::Status::Done || back.bytes != bytes) std::abort();
    return 0;
}

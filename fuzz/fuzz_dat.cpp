// SPDX-License-Identifier: MIT
// Any bytes as a clrmamepro text DAT, or as a header skipper with a file to
// test it on: a read either refuses with a message or gives entries inside
// the limits, and a rule's range always lies inside the file.
#include "dat/dat_file.h"
#include "dat/skipper.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void CheckText(std::string_view text) {
    const quibo::DatRead read = quibo::ReadClrmameproDat(text, "fuzz.dat", 1000);
    if (read.dat.has_value() == !read.error.empty()) std::abort();
    if (!read.dat) return;
    if (read.dat->roms.size() + read.dat->skipped > 1000) std::abort();
    for (const quibo::DatRom& rom : read.dat->roms) {
        if (rom.size < 0 || rom.size > quibo::DAT_MAX_ROM_BYTES) std::abort();
    }
    if (read.dat->skipped > 0 && read.dat->firstSkip.empty()) std::abort();
}

void CheckSkipper(std::string_view xml, const std::string& file) {
    const quibo::SkipperRead read = quibo::ReadSkipper(xml, "fuzz.xml");
    if (read.skipper.has_value() == !read.error.empty()) std::abort();
    const quibo::SkipSource source{static_cast<std::int64_t>(file.size()),
                                   [&file](std::int64_t offset, char* into, std::size_t count) {
                                       if (offset < 0 || static_cast<std::size_t>(offset) > file.size()) std::abort();
                                       const std::size_t n = std::min(count, file.size() - static_cast<std::size_t>(offset));
                                       std::memcpy(into, file.data() + offset, n);
                                       return n;
                                   }};
    for (const quibo::Skipper* skipper : {read.skipper ? &*read.skipper : nullptr, &quibo::BuiltInSkippers().back()}) {
        if (skipper == nullptr) continue;
        const auto range = quibo::MatchSkipper(*skipper, source);
        if (range && (range->start < 0 || range->start > range->end || range->end > source.size)) std::abort();
        if (range) {
            std::string part = file.substr(static_cast<std::size_t>(range->start),
                                           static_cast<std::size_t>(range->end - range->start));
            const std::string before = part;
            quibo::ApplySkipOperation(range->operation, part.data(), part.size());
            // Every operation undoes itself.
            quibo::ApplySkipOperation(range->operation, part.data(), part.size());
            if (part != before) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        CheckText(input);
    } else {
        // The skipper, then after a NUL the file it is tried on.
        const std::size_t split = input.find('\0');
        CheckSkipper(input.substr(0, split),
                     split == std::string_view::npos ? std::string() : std::string(input.substr(split + 1)));
    }
    return 0;
}

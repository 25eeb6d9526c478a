// SPDX-License-Identifier: MIT
// Any bytes read as an archive from memory: never a crash, a refused archive
// lists nothing, every member listed is read back within the limit or
// refused, and no read passes it.
#include "archive/archive_reader.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const quibo::MemorySource source(bytes);
    quibo::ArchiveLimits limits;
    limits.maxEntries = 64;
    limits.maxMemberSize = 1 << 20;
    (void)quibo::IsArchiveFile(bytes.substr(0, quibo::PATCH_KIND_BYTES), "fuzz.zip");
    const quibo::ArchiveListing listing = quibo::ListArchive(source, "fuzz.zip", limits);
    if (!listing.problem.empty() && !listing.members.empty()) std::abort();
    for (const quibo::ArchiveMember& member : listing.members) {
        const quibo::ArchiveRead read = quibo::ReadArchiveMember(source, "fuzz.zip", member.name, 1 << 16, limits);
        if (read.bytes.size() > (1 << 16)) std::abort();
        if (!read.problem.empty() && !read.bytes.empty()) std::abort();
        (void)quibo::ReadmeText(read.bytes);
    }
    return 0;
}

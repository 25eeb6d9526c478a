// SPDX-License-Identifier: MIT
// big_patch: writes a BPS or a UPS patch for a file of SIZE zero bytes (a
// sparse file made with `truncate -s SIZE`) that puts "HACK" five sixths of
// the way in, for bench/bench_big_apply.sh.
//   big_patch bps|ups SIZE PATCH
#include "common/crc32.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "formats/varint.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view HACK = "HACK";

// The CRC32 of `size` zero bytes with `change` written at `at`.
std::uint32_t CrcOf(std::uint64_t size, std::uint64_t at, std::string_view change) {
    static const std::string zeros(std::size_t{1} << 20, '\0');
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < size;) {
        if (done == at && !change.empty()) {
            crc = quibo::Crc32Update(crc, change.data(), change.size());
            done += change.size();
            continue;
        }
        const std::uint64_t stop = done < at ? at : size;
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), stop - done));
        crc = quibo::Crc32Update(crc, zeros.data(), piece);
        done += piece;
    }
    return crc;
}

void AppendLe32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The three CRC32s that end both formats.
void Finish(std::string& patch, std::uint32_t sourceCrc, std::uint32_t targetCrc) {
    AppendLe32(patch, sourceCrc);
    AppendLe32(patch, targetCrc);
    AppendLe32(patch, quibo::Crc32(patch));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quibo;
    if (argc != 4) {
        std::fputs("usage: big_patch bps|ups SIZE PATCH\n", stderr);
        return 2;
    }
    const std::string_view kind = argv[1];
    const std::uint64_t size = std::strtoull(argv[2], nullptr, 10);
    const std::uint64_t at = size / 6 * 5;
    const std::uint32_t sourceCrc = CrcOf(size, at, {});
    const std::uint32_t targetCrc = CrcOf(size, at, HACK);
    std::string patch;
    if (kind == "bps") {
        // SourceRead up to the change, TargetRead of it, SourceRead of the rest.
        patch = "BPS1";
        AppendVarint(patch, size);
        AppendVarint(patch, size);
        AppendVarint(patch, 0);
        AppendVarint(patch, (at - 1) << 2);
        AppendVarint(patch, ((HACK.size() - 1) << 2) | 1);
        patch.append(HACK);
        AppendVarint(patch, (size - at - HACK.size() - 1) << 2);
    } else if (kind == "ups") {
        patch = "UPS1";
        AppendVarint(patch, size);
        AppendVarint(patch, size);
        AppendVarint(patch, at);
        patch.append(HACK);  // XOR onto zeros
        patch.push_back('\0');
    } else {
        std::fputs("big_patch: the kind is bps or ups\n", stderr);
        return 2;
    }
    Finish(patch, sourceCrc, targetCrc);
    try {
        WriteFileReplacing(argv[3], patch);
    } catch (const FileError& error) {
        std::fprintf(stderr, "big_patch: %s\n", error.what());
        return 1;
    }
    return 0;
}

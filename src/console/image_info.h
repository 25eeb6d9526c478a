// SPDX-License-Identifier: MIT
// What an image file is, in one read: its kind and system, its header facts,
// each checksum it carries, its RetroAchievements hash, and the four sums of
// the file and of the image after its header; what quibo-cli info prints and
// the ROM Info window shows.
#pragma once

#include "common/checksums.h"
#include "common/header_field.h"
#include "console/console_image.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quibo {

// Kinds as scripts have always seen them; other systems' images are of the
// kind their system names.
inline constexpr char KIND_INES_TEXT[] = "iNES 1.0";
inline constexpr char KIND_NES20_TEXT[] = "NES 2.0";
inline constexpr char KIND_UNKNOWN_TEXT[] = "Unknown";

// An image up to this size stays in the memory its caller lends while it is
// summed, so that its checks need no second read.
inline constexpr std::int64_t IMAGE_KEEP_LIMIT = std::int64_t{16} << 20;

struct ImageInfo {
    std::string kind;
    FileSums sums;
    std::string system;  // empty: of no system Quibo knows
    std::vector<HeaderField> facts;
    std::vector<ChecksumCheck> checksums;
    std::string raHash;  // empty: no system, so no rule to hash by
    bool byContent = false;  // the system was told by the content, not the name alone
    // How the image's sums were taken when not straight from the file's bytes
    // after its header: an SMD file's are of its plain image, de-interleaved,
    // as the DATs list it. Empty otherwise.
    std::string imageForm;
};

// What ImageInfo::imageForm says of an SMD file, and its key in JSON.
inline constexpr char IMAGE_FORM_DEINTERLEAVED_TEXT[] = "plain, de-interleaved from SMD (as the DATs list it)";
inline constexpr char IMAGE_FORM_DEINTERLEAVED_KEY[] = "deinterleaved";

// Describes the file at `path`, named `name` (for its extension). The file is
// recognised from a few small reads first, so that the sums leave out the
// header its dumps lack as they read it; an image that fits `keep` is held
// there as it is summed and checked from memory; a larger one is checked on a
// thread of its own while the sums read it. An SMD file's header length is its
// 512-byte copier header, and its image sums are of the plain image the DATs
// list (one more pass, over memory for an image kept). Throws FileError.
ImageInfo DescribeImage(const std::string& path, const std::string& name, SumThreads threads, std::span<char> keep = {});

}  // namespace quibo

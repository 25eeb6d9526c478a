// SPDX-License-Identifier: MIT
#include "patch/patch_sniff.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/win1252.h"
#include "patch/patch_format.h"

#include <algorithm>
#include <array>
#include <string>

namespace quibo {
namespace {

constexpr std::array<std::string_view, 1> PATCH_EXTENSIONS = {".qpt"};

}  // namespace

bool IsPatchContent(std::string_view firstBytes) {
    // A Quibo patch opens with its magic text and the first field separator,
    // as single bytes in the file.
    static const std::string start = EncodeWindows1252(std::string(PATCH_MAGIC) + std::string(FIELD_SEPARATOR));
    return firstBytes.starts_with(start);
}

bool HasPatchExtension(std::string_view fileName) {
    return std::any_of(PATCH_EXTENSIONS.begin(), PATCH_EXTENSIONS.end(),
                       [fileName](std::string_view extension) { return HasExtension(fileName, extension); });
}

bool IsPatchFile(const std::string& path) {
    try {
        return IsPatchContent(ReadFirstBytes(path, PATCH_SNIFF_LENGTH));
    } catch (const FileError&) {
        return HasPatchExtension(path);
    }
}

}  // namespace quibo

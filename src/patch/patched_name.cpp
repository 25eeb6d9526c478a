// SPDX-License-Identifier: MIT
#include "patch/patched_name.h"

#include <filesystem>
#include <system_error>

namespace quibo {
namespace {

bool AnythingAt(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

std::string FreePatchedFileName(const std::string& preset, const std::function<bool(const std::string&)>& taken) {
    const auto inUse = taken ? taken : AnythingAt;
    if (!inUse(preset)) return preset;
    const std::filesystem::path path(preset);
    const std::string stem = path.stem().string();
    const std::string extension = path.extension().string();
    // A folder of a million patched copies is not worth more tries; the last
    // name is still offered, and the replace question then guards it.
    constexpr int LAST_TRY = 1000000;
    std::string name;
    for (int n = 1; n <= LAST_TRY; ++n) {
        const std::string mark = std::string(PATCHED_NAME_MARK) + (n == 1 ? "" : " " + std::to_string(n)) + ")";
        name = (path.parent_path() / (stem + mark + extension)).string();
        if (!inUse(name)) break;
    }
    return name;
}

std::string WithExtensionIfNone(const std::string& path, std::string_view extension) {
    const std::filesystem::path name = std::filesystem::path(path).filename();
    if (name.empty() || name.has_extension()) return path;
    return path + "." + std::string(extension);
}

}  // namespace quibo

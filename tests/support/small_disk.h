// SPDX-License-Identifier: MIT
// SmallDisk: a tiny tmpfs mounted for one test, so that writes really run out
// of room (ENOSPC). Mounting needs root; elsewhere Mounted() is false and the
// test skips with SkipReason().
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quibo::test {

class SmallDisk {
public:
    explicit SmallDisk(std::size_t kibibytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& SkipReason() const { return skipReason_; }
    const std::string& Path() const { return path_; }
    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
    // Fills the disk to its last byte with a file of that name.
    void Fill(std::string_view name) const;

private:
    std::string path_;
    bool mounted_ = false;
    std::string skipReason_;
};

}  // namespace quibo::test

// SPDX-License-Identifier: MIT
#include "support/small_disk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/mount.h>
#include <unistd.h>

namespace quibo::test {

// Mounts a tmpfs of the given size on a fresh temporary directory and can use up its space. A
// failed mkdtemp throws, but a failed mount leaves mounted_ false and puts the reason in
// skipReason_. The destructor unmounts only what was mounted, then removes the directory.
SmallDisk::SmallDisk(std::size_t kibibytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quibo-disk-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a mount point");
    path_ = pattern;
    const std::string options = "size=" + std::to_string(kibibytes) + "k,mode=0777";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        mounted_ = true;
    } else {
        skipReason_ = std::string("a small disk needs a tmpfs mount, which needs root (mount: ") +
                      std::strerror(errno) + ")";
    }
}

SmallDisk::~SmallDisk() {
    // Detaching works even while files are open, and comes first because a mount point cannot be
    // removed.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void SmallDisk::Fill(std::string_view name) const {
    const std::string path = File(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot fill " + path);
    static const char block[4096] = {};
    // Whole blocks go first, then single bytes take any room smaller than a block.
    while (::write(fd, block, sizeof block) > 0) {
    }
    while (::write(fd, block, 1) > 0) {
    }
    ::close(fd);
}

}  // namespace quibo::test

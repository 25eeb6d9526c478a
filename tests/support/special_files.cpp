// SPDX-License-Identifier: MIT
#include "support/special_files.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace quibo::test {

// Makes files that are not regular ones at paths the caller chooses. The FIFO and the socket
// report failure by throwing with the system's error text, while the character device returns
// nullopt and fills skipReason, so that a test can skip. On success each function returns the path
// it was given.
std::string MakeFifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
    return path;
}

std::string MakeSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The closing zero must fit as well, so a path exactly as long as sun_path is refused.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Kept before close, which may overwrite errno, so that the message tells why bind failed.
    const int err = errno;
    ::close(fd);  // the socket file stays, with nothing behind it
    if (bound != 0) throw std::runtime_error("bind " + path + ": " + std::strerror(err));
    return path;
}

std::optional<std::string> MakeCharacterDevice(const std::string& path, unsigned minor, std::string& skipReason) {
    if (::geteuid() != 0) {
        skipReason = "only root may make a device node";
        return std::nullopt;
    }
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) {
        skipReason = std::string("mknod failed: ") + std::strerror(errno);
        return std::nullopt;
    }
    return path;
}

}  // namespace quibo::test

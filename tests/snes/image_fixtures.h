// SPDX-License-Identifier: MIT
// Fixtures for the expansion tests: image bytes that are never zero, and a file
// size limit that makes writes fail for root too.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/resource.h>

namespace quibo::test {

// `length` bytes in a repeating pattern without a single zero byte, so that
// added zeros and moved or lost bytes both show.
inline std::string ImageBytes(std::int64_t length) {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(1 + (i * 7 + i / 251) % 255);
    return bytes;
}

// While it lives, any write that would make a file longer than `bytes` fails
// with EFBIG (the signal that would end the process is ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

}  // namespace quibo::test

// SPDX-License-Identifier: MIT
#include "common/file_paths.h"

#include "common/file_error.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quibo {

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FollowLinks(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0) return current;
        target.resize(static_cast<std::size_t>(length));
        current = (target.front() == '/' || current.find('/') == std::string::npos)
                      ? target
                      : FolderOf(current) + "/" + target;
    }
    return current;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void SyncFolder(const std::string& folder) {
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

FolderFiles FilesUnder(const std::string& root) {
    namespace fs = std::filesystem;
    FolderFiles listing;
    std::vector<fs::path> folders{fs::path(root)};
    while (!folders.empty()) {
        const fs::path folder = folders.back();
        folders.pop_back();
        std::error_code error;
        fs::directory_iterator entries(folder, error);
        if (error) {
            listing.unlisted.emplace_back(folder.string(),
                                          FileError(folder.string(), CannotReason("list the folder", error)).what());
            continue;
        }
        for (const fs::directory_entry& entry : entries) {
            std::error_code kindError;
            if (entry.is_directory(kindError) && !entry.is_symlink(kindError)) {
                folders.push_back(entry.path());
            } else if (entry.is_regular_file(kindError)) {
                listing.files.push_back(entry.path().string());
            }
        }
    }
    std::sort(listing.files.begin(), listing.files.end());
    return listing;
}

}  // namespace quibo

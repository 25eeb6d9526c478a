// SPDX-License-Identifier: MIT
// TempFolder: a fresh folder per test, removed afterwards, with small helpers to
// write and read files byte for byte.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quibo::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Full path of a name inside the folder.
    std::string File(std::string_view name) const;
    // Writes `bytes` to `name` and returns its full path.
    std::string Write(std::string_view name, std::string_view bytes) const;
    // Names of every entry in the folder, sorted.
    std::vector<std::string> Entries() const;

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);
// Bytes from a list of values, e.g. Bytes({0x4E, 0x45, 0x53, 0x1A}).
std::string Bytes(std::initializer_list<int> values);
// Bytes written as hex pairs, spaces ignored: HexBytes("45 4F 46") is "EOF".
std::string HexBytes(std::string_view hex);
// What a folder holds, for checking that a failure left every file as it was:
// each entry's name with the bytes of a file, "<folder>" for a folder, "<link
// to TARGET>" for a symbolic link and "<special file>" for a FIFO, a socket or a
// device (which are never opened).
std::map<std::string, std::string> FolderContents(const std::filesystem::path& folder);
// What differs between two FolderContents, in a few words per entry ("a.bin
// changed from 3 to 5 bytes", "x.tmp appeared"); empty when nothing does.
std::string ChangesBetween(const std::map<std::string, std::string>& before,
                           const std::map<std::string, std::string>& after);
// True when the tests run as root, for whom permission bits do not hold.
bool RunningAsRoot();

}  // namespace quibo::test

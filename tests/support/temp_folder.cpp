// SPDX-License-Identifier: MIT
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace quibo::test {

// Gives a test its own folder under the system's temporary directory, with helpers that write,
// read and compare files as raw bytes. The constructor lets mkdtemp pick a unique name, and the
// destructor deletes the folder with its contents. FolderContents takes a snapshot, reading
// regular files through ReadFile, and ChangesBetween turns a snapshot from before a step and one
// from after it into text.
TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quibo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Give back any write permission a test took away, so the folder can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator yields a folder before it enters it, so the permissions added here come in
        // time for the descent.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
    }
    // The loop does not yield the top folder itself, and deleting its entries needs write
    // permission on it.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::File(std::string_view name) const { return (path_ / std::string(name)).string(); }

std::string TempFolder::Write(std::string_view name, std::string_view bytes) const {
    const std::string path = File(name);
    WriteFile(path, bytes);
    return path;
}

std::vector<std::string> TempFolder::Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Marks the test as failed but lets it run on, with empty contents as the result.
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int v : values) bytes.push_back(static_cast<char>(v));
    return bytes;
}

std::string HexBytes(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        // Each pair is read in base 16, so "4E" becomes 78. Spaces may stand between pairs but not
        // inside one, and stoi throws when a pair does not start with a number.
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

std::map<std::string, std::string> FolderContents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Only regular files are read: a FIFO would wait for a writer for ever.
        const auto type = entry.symlink_status().type();
        // symlink_status does not follow links, so a link is noted by its target's path, even when
        // that target does not exist.
        if (type == std::filesystem::file_type::symlink) {
            contents[name] = "<link to " + std::filesystem::read_symlink(entry.path()).string() + ">";
        } else if (type == std::filesystem::file_type::directory) {
            contents[name] = "<folder>";
        } else if (type == std::filesystem::file_type::regular) {
            contents[name] = ReadFile(entry.path().string());
        } else {
            contents[name] = "<special file>";
        }
    }
    return contents;
}

std::string ChangesBetween(const std::map<std::string, std::string>& before,
                           const std::map<std::string, std::string>& after) {
    std::string changes;
    const auto note = [&changes](const std::string& text) { changes += (changes.empty() ? "" : "; ") + text; };
    // Changed and vanished entries come first, then new ones, each group in name order. From
    // a="abc", b="x" to a="abcde", c="" the result is "a changed from 3 to 5 bytes; b went away; c
    // appeared". Contents are compared, not sizes, so an edit of equal length reads "from 3 to 3".
    for (const auto& [name, bytes] : before) {
        const auto now = after.find(name);
        if (now == after.end()) {
            note(name + " went away");
        } else if (now->second != bytes) {
            note(name + " changed from " + std::to_string(bytes.size()) + " to " + std::to_string(now->second.size()) +
                 " bytes");
        }
    }
    for (const auto& [name, bytes] : after) {
        if (!before.contains(name)) note(name + " appeared");
    }
    return changes;
}

// Asks for the effective user, the one whose rights count when files are opened.
bool RunningAsRoot() { return ::geteuid() == 0; }

}  // namespace quibo::test

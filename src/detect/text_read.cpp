// SPDX-License-Identifier: MIT
#include "detect/text_read.h"

#include "common/file_error.h"
#include "common/file_io.h"
#include "common/win1252.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quibo {
namespace {

constexpr std::size_t BLOCK_SIZE = std::size_t{1} << 18;
constexpr char END_OF_FILE_MARK = '\x1A';

}  // namespace

std::string ReadTextOrThrow(const std::string& path, std::size_t limit) {
    RandomAccessFile file(path, RandomAccessFile::Mode::Read);
    // Exactly as many characters as the file has bytes: a device that reports no
    // length gives nothing, and one that never ends is not read forever.
    const std::int64_t length = file.Size();
    std::vector<char> block(BLOCK_SIZE);
    std::string text;
    std::int64_t offset = 0;
    while (offset < length) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(BLOCK_SIZE, length - offset));
        const std::size_t got = file.ReadAt(offset, block.data(), wanted);
        // A file that got shorter while it was read: the read runs past its end and nothing is read.
        if (got == 0) return {};
        const std::string_view piece(block.data(), got);
        if (piece.find(END_OF_FILE_MARK) != std::string_view::npos) return {};
        if (static_cast<std::uint64_t>(offset) < limit) {
            const auto room = static_cast<std::size_t>(limit - static_cast<std::uint64_t>(offset));
            text += DecodeWindows1252(piece.substr(0, std::min(room, got)));
        }
        offset += static_cast<std::int64_t>(got);
    }
    return text;
}

std::string ReadAsText(const std::string& path, std::size_t limit) {
    try {
        return ReadTextOrThrow(path, limit);
    } catch (const FileError&) {
        return {};
    }
}

std::string_view KeptText(std::string_view text) { return text.substr(0, text.find('\0')); }

const char* VerdictOf(std::string_view text) { return KeptText(text).empty() ? VERDICT_BINARY : VERDICT_ASCII; }

}  // namespace quibo

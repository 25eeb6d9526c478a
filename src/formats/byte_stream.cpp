// SPDX-License-Identifier: MIT
#include "formats/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace quibo {

std::size_t MemorySource::ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const {
    const std::string_view view = View(offset, count);
    std::memcpy(buffer, view.data(), view.size());
    return view.size();
}

std::string_view MemorySource::View(std::uint64_t offset, std::size_t count) const {
    if (offset >= bytes_.size()) return {};
    return bytes_.substr(static_cast<std::size_t>(offset), count);
}

OffsetSource::OffsetSource(const ByteSource& inner, std::uint64_t offset)
    : inner_(inner), offset_(std::min(offset, inner.Size())) {}

std::uint64_t OffsetSource::Size() const { return inner_.Size() - offset_; }

std::size_t OffsetSource::ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const {
    return inner_.ReadAt(offset_ + offset, buffer, count);
}

std::string_view OffsetSource::View(std::uint64_t offset, std::size_t count) const {
    return inner_.View(offset_ + offset, count);
}

void MemorySink::ReadBack(std::uint64_t offset, char* buffer, std::size_t count) {
    std::memcpy(buffer, bytes_.data() + offset, count);
}

}  // namespace quibo

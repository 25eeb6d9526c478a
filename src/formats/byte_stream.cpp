// SPDX-License-Identifier: MIT
#include "formats/byte_stream.h"

#include "common/crc32.h"
#include "common/image_buffer.h"
#include "common/parallel.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quibo {

std::size_t MemorySource::ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const {
    const std::string_view view = View(offset, count);
    // An empty view may point nowhere, and memcpy takes no null pointer even for no bytes.
    if (view.empty()) return 0;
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

void MemorySink::Expect(std::uint64_t size) {
    if (bytes_.empty()) {
        ReserveImage(bytes_, static_cast<std::size_t>(size));
    } else if (bytes_.capacity() < size) {
        bytes_.reserve(static_cast<std::size_t>(size));
    }
}

std::span<char> MemorySink::Room(std::size_t count) {
    // Past the capacity the bytes would move, and the room lent with them.
    if (lending_ && count > bytes_.capacity() - bytes_.size()) return {};
    const std::size_t at = bytes_.size();
    bytes_.resize(at + count);
    if (!lending_) roomAt_ = at;
    lending_ = true;
    return std::span<char>(bytes_.data() + at, count);
}

void MemorySink::Keep(std::size_t count) {
    if (lending_) bytes_.resize(std::min(bytes_.size(), roomAt_ + count));
    lending_ = false;
}

void MemorySink::ReadBack(std::uint64_t offset, char* buffer, std::size_t count) {
    std::memcpy(buffer, bytes_.data() + offset, count);
}

void CopySource(const ByteSource& source, std::uint64_t offset, std::uint64_t count, ByteSink& sink) {
    const std::uint64_t size = source.Size();
    while (count > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, STREAM_PIECE));
        std::string_view bytes;
        if (offset < size) {
            bytes = source.View(offset, static_cast<std::size_t>(std::min<std::uint64_t>(piece, size - offset)));
            if (bytes.empty()) break;  // a source that ends early: nothing more to give
        } else {
            // Made only when a source ends before the copy does, which few applies meet.
            static const std::string zeros(STREAM_PIECE, '\0');
            bytes = std::string_view(zeros).substr(0, piece);
        }
        sink.Write(bytes);
        offset += bytes.size();
        count -= bytes.size();
    }
}

ImageSums SumsOfSource(const ByteSource& source) {
    Hasher hasher;
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(STREAM_PIECE, source.Size())), '\0');
    for (std::uint64_t at = 0; at < source.Size();) {
        const std::size_t got = source.ReadAt(at, buffer.data(), buffer.size());
        if (got == 0) break;
        hasher.Update(std::string_view(buffer.data(), got));
        at += got;
    }
    return hasher.Finish();
}

std::uint32_t Crc32OfSource(const ByteSource& source, std::uint64_t begin, std::uint64_t end,
                            const std::stop_token& stop) {
    constexpr std::size_t GRAIN = std::size_t{4} << 20;
    std::mutex mutex;
    std::map<std::uint64_t, std::pair<std::uint32_t, std::uint64_t>> sums;  // part start: its CRC32 and length
    ForEachPart(static_cast<std::size_t>(end - begin), [&](std::size_t from, std::size_t to) {
        std::vector<char> buffer(STREAM_PIECE);
        std::uint32_t crc = 0;
        for (std::uint64_t at = begin + from; at < begin + to && !stop.stop_requested();) {
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), begin + to - at));
            const std::size_t got = source.ReadAt(at, buffer.data(), wanted);
            if (got == 0) break;
            crc = Crc32Update(crc, buffer.data(), got);
            at += got;
        }
        const std::lock_guard lock(mutex);
        sums[from] = {crc, to - from};
    }, source.ReadsFromAnyThread(), GRAIN);
    ThrowIfStopped(stop);  // the parts that stopped short summed too little
    std::uint32_t crc = 0;
    for (const auto& [start, part] : sums) crc = Crc32Combine(crc, part.first, part.second);
    return crc;
}

}  // namespace quibo

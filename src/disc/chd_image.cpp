// SPDX-License-Identifier: MIT
#include "disc/chd_image.h"

#include "common/bytes.h"
#include "common/checksums.h"
#include "common/crc16.h"
#include "common/crc32.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/number_text.h"
#include "formats/file_streams.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace quibo {
namespace {

// Metadata entries are read whole; none Quibo reads is longer.
constexpr std::uint32_t MAX_READ_METADATA = 64 << 10;
// How much of the image a stretch of ReadHunksInOrder holds at least.
constexpr std::size_t STRETCH_BYTES = 256 << 10;

class Sha1 {
public:
    Sha1() : context_(EVP_MD_CTX_new()) {
        if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha1(), nullptr) != 1) throw std::bad_alloc();
    }
    ~Sha1() { EVP_MD_CTX_free(context_); }
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;
    void Update(std::string_view bytes) { EVP_DigestUpdate(context_, bytes.data(), bytes.size()); }
    ChdSha1 Finish() {
        ChdSha1 digest{};
        EVP_DigestFinal_ex(context_, digest.data(), nullptr);
        return digest;
    }

private:
    EVP_MD_CTX* context_;
};

ChdSha1 Sha1Of(std::string_view bytes) {
    Sha1 sha1;
    sha1.Update(bytes);
    return sha1.Finish();
}

std::string HunkProblem(std::uint64_t index, const std::string& what) { return "has a damaged hunk " + std::to_string(index) + ": " + what; }

}  // namespace

std::string ChdNeedsParentText(const ChdHeader& header) {
    return "is a child CHD: it needs its parent (the CHD whose SHA-1 is " + DigestText(header.parentSha1) +
           "), named with --parent";
}

std::variant<std::unique_ptr<ChdImage>, std::string> OpenChd(const std::string& path, const std::string& parentPath) {
    const auto named = [](const std::string& file, const std::string& problem) { return QuotedPath(file) + " " + problem + "."; };
    try {
        auto opened = ChdImage::Open(path);
        if (auto* problem = std::get_if<std::string>(&opened)) return named(path, *problem);
        auto image = std::move(std::get<std::unique_ptr<ChdImage>>(opened));
        if (parentPath.empty()) return image;
        auto parent = ChdImage::Open(parentPath);
        if (auto* problem = std::get_if<std::string>(&parent)) return named(parentPath, *problem);
        if (auto problem = image->SetParent(std::move(std::get<std::unique_ptr<ChdImage>>(parent)))) return named(parentPath, *problem);
        return image;
    } catch (const FileError& error) {
        return QuotedPath(error.Path()) + ": " + error.Reason() + ".";
    }
}

std::variant<std::unique_ptr<ChdImage>, std::string> ChdImage::Open(const std::string& path) {
    CheckInputFile(path);
    std::unique_ptr<ChdImage> image(new ChdImage());
    image->path_ = path;
    image->file_ = std::make_unique<FileSource>(path);
    const FileSource& file = *image->file_;
    image->fileSize_ = file.Size();
    std::string start(CHD_HEADER_MAX_BYTES, '\0');
    start.resize(file.ReadAt(0, start.data(), start.size()));
    auto header = ReadChdHeader(start, image->fileSize_);
    if (auto* problem = std::get_if<std::string>(&header)) return std::move(*problem);
    image->header_ = std::get<ChdHeader>(header);
    auto map = ReadChdMap(image->header_, file);
    if (auto* problem = std::get_if<std::string>(&map)) return std::move(*problem);
    image->map_ = std::move(std::get<std::vector<ChdHunkEntry>>(map));
    auto metadata = ReadChdMetadata(image->header_, file);
    if (auto* problem = std::get_if<std::string>(&metadata)) return std::move(*problem);
    image->metadata_ = std::move(std::get<std::vector<ChdMetadataEntry>>(metadata));

    std::vector<std::pair<std::uint32_t, std::string>> trackRecords;
    for (const ChdMetadataEntry& entry : image->metadata_) {
        const bool track = entry.tag == CHD_CD_TRACK_TAG || entry.tag == CHD_CD_OLD_TRACK_TAG;
        if (!track && entry.tag != CHD_HARD_DISK_TAG) continue;
        if (entry.length > MAX_READ_METADATA) return std::string("has a track or disk record of more than 64 KiB");
        std::string data = image->MetadataData(entry);
        if (track) trackRecords.emplace_back(entry.tag, std::move(data));
        else if (!image->geometry_) image->geometry_ = ReadChdGeometry(data);
    }
    if (!trackRecords.empty()) {
        ChdHeader& h = image->header_;
        if (h.version < 5) h.unitBytes = CHD_CD_FRAME_BYTES;  // older headers have no unit size
        if (h.unitBytes != CHD_CD_FRAME_BYTES || h.hunkBytes % CHD_CD_FRAME_BYTES != 0) {
            return "is a CD image whose hunks of " + std::to_string(h.hunkBytes) + " bytes hold no whole number of frames";
        }
        auto tracks = ReadChdTracks(trackRecords, h.logicalBytes / CHD_CD_FRAME_BYTES);
        if (auto* problem = std::get_if<std::string>(&tracks)) return std::move(*problem);
        image->tracks_ = std::move(std::get<std::vector<ChdTrack>>(tracks));
    }
    return image;
}

ChdImage::~ChdImage() = default;

std::optional<std::string> ChdImage::SetParent(std::unique_ptr<ChdImage> parent) {
    if (!header_.needsParent) return "is not needed: " + QuotedPath(path_) + " is no child CHD";
    if (parent->Header().sha1 != header_.parentSha1) {
        return "is not the parent of " + QuotedPath(path_) + ": its SHA-1 is " + DigestText(parent->Header().sha1) +
               ", the child's parent has " + DigestText(header_.parentSha1);
    }
    parent_ = std::move(parent);
    return std::nullopt;
}

std::optional<std::string> ChdImage::UnreadCodecs() const {
    for (const ChdHunkEntry& e : map_) {
        if (e.kind > ChdHunkKind::Codec3) continue;
        const ChdCodec codec = header_.codecs[static_cast<std::size_t>(e.kind)];
        if (codec == ChdCodec::Huffman || codec == ChdCodec::AvHuffman) {
            return "holds hunks compressed by " + ChdCodecDescription(codec) + " (" + ChdCodecName(codec) +
                   "), which Quibo does not read";
        }
    }
    return std::nullopt;
}

std::string ChdImage::MetadataData(const ChdMetadataEntry& entry) const {
    std::string data(entry.length, '\0');
    data.resize(file_->ReadAt(entry.offset, data.data(), data.size()));
    return data;
}

ChdImage::Reader::Reader(const ChdImage& image) : decoder_(image.Header().hunkBytes) {
    if (image.Parent() != nullptr) {
        parent_ = std::make_unique<Reader>(*image.Parent());
        parentHunk_.resize(image.Parent()->Header().hunkBytes);
    }
}
ChdImage::Reader::~Reader() = default;

std::unique_ptr<ChdImage::Reader> ChdImage::ReaderPool::Take() {
    {
        const std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            std::unique_ptr<Reader> reader = std::move(free_.back());
            free_.pop_back();
            return reader;
        }
    }
    return std::make_unique<Reader>(image_);
}

void ChdImage::ReaderPool::Give(std::unique_ptr<Reader> reader) {
    const std::lock_guard lock(mutex_);
    free_.push_back(std::move(reader));
}

std::optional<std::string> ChdImage::ReadParentBytes(std::uint64_t offset, std::span<char> out, Reader& reader) const {
    if (!parent_) return ChdNeedsParentText(header_);
    const ChdHeader& p = parent_->Header();
    if (offset > p.hunkCount * p.hunkBytes || out.size() > p.hunkCount * p.hunkBytes - offset) {
        return std::string("it comes from beyond the end of its parent");
    }
    for (std::size_t done = 0; done < out.size();) {
        const std::uint64_t at = offset + done;
        const std::uint64_t hunk = at / p.hunkBytes;
        const std::size_t within = static_cast<std::size_t>(at % p.hunkBytes);
        if (auto problem = parent_->ReadHunk(hunk, reader.parentHunk_, *reader.parent_)) {
            return "its parent " + QuotedPath(parent_->Path()) + " " + *problem;
        }
        const std::size_t n = std::min(out.size() - done, reader.parentHunk_.size() - within);
        std::memcpy(out.data() + done, reader.parentHunk_.data() + within, n);
        done += n;
    }
    return std::nullopt;
}

std::optional<std::string> ChdImage::ReadHunk(std::uint64_t index, std::span<char> out, Reader& reader) const {
    if (index >= map_.size() || out.size() != header_.hunkBytes) return "has no hunk " + std::to_string(index);
    const ChdHunkEntry& e = map_[index];
    // The map kept every hunk inside the file; one cut short since is said by the read.
    const auto readStored = [&](char* to, std::size_t count) { file_->ReadAt(e.offset, to, count); };
    switch (e.kind) {
        case ChdHunkKind::Codec0:
        case ChdHunkKind::Codec1:
        case ChdHunkKind::Codec2:
        case ChdHunkKind::Codec3: {
            reader.stored_.resize(e.length);
            readStored(reader.stored_.data(), e.length);
            const ChdCodec codec = header_.codecs[static_cast<std::size_t>(e.kind)];
            if (codec == ChdCodec::Huffman || codec == ChdCodec::AvHuffman) return UnreadCodecs();
            if (auto problem = reader.decoder_.Decode(codec, reader.stored_, out)) return HunkProblem(index, *problem);
            break;
        }
        case ChdHunkKind::Stored: readStored(out.data(), out.size()); break;
        case ChdHunkKind::Self: return ReadHunk(e.offset, out, reader);  // the map made it a copy of no copy
        case ChdHunkKind::Parent:
            if (auto problem = ReadParentBytes(e.offset, out, reader)) {
                return parent_ ? HunkProblem(index, *problem) : *problem;
            }
            break;
        case ChdHunkKind::Mini:
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(e.offset >> (56 - 8 * (i % 8)));
            break;
        case ChdHunkKind::ParentOrZero:
            if (!parent_) {
                std::fill(out.begin(), out.end(), '\0');
            } else if (auto problem = ReadParentBytes(index * header_.hunkBytes, out, reader)) {
                return HunkProblem(index, *problem);
            }
            break;
    }
    const std::string_view bytes(out.data(), out.size());
    if (e.check == ChdHunkCheck::Crc16 && Crc16Ccitt(bytes) != e.crc) {
        return HunkProblem(index, "its CRC16 is " + Hex4(Crc16Ccitt(bytes)) + ", where the map has " + Hex4(static_cast<std::uint16_t>(e.crc)));
    }
    if (e.check == ChdHunkCheck::Crc32 && Crc32(bytes) != e.crc) {
        return HunkProblem(index, "its CRC32 is " + Crc32Text(Crc32(bytes)) + ", where the map has " + Crc32Text(e.crc));
    }
    return std::nullopt;
}

std::optional<std::string> ChdImage::ReadHunksInOrder(std::uint64_t first, std::uint64_t count,
                                                      const std::function<bool(std::uint64_t, std::string_view)>& take,
                                                      const WorkSplit& split) const {
    if (count == 0) return std::nullopt;
    const std::size_t hunkBytes = header_.hunkBytes;
    const std::uint64_t perStretch = split.stretch != 0 ? split.stretch : std::max<std::size_t>(1, STRETCH_BYTES / hunkBytes);
    const std::size_t stretches = static_cast<std::size_t>((count + perStretch - 1) / perStretch);
    const unsigned threads = WorkerThreads(stretches, split.threads);
    const std::size_t ahead = std::size_t{threads} * 2;
    std::vector<std::vector<char>> buffers(std::min(ahead, stretches));
    std::vector<std::optional<std::string>> problems(buffers.size());
    ReaderPool readers(*this);
    std::optional<std::string> problem;

    const auto hunksOf = [&](std::size_t stretch) {
        const std::uint64_t begin = first + stretch * perStretch;
        return std::pair(begin, std::min(first + count, begin + perStretch));
    };
    const auto produce = [&](std::size_t stretch) {
        std::unique_ptr<Reader> reader = readers.Take();
        const auto [begin, end] = hunksOf(stretch);
        std::vector<char>& buffer = buffers[stretch % buffers.size()];
        buffer.resize(static_cast<std::size_t>(end - begin) * hunkBytes);
        std::optional<std::string>& found = problems[stretch % buffers.size()];
        found.reset();
        for (std::uint64_t hunk = begin; hunk < end && !found; ++hunk) {
            found = ReadHunk(hunk, std::span<char>(buffer.data() + (hunk - begin) * hunkBytes, hunkBytes), *reader);
        }
        readers.Give(std::move(reader));
    };
    const auto consume = [&](std::size_t stretch) {
        if (auto& found = problems[stretch % buffers.size()]) {
            problem = std::move(found);
            return false;
        }
        const auto [begin, end] = hunksOf(stretch);
        const std::vector<char>& buffer = buffers[stretch % buffers.size()];
        for (std::uint64_t hunk = begin; hunk < end; ++hunk) {
            if (!take(hunk, std::string_view(buffer.data() + (hunk - begin) * hunkBytes, hunkBytes))) return false;
        }
        return true;
    };
    RunOrdered(stretches, threads, buffers.size(), produce, consume);
    return problem;
}

std::optional<std::string> ChdImage::Verify(const std::function<bool(std::uint64_t, std::string_view)>& see) const {
    Sha1 raw;
    std::uint64_t left = header_.logicalBytes;
    bool stopped = false;
    auto problem = ReadHunksInOrder(0, header_.hunkCount, [&](std::uint64_t hunk, std::string_view bytes) {
        const std::string_view data = bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size())));
        raw.Update(data);
        left -= data.size();
        if (see && !see(hunk, bytes)) {
            stopped = true;
            return false;
        }
        return true;
    });
    if (problem) return problem;
    if (stopped) return std::string("was not checked to the end");
    const ChdSha1 rawSha1 = raw.Finish();
    if (rawSha1 != header_.rawSha1) {
        return "holds data whose SHA-1 is " + DigestText(rawSha1) + ", where its header has " + DigestText(header_.rawSha1);
    }
    if (header_.version < 4) return std::nullopt;
    // The whole SHA-1 is of the data's SHA-1 and, sorted, of a tag and
    // SHA-1 for each metadata entry that counts toward it.
    std::vector<std::array<std::uint8_t, 24>> entries;
    for (const ChdMetadataEntry& entry : metadata_) {
        if ((entry.flags & 1) == 0) continue;
        std::array<std::uint8_t, 24> item{};
        for (int i = 0; i < 4; ++i) item[i] = static_cast<std::uint8_t>(entry.tag >> (24 - 8 * i));
        const ChdSha1 sha1 = Sha1Of(MetadataData(entry));
        std::copy(sha1.begin(), sha1.end(), item.begin() + 4);
        entries.push_back(item);
    }
    std::sort(entries.begin(), entries.end());
    Sha1 whole;
    whole.Update(std::string_view(reinterpret_cast<const char*>(rawSha1.data()), rawSha1.size()));
    for (const auto& item : entries) whole.Update(std::string_view(reinterpret_cast<const char*>(item.data()), item.size()));
    const ChdSha1 sha1 = whole.Finish();
    if (sha1 != header_.sha1) {
        return "holds data and metadata whose SHA-1 is " + DigestText(sha1) + ", where its header has " + DigestText(header_.sha1);
    }
    return std::nullopt;
}

}  // namespace quibo

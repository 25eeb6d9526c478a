// SPDX-License-Identifier: MIT
#include "disc/disc_set.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "formats/file_streams.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace quibo {
namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The file a sheet names, relative to the sheet's folder: as written, or the
// one entry of that folder whose name differs from it only in case. Sheets
// made on Windows may use backslashes.
std::optional<std::string> FindNamedFile(const std::filesystem::path& folder, std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    const std::filesystem::path wanted = folder / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(wanted, error)) return wanted.string();
    const std::filesystem::path parent = wanted.parent_path();
    const std::string lower = Lower(wanted.filename().string());
    std::optional<std::string> found;
    for (std::filesystem::directory_iterator it(parent.empty() ? "." : parent, error), end; !error && it != end;
         it.increment(error)) {
        if (Lower(it->path().filename().string()) != lower) continue;
        if (found) return std::nullopt;  // two names differ only in case: neither is taken on a guess
        found = it->path().string();
    }
    return found;
}

std::string SizeProblem(const std::string& path, std::int64_t size, int sectorSize) {
    return QuotedPath(path) + " is " + std::to_string(size) + " bytes, not a whole number of " +
           std::to_string(sectorSize) + "-byte sectors (" + std::to_string(size / sectorSize) + " sectors and " +
           std::to_string(size % sectorSize) + " bytes over).";
}

}  // namespace

std::int64_t DiscSet::DiscLbaOf(std::size_t file, std::int64_t sector) const {
    // A PREGAP stands on the disc before index 1 of its track, beside the
    // file's sectors: the track holding the sector says where.
    for (const DiscTrack& track : tracks) {
        if (track.file == file && sector >= track.firstSector && sector < track.firstSector + track.sectors)
            return track.discLba + (sector - track.firstSector);
    }
    return files.at(file).discLba + sector;
}

std::int64_t DiscSet::TotalBytes() const {
    std::int64_t total = 0;
    for (const DiscFile& file : files) total += file.size;
    return total;
}

bool IsCuePath(const std::string& path) {
    return path.size() >= 4 && Lower(path.substr(path.size() - 4)) == ".cue";
}

DiscSetResult OpenDiscSet(const std::string& cuePath) {
    std::string text;
    try {
        CheckInputFile(cuePath);
        if (FileLength(cuePath) > MAX_CUE_SHEET_BYTES) return {std::nullopt, QuotedPath(cuePath) + " is too large to be a cue sheet."};
        text = ReadWholeFile(cuePath);
    } catch (const FileError& error) {
        return {std::nullopt, QuotedPath(cuePath) + ": " + error.Reason() + "."};
    }
    const std::filesystem::path folder = std::filesystem::path(cuePath).parent_path();
    DiscSetResult result = OpenDiscSetFrom(text, cuePath, folder.empty() ? "." : folder.string(),
                                           [&folder](const std::string& name) -> std::optional<FoundDiscFile> {
                                               const auto path = FindNamedFile(folder, name);
                                               if (!path) return std::nullopt;
                                               return FoundDiscFile{*path, *path};
                                           });
    if (result.set) result.set->cuePath = cuePath;
    return result;
}

DiscSetResult OpenDiscSetFrom(std::string_view text, const std::string& cueShown, const std::string& where,
                              const DiscFileFinder& find) {
    CueParseResult parsed = ParseCueSheet(text);
    if (!parsed.sheet) return {std::nullopt, QuotedPath(cueShown) + ": " + parsed.error};
    DiscSet set;
    set.sheet = std::move(*parsed.sheet);
    std::int64_t discLba = 0;
    for (std::size_t f = 0; f < set.sheet.files.size(); ++f) {
        const CueFile& cueFile = set.sheet.files[f];
        const std::optional<FoundDiscFile> found = find(cueFile.name);
        if (!found) {
            return {std::nullopt, QuotedPath(cueShown) + " names the file " + QuotedPath(cueFile.name) +
                                      ", which is not in " + QuotedPath(where) + "."};
        }
        DiscFile file;
        file.path = found->path;
        file.shown = found->shown;
        file.sectorSize = SectorSize(cueFile.tracks.front().mode);
        for (const CueTrack& track : cueFile.tracks) {
            if (SectorSize(track.mode) != file.sectorSize)
                return {std::nullopt, QuotedPath(cueShown) + " gives " + QuotedPath(cueFile.name) +
                                          " tracks of different sector sizes, which Quibo does not read."};
        }
        try {
            CheckInputFile(file.path);
            file.size = FileLength(file.path);
        } catch (const FileError& error) {
            return {std::nullopt, QuotedPath(file.shown) + ": " + error.Reason() + "."};
        }
        if (file.size % file.sectorSize != 0) return {std::nullopt, SizeProblem(file.shown, file.size, file.sectorSize)};
        file.sectors = file.size / file.sectorSize;
        file.discLba = discLba;
        // Each track runs to the next one's first sector; gaps the file does
        // not hold move every later address on.
        std::int64_t gaps = 0;
        for (std::size_t t = 0; t < cueFile.tracks.size(); ++t) {
            const CueTrack& track = cueFile.tracks[t];
            DiscTrack place;
            place.number = track.number;
            place.mode = track.mode;
            place.file = f;
            place.firstSector = t == 0 ? 0 : track.FirstFrame();
            const std::int64_t end = t + 1 < cueFile.tracks.size() ? cueFile.tracks[t + 1].FirstFrame() : file.sectors;
            // A track whose start lies past the end names itself; one cut off by the next names the next.
            const CueTrack& late = end > file.sectors && *track.IndexFrame(1) <= file.sectors ? cueFile.tracks[t + 1] : track;
            if (*track.IndexFrame(1) > file.sectors || end > file.sectors) {
                return {std::nullopt, QuotedPath(cueShown) + " puts track " + std::to_string(late.number) +
                                          " past the end of " + QuotedPath(file.shown) + " (" +
                                          std::to_string(file.sectors) + " sectors)."};
            }
            place.sectors = end - place.firstSector;
            gaps += track.pregap;
            place.discLba = discLba + place.firstSector + gaps;
            gaps += track.postgap;
            set.tracks.push_back(place);
        }
        discLba += file.sectors + gaps;
        set.files.push_back(std::move(file));
    }
    return {std::move(set), {}};
}

DiscSetResult OpenRawImage(const std::string& path) {
    DiscSet set;
    DiscFile file;
    file.path = path;
    file.shown = path;
    try {
        CheckInputFile(path);
        file.size = FileLength(path);
    } catch (const FileError& error) {
        return {std::nullopt, QuotedPath(path) + ": " + error.Reason() + "."};
    }
    if (file.size % 2352 != 0) return {std::nullopt, SizeProblem(path, file.size, 2352)};
    file.sectors = file.size / 2352;
    CueFile cueFile{FileNameOf(path), CueFileType::Binary, {}};
    CueTrack track;
    track.mode = TrackMode::Mode1_2352;
    track.indexes = {{1, 0}};
    cueFile.tracks.push_back(track);
    set.sheet.files.push_back(cueFile);
    set.tracks.push_back(DiscTrack{1, TrackMode::Mode1_2352, 0, 0, file.sectors, 0});
    set.files.push_back(std::move(file));
    return {std::move(set), {}};
}

DiscSetResult OpenDiscImage(const std::string& path) {
    return IsCuePath(path) ? OpenDiscSet(path) : OpenRawImage(path);
}

SliceSource::SliceSource(std::unique_ptr<ByteSource> inner, std::uint64_t offset, std::uint64_t length)
    : inner_(std::move(inner)), offset_(offset), length_(length) {}

std::size_t SliceSource::ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const {
    if (offset >= length_) return 0;
    return inner_->ReadAt(offset_ + offset, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(count, length_ - offset)));
}

std::string_view SliceSource::View(std::uint64_t offset, std::size_t count) const {
    if (offset >= length_) return {};
    return inner_->View(offset_ + offset, static_cast<std::size_t>(std::min<std::uint64_t>(count, length_ - offset)));
}

ConcatSource::ConcatSource(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        parts_.push_back(std::make_unique<FileSource>(path));
        starts_.push_back(size_);
        size_ += parts_.back()->Size();
    }
}

ConcatSource::~ConcatSource() = default;

std::size_t ConcatSource::ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const {
    std::size_t done = 0;
    while (done < count && offset < size_) {
        const auto part = static_cast<std::size_t>(
            std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin() - 1);
        const std::uint64_t within = offset - starts_[part];
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(count - done, parts_[part]->Size() - within));
        const std::size_t got = parts_[part]->ReadAt(within, buffer + done, want);
        if (got == 0) break;
        done += got;
        offset += got;
    }
    return done;
}

std::string_view ConcatSource::View(std::uint64_t offset, std::size_t count) const {
    if (offset >= size_) return {};
    const auto part = static_cast<std::size_t>(
        std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin() - 1);
    const std::uint64_t within = offset - starts_[part];
    if (within + count <= parts_[part]->Size()) return parts_[part]->View(within, count);
    view_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset)));
    view_.resize(ReadAt(offset, view_.data(), view_.size()));
    return view_;
}

}  // namespace quibo

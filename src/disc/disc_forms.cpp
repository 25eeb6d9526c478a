// SPDX-License-Identifier: MIT
#include "disc/disc_forms.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quibo {
namespace {

std::vector<std::string> InputPaths(const DiscSet& set) {
    std::vector<std::string> paths;
    if (!set.cuePath.empty()) paths.push_back(set.cuePath);
    for (const DiscFile& file : set.files) paths.push_back(file.path);
    return paths;
}

std::int64_t FileStart(const DiscSet& set, std::size_t file) {
    std::int64_t start = 0;
    for (std::size_t f = 0; f < file; ++f) start += set.files[f].size;
    return start;
}

// The tracks of the set's sheet, each beside its place.
template <typename Each>
void ForEachTrack(const DiscSet& set, Each&& each) {
    std::size_t t = 0;
    for (const CueFile& file : set.sheet.files)
        for (const CueTrack& track : file.tracks) each(track, set.tracks.at(t++));
}

}  // namespace

std::string TrackFileName(const std::string& stem, int number, int trackCount) {
    std::string digits = std::to_string(number);
    if (trackCount >= 10 && number < 10) digits = "0" + digits;
    return stem + " (Track " + digits + ").bin";
}

std::optional<std::string> CannotMerge(const DiscSet& set) {
    for (const CueFile& file : set.sheet.files) {
        if (file.type != CueFileType::Binary)
            return QuotedPath(file.name) + " is a " + std::string(CueFileTypeText(file.type)) +
                   " file, not raw sectors, so the set cannot be written in another form.";
    }
    for (const DiscFile& file : set.files) {
        if (file.sectorSize != set.files.front().sectorSize)
            return "The files of the set hold sectors of different sizes, so they cannot be one file.";
    }
    return std::nullopt;
}

std::vector<TrackRun> FileRuns(const DiscSet& set) {
    std::vector<TrackRun> runs;
    for (const CueFile& file : set.sheet.files) runs.push_back({file.tracks.front().number, file.tracks.back().number});
    return runs;
}

DiscPiece PieceOfRun(const DiscSet& set, TrackRun run) {
    DiscPiece piece;
    bool started = false;
    for (const DiscTrack& track : set.tracks) {
        if (track.number < run.first || track.number > run.last) continue;
        const std::int64_t size = set.files[track.file].sectorSize;
        const std::int64_t start = FileStart(set, track.file) + track.firstSector * size;
        if (!started) piece.offset = start;
        started = true;
        piece.length = start + track.sectors * size - piece.offset;
    }
    return piece;
}

CueSheet SheetOfRuns(const DiscSet& set, const std::vector<std::pair<TrackRun, std::string>>& files) {
    CueSheet sheet = set.sheet;
    sheet.files.clear();
    // Each track's place as sectors of the merged image: its file's start and its own first sector.
    std::vector<std::int64_t> fileStarts;
    std::int64_t base = 0;
    for (const DiscFile& file : set.files) {
        fileStarts.push_back(base);
        base += file.sectors;
    }
    std::int64_t runStart = 0;
    ForEachTrack(set, [&](const CueTrack& track, const DiscTrack& place) {
        const auto file = std::find_if(files.begin(), files.end(), [&](const auto& f) {
            return track.number >= f.first.first && track.number <= f.first.last;
        });
        if (file == files.end()) return;
        if (track.number == file->first.first) {
            sheet.files.push_back(CueFile{file->second, CueFileType::Binary, {}});
            runStart = fileStarts[place.file] + place.firstSector;
        }
        CueTrack moved = track;
        for (CueIndex& index : moved.indexes) index.frame += fileStarts[place.file] - runStart;
        sheet.files.back().tracks.push_back(std::move(moved));
    });
    return sheet;
}

CueSheet MergedSheet(const DiscSet& set, const std::string& binName) {
    return SheetOfRuns(set, {{TrackRun{set.tracks.front().number, set.tracks.back().number}, binName}});
}

CueSheet SplitSheet(const DiscSet& set, const std::function<std::string(int)>& nameOf) {
    std::vector<std::pair<TrackRun, std::string>> files;
    for (const DiscTrack& track : set.tracks) files.push_back({{track.number, track.number}, nameOf(track.number)});
    return SheetOfRuns(set, files);
}

DiscWriteResult WriteDiscPieces(const DiscSet& set, const std::vector<DiscPiece>& pieces, const CueSheet& sheet,
                                const std::string& cuePath, const WorkProgress& progress) {
    DiscWriteResult result;
    const std::vector<std::string> inputs = InputPaths(set);
    std::vector<std::string> paths;
    for (const DiscPiece& piece : pieces) paths.push_back(piece.path);
    paths.push_back(cuePath);
    std::int64_t total = 0;
    try {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            CheckOutputIsNotAnInput(paths[i], inputs);
            for (std::size_t j = 0; j < i; ++j)
                if (paths[i] == paths[j]) return {{}, "The set would write " + QuotedPath(paths[i]) + " twice.", false};
        }
        for (const DiscPiece& piece : pieces) {
            CheckRoomFor(piece.path, static_cast<std::uint64_t>(piece.length));
            total += piece.length;
        }
        std::vector<std::string> files;
        for (const DiscFile& file : set.files) files.push_back(file.path);
        const ConcatSource image(files);
        std::vector<char> buffer(std::size_t{4} << 20);
        std::int64_t done = 0;
        for (const DiscPiece& piece : pieces) {
            ReplacingFileWriter writer(piece.path);
            for (std::int64_t at = 0; at < piece.length;) {
                const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(buffer.size(), piece.length - at));
                const std::size_t got = image.ReadAt(static_cast<std::uint64_t>(piece.offset + at), buffer.data(), want);
                if (got != want) throw FileError(set.files.back().path, "it is shorter than it was");
                writer.Write({buffer.data(), got});
                at += static_cast<std::int64_t>(got);
                done += static_cast<std::int64_t>(got);
                if (progress && !progress(done, total)) {
                    result.cancelled = true;
                    return result;
                }
            }
            writer.Commit();
            result.written.push_back(piece.path);
        }
        WriteFileReplacing(cuePath, WriteCueSheet(sheet));
        result.written.push_back(cuePath);
    } catch (const FileError& error) {
        result.problem = QuotedPath(error.Path()) + ": " + error.Reason() + ".";
        if (!result.written.empty()) result.problem += " Written before the failure: " + std::to_string(result.written.size()) + " files.";
    }
    return result;
}

DiscWriteResult MergeDiscSet(const DiscSet& set, const std::string& outputCue, const WorkProgress& progress) {
    if (auto problem = CannotMerge(set)) return {{}, *problem, false};
    const std::filesystem::path cue(outputCue);
    if (cue.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(cue.parent_path(), error);
        if (error) return {{}, QuotedPath(cue.parent_path().string()) + ": " + CannotReason("make the folder", error) + ".", false};
    }
    const std::string binName = cue.stem().string() + ".bin";
    const std::string binPath = (cue.parent_path() / binName).string();
    return WriteDiscPieces(set, {{binPath, 0, set.TotalBytes()}}, MergedSheet(set, binName), outputCue, progress);
}

DiscWriteResult SplitDiscSet(const DiscSet& set, const std::string& outputFolder, const WorkProgress& progress) {
    if (auto problem = CannotMerge(set)) return {{}, *problem, false};
    std::error_code error;
    std::filesystem::create_directories(outputFolder, error);
    if (error) return {{}, QuotedPath(outputFolder) + ": " + CannotReason("make the folder", error) + ".", false};
    const std::filesystem::path folder(outputFolder);
    const std::string stem = std::filesystem::path(set.cuePath.empty() ? set.files.at(0).path : set.cuePath).stem().string();
    const int count = set.sheet.TrackCount();
    const auto nameOf = [&](int number) { return TrackFileName(stem, number, count); };
    std::vector<DiscPiece> pieces;
    for (const DiscTrack& track : set.tracks) {
        DiscPiece piece = PieceOfRun(set, {track.number, track.number});
        piece.path = (folder / nameOf(track.number)).string();
        pieces.push_back(std::move(piece));
    }
    return WriteDiscPieces(set, pieces, SplitSheet(set, nameOf), (folder / (stem + ".cue")).string(), progress);
}

}  // namespace quibo

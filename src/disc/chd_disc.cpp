// SPDX-License-Identifier: MIT
#include "disc/chd_disc.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace quibo {
namespace {

// Decoded hunks kept for reads: a few MiB, and a run of half of them decoded
// at once on the cores when a read needs one that is not there.
constexpr std::size_t CACHE_BYTES = std::size_t{8} << 20;
// The BIN file is written in pieces of this size.
constexpr std::size_t WRITE_PIECE = std::size_t{4} << 20;

std::optional<TrackMode> CueModeOf(ChdTrackType type) {
    switch (type) {
        case ChdTrackType::Mode1: return TrackMode::Mode1_2048;
        case ChdTrackType::Mode1Raw: return TrackMode::Mode1_2352;
        case ChdTrackType::Mode2:
        case ChdTrackType::Mode2FormMix: return TrackMode::Mode2_2336;
        case ChdTrackType::Mode2Form1: return TrackMode::Mode2_2048;
        case ChdTrackType::Mode2Raw: return TrackMode::Mode2_2352;
        case ChdTrackType::Audio: return TrackMode::Audio;
        case ChdTrackType::Mode2Form2: break;  // MODE2/2324, which Quibo's cue sheets do not write
    }
    return std::nullopt;
}

// A track of the sheet, its indexes counted from `start` in its file.
std::variant<CueTrack, std::string> SheetTrack(const ChdTrack& t, std::int64_t start) {
    const auto mode = CueModeOf(t.type);
    if (!mode) {
        return "has track " + std::to_string(t.number) + " of kind " + std::string(ChdTrackTypeText(t.type)) +
               ", which Quibo's cue sheets do not write";
    }
    CueTrack track;
    track.number = t.number;
    track.mode = *mode;
    track.postgap = t.postgap;
    if (t.pregapHeld && t.pregap > 0) {
        track.indexes.push_back(CueIndex{0, start});
        track.indexes.push_back(CueIndex{1, start + t.pregap});
    } else {
        track.pregap = t.pregap;
        track.indexes.push_back(CueIndex{1, start});
    }
    return track;
}

std::string NoTracks(const ChdImage& image) { return QuotedPath(image.Path()) + " holds no CD tracks."; }

// Copies a frame's bytes [from, from + count) of a track; audio's samples
// turn from the image's big-endian order to a BIN file's little-endian one.
void CopyFrameBytes(const char* frame, std::size_t from, std::size_t count, bool audio, char* to) {
    if (!audio) {
        std::memcpy(to, frame + from, count);
        return;
    }
    std::size_t i = 0;
    if (from % 2 == 1) {
        to[0] = frame[from - 1];
        i = 1;
    }
    // Whole samples a pair of bytes at a time, which the compiler widens.
    for (; i + 1 < count; i += 2) {
        to[i] = frame[from + i + 1];
        to[i + 1] = frame[from + i];
    }
    if (i < count) to[i] = frame[(from + i) ^ 1];
}

}  // namespace

std::string ChdTrackModeText(ChdTrackType type) {
    const auto mode = CueModeOf(type);
    return mode ? std::string(TrackModeText(*mode)) : "MODE2/2324";
}

std::uint64_t ChdTrackBytes(const ChdTrack& track) { return std::uint64_t{track.frames} * ChdTrackDataBytes(track.type); }

ChdTrackSource::ChdTrackSource(const ChdImage& image, int firstTrack, int lastTrack) : image_(image), readers_(image) {
    const std::uint32_t hunkBytes = image.Header().hunkBytes;
    framesPerHunk_ = hunkBytes / CHD_CD_FRAME_BYTES;
    for (const ChdTrack& track : image.Tracks()) {
        if (track.number < firstTrack || track.number > lastTrack) continue;
        parts_.push_back(Part{&track, size_, ChdTrackDataBytes(track.type)});
        size_ += ChdTrackBytes(track);
        if (track.frames > 0) lastHunk_ = (track.firstFrame + track.frames - 1) / framesPerHunk_;
    }
    const std::size_t slots = std::clamp<std::size_t>(CACHE_BYTES / hunkBytes, 8, 512);
    slots_.resize(slots);
    held_.assign(slots, 0);
}

ChdTrackSource::~ChdTrackSource() = default;

void ChdTrackSource::Fetch(std::uint64_t hunk) const {
    const std::size_t slots = slots_.size();
    std::vector<std::uint64_t> wanted;
    for (std::uint64_t h = hunk; h <= lastHunk_ && wanted.size() < slots / 2; ++h) {
        if (held_[h % slots] != h + 1) wanted.push_back(h);
    }
    std::vector<std::optional<std::string>> problems(wanted.size());
    for (const std::uint64_t h : wanted) held_[h % slots] = 0;  // a read that fails leaves nothing stale
    RunAll(wanted.size(), WorkerThreads(wanted.size()), [&](std::size_t i) {
        std::vector<char>& slot = slots_[wanted[i] % slots];
        slot.resize(image_.Header().hunkBytes);
        std::unique_ptr<ChdImage::Reader> reader = readers_.Take();
        problems[i] = image_.ReadHunk(wanted[i], slot, *reader);
        readers_.Give(std::move(reader));
    });
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (problems[i]) throw FileError(image_.Path(), *problems[i]);
        held_[wanted[i] % slots] = wanted[i] + 1;
    }
}

const char* ChdTrackSource::Frame(std::uint64_t frame) const {
    const std::uint64_t hunk = frame / framesPerHunk_;
    const std::size_t slot = static_cast<std::size_t>(hunk % slots_.size());
    if (held_[slot] != hunk + 1) Fetch(hunk);
    return slots_[slot].data() + (frame % framesPerHunk_) * CHD_CD_FRAME_BYTES;
}

std::size_t ChdTrackSource::ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const {
    std::size_t done = 0;
    auto part = std::upper_bound(parts_.begin(), parts_.end(), offset, [](std::uint64_t at, const Part& p) { return at < p.start; });
    if (part == parts_.begin()) return 0;
    --part;
    while (done < count && offset < size_) {
        while (part + 1 != parts_.end() && offset >= (part + 1)->start) ++part;
        const std::uint64_t within = offset - part->start;
        const std::uint64_t frame = within / part->frameBytes;
        const std::size_t from = static_cast<std::size_t>(within % part->frameBytes);
        const std::size_t n = std::min<std::size_t>(count - done, part->frameBytes - from);
        CopyFrameBytes(Frame(part->track->firstFrame + frame), from, n, part->track->type == ChdTrackType::Audio, buffer + done);
        done += n;
        offset += n;
    }
    return done;
}

std::string_view ChdTrackSource::View(std::uint64_t offset, std::size_t count) const {
    view_.resize(count);
    view_.resize(ReadAt(offset, view_.data(), count));
    return view_;
}

ChdImageCheck CheckChdImage(const ChdImage& image) {
    ChdImageCheck check;
    const std::vector<ChdTrack>& tracks = image.Tracks();
    std::vector<Hasher> sums(tracks.size());
    const std::uint32_t framesPerHunk = image.Header().hunkBytes / CHD_CD_FRAME_BYTES;
    std::size_t track = 0;
    std::vector<char> data(CHD_CD_SECTOR_BYTES);
    bool readAll = false;
    check.problem = image.Verify([&](std::uint64_t hunk, std::string_view bytes) {
        readAll = hunk + 1 == image.Header().hunkCount;
        for (std::uint32_t i = 0; i < framesPerHunk && track < tracks.size(); ++i) {
            const std::uint64_t frame = hunk * framesPerHunk + i;
            while (track < tracks.size() && frame >= tracks[track].firstFrame + tracks[track].frames) ++track;
            if (track == tracks.size() || frame < tracks[track].firstFrame) continue;
            const ChdTrack& t = tracks[track];
            const std::uint32_t size = ChdTrackDataBytes(t.type);
            CopyFrameBytes(bytes.data() + std::size_t{i} * CHD_CD_FRAME_BYTES, 0, size, t.type == ChdTrackType::Audio, data.data());
            sums[track].Update(std::string_view(data.data(), size));
        }
        return true;
    });
    // Sums a SHA-1 that does not match does not make wrong: the hunks were whole.
    if (readAll || image.Header().hunkCount == 0) {
        for (Hasher& hasher : sums) check.tracks.push_back(hasher.Finish());
    }
    return check;
}

std::variant<CueSheet, std::string> ChdCueSheet(const ChdImage& image, const std::string& binName) {
    if (!image.IsCd()) return NoTracks(image);
    CueSheet sheet;
    CueFile file{binName, CueFileType::Binary, {}};
    std::int64_t start = 0;
    for (const ChdTrack& t : image.Tracks()) {
        auto track = SheetTrack(t, start);
        if (auto* problem = std::get_if<std::string>(&track)) return QuotedPath(image.Path()) + " " + *problem + ".";
        file.tracks.push_back(std::get<CueTrack>(track));
        start += t.frames;
    }
    sheet.files.push_back(std::move(file));
    return sheet;
}

std::variant<CueSheet, std::string> ChdSplitCueSheet(const ChdImage& image, const std::function<std::string(int)>& nameOf) {
    if (!image.IsCd()) return NoTracks(image);
    CueSheet sheet;
    for (const ChdTrack& t : image.Tracks()) {
        auto track = SheetTrack(t, 0);
        if (auto* problem = std::get_if<std::string>(&track)) return QuotedPath(image.Path()) + " " + *problem + ".";
        sheet.files.push_back(CueFile{nameOf(t.number), CueFileType::Binary, {std::get<CueTrack>(track)}});
    }
    return sheet;
}

std::optional<std::string> MakeFolderFor(const std::string& outputCue) {
    const std::filesystem::path folder = std::filesystem::path(outputCue).parent_path();
    if (folder.empty()) return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return QuotedPath(folder.string()) + ": " + CannotReason("make the folder", error) + ".";
    return std::nullopt;
}

DiscWriteResult ExtractChdDisc(const ChdImage& image, const std::string& outputCue, const WorkProgress& progress) {
    DiscWriteResult result;
    const std::filesystem::path cuePath(outputCue);
    const std::string binName = cuePath.stem().string() + ".bin";
    const std::string binPath = (cuePath.parent_path() / binName).string();
    auto sheet = ChdCueSheet(image, binName);
    if (auto* problem = std::get_if<std::string>(&sheet)) {
        result.problem = *problem;
        return result;
    }
    if (const auto unread = image.UnreadCodecs()) {
        result.problem = QuotedPath(image.Path()) + " " + *unread + ".";
        return result;
    }
    if (IsSameFile(binPath, outputCue) || binPath == outputCue) {
        result.problem = QuotedPath(outputCue) + " would be both the cue sheet and its image: name the sheet with .cue.";
        return result;
    }
    std::uint64_t total = 0;
    for (const ChdTrack& track : image.Tracks()) total += ChdTrackBytes(track);
    try {
        std::vector<std::string> inputs{image.Path()};
        if (image.Parent() != nullptr) inputs.push_back(image.Parent()->Path());
        for (const std::string& output : {binPath, outputCue}) CheckOutputIsNotAnInput(output, inputs);
        if (auto problem = MakeFolderFor(outputCue)) {
            result.problem = *problem;
            return result;
        }
        CheckRoomFor(binPath, total);

        ReplacingFileWriter bin(binPath);
        std::string piece;
        piece.reserve(WRITE_PIECE);
        const std::vector<ChdTrack>& tracks = image.Tracks();
        const std::uint32_t framesPerHunk = image.Header().hunkBytes / CHD_CD_FRAME_BYTES;
        const std::uint64_t lastFrame = tracks.back().firstFrame + tracks.back().frames;
        std::size_t track = 0;
        std::uint64_t written = 0;
        bool cancelled = false;
        const auto take = [&](std::uint64_t hunk, std::string_view bytes) {
            for (std::uint32_t i = 0; i < framesPerHunk; ++i) {
                const std::uint64_t frame = hunk * framesPerHunk + i;
                while (track < tracks.size() && frame >= tracks[track].firstFrame + tracks[track].frames) ++track;
                if (track == tracks.size()) break;
                const ChdTrack& t = tracks[track];
                if (frame < t.firstFrame) continue;  // the padding before a track
                const std::uint32_t size = ChdTrackDataBytes(t.type);
                const std::size_t at = piece.size();
                piece.resize(at + size);
                CopyFrameBytes(bytes.data() + std::size_t{i} * CHD_CD_FRAME_BYTES, 0, size, t.type == ChdTrackType::Audio,
                               piece.data() + at);
            }
            if (piece.size() + std::size_t{framesPerHunk} * CHD_CD_SECTOR_BYTES > WRITE_PIECE) {
                bin.Write(piece);
                written += piece.size();
                piece.clear();
                if (progress && !progress(static_cast<std::int64_t>(written), static_cast<std::int64_t>(total))) {
                    cancelled = true;
                    return false;
                }
            }
            return true;
        };
        const std::uint64_t hunks = (lastFrame + framesPerHunk - 1) / framesPerHunk;
        if (auto problem = image.ReadHunksInOrder(0, hunks, take)) {
            result.problem = QuotedPath(image.Path()) + " " + *problem + ".";
            return result;
        }
        if (cancelled) {
            result.cancelled = true;
            return result;
        }
        bin.Write(piece);
        bin.Commit();
        result.written.push_back(binPath);
        WriteFileReplacing(outputCue, WriteCueSheet(std::get<CueSheet>(sheet), CueWriteStyle{"\n"}));
        result.written.push_back(outputCue);
    } catch (const FileError& error) {
        result.problem = QuotedPath(error.Path()) + ": " + error.Reason() + ".";
    }
    return result;
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "disc/patchable_disc.h"

#include "common/bytes.h"
#include "disc/chd_disc.h"
#include "formats/file_streams.h"

#include <algorithm>
#include <filesystem>

namespace quibo {

CueWriteStyle PatchableDisc::SheetStyle(bool) const { return {}; }

TrackRun PatchableDisc::Whole() const {
    const std::vector<int> numbers = TrackNumbers();
    return {numbers.front(), numbers.back()};
}

namespace {

class CueSetDiscImpl final : public PatchableDisc {
public:
    CueSetDiscImpl(DiscSet set, std::string name, bool onDisk, std::vector<std::string> inputs, std::shared_ptr<void> keep)
        : set_(std::move(set)), name_(std::move(name)), onDisk_(onDisk), inputs_(std::move(inputs)), keep_(std::move(keep)) {}

    const std::string& Name() const override { return name_; }
    std::string Stem() const override { return std::filesystem::path(FileNameOf(name_)).stem().string(); }

    std::vector<int> TrackNumbers() const override {
        std::vector<int> numbers;
        for (const DiscTrack& track : set_.tracks) numbers.push_back(track.number);
        return numbers;
    }

    std::vector<TrackRun> KeptFiles() const override { return FileRuns(set_); }

    std::string KeptName(TrackRun run) const override {
        const auto file = KeptFile(run);
        return file ? FileNameOf(set_.sheet.files[*file].name) : std::string();
    }

    std::string FileOnDisk(TrackRun run) const override {
        const auto file = KeptFile(run);
        return onDisk_ && file ? set_.files[*file].path : std::string();
    }

    bool HoldsRawSectors(TrackRun run) const override {
        return std::any_of(set_.tracks.begin(), set_.tracks.end(), [run](const DiscTrack& t) {
            return t.number >= run.first && t.number <= run.last && IsRawDataMode(t.mode);
        });
    }

    std::unique_ptr<ByteSource> Read(TrackRun run) const override {
        if (const auto file = KeptFile(run)) return std::make_unique<FileSource>(set_.files[*file].path);
        std::vector<std::string> paths;
        for (const DiscFile& file : set_.files) paths.push_back(file.path);
        const DiscPiece piece = PieceOfRun(set_, run);
        auto whole = std::make_unique<ConcatSource>(paths);
        if (piece.offset == 0 && static_cast<std::uint64_t>(piece.length) == whole->Size()) return whole;
        return std::make_unique<SliceSource>(std::move(whole), static_cast<std::uint64_t>(piece.offset),
                                             static_cast<std::uint64_t>(piece.length));
    }

    std::variant<CueSheet, std::string> SheetFor(const std::vector<std::pair<TrackRun, std::string>>& files) const override {
        std::vector<TrackRun> runs;
        for (const auto& file : files) runs.push_back(file.first);
        // Kept as it is, a set of any kind of file keeps its sheet with new names.
        if (runs == KeptFiles()) {
            CueSheet sheet = set_.sheet;
            for (std::size_t f = 0; f < files.size(); ++f) sheet.files[f].name = files[f].second;
            return sheet;
        }
        if (auto problem = CannotMerge(set_)) return *problem;
        return SheetOfRuns(set_, files);
    }

    std::vector<std::string> Inputs() const override { return inputs_; }

private:
    // The file of the set that holds exactly `run`.
    std::optional<std::size_t> KeptFile(TrackRun run) const {
        const std::vector<TrackRun> runs = FileRuns(set_);
        const auto found = std::find(runs.begin(), runs.end(), run);
        if (found == runs.end()) return std::nullopt;
        return static_cast<std::size_t>(found - runs.begin());
    }

    DiscSet set_;
    std::string name_;
    bool onDisk_;
    std::vector<std::string> inputs_;
    std::shared_ptr<void> keep_;
};

class ChdImageDiscImpl final : public PatchableDisc {
public:
    ChdImageDiscImpl(std::unique_ptr<ChdImage> image, std::vector<std::string> inputs)
        : image_(std::move(image)), inputs_(std::move(inputs)) {}

    const std::string& Name() const override { return image_->Path(); }
    std::string Stem() const override { return std::filesystem::path(image_->Path()).stem().string(); }

    std::vector<int> TrackNumbers() const override {
        std::vector<int> numbers;
        for (const ChdTrack& track : image_->Tracks()) numbers.push_back(track.number);
        return numbers;
    }

    std::vector<TrackRun> KeptFiles() const override { return {}; }
    std::string KeptName(TrackRun) const override { return {}; }
    std::string FileOnDisk(TrackRun) const override { return {}; }

    bool HoldsRawSectors(TrackRun run) const override {
        return std::any_of(image_->Tracks().begin(), image_->Tracks().end(), [run](const ChdTrack& t) {
            return t.number >= run.first && t.number <= run.last &&
                   (t.type == ChdTrackType::Mode1Raw || t.type == ChdTrackType::Mode2Raw);
        });
    }

    std::unique_ptr<ByteSource> Read(TrackRun run) const override {
        return std::make_unique<ChdTrackSource>(*image_, run.first, run.last);
    }

    std::variant<CueSheet, std::string> SheetFor(const std::vector<std::pair<TrackRun, std::string>>& files) const override {
        if (files.size() == 1 && files.front().first == Whole()) return ChdCueSheet(*image_, files.front().second);
        return ChdSplitCueSheet(*image_, [&files](int number) {
            for (const auto& [run, name] : files) {
                if (run.first == number) return name;
            }
            return std::string();
        });
    }

    // As chdman extractcd writes the sheet of one file.
    CueWriteStyle SheetStyle(bool oneFile) const override { return oneFile ? CueWriteStyle{"\n"} : CueWriteStyle{}; }

    std::vector<std::string> Inputs() const override { return inputs_; }

private:
    std::unique_ptr<ChdImage> image_;
    std::vector<std::string> inputs_;
};

}  // namespace

std::unique_ptr<PatchableDisc> CueSetDisc(DiscSet set, std::string name, bool onDisk, std::vector<std::string> inputs,
                                          std::shared_ptr<void> keep) {
    return std::make_unique<CueSetDiscImpl>(std::move(set), std::move(name), onDisk, std::move(inputs), std::move(keep));
}

std::unique_ptr<PatchableDisc> ChdImageDisc(std::unique_ptr<ChdImage> image, std::vector<std::string> inputs) {
    return std::make_unique<ChdImageDiscImpl>(std::move(image), std::move(inputs));
}

}  // namespace quibo

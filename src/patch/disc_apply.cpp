// SPDX-License-Identifier: MIT
#include "patch/disc_apply.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/number_text.h"
#include "disc/chd_disc.h"
#include "disc/chd_header.h"
#include "disc/sector_checks.h"
#include "archive/archive_input.h"
#include "formats/file_streams.h"
#include "patch/work_files.h"
#include "qpt/qpt_apply.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace quibo {
namespace {

// ---- The words of a disc apply, in one place. ----
constexpr char MERGED_TOO_HINT[] =
    " The patch passed the first checks for the merged image as well: it may be a patch for that.";

// The places a patch writes are joined across gaps shorter than a sector:
// as fine as the sector counts and the sector checks kept look.
constexpr std::uint64_t WRITES_JOIN_GAP = RAW_SECTOR_SIZE;

ApplyOutcome Refused(std::string words, Failed what = Failed::File) { return ApplyOutcome::Refuse(what, std::move(words)); }

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The one .cue in a folder, or why there is none to take.
std::variant<std::string, std::string> CueInFolder(const std::string& folder) {
    std::error_code error;
    std::optional<std::string> found;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!IsCuePath(it->path().string())) continue;
        if (found) {
            return std::variant<std::string, std::string>(
                std::in_place_index<1>, QuotedPath(folder) + " holds more than one cue sheet; name the one to patch.");
        }
        found = it->path().string();
    }
    if (!found) return std::variant<std::string, std::string>(std::in_place_index<1>, QuotedPath(folder) + " holds no cue sheet.");
    return std::variant<std::string, std::string>(std::in_place_index<0>, *found);
}

bool IsChd(const std::string& path) {
    try {
        CheckInputFile(path);
        const std::string head = ReadFirstBytes(path, PATCH_KIND_BYTES);
        const FormatRow* row = RecogniseFormat(head, head);
        return row != nullptr && row->kind == PatchKind::Chd;
    } catch (const FileError&) {
        return false;
    }
}

bool IsFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The cue sheets an archive holds.
std::vector<ArchiveMember> CueMembers(const std::vector<ArchiveMember>& members) {
    std::vector<ArchiveMember> cues;
    for (const ArchiveMember& member : members) {
        if (IsCuePath(member.name)) cues.push_back(member);
    }
    return cues;
}

// The members a set inside an archive is read from, unpacked, held while the disc is.
using Unpacked = std::vector<std::shared_ptr<MemberFile>>;

// A cue set inside the archive at `archive`: its one cue sheet, or the one named `wanted`.
std::variant<std::unique_ptr<PatchableDisc>, std::string> OpenArchivedSet(const std::string& archive, const std::string& wanted) {
    using Result = std::variant<std::unique_ptr<PatchableDisc>, std::string>;
    const ArchiveListing listing = ListArchiveFile(archive);
    if (!listing.problem.empty()) return listing.problem;
    std::vector<ArchiveMember> cues = CueMembers(listing.members);
    if (!wanted.empty()) {
        std::erase_if(cues, [&](const ArchiveMember& m) { return m.name != wanted && MemberFileName(m.name) != wanted; });
    }
    if (cues.size() != 1) {
        return Result(std::in_place_index<1>, QuotedPath(archive) +
                                                  (cues.empty() ? " holds no cue sheet." : " holds more than one cue sheet; name the one to patch as ARCHIVE//NAME.cue."));
    }
    const ArchiveMember& cue = cues.front();
    const std::string cueShown = archive + ARCHIVE_MEMBER_SEPARATOR + cue.name;
    const ArchiveRead sheet = ReadArchiveFileMember(archive, cue.name, MAX_CUE_SHEET_BYTES);
    if (!sheet.problem.empty()) return sheet.problem;
    // The sheet's files lie beside it inside the archive.
    const std::size_t slash = cue.name.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : cue.name.substr(0, slash + 1);
    auto unpacked = std::make_shared<Unpacked>();
    std::string unpackProblem;
    DiscSetResult opened = OpenDiscSetFrom(sheet.bytes, cueShown, archive, [&](const std::string& name) -> std::optional<FoundDiscFile> {
        std::string path = folder + name;
        std::replace(path.begin(), path.end(), '\\', '/');
        const ArchiveMember* found = nullptr;
        for (const ArchiveMember& m : listing.members) {
            if (m.name == path) found = &m;
        }
        // Else the one name that differs only in case, as on disk.
        for (const ArchiveMember& m : listing.members) {
            if (found != nullptr && found->name == path) break;
            if (Lower(m.name) != Lower(path)) continue;
            if (found != nullptr) return std::nullopt;
            found = &m;
        }
        if (found == nullptr) return std::nullopt;
        const std::string shown = archive + ARCHIVE_MEMBER_SEPARATOR + found->name;
        auto member = std::make_shared<MemberFile>(archive, found->name, shown, MAX_IMAGE_MEMBER_SIZE);
        if (!member->Problem().empty()) {
            unpackProblem = member->Problem();
            return std::nullopt;
        }
        unpacked->push_back(member);
        return FoundDiscFile{member->Path(), shown};
    });
    if (!unpackProblem.empty()) return unpackProblem;
    if (!opened.set) return opened.problem;
    return CueSetDisc(std::move(*opened.set), cueShown, false, {archive}, unpacked);
}

// The label of a candidate in the match line.
std::string LabelOf(const PatchableDisc& disc, TrackRun run) {
    if (run == disc.Whole()) return "the merged image";
    std::string label = run.first == run.last ? "track " + std::to_string(run.first)
                                              : "tracks " + std::to_string(run.first) + " to " + std::to_string(run.last);
    const std::string kept = disc.KeptName(run);
    if (!kept.empty()) label += " (" + QuotedPath(kept) + ")";
    return label;
}

// What messages call the bytes of a run: the file it is kept in, or the disc and the run.
std::string ShownAs(const PatchableDisc& disc, TrackRun run) {
    const std::string onDisk = disc.FileOnDisk(run);
    if (!onDisk.empty()) return onDisk;
    if (run == disc.Whole()) return disc.Name();
    return disc.Name() + " (" + (run.first == run.last ? "track " + std::to_string(run.first) : LabelOf(disc, run)) + ")";
}

std::string ForWhat(const DiscCandidate& candidate) {
    return candidate.whole ? std::string(FOR_MERGED_TEXT) : "for " + candidate.label;
}

bool Proven(FileStanding standing) { return standing == FileStanding::Source || standing == FileStanding::SourceBehindHeader; }

}  // namespace

struct DiscApplyState {
    std::unique_ptr<PatchableDisc> disc;
    std::string patchPath;
    PatchFile patch;
    TrackRun run;
    BytePatchJob apply;
    FileCheck check;  // of the part chosen, made going on past a failed check
    // The part patched, open from the plan to the apply (after the disc it
    // reads from, so that it goes first), and where the patch writes in it.
    std::unique_ptr<ByteSource> source;
    std::optional<ByteRanges> writes;
    std::vector<std::string> inputs;  // the files no file of the new set may be
};

bool IsPatchableDiscPath(const std::string& path) {
    if (const auto split = SplitArchivePath(path)) return IsCuePath(split->member);
    if (IsCuePath(path)) return true;
    if (IsFolder(path)) {
        // A folder is a set when it holds a cue sheet; one of several is refused as the apply opens it.
        std::error_code error;
        for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
            if (IsCuePath(it->path().string())) return true;
        }
        return false;
    }
    if (IsChd(path)) return true;
    if (!IsArchivePath(path)) return false;
    const ArchiveListing listing = ListArchiveFile(path);
    return listing.problem.empty() && !CueMembers(listing.members).empty();
}

std::variant<std::unique_ptr<PatchableDisc>, std::string> OpenPatchableDisc(const std::string& path,
                                                                            const std::string& parentPath) {
    using Result = std::variant<std::unique_ptr<PatchableDisc>, std::string>;
    if (const auto split = SplitArchivePath(path)) return OpenArchivedSet(split->archive, split->member);
    if (IsChd(path)) {
        auto opened = OpenChd(path, parentPath);
        if (auto* problem = std::get_if<std::string>(&opened)) return *problem;
        std::unique_ptr<ChdImage> image = std::move(std::get<std::unique_ptr<ChdImage>>(opened));
        if (!image->IsCd()) return QuotedPath(path) + " holds no CD tracks.";
        if (image->NeedsParent() && image->Parent() == nullptr) {
            return QuotedPath(path) + " " + ChdNeedsParentText(image->Header()) + ".";
        }
        std::vector<std::string> inputs{path};
        if (!parentPath.empty()) inputs.push_back(parentPath);
        return ChdImageDisc(std::move(image), std::move(inputs));
    }
    if (!parentPath.empty()) return Result(std::in_place_index<1>, "--parent goes with a CHD image.");
    std::string cuePath = path;
    if (IsFolder(path)) {
        auto found = CueInFolder(path);
        if (found.index() == 1) return std::get<1>(found);
        cuePath = std::get<0>(found);
    } else if (!IsCuePath(path)) {
        if (IsArchivePath(path)) return OpenArchivedSet(path, {});
        return QuotedPath(path) + " is neither a cue sheet, a CHD image nor an archive holding a cue set.";
    }
    DiscSetResult opened = OpenDiscSet(cuePath);
    if (!opened.set) return opened.problem;
    std::vector<std::string> inputs{cuePath};
    for (const DiscFile& file : opened.set->files) inputs.push_back(file.path);
    return CueSetDisc(std::move(*opened.set), cuePath, true, std::move(inputs));
}

DiscChoice ChooseDiscCandidate(const std::vector<DiscCandidate>& candidates, bool oneFile, const std::string& discName,
                               const std::string& patchPath, const NamePartWords& words) {
    DiscChoice choice;
    choice.word = "Matched";
    std::vector<std::size_t> tracks, outputs;
    std::optional<std::size_t> whole;
    bool unchecked = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const DiscCandidate& c = candidates[i];
        if (c.standing == FileStanding::Refused && c.refusal) {
            choice.problem = c.refusal->refusal.words;
            choice.what = c.refusal->refusal.what;
            choice.after = c.refusal->refusal.after;
            return choice;
        }
        if (Proven(c.standing)) {
            if (c.whole) {
                whole = i;
            } else {
                tracks.push_back(i);
            }
        } else if (c.standing == FileStanding::Output) {
            outputs.push_back(i);
        } else if (c.standing == FileStanding::Unchecked) {
            unchecked = true;
        }
    }
    // A track the patch writes past the end of is not what it was made for
    // when the whole disc holds what it writes.
    if (whole) std::erase_if(tracks, [&](std::size_t i) { return candidates[i].outgrown; });
    if (tracks.size() == 1) {
        choice.chosen = tracks.front();
        choice.mergedToo = whole.has_value();
        return choice;
    }
    if (tracks.size() > 1) {
        std::string named;
        for (std::size_t k = 0; k < tracks.size(); ++k) {
            named += (k == 0 ? "" : k + 1 == tracks.size() ? " and " : ", ") + candidates[tracks[k]].label;
        }
        choice.problem = QuotedPath(patchPath) + " passes the checks of " + named + " of " + QuotedPath(discName) +
                         " alike; " + words.track + ".";
        return choice;
    }
    if (whole) {
        choice.chosen = whole;
        return choice;
    }
    if (!outputs.empty()) {
        choice.problem = QuotedPath(discName) + ": " + candidates[outputs.front()].label + " is already what " +
                         QuotedPath(patchPath) + " makes.";
        choice.what = Failed::Patched;
        return choice;
    }
    if (unchecked && (oneFile || candidates.size() == 1)) {
        choice.chosen = candidates.size() - 1;  // the whole disc comes last
        choice.word = "Unchecked";
        return choice;
    }
    if (unchecked) {
        choice.problem = QuotedPath(patchPath) + " carries nothing to tell which track of " + QuotedPath(discName) +
                         " it is for; " + words.part + ".";
        return choice;
    }
    choice.problem = QuotedPath(patchPath) + " is not for any track of " + QuotedPath(discName) +
                     ", nor for the merged image.";
    return choice;
}

DiscApplyPlan PlanDiscApply(const DiscApplyJob& job) {
    DiscApplyPlan plan;
    try {
        CheckInputFile(job.patchPath);
    } catch (const FileError& error) {
        plan.refusal = Refused(UnusablePatchFileMessage(job.patchPath, error.Reason()), Failed::Patch);
        return plan;
    }
    auto state = std::make_shared<DiscApplyState>();
    state->patchPath = job.patchPath;
    state->patch = ReadPatchKindAndBytes(job.patchPath);
    if (!state->patch.problem.empty()) {
        plan.refusal = Refused(state->patch.problem, Failed::Patch);
        return plan;
    }
    auto opened = OpenPatchableDisc(job.discPath, job.parentPath);
    if (auto* problem = std::get_if<std::string>(&opened)) {
        plan.refusal = Refused(*problem);
        return plan;
    }
    state->disc = std::move(std::get<std::unique_ptr<PatchableDisc>>(opened));
    const PatchableDisc& disc = *state->disc;
    plan.inputs = disc.Inputs();
    plan.trackNumbers = disc.TrackNumbers();
    state->inputs = plan.inputs;
    state->inputs.push_back(job.patchPath);
    state->inputs.insert(state->inputs.end(), job.otherInputs.begin(), job.otherInputs.end());
    if (!IsBytePatch(state->patch.kind)) {
        plan.refusal = Refused(QuotedPath(job.patchPath) + " is not a patch Quibo can apply to the disc " +
                               QuotedPath(disc.Name()) + "; apply it to the track's file.", Failed::Patch);
        return plan;
    }
    // `goOn`: the checks go on past a failure, which they keep (FileCheck::failed).
    const auto jobFor = [&](TrackRun run, bool goOn) {
        BytePatchJob candidate{state->patch.bytes, state->patch.kind, job.patchPath, ShownAs(disc, run), {}, goOn};
        candidate.tryOtherForms = false;  // every track is tried: most are not the patch's, and no form of one is
        candidate.stop = job.stop;
        return candidate;
    };

    // What the patch could be for: each track, each file of several tracks
    // the disc is kept in, and the disc as one file, last.
    const std::vector<int> numbers = disc.TrackNumbers();
    std::vector<DiscCandidate> candidates;
    const auto add = [&](TrackRun run) {
        DiscCandidate candidate;
        candidate.run = run;
        candidate.whole = run == disc.Whole();
        candidate.label = LabelOf(disc, run);
        candidates.push_back(std::move(candidate));
    };
    if (numbers.size() > 1) {
        for (const int n : numbers) add({n, n});
    }
    for (const TrackRun& run : disc.KeptFiles()) {
        if (run.first != run.last && !(run == disc.Whole())) add(run);
    }
    add(disc.Whole());

    std::optional<std::size_t> chosen;
    std::string word = "Matched";
    try {
        if (job.merged || job.track) {
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                const DiscCandidate& c = candidates[i];
                if ((job.merged && c.whole) || (job.track && !c.whole && c.run == TrackRun{*job.track, *job.track})) chosen = i;
            }
            if (!chosen && job.track && numbers.size() == 1 && numbers.front() == *job.track) chosen = candidates.size() - 1;
            if (!chosen) {
                plan.refusal = Refused(QuotedPath(disc.Name()) + " has no track " + std::to_string(job.track.value_or(0)) + ".");
                return plan;
            }
            word = "Chosen";
            state->source = disc.Read(candidates[*chosen].run);
            state->check = CheckFileAgainst(jobFor(candidates[*chosen].run, true), *state->source);
        } else {
            // A file whose size the patch does not know is not read through to be told so.
            const FileCheck patchOnly = CheckPatchOfJob(jobFor(disc.Whole(), false));
            if (patchOnly.refusal) {
                plan.refusal = *patchOnly.refusal;
                return plan;
            }
            const PatchNeeds& needs = patchOnly.needs;
            std::vector<FileCheck> checks(candidates.size());
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                DiscCandidate& c = candidates[i];
                if (job.stop.stop_requested()) {
                    plan.refusal = ApplyOutcome::Cancel();
                    return plan;
                }
                // Made for each use, so that one source's cache (a CHD's hunks) is held at a time.
                const auto source = disc.Read(c.run);
                const std::uint64_t size = source->Size();
                const auto fits = [size](std::optional<std::uint64_t> want) {
                    return want && (size == *want || size == *want + 512);
                };
                c.outgrown = needs.writesTo && *needs.writesTo > size;
                if (needs.sourceSize && !fits(needs.sourceSize) && !fits(needs.targetSize)) {
                    c.standing = FileStanding::WrongFile;
                    continue;
                }
                checks[i] = CheckFileAgainst(jobFor(c.run, false), *source);
                if (checks[i].refusal && checks[i].refusal->result == Status::Cancelled) {
                    plan.refusal = *checks[i].refusal;
                    return plan;
                }
                c.standing = checks[i].standing;
                c.refusal = checks[i].refusal;
            }
            const bool oneFile = disc.KeptFiles().size() == 1;
            const DiscChoice choice = ChooseDiscCandidate(candidates, oneFile, disc.Name(), job.patchPath, job.nameWords);
            if (!choice.chosen) {
                plan.refusal = ApplyOutcome::Refuse(Refusal{choice.what, choice.problem, false, choice.after});
                plan.cannotTell = std::any_of(candidates.begin(), candidates.end(), [](const DiscCandidate& c) {
                    return c.standing == FileStanding::Unchecked;
                }) && std::none_of(candidates.begin(), candidates.end(), [](const DiscCandidate& c) {
                    return Proven(c.standing) || c.standing == FileStanding::Output;
                });
                return plan;
            }
            chosen = choice.chosen;
            word = choice.word;
            plan.mergedToo = choice.mergedToo;
            state->check = std::move(checks[*chosen]);
            // The part chosen failed a check after all: checked again going
            // on past it, for an apply that is allowed to.
            if (state->check.failed) {
                state->source = disc.Read(candidates[*chosen].run);
                state->check = CheckFileAgainst(jobFor(candidates[*chosen].run, true), *state->source);
            }
        }
        if (state->check.failed) plan.failedCheck = state->check.failed->refusal;
        if (state->check.refusal) {
            plan.refusal = *state->check.refusal;
            return plan;
        }
        const DiscCandidate& c = candidates[*chosen];
        state->run = c.run;
        state->apply = jobFor(c.run, false);
        state->apply.stop = {};  // planned: the apply runs to its end or its own Cancel
        if (!state->source) state->source = disc.Read(c.run);
        const ByteSource& source = *state->source;
        plan.size = source.Size();
        // Several tracks in one file: a result that ends before the last of
        // them starts leaves the sheet naming tracks it does not hold.
        if (c.run.first != c.run.last) {
            const std::uint64_t last = disc.Read({c.run.last, c.run.last})->Size();
            const auto planned = PlannedOutputSize(state->check, plan.size);
            if (planned && *planned <= plan.size - last) {
                plan.refusal = Refused(QuotedPath(job.patchPath) + " makes " + GroupedNumber(static_cast<std::int64_t>(*planned)) +
                                       " bytes of the " + GroupedNumber(static_cast<std::int64_t>(plan.size)) + " of " + c.label +
                                       ", which end before its track " + std::to_string(c.run.last) +
                                       " starts: it is not a patch for " + c.label + ".");
                return plan;
            }
        }
        plan.word = word;
        plan.forWhat = ForWhat(c);
        plan.matchLine = word + ": " + plan.forWhat;
        plan.rawSectors = disc.HoldsRawSectors(c.run);
        // Found once: the sector counts say them, and the sector checks kept look at them.
        state->writes = PlannedWrites(state->apply, state->check, WRITES_JOIN_GAP);
        if (plan.rawSectors) plan.sectors = PlanSectorWrites(source, state->writes);
    } catch (const FileError& error) {
        plan.refusal = Refused(ApplyFailedMessage(error));
        return plan;
    }
    plan.state = std::move(state);
    return plan;
}

namespace {

// One file of the new set.
struct Output {
    TrackRun run;
    std::string name;   // as the sheet names it
    std::string path;   // where it is written; empty: named where it stands
    bool patched = false;
    std::unique_ptr<FileSink> sink;
};

// The folders MakeFolderFor would make for `outputCue`, deepest first: those
// that are not there yet.
std::vector<std::filesystem::path> MissingFolders(const std::string& outputCue) {
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    for (std::filesystem::path folder = std::filesystem::path(outputCue).parent_path();
         !folder.empty() && !std::filesystem::exists(folder, error); folder = folder.parent_path()) {
        missing.push_back(folder);
        if (folder == folder.parent_path()) break;
    }
    return missing;
}

// Takes back the folders a refused apply made, while they are empty.
void RemoveFolders(const std::vector<std::filesystem::path>& made) {
    std::error_code error;
    for (const std::filesystem::path& folder : made) std::filesystem::remove(folder, error);
}

// Puts every file of a new set in place, or none: a file of the set already
// there is kept under a second name (a hard link) until all are in place, and
// put back, as the new files are taken away again, when one of them cannot
// be. A file that cannot be linked so (one the system keeps from change) is
// found before anything is replaced. Throws FileError with nothing changed.
void CommitTogether(const std::vector<std::pair<FileSink*, std::string>>& files) {
    struct Kept {
        std::string target;  // the file the path names, its links followed
        std::string keptAs;  // the old file's second name; empty: none was made
        bool existed = false;
    };
    std::vector<Kept> kept;
    const auto putBack = [&kept](std::size_t committed) {
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (i < committed && !kept[i].keptAs.empty()) {
                ::rename(kept[i].keptAs.c_str(), kept[i].target.c_str());
            } else if (i < committed && !kept[i].existed) {
                ::unlink(kept[i].target.c_str());
            } else if (!kept[i].keptAs.empty()) {
                ::unlink(kept[i].keptAs.c_str());
            }
        }
    };
    for (const auto& [sink, path] : files) {
        Kept entry;
        std::error_code error;
        const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
        entry.target = error ? path : target.string();
        struct stat st {};
        entry.existed = ::lstat(path.c_str(), &st) == 0;
        if (entry.existed && ::stat(entry.target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            const std::filesystem::path at(entry.target);
            entry.keptAs = (at.parent_path() / ("." + at.filename().string() + ".quibo-kept")).string();
            ::unlink(entry.keptAs.c_str());
            if (::link(entry.target.c_str(), entry.keptAs.c_str()) != 0) {
                const int reason = errno;
                entry.keptAs.clear();
                kept.push_back(std::move(entry));
                putBack(0);
                throw FileError(path, CannotReason("replace it", reason));
            }
        }
        kept.push_back(std::move(entry));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        try {
            files[i].first->Commit();
        } catch (const FileError&) {
            putBack(i);
            throw;
        }
    }
    putBack(0);  // every file in place: the kept names go
}

// The name a new sheet in `folder` gives the file at `path`: its own name
// when it lies there, else a path from there to it.
std::string NameFrom(const std::filesystem::path& folder, const std::string& path) {
    std::error_code error;
    const std::filesystem::path from = std::filesystem::absolute(folder.empty() ? "." : folder, error);
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (from == absolute.parent_path()) return absolute.filename().string();
    return std::filesystem::relative(absolute, from, error).string();
}

}  // namespace

ApplyOutcome ExecuteDiscApply(const DiscApplyPlan& plan, const std::string& outputCueIn, bool ignoreChecksum,
                              const ResultFilter& filter, const WorkProgress& progress) {
    if (plan.failedCheck && !ignoreChecksum) return *plan.failedCheck;
    if (plan.refusal) return *plan.refusal;
    DiscApplyState& state = *plan.state;
    const PatchableDisc& disc = *state.disc;
    std::string outputCue = outputCueIn;
    // Anything but a .cue names a folder, made when missing, that gets the set under the disc's name.
    if (!IsCuePath(outputCue) || IsFolder(outputCue)) {
        outputCue = (std::filesystem::path(outputCue) / (disc.Stem() + ".cue")).string();
    }
    const std::filesystem::path folder = std::filesystem::path(outputCue).parent_path();
    const std::string stem = std::filesystem::path(outputCue).stem().string();
    const int trackCount = static_cast<int>(disc.TrackNumbers().size());

    // The new set takes the form the patch was made for: the disc as one
    // file; the files the disc is kept in, the patched one among them; or a
    // file per track.
    std::vector<TrackRun> runs;
    const std::vector<TrackRun> kept = disc.KeptFiles();
    if (state.run == disc.Whole()) {
        runs = {state.run};
    } else if (std::find(kept.begin(), kept.end(), state.run) != kept.end()) {
        runs = kept;
    } else {
        for (const int n : disc.TrackNumbers()) runs.push_back({n, n});
    }
    std::vector<Output> outputs;
    std::vector<std::pair<TrackRun, std::string>> named;
    for (const TrackRun& run : runs) {
        Output out;
        out.run = run;
        out.patched = run == state.run;
        const std::string onDisk = out.patched ? std::string() : disc.FileOnDisk(run);
        if (!onDisk.empty()) {
            out.name = NameFrom(folder, onDisk);
        } else {
            out.name = runs.size() == 1 ? stem + ".bin" : TrackFileName(stem, run.first, trackCount);
            out.path = (folder / out.name).string();
        }
        named.emplace_back(run, out.name);
        outputs.push_back(std::move(out));
    }
    auto sheet = disc.SheetFor(named);
    if (auto* problem = std::get_if<std::string>(&sheet)) return Refused(*problem);

    ApplyOutcome outcome;
    std::vector<std::filesystem::path> made;  // the folders made for the new set
    // Refused once folders were made: they go again, as nothing was put in them.
    const auto refuse = [&made](ApplyOutcome refusal) {
        RemoveFolders(made);
        return refusal;
    };
    try {
        std::vector<std::string> paths;
        for (const Output& out : outputs) {
            if (!out.path.empty()) paths.push_back(out.path);
        }
        paths.push_back(outputCue);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            try {
                CheckOutputIsNotAnInput(paths[i], state.inputs);
            } catch (const FileError& error) {
                return Refused(ApplyFailedMessage(error), Failed::Path);
            }
            for (std::size_t j = 0; j < i; ++j) {
                if (paths[i] == paths[j]) return Refused("The new set would write " + QuotedPath(paths[i]) + " twice.", Failed::Path);
            }
        }
        made = MissingFolders(outputCue);
        if (auto problem = MakeFolderFor(outputCue)) return Refused(*problem);
        // Room for every file of the new set that is written, the patched part at the size it declares.
        std::uint64_t needed = 0;
        for (const Output& out : outputs) {
            if (out.path.empty()) continue;
            if (!out.patched) {
                needed += disc.Read(out.run)->Size();
            } else {
                const PatchNeeds& needs = state.check.needs;
                needed += (state.check.backward ? needs.sourceSize : needs.targetSize).value_or(state.source->Size());
            }
        }
        if (const auto free = FreeSpaceFor(outputCue); free && *free < needed) {
            return refuse(Refused(NoRoomMessage(outputCue, needed, *free), Failed::Room));
        }

        FileCheck check = state.check;
        BytePatchJob apply = state.apply;
        apply.ignoreChecksum = ignoreChecksum;
        for (Output& out : outputs) {
            if (out.path.empty()) continue;
            out.sink = std::make_unique<FileSink>(out.path);
            if (!out.patched) {
                const auto source = disc.Read(out.run);
                CopySource(*source, 0, source->Size(), *out.sink);
                continue;
            }
            const ByteSource& source = *state.source;
            std::unique_ptr<OutputFilter> kept;
            if (filter) {
                const std::optional<ByteRanges> places =
                    filter.joinGap == WRITES_JOIN_GAP ? state.writes : PlannedWrites(apply, check, filter.joinGap);
                kept = filter.stream(FilterInput{*out.sink, source, places});
            }
            ByteSink& into = kept ? static_cast<ByteSink&>(*kept) : *out.sink;
            if (auto stopped = ApplyCheckedInto(apply, check, source, into, progress)) {
                if (stopped->result == Status::Refused && plan.mergedToo) stopped->refusal.after += MERGED_TOO_HINT;
                outputs.clear();  // their temporary files go before their folder
                return refuse(*stopped);
            }
            if (kept) {
                kept->Finish();
                kept->AddNotes(check.outcome.notes);
            }
        }
        FileSink sheetFile(outputCue);
        sheetFile.Write(WriteCueSheet(std::get<CueSheet>(sheet), disc.SheetStyle(runs.size() == 1)));
        std::vector<std::pair<FileSink*, std::string>> files;
        for (Output& out : outputs) {
            if (out.sink) files.emplace_back(out.sink.get(), out.path);
        }
        files.emplace_back(&sheetFile, outputCue);
        CommitTogether(files);
        outcome = check.outcome;
    } catch (const FileError& error) {
        outputs.clear();
        return refuse(Refused(ApplyFailedMessage(error), Failed::Write));
    }
    outcome.notes.insert(outcome.notes.begin(), plan.matchLine);
    std::string written;
    for (const Output& out : outputs) {
        if (!out.path.empty()) written += QuotedPath(out.path) + ", ";
    }
    outcome.notes.push_back("Written: " + written + "and the cue sheet " + QuotedPath(outputCue) + ".");
    outcome.resultPath = outputCue;
    return outcome;
}

}  // namespace quibo

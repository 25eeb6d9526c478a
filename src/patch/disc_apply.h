// SPDX-License-Identifier: MIT
// A patch applied to a disc, whatever it is kept as (a cue set of a file per
// track or of one file, a set inside an archive, a CHD image): matched
// against each track and against the merged image by one rule, applied to
// the one it is for (a patch made for the other form is applied through it),
// and written as a new set in the form the patch was made for. The user's
// disc is never changed. The apply front's plan (apply_plan) plans and
// executes it, for the CLI and the applier alike.
#pragma once

#include "disc/disc_forms.h"
#include "disc/patchable_disc.h"
#include "disc/sector_keeper.h"
#include "patch/any_patch.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace quibo {

// What the match line says of a patch for the disc as one file.
inline constexpr char FOR_MERGED_TEXT[] = "for the merged image";

// True for a path that names a disc to patch as a set: a .cue, a folder
// holding one, a CHD image, or an archive holding a cue sheet (or
// ARCHIVE//NAME.cue). Reads an archive's listing. Never throws.
bool IsPatchableDiscPath(const std::string& path);

// The disc at `path` (as IsPatchableDiscPath takes it, a child CHD with its
// parent), or why it cannot be patched; a set inside an archive is unpacked
// into unnamed temporary files that the disc holds. Never throws.
std::variant<std::unique_ptr<PatchableDisc>, std::string> OpenPatchableDisc(const std::string& path,
                                                                            const std::string& parentPath = {});

// One thing a patch on a disc may be for, and how the patch's checks found it.
struct DiscCandidate {
    TrackRun run;
    bool whole = false;   // the disc as one file: the merged image
    std::string label;    // "track 2 ("Game (Track 2).bin")", "track 2", "the merged image"
    FileStanding standing = FileStanding::Unchecked;
    std::optional<ApplyOutcome> refusal;  // standing Refused: why
    bool outgrown = false;  // the patch's records write past its end
};

// How the user names the part a patch is for when its checks cannot tell:
// the close of that refusal, after "; ". The CLI's options by default; a
// window words its own choice.
struct NamePartWords {
    std::string track = "name the one it is for with --track N";  // several tracks pass alike
    std::string part = "name it with --track N or --merged";      // the patch carries nothing to tell by
};

struct DiscChoice {
    std::optional<std::size_t> chosen;  // into the candidates
    std::string word;                   // the match line's first word: "Matched" or "Unchecked"
    std::string problem;                // nothing chosen: why, in the user's words
    Failed what = Failed::WrongFile;    // and what failed: a part that could not be read, one already patched, ...
    std::string after;                  // said after a refusal's closing, from the part that could not be read
    bool mergedToo = false;             // a track was chosen, and the merged image passes as well
};

// The one rule for the candidate a patch is for when none is named: the one
// its checks prove it is for. A track and the merged image may both pass
// (an xdelta window over track 1, a PPF block check at the same place of
// both): the track is taken, as most disc patches are made for a track,
// unless the patch's records write past the track's end; several tracks
// passing alike are none. A patch that carries nothing to tell by is taken
// for the whole disc when the disc is kept as one file (`oneFile`), and
// otherwise needs a track named.
DiscChoice ChooseDiscCandidate(const std::vector<DiscCandidate>& candidates, bool oneFile, const std::string& discName,
                               const std::string& patchPath, const NamePartWords& words = {});

struct DiscApplyJob {
    std::string patchPath;
    std::string discPath;     // as IsPatchableDiscPath takes it
    std::string parentPath;   // the parent of a child CHD; empty: none
    std::optional<int> track;       // apply to this track, whatever the checks say
    bool merged = false;            // apply to the disc as one file, whatever the checks say
    // Files no file of the new set may be besides the disc's own and the
    // patch: the archive the patch was read out of.
    std::vector<std::string> otherInputs;
    // Looked at between the tracks and between the pieces of each track's
    // sums: asked to stop (a match line the user has moved on from), the plan
    // ends early as a cancel. The apply it plans no longer looks at it.
    std::stop_token stop = {};
    NamePartWords nameWords = {};  // how the refusal tells the user to name the part
};

struct DiscApplyState;

// What an apply to a disc will do, found before anything is written, and
// what the apply then works from: the disc opened (a CHD's map read), the
// patch read, the part it is for chosen and checked, that part's bytes open,
// and the places the patch writes there. Checked going on past a failed
// check, as every plan is, so that one plan tells how an apply goes both
// with and without leave to ignore it.
struct DiscApplyPlan {
    std::optional<ApplyOutcome> refusal;      // set: nothing can be applied, whatever the user allows
    std::optional<ApplyOutcome> failedCheck;  // the part chosen failed a check that ignoreChecksum applies over
    bool cannotTell = false;                  // refused because the patch carries nothing to tell by
    std::string forWhat;                      // "for track 2 ("Game (Track 2).bin")", FOR_MERGED_TEXT
    std::string word;                         // "Matched", "Chosen" or "Unchecked"
    std::string matchLine;                    // word + ": " + forWhat
    bool mergedToo = false;                   // a track was taken, and the merged image passes the same checks
    SectorWritePlan sectors;
    bool rawSectors = false;  // the part patched holds raw data sectors, whose checks may be kept
    std::uint64_t size = 0;   // the bytes of the part patched
    std::vector<int> trackNumbers;  // the disc's tracks, once it opened (a refused plan too)
    // The files the disc is read from (the sheet and its files, the image
    // and its parent, the archive holding the set): a plan is made again
    // when one has changed since.
    std::vector<std::string> inputs;
    std::shared_ptr<DiscApplyState> state;
};
DiscApplyPlan PlanDiscApply(const DiscApplyJob& job);

// Writes the new set: the sheet at `outputCue` (any other name is a folder,
// made when missing, that gets the set under the disc's name) and its files
// beside it. A patch for a track gives a file per track, of which those the
// disc keeps on disk as files of their own are named where they stand; a
// patch for the merged image gives one file. Every output is checked first
// and written through a temporary file; a refusal writes nothing. The match
// line is the first note. The patched part passes through `filter` (a
// disc's sector checks kept), given the places the plan found. A plan
// whose check failed is refused unless `ignoreChecksum`. Never throws.
ApplyOutcome ExecuteDiscApply(const DiscApplyPlan& plan, const std::string& outputCue, bool ignoreChecksum,
                              const ResultFilter& filter = {}, const WorkProgress& progress = {});

}  // namespace quibo

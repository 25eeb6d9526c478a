// SPDX-License-Identifier: MIT
// The one rule that says which part of a disc a patch is for, from how its
// checks found each track and the merged image: the same for a cue set of
// either form, a set in an archive and a CHD image.
#include "patch/disc_apply.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

using S = FileStanding;

// Three tracks and the merged image, standing as given.
std::vector<DiscCandidate> Disc(S t1, S t2, S t3, S whole, bool outgrown1 = false) {
    std::vector<DiscCandidate> c;
    const S standings[] = {t1, t2, t3};
    const auto add = [&](TrackRun run, bool merged, std::string label, S standing) {
        DiscCandidate candidate;
        candidate.run = run;
        candidate.whole = merged;
        candidate.label = std::move(label);
        candidate.standing = standing;
        c.push_back(std::move(candidate));
    };
    for (int n = 1; n <= 3; ++n) add({n, n}, false, "track " + std::to_string(n), standings[n - 1]);
    c[0].outgrown = outgrown1;
    add({1, 3}, true, "the merged image", whole);
    return c;
}

TEST(DiscChoice, TheTrackBeforeTheMergedImageAndNoGuessAmongLikes) {
    const S W = S::WrongFile, P = S::Source, U = S::Unchecked, O = S::Output;
    const struct {
        const char* what;
        std::vector<DiscCandidate> candidates;
        bool oneFile;
        std::optional<std::size_t> chosen;
        const char* word;
        bool mergedToo;
        const char* problem;  // the start of the refusal's words after the patch's name
    } cases[] = {
        {"a track alone", Disc(W, P, W, W), false, 1, "Matched", false, ""},
        {"the merged image alone", Disc(W, W, W, P), false, 3, "Matched", false, ""},
        {"a track and the merged image: the track", Disc(P, W, W, P), false, 0, "Matched", true, ""},
        {"a track it writes past the end of: the merged image", Disc(P, W, W, P, true), false, 3, "Matched", false, ""},
        {"two tracks alike", Disc(W, P, P, W), false, std::nullopt, "", false, " passes the checks of track 2 and track 3"},
        {"nothing to tell, one file", Disc(U, U, U, U), true, 3, "Unchecked", false, ""},
        {"nothing to tell, a file per track", Disc(U, U, U, U), false, std::nullopt, "", false,
         " carries nothing to tell which track"},
        {"already patched", Disc(W, O, W, W), false, std::nullopt, "", false, ""},
        {"for nothing on the disc", Disc(W, W, W, W), false, std::nullopt, "", false, " is not for any track"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DiscChoice choice = ChooseDiscCandidate(c.candidates, c.oneFile, "g.cue", "p");
        EXPECT_EQ(choice.chosen, c.chosen);
        if (c.chosen) {
            EXPECT_EQ(choice.word, c.word);
            EXPECT_EQ(choice.mergedToo, c.mergedToo);
        } else {
            EXPECT_NE(choice.problem.find(c.problem), std::string::npos) << choice.problem;
            // The closing sentence is the front's to add where the refusal is shown.
            EXPECT_EQ(choice.problem.find(NOTHING_WRITTEN_TEXT), std::string::npos) << choice.problem;
        }
    }
    EXPECT_EQ(ChooseDiscCandidate(Disc(W, O, W, W), false, "g.cue", "p").problem,
              "\"g.cue\": track 2 is already what \"p\" makes.");
}

}  // namespace
}  // namespace quibo

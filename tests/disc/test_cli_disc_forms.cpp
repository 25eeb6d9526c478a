// SPDX-License-Identifier: MIT
// quibo-cli apply on one disc kept four ways (a CHD image, a set of one BIN
// file, a set of a file per track, that set inside a zip): a patch made for
// track 1 and one made for the merged image (xdelta3's, make.sh) are each
// found by the same rule in every form, applied through the form they were
// made for, and give xdelta3's bytes.
#include "chd_fixtures.h"
#include "support/archive_fixtures.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::ChdFixture;
using test::ExpectedSha1;
using test::ReadFile;
using test::Sha1Text;
using test::TempFolder;

test::ProgramResult Cli(const std::vector<std::string>& arguments) { return test::RunProgram(QUIBO_CLI, arguments); }

constexpr const char* TRACK_FILES[] = {"disc (Track 1).bin", "disc (Track 2).bin", "disc (Track 3).bin"};

struct Forms {
    std::string chd, oneFile, perTrack, zipped;
};

// The CHD's disc as chdman extracts it, split into a file per track, and zipped.
Forms MakeForms(const TempFolder& folder) {
    Forms forms;
    forms.chd = ChdFixture("disc_cdzl.chd");
    forms.oneFile = folder.File("one/disc.cue");
    EXPECT_EQ(Cli({"chd", "extract", forms.chd, "--output", forms.oneFile}).exitCode, 0);
    EXPECT_EQ(Cli({"cue", "split", forms.oneFile, "--output", folder.File("split")}).exitCode, 0);
    forms.perTrack = folder.File("split/disc.cue");
    std::vector<test::Member> members{{"disc/disc.cue", ReadFile(forms.perTrack)}};
    for (const char* name : TRACK_FILES) members.push_back({std::string("disc/") + name, ReadFile(folder.File(std::string("split/") + name))});
    forms.zipped = folder.Write("disc.zip", test::ArchiveOf(test::ArchiveType::Zip, members));
    return forms;
}

TEST(CliDiscForms, ATrackPatchAndAMergedPatchAreFoundAlikeInEveryForm) {
    TempFolder folder;
    const Forms forms = MakeForms(folder);
    const std::string split = folder.File("split/");
    const struct {
        const char* form;
        std::string disc;
        std::string trackLine;  // the match line of the track patch
    } cases[] = {
        {"a CHD image", forms.chd, "Matched: for track 1\n"},
        {"one BIN file", forms.oneFile, "Matched: for track 1\n"},
        {"a file per track", forms.perTrack, "Matched: for track 1 (\"disc (Track 1).bin\")\n"},
        {"a file per track in a zip", forms.zipped, "Matched: for track 1 (\"disc (Track 1).bin\")\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        const std::string out = folder.File("out" + std::to_string(++n));
        // Track 1's patch passes the merged image's first check too: the track is taken, and that said.
        const auto track = Cli({"apply", ChdFixture("track1.xdelta"), c.disc, "--output", out + "/hack.cue"});
        ASSERT_EQ(track.exitCode, 0) << track.err;
        EXPECT_NE(track.out.find(c.trackLine + "The patch passes the checks for the merged image as well; --merged "
                                 "applies it to that instead.\n"),
                  std::string::npos)
            << track.out;
        EXPECT_EQ(Sha1Text(ReadFile(out + "/hack (Track 1).bin")), ExpectedSha1("track1.xdelta"));
        // The other tracks: written beside it, or named where they stand.
        const std::string sheet = ReadFile(out + "/hack.cue");
        if (c.disc == forms.perTrack) {
            EXPECT_NE(sheet.find("FILE \"../split/disc (Track 2).bin\" BINARY"), std::string::npos) << sheet;
        } else {
            EXPECT_EQ(ReadFile(out + "/hack (Track 2).bin"), ReadFile(split + TRACK_FILES[1]));
            EXPECT_EQ(ReadFile(out + "/hack (Track 3).bin"), ReadFile(split + TRACK_FILES[2]));
            std::string expected = ReadFile(forms.perTrack);
            for (std::size_t at; (at = expected.find("\"disc (")) != std::string::npos;) expected.replace(at, 7, "\"hack (");
            EXPECT_EQ(sheet, expected);
        }

        // The facts say the same before anything is written, with the sectors the patch writes.
        const auto facts = Cli({"show", ChdFixture("track1.xdelta"), "--against", c.disc});
        EXPECT_EQ(facts.exitCode, 0) << facts.err;
        EXPECT_NE(facts.out.find(": " + c.trackLine.substr(9)), std::string::npos) << facts.out;
        EXPECT_NE(facts.out.find("\nSectors: the patch writes 3 sectors of the disc image; a fix after applying sets "
                                 "the checks of the 3 that hold now.\n"),
                  std::string::npos)
            << facts.out;

        // The merged image's patch reads past track 1: it can only be for the merged image.
        const auto merged = Cli({"apply", ChdFixture("disc.xdelta"), c.disc, "--output", out + "/m/whole.cue"});
        ASSERT_EQ(merged.exitCode, 0) << merged.err;
        EXPECT_NE(merged.out.find("Matched: for the merged image\n"), std::string::npos) << merged.out;
        EXPECT_EQ(merged.out.find("as well"), std::string::npos) << merged.out;
        EXPECT_EQ(Sha1Text(ReadFile(out + "/m/whole.bin")), ExpectedSha1("disc.xdelta"));
        EXPECT_NE(ReadFile(out + "/m/whole.cue").find("FILE \"whole.bin\" BINARY"), std::string::npos);
    }
    // Asked to, the merged image would take the track's patch, which makes
    // a file too short to hold tracks 2 and 3: refused before anything is written.
    const auto asked = Cli({"apply", ChdFixture("track1.xdelta"), forms.perTrack, "--merged", "--output", folder.File("asked.cue")});
    EXPECT_EQ(asked.exitCode, 1);
    EXPECT_NE(asked.err.find("makes 112,896 bytes of the 254,016 of the merged image, which end before its track 3 "
                             "starts: it is not a patch for the merged image. Nothing was written."),
              std::string::npos)
        << asked.err;
    EXPECT_FALSE(std::filesystem::exists(folder.File("asked.cue")));
}

TEST(CliDiscForms, ASetInAnArchiveIsReadAsASetAndItsMissingFileNamed) {
    TempFolder folder;
    const Forms forms = MakeForms(folder);
    const std::string cue = ReadFile(forms.perTrack);
    const std::string zip = folder.Write(
        "short.zip", test::ArchiveOf(test::ArchiveType::Zip, {{"disc.cue", cue}, {"DISC (TRACK 1).BIN", ReadFile(folder.File("split/disc (Track 1).bin"))},
                                                              {"disc (Track 2).bin", ReadFile(folder.File("split/disc (Track 2).bin"))}}));
    const auto refused = Cli({"apply", ChdFixture("track1.xdelta"), zip, "--output", folder.File("x.cue")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find(zip + "//disc.cue\" names the file \"disc (Track 3).bin\", which is not in \"" + zip + "\"."),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(folder.File("x.cue")));
    // Named as ARCHIVE//NAME.cue, the set inside is taken too (a name in another case found as on disk).
    const std::string whole = folder.Write(
        "whole.zip", test::ArchiveOf(test::ArchiveType::Zip, {{"disc.cue", cue}, {"DISC (TRACK 1).BIN", ReadFile(folder.File("split/disc (Track 1).bin"))},
                                                              {"disc (Track 2).bin", ReadFile(folder.File("split/disc (Track 2).bin"))},
                                                              {"disc (Track 3).bin", ReadFile(folder.File("split/disc (Track 3).bin"))}}));
    const auto applied = Cli({"apply", ChdFixture("track1.xdelta"), whole + "//disc.cue", "--output", folder.File("y.cue")});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_EQ(Sha1Text(ReadFile(folder.File("y (Track 1).bin"))), ExpectedSha1("track1.xdelta"));
}

}  // namespace
}  // namespace quibo

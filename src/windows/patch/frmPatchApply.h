// SPDX-License-Identifier: MIT
// frmPatchApply: the patch applier window; picks a patch of any kind and a
// target (either may be read out of an archive), and writes a .qpt patch's
// bytes into the target in place or any other kind's result to a
// file the user names.
#pragma once

#include "formats/patch_kind.h"
#include "patch/after_apply.h"
#include "patch/any_patch.h"
#include "patch/apply_plan.h"
#include "patch/disc_apply.h"
#include "platform/BackgroundJob.h"
#include "platform/CommonDialog.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QListWidget;
class QPushButton;
class QScrollArea;

namespace quibo {

class Dialogs;
class FileWatch;
class MemberFile;
class WindowHost;

inline constexpr char NO_PATCH_LOADED_TEXT[] = "No patch is loaded. Choose a patch file with the button beside \"Patch:\" first.";
inline constexpr char NO_TARGET_CHOSEN_TEXT[] = "No target file is chosen. Choose the file to patch with the button beside \"File:\" first.";
// Asked when the file chosen for the patched result exists; %1 is its path.
inline constexpr char REPLACE_OUTPUT_TEXT[] = "\"%1\" already exists. Replace it with the patched file?";
// The label of the progress shown while a patch is built.
inline constexpr char APPLYING_TEXT[] = "Applying the patch...";
// The label of the progress shown while a Quibo patch is read.
inline constexpr char READING_PATCH_TEXT[] = "Reading the patch...";
// The label of the progress shown while the file to patch is read out of its archive.
inline constexpr char READING_MEMBER_TEXT[] = "Reading the file out of the archive...";
// A Quibo patch writes into its file in place, and nothing is written into an
// archive: refused when applied, and said by the match line when both are
// chosen. %1 is the member as ARCHIVE//MEMBER, %2 the archive.
inline constexpr char QPT_INTO_ARCHIVE_TEXT[] =
    "\"%1\" is inside an archive, and a Quibo patch writes into the file it is applied to: take the file out of "
    "\"%2\" first, then apply the patch to it.";
inline constexpr char QPT_ARCHIVE_MATCH_TEXT[] =
    "A Quibo patch writes into the file it is applied to, and Quibo writes nothing into an archive: take \"%1\" "
    "out of \"%2\" first.";
// The two options below the Apply button: both unticked whenever the window
// opens, unless the third asks for them to be kept as they were last set.
inline constexpr char FIX_CHECKSUMS_CAPTION[] = "&Fix the console's checksums after applying";
inline constexpr char FIX_CHECKSUMS_TIP[] =
    "When the patched file is an image of a console Quibo knows (Game Boy, GBA, DS, N64, Mega Drive, Master System, "
    "SNES), set the checksums its system carries";
inline constexpr char APPLY_ANYWAY_CAPTION[] = "Apply &even if the checks fail";
inline constexpr char APPLY_ANYWAY_TIP[] =
    "A size or checksum that does not match is shown, then you are asked whether to apply all the same";
inline constexpr char KEEP_OPTIONS_CAPTION[] = "Remember these &options for next time";
inline constexpr char KEEP_OPTIONS_TIP[] =
    "The applier opens with the two options above as you leave them; unticked, it opens with both unticked";
// The settings that keep them: whether to, and each option as it was last set.
inline constexpr char KEEP_OPTIONS_KEY[] = "PatchApply/RememberOptions";
inline constexpr char FIX_CHECKSUMS_KEY[] = "PatchApply/FixChecksums";
inline constexpr char APPLY_ANYWAY_KEY[] = "PatchApply/ApplyAnyway";
// The option shown for a raw disc image (a .bin of whole raw sectors, a .cue,
// a CHD), below those the applier remembers: unticked whenever it opens.
inline constexpr char FIX_SECTOR_CHECKS_CAPTION[] = "Fix the disc's &sector checks after applying";
inline constexpr char FIX_SECTOR_CHECKS_TIP[] =
    "Of the sectors the patch changes, set the sync, EDC and ECC again of those whose checks held before; a sector "
    "that was wrong before (a copy protection's) stays as the patch left it";
// A .cue or a CHD chosen as the file is patched into a new set, whose cue sheet the user names.
inline constexpr char NEW_SET_FILTER[] = "Cue Sheets (*.cue)|*.cue|All Files (*.*)|*.*";
// Under the match line when a track was taken and the merged image passed the same checks.
inline constexpr char MERGED_TOO_TEXT[] =
    "The patch passes the checks for the merged image as well; the track is patched unless \"Track:\" names the "
    "merged image.";
// The row shown below File: while the file is a disc: which part of it the
// patch is applied to, its checks' choice first.
inline constexpr char TRACK_CAPTION[] = "Track:";
inline constexpr char TRACK_TIP[] =
    "Which track of the disc, or the disc read as one image, the patch is applied to; the first choice lets the "
    "patch's checks find it";
inline constexpr char BY_THE_CHECKS_TEXT[] = "As the checks find it";
inline constexpr char TRACK_ITEM_TEXT[] = "Track %1";  // %1 is the track's number
inline constexpr char MERGED_ITEM_TEXT[] = "The merged image";
// How the match line tells the user to name the part when the checks cannot tell, in place of quibo-cli's options.
inline constexpr char CHOOSE_TRACK_WORDS[] = "choose the one it is for beside \"Track:\"";
inline constexpr char CHOOSE_PART_WORDS[] = "choose it beside \"Track:\"";
inline constexpr char DISC_STACK_TEXT[] =
    "Patches in a row are applied to one file, and a .cue or a CHD is a disc set: apply the patches to the disc one "
    "at a time.";
// Asked after a failed check's message when "Apply even if the checks fail" is ticked.
inline constexpr char APPLY_ANYWAY_QUESTION[] =
    "The file did not pass the patch's checks (see the message before). Apply the patch all the same?";

// The facts section below the controls.
inline constexpr char NO_FACTS_TEXT[] = "Choose a patch to see what it needs and makes.";
inline constexpr char CHOOSE_FILE_FOR_MATCH_TEXT[] = "Choose the file to patch to see whether it is the right one.";
inline constexpr char CHECKING_FILE_TEXT[] = "Checking the file...";

// Beside the match line, for a file that is the patch's in another form: the
// patch applied to the converted copy, the result written as a new file.
inline constexpr char CONVERTED_COPY_OFFER_TEXT[] = "Apply to the &converted copy";
// Beside File:, the search of the user's folders for the file the patch is for.
inline constexpr char FIND_SOURCE_CAPTION[] = "F&ind...";
inline constexpr char FIND_SOURCE_TIP[] =
    "Look in a folder, its folders and the archives in them for the file this patch is for, in any form";
inline constexpr char FINDING_SOURCE_TEXT[] = "Looking for the file the patch is for...";
// Said when the search finds nothing; %1 is the folder.
inline constexpr char NOTHING_FOUND_TEXT[] =
    "Nothing in \"%1\" is the file this patch is for, in any form Quibo tries.";
// The converted copy takes the chosen patch alone.
inline constexpr char CONVERTED_COPY_ALONE_TEXT[] =
    "The patches of the list are applied to the file as it is: remove them to apply the chosen patch to the "
    "converted copy.";
// Above the readme of the archive the patch came out of; %1 is the readme's name in it.
inline constexpr char README_CAPTION[] = "From %1:";
inline constexpr char README_BUTTON_CAPTION[] = "Read &Me...";
inline constexpr char README_BUTTON_TIP[] = "Every readme of the archive, and the other patches in it";

// The list of patches applied after the chosen one, in order. Its caption
// takes the keyboard to the list.
inline constexpr char THEN_APPLY_CAPTION[] = "&Then apply, in order (drop patches here):";
inline constexpr char ADD_PATCH_CAPTION[] = "&Add...";
inline constexpr char REMOVE_PATCH_CAPTION[] = "&Remove";
inline constexpr char UP_PATCH_CAPTION[] = "&Up";
inline constexpr char DOWN_PATCH_CAPTION[] = "&Down";
// Asked before the result of a stack is given a name, when two of its patches
// change the same bytes; %1 lists them, %2 the checksums both set (which the
// fix computes again) after an empty line, or is empty.
inline constexpr char OVERLAPS_QUESTION[] =
    "Some bytes are changed by two of the patches; the later patch wins:\n\n%1%2\n\nApply the patches all the same?";
// Follows "Applied!": the file written, where its folder can be shown; %1 is its path.
inline constexpr char PATCHED_FILE_TEXT[] = "The patched file is \"%1\".";
// When the desktop has no file manager that shows the folder %1.
inline constexpr char NO_FILE_MANAGER_TEXT[] = "\"%1\" could not be shown: no file manager opened it.";
// In the facts when the loaded patch changed on disk and cannot be read now; %1 says why.
inline constexpr char PATCH_CHANGED_TEXT[] =
    "The patch changed on disk and cannot be used as it is now: %1 Choose it again once it is whole.";
// Said when the user cancels an apply while it runs.
inline constexpr char CANCELLED_TEXT[] = "Cancelled: nothing was written.";
inline constexpr char APPLYING_STACK_TEXT[] = "Applying the patches...";

class PatchStrip;

class frmPatchApply : public QWidget {
    Q_OBJECT
public:
    // With `host`, an archive chosen as the patch opens the member chooser (with its Read Me button), and
    // so does an archive of several files to patch chosen as the file; without, such a file is refused.
    explicit frmPatchApply(Dialogs& dialogs, QWidget* parent = nullptr, WindowHost* host = nullptr);
    ~frmPatchApply() override;

    // Reads the patch at `path` into the two lists. A patch that cannot be read
    // is reported, and the previously loaded patch stays. Returns whether it loaded;
    // a loaded one starts with its checks' choice of a disc's part.
    bool LoadFileData(const QString& path);

    // The patch or the target chosen another way than with the buttons (dropped,
    // or named when Quibo starts); each does what its button does after the dialog.
    void ChoosePatch(const QString& path);
    void ChooseTarget(const QString& path);

    // Whether the match line is still being worked out (for tests and the look of the window).
    bool MatchPending() const { return matchPending_; }


protected:
    void showEvent(QShowEvent* event) override;

private:
    // Sets a line of the facts section; an empty one takes no room. The section is fitted again.
    void ShowFact(QLabel* label, const QString& text);
    // Shows the buttons under the match line that it offers (applying behind
    // a copier header, applying to the converted copy), and hides the others.
    void OfferMatchActions(bool behindHeader, bool convertedCopy);
    // The facts section as tall as its lines, within what the screen leaves
    // of the window, scrolling beyond; the window's height follows.
    void FitFactsSection();
    // Applies the loaded patch of a kind other than .qpt (to a disc, any
    // patch): asks where to write the result (a disc's new set: its sheet),
    // then builds, checks and writes it with progress and Cancel.
    void ApplyBytePatchToFile();
    // The loaded .qpt patch written into the file in place.
    void ApplyQuiboPatchToFile();
    // The plan of the loaded patch and the file chosen: the match line's, or
    // one made now (the match line still at work, or behind the header);
    // nothing when the user cancelled.
    std::shared_ptr<ApplyPlan> PlanForApply(bool behindHeader);
    // What an apply runs besides the patch: the checksums fixed when asked.
    ApplyRun RunOptions(bool ignoreChecksum) const;
    // With "Apply even if the checks fail" ticked: shows the failed check and
    // asks whether to go on (No is the default). Unticked: only shows it.
    bool GoOnAfterFailedCheck(const Refusal& failure);
    // "Applied!" and what else the apply or the steps after it have to say.
    void ShowApplied(const ApplyOutcome& outcome);

    void cmdPatch_Click();
    void cmdFile_Click();
    void cmdApply_Click();
    // A dropped file: a patch (by its content), or an archive holding one, is the patch; anything else the target.
    void Window_Drop(const QString& path);
    void PatchChosen();
    void TargetChosen();
    // The part of the disc chosen beside Track:, as a request names it.
    ApplyRequest::Disc ChosenDiscPart() const;
    // The choices beside Track: for a disc of the tracks `numbers` (none
    // known yet: the checks' and the merged image's only), the one chosen
    // kept when it is still there.
    void ListDiscParts(const std::vector<int>& numbers);
    // The file to patch at `path`: a plain file, an archive's one file to
    // patch, or ARCHIVE//MEMBER, read into memory. A refusal is reported and
    // the file chosen before stays.
    void LoadTarget(const std::string& path);
    // Reads the patch at `path` as LoadFileData does, with the problem given
    // back in `problem` rather than shown, when it is given.
    bool ReadPatchInto(const QString& path, QString* problem);
    // The chosen patch or file changed on disk: read again and matched again.
    void PatchFile_Change();
    void TargetFile_Change();
    // The first readme of the archive the loaded patch came out of, in the
    // facts section with the Read Me button; hidden for a plain patch.
    void ShowArchiveReadme();
    void cmdReadMe_Click();
    // The path the file to patch is read by (a member's memory file), and its size.
    QString TargetPath() const;
    std::uint64_t TargetSize() const;
    // Works out the match line off the user-interface thread when a patch and a file are both chosen.
    void StartMatch();
    void ShowResultPreview();
    void ShowStrip();
    // A member ("ARCHIVE//MEMBER") the chooser gave: read into memory and loaded as the patch.
    void LoadPatchMember(const std::string& memberPath);
    // `text` for the user: the memory paths of the members loaded named as ARCHIVE//MEMBER.
    QString NamedText(std::string text) const;
    // The list of further patches: each a patch, an archive (its one patch,
    // or those the user picks of several) or ARCHIVE//MEMBER.
    void AddPatches(const QStringList& paths);
    // A patch, an archive's one patch or ARCHIVE//MEMBER added to the list, or refused with a message.
    void AddPatch(const std::string& path);
    void MovePatch(int by);
    // Applies the chosen patch and then those of the list, each to what the one before made.
    void ApplyStackToFile();
    // Tells the user that a cancelled apply wrote nothing.
    void SayCancelled();
    // The two options as the settings keep them, when they are kept; and kept as they are now.
    void RestoreOptions();
    void KeepOptions();
    // Where the result goes: asked with the save dialog (on `preset`, or the
    // patch's name beside the file; for a disc, the new set's sheet), a
    // replaced file confirmed, an archive a file came out of refused. Empty:
    // the user gave up.
    QString AskOutputPath(const std::string& preset = {});
    // Executes the plan with progress and Cancel, the wait cursor showing.
    ApplyOutcome ExecuteWithProgress(ApplyPlan& plan, bool ignoreChecksum);
    // "Applied!" and its notes, the refusal, or that a cancel wrote nothing.
    void SayHowItEnded(const ApplyOutcome& outcome);
    // The chosen patch applied to the converted copy of the file the match line found it to be.
    void ApplyToConvertedCopy();
    // Looks for the patch's file in a folder the user picks, and offers what was found.
    void cmdFind_Click();

    Dialogs& dialogs_;
    CommonDialog dPatch;
    CommonDialog dFile;
    CommonDialog dOutput;  // where the result of a patch other than a .qpt goes
    QLabel* Label1;
    QLabel* lblPatch;
    QPushButton* cmdPatch;
    QLabel* Label2;
    QLabel* lblFile;
    QPushButton* cmdFile;
    QPushButton* cmdFind;
    QLabel* lblTrack;      // shown, with the choice beside it, while the file is a disc
    QComboBox* cboTrack;   // each item's data: 0 the checks' choice, -1 the merged image, else a track's number
    QPushButton* cmdApply;
    QCheckBox* chkFixChecksums;
    QCheckBox* chkApplyAnyway;
    QCheckBox* chkKeepOptions;
    QCheckBox* chkFixSectorChecks;  // shown while the file is a raw disc image
    // What the patch needs and makes, and whether the file is the one.
    QScrollArea* scrFacts;
    QLabel* lblFacts;
    QLabel* lblReadMe;
    QPlainTextEdit* txtReadMe;
    QPushButton* cmdReadMe;
    QLabel* lblMatch;
    // What the result will be: its system, what the fix will set, its RA hash.
    QLabel* lblResult;
    std::optional<ResultPreview> resultPreview_;
    std::string sectorsText_;  // for a raw disc image: the sectors the patch writes, shown in the result's place
    PatchStrip* picWrites;
    QPushButton* cmdBehindHeader;  // shown when the match line offers to apply behind a copier header
    QPushButton* cmdConvertedCopy;  // on when the match line found the file to be the patch's in another form
    QHBoxLayout* matchActions;     // the buttons under the match line
    bool behindHeader_ = false;    // the apply under way goes behind the header
    QLabel* lblThen;
    QListWidget* lstPatches;
    QPushButton* cmdAddPatch;
    QPushButton* cmdRemovePatch;
    QPushButton* cmdUpPatch;
    QPushButton* cmdDownPatch;
    CommonDialog dMore;  // for the patches added to the list
    WindowHost* host_ = nullptr;
    FileWatch* patchWatch_;   // the loaded patch, or the archive it came out of
    FileWatch* targetWatch_;  // the file to patch, or the archive it comes out of
    // The loaded patch and the file to patch, when they came out of an archive:
    // shared with the match line's thread, which may outlive a choice.
    std::shared_ptr<MemberFile> patchMember_;
    std::string patchArchive_, patchMemberName_, patchShown_;  // patchShown_: the patch as ARCHIVE//MEMBER
    std::shared_ptr<MemberFile> targetMember_;
    std::string targetArchive_, targetMemberName_, targetShown_;
    std::uint64_t targetMemberSize_ = 0;
    // What dFile held for the file to patch now chosen (an archive's path for its member).
    QString chosenTarget_;
    // The patches of the list, in its order.
    struct MorePatch {
        std::string readPath;  // the path it is read by: the file, or its member's memory file
        std::string name;      // its file's name, as the overlaps name it
        std::shared_ptr<MemberFile> member;  // when it came out of an archive
        ByteRanges writes;     // where it writes, when its records say
    };
    std::vector<MorePatch> more_;
    ByteRanges patchWrites_;
    bool writesFromRecords_ = false;  // else patchWrites_ are the bytes it changed in the file chosen
    unsigned matchGeneration_ = 0;  // a match line for an earlier choice is dropped
    bool matchPending_ = false;
    bool patchLoaded_ = false;
    PatchKind patchKind_ = PatchKind::Quibo;  // the loaded patch's kind
    // The path of the loaded patch; a refused choice does not change it.
    QString loadedPatchPath_;
    // The apply the match line planned for the patch and the file now chosen:
    // the Apply button executes it, without checking the file again.
    std::shared_ptr<ApplyPlan> plan_;
    // The file is a disc (a .cue or a CHD), planned as one and patched into a new set.
    bool targetIsDisc_ = false;
    // The match line's work; last, so that it ends before anything it reports to.
    BackgroundJob matchJob_;
};

}  // namespace quibo

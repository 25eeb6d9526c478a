// SPDX-License-Identifier: MIT
// The patch applier with a disc: the option that keeps the sector checks,
// shown for raw disc images only, and a .cue chosen as the file, matched and
// patched into a new set where the user names its sheet, as quibo-cli does;
// the part a patch cannot tell chosen beside Track:.
#include "disc/sector_checks.h"
#include "disc_fixtures.h"
#include "formats/bps.h"
#include "support/ScriptedDialogs.h"
#include "support/window_helpers.h"
#include "windows/patch/frmPatchApply.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::Click;
using test::Control;
using test::FaultsAt;
using test::IpsPatch;
using test::ReadFile;
using test::ScriptedDialogs;
using test::TempFolder;

class DiscApplyWindow : public ::testing::Test {
protected:
    TempFolder folder;
    ScriptedDialogs dialogs;
    frmPatchApply window{dialogs};
    void SetUp() override { window.show(); }

    void Choose(const std::string& patch, const std::string& file) {
        dialogs.ExpectOpen(patch).ExpectOpen(file);
        Click(&window, "cmdPatch");
        Click(&window, "cmdFile");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.MatchPending(); }, 10000));
    }
    QString Text(const char* name) { return Control<QLabel>(&window, name)->text(); }
};

TEST_F(DiscApplyWindow, TheSectorOptionIsShownForARawImageAndKeepsItsChecks) {
    const std::string image = folder.Write("game.bin", test::DataSectors(8, 0, 1));
    const std::string other = folder.Write("game.sfc", std::string(4096, 'x'));
    const std::string patch = folder.Write("hack.ips", IpsPatch(2 * 2352 + 700, "HACK"));
    auto* option = Control<QCheckBox>(&window, "chkFixSectorChecks");
    Choose(patch, other);
    EXPECT_FALSE(option->isVisible());
    dialogs.ExpectOpen(image);
    Click(&window, "cmdFile");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.MatchPending(); }, 10000));
    ASSERT_TRUE(option->isVisible());
    EXPECT_EQ(option->text(), FIX_SECTOR_CHECKS_CAPTION);
    EXPECT_EQ(Text("lblResult"), "Sectors: the patch writes 1 sector of the disc image; a fix after applying sets the "
                                 "checks of the 1 that hold now.");
    QTest::mouseClick(option, Qt::LeftButton, {}, QPoint(6, option->height() / 2));
    ASSERT_TRUE(option->isChecked());
    const std::string out = folder.File("out.bin");
    dialogs.ExpectSave(out).ExpectMessage();
    Click(&window, "cmdApply");
    EXPECT_NE(dialogs.LastMessage().text.indexOf("the sector checks (EDC/ECC) of 1 were set again"), -1)
        << dialogs.LastMessage().text.toStdString();
    const std::string patched = ReadFile(out);
    EXPECT_EQ(patched.substr(2 * 2352 + 700, 4), "HACK");
    EXPECT_EQ(FaultsAt(patched, 2), SECTOR_FAULT_NONE);
    // Hidden again for a file of another kind, the option asks for nothing there.
    dialogs.ExpectOpen(other);
    Click(&window, "cmdFile");
    EXPECT_FALSE(option->isVisible());
}

TEST_F(DiscApplyWindow, ACueSheetIsMatchedByTrackAndPatchedIntoANewSet) {
    const test::ThreeTrackSet files = test::WriteThreeTrackSet(folder);
    std::string hacked = files.bytes2;
    hacked.replace(5000, 4, "HACK");
    const std::string patch = folder.Write("hack.bps", *MakeBpsDelta(files.bytes2, hacked, {}));
    Choose(patch, files.cue);
    EXPECT_TRUE(Control<QCheckBox>(&window, "chkFixSectorChecks")->isVisible());
    EXPECT_EQ(Text("lblMatch"), "Matched: for track 2 (\"Game (Track 2).bin\")");
    const auto before = test::FolderContents(folder.Path());
    // Asked where the new set's sheet goes: beside the set, under the patch's name.
    const std::string sheet = folder.File("new/Hack.cue");
    dialogs.ExpectSave(sheet).ExpectMessage();
    Click(&window, "cmdApply");
    ASSERT_EQ(dialogs.FileDialogs().size(), 3u);
    EXPECT_EQ(dialogs.FileDialogs()[2].startPath, QString::fromStdString(folder.File("hack.cue")));
    EXPECT_EQ(dialogs.FileDialogs()[2].filter, "Cue Sheets (*.cue);;All Files (*)");
    EXPECT_TRUE(dialogs.LastMessage().text.startsWith("Applied!\n\nThe patched file is \"" + QString::fromStdString(sheet) +
                                                      "\".\n\nMatched: for track 2"))
        << dialogs.LastMessage().text.toStdString();
    EXPECT_EQ(ReadFile(folder.File("new/Hack (Track 2).bin")), hacked);
    EXPECT_NE(ReadFile(sheet).find("FILE \"../Game (Track 1).bin\" BINARY"), std::string::npos);
    // The set itself is as it was: only the new set's files came.
    const std::string changes = test::ChangesBetween(before, test::FolderContents(folder.Path()));
    EXPECT_EQ(changes.find("Game"), std::string::npos) << changes;

    // A patch for no part of the disc is said so, and nothing is written.
    const std::string wrong = folder.Write("wrong.bps", *MakeBpsDelta(std::string(1000, 'x'), std::string(1000, 'y'), {}));
    const auto applied = test::FolderContents(folder.Path());
    Choose(wrong, files.cue);
    EXPECT_TRUE(Text("lblMatch").contains("is not for any track of")) << Text("lblMatch").toStdString();
    dialogs.ExpectMessage();
    Click(&window, "cmdApply");
    EXPECT_EQ(dialogs.LastMessage().icon, MessageIcon::Critical);
    EXPECT_EQ(test::ChangesBetween(applied, test::FolderContents(folder.Path())), "");
}

TEST_F(DiscApplyWindow, APatchThatCannotTellIsAppliedToTheTrackChosen) {
    const test::ThreeTrackSet files = test::WriteThreeTrackSet(folder);
    const std::string patch = folder.Write("hack.ips", IpsPatch(5000, "HACK"));
    auto* parts = Control<QComboBox>(&window, "cboTrack");
    Choose(patch, files.cue);
    ASSERT_TRUE(parts->isVisible());
    EXPECT_TRUE(Control<QLabel>(&window, "lblTrack")->isVisible());
    QStringList items;
    for (int i = 0; i < parts->count(); ++i) items << parts->itemText(i);
    EXPECT_EQ(items, QStringList({"As the checks find it", "Track 1", "Track 2", "Track 3", "The merged image"}));
    // The match line names the window's choice, not quibo-cli's options.
    EXPECT_TRUE(Text("lblMatch").endsWith("it is for; choose it beside \"Track:\".")) << Text("lblMatch").toStdString();

    // Down three times from the checks' choice: track 3, planned again with it named.
    parts->setFocus();
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(parts, Qt::Key_Down);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.MatchPending(); }, 10000));
    }
    ASSERT_EQ(parts->currentText(), "Track 3");
    EXPECT_EQ(Text("lblMatch"), "Chosen: for track 3 (\"Game (Track 3).bin\")");
    const std::string sheet = folder.File("new/Hack.cue");
    dialogs.ExpectSave(sheet).ExpectMessage();
    Click(&window, "cmdApply");
    ASSERT_TRUE(dialogs.LastMessage().text.startsWith("Applied!")) << dialogs.LastMessage().text.toStdString();
    std::string hacked = files.bytes3;
    hacked.replace(5000, 4, "HACK");
    EXPECT_EQ(ReadFile(folder.File("new/Hack (Track 3).bin")), hacked);
    EXPECT_EQ(ReadFile(files.track3), files.bytes3);
    const std::string newSheet = ReadFile(sheet);
    EXPECT_NE(newSheet.find("FILE \"../Game (Track 2).bin\" BINARY"), std::string::npos) << newSheet;

    // The merged image is a choice of its own.
    QTest::keyClick(parts, Qt::Key_Down);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.MatchPending(); }, 10000));
    EXPECT_EQ(Text("lblMatch"), "Chosen: for the merged image");
    // A patch chosen anew starts with its checks' choice.
    dialogs.ExpectOpen(patch);
    Click(&window, "cmdPatch");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.MatchPending(); }, 10000));
    EXPECT_EQ(parts->currentText(), "As the checks find it");
    EXPECT_TRUE(Text("lblMatch").endsWith("choose it beside \"Track:\".")) << Text("lblMatch").toStdString();

    // A cartridge image has no tracks: the row is hidden, and another disc starts with the checks' choice.
    const std::string cartridge = folder.Write("game.sfc", std::string(8192, 'x'));
    dialogs.ExpectOpen(cartridge);
    Click(&window, "cmdFile");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.MatchPending(); }, 10000));
    EXPECT_FALSE(parts->isVisible());
    EXPECT_FALSE(Control<QLabel>(&window, "lblTrack")->isVisible());
    dialogs.ExpectOpen(files.cue);
    Click(&window, "cmdFile");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.MatchPending(); }, 10000));
    EXPECT_EQ(parts->currentText(), "As the checks find it");
}

}  // namespace
}  // namespace quibo

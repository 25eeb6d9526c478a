// SPDX-License-Identifier: MIT
// The patch applier window, driven as a user would with scripted dialogs.
#include "patch/frmPatchApply.h"
#include "patch/patch_apply.h"
#include "patch/patch_format.h"
#include "support/ScriptedDialogs.h"
#include "support/temp_folder.h"
#include "support/window_helpers.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::Click;
using test::Control;
using test::ReadFile;
using test::ScriptedDialogs;
using test::TempFolder;

std::string MakePatch(const TempFolder& folder, const char* name, std::vector<PatchEntry> entries,
                      bool protectedByPassword = false) {
    PatchDocument doc;
    doc.Name = "test";
    doc.PasswordProtected = protectedByPassword;
    doc.Password = "secret";
    for (const auto& entry : entries) AppendEntry(doc, entry);
    const std::string path = folder.File(name);
    WritePatchFile(path, BuildPatchText(doc));
    return path;
}

QString LabelText(QWidget* window, const char* name) { return Control<QLabel>(window, name)->text(); }

class PatchApplyWindow : public ::testing::Test {
protected:
    TempFolder folder;
    ScriptedDialogs dialogs;
    frmPatchApply window{dialogs};
    void SetUp() override { window.show(); }
};

TEST_F(PatchApplyWindow, StartsWithItsCaptionAndLabels) {
    EXPECT_EQ(window.windowTitle(), "Patch Apply");
    EXPECT_EQ(LabelText(&window, "Label1"), "Patch:");
    EXPECT_EQ(LabelText(&window, "Label2"), "File:");
    EXPECT_EQ(LabelText(&window, "lblPatch"), "Load a patch....");
    EXPECT_EQ(LabelText(&window, "lblFile"), "Load a target file....");
    EXPECT_EQ(Control<QAbstractButton>(&window, "cmdApply")->text(), "Apply Patch");
}

TEST_F(PatchApplyWindow, AppliesAProtectedPatchWithoutAskingAndSaysApplied) {
    const std::string patch = MakePatch(folder, "p.qpt", {{"&H1", "255", "a"}, {"&H3", "&H41", "b"}}, true);
    const std::string target = folder.Write("game.bin", "xyz!");
    dialogs.ExpectOpen(patch).ExpectOpen(target).ExpectMessage();
    Click(&window, "cmdPatch");
    Click(&window, "cmdFile");
    Click(&window, "cmdApply");
    EXPECT_EQ(ReadFile(target), "\xFFyA!");
    EXPECT_EQ(LabelText(&window, "lblPatch"), QString::fromStdString(patch));
    EXPECT_EQ(LabelText(&window, "lblFile"), QString::fromStdString(target));
    const auto message = dialogs.LastMessage();
    EXPECT_EQ(message.text, "Applied!");
    EXPECT_EQ(message.caption, "Quibo - 1st Release");
    EXPECT_EQ(message.icon, MessageIcon::None);
    EXPECT_EQ(dialogs.FileDialogs()[0].filter, "Quibo Patch Files (*.qpt);;All Files (*)");
    EXPECT_EQ(dialogs.FileDialogs()[1].filter, "All Files (*)");
}

TEST_F(PatchApplyWindow, ApplyBeforeChoosingRefusesWithAMessage) {
    const std::string target = folder.Write("game.bin", "abc");
    dialogs.ExpectMessage();
    Click(&window, "cmdApply");
    EXPECT_EQ(dialogs.LastMessage().text, NO_PATCH_LOADED_TEXT);
    EXPECT_EQ(dialogs.LastMessage().icon, MessageIcon::Critical);

    dialogs.ExpectOpen(MakePatch(folder, "p.qpt", {{"&H1", "1", ""}})).ExpectMessage();
    Click(&window, "cmdPatch");
    Click(&window, "cmdApply");
    EXPECT_EQ(dialogs.LastMessage().text, NO_TARGET_CHOSEN_TEXT);
    EXPECT_EQ(ReadFile(target), "abc");
}

TEST_F(PatchApplyWindow, AnUnreadablePatchKeepsTheOneLoadedBefore) {
    const std::string good = MakePatch(folder, "good.qpt", {{"&H1", "66", ""}});
    const std::string junk = folder.Write("junk.qpt", "not a patch at all");
    const std::string target = folder.Write("game.bin", "abc");
    dialogs.ExpectOpen(good).ExpectOpen(junk).ExpectMessage().ExpectOpen(folder.File("gone.qpt")).ExpectMessage();
    Click(&window, "cmdPatch");
    Click(&window, "cmdPatch");
    EXPECT_TRUE(dialogs.LastMessage().text.contains(QString::fromStdString(junk)));
    EXPECT_TRUE(dialogs.LastMessage().text.contains("1 of the 10 fields"));
    Click(&window, "cmdPatch");
    EXPECT_TRUE(dialogs.LastMessage().text.contains("gone.qpt"));
    EXPECT_EQ(LabelText(&window, "lblPatch"), QString::fromStdString(good));

    dialogs.ExpectOpen(target).ExpectMessage();
    Click(&window, "cmdFile");
    Click(&window, "cmdApply");
    EXPECT_EQ(dialogs.LastMessage().text, "Applied!");
    EXPECT_EQ(ReadFile(target), "Bbc");
}

TEST_F(PatchApplyWindow, ACancelledDialogChangesNothing) {
    const std::string patch = MakePatch(folder, "p.qpt", {{"&H1", "90", ""}});
    const std::string target = folder.Write("game.bin", "abc");
    dialogs.ExpectOpen(patch).ExpectOpen(target).ExpectOpen(QString()).ExpectOpen(QString()).ExpectMessage();
    Click(&window, "cmdPatch");
    Click(&window, "cmdFile");
    Click(&window, "cmdPatch");
    Click(&window, "cmdFile");
    EXPECT_EQ(LabelText(&window, "lblPatch"), QString::fromStdString(patch));
    EXPECT_EQ(LabelText(&window, "lblFile"), QString::fromStdString(target));
    Click(&window, "cmdApply");
    EXPECT_EQ(ReadFile(target), "Zbc");
}

TEST_F(PatchApplyWindow, ARefusedEntryIsNamedAndTheTargetIsUntouched) {
    const std::string patch = MakePatch(folder, "p.qpt", {{"&H1", "1", ""}, {"&HZZ", "2", ""}});
    const std::string target = folder.Write("game.bin", "abc");
    dialogs.ExpectOpen(patch).ExpectOpen(target).ExpectMessage();
    Click(&window, "cmdPatch");
    Click(&window, "cmdFile");
    Click(&window, "cmdApply");
    const auto message = dialogs.LastMessage();
    EXPECT_TRUE(message.text.startsWith("Entry 2 of the patch (offset \"&HZZ\"")) << message.text.toStdString();
    EXPECT_EQ(message.icon, MessageIcon::Critical);
    EXPECT_EQ(ReadFile(target), "abc");
}

TEST_F(PatchApplyWindow, ATargetRemovedAfterChoosingIsReportedNotApplied) {
    const std::string patch = MakePatch(folder, "p.qpt", {{"&H1", "1", ""}});
    const std::string target = folder.Write("game.bin", "abc");
    dialogs.ExpectOpen(patch).ExpectOpen(target).ExpectMessage();
    Click(&window, "cmdPatch");
    Click(&window, "cmdFile");
    std::filesystem::remove(target);
    Click(&window, "cmdApply");
    EXPECT_TRUE(dialogs.LastMessage().text.contains(QString::fromStdString(target)));
    EXPECT_NE(dialogs.LastMessage().text, "Applied!");
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace quibo

namespace quibo {
namespace {

TEST_F(PatchApplyWindow, ADroppedPatchIsThePatchAndAnyOtherFileTheTargetByContent) {
    // Named like an image, read as a patch: the content decides.
    const std::string patch = MakePatch(folder, "hack.nes", {{"&H2", "66", "b"}});
    const std::string target = folder.Write("game.qpt", "abc");
    ASSERT_TRUE(test::DropFile(&window, patch));
    ASSERT_TRUE(test::DropFile(Control<QLabel>(&window, "lblFile"), target));
    EXPECT_EQ(LabelText(&window, "lblPatch"), QString::fromStdString(patch));
    EXPECT_EQ(LabelText(&window, "lblFile"), QString::fromStdString(target));
    dialogs.ExpectMessage();
    Click(&window, "cmdApply");
    EXPECT_EQ(dialogs.LastMessage().text, "Applied!");
    EXPECT_EQ(ReadFile(target), "aBc");

    // Several files, a folder or a remote file change nothing.
    const QList<QUrl> refused[] = {
        {QUrl::fromLocalFile(QString::fromStdString(patch)), QUrl::fromLocalFile(QString::fromStdString(target))},
        {QUrl::fromLocalFile(QString::fromStdString(folder.Path().string()))},
        {QUrl("https://example.org/hack.qpt")},
    };
    for (const auto& urls : refused) EXPECT_FALSE(test::DropUrls(&window, urls));
    EXPECT_EQ(LabelText(&window, "lblPatch"), QString::fromStdString(patch));
    EXPECT_EQ(LabelText(&window, "lblFile"), QString::fromStdString(target));
    EXPECT_EQ(dialogs.Messages().size(), 1u);
}

TEST_F(PatchApplyWindow, EachDialogStartsInTheFolderLastUsedForItsKindOfFile) {
    TempFolder patches;
    TempFolder targets;
    const std::string patch = MakePatch(patches, "p.qpt", {{"&H1", "1", ""}});
    const std::string target = targets.Write("game.bin", "x");
    dialogs.ExpectOpen(patch).ExpectOpen(target);
    Click(&window, "cmdPatch");
    Click(&window, "cmdFile");

    // A window opened later starts each dialog where that kind of file was last found.
    frmPatchApply later(dialogs);
    later.show();
    dialogs.ExpectOpen(QString()).ExpectOpen(QString());
    Click(&later, "cmdPatch");
    Click(&later, "cmdFile");
    ASSERT_EQ(dialogs.FileDialogs().size(), 4u);
    EXPECT_EQ(dialogs.FileDialogs()[2].startPath.toStdString(), patches.Path().string());
    EXPECT_EQ(dialogs.FileDialogs()[3].startPath.toStdString(), targets.Path().string());
    // A dropped target counts as the folder last used, too.
    const std::string other = folder.Write("other.bin", "y");
    ASSERT_TRUE(test::DropFile(&later, other));
    dialogs.ExpectOpen(QString());
    Click(&later, "cmdFile");
    EXPECT_EQ(dialogs.FileDialogs().back().startPath.toStdString(), other) << "the file chosen stays picked";
}

}  // namespace
}  // namespace quibo

// SPDX-License-Identifier: MIT
// The patch maker window, driven as a user would with scripted dialogs.
#include "common/number_text.h"
#include "formats/bps.h"
#include "windows/patch/frmPatchMaker.h"
#include "formats/ips.h"
#include "qpt/qpt_make.h"
#include "platform/FileBrowser.h"
#include "support/ScriptedDialogs.h"
#include "support/archive_fixtures.h"
#include "support/patch_fixtures.h"
#include "support/temp_folder.h"
#include "support/window_helpers.h"

#include <QComboBox>
#include <QFileInfo>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include <gtest/gtest.h>

#include <filesystem>

namespace quibo {
namespace {

using test::Bytes;
using test::Click;
using test::Control;
using test::ReadFile;
using test::ScriptedDialogs;
using test::TempFolder;

std::string Name(const char* prefix, const char* control) { return std::string(prefix) + control; }

// Opens `folder` in a group's directory list as a user would (the folder's
// entry under its parent, then Enter), then clicks `file` in the file list.
void ChooseFile(QWidget* window, const char* prefix, const std::string& path) {
    const std::filesystem::path file(path);
    auto* dirs = Control<DirListBox>(window, Name(prefix, "Dir").c_str());
    auto* files = Control<FileListBox>(window, Name(prefix, "File").c_str());
    ASSERT_TRUE(dirs && files);
    ASSERT_TRUE(dirs->SetPath(QString::fromStdString(file.parent_path().parent_path().string())));
    const QString folderName = QString::fromStdString(file.parent_path().filename().string());
    QListWidgetItem* folderItem = nullptr;
    for (int i = 0; i < dirs->count(); ++i) {
        if (dirs->item(i)->text().trimmed() == folderName) folderItem = dirs->item(i);
    }
    ASSERT_NE(folderItem, nullptr) << "no entry for " << folderName.toStdString();
    dirs->setCurrentItem(folderItem);
    QTest::keyClick(dirs, Qt::Key_Return);
    ASSERT_EQ(files->Path(), QString::fromStdString(file.parent_path().string()));

    const auto items = files->findItems(QString::fromStdString(file.filename().string()), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    files->scrollToItem(items[0]);
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(items[0]).center());
}

QString PathBox(QWidget* window, const char* name) { return Control<QLineEdit>(window, name)->text(); }

class PatchMakerWindow : public ::testing::Test {
protected:
    TempFolder folder;
    TempFolder settings;
    ScriptedDialogs dialogs;
    frmPatchMaker window{dialogs};
    std::string original = folder.Write("original.bin", Bytes({0x00, 0x11, 0x22, 0x33}));
    std::string modified = folder.Write("modified.bin", Bytes({0x00, 0xFF, 0x22, 0x34}));
    std::string patch = folder.File("made.qpt");

    // Each test keeps its settings in its own folder: tests run side by side.
    void SetUp() override {
        UseSettingsIn(QString::fromStdString(settings.Path().string()));
        window.show();
    }
    void TearDown() override { UseSettingsIn(qEnvironmentVariable("XDG_CONFIG_HOME")); }
    static void UseSettingsIn(const QString& path) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
    }
    void ChooseBoth() {
        ChooseFile(&window, "o", original);
        ChooseFile(&window, "m", modified);
    }
    std::string Expected(const std::string& password) {
        const std::string path = folder.File("expected.qpt");
        EXPECT_TRUE(MakePatchFile(original, modified, path, password));
        std::string bytes = ReadFile(path);
        std::filesystem::remove(path);
        return bytes;
    }
};

TEST_F(PatchMakerWindow, HasItsTwoGroupsAndButtonWhereTheyBelong) {
    EXPECT_EQ(window.windowTitle(), "Patch Maker");
    EXPECT_EQ(window.size(), QSize(443, 310));
    const struct {
        const char* name;
        QRect geometry;  // in pixels, within the window or the frame
    } controls[] = {
        {"Frame1", {0, 0, 217, 257}},  {"oDrive", {8, 16, 201, 21}}, {"oDir", {8, 40, 201, 81}},
        {"oFile", {8, 120, 201, 110}}, {"oFileTxt", {8, 232, 201, 19}}, {"Frame2", {224, 0, 217, 257}},
        {"mDrive", {8, 16, 201, 21}},  {"mDir", {8, 40, 201, 81}},    {"mFile", {8, 120, 201, 110}},
        {"mFileTxt", {8, 232, 201, 19}}, {"cmdCreate", {224, 264, 217, 41}}, {"cboFormat", {60, 272, 157, 25}},
    };
    for (const auto& c : controls) {
        auto* control = Control<QWidget>(&window, c.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), c.geometry) << c.name;
    }
    EXPECT_EQ(Control<QGroupBox>(&window, "Frame1")->title(), "Original File:");
    EXPECT_EQ(Control<QGroupBox>(&window, "Frame2")->title(), "Modified File:");
    EXPECT_EQ(Control<QPushButton>(&window, "cmdCreate")->text(), "&Create Patch from Differences");
    for (const char* box : {"oFileTxt", "mFileTxt"}) {
        EXPECT_TRUE(Control<QLineEdit>(&window, box)->isReadOnly()) << box;
        EXPECT_EQ(PathBox(&window, box), "") << box;
    }
    EXPECT_EQ(Control<DirListBox>(&window, "oDir")->Path(), QDir::currentPath());
    EXPECT_EQ(Control<FileListBox>(&window, "mFile")->Path(), QDir::currentPath());
}

TEST_F(PatchMakerWindow, MakesThePatchWithTheSetPasswordAndSaysWhereAndHowMany) {
    QSettings(QStringLiteral("Quibo"), QStringLiteral("Quibo")).setValue(QLatin1String(MAKER_PASSWORD_KEY), "Zoë");
    ChooseBoth();
    EXPECT_EQ(PathBox(&window, "oFileTxt"), QString::fromStdString(original));
    EXPECT_EQ(PathBox(&window, "mFileTxt"), QString::fromStdString(modified));
    dialogs.ExpectSave(patch).ExpectMessage();
    Click(&window, "cmdCreate");
    EXPECT_EQ(ReadFile(patch), Expected("Zoë"));
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.LastMessage().text, QString("The patch \"%1\" was written with 2 entries.").arg(patch.c_str()));
    EXPECT_EQ(dialogs.LastMessage().caption, "Quibo - 1st Release");
    EXPECT_EQ(dialogs.LastMessage().icon, MessageIcon::Information);
    ASSERT_EQ(dialogs.FileDialogs().size(), 1u);
    EXPECT_TRUE(dialogs.FileDialogs()[0].save);
    EXPECT_EQ(dialogs.FileDialogs()[0].filter, "Quibo Patch Files (*.qpt);;All Files (*)");
    EXPECT_EQ(dialogs.FileDialogs()[0].startPath.toStdString(), folder.Path().string())
        << "the save dialog starts in the modified file's folder";
    EXPECT_EQ(dialogs.ProgressCaptions(), std::vector<QString>{"Patch Maker"});
    EXPECT_EQ(PathBox(&window, "oFileTxt"), QString::fromStdString(original)) << "choices stay";
}

TEST_F(PatchMakerWindow, FilesOfDifferentLengthsGetTheMessageAndNoDialog) {
    original = folder.Write("ten.bin", std::string(10, 'a'));
    modified = folder.Write("eleven.bin", std::string(11, 'a'));
    ChooseBoth();
    dialogs.ExpectMessage();
    Click(&window, "cmdCreate");
    const auto message = dialogs.LastMessage();
    EXPECT_EQ(message.text, "The files must be the same number of bytes!");
    EXPECT_EQ(message.caption, "Error!");
    EXPECT_EQ(message.icon, MessageIcon::Critical);
    EXPECT_EQ(message.buttons, MessageButtons::Ok);
    EXPECT_TRUE(dialogs.FileDialogs().empty());
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"eleven.bin", "modified.bin", "original.bin", "ten.bin"}));
}

TEST_F(PatchMakerWindow, RefusesWithAMessageAndWritesNothing) {
    dialogs.ExpectMessage();
    Click(&window, "cmdCreate");
    EXPECT_EQ(dialogs.LastMessage().text, NO_ORIGINAL_CHOSEN_TEXT);
    ChooseFile(&window, "o", original);
    dialogs.ExpectMessage();
    Click(&window, "cmdCreate");
    EXPECT_EQ(dialogs.LastMessage().text, NO_MODIFIED_CHOSEN_TEXT);
    ChooseFile(&window, "m", modified);

    // The patch may not replace a file it is made from.
    dialogs.ExpectSave(original).ExpectMessage();
    Click(&window, "cmdCreate");
    EXPECT_TRUE(dialogs.LastMessage().text.contains("that is the original file")) << dialogs.LastMessage().text.toStdString();
    EXPECT_EQ(ReadFile(original), Bytes({0x00, 0x11, 0x22, 0x33}));

    // A file that went away after it was chosen.
    std::filesystem::rename(modified, folder.File("moved.bin"));
    dialogs.ExpectMessage();
    Click(&window, "cmdCreate");
    EXPECT_TRUE(dialogs.LastMessage().text.contains(QString::fromStdString("\"" + modified + "\"")));
    for (const auto& message : dialogs.Messages()) {
        EXPECT_EQ(message.caption, "Quibo - 1st Release");
        EXPECT_EQ(message.icon, MessageIcon::Critical);
    }
    EXPECT_FALSE(std::filesystem::exists(patch));
}

TEST_F(PatchMakerWindow, ACancelledDialogOrProgressWritesNothing) {
    test::WriteFile(patch, "old patch");
    ChooseBoth();
    dialogs.ExpectSave(QString());
    Click(&window, "cmdCreate");
    EXPECT_EQ(dialogs.ProgressUpdates(), 0) << "a cancelled dialog starts no work";

    dialogs.CancelProgressAt(1).ExpectSave(patch);
    Click(&window, "cmdCreate");
    EXPECT_EQ(dialogs.ProgressUpdates(), 1);
    EXPECT_EQ(ReadFile(patch), "old patch");
    EXPECT_TRUE(dialogs.Messages().empty());
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"made.qpt", "modified.bin", "original.bin"}));
}

TEST_F(PatchMakerWindow, ADriveThatCannotBeReadKeepsTheFolderShown) {
    auto* drives = Control<DriveListBox>(&window, "oDrive");
    auto* dirs = Control<DirListBox>(&window, "oDir");
    const QString before = dirs->Path();
    const QString driveBefore = drives->Drive();
    const QString gone = QString::fromStdString(folder.File("unmounted"));
    drives->addItem(gone, gone);
    dialogs.ExpectMessage();
    drives->setCurrentIndex(drives->count() - 1);
    EXPECT_TRUE(dialogs.LastMessage().text.contains(gone));
    EXPECT_EQ(dirs->Path(), before);
    EXPECT_EQ(drives->Drive(), driveBefore);

    // A drive that can be read shows its root, folders and files.
    const QString mounted = QString::fromStdString(folder.Path().string());
    drives->addItem(mounted, mounted);
    drives->setCurrentIndex(drives->count() - 1);
    EXPECT_EQ(dirs->Path(), mounted);
    auto* files = Control<FileListBox>(&window, "oFile");
    EXPECT_EQ(files->Path(), mounted);
    EXPECT_EQ(files->count(), 2);
}

TEST_F(PatchMakerWindow, TheWrittenMessageCountsOneEntryAndNone) {
    const struct {
        std::string modifiedBytes;
        const char* text;
    } cases[] = {
        {Bytes({0x00, 0x11, 0x22, 0x34}), "The patch \"%1\" was written with 1 entry."},
        {Bytes({0x00, 0x11, 0x22, 0x33}), "The two files are the same: the patch \"%1\" was written without entries."},
    };
    for (const auto& c : cases) {
        test::WriteFile(modified, c.modifiedBytes);
        ChooseBoth();
        dialogs.ExpectSave(patch).ExpectMessage();
        Click(&window, "cmdCreate");
        EXPECT_EQ(dialogs.LastMessage().text, QString(c.text).arg(patch.c_str()));
    }
}

TEST_F(PatchMakerWindow, AFileDroppedOnAGroupIsChosenThereAndTheListsFollowTheFolder) {
    TempFolder elsewhere;
    const std::string other = elsewhere.Write("other.bin", Bytes({0x00, 0x11, 0x22, 0x35}));
    ChooseFile(&window, "o", original);
    ASSERT_TRUE(test::DropFile(Control<QWidget>(&window, "mFile"), other));
    EXPECT_EQ(PathBox(&window, "mFileTxt").toStdString(), other);
    EXPECT_EQ(Control<DirListBox>(&window, "mDir")->Path().toStdString(), elsewhere.Path().string());
    EXPECT_EQ(Control<FileListBox>(&window, "mFile")->FileName(), "other.bin");
    EXPECT_EQ(PathBox(&window, "oFileTxt").toStdString(), original) << "the other group is untouched";
    ASSERT_TRUE(test::DropFile(Control<QWidget>(&window, "Frame1"), modified));
    EXPECT_EQ(PathBox(&window, "oFileTxt").toStdString(), modified);

    // Outside the two groups, and with a folder, nothing is taken.
    EXPECT_FALSE(test::DropFile(Control<QWidget>(&window, "cmdCreate"), original));
    EXPECT_FALSE(test::DropFile(Control<QWidget>(&window, "Frame2"), folder.Path().string()));
    EXPECT_EQ(PathBox(&window, "oFileTxt").toStdString(), modified);
    EXPECT_EQ(PathBox(&window, "mFileTxt").toStdString(), other);
}

TEST_F(PatchMakerWindow, TheFileListsShowFilesCreatedAndRemovedInTheShownFolder) {
    ChooseFile(&window, "o", original);
    auto* files = Control<FileListBox>(&window, "oFile");
    const auto shows = [files](const char* name) { return !files->findItems(name, Qt::MatchExactly).isEmpty(); };
    const std::string added = folder.Write("added.bin", "new");
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows("added.bin"); })) << "a new file appears";
    std::filesystem::remove(modified);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shows("modified.bin"); })) << "a removed file goes";
    EXPECT_EQ(files->FileName(), "original.bin") << "the chosen file stays chosen";
    EXPECT_TRUE(dialogs.Messages().empty());
}

TEST_F(PatchMakerWindow, MakesIpsAndBpsOfFilesOfDifferentLengths) {
    auto* format = Control<QComboBox>(&window, "cboFormat");
    ASSERT_GE(format->count(), 3);
    EXPECT_EQ(format->itemText(0), "Quibo patch (*.qpt)");
    EXPECT_EQ(format->itemText(1), "IPS patch (*.ips)");
    EXPECT_EQ(format->itemText(2), "BPS patch (*.bps)");
    EXPECT_EQ(format->currentIndex(), 0);

    const std::string originalBytes = std::string(2000, 'o') + "riginal";
    const std::string modifiedBytes = std::string(2000, 'o') + "hacked and grown";
    original = folder.Write("original.bin", originalBytes);
    modified = folder.Write("modified.bin", modifiedBytes);
    ChooseBoth();
    const struct {
        int index;
        const char* typed;
        const char* name;
        const char* filter;
        PatchOutput (*apply)(std::string_view, std::string_view);
    } cases[] = {
        {1, "made.ips", "made.ips", "IPS Patches (*.ips);;All Files (*)",
         [](std::string_view p, std::string_view s) { return ApplyIps(p, s); }},
        {2, "made.bps", "made.bps", "BPS Patches (*.bps);;All Files (*)",
         [](std::string_view p, std::string_view s) { return ApplyBps(p, s); }},
        // A name without an extension gets the chosen kind's; one with any extension keeps it.
        {2, "hack", "hack.bps", "BPS Patches (*.bps);;All Files (*)",
         [](std::string_view p, std::string_view s) { return ApplyBps(p, s); }},
        {1, "hack", "hack.ips", "IPS Patches (*.ips);;All Files (*)",
         [](std::string_view p, std::string_view s) { return ApplyIps(p, s); }},
        {1, "hack.v2", "hack.v2", "IPS Patches (*.ips);;All Files (*)",
         [](std::string_view p, std::string_view s) { return ApplyIps(p, s); }},
    };
    for (const auto& c : cases) {
        format->setCurrentIndex(c.index);
        const std::string made = folder.File(c.name);
        dialogs.ExpectSave(folder.File(c.typed)).ExpectMessage();
        Click(&window, "cmdCreate");
        EXPECT_EQ(dialogs.LastMessage().text, QString("The patch \"%1\" was written.").arg(made.c_str())) << c.name;
        EXPECT_EQ(dialogs.LastMessage().icon, MessageIcon::Information);
        EXPECT_EQ(dialogs.FileDialogs().back().filter, c.filter);
        // The modified file's folder, or the patch made before in it, picked.
        const QString start = dialogs.FileDialogs().back().startPath;
        const QString where = QString::fromStdString(folder.Path().string());
        EXPECT_TRUE(start == where || QFileInfo(start).absolutePath() == where) << c.name << ": " << start.toStdString();
        const PatchOutput applied = c.apply(ReadFile(made), originalBytes);
        EXPECT_EQ(applied.bytes, modifiedBytes) << c.name << applied.refusal.words;
    }
    // Back on .qpt the same-length rule holds again.
    format->setCurrentIndex(0);
    dialogs.ExpectMessage();
    Click(&window, "cmdCreate");
    EXPECT_EQ(dialogs.LastMessage().text, "The files must be the same number of bytes!");
}

TEST_F(PatchMakerWindow, AnIpsOfDataThatMovedSaysBelowTheWrittenMessageWhatABpsWouldTake) {
    const std::string originalBytes = test::RandomBytes(200000, 3);
    const std::string modifiedBytes = test::RandomBytes(100, 4) + originalBytes;
    original = folder.Write("original.bin", originalBytes);
    modified = folder.Write("modified.bin", modifiedBytes);
    ChooseBoth();
    Control<QComboBox>(&window, "cboFormat")->setCurrentIndex(1);
    const std::string made = folder.File("made.ips");
    dialogs.ExpectSave(made).ExpectMessage();
    Click(&window, "cmdCreate");
    MemorySink bps;
    MakeBpsWindowed(MemorySource(originalBytes), MemorySource(modifiedBytes), bps);
    const auto grouped = [](std::uint64_t n) { return QString::fromStdString(GroupedNumber(static_cast<std::int64_t>(n))); };
    EXPECT_EQ(dialogs.LastMessage().text,
              QString("The patch \"%1\" was written.\n\nThis IPS patch was made position by position: data that moved "
                      "in the modified file is stored again. A BPS patch of these files would be about %2 bytes, not %3.")
                  .arg(made.c_str(), grouped(bps.Written()), grouped(std::filesystem::file_size(made))));
    EXPECT_EQ(dialogs.LastMessage().icon, MessageIcon::Information);
}

TEST_F(PatchMakerWindow, ABpsNamesEachStageInItsProgressAndAQptNameStaysAsTyped) {
    // Large enough for the suffix arrays to take a while on two threads.
    original = folder.Write("original.bin", test::RandomBytes(4 << 20, 1));
    modified = folder.Write("modified.bin", test::RandomBytes(4 << 20, 2));
    ChooseBoth();
    Control<QComboBox>(&window, "cboFormat")->setCurrentIndex(2);
    dialogs.ExpectSave(folder.File("made.bps")).ExpectMessage();
    Click(&window, "cmdCreate");
    const std::vector<QString>& labels = dialogs.ProgressLabels();
    ASSERT_GE(labels.size(), 2u);
    EXPECT_EQ(labels.front(), "Sorting the original and the modified file...");
    EXPECT_EQ(labels.back(), "Finding the changes...");
    for (const QString& label : labels) EXPECT_TRUE(label.startsWith("Sorting") || label == labels.back()) << label.toStdString();

    // The Quibo patch keeps exactly the name typed.
    Control<QComboBox>(&window, "cboFormat")->setCurrentIndex(0);
    modified = folder.Write("modified.bin", test::RandomBytes(4 << 20, 1).replace(10, 1, "x"));
    dialogs.ExpectSave(folder.File("plain")).ExpectMessage();
    Click(&window, "cmdCreate");
    EXPECT_TRUE(std::filesystem::exists(folder.File("plain")));
    EXPECT_FALSE(std::filesystem::exists(folder.File("plain.qpt")));
}

TEST_F(PatchMakerWindow, CancellingABpsWritesNothing) {
    Control<QComboBox>(&window, "cboFormat")->setCurrentIndex(2);
    ChooseBoth();
    const auto before = test::FolderContents(folder.Path());
    dialogs.CancelProgressAt(1).ExpectSave(folder.File("made.bps"));
    Click(&window, "cmdCreate");
    EXPECT_EQ(dialogs.ProgressUpdates(), 1);
    EXPECT_TRUE(dialogs.Messages().empty());
    EXPECT_EQ(test::ChangesBetween(before, test::FolderContents(folder.Path())), "");
}

TEST_F(PatchMakerWindow, AnArchiveHoldingOneFileIsReadAsThatFileAndOneOfSeveralIsRefused) {
    const std::string originalBytes = std::string(3000, 'o') + "riginal";
    const std::string modifiedBytes = std::string(3000, 'o') + "hacked and grown";
    original = folder.Write("original.zip", test::ArchiveOf(test::ArchiveType::Zip,
                                                            {{"Game/Game (U).sfc", originalBytes}, {"readme.txt", "hi"}}));
    modified = folder.Write("modified.bin", modifiedBytes);
    Control<QComboBox>(&window, "cboFormat")->setCurrentIndex(2);
    ChooseBoth();
    const std::string archiveBefore = ReadFile(original);
    dialogs.ExpectSave(folder.File("made.bps")).ExpectMessage();
    Click(&window, "cmdCreate");
    EXPECT_EQ(dialogs.LastMessage().icon, MessageIcon::Information) << dialogs.LastMessage().text.toStdString();
    const PatchOutput applied = ApplyBps(ReadFile(folder.File("made.bps")), originalBytes);
    EXPECT_EQ(applied.bytes, modifiedBytes) << applied.refusal.words;
    EXPECT_EQ(ReadFile(original), archiveBefore);

    // The patch may not go over the archive the original came out of.
    dialogs.ExpectSave(original).ExpectMessage();
    Click(&window, "cmdCreate");
    EXPECT_TRUE(dialogs.LastMessage().text.contains("that is the original file")) << dialogs.LastMessage().text.toStdString();
    EXPECT_EQ(ReadFile(original), archiveBefore);

    // An archive of two files says which they are, before any name is asked.
    modified = folder.Write("two.7z", test::ArchiveOf(test::ArchiveType::SevenZip, {{"a.sfc", modifiedBytes}, {"b.sfc", "b"}}));
    ChooseFile(&window, "m", modified);
    const auto before = test::FolderContents(folder.Path());
    const std::size_t fileDialogs = dialogs.FileDialogs().size();
    dialogs.ExpectMessage();
    Click(&window, "cmdCreate");
    EXPECT_EQ(dialogs.LastMessage().text.toStdString(),
              "\"" + modified + "\" holds 2 files to patch: name the one to use as \"" + modified +
                  "//MEMBER\":\n  a.sfc\tfile\t3,016 bytes\n  b.sfc\tfile\t1 bytes\nNothing was written.");
    EXPECT_EQ(dialogs.LastMessage().icon, MessageIcon::Critical);
    EXPECT_EQ(dialogs.FileDialogs().size(), fileDialogs);
    EXPECT_EQ(test::ChangesBetween(before, test::FolderContents(folder.Path())), "");
}

}  // namespace
}  // namespace quibo

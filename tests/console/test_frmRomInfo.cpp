// SPDX-License-Identifier: MIT
// The ROM Info window: opened from the launcher, it shows what info shows of
// an image, and its Fix Checksums button sets them after asking.
#include "console_fixtures.h"
#include "common/checksums.h"
#include "console/console_image.h"
#include "dat/dat_fixtures.h"
#include "support/ScriptedDialogs.h"
#include "support/archive_fixtures.h"
#include "support/temp_folder.h"
#include "support/window_helpers.h"
#include "windows/app/frmMain.h"
#include "windows/console/frmRomInfo.h"
#include "windows/dat/window_dats.h"

#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace quibo {
namespace {

using test::Click;
using test::Control;
using test::ReadFile;
using test::ScriptedDialogs;
using test::TempFolder;

// The value the window shows for `field`, or "<none>".
std::string Row(QWidget* window, const char* field) {
    auto* tree = Control<QTreeWidget>(window, "tvwInfo");
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->text(0) == QLatin1String(field)) return tree->topLevelItem(i)->text(1).toStdString();
    }
    return "<none>";
}

TEST(RomInfoWindow, OpensFromTheLauncherShowsTheImageAndFixesItAfterAsking) {
    TempFolder folder;
    ScriptedDialogs dialogs;
    const std::string image = test::GameBoyImage();
    const std::string path = folder.Write("game.gbc", image);
    frmMain launcher(dialogs);
    launcher.show();
    Click(&launcher, "cmdRomInfo");
    QWidget* window = test::TopLevel("frmRomInfo");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "ROM Info");
    auto* fix = Control<QPushButton>(window, "cmdFix");
    EXPECT_FALSE(fix->isEnabled()) << "nothing to fix before an image is shown";

    dialogs.ExpectOpen(path);
    Click(window, "cmdFile");
    EXPECT_EQ(Row(window, "System"), "Game Boy Color");
    EXPECT_EQ(Row(window, "Title"), "QUIBO TEST");
    EXPECT_EQ(Row(window, "Name"), "no DAT files set (DAT Files... in the launcher)");
    EXPECT_EQ(Row(window, "RA hash"), DigestText(SumBytes(image).md5));
    EXPECT_EQ(Row(window, "CRC32"), Crc32Text(SumBytes(image).crc32));
    const std::string fixed = test::Fixed(image, "game.gbc");
    const std::string header = HexDigits(static_cast<std::uint8_t>(fixed[0x14D]), 2);
    EXPECT_EQ(Row(window, "Header checksum"), "0x00, should be 0x" + header + " (checked by the boot ROM)");
    ASSERT_TRUE(fix->isEnabled());

    // Asked first: No leaves the file as it is.
    dialogs.ExpectMessage(MessageAnswer::No);
    Click(window, "cmdFix");
    EXPECT_EQ(ReadFile(path), image);
    EXPECT_EQ(dialogs.LastMessage().icon, MessageIcon::Question);
    EXPECT_NE(dialogs.LastMessage().text.toStdString().find("Header checksum 0x00 to 0x" + header), std::string::npos);

    dialogs.ExpectMessage(MessageAnswer::Yes).ExpectMessage();
    Click(window, "cmdFix");
    EXPECT_EQ(ReadFile(path), fixed);
    EXPECT_EQ(dialogs.LastMessage().text.toStdString().rfind("Set the checksums of \"" + path + "\" (Game Boy Color): ", 0), 0u);
    EXPECT_EQ(Row(window, "Header checksum"), "0x" + header + ", holds (checked by the boot ROM)");
    EXPECT_FALSE(fix->isEnabled()) << "every checksum holds now";
    EXPECT_TRUE(dialogs.AllAnswered());
    launcher.close();
}

TEST(RomInfoWindow, ACancelOrAFileThatCannotBeReadKeepsWhatItShowsAndAnArchivedImageIsOnlyShown) {
    TempFolder folder;
    ScriptedDialogs dialogs;
    frmRomInfo window(dialogs);
    window.show();
    const std::string image = test::GameBoyImage();
    window.ShowFile(QString::fromStdString(folder.Write("game.gb", image)));
    ASSERT_EQ(Row(&window, "System"), "Game Boy Color");

    dialogs.ExpectOpen(QString());
    Click(&window, "cmdFile");
    EXPECT_EQ(Row(&window, "System"), "Game Boy Color") << "a cancelled dialog changes nothing";
    dialogs.ExpectOpen(folder.File("missing.gb")).ExpectMessage();
    Click(&window, "cmdFile");
    EXPECT_EQ(dialogs.LastMessage().icon, MessageIcon::Critical);
    EXPECT_NE(dialogs.LastMessage().text.toStdString().find("missing.gb"), std::string::npos);
    EXPECT_EQ(Row(&window, "System"), "Game Boy Color");

    const std::string zip = folder.Write("game.zip", test::ArchiveOf(test::ArchiveType::Zip, {{"game.gb", image}}));
    window.ShowFile(QString::fromStdString(zip));
    EXPECT_EQ(Row(&window, "System"), "Game Boy Color");
    EXPECT_FALSE(Control<QPushButton>(&window, "cmdFix")->isEnabled()) << "nothing is written into an archive";
    window.ShowFile(QString::fromStdString(folder.Write("notes.txt", "notes")));
    EXPECT_EQ(Row(&window, "System"), "none Quibo knows");
    EXPECT_EQ(Row(&window, "Kind"), "Unknown");
    EXPECT_TRUE(dialogs.AllAnswered());
}

// An image the DAT lists in another form is named with the form it matched
// in; an SMD file's image sums are of its plain image, behind its header.
TEST(RomInfoWindow, NamesAnImageInTheFormItsDatDoesNotListAndSumsAnSmdFilesPlainImage) {
    TempFolder folder;
    ScriptedDialogs dialogs;
    std::string z64 = test::N64Image(0, 0x2000);
    test::Put(z64, 0x1000, test::Pattern(0x1000, 4));
    std::string md = test::MegaDriveImage(0x8000);
    test::Put(md, 0x400, test::Pattern(0x7C00, 5));
    const std::string dat = folder.Write("forms.xml", test::XmlDat("Forms", {{"N64 Game (USA)", z64}, {"MD Game (Europe)", md}}));
    SetWindowDats(std::make_shared<const DatLibrary>(DatLibrary::Load({dat}, folder.File("cache"))));
    frmRomInfo window(dialogs);
    window.show();

    window.ShowFile(QString::fromStdString(folder.Write("game.v64", test::N64InOrder(z64, N64Order::V64))));
    EXPECT_EQ(Row(&window, "Name"), "N64 Game (USA)");
    EXPECT_EQ(Row(&window, "Form"), "v64 (byte-swapped); the DAT lists its z64 (big-endian) form");

    window.ShowFile(QString::fromStdString(folder.Write("game.smd", InterleaveSmd(md))));
    EXPECT_EQ(Row(&window, "Name"), "MD Game (Europe)");
    EXPECT_EQ(Row(&window, "Form"), "<none>") << "its image, as info sums it, is the plain one the DAT lists";
    EXPECT_EQ(Row(&window, "Header length"), "512 bytes");
    EXPECT_EQ(Row(&window, "Image form"), "plain, de-interleaved from SMD (as the DATs list it)");
    EXPECT_EQ(Row(&window, "Image CRC32"), Crc32Text(SumBytes(md).crc32));
    SetWindowDats(nullptr);
    EXPECT_TRUE(dialogs.AllAnswered());
}

}  // namespace
}  // namespace quibo

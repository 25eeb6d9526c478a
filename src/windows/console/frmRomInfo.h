// SPDX-License-Identifier: MIT
// frmRomInfo: the ROM Info window; shows what quibo-cli info tells of any
// image (its system, header facts, each checksum and whether it holds, its
// sums, its DAT name and RetroAchievements hash) and sets its checksums.
#pragma once

#include "console/image_info.h"
#include "platform/CommonDialog.h"

#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace quibo {

class Dialogs;

inline constexpr char ROM_INFO_CAPTION[] = "ROM Info";
inline constexpr char CHOOSE_IMAGE_TEXT[] = "Choose an image....";
inline constexpr char FIX_CHECKSUMS_BUTTON[] = "Fix &Checksums";
inline constexpr char READING_IMAGE_TEXT[] = "Reading the image...";
// Asked before the checksums are set; %1 is the file, %2 the changes, one a line.
inline constexpr char FIX_QUESTION[] = "Set these checksums of \"%1\" in place?\n\n%2";
// Why the button is off for an image read out of an archive.
inline constexpr char IN_ARCHIVE_TIP[] = "An image inside an archive is only shown: take it out to set its checksums";

class frmRomInfo : public QWidget {
    Q_OBJECT
public:
    explicit frmRomInfo(Dialogs& dialogs, QWidget* parent = nullptr);

    // Shows `path` as if chosen with the "..." button (a drop, a file named at start).
    void ShowFile(const QString& path);

private:
    void cmdFile_Click();
    void cmdFix_Click();
    // Reads the chosen file and shows it; a file that cannot be read is
    // named in a message and the window keeps what it showed.
    bool LoadImage(const QString& path);
    void ShowInfo();

    Dialogs& dialogs_;
    CommonDialog dFile;
    QLabel* Label1;
    QLabel* lblFile;
    QPushButton* cmdFile;
    QTreeWidget* tvwInfo;
    QPushButton* cmdFix;

    // What is shown: the file, as messages name it and where it is read.
    std::optional<ImageInfo> info_;
    std::string datName_;
    std::string datForm_;  // empty: the file matched as it stands, or nothing matched
    std::string shownPath_;
    bool fromArchive_ = false;
};

}  // namespace quibo

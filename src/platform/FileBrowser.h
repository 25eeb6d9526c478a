// SPDX-License-Identifier: MIT
// FileBrowser: the drive, directory and file lists that the patch maker and the
// ROM expansion kit browse with. The window wires them: a drive change sets the
// directory list's path, a directory change sets the file list's path.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QString>
#include <QStringList>

#include <optional>

class QFileSystemWatcher;

namespace quibo {

// Drive list: on this platform the mounted volumes' root folders.
class DriveListBox : public QComboBox {
    Q_OBJECT
public:
    explicit DriveListBox(QWidget* parent = nullptr);

    QString Drive() const;                  // root folder of the chosen volume
    void SetDriveOf(const QString& path);   // chooses the volume that holds `path`
    void Refresh();                         // reads the mounted volumes again

signals:
    void Change();

private:
    bool filling_ = false;
};

// Directory list: the folders from the root down to the current one, then the
// current folder's subfolders. A double click or Enter opens a folder.
class DirListBox : public QListWidget {
    Q_OBJECT
public:
    explicit DirListBox(QWidget* parent = nullptr);

    const QString& Path() const { return path_; }
    // Shows `path` (made absolute); a folder that cannot be read is refused and
    // the list stays as it was. Returns whether the path was taken.
    bool SetPath(const QString& path);

signals:
    void Change();

private:
    void Open(QListWidgetItem* item);
    QString path_;
};

// File list: the files of one folder that match a pattern such as "*.smc"
// (several patterns separated by ";"; letter case does not matter). It follows
// files created, renamed or removed in that folder while it shows it; the file
// chosen stays chosen as long as it is there.
class FileListBox : public QListWidget {
    Q_OBJECT
public:
    explicit FileListBox(QWidget* parent = nullptr);

    const QString& Path() const { return path_; }
    void SetPath(const QString& path);
    const QString& Pattern() const { return pattern_; }
    void SetPattern(const QString& pattern);
    QString FileName() const;  // the chosen file's name, empty when none
    void Refresh();            // reads the folder again; nothing is chosen afterwards
    // Chooses the file called `name`, as a click on it does; false when the list does not show it.
    bool Choose(const QString& name);

    static bool Matches(const QString& fileName, const QString& pattern);

signals:
    void Click();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void Fill(const QString& keepChosen);
    void Folder_Change();

    QFileSystemWatcher* watcher_;
    QString path_;
    QString pattern_ = QStringLiteral("*.*");
    bool filling_ = false;
    bool pressOnChosen_ = false;  // the mouse went down on the item already chosen
};

// Shows the folder that holds `path` in the three lists and chooses the file
// there, as the user would by going to it; the drive list moves without
// reporting a change. False, with nothing chosen, when the folder cannot be
// read or the file list does not show the file (its pattern leaves it out).
bool GoToFile(DriveListBox& drive, DirListBox& dir, FileListBox& file, const QString& path);

// Follows a drive change: the directory list shows the chosen drive's root.
// A drive that cannot be read leaves the directory list as it was and puts the
// drive list back on the drive of the folder still shown; the refused drive is
// returned for the window to report with DriveUnreadableText.
std::optional<QString> FollowDrive(DriveListBox& drive, DirListBox& dir);
QString DriveUnreadableText(const QString& drive);

}  // namespace quibo

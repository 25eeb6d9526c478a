// SPDX-License-Identifier: MIT
#include "platform/FileBrowser.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyle>

namespace quibo {
namespace {

// Fills and links three lists for browsing to a file: mounted volumes, the folder chain with its
// subfolders, and the files matching a pattern. A choice in one list does not move the others by
// itself; each list only reports it through Change or Click, and GoToFile and FollowDrive set
// several lists in the needed order. The directory list goes first because it is the one that can
// refuse a path, and the other two then take its cleaned path. Refills run under filling_, so that
// rebuilding a list is not mistaken for a choice by the user.
constexpr int PATH_ROLE = Qt::UserRole + 1;

// Hides a mount that is one of these folders or lies below it. The slash added to the prefix keeps
// the match to whole folder names: "/boot/efi" is hidden, "/bootdisk" is not.
bool IsSystemMount(const QString& root) {
    static const QStringList hidden = {QStringLiteral("/proc"), QStringLiteral("/sys"), QStringLiteral("/dev"),
                                       QStringLiteral("/run"), QStringLiteral("/snap"), QStringLiteral("/boot")};
    for (const QString& prefix : hidden) {
        if (root == prefix || root.startsWith(prefix + QLatin1Char('/'))) return true;
    }
    return false;
}

}  // namespace

DriveListBox::DriveListBox(QWidget* parent) : QComboBox(parent) {
    Refresh();
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        if (!filling_) emit Change();
    });
}

void DriveListBox::Refresh() {
    // Read before clear(), which empties the current data; the same root is looked up again once
    // the list is rebuilt.
    const QString chosen = Drive();
    filling_ = true;
    clear();
    QStringList roots{QDir::rootPath()};
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        if (!volume.isValid() || !volume.isReady() || IsSystemMount(root) || roots.contains(root)) continue;
        roots << root;
    }
    roots.sort();
    for (const QString& root : roots) addItem(style()->standardIcon(QStyle::SP_DriveHDIcon), root, root);
    const int index = findData(chosen);
    // A volume that is gone gives -1, and the first root is chosen instead. As filling_ is still
    // set, this switch is not reported through Change.
    setCurrentIndex(index >= 0 ? index : 0);
    filling_ = false;
}

QString DriveListBox::Drive() const { return currentData().toString(); }

void DriveListBox::SetDriveOf(const QString& path) {
    const QString root = QStorageInfo(path).rootPath();
    // The longest listed root that holds the path.
    int best = -1;
    for (int i = 0; i < count(); ++i) {
        const QString candidate = itemData(i).toString();
        // A candidate holds the volume when it is the same folder or a parent of it. "/" already
        // ends in a slash; adding another would give "//", which no root starts with. With "/" and
        // "/home" listed, a path on the hidden "/boot/efi" falls to "/".
        const bool holds = candidate == root || root.startsWith(candidate.endsWith(QLatin1Char('/'))
                                                                     ? candidate
                                                                     : candidate + QLatin1Char('/'));
        if (holds && (best < 0 || candidate.size() > itemData(best).toString().size())) best = i;
    }
    if (best >= 0) setCurrentIndex(best);
}

DirListBox::DirListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemActivated, this, &DirListBox::Open);
}

void DirListBox::Open(QListWidgetItem* item) {
    // Change is emitted only here, for a folder the user opened. Code that calls SetPath directly
    // gets no signal and has to pass the new folder on itself.
    if (item && SetPath(item->data(PATH_ROLE).toString())) emit Change();
}

bool DirListBox::SetPath(const QString& path) {
    const QFileInfo info(path);
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    QDir dir(absolute);
    // Everything that can refuse the path comes before path_ and the items are touched, so a
    // refusal leaves the list whole.
    if (!info.isDir() || !dir.isReadable()) return false;
    const QStringList children =
        dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);

    path_ = absolute;
    clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    // Ancestors from the root down, each indented one step further.
    QStringList chain;
    for (QDir up(absolute);; ) {
        chain.prepend(up.absolutePath());
        // cdUp() fails at the root, which ends the loop. For "/home/roms" the chain is "/",
        // "/home", "/home/roms", indented by 0, 2 and 4 spaces, and the subfolders follow at 6.
        if (!up.cdUp()) break;
    }
    int depth = 0;
    QListWidgetItem* current = nullptr;
    for (const QString& folder : chain) {
        // The root has an empty file name, so its path is shown instead.
        const QString name = folder == QDir::rootPath() ? folder : QFileInfo(folder).fileName();
        auto* item = new QListWidgetItem(open, QString(depth * 2, QLatin1Char(' ')) + name, this);
        // The shown text is indented and holds just the last name, so the full path travels with
        // the item for Open to use.
        item->setData(PATH_ROLE, folder);
        current = item;
        ++depth;
    }
    for (const QString& child : children) {
        auto* item = new QListWidgetItem(closed, QString(depth * 2, QLatin1Char(' ')) + child, this);
        item->setData(PATH_ROLE, dir.absoluteFilePath(child));
    }
    // The last item of the chain is the folder itself.
    setCurrentItem(current);
    return true;
}

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent), watcher_(new QFileSystemWatcher(this)) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &FileListBox::Folder_Change);
    connect(this, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (!filling_ && item) emit Click();
    });
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // A click on the item already chosen still counts as a choice; a click
        // that chose a new item has been reported by the change already.
        if (!filling_ && item && item == currentItem() && pressOnChosen_) emit Click();
        pressOnChosen_ = false;
    });
}

void FileListBox::mousePressEvent(QMouseEvent* event) {
    const QListWidgetItem* hit = itemAt(event->position().toPoint());
    // Must be read before the base class handles the press, since that moves the current item to
    // the one hit and would make every press look like one on the chosen item.
    pressOnChosen_ = hit != nullptr && hit == currentItem();
    QListWidget::mousePressEvent(event);
}

void FileListBox::SetPath(const QString& path) {
    const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The watch moves only when the folder differs, but the list is read again either way, which
    // also drops the choice.
    if (folder != path_) {
        if (!path_.isEmpty()) watcher_->removePath(path_);
        path_ = folder;
        // A folder that cannot be watched is still listed; it just does not follow changes.
        if (!path_.isEmpty()) watcher_->addPath(path_);
    }
    Refresh();
}

// The name is taken before Fill destroys the items. If that file has gone, nothing is chosen
// afterwards and no Click is sent.
void FileListBox::Folder_Change() { Fill(FileName()); }

bool FileListBox::Choose(const QString& name) {
    const QList<QListWidgetItem*> found = findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found.isEmpty()) return false;
    if (found.front() == currentItem()) {
        // Making the current item current again changes nothing and so would send no signal; the
        // choice is reported by hand.
        emit Click();
    } else {
        setCurrentItem(found.front());  // reported as a choice by the change
    }
    scrollToItem(found.front());
    return true;
}

void FileListBox::SetPattern(const QString& pattern) {
    pattern_ = pattern;
    Refresh();
}

QString FileListBox::FileName() const {
    const QListWidgetItem* item = currentItem();
    return item ? item->text() : QString();
}

bool FileListBox::Matches(const QString& fileName, const QString& pattern) {
    for (QString one : pattern.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        one = one.trimmed();
        // Taken as every file, so "*.*" also lets through a name without a dot, which the wildcard
        // itself would not.
        if (one == QLatin1String("*.*") || one == QLatin1String("*")) return true;
        // "*." stands for names without an extension.
        if (one == QLatin1String("*.")) {
            if (!fileName.contains(QLatin1Char('.'))) return true;
            continue;
        }
        const QRegularExpression expression(
            QRegularExpression::wildcardToRegularExpression(one, QRegularExpression::UnanchoredWildcardConversion),
            QRegularExpression::CaseInsensitiveOption);
        // The whole name has to match: "*.smc" takes "GAME.SMC" but not "game.smc.bak".
        if (QRegularExpression(QRegularExpression::anchoredPattern(expression.pattern()),
                               QRegularExpression::CaseInsensitiveOption)
                .match(fileName)
                .hasMatch()) {
            return true;
        }
    }
    return false;
}

void FileListBox::Refresh() { Fill(QString()); }

void FileListBox::Fill(const QString& keepChosen) {
    const int scrolled = verticalScrollBar()->value();
    filling_ = true;
    clear();
    QListWidgetItem* kept = nullptr;
    if (!path_.isEmpty()) {
        const QDir dir(path_);
        const QStringList files = dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
        for (const QString& file : files) {
            if (!Matches(file, pattern_)) continue;
            addItem(file);
            // clear() deleted the old items, so the choice is carried over by name.
            if (!keepChosen.isEmpty() && file == keepChosen) kept = item(count() - 1);
        }
    }
    setCurrentItem(kept);
    // Comes after setCurrentItem, which may scroll the list to the kept item.
    if (!keepChosen.isEmpty()) verticalScrollBar()->setValue(scrolled);
    filling_ = false;
}

bool GoToFile(DriveListBox& drive, DirListBox& dir, FileListBox& file, const QString& path) {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!dir.SetPath(folder)) return false;
    {
        // Without this the drive's Change could send the directory list to the drive's root, away
        // from the folder just set.
        const QSignalBlocker quiet(&drive);
        drive.SetDriveOf(dir.Path());
    }
    file.SetPath(dir.Path());
    return file.Choose(info.fileName());
}

std::optional<QString> FollowDrive(DriveListBox& drive, DirListBox& dir) {
    if (dir.SetPath(drive.Drive())) return std::nullopt;
    // Copied first, because SetDriveOf changes what Drive() returns.
    const QString refused = drive.Drive();
    // Back to the drive the directory list still shows, without going there again.
    const QSignalBlocker quiet(&drive);
    drive.SetDriveOf(dir.Path());
    return refused;
}

QString DriveUnreadableText(const QString& drive) {
    return QStringLiteral("The drive \"%1\" cannot be read. The folder shown stays as it was.").arg(drive);
}

}  // namespace quibo

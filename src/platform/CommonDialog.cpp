// SPDX-License-Identifier: MIT
#include "platform/CommonDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

namespace quibo {
namespace {

QString FolderKey(const char* kind) { return QStringLiteral("Folders/") + QLatin1String(kind); }

}  // namespace

QString CommonDialog::LastFolder(const char* kind) {
    return QSettings(QStringLiteral("Quibo"), QStringLiteral("Quibo")).value(FolderKey(kind)).toString();
}

QString CommonDialog::StartPath(const QString& startFolder) const {
    QString folder = startFolder;
    if (folder.isEmpty() && folderKind_) folder = LastFolder(folderKind_);
    // A folder since removed would leave the dialog wherever the toolkit likes.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return fileName_;
    // The file chosen before, if it lies there, stays picked.
    if (!fileName_.isEmpty() && QFileInfo(fileName_).absolutePath() == QDir(folder).absolutePath()) return fileName_;
    return folder;
}

void CommonDialog::Choose(const QString& fileName) {
    fileName_ = fileName;
    if (folderKind_) {
        QSettings(QStringLiteral("Quibo"), QStringLiteral("Quibo"))
            .setValue(FolderKey(folderKind_), QFileInfo(fileName).absolutePath());
    }
}

bool CommonDialog::ShowOpen() {
    const QString chosen = dialogs_.OpenFile(parent_, ToQtFilter(filter_), StartPath(QString()));
    if (chosen.isEmpty()) return false;
    Choose(chosen);
    return true;
}

bool CommonDialog::ShowSave(const QString& startFolder) {
    const QString chosen = dialogs_.SaveFile(parent_, ToQtFilter(filter_), StartPath(startFolder));
    if (chosen.isEmpty()) return false;
    Choose(chosen);
    return true;
}

QString CommonDialog::ToQtFilter(const QString& pipeFilter) {
    const QStringList parts = pipeFilter.split(QLatin1Char('|'));
    QStringList filters;
    static const QRegularExpression trailingPatterns(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        description.remove(trailingPatterns);
        QStringList patterns;
        for (QString pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            pattern = pattern.trimmed();
            patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
        }
        filters << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

}  // namespace quibo

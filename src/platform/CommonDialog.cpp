// SPDX-License-Identifier: MIT
#include "platform/CommonDialog.h"

#include <QRegularExpression>
#include <QStringList>

namespace quibo {

bool CommonDialog::ShowOpen() {
    const QString chosen = dialogs_.OpenFile(parent_, ToQtFilter(filter_), fileName_);
    if (chosen.isEmpty()) return false;
    fileName_ = chosen;
    return true;
}

bool CommonDialog::ShowSave() {
    const QString chosen = dialogs_.SaveFile(parent_, ToQtFilter(filter_), fileName_);
    if (chosen.isEmpty()) return false;
    fileName_ = chosen;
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

// SPDX-License-Identifier: MIT
// Asks Qt's MIME database, as a desktop would, what a file is: by its name and
// content, or by its content alone, and which types a type inherits.
#include <QCoreApplication>
#include <QMimeDatabase>
#include <QTextStream>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QTextStream out(stdout);
    if (arguments.size() != 3) {
        out << "usage: mime_probe --file|--content FILE, or --ancestors TYPE\n";
        return 2;
    }
    const QString& mode = arguments[1];
    const QString& subject = arguments[2];
    const QMimeDatabase database;
    if (mode == QLatin1String("--file")) {
        out << database.mimeTypeForFile(subject).name() << '\n';
    } else if (mode == QLatin1String("--content")) {
        out << database.mimeTypeForFile(subject, QMimeDatabase::MatchContent).name() << '\n';
    } else if (mode == QLatin1String("--ancestors")) {
        const QMimeType type = database.mimeTypeForName(subject);
        if (!type.isValid()) return 1;
        out << type.allAncestors().join(QLatin1Char(' ')) << '\n';
    } else {
        return 2;
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// The Quibo program: the launcher and nothing else.
#include "app/frmMain.h"
#include "platform/ProgramLook.h"
#include "platform/QtDialogs.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quibo"));
    QApplication::setOrganizationName(QStringLiteral("Quibo"));
    QApplication::setApplicationVersion(QStringLiteral("0.01"));
    QApplication::setWindowIcon(quibo::ProgramIcon());

    quibo::QtDialogs dialogs;
    quibo::frmMain launcher(dialogs);
    QObject::connect(&launcher, &quibo::frmMain::ProgramEnded, &app, &QApplication::quit, Qt::QueuedConnection);
    launcher.Start();
    return app.exec();
}

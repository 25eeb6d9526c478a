// SPDX-License-Identifier: MIT
// main() of every window test: one QApplication, offscreen unless told otherwise.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <unistd.h>

int main(int argc, char** argv) {
    // Test discovery runs the program outside CTest's environment too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings written by a test never land in the developer's own, even when
    // the program is run by hand rather than by CTest; and each test program
    // gets a settings folder of its own, since CTest runs many at once and the
    // windows remember folders there.
    QString configBase = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configBase.isEmpty()) configBase = QDir::tempPath() + QStringLiteral("/quibo-test-config-%1").arg(::getuid());
    QDir().mkpath(configBase);
    QTemporaryDir config(configBase + QStringLiteral("/run-XXXXXX"));
    if (!config.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quibo"));
    QApplication::setApplicationName(QStringLiteral("Quibo"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

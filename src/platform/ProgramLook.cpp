// SPDX-License-Identifier: MIT
#include "platform/ProgramLook.h"

#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QWidget>

namespace quibo {

namespace {

// The icon theme's name for the program, as the application set it; empty until then.
QString& ThemeIconName() {
    static QString name;
    return name;
}

}  // namespace

QString LogoResource() { return QStringLiteral(":/quibo/quibo.svg"); }

void SetProgramIconName(const QString& name) { ThemeIconName() = name; }

QIcon ProgramIcon() {
    // The icon the system has installed under the program's id, so that the
    // windows match the menu entry; the one drawn from the logo where there is none.
    if (ThemeIconName().isEmpty()) return BundledIcon();
    static const QIcon icon = QIcon::fromTheme(ThemeIconName(), BundledIcon());
    return icon;
}

QIcon BundledIcon() {
    static const QIcon icon = [] {
        QIcon built;
        QSvgRenderer renderer(LogoResource());
        for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
            QPixmap pixmap(size, size);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            renderer.render(&painter);
            painter.end();
            built.addPixmap(pixmap);
        }
        return built;
    }();
    return icon;
}

QFont ClassicFont(qreal pointSize, bool bold) {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

void SetUpWindow(QWidget* window, const QString& caption, FrameKind kind) {
    Qt::WindowFlags flags = (kind == FrameKind::ToolWindow ? Qt::Tool : Qt::Window) | Qt::CustomizeWindowHint |
                            Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                            Qt::MSWindowsFixedSizeDialogHint;
    window->setWindowFlags(flags);
    window->setWindowTitle(caption);
    window->setWindowIcon(ProgramIcon());
    window->setFont(ClassicFont());
}

void MaskWithStars(QLineEdit* box) {
    box->setEchoMode(QLineEdit::Password);
    // 42 is "*"; the style's own mask character differs between styles.
    box->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

}  // namespace quibo

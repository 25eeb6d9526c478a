// SPDX-License-Identifier: MIT
#include "platform/WindowFit.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

namespace quibo {
namespace {

// What a window manager's frame adds before the window is shown and its real
// frame is known: a title bar and thin borders.
constexpr QSize FRAME_GUESS(8, 32);

}  // namespace

WindowFit FitWindow(QSize window, QSize frame, QRect available, QSize scrollBars) {
    const QSize outer = window + frame;
    if (outer.width() <= available.width() && outer.height() <= available.height()) return {};
    // A window too tall needs the vertical bar, which takes width, and the other way round.
    const bool tooWide = outer.width() > available.width();
    const bool tooTall = outer.height() > available.height();
    QSize inner = window + QSize(tooTall ? scrollBars.width() : 0, tooWide ? scrollBars.height() : 0);
    inner = inner.boundedTo(available.size() - frame);
    const QSize spare = available.size() - (inner + frame);
    return {true, inner, available.topLeft() + QPoint(spare.width() / 2, spare.height() / 2)};
}

ScrollFrame::ScrollFrame(QWidget* tool) {
    setObjectName(tool->objectName() + QStringLiteral("Frame"));
    setWindowFlags(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tool->windowTitle());
    setWindowIcon(tool->windowIcon());
    setWidgetResizable(false);
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::NoFrame);
    // Only the tool's controls are Tab stops; the frame around them is no control of its own.
    setFocusPolicy(Qt::NoFocus);
    setWidget(tool);  // the tool keeps its fixed size inside
    connect(tool, &QObject::destroyed, this, [this] {
        toolClosed_ = true;
        close();
    });
    connect(tool, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
}

void ScrollFrame::closeEvent(QCloseEvent* event) {
    // The tool decides whether it may close, as it would on its own.
    if (!toolClosed_ && widget() && !widget()->close()) {
        event->ignore();
        return;
    }
    event->accept();
}

QWidget* ShowFitted(QWidget* window, QScreen* screen) {
    if (!screen) screen = QGuiApplication::primaryScreen();
    window->ensurePolished();
    const QStyle* style = window->style();
    const int bar = style->pixelMetric(QStyle::PM_ScrollBarExtent);
    const WindowFit fit =
        screen ? FitWindow(window->size(), FRAME_GUESS, screen->availableGeometry(), QSize(bar, bar)) : WindowFit{};
    if (!fit.scrolls) {
        window->show();
        return window;
    }
    auto* frame = new ScrollFrame(window);
    frame->setScreen(screen);
    frame->resize(fit.size);
    frame->move(fit.topLeft);
    frame->show();
    return frame;
}

}  // namespace quibo

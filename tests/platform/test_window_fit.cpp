// SPDX-License-Identifier: MIT
// A window larger than the screen opens in a scroll area of the screen's size.
#include "platform/WindowFit.h"
#include "platform/WindowHost.h"
#include "support/window_helpers.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

namespace quibo {
namespace {

TEST(FitWindow, ScrollsOnlyWhatDoesNotFitAndCentresIt) {
    const QRect screen(0, 40, 1400, 960);  // a 1400 x 1000 screen below a 40-pixel panel
    const QSize frame(8, 32), bars(16, 16);
    const struct {
        QSize window;
        bool scrolls;
        QSize size;
        QPoint topLeft;
    } cases[] = {
        {{800, 600}, false, {}, {}},
        {{1392, 928}, false, {}, {}},                          // exactly fits with its frame
        {{1392, 929}, true, {1392, 928}, {0, 40}},             // one pixel too tall
        {{900, 1200}, true, {916, 928}, {238, 40}},            // too tall: a vertical bar, centred across
        {{2000, 500}, true, {1392, 516}, {0, 246}},            // too wide: a horizontal bar, centred down
        {{3000, 3000}, true, {1392, 928}, {0, 40}},
    };
    for (const auto& c : cases) {
        const WindowFit fit = FitWindow(c.window, frame, screen, bars);
        EXPECT_EQ(fit.scrolls, c.scrolls) << c.window.width() << "x" << c.window.height();
        if (!c.scrolls) continue;
        EXPECT_EQ(fit.size, c.size) << c.window.width() << "x" << c.window.height();
        EXPECT_EQ(fit.topLeft, c.topLeft) << c.window.width() << "x" << c.window.height();
    }
}

// A fixed-size tool window with a button at its bottom.
class BigWindow : public QWidget {
public:
    explicit BigWindow(QSize size) {
        setObjectName(QStringLiteral("frmBig"));
        setWindowTitle(QStringLiteral("Big Tool"));
        setFixedSize(size);
        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        ok->setObjectName(QStringLiteral("cmdOK"));
        ok->setGeometry(size.width() - 90, size.height() - 40, 80, 30);
        connect(ok, &QPushButton::clicked, this, &QWidget::close);
    }
};

class SmallWindow : public BigWindow {
public:
    SmallWindow() : BigWindow(QSize(200, 100)) { setObjectName(QStringLiteral("frmSmall")); }
};

TEST(WindowHost, OpensAWindowLargerThanTheScreenInAScrollFrameThatClosesWithIt) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    WindowHost host;
    const QSize big = available.size() + QSize(300, 300);
    BigWindow* tool = host.Show<BigWindow>([&] { return new BigWindow(big); });
    QWidget* frame = tool->window();
    ASSERT_NE(frame, tool) << "the tool sits inside a frame";
    EXPECT_TRUE(qobject_cast<QScrollArea*>(frame));
    EXPECT_EQ(frame->windowTitle(), "Big Tool");
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(tool->size(), big) << "the tool keeps its fixed size inside";
    EXPECT_LE(frame->width(), available.width());
    EXPECT_LE(frame->height(), available.height());
    EXPECT_TRUE(available.contains(frame->geometry())) << "on the screen, not scattered past it";

    // Tab goes round the tool's controls only: the frame itself is no stop.
    auto* ok = tool->findChild<QPushButton*>(QStringLiteral("cmdOK"));
    ok->setFocus();
    for (int press = 0; press < 3; ++press) {
        QTest::keyClick(frame->focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(frame->focusWidget(), ok) << "Tab " << press + 1;
    }

    // Shown again, the same frame comes to the front.
    EXPECT_EQ(host.Show<BigWindow>([&] { return new BigWindow(big); }), tool);

    // Its OK button can be scrolled to and pressed; the frame goes with the tool.
    QPointer<QWidget> watched = frame;
    static_cast<QScrollArea*>(frame)->ensureWidgetVisible(tool->findChild<QPushButton*>(QStringLiteral("cmdOK")));
    tool->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
    // The tool goes first, then the frame it leaves behind.
    test::ProcessDeletes();
    test::ProcessDeletes();
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(host.Open<BigWindow>(), nullptr);

    // Closing the frame closes the tool.
    tool = host.Show<BigWindow>([&] { return new BigWindow(big); });
    QPointer<BigWindow> inside = tool;
    tool->window()->close();
    // The tool goes first, then the frame it leaves behind.
    test::ProcessDeletes();
    test::ProcessDeletes();
    EXPECT_TRUE(inside.isNull());

    // A window that fits is shown as it is.
    SmallWindow* small = host.Show<SmallWindow>([] { return new SmallWindow; });
    EXPECT_EQ(small->window(), small);
    EXPECT_TRUE(small->isVisible());
}

}  // namespace
}  // namespace quibo

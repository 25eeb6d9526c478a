// SPDX-License-Identifier: MIT
// Fitting a fixed-size tool window on the screen: a window larger than the
// screen's available area is shown inside a scroll area of that area's size,
// centred there, so that every control (an OK button at the bottom) can be reached.
#pragma once

#include <QPoint>
#include <QRect>
#include <QScrollArea>
#include <QSize>

class QScreen;

namespace quibo {

struct WindowFit {
    bool scrolls = false;  // false: the window is shown as it is, where the system puts it
    QSize size;            // scrolls: the scroll area's client size
    QPoint topLeft;        // scrolls: where its frame goes, centred on the available area
};

// `window` is the window's client size, `frame` what its frame adds to it,
// `scrollBars` the width of a vertical and the height of a horizontal scroll bar.
WindowFit FitWindow(QSize window, QSize frame, QRect available, QSize scrollBars);

// The top-level window that holds a tool window too large for the screen:
// it carries the tool window's caption and icon, closes when the tool window
// closes, and asks the tool window first when it is closed itself.
class ScrollFrame : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollFrame(QWidget* tool);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool toolClosed_ = false;
};

// Shows `window` (a top-level window not yet shown) on `screen` (the primary
// one when null): as it is when it fits, else inside a ScrollFrame of the
// screen's available size, centred there. Returns the top-level window shown.
QWidget* ShowFitted(QWidget* window, QScreen* screen);

}  // namespace quibo

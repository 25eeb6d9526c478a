// SPDX-License-Identifier: MIT
#include "platform/PathLabel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace quibo {

// Paints the text cut in the middle to fit the current width, while text() keeps the full path.
// The ignored horizontal size hint lets a long path leave the layout's width alone.
PathLabel::PathLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void PathLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin() + 2, margin(), -margin() - 2, -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

}  // namespace quibo

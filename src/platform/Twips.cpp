// SPDX-License-Identifier: MIT
#include "platform/Twips.h"

#include <QWidget>

namespace quibo {

// Places widgets and fixes window sizes from measures in twips, converted by TwipsRect and
// TwipsSize before Qt sees them.
void PlaceTwips(QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(TwipsRect(left, top, width, height));
}

void PlaceTwipsWhole(QWidget* widget, int left, int top, int width, int height) {
    QRect area = TwipsRect(left, top, width, height);
    const QSize needed = widget->sizeHint();
    if (needed.width() > area.width()) area.setWidth(needed.width());
    if (needed.height() > area.height()) {
        const int grow = needed.height() - area.height();
        // Grows about the middle: 5 missing pixels move the top up 2 and the bottom down 3.
        area.adjust(0, -(grow / 2), 0, grow - grow / 2);
    }
    widget->setGeometry(area);
}

void FixClientTwips(QWidget* window, int width, int height) { window->setFixedSize(TwipsSize(width, height)); }

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "platform/Twips.h"

#include <QWidget>

namespace quibo {

void PlaceTwips(QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(TwipsRect(left, top, width, height));
}

void FixClientTwips(QWidget* window, int width, int height) { window->setFixedSize(TwipsSize(width, height)); }

}  // namespace quibo

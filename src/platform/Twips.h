// SPDX-License-Identifier: MIT
// Twips: layout units of 1/1440 inch; 15 twips make one pixel at 96 dpi.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace quibo {

constexpr int TwipsToPixels(int twips) { return (twips + 7) / 15; }

inline QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height));
}

inline QSize TwipsSize(int width, int height) { return QSize(TwipsToPixels(width), TwipsToPixels(height)); }

// Places a control at a twips rectangle inside its parent.
void PlaceTwips(QWidget* widget, int left, int top, int width, int height);

// The same, but never smaller than the control needs to show itself whole
// (fonts differ from the ones the twips were measured with): a control that
// needs more grows to the right and equally up and down, about the same middle.
void PlaceTwipsWhole(QWidget* widget, int left, int top, int width, int height);

// Gives a window a fixed client area in twips.
void FixClientTwips(QWidget* window, int width, int height);

}  // namespace quibo

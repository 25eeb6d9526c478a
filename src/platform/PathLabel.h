// SPDX-License-Identifier: MIT
// PathLabel: a bordered label that holds a full path as its text and, when the
// path is wider than the label, paints it shortened in the middle.
#pragma once

#include <QLabel>

namespace quibo {

class PathLabel : public QLabel {
    Q_OBJECT
public:
    explicit PathLabel(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quibo

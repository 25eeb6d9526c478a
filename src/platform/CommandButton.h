// SPDX-License-Identifier: MIT
// CommandButton: the push button of every Quibo window. Its caption wraps onto a
// second line when it is wider than the button, and Enter presses it when it
// has the focus, as Space does: classic command buttons behave so.
#pragma once

#include <QPushButton>

namespace quibo {

class CommandButton : public QPushButton {
    Q_OBJECT
public:
    explicit CommandButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace quibo

// SPDX-License-Identifier: MIT
// CommandButton: a push button whose caption wraps onto a second line when it
// is wider than the button, as classic command buttons do.
#pragma once

#include <QPushButton>

namespace quibo {

class CommandButton : public QPushButton {
    Q_OBJECT
public:
    explicit CommandButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quibo

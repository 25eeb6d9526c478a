// SPDX-License-Identifier: MIT
#include "platform/WindowHost.h"

#include "platform/WindowFit.h"

namespace quibo {

WindowHost::~WindowHost() {
    CloseAll();
    // A window that refused to close is still ours to delete.
    for (auto& [key, window] : windows_) delete window.data();
}

QWidget* WindowHost::Find(const std::type_index& key) const {
    const auto it = windows_.find(key);
    return it == windows_.end() ? nullptr : it->second.data();
}

void WindowHost::Adopt(const std::type_index& key, QWidget* window) {
    window->setAttribute(Qt::WA_DeleteOnClose);
    windows_[key] = window;
    ShowFitted(window, anchor_ ? anchor_->screen() : nullptr);
    Activate(window);
}

void WindowHost::Activate(QWidget* tool) {
    // A tool inside a scroll frame is raised by its frame.
    QWidget* window = tool->window();
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

void WindowHost::CloseAll() {
    for (auto& [key, window] : windows_) {
        if (window) window->close();
    }
}

void WindowHost::EndProgram() {
    CloseAll();
    if (endProgram_) endProgram_();
}

QList<QWidget*> WindowHost::OpenWindows() const {
    QList<QWidget*> open;
    for (const auto& [key, window] : windows_) {
        if (window) open << window.data();
    }
    return open;
}

}  // namespace quibo

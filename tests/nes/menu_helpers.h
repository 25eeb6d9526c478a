// SPDX-License-Identifier: MIT
// Clicking a command that stands directly on a window's menu bar, as a user would.
#pragma once

#include <QAction>
#include <QMenuBar>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace quibo::test {

// The menu-bar command called `name`; fails the test unless it sits on the bar itself, without a submenu.
inline QAction* MenuCommand(QWidget* window, const char* name) {
    auto* action = window->findChild<QAction*>(QString::fromLatin1(name));
    auto* bar = window->findChild<QMenuBar*>();
    EXPECT_NE(action, nullptr) << "no menu command named " << name;
    EXPECT_NE(bar, nullptr) << "no menu bar";
    if (!action || !bar) return nullptr;
    EXPECT_TRUE(bar->actions().contains(action)) << name << " is not on the menu bar";
    EXPECT_EQ(action->menu(), nullptr) << name << " opens a submenu";
    return action;
}

inline void ClickMenu(QWidget* window, const char* name) {
    QAction* action = MenuCommand(window, name);
    if (!action) return;
    auto* bar = window->findChild<QMenuBar*>();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(action).center());
}

}  // namespace quibo::test

// SPDX-License-Identifier: MIT
// Small helpers for window tests: find a control by its objectName, click it.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace quibo::test {

// The child of `window` called `name`; fails the test when there is none.
template <typename T>
T* Control(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << "no control named " << name;
    return found;
}

// Clicks a button as a user would (it must be enabled and visible to react).
inline void Click(QWidget* window, const char* name) {
    auto* button = Control<QAbstractButton>(window, name);
    if (!button) return;
    QTest::mouseClick(button, Qt::LeftButton);
}

// The open top-level window called `name`, or nullptr.
inline QWidget* TopLevel(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(name) && widget->isVisible()) return widget;
    }
    return nullptr;
}

// Lets deferred deletes (closed windows) happen.
inline void ProcessDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace quibo::test

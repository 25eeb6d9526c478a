// SPDX-License-Identifier: MIT
// Small helpers for window tests: find a control by its objectName, click it
// or an item of a list.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QUrl>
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

// Clicks the item that reads `text` in a list, as a user would.
inline void ClickItem(QListWidget* list, const QString& text) {
    const auto found = list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << "the list does not show " << text.toStdString();
    list->scrollToItem(found[0]);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found[0]).center());
}

// The open top-level window called `name`, or nullptr.
inline QWidget* TopLevel(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(name) && widget->isVisible()) return widget;
    }
    return nullptr;
}

// Drags `urls` onto `target` and drops them there, as a file manager does;
// returns whether the drop was taken. What the window does with it has run
// when this returns.
inline bool DropUrls(QWidget* target, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QCoreApplication::processEvents();
    return drop.isAccepted();
}
inline bool DropFile(QWidget* target, const std::string& path) {
    return DropUrls(target, {QUrl::fromLocalFile(QString::fromStdString(path))});
}

// Lets deferred deletes (closed windows) happen.
inline void ProcessDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace quibo::test

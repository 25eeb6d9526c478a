// SPDX-License-Identifier: MIT
// Small helpers for window tests: find a control by its objectName, click it
// or an item of a list, find access keys two controls share.
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The access keys (Alt and a letter) that two or more of `window`'s controls
// take: buttons and check boxes, labels that lead to a control, group boxes and
// the menu bar's titles, hidden and disabled ones too, since they show and
// work at other times. One line for each key, "Alt+D: cmdDown, cmdDat".
inline std::vector<std::string> AccessKeyClashes(QWidget* window) {
    QMap<QString, QStringList> takers;
    const auto take = [&takers](const QString& text, const QString& name) {
        const QKeySequence key = QKeySequence::mnemonic(text);
        if (!key.isEmpty()) takers[key.toString()] << name;
    };
    const auto nameOf = [](const QObject* object, const QString& text) {
        return object->objectName().isEmpty() ? QStringLiteral("\"%1\"").arg(text) : object->objectName();
    };
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        take(button->text(), nameOf(button, button->text()));
    }
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (label->buddy() != nullptr) take(label->text(), nameOf(label, label->text()));
    }
    for (const QGroupBox* box : window->findChildren<QGroupBox*>()) take(box->title(), nameOf(box, box->title()));
    for (const QMenuBar* bar : window->findChildren<QMenuBar*>()) {
        for (const QAction* action : bar->actions()) take(action->text(), nameOf(action, action->text()));
    }
    std::vector<std::string> clashes;
    for (auto it = takers.cbegin(); it != takers.cend(); ++it) {
        if (it.value().size() > 1) clashes.push_back((it.key() + QStringLiteral(": ") + it.value().join(", ")).toStdString());
    }
    return clashes;
}

// Lets deferred deletes (closed windows) happen.
inline void ProcessDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace quibo::test

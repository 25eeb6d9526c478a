// SPDX-License-Identifier: MIT
#include "platform/QtDialogs.h"

#include "platform/ProgramLook.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace quibo {
namespace {

QMessageBox::Icon ToQt(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::None: return QMessageBox::NoIcon;
    case MessageIcon::Critical: return QMessageBox::Critical;
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::Warning: return QMessageBox::Warning;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

MessageAnswer QtDialogs::Message(QWidget* parent, const QString& text, const QString& caption, MessageIcon icon,
                                 MessageButtons buttons) {
    QMessageBox box(ToQt(icon), caption, text,
                    buttons == MessageButtons::YesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
                    parent);
    if (buttons == MessageButtons::YesNo) {
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    }
    const int pressed = box.exec();
    if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
    return pressed == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

QString QtDialogs::Input(QWidget* parent, const QString& prompt, const QString& title, const QString& defaultAnswer,
                         bool masked) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setTextValue(defaultAnswer);
    if (masked) {
        dialog.setTextEchoMode(QLineEdit::Password);
        if (auto* box = dialog.findChild<QLineEdit*>()) MaskWithStars(box);
    }
    return dialog.exec() == QDialog::Accepted ? dialog.textValue() : QString();
}

QString QtDialogs::OpenFile(QWidget* parent, const QString& filter, const QString& startPath) {
    return QFileDialog::getOpenFileName(parent, QString(), startPath, filter);
}

QString QtDialogs::SaveFile(QWidget* parent, const QString& filter, const QString& startPath) {
    return QFileDialog::getSaveFileName(parent, QString(), startPath, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "windows/nes/frmNESKit.h"

#include "common/file_error.h"
#include "common/product.h"
#include "common/refusal.h"
#include "nes/header_clean.h"
#include "nes/nes_header.h"
#include "platform/CommandButton.h"
#include "platform/Dialogs.h"
#include "platform/FileDrop.h"
#include "platform/PathLabel.h"
#include "platform/ProgramLook.h"
#include "windows/edit_journal.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>

namespace quibo {
namespace {

constexpr char NO_FILE_CAPTION[] = "...";

}  // namespace

frmNESKit::frmNESKit(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs), Dialog(dialogs, this) {
    setObjectName(QStringLiteral("frmNESKit"));
    SetUpWindow(this, QStringLiteral("iNES Kit"));

    menuBar_ = new QMenuBar(this);
    mnuLoad = menuBar_->addAction(QStringLiteral("&Load NES Rom"));
    mnuLoad->setObjectName(QStringLiteral("mnuLoad"));

    lblFile = new PathLabel(QString::fromLatin1(NO_FILE_CAPTION), this);
    lblFile->setObjectName(QStringLiteral("lblFile"));
    lblFile->setFrameStyle(QFrame::Box | QFrame::Plain);
    lblFile->setAlignment(Qt::AlignCenter);
    lblFile->setMinimumHeight(22);

    cmd815Clean = new CommandButton(QStringLiteral("8-15 Header Clean"), this);
    cmd815Clean->setObjectName(QStringLiteral("cmd815Clean"));

    auto* layout = new QGridLayout(this);
    layout->setMenuBar(menuBar_);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setVerticalSpacing(8);
    layout->addWidget(lblFile, 0, 0, 1, 2);
    layout->addWidget(cmd815Clean, 1, 0);
    layout->setColumnStretch(1, 1);
    setFixedSize(320, sizeHint().height());

    // Load of the window.
    Dialog.SetFilter(QString::fromLatin1(NES_DUMPS_FILTER));
    Dialog.SetFolderKind(FOLDER_NES_IMAGES);
    AcceptFileDrops(this, [this](const QString& path) { ChooseFile(path); });

    connect(mnuLoad, &QAction::triggered, this, &frmNESKit::mnuLoad_Click);
    connect(cmd815Clean, &QPushButton::clicked, this, &frmNESKit::cmd815Clean_Click);
}

void frmNESKit::mnuLoad_Click() {
    if (Dialog.ShowOpen()) FileChosen();
}

void frmNESKit::ChooseFile(const QString& path) {
    Dialog.Choose(path);
    FileChosen();
}

void frmNESKit::FileChosen() {
    lblFile->setText(Dialog.FileName());
    lblFile->setToolTip(lblFile->text());
}

void frmNESKit::cmd815Clean_Click() {
    // Until a file is chosen the label shows "...", which is no path to write to.
    if (Dialog.FileName().isEmpty()) {
        dialogs_.Error(this, QString::fromLatin1(NO_NES_ROM_CHOSEN_TEXT));
        return;
    }
    const std::string path = lblFile->text().toStdString();
    if (!RecoverBeforeChanging(dialogs_, this, path)) return;
    try {
        // Bytes 9 to 16 of a non-iNES file or an NES 2.0 header are not junk: ask before destroying them.
        const std::string risk = CleanRiskText(ReadHeaderKind(path), path);
        if (!risk.empty()) {
            const QString question = QString::fromStdString(risk) + QStringLiteral("\n\n") +
                                     QString::fromLatin1(CLEAN_ANYWAY_QUESTION);
            if (dialogs_.Message(this, question, QString::fromLatin1(APP_TITLE), MessageIcon::Warning,
                                 MessageButtons::YesNo) != MessageAnswer::Yes) {
                return;
            }
        }
        CleanHeader(path);
    } catch (const FileError& error) {
        dialogs_.Error(this, QString::fromStdString(ClosedWords(CleanFailedMessage(error))));
        return;
    }
    dialogs_.Message(this, QString::fromLatin1(CLEANED_TEXT), QString::fromLatin1(CLEANED_CAPTION),
                     MessageIcon::Information);
}

}  // namespace quibo

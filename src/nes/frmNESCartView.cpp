// SPDX-License-Identifier: MIT
#include "nes/frmNESCartView.h"

#include "common/file_error.h"
#include "platform/CommandButton.h"
#include "platform/Dialogs.h"
#include "platform/FileDrop.h"
#include "platform/PathLabel.h"
#include "platform/ProgramLook.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>

namespace quibo {
namespace {

constexpr int SMALL_BOX_WIDTH = 96;

}  // namespace

frmNESCartView::frmNESCartView(Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), Dialog(dialogs, this) {
    setObjectName(QStringLiteral("frmNESCartView"));
    SetUpWindow(this, QStringLiteral("NES Cart Viewer"));

    menuBar_ = new QMenuBar(this);
    mnuLoad = menuBar_->addAction(QStringLiteral("&Load Nintendo ROM"));
    mnuLoad->setObjectName(QStringLiteral("mnuLoad"));

    const auto makeBox = [this](QLineEdit*& box, const char* name) {
        box = new QLineEdit(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setReadOnly(true);
        box->setFixedWidth(SMALL_BOX_WIDTH);
    };
    makeBox(txtNES, "txtNES");
    makeBox(txtPRG, "txtPRG");
    makeBox(txtCHR, "txtCHR");
    makeBox(txtMap0_15, "txtMap0_15");
    makeBox(txtMap16, "txtMap16");
    makeBox(txtMapper, "txtMapper");
    makeBox(txtHor, "txtHor");
    makeBox(txtVer, "txtVer");
    makeBox(txtBat, "txtBat");
    makeBox(txtTra, "txtTra");
    makeBox(txtVam, "txtVam");
    makeBox(txtMapperName, "txtMapperName");
    txtMapperName->setMinimumWidth(0);
    txtMapperName->setMaximumWidth(QWIDGETSIZE_MAX);
    boxes_ = {txtNES, txtPRG, txtCHR, txtMap0_15, txtMap16, txtMapper,
              txtHor, txtVer, txtBat, txtTra, txtVam, txtMapperName};

    lblFile = new PathLabel(QString(), this);
    lblFile->setObjectName(QStringLiteral("lblFile"));
    lblFile->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    lblFile->setMinimumHeight(txtNES->sizeHint().height());

    for (std::size_t row = 0; row < HEADER_ROW_COUNT; ++row) {
        labels_[row] = new QLabel(QString::fromLatin1(HEADER_LABELS[row]), this);
        labels_[row]->setObjectName(QStringLiteral("Label%1").arg(row + 1));
    }

    cmdOK = new CommandButton(QStringLiteral("&OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setFixedWidth(SMALL_BOX_WIDTH);

    auto* layout = new QGridLayout(this);
    layout->setMenuBar(menuBar_);
    layout->setContentsMargins(10, 8, 10, 10);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(4);
    // Which file the boxes describe, above them.
    layout->addWidget(lblFile, 0, 0, 1, 2);
    const int nameRow = static_cast<int>(HEADER_ROW_COUNT);
    for (int row = 1; row < nameRow; ++row) {
        layout->addWidget(labels_[static_cast<std::size_t>(row - 1)], row, 0);
        layout->addWidget(boxes_[static_cast<std::size_t>(row - 1)], row, 1);
    }
    // The mapper's name can be long: its label has a row of its own, the box spans both columns below.
    layout->addWidget(labels_[HEADER_ROW_COUNT - 1], nameRow, 0, 1, 2);
    layout->addWidget(txtMapperName, nameRow + 1, 0, 1, 2);
    layout->addWidget(cmdOK, nameRow + 2, 1);
    setFixedSize(sizeHint());

    // Load of the window.
    Dialog.SetFilter(QString::fromLatin1(NES_DUMPS_FILTER));
    Dialog.SetFolderKind(FOLDER_NES_IMAGES);
    AcceptFileDrops(this, [this](const QString& path) { ShowFile(path); });

    connect(mnuLoad, &QAction::triggered, this, &frmNESCartView::mnuLoad_Click);
    connect(cmdOK, &QPushButton::clicked, this, &frmNESCartView::cmdOK_Click);
}

void frmNESCartView::mnuLoad_Click() {
    if (!Dialog.ShowOpen()) return;
    LoadFile();
}

void frmNESCartView::cmdOK_Click() { close(); }

void frmNESCartView::ShowFile(const QString& path) {
    Dialog.Choose(path);
    LoadFile();
}

void frmNESCartView::LoadFile() {
    // Every byte is read before a box changes, so a failed read leaves the last header shown.
    ViewerBytes bytes{};
    try {
        bytes = ReadViewerBytes(Dialog.FileName().toStdString());
    } catch (const FileError& error) {
        dialogs_.Error(this, QString::fromStdString(UnreadableImageMessage(error)));
        return;
    }
    const HeaderTexts texts = DecodeHeader(bytes);
    for (std::size_t row = 0; row < HEADER_ROW_COUNT; ++row) boxes_[row]->setText(QString::fromStdString(texts[row]));
    lblFile->setText(Dialog.FileName());
    lblFile->setToolTip(Dialog.FileName());
}

}  // namespace quibo

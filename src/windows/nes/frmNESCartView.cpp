// SPDX-License-Identifier: MIT
#include "windows/nes/frmNESCartView.h"

#include "common/checksums.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "windows/dat/window_dats.h"
#include "nes/nes2_header.h"
#include "archive/archive_input.h"
#include "platform/CommandButton.h"
#include "platform/Dialogs.h"
#include "platform/FileDrop.h"
#include "platform/PathLabel.h"
#include "platform/ProgramLook.h"
#include "platform/ShownText.h"
#include "windows/edit_journal.h"
#include "common/refusal.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

namespace quibo {
namespace {

constexpr int SMALL_BOX_WIDTH = 96;

constexpr char IMAGE_SECTION_TITLE[] = "Image";
// Room for the longest section: every NES 2.0 row with the Vs. System's two.
constexpr int IMAGE_INFO_LINES = 21;
// The widest line the section can show, in `metrics`: the SHA-1, or one of the coded names.
int WidestImageLine(const QFontMetrics& metrics) {
    const auto width = [&metrics](const std::string& line) { return metrics.horizontalAdvance(QString::fromStdString(line)); };
    int widest = width("Image SHA-1: " + std::string(40, '0'));
    for (int value = 0; value < 64; ++value) {
        const auto code = static_cast<std::uint8_t>(value);
        widest = std::max({widest, width("Vs. hardware: " + VsHardwareName(code)), width("Vs. PPU: " + VsPpuName(code)),
                           width("Extended console: " + ExtendedConsoleName(code)),
                           width("Expansion device name: " + ExpansionDeviceName(code))});
    }
    return widest;
}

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

    fraImage = new QGroupBox(QString::fromLatin1(IMAGE_SECTION_TITLE), this);
    fraImage->setObjectName(QStringLiteral("fraImage"));
    lblImageKind = new QLabel(fraImage);
    lblImageKind->setObjectName(QStringLiteral("lblImageKind"));
    lblDatName = new QLabel(fraImage);
    lblDatName->setObjectName(QStringLiteral("lblDatName"));
    lblDatName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    txtImageInfo = new QPlainTextEdit(fraImage);
    txtImageInfo->setObjectName(QStringLiteral("txtImageInfo"));
    txtImageInfo->setReadOnly(true);
    txtImageInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    const QFontMetrics metrics(txtImageInfo->font());
    const int frame = 2 * txtImageInfo->frameWidth() + 2 * static_cast<int>(txtImageInfo->document()->documentMargin());
    txtImageInfo->setFixedSize(WidestImageLine(metrics) + frame + 8,
                               metrics.height() * IMAGE_INFO_LINES + frame + 4);
    auto* imageLayout = new QVBoxLayout(fraImage);
    imageLayout->setContentsMargins(8, 6, 8, 8);
    imageLayout->setSpacing(4);
    imageLayout->addWidget(lblImageKind);
    imageLayout->addWidget(lblDatName);
    imageLayout->addWidget(txtImageInfo);

    auto* layout = new QGridLayout(this);
    layout->setMenuBar(menuBar_);
    layout->setContentsMargins(10, 8, 10, 10);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(4);
    // Which file the boxes describe, above them.
    layout->addWidget(lblFile, 0, 0, 1, 3);
    const int nameRow = static_cast<int>(HEADER_ROW_COUNT);
    for (int row = 1; row < nameRow; ++row) {
        layout->addWidget(labels_[static_cast<std::size_t>(row - 1)], row, 0);
        layout->addWidget(boxes_[static_cast<std::size_t>(row - 1)], row, 1);
    }
    // The mapper's name can be long: its label has a row of its own, the box spans both columns below.
    layout->addWidget(labels_[HEADER_ROW_COUNT - 1], nameRow, 0, 1, 2);
    layout->addWidget(txtMapperName, nameRow + 1, 0, 1, 2);
    // The section is wider than the rows above; the third column takes the
    // difference so that the labels and boxes keep their places.
    layout->addWidget(fraImage, nameRow + 2, 0, 1, 3);
    layout->setColumnStretch(2, 1);
    layout->addWidget(cmdOK, nameRow + 3, 1);
    setFixedSize(sizeHint());

    // Load of the window.
    Dialog.SetFilter(QString::fromStdString(NesViewerFilter()));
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
    // Every byte is read and summed before a box changes, so a failed read leaves the last image shown.
    // An archive gives its one image, unpacked into a temporary file; nothing is ever written into it.
    const ImageToRead image = OpenImageToRead(Dialog.FileName().toStdString());
    if (!image.problem.empty()) {
        dialogs_.Error(this, QString::fromStdString(ClosedWords(image.problem)));
        return;
    }
    const std::string& path = image.path;
    if (!image.member) SayUnfinishedEdit(dialogs_, this, path);
    ViewerBytes bytes{};
    NesHeaderBytes header{};
    FileSums sums;
    QString datName;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        bytes = ReadViewerBytes(path);
        const RandomAccessFile file(path, RandomAccessFile::Mode::Read);
        std::string start(header.size(), '\0');
        start.resize(file.ReadAt(0, start.data(), start.size()));
        header = NesHeaderOf(start);
        sums = SumFile(file, NesHeaderLength(header), SumThreads::SideBySide, start);
        datName = DatNameLine(path, sums);
    } catch (const FileError& error) {
        QApplication::restoreOverrideCursor();
        dialogs_.Error(this, QString::fromStdString(image.Named(UnreadableImageMessage(error))));
        return;
    }
    QApplication::restoreOverrideCursor();

    const HeaderTexts texts = DecodeHeader(bytes);
    for (std::size_t row = 0; row < HEADER_ROW_COUNT; ++row) boxes_[row]->setText(QString::fromStdString(texts[row]));
    const QString shownName = ShownText(image.member ? QString::fromStdString(image.displayName) : Dialog.FileName());
    lblFile->setText(shownName);
    lblFile->setToolTip(shownName);
    lblImageKind->setText(QString::fromLatin1(NesKindText(header)));
    lblDatName->setText(datName);
    QStringList lines;
    for (const HeaderField& row : ImageSectionRows(header, sums)) {
        lines << QString::fromStdString(row.name + ": " + row.value);
    }
    txtImageInfo->setPlainText(lines.join(QLatin1Char('\n')));
}

}  // namespace quibo

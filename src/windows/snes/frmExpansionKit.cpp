// SPDX-License-Identifier: MIT
#include "windows/snes/frmExpansionKit.h"

#include "windows/dat/window_dats.h"
#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "common/product.h"
#include "common/refusal.h"
#include "platform/CommandButton.h"
#include "platform/Dialogs.h"
#include "platform/FileBrowser.h"
#include "platform/FileDrop.h"
#include "platform/FileWatch.h"
#include "platform/ProgramLook.h"
#include "platform/ShownText.h"
#include "platform/Twips.h"
#include "windows/edit_journal.h"
#include "snes/cart_sizes.h"
#include "snes/rom_expand.h"
#include "snes/snes_copier_header.h"
#include "snes/snes_header.h"
#include "snes/snes_image.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace quibo {
namespace {

constexpr char START_PATTERN[] = "*.smc";

QString FromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The caption sits on the frame's top line, as a classic frame draws it.
void DrawClassicFrame(QGroupBox* frame) {
    frame->setStyleSheet(QStringLiteral("QGroupBox#%1 { border: 1px solid palette(mid); border-radius: 2px; "
                                        "margin-top: 6px; } QGroupBox#%1::title { subcontrol-origin: margin; "
                                        "left: 6px; padding: 0 2px; }")
                             .arg(frame->objectName()));
}

// A style sheet stops the window's font from reaching a frame's controls.
void GiveClassicFont(QGroupBox* frame) {
    for (QWidget* inFrame : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) inFrame->setFont(ClassicFont());
}

}  // namespace

frmExpansionKit::frmExpansionKit(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
    setObjectName(QStringLiteral("frmExpansionKit"));
    SetUpWindow(this, QString::fromLatin1(EXPANSION_KIT_CAPTION));
    FixClientTwips(this, 10695, 3795);

    Drive = new DriveListBox(this);
    Drive->setObjectName(QStringLiteral("Drive"));
    PlaceTwips(Drive, 0, 0, 3375, 315);
    Dir = new DirListBox(this);
    Dir->setObjectName(QStringLiteral("Dir"));
    PlaceTwips(Dir, 0, 360, 3375, 990);
    File = new FileListBox(this);
    File->setObjectName(QStringLiteral("File"));
    PlaceTwips(File, 0, 1360, 3375, 1650);

    const auto makeLabel = [this](QLabel*& label, const char* name, const char* caption, int left, int top) {
        label = new QLabel(QString::fromLatin1(caption), this);
        label->setObjectName(QString::fromLatin1(name));
        PlaceTwips(label, left, top, 1575, 255);
    };
    const auto makeBox = [this](QLineEdit*& box, const char* name, int left, int top) {
        box = new QLineEdit(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setReadOnly(true);
        PlaceTwips(box, left, top, 1575, 285);
    };
    makeLabel(Label1, "Label1", FILE_LENGTH_LABEL, 3480, 120);
    makeBox(txtBytes, "txtBytes", 3480, 360);
    makeLabel(Label2, "Label2", FINAL_OFFSET_LABEL, 5280, 120);
    makeBox(txtOffset, "txtOffset", 5280, 360);
    makeLabel(Label3, "Label3", FILE_NAME_LABEL, 3480, 840);
    makeBox(txtName, "txtName", 3480, 1080);
    makeLabel(Label5, "Label5", CART_SIZE_LABEL, 5280, 840);
    makeBox(txtSize, "txtSize", 5280, 1080);

    Frame1 = new QGroupBox(QStringLiteral("Expansion"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    DrawClassicFrame(Frame1);
    PlaceTwips(Frame1, 3480, 1440, 3375, 1095);
    cboCart = new QComboBox(Frame1);
    cboCart->setObjectName(QStringLiteral("cboCart"));
    cboCart->setToolTip(QStringLiteral("New Cart Size"));
    QPalette white = cboCart->palette();
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Button, Qt::white);
    cboCart->setPalette(white);
    PlaceTwips(cboCart, 120, 240, 3135, 315);
    chkBackUp = new QCheckBox(QStringLiteral("Back Up File"), Frame1);
    chkBackUp->setObjectName(QStringLiteral("chkBackUp"));
    chkBackUp->setToolTip(QStringLiteral("Toggle Back Up"));
    chkBackUp->setFont(ClassicFont());  // measured in the font it is shown in
    PlaceTwipsWhole(chkBackUp, 120, 720, 1215, 195);
    cmdExpand = new CommandButton(QStringLiteral("Expand ROM"), Frame1);
    cmdExpand->setObjectName(QStringLiteral("cmdExpand"));
    cmdExpand->setToolTip(QStringLiteral("Expand ROM"));
    PlaceTwips(cmdExpand, 2040, 645, 1215, 375);
    GiveClassicFont(Frame1);

    txtFilter = new QLineEdit(QStringLiteral("smc"), this);
    txtFilter->setObjectName(QStringLiteral("txtFilter"));
    txtFilter->setToolTip(QStringLiteral("Filter"));
    PlaceTwips(txtFilter, 3480, 2600, 1455, 285);
    lblStatus = new QLabel(QString::fromLatin1(READY_TEXT), this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setToolTip(QStringLiteral("Status"));
    lblStatus->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    PlaceTwips(lblStatus, 5040, 2600, 1815, 285);


    // The internal header, beside the four boxes; the window is wider by this
    // section, and nothing of the kit's own controls moves.
    fraHeader = new QGroupBox(QString::fromLatin1(HEADER_FRAME_CAPTION), this);
    fraHeader->setObjectName(QStringLiteral("fraHeader"));
    DrawClassicFrame(fraHeader);
    PlaceTwips(fraHeader, 7020, 120, 3600, 2415);
    const auto makeHeaderField = [this](QLabel*& label, QLineEdit*& box, const char* name, const char* caption,
                                        int left, int top, int width) {
        label = new QLabel(QString::fromLatin1(caption), fraHeader);
        label->setObjectName(QStringLiteral("lbl") + QString::fromLatin1(name));
        PlaceTwips(label, left, top, width, 255);
        box = new QLineEdit(fraHeader);
        box->setObjectName(QStringLiteral("txt") + QString::fromLatin1(name));
        box->setReadOnly(true);
        PlaceTwips(box, left, top + 240, width, 285);
    };
    makeHeaderField(lblLayout, txtLayout, "Layout", LAYOUT_LABEL, 120, 240, 2100);
    makeHeaderField(lblRomSize, txtRomSize, "RomSize", ROM_SIZE_BYTE_LABEL, 2280, 240, 1200);
    makeHeaderField(lblTitle, txtTitle, "Title", TITLE_LABEL, 120, 840, 3360);
    makeHeaderField(lblChecksum, txtChecksum, "Checksum", CHECKSUM_LABEL, 120, 1440, 3360);
    chkUpdateHeader = new QCheckBox(QString::fromLatin1(UPDATE_HEADER_CAPTION), fraHeader);
    chkUpdateHeader->setObjectName(QStringLiteral("chkUpdateHeader"));
    chkUpdateHeader->setToolTip(QString::fromLatin1(UPDATE_HEADER_TIP));
    PlaceTwips(chkUpdateHeader, 120, 2040, 3360, 255);
    GiveClassicFont(fraHeader);
    // The check box decides what Expand ROM does, so the keyboard reaches it
    // between the backup choice and the button, not after the header's boxes.
    setTabOrder(chkBackUp, chkUpdateHeader);
    setTabOrder(chkUpdateHeader, cmdExpand);

    // Adding or taking off a copier header, under the header section it changes.
    const auto makeHeaderButton = [this](QPushButton*& button, const char* name, const char* caption, const char* tip,
                                         int left) {
        button = new CommandButton(QString::fromLatin1(caption), this);
        button->setObjectName(QString::fromLatin1(name));
        button->setToolTip(QString::fromLatin1(tip));
        PlaceTwips(button, left, 2580, 1770, 375);
    };
    makeHeaderButton(cmdAddHeader, "cmdAddHeader", ADD_COPIER_HEADER_CAPTION, ADD_COPIER_HEADER_TIP, 7020);
    makeHeaderButton(cmdRemoveHeader, "cmdRemoveHeader", REMOVE_COPIER_HEADER_CAPTION, REMOVE_COPIER_HEADER_TIP, 8850);
    // Under everything, a row each: the image's name from the DAT files, then
    // what Expand ROM will do with it.
    lblDatName = new QLabel(this);
    lblDatName->setObjectName(QStringLiteral("lblDatName"));
    lblDatName->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    PlaceTwips(lblDatName, 0, 3075, 10620, 300);
    lblPlan = new QLabel(this);
    lblPlan->setObjectName(QStringLiteral("lblPlan"));
    lblPlan->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    PlaceTwips(lblPlan, 0, 3435, 10620, 300);

    // Load of the window: every size listed, none chosen; the lists start in the
    // current folder.
    for (const CartSize& size : CART_SIZES) cboCart->addItem(FromView(size.entry));
    cboCart->setCurrentIndex(-1);
    const QString start = QDir::currentPath();
    Drive->SetDriveOf(start);
    Dir->SetPath(start);
    File->SetPattern(QString::fromLatin1(START_PATTERN));
    File->SetPath(Dir->Path());

    connect(Drive, &DriveListBox::Change, this, &frmExpansionKit::Drive_Change);
    connect(Dir, &DirListBox::Change, this, &frmExpansionKit::Dir_Change);
    connect(File, &FileListBox::Click, this, &frmExpansionKit::File_Click);
    connect(txtBytes, &QLineEdit::textChanged, this, &frmExpansionKit::txtBytes_Change);
    connect(txtOffset, &QLineEdit::textChanged, this, &frmExpansionKit::txtOffset_Change);
    // A size name with its "(headerless)" can be wider than the box.
    connect(txtSize, &QLineEdit::textChanged, txtSize, &QWidget::setToolTip);
    connect(txtFilter, &QLineEdit::returnPressed, this, &frmExpansionKit::txtFilter_KeyPress);
    connect(cmdExpand, &QPushButton::clicked, this, &frmExpansionKit::cmdExpand_Click);
    connect(cboCart, &QComboBox::currentIndexChanged, this, &frmExpansionKit::cboCart_Change);
    connect(cmdAddHeader, &QPushButton::clicked, this, &frmExpansionKit::cmdAddHeader_Click);
    connect(cmdRemoveHeader, &QPushButton::clicked, this, &frmExpansionKit::cmdRemoveHeader_Click);
    romWatch_ = new FileWatch(this);
    romWatch_->setObjectName(QStringLiteral("romWatch"));
    connect(romWatch_, &FileWatch::Changed, this, &frmExpansionKit::RomFile_Change);
    AcceptFileDrops(this, [this](const QString& path) { ChooseFile(path); });
}

void frmExpansionKit::ChooseFile(const QString& path) {
    const QFileInfo file(path);
    if (!FileListBox::Matches(file.fileName(), File->Pattern())) {
        txtFilter->setText(file.suffix());
        txtFilter_KeyPress();
    }
    GoToFile(*Drive, *Dir, *File, path);
}

void frmExpansionKit::Drive_Change() {
    if (const auto refused = FollowDrive(*Drive, *Dir)) {
        dialogs_.Error(this, DriveUnreadableText(*refused));
        return;
    }
    Dir_Change();
}

void frmExpansionKit::Dir_Change() { File->SetPath(Dir->Path()); }

void frmExpansionKit::File_Click() {
    const QString name = File->FileName();
    if (name.isEmpty()) return;
    const QString chosen = QDir(Dir->Path()).filePath(name);
    // "Expanded OK!" was said of the file chosen before.
    if (chosen != RomPath) lblStatus->setText(QString::fromLatin1(READY_TEXT));
    RomPath = chosen;
    GenerateSFile();
}

void frmExpansionKit::GenerateSFile() {
    const std::string path = RomPath.toStdString();
    // Taken before the file is read, so that a change while it is read is seen.
    romWatch_->Follow(RomPath);
    std::int64_t length = 0;
    try {
        length = FileLength(path);
    } catch (const FileError& error) {
        dialogs_.Error(this, QString::fromStdString(UnexaminableImageMessage(error)));
        // The boxes must not go on describing a file that is no longer the one
        // "Expand ROM" would act on.
        RomPath.clear();
        romWatch_->Follow(RomPath);
        romLength_ = -1;
        ClearFileBoxes();
        ShowPlan();
        return;
    }
    SayUnfinishedEdit(dialogs_, this, path);
    romLength_ = length;
    ShowPlan();
    txtBytes->setText(QString::number(length));
    txtName->setText(ShownText(FileNameOf(path)));
    ShowHeaderOf(path);
}

void frmExpansionKit::ShowHeaderOf(const std::string& path) {
    try {
        lblDatName->setText(DatNameLineOfFile(path));
    } catch (const FileError&) {
        lblDatName->clear();  // the header box below says why the file cannot be read
    }
    lblDatName->setToolTip(lblDatName->text());
    std::optional<SnesImageState> state;
    const char* missing = NO_HEADER_FOUND_TEXT;
    try {
        state = ExamineSnesImage(path);
    } catch (const FileError&) {
        // Its length was readable a moment ago; the box says why the rest is missing.
        missing = HEADER_UNREADABLE_TEXT;
    }
    if (!state) {
        for (QLineEdit* box : {txtRomSize, txtTitle, txtChecksum}) box->clear();
        txtLayout->setText(QString::fromLatin1(missing));
        return;
    }
    const SnesHeader& header = state->header;
    txtLayout->setText(QString::fromStdString(SnesLayoutName(header.layout) +
                                              (header.copierHeader ? COPIER_HEADER_SUFFIX : "")));
    txtTitle->setText(ShownText(header.title));
    txtRomSize->setText(QString::fromStdString(SnesRomSizeText(header.romSizeByte)));
    const QString checksum = QString::fromStdString(SnesChecksumStateText(header, state->computed));
    txtChecksum->setText(checksum);
    txtChecksum->setToolTip(checksum);
}

void frmExpansionKit::ClearFileBoxes() {
    for (QLineEdit* box : {txtBytes, txtOffset, txtSize, txtName, txtLayout, txtRomSize, txtTitle, txtChecksum}) {
        box->clear();
    }
    txtChecksum->setToolTip(QString());
    lblDatName->clear();
    lblDatName->setToolTip(QString());
}

void frmExpansionKit::RomFile_Change() {
    // The status and the line below spoke of the file as it was.
    lblStatus->setText(QString::fromLatin1(READY_TEXT));
    if (!QFileInfo::exists(RomPath)) {
        // Still followed: the boxes fill again when it is put back.
        romLength_ = -1;
        ClearFileBoxes();
        const QString name = QString::fromStdString(FileNameOf(RomPath.toStdString()));
        const QString gone = QString::fromLatin1(IMAGE_GONE_TEXT).arg(name);
        lblPlan->setText(gone);
        lblPlan->setToolTip(gone);
        return;
    }
    GenerateSFile();
}

void frmExpansionKit::txtBytes_Change() {
    // A text that is no length leaves the offset as it was.
    if (const auto hex = HexTextOfDecimal(txtBytes->text().toStdString())) txtOffset->setText(QString::fromStdString(*hex));
}

void frmExpansionKit::txtOffset_Change() {
    txtSize->setText(QString::fromStdString(ImageSizeNameOf(txtOffset->text().toStdString())));
    // A name too wide for the box ("8.2 MBit (headerless)") shows its start, the size.
    txtSize->setCursorPosition(0);
}

void frmExpansionKit::cboCart_Change() { ShowPlan(); }

void frmExpansionKit::ShowPlan() {
    const CartSize* cart = CartSizeOf(cboCart->currentText().toStdString());
    if (RomPath.isEmpty() || romLength_ < 0 || !cart) {
        lblPlan->clear();
        return;
    }
    const QString plan = QString::fromStdString(ExpansionPlanText(RomPath.toStdString(), romLength_, *cart));
    lblPlan->setText(plan);
    lblPlan->setToolTip(plan);
}

void frmExpansionKit::txtFilter_KeyPress() { File->SetPattern(QStringLiteral("*.") + txtFilter->text()); }

void frmExpansionKit::cmdExpand_Click() {
    if (cboCart->currentText().isEmpty()) {
        dialogs_.Message(this, QString::fromLatin1(SELECT_CART_SIZE_TEXT), QString::fromLatin1(SELECT_CART_SIZE_TITLE),
                         MessageIcon::Information);
        return;
    }
    if (RomPath.isEmpty()) {
        dialogs_.Message(this, QString::fromLatin1(NO_IMAGE_CHOSEN_TEXT), QString::fromLatin1(APP_TITLE),
                         MessageIcon::Information);
        return;
    }
    ExpandRom();
}

void frmExpansionKit::ExpandRom() {
    const CartSize* cart = CartSizeOf(cboCart->currentText().toStdString());
    if (!cart) return;
    const std::string path = RomPath.toStdString();
    if (!RecoverBeforeChanging(dialogs_, this, path)) return;
    ExpandOutcome outcome{};
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        outcome = ExpandImage(path, *cart, chkBackUp->isChecked(), chkUpdateHeader->isChecked());
        // The file as the kit left it is no change from outside, also while a message below is up.
        romWatch_->Follow(RomPath);
    } catch (const FileError& error) {
        QApplication::restoreOverrideCursor();
        // Nor may a failed press leave an earlier "Expanded OK!" standing.
        lblStatus->setText(QString::fromLatin1(READY_TEXT));
        dialogs_.Error(this, QString::fromStdString(ClosedWords(ExpandFailedMessage(path, error))));
        return;
    }
    QApplication::restoreOverrideCursor();
    if (outcome.kind == ExpandOutcome::Kind::AlreadyLargeEnough) {
        // This press changed nothing, so the status must not go on reporting an
        // earlier expansion.
        lblStatus->setText(QString::fromLatin1(READY_TEXT));
        dialogs_.Message(this, QString::fromStdString(AlreadyLargeMessage(path, outcome.oldLength, *cart)),
                         QString::fromLatin1(APP_TITLE), MessageIcon::Information);
    } else {
        lblStatus->setText(QString::fromLatin1(EXPANDED_TEXT));
        if (outcome.header == HeaderUpdate::NoHeader || outcome.header == HeaderUpdate::NoCopierHeader) {
            dialogs_.Message(this, QString::fromStdString(HeaderNotUpdatedMessage(path, outcome.header)),
                             QString::fromLatin1(APP_TITLE), MessageIcon::Information);
        }
    }
    // The boxes describe the file as it is now.
    GenerateSFile();
    if (outcome.kind == ExpandOutcome::Kind::Expanded) {
        const QString done = QString::fromStdString(ExpansionDoneText(path, outcome));
        lblPlan->setText(done);
        lblPlan->setToolTip(done);
    }
}

void frmExpansionKit::cmdAddHeader_Click() { ChangeCopierHeaderOfRom(true); }

void frmExpansionKit::cmdRemoveHeader_Click() { ChangeCopierHeaderOfRom(false); }

void frmExpansionKit::ChangeCopierHeaderOfRom(bool add) {
    if (RomPath.isEmpty()) {
        dialogs_.Message(this, QString::fromLatin1(NO_IMAGE_CHOSEN_TEXT), QString::fromLatin1(APP_TITLE),
                         MessageIcon::Information);
        return;
    }
    const std::string path = RomPath.toStdString();
    const CopierHeaderChange change = add ? CopierHeaderChange::Add : CopierHeaderChange::Remove;
    if (!RecoverBeforeChanging(dialogs_, this, path)) return;
    CopierHeaderOutcome outcome{};
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // "Back Up File" keeps the image as it was before any change the kit makes to it.
        outcome = ChangeCopierHeader(path, path, change, chkBackUp->isChecked());
        romWatch_->Follow(RomPath);
    } catch (const FileError& error) {
        QApplication::restoreOverrideCursor();
        dialogs_.Error(this, QString::fromStdString(ClosedWords(CopierHeaderFailedMessage(path, error))));
        return;
    }
    QApplication::restoreOverrideCursor();
    const std::string words = CopierHeaderOutcomeText(path, path, change, outcome);
    const QString text = QString::fromStdString(words);
    if (outcome.kind != CopierHeaderOutcome::Kind::Done) {
        dialogs_.Message(this, QString::fromStdString(ClosedWords(words)), QString::fromLatin1(APP_TITLE),
                         MessageIcon::Information);
        return;
    }
    // The status spoke of an expansion; the file is another one now.
    lblStatus->setText(QString::fromLatin1(READY_TEXT));
    dialogs_.Message(this, text, QString::fromLatin1(APP_TITLE), MessageIcon::Information);
    GenerateSFile();
    // What was done stays in view, as after an expansion.
    lblPlan->setText(text);
    lblPlan->setToolTip(text);
}

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "windows/app/frmMain.h"

#include "app/file_route.h"
#include "windows/app/frmAbout.h"
#include "windows/console/frmRomInfo.h"
#include "app/product_info.h"
#include "windows/dat/frmDatFiles.h"
#include "windows/detect/frmBinAsc.h"
#include "windows/nes/frmNESCartView.h"
#include "windows/nes/frmNESKit.h"
#include "windows/patch/frmPatchApply.h"
#include "windows/patch/frmPatchEdit.h"
#include "windows/patch/frmPatchMaker.h"
#include "platform/CommandButton.h"
#include "platform/Dialogs.h"
#include "platform/ProgramLook.h"
#include "platform/Twips.h"
#include "windows/snes/frmExpansionKit.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QSvgWidget>

namespace quibo {
namespace {

constexpr char BETA_NOTICE_INTRO[] =
    "You are running a beta version of Quibo.  This means that there may be bugs or errors.  At this point, Quibo is "
    "very beta, and some of the features are incomplete.  If you find any errors or problems with the program, please "
    "e-mail me at:";
constexpr char BETA_CAPTION[] = "Beta";

}  // namespace

QString BetaNoticeText() {
    const QString lineBreaks = QStringLiteral("\r\n\r\n");
    return QString::fromLatin1(BETA_NOTICE_INTRO) + lineBreaks + QString::fromLatin1(AUTHOR_EMAIL) + lineBreaks +
           QString::fromLatin1(HOME_PAGE);
}

frmMain::frmMain(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
    setObjectName(QStringLiteral("frmMain"));
    SetUpWindow(this, QStringLiteral("Quibo v0.01"));
    FixClientTwips(this, 4575, 2535);

    Picture1 = new QLabel(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setAutoFillBackground(true);
    QPalette black = Picture1->palette();
    black.setColor(QPalette::Window, Qt::black);
    Picture1->setPalette(black);
    PlaceTwips(Picture1, 0, 0, 1815, 2535);

    Image1 = new QSvgWidget(LogoResource(), Picture1);
    Image1->setObjectName(QStringLiteral("Image1"));
    PlaceTwips(Image1, 0, 360, 1800, 1680);

    const auto makeButton = [this](QPushButton*& button, const char* name, const char* caption, int left, int top) {
        button = new CommandButton(QString::fromLatin1(caption), this);
        button->setObjectName(QString::fromLatin1(name));
        PlaceTwips(button, left, top, 1215, 495);
    };
    makeButton(cmdApplyPatch, "cmdApplyPatch", "&Apply Patch", 1920, 120);
    makeButton(cmdPatchEdit, "cmdPatchEdit", "Patch &Editor", 1920, 720);
    makeButton(cmdPatchMaker, "cmdPatchMaker", "Patch &Maker", 1920, 1320);
    makeButton(cmdBinAsc, "cmdBinAsc", "Binary/Ascii Detector", 1920, 1920);
    makeButton(cmdSNESExpansion, "cmdSNESExpansion", "Rom Expansion Kit", 3240, 120);
    makeButton(Command1, "Command1", "NES Cart Viewer", 3240, 720);
    makeButton(Command2, "Command2", "NES Cart Kit", 3240, 1320);
    makeButton(cmdAbout, "cmdAbout", "About", 3240, 1920);

    // DAT files name the images every tool shows, and ROM Info tells what an
    // image is: their windows open from the logo panel, one button below the
    // logo and one above it (side by side their captions would not fit), so
    // that the eight tool buttons keep their places.
    cmdDatFiles = new CommandButton(QStringLiteral("&DAT Files..."), this);
    cmdDatFiles->setObjectName(QStringLiteral("cmdDatFiles"));
    cmdDatFiles->setToolTip(QStringLiteral("The DAT files that name your images"));
    PlaceTwips(cmdDatFiles, 120, 2130, 1575, 330);
    connect(cmdDatFiles, &QPushButton::clicked, this, &frmMain::cmdDatFiles_Click);
    cmdRomInfo = new CommandButton(QStringLiteral("ROM &Info..."), this);
    cmdRomInfo->setObjectName(QStringLiteral("cmdRomInfo"));
    cmdRomInfo->setToolTip(QStringLiteral("What an image is: its system, header, checksums and hashes"));
    PlaceTwips(cmdRomInfo, 120, 15, 1575, 330);
    connect(cmdRomInfo, &QPushButton::clicked, this, &frmMain::cmdRomInfo_Click);

    connect(cmdApplyPatch, &QPushButton::clicked, this, &frmMain::cmdApplyPatch_Click);
    connect(cmdPatchEdit, &QPushButton::clicked, this, &frmMain::cmdPatchEdit_Click);
    connect(cmdPatchMaker, &QPushButton::clicked, this, &frmMain::cmdPatchMaker_Click);
    connect(cmdBinAsc, &QPushButton::clicked, this, &frmMain::cmdBinAsc_Click);
    connect(cmdSNESExpansion, &QPushButton::clicked, this, &frmMain::cmdSNESExpansion_Click);
    connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmMain::Command2_Click);
    connect(cmdAbout, &QPushButton::clicked, this, &frmMain::cmdAbout_Click);

    host_.SetEndProgram([this] { close(); });
    host_.SetAnchor(this);
}

void frmMain::Start() {
    dialogs_.Message(nullptr, BetaNoticeText(), QString::fromLatin1(BETA_CAPTION), MessageIcon::None);
    show();
}

void frmMain::closeEvent(QCloseEvent* event) {
    // Closing the launcher ends the program and every other window goes with
    // it; only a window holding unsaved work asks first, and when its user
    // keeps the work, the program goes on with every window as it was.
    if (!host_.CloseAll()) {
        event->ignore();
        return;
    }
    event->accept();
    emit ProgramEnded();
}

void frmMain::OpenFiles(const QStringList& paths) {
    std::vector<bool> isPatch;
    for (const QString& path : paths) isPatch.push_back(IsPatchOrHoldsOne(path.toStdString()));
    if (const auto pair = PairPatchWithTarget(isPatch)) {
        frmPatchApply* applier = ShowPatchApply();
        applier->ChoosePatch(paths[static_cast<qsizetype>(pair->patch)]);
        applier->ChooseTarget(paths[static_cast<qsizetype>(pair->target)]);
        return;
    }
    for (const QString& path : paths) OpenFile(path);
}

void frmMain::OpenFile(const QString& path) {
    switch (ToolForFile(path.toStdString())) {
    case OpenTool::PatchApplier: ShowPatchApply()->ChoosePatch(path); break;
    case OpenTool::ApplierTarget: ShowPatchApply()->ChooseTarget(path); break;
    case OpenTool::NesCartViewer: ShowNESCartView()->ShowFile(path); break;
    case OpenTool::ExpansionKit: ShowExpansionKit()->ChooseFile(path); break;
    case OpenTool::RomInfo: ShowRomInfo()->ShowFile(path); break;
    case OpenTool::Detector: ShowBinAsc()->Detect(path); break;
    }
}

frmPatchApply* frmMain::ShowPatchApply() {
    return host_.Show<frmPatchApply>([this] { return new frmPatchApply(dialogs_, nullptr, &host_); });
}

frmBinAsc* frmMain::ShowBinAsc() {
    return host_.Show<frmBinAsc>([this] { return new frmBinAsc(dialogs_); });
}

frmExpansionKit* frmMain::ShowExpansionKit() {
    return host_.Show<frmExpansionKit>([this] { return new frmExpansionKit(dialogs_); });
}

frmNESCartView* frmMain::ShowNESCartView() {
    return host_.Show<frmNESCartView>([this] { return new frmNESCartView(dialogs_); });
}

void frmMain::cmdApplyPatch_Click() { ShowPatchApply(); }

void frmMain::cmdPatchEdit_Click() {
    host_.Show<frmPatchEdit>([this] { return new frmPatchEdit(dialogs_); });
}

void frmMain::cmdPatchMaker_Click() {
    host_.Show<frmPatchMaker>([this] { return new frmPatchMaker(dialogs_); });
}

void frmMain::cmdBinAsc_Click() { ShowBinAsc(); }

void frmMain::cmdSNESExpansion_Click() { ShowExpansionKit(); }

void frmMain::Command1_Click() { ShowNESCartView(); }

void frmMain::Command2_Click() {
    host_.Show<frmNESKit>([this] { return new frmNESKit(dialogs_); });
}

void frmMain::cmdDatFiles_Click() {
    host_.Show<frmDatFiles>([this] { return new frmDatFiles(dialogs_); });
}

void frmMain::cmdRomInfo_Click() { ShowRomInfo(); }

frmRomInfo* frmMain::ShowRomInfo() {
    return host_.Show<frmRomInfo>([this] { return new frmRomInfo(dialogs_); });
}

void frmMain::cmdAbout_Click() {
    host_.Show<frmAbout>([this] { return new frmAbout(dialogs_, host_); });
}

}  // namespace quibo

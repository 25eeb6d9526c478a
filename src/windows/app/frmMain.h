// SPDX-License-Identifier: MIT
// frmMain: the launcher. Shows the beta notice, opens each tool window, and ends
// the program when it closes, once every window with unsaved work let it go.
#pragma once

#include "platform/WindowHost.h"

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QSvgWidget;

namespace quibo {

class Dialogs;
class frmBinAsc;
class frmExpansionKit;
class frmNESCartView;
class frmPatchApply;
class frmRomInfo;

// The beta notice's text: five parts joined without further characters.
QString BetaNoticeText();

class frmMain : public QWidget {
    Q_OBJECT
public:
    explicit frmMain(Dialogs& dialogs, QWidget* parent = nullptr);

    // Load: the beta notice first, then the launcher appears.
    void Start();

    // Opens `path` in its tool (ToolForFile): a patch, or an archive holding
    // one, in the applier, chosen as the patch; any other archive in the
    // applier, chosen as the file to patch; an .nes image in the NES cart viewer; an .smc or .sfc image in
    // the expansion kit, chosen; anything else in the detector, judged. Each
    // tool reports a file it cannot read as it always does.
    void OpenFile(const QString& path);
    // Files named together: a patch and one other file open the applier with
    // both chosen; otherwise each opens in its tool as OpenFile does.
    void OpenFiles(const QStringList& paths);

    WindowHost& Host() { return host_; }

signals:
    // The launcher closed, and every tool window with it: the program ends.
    void ProgramEnded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void cmdApplyPatch_Click();
    void cmdPatchEdit_Click();
    void cmdPatchMaker_Click();
    void cmdBinAsc_Click();
    void cmdSNESExpansion_Click();
    void Command1_Click();
    void Command2_Click();
    void cmdAbout_Click();
    void cmdDatFiles_Click();
    void cmdRomInfo_Click();

    // Each shows its tool window, creating it when it is not open.
    frmPatchApply* ShowPatchApply();
    frmBinAsc* ShowBinAsc();
    frmExpansionKit* ShowExpansionKit();
    frmNESCartView* ShowNESCartView();
    frmRomInfo* ShowRomInfo();

    Dialogs& dialogs_;
    WindowHost host_;
    QLabel* Picture1;
    QSvgWidget* Image1;
    QPushButton* cmdApplyPatch;
    QPushButton* cmdPatchEdit;
    QPushButton* cmdPatchMaker;
    QPushButton* cmdBinAsc;
    QPushButton* cmdSNESExpansion;
    QPushButton* Command1;
    QPushButton* Command2;
    QPushButton* cmdAbout;
    QPushButton* cmdDatFiles;
    QPushButton* cmdRomInfo;
};

}  // namespace quibo

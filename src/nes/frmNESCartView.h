// SPDX-License-Identifier: MIT
// frmNESCartView: the iNES header viewer; shows the marker, sizes, flag bytes,
// mapper and flags of a chosen image without ever writing to it.
#pragma once

#include "nes/nes_header.h"
#include "platform/CommonDialog.h"

#include <QWidget>

#include <array>

class QAction;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;

namespace quibo {

class Dialogs;

class frmNESCartView : public QWidget {
    Q_OBJECT
public:
    explicit frmNESCartView(Dialogs& dialogs, QWidget* parent = nullptr);

    // Reads the header of the file the dialog names and fills all twelve boxes.
    // A file that cannot be read is reported and the boxes keep what they showed.
    void LoadFile();

    // Shows the header of `path`, as if chosen with the menu (a drop, or a file
    // named when Quibo starts).
    void ShowFile(const QString& path);

private:
    void mnuLoad_Click();
    void cmdOK_Click();

    Dialogs& dialogs_;
    CommonDialog Dialog;
    QMenuBar* menuBar_;
    QAction* mnuLoad;
    // The path of the image the boxes describe, empty before the first.
    QLabel* lblFile;
    std::array<QLabel*, HEADER_ROW_COUNT> labels_{};
    QLineEdit* txtNES;
    QLineEdit* txtPRG;
    QLineEdit* txtCHR;
    QLineEdit* txtMap0_15;
    QLineEdit* txtMap16;
    QLineEdit* txtMapper;
    QLineEdit* txtHor;
    QLineEdit* txtVer;
    QLineEdit* txtBat;
    QLineEdit* txtTra;
    QLineEdit* txtVam;
    QLineEdit* txtMapperName;
    // The boxes in the order of the header's rows.
    std::array<QLineEdit*, HEADER_ROW_COUNT> boxes_{};
    QPushButton* cmdOK;
};

}  // namespace quibo

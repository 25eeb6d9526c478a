// SPDX-License-Identifier: MIT
// CommonDialog: the Filter / FileName / ShowOpen / ShowSave shape the windows
// use for file choice, on top of Dialogs.
#pragma once

#include "platform/Dialogs.h"

#include <QString>

namespace quibo {

class CommonDialog {
public:
    CommonDialog(Dialogs& dialogs, QWidget* parent) : dialogs_(dialogs), parent_(parent) {}

    // Filter in the pipe form "Description|pattern|Description|pattern".
    void SetFilter(const QString& filter) { filter_ = filter; }
    const QString& Filter() const { return filter_; }

    // The last file chosen; empty before the first choice, unchanged by a cancel.
    const QString& FileName() const { return fileName_; }
    void SetFileName(const QString& fileName) { fileName_ = fileName; }

    // Each returns false when the user cancelled; FileName then keeps its value.
    bool ShowOpen();
    bool ShowSave();

    // "Quibo Patch Files (*.qpt)|*.qpt|All Files (*.*)|*.*" ->
    // "Quibo Patch Files (*.qpt);;All Files (*)". "*.*" becomes "*", which on
    // this platform also matches names without a dot.
    static QString ToQtFilter(const QString& pipeFilter);

private:
    Dialogs& dialogs_;
    QWidget* parent_;
    QString filter_;
    QString fileName_;
};

}  // namespace quibo

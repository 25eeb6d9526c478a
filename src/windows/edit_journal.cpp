// SPDX-License-Identifier: MIT
#include "windows/edit_journal.h"

#include "common/product.h"
#include "common/undo_journal.h"
#include "platform/Dialogs.h"
#include "common/refusal.h"

namespace quibo {

void SayUnfinishedEdit(Dialogs& dialogs, QWidget* parent, const std::string& path) {
    if (path.empty()) return;
    if (const auto notice = UnfinishedEditNotice(path)) {
        dialogs.Message(parent, QString::fromStdString(*notice), QString::fromLatin1(APP_TITLE), MessageIcon::Information);
    }
}

bool RecoverBeforeChanging(Dialogs& dialogs, QWidget* parent, const std::string& path) {
    const RecoveryResult result = RecoverInterruptedEdit(path);
    if (!result.LetsAChangeFollow()) {
        dialogs.Error(parent, QString::fromStdString(ClosedWords(result.message)));
        return false;
    }
    if (result.outcome != Recovery::NothingToDo) {
        dialogs.Message(parent, QString::fromStdString(result.message), QString::fromLatin1(APP_TITLE),
                        MessageIcon::Information);
    }
    return true;
}

}  // namespace quibo

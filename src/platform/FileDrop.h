// SPDX-License-Identifier: MIT
// FileDrop: lets a window, or one part of it, take a file dropped from a file
// manager as if the user had chosen it with the window's own button or list.
#pragma once

#include <QString>

#include <functional>
#include <optional>

class QMimeData;
class QWidget;

namespace quibo {

// The one local regular file that a drag carries, or nothing: several files, a
// folder, a file that is not there and a remote address are all refused.
std::optional<QString> DroppedFile(const QMimeData* mime);

// Makes `target` and every control inside it take a drop of one local regular
// file: the drag shows that it may be dropped, and the drop hands the file's
// path to `onFile` once the drop itself is over (so that a question the window
// asks does not hold up the file manager). Any other drop of files is refused
// without a change; a drag of plain text still reaches a text box as before.
void AcceptFileDrops(QWidget* target, std::function<void(const QString& path)> onFile);

}  // namespace quibo

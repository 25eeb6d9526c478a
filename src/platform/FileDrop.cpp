// SPDX-License-Identifier: MIT
#include "platform/FileDrop.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace quibo {
namespace {

class FileDropFilter final : public QObject {
public:
    FileDropFilter(QWidget* target, std::function<void(const QString&)> onFile)
        : QObject(target), target_(target), onFile_(std::move(onFile)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
            return QObject::eventFilter(watched, event);
        }
        auto* drop = static_cast<QDropEvent*>(event);
        // Text and other drags that carry no files stay the control's own business.
        if (!drop->mimeData() || !drop->mimeData()->hasUrls()) return false;
        const std::optional<QString> file = DroppedFile(drop->mimeData());
        if (!file) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        if (type == QEvent::Drop) {
            // After the drop: the file manager is told it is done before any
            // message box or question of the window comes up.
            QTimer::singleShot(0, target_, [onFile = onFile_, path = *file] { onFile(path); });
        }
        return true;
    }

private:
    QPointer<QWidget> target_;
    std::function<void(const QString&)> onFile_;
};

}  // namespace

std::optional<QString> DroppedFile(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return std::nullopt;
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
    const QFileInfo info(urls.front().toLocalFile());
    if (!info.isFile()) return std::nullopt;
    return info.absoluteFilePath();
}

void AcceptFileDrops(QWidget* target, std::function<void(const QString& path)> onFile) {
    target->setAcceptDrops(true);
    auto* filter = new FileDropFilter(target, std::move(onFile));
    target->installEventFilter(filter);
    // Controls that take drops of their own (text boxes, lists) would otherwise
    // see the file first.
    for (QWidget* inside : target->findChildren<QWidget*>()) inside->installEventFilter(filter);
}

}  // namespace quibo

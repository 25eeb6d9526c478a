// SPDX-License-Identifier: MIT
// TextListModel: a list of texts kept in the core's own form (UTF-8 std::string)
// for a QListView, so that a list of any length shows without a widget or a
// converted copy per row.
#pragma once

#include <QAbstractListModel>

#include <string>
#include <vector>

namespace quibo {

class TextListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TextListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const std::vector<std::string>& Items() const { return items_; }
    void Append(std::string item);
    // Replaces every item at once (one reset, not one insertion per row).
    void Assign(std::vector<std::string> items);
    void Clear() { Assign({}); }

private:
    std::vector<std::string> items_;
};

}  // namespace quibo

// SPDX-License-Identifier: MIT
#include "platform/TextListModel.h"

namespace quibo {

// Serves the stored strings to a view, converting a row to QString only when its text is asked
// for. Changes are bracketed by the begin and end calls that keep attached views in step.
int TextListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant TextListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
    return QString::fromStdString(items_[static_cast<std::size_t>(index.row())]);
}

void TextListModel::Append(std::string item) {
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    items_.push_back(std::move(item));
    endInsertRows();
}

void TextListModel::Assign(std::vector<std::string> items) {
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
}

}  // namespace quibo

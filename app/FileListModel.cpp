#include "FileListModel.h"

FileListModel::FileListModel(QObject* parent) : QAbstractListModel(parent) {}

int FileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
  return Row(index.row()).FileFullName;
}

void FileListModel::Append(TFileListRow row) {
  beginInsertRows({}, rowCount(), rowCount());
  FRows.push_back(std::move(row));
  endInsertRows();
}

void FileListModel::Remove(int index) {
  if (index < 0 || index >= rowCount()) return;
  beginRemoveRows({}, index, index);
  FRows.erase(FRows.begin() + index);
  endRemoveRows();
}

void FileListModel::Clear() {
  beginResetModel();
  FRows.clear();
  endResetModel();
}

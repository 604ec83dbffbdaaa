#include "library/DayListModel.h"

#include "library/JournalLibrary.h"

DayListModel::DayListModel(const JournalLibrary& library, QObject* parent)
    : QAbstractListModel(parent), library(library) {}

int DayListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown;
}

QVariant DayListModel::data(const QModelIndex& index, int role) const {
    if ((role != DayRole && role != SummaryRole) || !index.isValid() || index.row() >= shown)
        return {};
    QVariant row = library.dayRowAt(index.row());
    if (role == DayRole)
        return row;
    QVariantMap summary = row.toMap();
    summary.remove(QStringLiteral("items"));
    return summary;
}

QHash<int, QByteArray> DayListModel::roleNames() const {
    return {{DayRole, QByteArrayLiteral("day")}, {SummaryRole, QByteArrayLiteral("summary")}};
}

int DayListModel::indexOf(const QString& entryId) const {
    const int row = library.dayIndexOf(entryId);
    return row < shown ? row : -1;
}

void DayListModel::refresh() {
    const int count = library.dayCount();
    if (count != shown) {
        beginResetModel();
        shown = count;
        endResetModel();
        emit countChanged();
    } else if (count > 0) {
        emit dataChanged(index(0), index(count - 1), {DayRole, SummaryRole});
    }
}

void DayListModel::rowsChanged(int first, int last) {
    first = std::max(first, 0);
    last = std::min(last, shown - 1);
    if (first <= last)
        emit dataChanged(index(first), index(last), {DayRole, SummaryRole});
}

/*
 * Serves the library's days to Qt views as a flat list, building each row through the library when
 * a view reads it. The model itself holds just the ids and number of rows the views were last told
 * of, and refresh() compares those with the library's current list to choose between one inserted
 * row, one removed row, a reset or plain data changes. Reading a row also records whether it read
 * as selected, so a later refresh can announce the few rows whose mark may have moved.
 */
#include "library/DayListModel.h"

#include "library/JournalLibrary.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

DayListModel::DayListModel(const JournalLibrary& library, QObject* parent)
    : QAbstractListModel(parent), library(library) {}

int DayListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a view is asking for children of a row, and rows in a flat list have
    // none.
    return parent.isValid() ? 0 : shown;
}

QVariant DayListModel::data(const QModelIndex& index, int role) const {
    if ((role != DayRole && role != SummaryRole) || !index.isValid() || index.row() >= shown)
        return {};
    QVariant row = library.dayRowAt(index.row());
    // What the views last read of each selection mark, kept only for the rows that read selected.
    const bool selected = row.metaType() == QMetaType::fromType<QVariantMap>() &&
                          static_cast<const QVariantMap*>(row.constData())->value(QStringLiteral("isSelected")).toBool();
    // Safe to index because row < shown was checked above and refresh() sets shown to the size of
    // shownIds each time it replaces them.
    const norvel::Uuid& id = shownIds[std::size_t(index.row())];
    const auto marked = std::find(readAsSelected.begin(), readAsSelected.end(), id);
    if (selected && marked == readAsSelected.end())
        readAsSelected.push_back(id);
    else if (!selected && marked != readAsSelected.end())
        readAsSelected.erase(marked);
    // Both roles come past the bookkeeping above, so a summary read counts as having seen the
    // selection mark too.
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
    // The library may already list more days than the views were told of; such a row reads as -1
    // until refresh() announces it.
    return row < shown ? row : -1;
}

namespace {

// Where `after` differs from `before` by one day added or removed: that row, or -1.
int oneRowApart(const std::vector<norvel::Uuid>& before, const std::vector<norvel::Uuid>& after) {
    const bool added = after.size() == before.size() + 1;
    if (!added && before.size() != after.size() + 1)
        return -1;
    const std::vector<norvel::Uuid>& longer = added ? after : before;
    const std::vector<norvel::Uuid>& shorter = added ? before : after;
    // The shorter list goes first so that the walk cannot run past its end. From A B C to A C it
    // stops at row 1, and the rest, C, must equal the longer list from row 2 on.
    const auto split = std::mismatch(shorter.begin(), shorter.end(), longer.begin());
    const auto row = split.first - shorter.begin();
    if (!std::equal(split.first, shorter.end(), longer.begin() + row + 1))
        return -1;
    return int(row);
}

} // namespace

void DayListModel::refresh() {
    bool othersKept = false;
    std::vector<norvel::Uuid> ids = library.listedDayIds(othersKept);
    const int count = int(ids.size());
    const int row = oneRowApart(shownIds, ids);
    if (row >= 0 && count > shown) {
        // The ids and the count change between the begin and end calls, as Qt requires, so views
        // never see a row count that disagrees with what was announced.
        beginInsertRows(QModelIndex(), row, row);
        shownIds = std::move(ids);
        shown = count;
        endInsertRows();
        emit countChanged();
        // After an insertion the row beneath is row + 1; after a removal it has moved up into row
        // itself.
        neighboursChanged(othersKept, row + 1);
    } else if (row >= 0) {
        beginRemoveRows(QModelIndex(), row, row);
        shownIds = std::move(ids);
        shown = count;
        endRemoveRows();
        emit countChanged();
        neighboursChanged(othersKept, row);
    } else if (count != shown) {
        beginResetModel();
        shownIds = std::move(ids);
        shown = count;
        readAsSelected.clear();
        endResetModel();
        emit countChanged();
    } else {
        // With an equal count the ids may still differ, for example one day swapped for another;
        // then every row is announced as changed.
        const bool same = std::equal(ids.begin(), ids.end(), shownIds.begin(), shownIds.end());
        shownIds = std::move(ids);
        neighboursChanged(othersKept && same, -1);
    }
}

bool DayListModel::startsAfreshWith(const std::vector<norvel::Uuid>& ids) const {
    return int(ids.size()) != shown && oneRowApart(shownIds, ids) < 0;
}

void DayListModel::neighboursChanged(bool othersKept, int below) {
    if (!othersKept) {
        readAsSelected.clear();
        if (shown > 0)
            emit dataChanged(index(0), index(shown - 1), {DayRole, SummaryRole});
        return;
    }
    // A row's month header depends on the row above it; the selection mark on the selected day.
    std::vector<int> rows;
    if (below >= 0 && below < shown)
        rows.push_back(below);
    std::vector<norvel::Uuid> marked;
    // Emptied before the signals go out, since views that read the rows again in response refill
    // it through data().
    marked.swap(readAsSelected);
    if (const auto selected = norvel::Uuid::parse(library.selectedEntryId().toStdString()))
        marked.push_back(*selected);
    for (const norvel::Uuid& id : marked) {
        const auto at = std::find(shownIds.begin(), shownIds.end(), id);
        if (at != shownIds.end())
            rows.push_back(int(at - shownIds.begin()));
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : rows)
        emit dataChanged(index(row), index(row), {DayRole, SummaryRole});
}

void DayListModel::rowsChanged(int first, int last) {
    // With 5 rows shown, -1 to 9 becomes 0 to 4; with none shown, last is -1 and nothing is
    // emitted.
    first = std::max(first, 0);
    last = std::min(last, shown - 1);
    if (first <= last)
        emit dataChanged(index(first), index(last), {DayRole, SummaryRole});
}

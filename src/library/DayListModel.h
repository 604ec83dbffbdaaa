#pragma once

#include "core/JournalModels.h"

#include <QAbstractListModel>

#include <vector>

class JournalLibrary;

// The day list as the journal window's views read it: a row per listed day, each made when a view
// first asks for it. A journal of ten years lists thousands of days; a window shows a screenful.
class DayListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    // `day` is the whole row; `summary` is the same row without its items, for views that list days
    // rather than show them: every item and receipt in a row is a value the view's script engine
    // converts when the row is read.
    enum Role { DayRole = Qt::UserRole + 1, SummaryRole };

    DayListModel(const JournalLibrary& library, QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return shown; }
    // The row of a day, -1 when it is not listed.
    Q_INVOKABLE int indexOf(const QString& entryId) const;

    // The list may have changed as a whole. Views keep their rows (and with them the focus and the
    // scroll position) while the number of days stays the same or one day came or went, and start
    // afresh otherwise.
    void refresh();
    // Only these rows changed.
    void rowsChanged(int first, int last);
    // Whether refresh() would start the views afresh for a list of these days.
    bool startsAfreshWith(const std::vector<norvel::Uuid>& ids) const;

  signals:
    void countChanged();

  private:
    const JournalLibrary& library;
    int shown = 0;
    // The days of the rows the views were told of, in order.
    std::vector<norvel::Uuid> shownIds;
    // Days whose row a view read as the selected one: told when the selection moves on.
    mutable std::vector<norvel::Uuid> readAsSelected;
    // After one row came or went: the other rows that may read differently now.
    void neighboursChanged(bool othersKept, int below);
};

#include "LibraryTestRig.h"

#include "trading/TradingModels.h"

#include "support/HeldFile.h"

#include <QSignalSpy>

#include <functional>
#include <set>

namespace {

QVariantMap rowOf(const DayListModel& model, int row) {
    return model.data(model.index(row), DayListModel::DayRole).toMap();
}

// The rows of one dataChanged signal, as "first-last". Every change names both roles: a list that
// shows a day's summary must hear of it as surely as the page that shows the day.
QStringList changedRows(const QSignalSpy& spy) {
    QStringList rows;
    for (const auto& signal : spy) {
        rows << QStringLiteral("%1-%2").arg(signal.at(0).toModelIndex().row()).arg(signal.at(1).toModelIndex().row());
        EXPECT_EQ(signal.at(2).value<QList<int>>(), (QList<int>{DayListModel::DayRole, DayListModel::SummaryRole}));
    }
    return rows;
}

// The row as the day list reads it: the whole row but its items.
QVariantMap summaryOf(const DayListModel& model, int row) {
    return model.data(model.index(row), DayListModel::SummaryRole).toMap();
}

// The views keep their rows (and the focus and scroll position inside them) unless the number of
// days changed, and hear of exactly the rows an edit or a selection touched.
TEST(DayListModel, ViewsHearOfExactlyWhatChanged) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "first")}),
                                   entryOn(2, QDate(2026, 3, 1), {itemWith(2, "ETH", "second")}),
                                   entryOn(3, QDate(2026, 2, 27), {itemWith(3, "SOL", "third")})});
    TestLibrary library(root.paths);
    library.bootstrap();
    DayListModel& model = *library.dayList();
    ASSERT_EQ(model.rowCount(), 3);
    // The rows the views read are the whole list's, key for key.
    const QVariantList whole = library.days();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rowOf(model, i), whole.at(i).toMap()) << i;
        QVariantMap summary = whole.at(i).toMap();
        ASSERT_EQ(summary.remove(QStringLiteral("items")), 1);
        EXPECT_EQ(summaryOf(model, i), summary) << i;
    }
    EXPECT_EQ(model.indexOf(idOf(1002)), 1);
    EXPECT_EQ(model.indexOf(idOf(4242)), -1);
    EXPECT_EQ(model.roleNames().value(DayListModel::DayRole), QByteArrayLiteral("day"));
    EXPECT_EQ(model.roleNames().value(DayListModel::SummaryRole), QByteArrayLiteral("summary"));

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    library.setItemBody(idOf(5002), QStringLiteral("second, typed on"));
    EXPECT_EQ(changedRows(changes), QStringList{"1-1"});
    EXPECT_EQ(rowOf(model, 1)["items"].toList().at(0).toMap()["body"].toString(), QStringLiteral("second, typed on"));

    changes.clear();
    library.selectDay(idOf(1003));
    EXPECT_EQ(changedRows(changes), (QStringList{"0-0", "2-2"}));
    EXPECT_FALSE(rowOf(model, 0)["isSelected"].toBool());
    EXPECT_TRUE(rowOf(model, 2)["isSelected"].toBool());
    EXPECT_TRUE(summaryOf(model, 2)["isSelected"].toBool());
    EXPECT_EQ(resets.count(), 0);

    // A search that lists fewer days, and its end, start the views afresh.
    library.setSearchText(QStringLiteral("typed"));
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(model.count(), 1);
    EXPECT_EQ(rowOf(model, 0)["entryId"].toString(), idOf(1002));
    EXPECT_TRUE(rowOf(model, 0)["showMonthHeader"].toBool());
    library.setSearchText(QString());
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(model.count(), 3);

    // A new day is one row more, above the others the views keep; the row under it loses its month
    // header to it, and the day selected before loses its mark.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < model.count(); ++i)
        rowOf(model, i); // as the views read them
    const QString selectedBefore = library.selectedEntryId();
    ASSERT_FALSE(selectedBefore.isEmpty());
    changes.clear();
    library.openOrCreateToday();
    EXPECT_EQ(resets.count(), 2);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 0);
    QStringList expected;
    for (const int row : std::set<int>{0, 1, model.indexOf(selectedBefore)})
        expected << QStringLiteral("%1-%1").arg(row);
    EXPECT_EQ(changedRows(changes), expected);
    ASSERT_EQ(model.count(), 4);
    EXPECT_TRUE(rowOf(model, 0)["isToday"].toBool());
    EXPECT_EQ(rowOf(model, 1)["showMonthHeader"].toBool(), QDate::currentDate().month() != 3 ||
                                                               QDate::currentDate().year() != 2026);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rowOf(model, i), library.days().at(i).toMap()) << i;

    // An edit that leaves the list as long (the words of another computer) updates the rows in place.
    changes.clear();
    const int before = resets.count();
    library.mutableStore()->entries.back().items.at(0).body = "changed elsewhere";
    library.invalidateDaysCache();
    emit library.daysChanged();
    EXPECT_EQ(resets.count(), before);
    EXPECT_EQ(changedRows(changes), QStringList{"0-3"});
    EXPECT_EQ(rowOf(model, model.indexOf(idOf(1003)))["items"].toList().at(0).toMap()["body"].toString(),
              QStringLiteral("changed elsewhere"));
    EXPECT_FALSE(model.data(model.index(4), DayListModel::DayRole).isValid());
}

// A row as a view shows it: the saved state a row carries is not shown (the page shows the live one),
// and how much of today has burnt moves with the clock.
QVariantMap shownOf(QVariantMap row) {
    row.remove(QStringLiteral("savedState"));
    row.remove(QStringLiteral("burnElapsed"));
    return row;
}

// What a view holds of the day list: the rows it read, brought up to date by what the model tells it
// and nothing else.
class ViewMirror {
  public:
    explicit ViewMirror(DayListModel& model) : model(model) {
        readAll();
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context, [this](const QModelIndex&, int first, int last) {
            ++inserts;
            insertedAt = first;
            for (int row = first; row <= last; ++row)
                rows.insert(row, read(row));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context, [this](const QModelIndex&, int first, int last) {
            ++removes;
            removedAt = first;
            rows.remove(first, last - first + 1);
        });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &context,
                         [this](const QModelIndex& top, const QModelIndex& bottom) {
                             for (int row = top.row(); row <= bottom.row(); ++row) {
                                 rows[row] = read(row);
                                 ++rereads;
                             }
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &context, [this] {
            ++resets;
            readAll();
        });
    }

    QList<QVariantMap> rows;
    int inserts = 0;
    int removes = 0;
    int resets = 0;
    int rereads = 0; // rows read again on the model's word
    int insertedAt = -1;
    int removedAt = -1;

  private:
    QVariantMap read(int row) { return shownOf(model.data(model.index(row), DayListModel::DayRole).toMap()); }
    void readAll() {
        rows.clear();
        for (int row = 0; row < model.rowCount(); ++row)
            rows << read(row);
    }

    DayListModel& model;
    QObject context;
};

// The rows a list made from nothing shows for the journal as it is now.
QList<QVariantMap> freshRows(TestLibrary& library) {
    library.forgetDayRows();
    QList<QVariantMap> rows;
    for (const QVariant& row : library.days())
        rows << shownOf(row.toMap());
    return rows;
}

QString listedIds(const QList<QVariantMap>& rows) {
    QStringList ids;
    for (const QVariantMap& row : rows)
        ids << row.value(QStringLiteral("entryId")).toString().left(8);
    return ids.join(u' ');
}

// A day added or removed is one row more or less: the views keep every other row (their focus and
// scroll position with them) and hear of the rows that read differently now (the month header under
// it, the selection marks). What they end up showing is what a list made afresh shows, with or
// without a search, whichever row goes or comes and whatever was selected.
TEST(DayListModel, ADayAddedOrRemovedIsOneRowMoreOrLess) {
    enum Told { inserted, removed, nothing, reset };
    const QDate today = QDate::currentDate();
    struct Case {
        const char* name;
        const char* search;
        int selected; // the day selected before (1000 + n), 0 for whatever the library chose
        std::function<void(TestLibrary&)> before; // done before the views look
        std::function<void(TestLibrary&)> command;
        Told told;
        int row; // the row that came or went
        const char* after; // the days listed after, by their numbers
        // Whether the other rows may all read differently (words changed elsewhere): otherwise the
        // views read again only the row under the one that came or went and the selection marks.
        bool whole = false;
    };
    const auto deleteDay = [](int n) { return [n](TestLibrary& library) { library.deleteDay(idOf(1000 + n)); }; };
    const auto deleteItem = [](int n) { return [n](TestLibrary& library) { library.deleteItem(idOf(5000 + n)); }; };
    const auto makeToday = [](TestLibrary& library) { library.openOrCreateToday(); };
    const auto deleteSelected = [](TestLibrary& library) { library.deleteSelectedDay(); };
    const auto nothingBefore = [](TestLibrary&) {};
    const Case cases[] = {
        {"make today's day", "", 1003, nothingBefore, makeToday, inserted, 0, "today 00001001 00001002 00001003 00001004 00001005 00001006"},
        {"make today's day below a later day", "", 0,
         [&](TestLibrary& library) {
             library.mutableStore()->entries.insert(library.mutableStore()->entries.begin(),
                                                    entryOn(7, today.addDays(40), {itemWith(9, "BTC", "planned breakout")}));
             library.rebuildAfterStructuralChange();
         },
         makeToday, inserted, 1, "00001007 today 00001001 00001002 00001003 00001004 00001005 00001006"},
        {"make today's day under a search (the search ends)", "breakout", 0, nothingBefore, makeToday, reset, -1,
         "today 00001001 00001002 00001003 00001004 00001005 00001006"},
        {"open today's day that is there", "", 1002, makeToday, makeToday, nothing, -1,
         "today 00001001 00001002 00001003 00001004 00001005 00001006"},
        {"delete the top day", "", 0, nothingBefore, deleteDay(1), removed, 0, "00001002 00001003 00001004 00001005 00001006"},
        {"delete a day in the middle that opens its month", "", 0, nothingBefore, deleteDay(3), removed, 2,
         "00001001 00001002 00001004 00001005 00001006"},
        {"delete the bottom day", "", 0, nothingBefore, deleteDay(6), removed, 5, "00001001 00001002 00001003 00001004 00001005"},
        {"delete the last item of a day", "", 0, nothingBefore, deleteItem(6), removed, 4,
         "00001001 00001002 00001003 00001004 00001006"},
        {"delete the selected day", "", 1004, nothingBefore, deleteSelected, removed, 3,
         "00001001 00001002 00001003 00001005 00001006"},
        {"delete the selected day by its id", "", 1002, nothingBefore, deleteDay(2), removed, 1,
         "00001001 00001003 00001004 00001005 00001006"},
        {"delete the last item of the selected day", "", 1005, nothingBefore, deleteItem(6), removed, 4,
         "00001001 00001002 00001003 00001004 00001006"},
        {"delete a listed day under a search", "breakout", 0, nothingBefore, deleteDay(2), removed, 1,
         "00001001 00001004 00001006"},
        {"delete a day the search does not list", "breakout", 0, nothingBefore, deleteDay(3), nothing, -1,
         "00001001 00001002 00001004 00001006"},
        {"delete the last item of a listed day under a search", "breakout", 0, nothingBefore, deleteItem(8), removed, 3,
         "00001001 00001002 00001004"},
        {"delete the selected day under a search", "breakout", 1004, nothingBefore, deleteSelected, removed, 2,
         "00001001 00001002 00001006"},
        // Words changed behind the list's back, not yet shown when the command comes, show too.
        {"delete a day after another changed elsewhere", "", 0, nothingBefore,
         [](TestLibrary& library) {
             library.mutableStore()->entries.at(4).items.at(0).body = "rewritten elsewhere";
             library.invalidateDaysCache();
             library.deleteDay(idOf(1001));
         },
         removed, 0, "00001002 00001003 00001004 00001005 00001006", true},
        {"an import makes today's day", "", 1003, nothingBefore,
         [&](TestLibrary& library) {
             library.queuePositionEntries(fixedId(1), {{today, {itemWith(9, "BTC", "imported position")}}});
         },
         inserted, 0, "today 00001001 00001002 00001003 00001004 00001005 00001006"},
        // Items added to a day in place as well: every day is looked at again.
        {"an import makes today's day and fills another", "", 0, nothingBefore,
         [&](TestLibrary& library) {
             library.queuePositionEntries(fixedId(1), {{today, {itemWith(9, "BTC", "imported position")}},
                                                       {QDate(2021, 2, 27), {itemWith(10, "ETH", "imported too")}}});
         },
         inserted, 0, "today 00001001 00001002 00001003 00001004 00001005 00001006", true},
        {"make today's day after a day changed elsewhere", "", 0, nothingBefore,
         [](TestLibrary& library) {
             library.mutableStore()->entries.at(2).items.at(0).body = "rewritten elsewhere";
             library.invalidateDaysCache();
             library.openOrCreateToday();
         },
         inserted, 0, "today 00001001 00001002 00001003 00001004 00001005 00001006", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryRoot root;
        root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
        root.writeJournal(fixedId(1),
                          {entryOn(1, QDate(2021, 3, 5), {itemWith(1, "BTC", "breakout long"), itemWith(2, "ETH", "range")}),
                           entryOn(2, QDate(2021, 3, 2), {itemWith(3, "SOL", "breakout short")}),
                           entryOn(3, QDate(2021, 2, 27), {itemWith(4, "BTC", "chop")}),
                           entryOn(4, QDate(2021, 2, 10), {itemWith(5, "ETH", "breakout retest"), itemWith(7, "BTC", "fade")}),
                           entryOn(5, QDate(2021, 1, 31), {itemWith(6, "SOL", "trend")}),
                           entryOn(6, QDate(2020, 12, 31), {itemWith(8, "BTC", "year end breakout")})});
        TestLibrary library(root.paths);
        library.bootstrap();
        c.before(library);
        if (c.selected)
            library.selectDay(idOf(c.selected));
        library.setSearchText(QString::fromUtf8(c.search));
        DayListModel& model = *library.dayList();
        ViewMirror view(model);
        QSignalSpy counts(&model, &DayListModel::countChanged);

        c.command(library);

        EXPECT_EQ(view.inserts, c.told == inserted ? 1 : 0);
        EXPECT_EQ(view.removes, c.told == removed ? 1 : 0);
        EXPECT_EQ(view.resets, c.told == reset ? 1 : 0);
        if (c.told == inserted) {
            EXPECT_EQ(view.insertedAt, c.row);
        }
        if (c.told == removed) {
            EXPECT_EQ(view.removedAt, c.row);
        }
        EXPECT_EQ(counts.count(), c.told == nothing ? 0 : 1);
        if (c.told != reset && !c.whole) {
            EXPECT_LE(view.rereads, 3);
        }
        EXPECT_EQ(model.count(), model.rowCount());
        QString after = listedIds(view.rows);
        for (const auto& entry : library.activeStore()->entries)
            if (JournalLibrary::dateOf(entry) == today)
                after.replace(QString::fromStdString(entry.id.toString()).left(8), QStringLiteral("today"));
        EXPECT_EQ(after.toStdString(), c.after);
        // What the views show is what a list made afresh shows, selection marks and month headers
        // and the words of every day included.
        const QList<QVariantMap> fresh = freshRows(library);
        ASSERT_EQ(view.rows.size(), fresh.size());
        for (qsizetype i = 0; i < fresh.size(); ++i)
            EXPECT_EQ(view.rows[i], fresh[i]) << "row " << i;
    }
}

// A sync pass that brings one day more and changes the words of others is no command naming its
// day: every day is looked at, and the views read every row again along with the one that came.
TEST(DayListModel, ASyncLikeChangeShowsTheNewWordsOfEveryDay) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2021, 3, 5), {itemWith(1, "BTC", "breakout long")}),
                                   entryOn(2, QDate(2021, 3, 2), {itemWith(2, "SOL", "breakout short")}),
                                   entryOn(3, QDate(2021, 2, 27), {itemWith(3, "ETH", "chop")})});
    TestLibrary library(root.paths);
    library.bootstrap();
    for (const char* search : {"", "breakout"}) {
        SCOPED_TRACE(search);
        library.setSearchText(QString::fromUtf8(search));
        DayListModel& model = *library.dayList();
        ViewMirror view(model);
        auto& entries = library.mutableStore()->entries;
        const int words = int(entries.size());
        for (auto& entry : entries)
            entry.items.at(0).body += " breakout, from the other computer " + std::to_string(words);
        entries.push_back(entryOn(10 + words, QDate(2020, 1, 1 + words), {itemWith(10 + words, "BTC", "breakout remote")}));
        library.rebuildAfterStructuralChange();

        EXPECT_EQ(view.resets + view.inserts, 1);
        const QList<QVariantMap> fresh = freshRows(library);
        ASSERT_EQ(view.rows.size(), fresh.size());
        for (qsizetype i = 0; i < fresh.size(); ++i) {
            EXPECT_EQ(view.rows[i], fresh[i]) << "row " << i;
            const QVariantList items = view.rows[i].value(QStringLiteral("items")).toList();
            ASSERT_FALSE(items.isEmpty());
            const QString body = items.at(0).toMap().value(QStringLiteral("body")).toString();
            if (view.rows[i].value(QStringLiteral("entryId")).toString() != idOf(1010 + words)) {
                EXPECT_TRUE(body.contains(QStringLiteral("from the other computer %1").arg(words))) << "row " << i;
            }
        }
    }
}

// Under a search, a row keeps what the trader saw (the items it showed, and items added since); a
// list made and made again within one change, never read, does not count as seen.
TEST(DayListModel, ASearchKeepsToWhatWasLastRead) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC"), itemWith(2, "ETH")})});
    TestLibrary library(root.paths);
    library.bootstrap();
    library.setSearchText(QStringLiteral("btc"));
    const auto shownItems = [&] {
        QStringList ids;
        for (const QVariant& item : library.days().at(0).toMap()["items"].toList())
            ids << item.toMap()["itemId"].toString();
        return ids;
    };
    ASSERT_EQ(shownItems(), QStringList{idOf(5001)});

    // Another computer's pass takes the ETH item away and brings it back; nobody reads in between.
    auto& day = library.mutableStore()->entries.at(0);
    const norvel::JournalItem eth = day.items.at(1);
    day.items.pop_back();
    library.invalidateDaysCache();
    emit library.daysChanged();
    library.mutableStore()->entries.at(0).items.push_back(eth);
    library.invalidateDaysCache();
    emit library.daysChanged();
    EXPECT_EQ(shownItems(), QStringList{idOf(5001)});

    // An item that really is new shows, as one being written would.
    library.mutableStore()->entries.at(0).items.push_back(itemWith(3, "SOL"));
    library.invalidateDaysCache();
    emit library.daysChanged();
    EXPECT_EQ(shownItems(), (QStringList{idOf(5001), idOf(5003)}));
}

// A window shows the journal while a long trading history is still being read, then the positions
// everywhere they show once they are.
TEST(DayListModel, AWindowShowsTheJournalFirstAndThePositionsWhenRead) {
    LibraryRoot root;
    const QDate today = QDate::currentDate();
    root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
    root.writeJournal(fixedId(1), {entryOn(1, today, {itemWith(1, "BTC", "plan")})});
    norvel::TradingPosition position;
    position.id = "p1";
    position.symbol = "BTCUSDT";
    position.openTime = QDateTime(today, QTime(0, 30)).toMSecsSinceEpoch();
    position.closeTime = position.openTime + 60'000;
    position.entryPrice = 100;
    position.exitPrice = 101;
    position.peakSize = 1;
    position.realizedPnl = 12.5;
    norvel::TradingPositionSnapshot trading;
    trading.positions = {position};

    TestLibrary library(root.paths);
    norvel::test::HeldFile held(root.paths.tradingJSON(fixedId(1)));
    ASSERT_TRUE(held.made());
    library.setWaitsForPositions(false);
    library.bootstrap(); // its read of trading.json now waits at the pipe

    DayListModel& model = *library.dayList();
    ASSERT_EQ(model.count(), 1);
    EXPECT_FALSE(rowOf(model, 0)["hasPnl"].toBool());
    EXPECT_TRUE(rowOf(model, 0)["items"].toList().at(0).toMap()["positions"].toList().isEmpty());
    EXPECT_FALSE(library.hasCalendarMonthPnl());
    EXPECT_EQ(library.journals().at(0).toMap()["positionsCount"].toInt(), 0);

    QSignalSpy days(&library, &JournalLibrary::daysChanged);
    QSignalSpy calendar(&library, &JournalLibrary::calendarChanged);
    QSignalSpy journals(&library, &JournalLibrary::journalsChanged);
    held.give(trading.encode());
    ASSERT_TRUE(waitUntil([&] { return days.count() > 0; }));
    EXPECT_GE(calendar.count(), 1);
    EXPECT_GE(journals.count(), 1);
    const QVariantMap row = rowOf(model, 0);
    EXPECT_TRUE(row["hasPnl"].toBool());
    EXPECT_EQ(row["closedPositions"].toInt(), 1);
    ASSERT_EQ(row["items"].toList().at(0).toMap()["positions"].toList().size(), 1);
    EXPECT_TRUE(library.hasCalendarMonthPnl());
    EXPECT_DOUBLE_EQ(library.calendarMonthPnl(), 12.5);
    EXPECT_EQ(library.journals().at(0).toMap()["positionsCount"].toInt(), 1);
}

} // namespace

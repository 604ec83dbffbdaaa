#include "LibraryTestRig.h"

#include "trading/TradingModels.h"

#include "support/HeldFile.h"

#include <QSignalSpy>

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

    // A new day is a new list; the row under it loses its month header to it.
    library.openOrCreateToday();
    EXPECT_EQ(resets.count(), 3);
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

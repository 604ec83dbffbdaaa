/*
 * Checks what JournalLibrary reports to a user interface: day and month labels, day keys under
 * several time zones, journal badges, tags, search and column layout. Tests that need stored data
 * write a catalog and journals under a LibraryRoot, call bootstrap(), and then compare the rows
 * the library returns. Where signals are counted after a bootstrap, the spies are attached later
 * than that call, so start-up signals stay out of the counts. Language, TZ and the default QLocale
 * belong to the whole process, so a test that changes one confines it to a scope or sets it back
 * before it ends.
 */
#include "LibraryTestRig.h"

#include "library/LunarCalendar.h"
#include "trading/TradingModels.h"

#include <QSignalSpy>
#include <QThread>
#include <QTime>

#include <cstdlib>
#include <ctime>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Dates and labels

TEST(JournalLibraryLabels, NamesOfDaysAndMonthsInBothLanguages) {
    struct Case {
        const char* language;
        QString weekday, invalidWeekday, november, month0, month13, bigDate;
    };
    const Case cases[] = {
        {"zh-Hans", "周日", "", "十一月", "", "", "3月5日"},
        {"EN", "周日", "", "十一月", "", "", "3月5日"}, // only exactly "en" is English
        {"en", "Sun", "", "Nov", "", "", "Mar 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        LanguageScope language(QString::fromLatin1(c.language));
        EXPECT_EQ(JournalLibrary::weekdayName(QDate(2026, 12, 13)), c.weekday);
        EXPECT_EQ(JournalLibrary::weekdayName(QDate()), c.invalidWeekday);
        EXPECT_EQ(JournalLibrary::monthLabel(11), c.november);
        // Months run from 1 to 12, so 0 and 13 are the nearest values outside on either side; both
        // must give an empty label in either language, as the invalid QDate does for weekdays.
        EXPECT_EQ(JournalLibrary::monthLabel(0), c.month0);
        EXPECT_EQ(JournalLibrary::monthLabel(13), c.month13);
        EXPECT_EQ(JournalLibrary::bigDateLabel(QDate(2026, 3, 5)), c.bigDate);
    }
}

class CalendarTitleLibrary : public TestLibrary {
  public:
    using TestLibrary::TestLibrary;
    // Sets the month directly, so the title can be tested for a fixed month without bootstrapping
    // or navigating from today's date.
    void showMonth(const QDate& month) { m_calendarMonth = month; }
};

TEST(JournalLibraryLabels, TodayAndCalendarTitle) {
    LibraryRoot root;
    CalendarTitleLibrary library(root.paths);
    library.showMonth(QDate(2026, 3, 1));
    EXPECT_EQ(library.calendarMonthLabel(), QStringLiteral("2026年3月"));
    EXPECT_EQ(library.todayLunar(), norvel::lunarLine(QDate::currentDate()));
    // Qt numbers weekdays from Monday as 1 to Sunday as 7, so 6 and above is Saturday or Sunday.
    EXPECT_EQ(library.todayIsWeekend(), QDate::currentDate().dayOfWeek() >= 6);
    EXPECT_EQ(library.lunarLineFor(QDate(2026, 2, 17)), QStringLiteral("农历正月初一"));
    // The switch comes while the library already exists, and showMonth() is not called again: the
    // title has to follow the language in force when it is read.
    LanguageScope english(QStringLiteral("en"));
    EXPECT_EQ(library.calendarMonthLabel(), QStringLiteral("March 2026"));
    EXPECT_EQ(library.todayDateLabel(), JournalLibrary::bigDateLabel(QDate::currentDate()));
    // Lunar dates stay Chinese whatever the language.
    EXPECT_EQ(library.lunarLineFor(QDate(2026, 12, 13)), QStringLiteral("农历冬月初五"));
}

TEST(JournalLibraryLabels, LanguageChangeReannouncesTheTranslatedTexts) {
    LibraryRoot root;
    JournalLibrary library(root.paths);
    library.bootstrap();
    std::vector<std::string> order;
    // The table also holds signals that a language change must not send. Thirteen are watched and
    // five are expected, so a needless announcement shows up as an extra name in the list.
    const std::pair<const char*, void (JournalLibrary::*)()> announcements[] = {
        {"journalContent", &JournalLibrary::journalContentChanged},
        {"journals", &JournalLibrary::journalsChanged},
        {"active", &JournalLibrary::activeJournalChanged},
        {"tags", &JournalLibrary::tagsChanged},
        {"days", &JournalLibrary::daysChanged},
        {"items", &JournalLibrary::itemsChanged},
        {"calendar", &JournalLibrary::calendarChanged},
        {"selection", &JournalLibrary::selectionChanged},
        {"search", &JournalLibrary::searchTextChanged},
        {"readOnly", &JournalLibrary::readOnlyChanged},
        {"banners", &JournalLibrary::bannersChanged},
        {"saved", &JournalLibrary::savedStateChanged},
        {"layout", &JournalLibrary::layoutChanged},
    };
    // Connecting after bootstrap() keeps start-up signals out of the list. The init-capture copies
    // the name because C++17 lambdas cannot capture a structured binding directly.
    for (const auto& [name, signal] : announcements)
        QObject::connect(&library, signal, [&order, name = name] { order.push_back(name); });
    LanguageScope english(QStringLiteral("en"));
    // Comparing the whole vector fixes the order as well as the set, and shows that each of the
    // five is sent just once.
    EXPECT_EQ(order, (std::vector<std::string>{"selection", "days", "calendar", "saved", "journals"}));
}

// Runs the body with TZ set to the zone, then puts the process's zone back.
template <typename Body> void inZone(const char* zone, Body body) {
    const char* previous = std::getenv("TZ");
    // Copied before setenv(), which may overwrite or free the text getenv() pointed to. Afterwards
    // the old pointer serves only as a null test, which tells an unset TZ from one set to an empty
    // string.
    const std::string saved = previous ? previous : "";
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again; changing the variable alone need not affect later local
    // time conversions.
    tzset();
    // A failed ASSERT inside the body returns from that lambda only, so the zone is still put back
    // below.
    body();
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(JournalLibraryDayKeys, EveryDateKeepsItsOwnKeyWhateverTheSeasonNow) {
    // Between them the two zones are in their smaller (winter) offset at any time of year, which is
    // when reading a summer date with today's offset would move it to the day before.
    const std::pair<const char*, int> zones[] = {
        {"Europe/Berlin", 7200}, {"Australia/Sydney", 36000}, {"Asia/Shanghai", 28800}, {"UTC", 0}};
    for (const auto& [zone, julyOffset] : zones) {
        SCOPED_TRACE(zone);
        inZone(zone, [julyOffset = julyOffset] {
            // Proves that the zone took effect before anything relies on it. Berlin is on summer
            // time in July, 2 hours or 7200 seconds ahead, while Sydney is on its winter offset of
            // 10 hours or 36000 seconds. An unknown zone could otherwise be treated as UTC and the
            // loop would prove little.
            ASSERT_EQ(QDateTime(QDate(2024, 7, 1), QTime(12, 0)).offsetFromUtc(), julyOffset);
            // The 369 days take in the leap day, both clock changes in Berlin and Sydney, and the
            // turn of the year.
            for (QDate date(2024, 1, 1); date <= QDate(2025, 1, 3); date = date.addDays(1)) {
                const std::string expected = date.toString(Qt::ISODate).toStdString();
                ASSERT_EQ(JournalLibrary::dayKeyOf(date), expected);
                ASSERT_EQ(JournalLibrary::dayKeyOf(entryOn(0, date)), expected);
                ASSERT_EQ(JournalLibrary::dateOf(JournalLibrary::startOfDay(date)), date);
                // A position opened half an hour into the local day belongs to that day.
                const qint64 openMs = (date.startOfDay().toSecsSinceEpoch() + 1800) * 1000 + 999;
                // In UTC, 2024-01-01 starts at 1704067200 seconds; adding 1800 and then 999 ms
                // gives 1704069000999, whose key must be 2024-01-01.
                ASSERT_EQ(JournalLibrary::positionDayKey(openMs), expected);
            }
        });
    }
}

// The library's own look at the clock, which its timer makes just after each midnight.
class DateFollowingLibrary : public TestLibrary {
  public:
    using TestLibrary::TestLibrary;
    using JournalLibrary::followTheDate;
};

// When the date moves on, the rows, the month grid and the page say so at once, with no change to
// the journal to make them look again.
TEST(JournalLibraryToday, ANewDateIsAnnouncedWithNoChangeToTheJournal) {
    inZone("Pacific/Kiritimati", [] {
        LibraryRoot root;
        // The entry is dated on the current day so that the first row starts out as today and can
        // be seen to lose that mark.
        const QDate before = QDate::currentDate();
        root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, before, {itemWith(1, "BTC")})});
        DateFollowingLibrary library(root.paths);
        library.bootstrap();
        ASSERT_TRUE(library.days().at(0).toMap()["isToday"].toBool());
        const QString todayLabel = library.todayDateLabel();
        QSignalSpy days(&library, &JournalLibrary::daysChanged);
        QSignalSpy calendar(&library, &JournalLibrary::calendarChanged);
        QSignalSpy selection(&library, &JournalLibrary::selectionChanged);
        library.followTheDate();
        // Counts cannot be negative, so a sum of zero means that none of the three signals was
        // sent.
        EXPECT_EQ(days.count() + calendar.count() + selection.count(), 0); // the same day: nothing to say

        // A day and a second behind: a new date, and the day's start on the date before it, unless
        // the day is less than a second old. (26 hours behind left the day's start on the new date
        // in the day's first two hours.)
        if (QTime::currentTime() < QTime(0, 0, 2))
            QThread::sleep(2);
        // POSIX zone strings count hours west of UTC as positive, so this is UTC-10:00:01, against
        // UTC+14 outside: 24 hours and 1 second apart. 09:00:00 on 5 March there reads 08:59:59 on
        // 4 March here. The inner call restores the Kiritimati zone and the outer one the
        // process's own.
        inZone("<-100001>10:00:01", [&] {
            const QDate now = QDate::currentDate();
            ASSERT_NE(now, before);
            // The date goes back here, not forward, so the library must react to a different date
            // and not only to a later one.
            library.followTheDate();
            EXPECT_EQ(days.count(), 1);
            EXPECT_EQ(calendar.count(), 1);
            EXPECT_EQ(selection.count(), 1);
            EXPECT_FALSE(library.days().at(0).toMap()["isToday"].toBool());
            EXPECT_FALSE(library.pageIsToday());
            EXPECT_NE(library.todayDateLabel(), todayLabel);
            // Collects every marked cell rather than looking up one, so the comparison fails if
            // the old day keeps its mark or if no cell has it.
            QStringList ringed;
            for (const QVariant& cell : library.calendarDays())
                if (cell.toMap()["isToday"].toBool())
                    ringed << cell.toMap()["dayKey"].toString();
            EXPECT_EQ(ringed, QStringList{QString::fromStdString(JournalLibrary::dayKeyOf(now))});
        });
    });
}

TEST(JournalLibraryDayKeys, PositionMillisecondsAreCutBeforeTheDayIsTaken) {
    inZone("UTC", [] {
        // 1999-12-31T23:59:59.999Z
        EXPECT_EQ(JournalLibrary::positionDayKey(946684799999), "1999-12-31");
        // One millisecond after the value above. Rounding 946684799999 to the nearest second would
        // give this same instant and put the earlier position into the new year.
        EXPECT_EQ(JournalLibrary::positionDayKey(946684800000), "2000-01-01");
    });
    inZone("Europe/Berlin", [] {
        // 2024-03-31 is 23 hours long there; its last second and the next day's first.
        const qint64 lastSecond = QDate(2024, 4, 1).startOfDay().toSecsSinceEpoch() - 1;
        // The last second is counted back from the next day's start because the day is short: its
        // own start plus 24 hours less a second would be 00:59:59 on 1 April.
        EXPECT_EQ(JournalLibrary::positionDayKey(lastSecond * 1000 + 999), "2024-03-31");
        EXPECT_EQ(JournalLibrary::positionDayKey((lastSecond + 1) * 1000), "2024-04-01");
    });
}

// ---------------------------------------------------------------------------------------------
// Journal list

TEST(JournalLibraryJournals, BadgesCountEntriesAndPositionsOfEveryJournal) {
    LibraryRoot root;
    // Journal 1 is listed but no journal is written for it, and its badge must still read zero
    // entries.
    root.writeCatalog({journalInfo(1, "Active"), journalInfo(2, "One entry"), journalInfo(3, "Traded")},
                      fixedId(1));
    root.writeJournal(fixedId(2), {entryOn(1, QDate(2026, 1, 2))});
    // Empty on purpose, so that the badge's position count can come only from the trading file and
    // the two counts are seen to be independent.
    root.writeJournal(fixedId(3), {});
    norvel::TradingPositionSnapshot snapshot;
    snapshot.positions.resize(2);
    snapshot.positions[0].id = "a";
    snapshot.positions[1].id = "b";
    writeText(root.paths.tradingJSON(fixedId(3)), snapshot.encode());

    TestLibrary library(root.paths);
    library.bootstrap();

    auto rows = library.journals();
    ASSERT_EQ(rows.size(), 3);
    // Holds rows by reference, so after each reassignment of rows the same helper reads the new
    // result.
    const auto row = [&](int i) { return rows[i].toMap(); };
    EXPECT_TRUE(row(0)["isActive"].toBool());
    EXPECT_FALSE(row(1)["isActive"].toBool());
    EXPECT_EQ(row(0)["statsText"].toString(), QStringLiteral("0 篇"));
    EXPECT_EQ(row(1)["statsText"].toString(), QStringLiteral("1 篇"));
    // The positions part appears only when there are some; the two rows above leave it out instead
    // of showing a zero.
    EXPECT_EQ(row(2)["statsText"].toString(), QStringLiteral("0 篇 · 2 仓"));
    EXPECT_EQ(row(2)["todayMark"].toString(), QStringLiteral("今"));
    EXPECT_EQ(row(1)["id"].toString(), QString::fromStdString(fixedId(2).toString()));
    EXPECT_FALSE(row(2)["exchangeBound"].toBool());
    EXPECT_EQ(row(2)["venue"].toString(), QString());
    {
        // The inner block limits English to these checks. One entry must use the singular, "1
        // entry", while zero takes the plural.
        LanguageScope english(QStringLiteral("en"));
        rows = library.journals();
        EXPECT_EQ(row(0)["statsText"].toString(), QStringLiteral("0 entries"));
        EXPECT_EQ(row(1)["statsText"].toString(), QStringLiteral("1 entry"));
        EXPECT_EQ(row(2)["statsText"].toString(), QStringLiteral("0 entries · 2 pos"));
        EXPECT_EQ(row(2)["todayMark"].toString(), QStringLiteral("NOW"));
    }

    // A journal written from outside (a synchronised change) is counted again at the next read.
    root.writeJournal(fixedId(2), {entryOn(1, QDate(2026, 1, 2)), entryOn(2, QDate(2026, 1, 3))});
    // With the trading file gone the count must drop from 2 to 0, not stay at the number read
    // earlier.
    fs::remove(root.paths.tradingJSON(fixedId(3)));
    // Index 1 is journal 2. The binding is changed in memory alone, and the next journals() call
    // must show it.
    library.mutableCatalog().journals[1].exchangeBinding =
        norvel::JournalExchangeBinding{norvel::ExchangeVenue::hyperliquid, "0xabc"};
    rows = library.journals();
    EXPECT_EQ(row(1)["entryCount"].toInt(), 2);
    EXPECT_EQ(row(2)["positionsCount"].toInt(), 0);
    EXPECT_TRUE(row(1)["exchangeBound"].toBool());
    EXPECT_EQ(row(1)["venue"].toString(), QStringLiteral("hyperliquid"));
    EXPECT_EQ(row(1)["accountLabel"].toString(), QStringLiteral("0xabc"));
}

// ---------------------------------------------------------------------------------------------
// Tags and search

class JournalLibrarySearch : public ::testing::Test {
  protected:
    // The library member already exists when this runs, so the files are written first and
    // bootstrap() then loads them. The tags vary in case and padding, and one is blank, to
    // exercise the tag clean-up.
    void SetUp() override {
        auto reviewed = itemWith(4, "SOL", "scalp");
        reviewed.review = norvel::JournalReview{norvel::JournalReviewVerdict::wrong, "chased the breakout", {}, {}};
        root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
        // Stored newest first, as the store keeps them.
        root.writeJournal(fixedId(1), {
                                          entryOn(1, QDate(2026, 3, 3), {itemWith(1, "BTC", "long ETH too")}),
                                          entryOn(2, QDate(2026, 3, 2), {itemWith(2, "btc "), itemWith(3, "   ")},
                                                  "Range day"),
                                          entryOn(3, QDate(2026, 3, 1), {itemWith(5, " Btc"), reviewed}),
                                      });
        library.bootstrap();
    }
    QStringList tagList() {
        QStringList out;
        for (const auto& row : library.tags())
            out << row.toMap()[QStringLiteral("tag")].toString();
        return out;
    }
    // Entry n, as made by entryOn(n, ...), has the identifier fixedId(1000 + n), which keeps it
    // apart from the journal's fixedId(1).
    QString id(int n) { return QString::fromStdString(fixedId(1000 + n).toString()); }

    // Must stay declared before library, whose initialiser uses root.paths; members are also
    // destroyed in reverse order, so the root outlives the library.
    LibraryRoot root;
    TestLibrary library{root.paths};
};

TEST_F(JournalLibrarySearch, TagsAreDedupedWithoutCaseAndSortedByCollation) {
    // "BTC", "btc " and " Btc" become one tag, shown as the newest entry spells it, and the blank
    // tag gives no row.
    EXPECT_EQ(tagList(), (QStringList{"BTC", "SOL"}));
    library.mutableStore()->entries[0].items.push_back(itemWith(9, "alpha"));
    library.mutableStore()->entries[0].items.push_back(itemWith(10, "Beta"));
    // Collation depends on the locale, so it is pinned here. Plain character order would give BTC,
    // Beta, SOL, alpha, with capitals ahead of small letters.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(tagList(), (QStringList{"alpha", "Beta", "BTC", "SOL"}));
    QLocale::setDefault(QLocale::system());
}

TEST_F(JournalLibrarySearch, QueryIsTrimmedAndMatchesTitleTagBodyAndNote) {
    const auto& entries = library.activeStore()->entries;
    // Sets the query, then encodes each hit as entry index times ten plus item index: 21 is the
    // second item of the third entry. The codes stay distinct while an entry has fewer than ten
    // items.
    const auto matches = [&](const QString& query) {
        library.setSearchText(query);
        std::vector<int> hits;
        for (std::size_t e = 0; e < entries.size(); ++e)
            for (std::size_t i = 0; i < entries[e].items.size(); ++i)
                if (library.itemMatchesSearch(entries[e], entries[e].items[i]))
                    hits.push_back(int(e * 10 + i));
        return hits;
    };
    EXPECT_EQ(matches(QStringLiteral("  eth ")), (std::vector<int>{0}));     // body, any case
    EXPECT_EQ(library.searchText(), QStringLiteral("  eth "));              // kept as typed
    EXPECT_EQ(matches(QStringLiteral("range")), (std::vector<int>{10, 11})); // title keeps every item
    EXPECT_EQ(matches(QStringLiteral("chased")), (std::vector<int>{21}));   // only the reviewed item
    EXPECT_EQ(matches(QStringLiteral("wrong")), (std::vector<int>{}));      // the verdict is not searched
    EXPECT_EQ(matches(QStringLiteral("sol")), (std::vector<int>{21}));
    // An empty query filters nothing: 1 + 2 + 2 items across the three entries. It is still in
    // force for the check below.
    EXPECT_EQ(matches(QString()).size(), 5u);
    EXPECT_TRUE(library.entryMatchesSearch(entries[1]));
}

TEST_F(JournalLibrarySearch, SearchMovesTheSelectionToTheFirstMatchInStoredOrder) {
    EXPECT_EQ(library.selectedEntryId(), id(1));
    QSignalSpy text(&library, &JournalLibrary::searchTextChanged);
    QSignalSpy selection(&library, &JournalLibrary::selectionChanged);
    library.setSearchText(QStringLiteral("btc"));
    EXPECT_EQ(library.selectedEntryId(), id(1)); // still matches: kept
    library.setSearchText(QStringLiteral("chased"));
    EXPECT_EQ(library.selectedEntryId(), id(3));
    library.setSearchText(QStringLiteral("chased"));
    // Three calls but two signals, since repeating the same query announces nothing.
    EXPECT_EQ(text.count(), 2);
    // The selected entry changed only once, yet the "btc" search that kept it also sent the
    // signal, so listeners must not take it as proof of a different entry.
    EXPECT_EQ(selection.count(), 2);
    library.setSearchText(QStringLiteral("nothing like it"));
    // With no match the selection is cleared rather than left on an entry that the search hides.
    EXPECT_TRUE(library.selectedEntryId().isEmpty());
}

TEST(JournalLibraryLayout, ColumnsAndInspector) {
    LibraryRoot root;
    JournalLibrary library(root.paths);
    EXPECT_EQ(library.columnMode(), 0);
    EXPECT_TRUE(library.inspectorVisible());
    EXPECT_FALSE(library.isReadOnly());
    EXPECT_TRUE(library.activeJournalId().isEmpty());
    QSignalSpy layout(&library, &JournalLibrary::layoutChanged);
    library.setColumnMode(-3);
    // -3 is limited to 0, which is already the mode, so no change is announced.
    EXPECT_EQ(layout.count(), 0);
    library.setColumnMode(7);
    // The highest mode is 2. Cycling goes on from there to 0 and then to 1.
    EXPECT_EQ(library.columnMode(), 2);
    library.cycleColumns();
    EXPECT_EQ(library.columnMode(), 0);
    library.cycleColumns();
    EXPECT_EQ(library.columnMode(), 1);
    library.toggleInspector();
    EXPECT_FALSE(library.inspectorVisible());
    // One signal each for the change to 2, the two cycles and the inspector toggle; the call with
    // -3 adds none.
    EXPECT_EQ(layout.count(), 4);
}

} // namespace

#include "calendar/TraderAlmanac.h"

#include <QDate>
#include <QFile>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using norvel::AlmanacEntry;
using norvel::traderAlmanac;

namespace {

// Every table row from the fixture, in table order: table name, row, then the ten texts (yi, ji in both
// languages, lucky and evil in both languages, seal in both languages).
QMap<QPair<QString, int>, QStringList> almanacRows() {
    QMap<QPair<QString, int>, QStringList> rows;
    QFile file(QStringLiteral(NORVEL_TEST_DATA_DIR "/calendar/almanac-rows.tsv"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    while (!file.atEnd()) {
        const QStringList cells = QString::fromUtf8(file.readLine()).chopped(1).split(QLatin1Char('\t'));
        EXPECT_EQ(cells.size(), 12);
        rows.insert({cells[0], cells[1].toInt()}, cells.mid(2));
    }
    return rows;
}

// The table and row of a date, worked out with the standard calendar rather than the desktop's.
QPair<QString, int> expectedRow(std::chrono::sys_days day, bool macroDay) {
    using namespace std::chrono;
    const year_month_day ymd(day);
    const unsigned weekday = std::chrono::weekday(day).iso_encoding();
    const int key = int(ymd.year()) * 10000 + int(unsigned(ymd.month())) * 100 + int(unsigned(ymd.day()));
    if (weekday >= 6)
        return {QStringLiteral("weekend"), key % 4};
    if (macroDay)
        return {QStringLiteral("macro"), key % 3};
    if (weekday == 5 && key % 3 == 0)
        return {QStringLiteral("friday"), key % 2};
    if (weekday == 1 && key % 3 == 0)
        return {QStringLiteral("monday"), key % 2};
    return {QStringLiteral("general"), key % 31};
}

QStringList inRowOrder(const AlmanacEntry& e) {
    return {e.yiZh, e.jiZh, e.yiEn, e.jiEn, e.luckyZh, e.luckyEn, e.shaZh, e.shaEn, e.sealZh, e.sealEn};
}

} // namespace

struct AlmanacExample {
    QDate date;
    bool macroDay;
    const char* sealZh;
    const char* sealEn;
};

TEST(TraderAlmanacTest, ExamplesPickTheirTables) {
    const std::vector<AlmanacExample> examples = {
        {QDate(2024, 5, 11), false, "安居", "REST"},   // Saturday
        {QDate(2024, 5, 11), true, "安居", "REST"},    // weekends ignore the macro flag
        {QDate(2024, 5, 17), false, "顺风", "FLOW"},   // Friday, key a multiple of 3
        {QDate(2024, 5, 17), true, "防守", "SHIELD"},  // macro before Friday
        {QDate(2024, 5, 10), false, "若拙", "SIMPLE"}, // Friday, key not a multiple of 3
        {QDate(2024, 5, 20), false, "知行", "PLAN"},   // Monday, key a multiple of 3
        {QDate(2024, 5, 14), false, "敬畏", "HUMBLE"}, // Tuesday
        {QDate(2024, 5, 14), true, "防守", "SHIELD"},
    };
    for (const AlmanacExample& e : examples) {
        SCOPED_TRACE(e.date.toString(Qt::ISODate).toStdString() + (e.macroDay ? " macro" : ""));
        const AlmanacEntry entry = traderAlmanac(e.date, e.macroDay);
        EXPECT_EQ(entry.sealZh, QString::fromUtf8(e.sealZh));
        EXPECT_EQ(entry.sealEn, QString::fromUtf8(e.sealEn));
        EXPECT_EQ(traderAlmanac(e.date, e.macroDay), entry);
    }
}

TEST(TraderAlmanacTest, EntryPutsTheSealBetweenTheTwoPairs) {
    const AlmanacEntry entry = traderAlmanac(QDate(2024, 5, 17), false);
    const QStringList expected = {
        QStringLiteral("见好就收 · 犒劳自己"),
        QStringLiteral("贪胜恋战 · 利润吐尽"),
        QStringLiteral("Take the win · Celebrate"),
        QStringLiteral("Overstaying party · Giving it back"),
        QStringLiteral("顺风"),
        QStringLiteral("FLOW"),
        QStringLiteral("美酒佳肴 · 惬意收官"),
        QStringLiteral("Good meal · Peaceful closure"),
        QStringLiteral("贪恋虚名 · 强行刷单"),
        QStringLiteral("Chasing ego · Pointless churning"),
    };
    EXPECT_EQ(QStringList({entry.yiZh, entry.jiZh, entry.yiEn, entry.jiEn, entry.sealZh, entry.sealEn,
                           entry.luckyZh, entry.luckyEn, entry.shaZh, entry.shaEn}),
              expected);
}

// Eight years of dates, with and without the macro flag, reach every row of every table; each entry must
// be its row's texts exactly.
TEST(TraderAlmanacTest, EveryDateGetsItsRowWordForWord) {
    using namespace std::chrono;
    const auto rows = almanacRows();
    ASSERT_EQ(rows.size(), 42);
    QSet<QPair<QString, int>> reached;
    const sys_days first = sys_days(year(2020) / January / 1);
    const sys_days last = sys_days(year(2027) / December / 31);
    for (sys_days day = first; day <= last; day += days(1)) {
        const year_month_day ymd(day);
        const QDate date(int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())));
        for (bool macroDay : {false, true}) {
            const auto row = expectedRow(day, macroDay);
            reached.insert(row);
            const QStringList texts = inRowOrder(traderAlmanac(date, macroDay));
            ASSERT_EQ(texts, rows.value(row)) << date.toString(Qt::ISODate).toStdString() << " "
                                              << row.first.toStdString() << " " << row.second;
        }
    }
    EXPECT_EQ(reached.size(), 42);
}

TEST(TraderAlmanacTest, DatesOutsideTheUsualYearsStillGetARow) {
    for (const QDate& date :
         {QDate(-1, 1, 1), QDate(-4713, 11, 24), QDate(1, 1, 1), QDate(9999, 12, 31), QDate()}) {
        for (bool macroDay : {false, true}) {
            const AlmanacEntry entry = traderAlmanac(date, macroDay);
            EXPECT_FALSE(entry.sealZh.isEmpty());
            EXPECT_FALSE(entry.yiEn.isEmpty());
        }
    }
}

#include "services/TimeProgress.h"

#include <QCoreApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Central European time without the zone database: last Sunday of March 02:00 -> 03:00,
// last Sunday of October 03:00 -> 02:00.
constexpr const char* kBerlinRule = "CET-1CEST,M3.5.0,M10.5.0/3";

class TimeProgressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ"))
            savedTz = tz;
        useZone("UTC0");
    }
    void TearDown() override {
        if (savedTz)
            setenv("TZ", savedTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        QLocale::setDefault(QLocale::system());
    }
    static void useZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    static QDateTime local(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
    }

    std::optional<std::string> savedTz;
};

TEST_F(TimeProgressTest, FiguresOnFixedClocks) {
    TimeProgress progress;

    // Thursday 2026-07-16 12:00: half the day, the week from Monday 13th, July of 31 days.
    progress.recalculate(local(2026, 7, 16, 12, 0));
    EXPECT_EQ(progress.dayPercentText(), QStringLiteral("50.0%"));
    EXPECT_EQ(progress.dayPercentNumber(), QStringLiteral("50.0"));
    EXPECT_DOUBLE_EQ(progress.dayRemaining(), 0.5);
    EXPECT_DOUBLE_EQ(progress.dayElapsed(), 0.5);
    EXPECT_DOUBLE_EQ(progress.weekRemaining(), 3.5 / 7.0);
    EXPECT_DOUBLE_EQ(progress.weekElapsed(), 1.0 - 3.5 / 7.0);
    EXPECT_EQ(progress.weekPercentText(), QStringLiteral("50.0%"));
    EXPECT_DOUBLE_EQ(progress.monthRemaining(), 15.5 / 31.0);
    EXPECT_EQ(progress.monthPercentText(), QStringLiteral("50.0%"));
    EXPECT_EQ(progress.monthTicks(), 31);
    // 2026 is not a leap year: 168.5 days of 365 are left.
    EXPECT_DOUBLE_EQ(progress.yearRemaining(), 168.5 / 365.0);
    EXPECT_EQ(progress.yearPercentText(), QStringLiteral("46.2%"));

    // Midnight starts everything afresh.
    progress.recalculate(local(2026, 1, 1, 0, 0));
    EXPECT_EQ(progress.dayPercentText(), QStringLiteral("100.0%"));
    EXPECT_EQ(progress.monthPercentText(), QStringLiteral("100.0%"));
    EXPECT_EQ(progress.yearPercentText(), QStringLiteral("100.0%"));
    EXPECT_DOUBLE_EQ(progress.yearElapsed(), 0.0);

    // The last millisecond of the year rounds to nothing left, without a sign.
    progress.recalculate(local(2026, 12, 31, 23, 59, 59, 999));
    EXPECT_EQ(progress.dayPercentNumber(), QStringLiteral("0.0"));
    EXPECT_EQ(progress.yearPercentText(), QStringLiteral("0.0%"));
}

TEST_F(TimeProgressTest, MonthTicksFollowTheMonth) {
    TimeProgress progress;
    struct Case {
        QDate date;
        int ticks;
    };
    for (const Case& c : {Case{QDate(2028, 2, 10), 29}, Case{QDate(2026, 2, 10), 28},
                          Case{QDate(2026, 4, 30), 30}, Case{QDate(2026, 12, 1), 31}}) {
        progress.recalculate(QDateTime(c.date, QTime(8, 0), Qt::LocalTime));
        EXPECT_EQ(progress.monthTicks(), c.ticks) << c.date.toString(Qt::ISODate).toStdString();
    }
}

TEST_F(TimeProgressTest, DaylightSavingDaysRunOverTheirRealLength) {
    useZone(kBerlinRule);
    TimeProgress progress;

    // 2026-03-29 has 23 hours: at 12:00 summer time, 12 of them are left.
    progress.recalculate(local(2026, 3, 29, 12, 0));
    EXPECT_DOUBLE_EQ(progress.dayRemaining(), 12.0 / 23.0);
    EXPECT_EQ(progress.dayPercentText(), QStringLiteral("52.2%"));

    // 2026-10-25 has 25 hours: at 12:00 winter time, 12 of them are left.
    progress.recalculate(local(2026, 10, 25, 12, 0));
    EXPECT_DOUBLE_EQ(progress.dayRemaining(), 12.0 / 25.0);
    EXPECT_EQ(progress.dayPercentText(), QStringLiteral("48.0%"));

    // The week holding the short day is an hour short too: Monday 23rd 00:00 to Monday 30th 00:00.
    progress.recalculate(local(2026, 3, 29, 12, 0));
    EXPECT_DOUBLE_EQ(progress.weekRemaining(), 12.0 / (7 * 24 - 1));
}

TEST_F(TimeProgressTest, WeekStartRules) {
    TimeProgress progress;
    const QDateTime sundayNoon = local(2026, 7, 19, 12, 0);

    // Monday rule: on Sunday the week began six days earlier.
    progress.recalculate(sundayNoon);
    EXPECT_DOUBLE_EQ(progress.weekRemaining(), 0.5 / 7.0);

    // The locale's rule, with a Sunday-first locale: on Sunday the week begins that very day.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    int updated = 0;
    QObject::connect(&progress, &TimeProgress::updated, [&updated] { ++updated; });
    progress.setWeekStartsOnMonday(false);
    EXPECT_EQ(updated, 1);
    EXPECT_FALSE(progress.weekStartsOnMonday());
    progress.recalculate(sundayNoon);
    EXPECT_DOUBLE_EQ(progress.weekRemaining(), 6.5 / 7.0);
    // And on Saturday it is nearly over.
    progress.recalculate(local(2026, 7, 18, 12, 0));
    EXPECT_DOUBLE_EQ(progress.weekRemaining(), 0.5 / 7.0);

    // A Monday-first locale without the rule.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    progress.recalculate(sundayNoon);
    EXPECT_DOUBLE_EQ(progress.weekRemaining(), 0.5 / 7.0);

    // Setting the current value again announces nothing.
    updated = 0;
    progress.setWeekStartsOnMonday(false);
    EXPECT_EQ(updated, 0);
    progress.setWeekStartsOnMonday(true);
    EXPECT_EQ(updated, 1);
}

TEST_F(TimeProgressTest, RemainingFractionBounds) {
    const QDateTime start = local(2026, 5, 1, 0, 0);
    const QDateTime end = local(2026, 5, 2, 0, 0);
    struct Case {
        QDateTime from, to, now;
        double share;
    };
    const Case cases[] = {
        {start, end, local(2026, 4, 30, 23, 0), 1.0}, {start, end, start, 1.0},
        {start, end, local(2026, 5, 1, 18, 0), 0.25}, {start, end, end, 0.0},
        {start, end, local(2026, 5, 3, 0, 0), 0.0},   {start, start, start, 0.0},
        {end, start, local(2026, 5, 1, 12, 0), 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(TimeProgress::remainingFraction(c.from, c.to, c.now), c.share)
            << c.now.toString(Qt::ISODate).toStdString();
}

TEST_F(TimeProgressTest, PercentTextsIgnoreTheLocale) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(TimeProgress::percentNumber(0.375), QStringLiteral("37.5"));
    EXPECT_EQ(TimeProgress::percentText(1.0), QStringLiteral("100.0%"));
    EXPECT_EQ(TimeProgress::percentText(0.0), QStringLiteral("0.0%"));
    EXPECT_EQ(TimeProgress::percentText(0.12345), QStringLiteral("12.3%"));
}

TEST_F(TimeProgressTest, MinuteTimerWaitsForTheNextWholeMinute) {
    EXPECT_EQ(TimeProgress::minuteTimerInterval(QTime(10, 0, 0, 0)), 60000);
    EXPECT_EQ(TimeProgress::minuteTimerInterval(QTime(10, 0, 30, 500)), 29500);
    EXPECT_EQ(TimeProgress::minuteTimerInterval(QTime(10, 0, 59, 800)), 250);
    EXPECT_EQ(TimeProgress::minuteTimerInterval(QTime(23, 59, 59, 999)), 250);
}

// A wait for a wall-clock moment never runs longer than one look interval: the timer's clock stands
// still while the machine sleeps.
TEST_F(TimeProgressTest, WallClockWaitsLookAtTheClockAtLeastEveryInterval) {
    struct Case {
        QDateTime now, target;
        int longestMs, expected;
    };
    const QDateTime noon = local(2026, 7, 16, 12, 0);
    const Case cases[] = {
        {noon, local(2026, 7, 16, 12, 0, 30), 60000, 30000},
        {noon, local(2026, 7, 16, 21, 0), 60000, 60000},
        {noon, local(2026, 7, 16, 21, 0), 1000, 1000},
        {noon, noon, 60000, 1},
        {noon, local(2026, 7, 16, 11, 0), 60000, 1},
        {QDateTime(), noon, 60000, 60000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeProgress::wallClockWaitMs(c.now, c.target, c.longestMs), c.expected)
            << c.now.toString(Qt::ISODate).toStdString() << " -> "
            << c.target.toString(Qt::ISODate).toStdString();

    // The date is looked at just after midnight, and every minute besides.
    EXPECT_EQ(TimeProgress::dateLookInterval(local(2026, 7, 16, 23, 59, 30)), 30050);
    EXPECT_EQ(TimeProgress::dateLookInterval(noon), 60000);
    EXPECT_EQ(TimeProgress::dateLookInterval(QDateTime()), 60000);
}

TEST_F(TimeProgressTest, ConstructionComputesAndAppVersionHasAFallback) {
    const QString savedVersion = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    TimeProgress progress;
    EXPECT_EQ(progress.appVersion(), QStringLiteral("0.1.0"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.10.33"));
    EXPECT_EQ(progress.appVersion(), QStringLiteral("1.10.33"));
    QCoreApplication::setApplicationVersion(savedVersion);

    EXPECT_EQ(progress.monthTicks(), QDate::currentDate().daysInMonth());
    EXPECT_FALSE(progress.dayPercentText().isEmpty());
    EXPECT_TRUE(progress.weekStartsOnMonday());
}

} // namespace

#include "library/LunarCalendar.h"

#include <QByteArray>
#include <QDate>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

namespace {

struct Example {
    QDate date;
    const char* line; // UTF-8
};

TEST(LunarCalendarTest, Examples) {
    const Example examples[] = {
        {QDate(), ""},
        {QDate(1900, 1, 30), ""},
        {QDate(1900, 1, 31), "农历正月初一"},
        {QDate(1900, 9, 24), "农历闰八月初一"},
        {QDate(1900, 10, 23), "农历九月初一"},
        {QDate(2024, 2, 9), "农历腊月三十"},
        {QDate(2024, 2, 10), "农历正月初一"},
        {QDate(2025, 1, 29), "农历正月初一"},
        {QDate(2025, 7, 25), "农历闰六月初一"},
        {QDate(2025, 8, 23), "农历七月初一"},
        {QDate(2026, 2, 17), "农历正月初一"},
        {QDate(2026, 12, 13), "农历冬月初五"},
        {QDate(2100, 2, 9), "农历正月初一"},
        {QDate(2100, 12, 31), "农历腊月初一"},
        {QDate(2101, 1, 1), ""},
    };
    for (const Example& example : examples) {
        SCOPED_TRACE(example.date.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(norvel::lunarLine(example.date), QString::fromUtf8(example.line));
    }
}

// Debian's python3-lunardate writes the expected line of every day, one per line, from 1900-01-31 on.
// Its names are spelled out from the naming rule here rather than copied from the tables under test.
constexpr const char* kOracle = R"(
import datetime, sys
try:
    from lunardate import LunarDate
except ImportError:
    sys.exit(77)
digits = "一二三四五六七八九十"
months = "正二三四五六七八九十冬腊"
def day_name(d):
    if d <= 10: return "初" + digits[d - 1]
    if d < 20: return "十" + digits[d - 11]
    if d == 20: return "二十"
    if d < 30: return "廿" + digits[d - 21]
    return "三十"
day, last, step = datetime.date(1900, 1, 31), datetime.date(int(sys.argv[1]), 12, 31), datetime.timedelta(days=1)
lines = []
while day <= last:
    lunar = LunarDate.fromSolarDate(day.year, day.month, day.day)
    lines.append("农历" + ("闰" if lunar.isLeapMonth else "") + months[lunar.month - 1] + "月" + day_name(lunar.day))
    day += step
sys.stdout.buffer.write(("\n".join(lines) + "\n").encode())
)";

// The oracle's table ends with lunar year 2099, which runs into 2100-02.
constexpr int kOracleLastYear = 2099;

// Debian's own interpreter: the one that sees python3-lunardate, whatever python3 comes first on PATH.
constexpr const char* kDebianPython = "/usr/bin/python3";

TEST(LunarCalendarTest, AgreesWithLunardateOnEveryDay) {
    QProcess oracle;
    oracle.start(QString::fromLatin1(kDebianPython),
                 {QStringLiteral("-c"), QString::fromUtf8(kOracle), QString::number(kOracleLastYear)});
    if (!oracle.waitForStarted())
        GTEST_SKIP() << kDebianPython << " is missing, so python3-lunardate is not installed";
    ASSERT_TRUE(oracle.waitForFinished(120'000));
    if (oracle.exitStatus() == QProcess::NormalExit && oracle.exitCode() == 77)
        GTEST_SKIP() << "python3-lunardate is not installed";
    ASSERT_EQ(oracle.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(oracle.exitCode(), 0) << oracle.readAllStandardError().toStdString();

    const QByteArray expected = oracle.readAllStandardOutput();
    const QDate last(kOracleLastYear, 12, 31);
    QDate date(1900, 1, 31);
    qsizetype start = 0;
    int mismatches = 0;
    for (; start < expected.size() && date <= last; date = date.addDays(1)) {
        qsizetype end = expected.indexOf('\n', start);
        if (end < 0)
            end = expected.size();
        const QString want = QString::fromUtf8(expected.constData() + start, end - start);
        const QString got = norvel::lunarLine(date);
        if (got != want && ++mismatches <= 10)
            ADD_FAILURE() << date.toString(Qt::ISODate).toStdString() << ": " << got.toStdString()
                          << ", lunardate says " << want.toStdString();
        start = end + 1;
    }
    EXPECT_EQ(mismatches, 0);
    // Both ran out together: one line per day, every day of the range.
    EXPECT_EQ(date, last.addDays(1));
    EXPECT_GE(start, expected.size());
}

} // namespace

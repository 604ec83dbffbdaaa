/*
 * Turns a Gregorian date into a Chinese lunar month and day as one line of Chinese text, or into
 * an empty string when the date lies outside the table. The date becomes a count of days since the
 * table's first lunar new year. Whole lunar years, then months, are taken off that count until the
 * rest falls inside one month, and that rest gives the day. The year lengths and month lengths
 * come from the same packed codes, so the two walks must agree on every bit.
 */
#include "library/LunarCalendar.h"

#include <QDate>
#include <QStringView>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace norvel {
namespace {

constexpr QStringView kPrefix = u"农历";
constexpr QStringView kLeap = u"闰";

// Lunar months 1..12; entry 0 unused.
constexpr QStringView kMonths[13] = {u"",     u"正月", u"二月", u"三月", u"四月", u"五月", u"六月",
                                     u"七月", u"八月", u"九月", u"十月", u"冬月", u"腊月"};

// Lunar days 1..30; entry 0 unused.
// clang-format off
constexpr QStringView kDays[31] = {
    u"",
    u"初一", u"初二", u"初三", u"初四", u"初五", u"初六", u"初七", u"初八", u"初九", u"初十",
    u"十一", u"十二", u"十三", u"十四", u"十五", u"十六", u"十七", u"十八", u"十九", u"二十",
    u"廿一", u"廿二", u"廿三", u"廿四", u"廿五", u"廿六", u"廿七", u"廿八", u"廿九", u"三十"};
// clang-format on

// One code per lunar year 1900..2100 of the Chinese calendar, the first year beginning on 1900-01-31
// and each following one where the previous one ends. Bits 0..3: the month followed by a leap month
// (0 for none); bits 4..15: month m has 30 days when bit 16 - m is set, else 29; bit 16: the leap
// month has 30 days. 1900..2099 are the codes of Debian's python3-lunardate, which the tests compare
// against day by day; 2100 (starting 2100-02-09, ending before 2101-01-29) completes the range.
constexpr std::uint32_t kLunarInfo[] = {
    0x04bd8, 0x04ae0, 0x0a570, 0x054d5, 0x0d260, // 1900-1904
    0x0d950, 0x16554, 0x056a0, 0x09ad0, 0x055d2, // 1905-1909
    0x04ae0, 0x0a5b6, 0x0a4d0, 0x0d250, 0x1d255, // 1910-1914
    0x0b540, 0x0d6a0, 0x0ada2, 0x095b0, 0x14977, // 1915-1919
    0x04970, 0x0a4b0, 0x0b4b5, 0x06a50, 0x06d40, // 1920-1924
    0x1ab54, 0x02b60, 0x09570, 0x052f2, 0x04970, // 1925-1929
    0x06566, 0x0d4a0, 0x0ea50, 0x06e95, 0x05ad0, // 1930-1934
    0x02b60, 0x186e3, 0x092e0, 0x1c8d7, 0x0c950, // 1935-1939
    0x0d4a0, 0x1d8a6, 0x0b550, 0x056a0, 0x1a5b4, // 1940-1944
    0x025d0, 0x092d0, 0x0d2b2, 0x0a950, 0x0b557, // 1945-1949
    0x06ca0, 0x0b550, 0x15355, 0x04da0, 0x0a5d0, // 1950-1954
    0x14573, 0x052d0, 0x0a9a8, 0x0e950, 0x06aa0, // 1955-1959
    0x0aea6, 0x0ab50, 0x04b60, 0x0aae4, 0x0a570, // 1960-1964
    0x05260, 0x0f263, 0x0d950, 0x05b57, 0x056a0, // 1965-1969
    0x096d0, 0x04dd5, 0x04ad0, 0x0a4d0, 0x0d4d4, // 1970-1974
    0x0d250, 0x0d558, 0x0b540, 0x0b5a0, 0x195a6, // 1975-1979
    0x095b0, 0x049b0, 0x0a974, 0x0a4b0, 0x0b27a, // 1980-1984
    0x06a50, 0x06d40, 0x0af46, 0x0ab60, 0x09570, // 1985-1989
    0x04af5, 0x04970, 0x064b0, 0x074a3, 0x0ea50, // 1990-1994
    0x06b58, 0x05ac0, 0x0ab60, 0x096d5, 0x092e0, // 1995-1999
    0x0c960, 0x0d954, 0x0d4a0, 0x0da50, 0x07552, // 2000-2004
    0x056a0, 0x0abb7, 0x025d0, 0x092d0, 0x0cab5, // 2005-2009
    0x0a950, 0x0b4a0, 0x0baa4, 0x0ad50, 0x055d9, // 2010-2014
    0x04ba0, 0x0a5b0, 0x15176, 0x052b0, 0x0a930, // 2015-2019
    0x07954, 0x06aa0, 0x0ad50, 0x05b52, 0x04b60, // 2020-2024
    0x0a6e6, 0x0a4e0, 0x0d260, 0x0ea65, 0x0d530, // 2025-2029
    0x05aa0, 0x076a3, 0x096d0, 0x04afb, 0x04ad0, // 2030-2034
    0x0a4d0, 0x1d0b6, 0x0d250, 0x0d520, 0x0dd45, // 2035-2039
    0x0b5a0, 0x056d0, 0x055b2, 0x049b0, 0x0a577, // 2040-2044
    0x0a4b0, 0x0aa50, 0x1b255, 0x06d20, 0x0ada0, // 2045-2049
    0x14b63, 0x09370, 0x049f8, 0x04970, 0x064b0, // 2050-2054
    0x168a6, 0x0ea50, 0x06aa0, 0x1a6c4, 0x0aae0, // 2055-2059
    0x092e0, 0x0d2e3, 0x0c960, 0x0d557, 0x0d4a0, // 2060-2064
    0x0da50, 0x05d55, 0x056a0, 0x0a6d0, 0x055d4, // 2065-2069
    0x052d0, 0x0a9b8, 0x0a950, 0x0b4a0, 0x0b6a6, // 2070-2074
    0x0ad50, 0x055a0, 0x0aba4, 0x0a5b0, 0x052b0, // 2075-2079
    0x0b273, 0x06930, 0x07337, 0x06aa0, 0x0ad50, // 2080-2084
    0x14b55, 0x04b60, 0x0a570, 0x054e4, 0x0d160, // 2085-2089
    0x0e968, 0x0d520, 0x0daa0, 0x16aa6, 0x056d0, // 2090-2094
    0x04ae0, 0x0a9d4, 0x0a2d0, 0x0d150, 0x0f252, // 2095-2099
    0x0d520,                                     // 2100
};

// Lunar years 1900..2100.
static_assert(std::size(kLunarInfo) == 201);

int leapMonthOf(std::uint32_t code) {
    // 0 means no leap month, and it matches no month in lunarLine, where months count from 1.
    return int(code & 0xf);
}

int monthLength(std::uint32_t code, int month) {
    // Month 1 is bit 15 and month 12 is bit 4. In 0x04bd8 (1900) bit 15 is clear and bit 14 is
    // set, so month 1 has 29 days and month 2 has 30.
    return (code >> (16 - month)) & 1 ? 30 : 29;
}

int leapMonthLength(std::uint32_t code) {
    return code & 0x10000 ? 30 : 29;
}

int yearLength(std::uint32_t code) {
    // 348 is twelve months of 29 days, and each set bit in 4..15 adds the thirtieth day of one
    // month. For 0x04bd8 that is 348 + 7, plus a leap month of 29, making 384. The mask keeps the
    // leap month's number and its length bit out of the count.
    return 348 + std::popcount(code & 0xfff0) + (leapMonthOf(code) ? leapMonthLength(code) : 0);
}

// Indexes the name tables unchecked: month must be 1..12 and day 1..30, which lunarLine's month
// walk ensures.
QString line(int month, bool leap, int day) {
    QString text;
    text.reserve(kPrefix.size() + kLeap.size() + kMonths[month].size() + kDays[day].size());
    text.append(kPrefix);
    if (leap)
        text.append(kLeap);
    text.append(kMonths[month]);
    text.append(kDays[day]);
    return text;
}

} // namespace

QString lunarLine(const QDate& date) {
    const QDate first(1900, 1, 31);
    // A date before the first day would give a negative offset, which passes every "less than"
    // test below and would index the day names below zero.
    if (!date.isValid() || date < first || date > QDate(2100, 12, 31))
        return {};

    qint64 offset = first.daysTo(date);
    // Dates before the lunar new year stay in the previous year: 2024-01-01 ends with 123, lunar
    // 2023.
    std::size_t year = 0; // lunar year - 1900
    while (offset >= yearLength(kLunarInfo[year])) {
        offset -= yearLength(kLunarInfo[year]);
        // Keeps the walk from reading past the table should the last date allowed above ever
        // outrun the codes.
        if (++year == std::size(kLunarInfo))
            return {};
    }

    const std::uint32_t code = kLunarInfo[year];
    for (int month = 1; month <= 12; ++month) {
        const int length = monthLength(code, month);
        if (offset < length)
            return line(month, false, int(offset) + 1);
        offset -= length;
        // The leap month comes straight after the month whose number it shares. For 2023-03-22 the
        // offset in lunar 2023 (0x05b52) is 59: month 1 takes 29 and month 2 takes 30, leaving 0,
        // so the result is the first day of leap month 2.
        if (leapMonthOf(code) == month) {
            const int leapLength = leapMonthLength(code);
            if (offset < leapLength)
                return line(month, true, int(offset) + 1);
            offset -= leapLength;
        }
    }
    // Not reached while the offset is below yearLength and the months add up to it. A code whose
    // low four bits exceed 12 would break that, as its leap month is counted in the year but never
    // met in the loop.
    return {};
}

} // namespace norvel

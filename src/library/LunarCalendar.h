#pragma once

#include <QString>

class QDate;

namespace norvel {

// The Chinese lunar date of a Gregorian date, always in Chinese and without year: 农历正月初一,
// 农历闰六月初一, 农历冬月初五. Empty for an invalid date and outside 1900-01-31..2100-12-31, the span
// the year table covers.
QString lunarLine(const QDate& date);

} // namespace norvel

#pragma once

#include <QString>

class QDate;

namespace norvel {

// One day's trader almanac in both languages.
struct AlmanacEntry {
    QString yiZh;
    QString jiZh;
    QString yiEn;
    QString jiEn;
    QString sealZh;
    QString sealEn;
    QString luckyZh;
    QString luckyEn;
    QString shaZh;
    QString shaEn;

    friend bool operator==(const AlmanacEntry&, const AlmanacEntry&) = default;
};

// The almanac of a date: the same date and flag always give the same entry. Weekends have their own
// table; a weekday with an important macro event (macroDay) takes the cautious one.
AlmanacEntry traderAlmanac(const QDate& date, bool macroDay);

} // namespace norvel

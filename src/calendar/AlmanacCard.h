#pragma once

#include <QDate>
#include <QImage>
#include <QString>
#include <QVariantList>

// The shareable picture of a day's almanac and macro events: a dark card with a Chinese layout. The almanac
// texts come in the interface language; the card's own texts are always Chinese.
struct AlmanacCard {
    static constexpr int width = 560;
    static constexpr int height = 760;
    static constexpr int maxEventRows = 6;

    QDate date;
    QString yi;
    QString ji;
    QString seal;
    QString lucky;
    QString sha;
    bool isWeekend = false;
    QVariantList events; // maps; "time" and "title" are drawn

    QImage paint() const;
};

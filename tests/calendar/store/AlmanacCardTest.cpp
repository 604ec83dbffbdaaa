/*
 * Paints calendar cards and searches fixed boxes of the picture for ink, so the checks are tied to
 * the card's layout and fonts. A card is filled from the trader almanac for one date, painted to
 * an image, and scanned for pixels that stand clearly apart from a given ground colour. The last
 * test takes its card from a store and compares it with what lands on the clipboard. Several tests
 * also save their picture, so a person can look at the result.
 */
#include "calendar/AlmanacCard.h"
#include "calendar/MacroCalendarStore.h"
#include "calendar/TraderAlmanac.h"

#include "CalendarTestSupport.h"

#include <QClipboard>
#include <QDate>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPair>
#include <QRect>
#include <QSet>

#include <gtest/gtest.h>

namespace {

const QRect kSealBox(464, 75, 46, 46);
const QRgb kPanel = qRgb(0x23, 0x1c, 0x18);
const QRgb kSealColour = qRgb(0xb0, 0x34, 0x1e);

// A pixel that differs clearly from the colour it is painted on.
bool differs(QRgb pixel, QRgb ground) {
    // The distances of the three channels are added up. The stamp colour against the panel gives
    // 141 + 24 + 6 = 171, well over 60, so the bare stamp already counts as ink on the panel.
    return qAbs(qRed(pixel) - qRed(ground)) + qAbs(qGreen(pixel) - qGreen(ground)) +
               qAbs(qBlue(pixel) - qBlue(ground)) >
           60;
}

// The box must lie inside the image, since QImage::pixel gives no valid result outside it. QRect's
// bottom() and right() are the last row and column within the box, hence the <= in both loops.
bool hasInk(const QImage& image, const QRect& box, QRgb ground = kPanel) {
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (differs(image.pixel(x, y), ground))
                return true;
    return false;
}

// The rightmost column with ink in the box, or -1.
int inkRightEdge(const QImage& image, const QRect& box) {
    for (int x = box.right(); x >= box.left(); --x)
        if (hasInk(image, QRect(x, box.top(), 1, box.height())))
            return x;
    return -1;
}

QVariantMap event(const QString& time, const QString& title) {
    return {{QStringLiteral("time"), time}, {QStringLiteral("title"), title}};
}

AlmanacCard cardFor(const QDate& date, bool english, const QVariantList& events) {
    // One event of whatever importance makes this a macro day, so a caller that passes events gets
    // the almanac row of such a day.
    const norvel::AlmanacEntry entry = norvel::traderAlmanac(date, !events.isEmpty());
    AlmanacCard card;
    card.date = date;
    card.yi = english ? entry.yiEn : entry.yiZh;
    card.ji = english ? entry.jiEn : entry.jiZh;
    card.seal = english ? entry.sealEn : entry.sealZh;
    card.lucky = english ? entry.luckyEn : entry.luckyZh;
    card.sha = english ? entry.shaEn : entry.shaZh;
    card.isWeekend = date.dayOfWeek() >= Qt::Saturday;
    card.events = events;
    return card;
}

QVariantList tenEvents() {
    QVariantList events;
    events << event("08:30", "中国4月CPI年率") << event(QString(), "全天：欧元区财长会议")
           << event("14:00", "德国4月CPI月率终值 —— 一个很长很长很长很长很长很长很长很长很长很长很长的标题")
           << event("16:30", "英国第一季度GDP年率初值") << event("20:30", "美国4月PPI月率")
           << event("22:00", "密歇根大学消费者信心指数初值");
    for (int i = 0; i < 4; ++i)
        events << event(QStringLiteral("23:%1").arg(10 + i), QStringLiteral("之后的事件 %1").arg(i + 1));
    return events;
}

void savePicture(const QImage& image, const char* name) {
    const QString path = QStringLiteral(NORVEL_CALENDAR_PICTURE_DIR "/") + QString::fromLatin1(name);
    EXPECT_TRUE(image.save(path)) << path.toStdString();
}

} // namespace

TEST(AlmanacCardTest, CardFontsAreInstalled) {
    // Qt replaces an absent font without an error, and other tests here measure glyph widths in
    // pixels. This test tells a font problem from a layout problem.
    const QStringList families = QFontDatabase::families();
    EXPECT_TRUE(families.contains(QStringLiteral("Noto Serif CJK SC")));
    EXPECT_TRUE(families.contains(QStringLiteral("Noto Sans CJK SC")));
}

TEST(AlmanacCardTest, ListsAtMostSixEventsInsideTheirColumns) {
    const QImage image = cardFor(QDate(2024, 5, 10), false, tenEvents()).paint();
    savePicture(image, "almanac-card-zh.png");
    ASSERT_EQ(image.size(), QSize(AlmanacCard::width, AlmanacCard::height));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        const int y = 318 + 24 * row;
        EXPECT_TRUE(hasInk(image, QRect(44, y, 46, 20))); // the second event, without a time, shows 当日
        EXPECT_TRUE(hasInk(image, QRect(96, y, 100, 20)));
        EXPECT_FALSE(hasInk(image, QRect(467, y, 50, 20))); // the long title ends with an ellipsis before it
    }
    // Rows start at 318 and are 24 pixels apart, so a seventh would begin at 318 + 6 * 24 = 462,
    // the top of this box.
    EXPECT_FALSE(hasInk(image, QRect(40, 462, 480, 60)));
    EXPECT_TRUE(hasInk(image, QRect(44, 710, 472, 18))); // footer
}

TEST(AlmanacCardTest, EmptyListSaysWhyAndNoSealWithoutOne) {
    AlmanacCard weekend = cardFor(QDate(2024, 5, 11), false, {});
    const QImage weekendImage = weekend.paint();
    savePicture(weekendImage, "almanac-card-weekend.png");
    AlmanacCard weekday = cardFor(QDate(2024, 5, 14), false, {});
    weekday.seal.clear();
    weekday.lucky.clear();
    weekday.sha.clear();
    const QImage weekdayImage = weekday.paint();
    savePicture(weekdayImage, "almanac-card-no-seal.png");

    // 周末休市 is four characters, 本日无重要事件 seven.
    const QRect listRow(44, 318, 472, 20);
    // The accepted ranges, 41 to 69 pixels for the short text and 81 to 114 for the long one, do
    // not overlap, so a swapped text fails.
    const int weekendEdge = inkRightEdge(weekendImage, listRow);
    const int weekdayEdge = inkRightEdge(weekdayImage, listRow);
    EXPECT_GT(weekendEdge, 44 + 40);
    EXPECT_LT(weekendEdge, 44 + 70);
    EXPECT_GT(weekdayEdge, 44 + 80);
    EXPECT_LT(weekdayEdge, 44 + 115);
    EXPECT_FALSE(hasInk(weekendImage, QRect(40, 342, 480, 140)));

    EXPECT_TRUE(hasInk(weekendImage, kSealBox));
    EXPECT_FALSE(hasInk(weekdayImage, kSealBox));
    EXPECT_TRUE(hasInk(weekdayImage, QRect(44, 244, 472, 18))); // 吉神: —  |  煞方: —
}

// Every row of the almanac in both languages: the seal word stays inside its stamp and the lucky and
// evil line inside the card, with no ink touching the edge where a cut glyph would end.
TEST(AlmanacCardTest, EveryAlmanacRowFitsTheCard) {
    QList<QPair<QDate, bool>> rowDays; // one date and flag per row of the tables
    QSet<QString> seen;
    for (QDate date(2024, 1, 1); date <= QDate(2024, 12, 31); date = date.addDays(1))
        for (bool macroDay : {false, true}) {
            const norvel::AlmanacEntry entry = norvel::traderAlmanac(date, macroDay);
            // The leap year gives 366 * 2 = 732 pairs of date and flag. The first pair that yields
            // a new combination of English yi text and seal word stands for that row.
            if (!seen.contains(entry.yiEn + entry.sealEn)) {
                seen << entry.yiEn + entry.sealEn;
                rowDays.append({date, macroDay});
            }
        }
    ASSERT_EQ(rowDays.size(), 42);

    // right() is the last column inside, 464 + 46 - 1 = 509, so the strips cover columns 464 to
    // 466 and 507 to 509.
    const QRect leftSide(kSealBox.left(), kSealBox.top() + 6, 3, kSealBox.height() - 12);
    const QRect rightSide(kSealBox.right() - 2, kSealBox.top() + 6, 3, kSealBox.height() - 12);
    const QRect luckyLine(44, 244, 472, 18);
    for (const auto& [date, macroDay] : rowDays) {
        for (bool english : {false, true}) {
            AlmanacCard card = cardFor(date, english, {});
            // One event makes cardFor pass the macro flag again and so reach the row recorded for
            // this pair.
            if (macroDay)
                card = cardFor(date, english, {event("20:30", "CPI")});
            SCOPED_TRACE((card.seal + QLatin1Char(' ') + card.lucky).toStdString());
            const QImage image = card.paint();
            // Ink is measured against the stamp colour here. A panel pixel would count as ink too,
            // so both side strips must show the stamp's own colour.
            EXPECT_TRUE(hasInk(image, kSealBox.adjusted(4, 4, -4, -4), kSealColour));
            EXPECT_FALSE(hasInk(image, leftSide, kSealColour));
            EXPECT_FALSE(hasInk(image, rightSide, kSealColour));
            EXPECT_GT(inkRightEdge(image, luckyLine), 44 + 200);
            // The box ends at column 515, so the last ink may sit at 513 and two blank columns
            // remain. A line without ink gives -1 and fails the check above.
            EXPECT_LT(inkRightEdge(image, luckyLine), luckyLine.right() - 1);
            if (card.seal == QStringLiteral("DISCIPLINE"))
                savePicture(image, "almanac-card-en-long-seal.png");
        }
    }
}

TEST(AlmanacCardTest, EnglishCardPicture) {
    // A Thursday whose English lucky and evil texts are the longest of all.
    const QDate date(2024, 6, 27);
    const QVariantList events = {event("14:30", "GDP Growth Rate QoQ 2nd Est"),
                                 event("14:30", "Initial Jobless Claims"), event(QString(), "Bank Holiday"),
                                 event("16:00", "Pending Home Sales MoM")};
    // Passing the events to cardFor would pick the row of a macro day. They are added afterwards
    // to keep the ordinary row, whose seal is asserted below.
    AlmanacCard card = cardFor(date, true, {});
    card.events = events;
    ASSERT_EQ(card.seal, QStringLiteral("MOMENTUM"));
    savePicture(card.paint(), "almanac-card-en.png");
}

TEST(AlmanacCardTest, CopyPutsTheStoresCardOnTheClipboard) {
    LanguageScope language(QStringLiteral("en"));
    MacroCalendarStore store(QUrl(QStringLiteral("http://127.0.0.1:9")), QUrl(), QUrl(), QUrl(), nullptr,
                             [] { return QDateTime(QDate(2024, 5, 10), QTime(12, 0)); });
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(store.copyAlmanacCard(), QStringLiteral("已复制日历卡片到剪贴板"));
    const QImage copied = QGuiApplication::clipboard()->image();
    const QImage expected = store.almanacCard().paint();
    ASSERT_FALSE(copied.isNull());
    // QImage's comparison looks at the format too, and the clipboard may hand the picture back in
    // another one.
    EXPECT_EQ(copied.convertToFormat(QImage::Format_ARGB32), expected);
    EXPECT_EQ(store.almanacCard().seal, QStringLiteral("SIMPLE"));
    EXPECT_EQ(store.almanacCard().date, QDate(2024, 5, 10));
}

/*
 * Draws a day's almanac and macro events into an image held in memory, from top to bottom at fixed
 * pixel positions. The paint method walks down the card and passes one shared painter to the small
 * helpers, which leave their pen, brush and font set on it, so each step chooses its own before it
 * draws. Texts that can outgrow their box are measured against the image itself, then set smaller,
 * squeezed or cut. Only the event list varies in height, and its row limit keeps it clear of the
 * footer.
 */
#include "calendar/AlmanacCard.h"

#include "library/LunarCalendar.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QRect>
#include <QStringList>
#include <QVariantMap>

namespace {

const QColor kBackground(0x18, 0x14, 0x12);
const QColor kPanelFill(0x23, 0x1c, 0x18);
const QColor kPanelOutline(0x4a, 0x3e, 0x34);
const QColor kTitle(0xe0, 0x9a, 0x3c);
const QColor kText(0xf0, 0xe6, 0xda);
const QColor kLunar(0xb8, 0xaa, 0x98);
const QColor kSeal(0xb0, 0x34, 0x1e);
const QColor kDoBadge(0x3e, 0x5c, 0x50);
const QColor kOnSeal(0xfa, 0xeb, 0xd7);
const QColor kDivider(0x3e, 0x33, 0x2a);
const QColor kMuted(0x8a, 0x7e, 0x72);
const QColor kFooter(0x5a, 0x4e, 0x44);

constexpr int kLeftAlign = Qt::AlignLeft | Qt::AlignVCenter;

// The first installed family of the list is used.
QFont font(const char* families, int points, int weight = QFont::Normal) {
    QFont f;
    QStringList list;
    // The lists are written with a space after each comma, which would otherwise become part of
    // the family name.
    for (const QString& family : QString::fromLatin1(families).split(QLatin1Char(',')))
        list << family.trimmed();
    f.setFamilies(list);
    f.setPointSize(points);
    f.setWeight(QFont::Weight(weight));
    return f;
}

QFont titleSerif() {
    return font("Noto Serif CJK SC, Songti SC, serif", 11, 700);
}
QFont dateSans() {
    return font("Inter, Noto Sans CJK SC, sans-serif", 26, 900);
}
QFont lunarSerif() {
    return font("Noto Serif CJK SC, Songti SC, serif", 11);
}
QFont sealSerif() {
    return font("Noto Serif CJK SC, serif", 13, 700);
}
QFont badgeSerif() {
    return font("Noto Serif CJK SC, serif", 10, 700);
}
QFont textSerif() {
    return font("Noto Serif CJK SC, serif", 11);
}
QFont headerSerif() {
    return font("Noto Serif CJK SC, serif", 11, 700);
}
QFont smallSerif() {
    return font("Noto Serif CJK SC, serif", 9);
}
QFont listSans() {
    return font("Noto Sans CJK SC, Inter, sans-serif", 10);
}

void drawBadge(QPainter& painter, const QRect& box, const QColor& fill, const QString& text) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 3, 3);
    painter.setFont(badgeSerif());
    painter.setPen(kOnSeal);
    painter.drawText(box, Qt::AlignCenter, text);
}

void drawDivider(QPainter& painter, int y) {
    painter.setPen(QPen(kDivider, 1));
    // Runs from 44 to 516, which leaves 24 pixels on both sides of a panel that spans 20 to 540.
    painter.drawLine(44, y, 516, y);
}

// Half a point smaller at a time, down to the floor, until the text fits the width.
QFont fitted(QFont font, const QString& text, qreal width, qreal floorPoints, QPaintDevice* device) {
    // The loop also ends at the floor with the text still too wide, so callers deal with what is
    // left over: drawSeal squeezes it, drawLuckyLine cuts it. A seal starts at 13 points with a
    // floor of 8, which makes at most ten steps.
    while (QFontMetricsF(font, device).horizontalAdvance(text) > width && font.pointSizeF() > floorPoints)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    return font;
}

// A two-character Chinese seal fits at the full size; a long English word ("DISCIPLINE") is set smaller
// and, below a legible size, narrowed, so the whole word stays inside the stamp.
void drawSeal(QPainter& painter, const QRect& box, const QString& text) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(kSeal);
    painter.drawRoundedRect(box, 5, 5);

    constexpr qreal padding = 4;
    // 38 pixels for the 46 pixel stamp that paint asks for.
    const qreal room = box.width() - 2 * padding;
    const QFont font = fitted(sealSerif(), text, room, 8, painter.device());
    const qreal textWidth = QFontMetricsF(font, painter.device()).horizontalAdvance(text);
    painter.save();
    painter.setFont(font);
    painter.setPen(kOnSeal);
    if (textWidth > room) {
        // A word 50 pixels wide at the floor size, with 38 to fit in, gives a factor of 0.76.
        const qreal squeeze = room / textWidth;
        const QPointF centre = QRectF(box).center();
        // Moving the centre to the origin and back makes the scaling work around the middle of the
        // stamp; without it the word would slide sideways. The height is not scaled.
        painter.translate(centre);
        painter.scale(squeeze, 1);
        painter.translate(-centre);
        // The box is widened by the inverse factor, so that after scaling it covers the stamp
        // again: 46 / 0.76 is about 60 units, enough for the 50 unit word.
        const qreal wide = box.width() / squeeze;
        painter.drawText(QRectF(centre.x() - wide / 2, box.y(), wide, box.height()), Qt::AlignCenter, text);
    } else {
        painter.drawText(box, Qt::AlignCenter, text);
    }
    // Takes back the scaling too, which would otherwise distort everything drawn after the seal.
    painter.restore();
}

// Some English lucky and evil pairs run longer than the card is wide: set them smaller rather than cut.
void drawLuckyLine(QPainter& painter, const QRect& box, const QString& text) {
    const QFont font = fitted(smallSerif(), text, box.width(), 7, painter.device());
    painter.setFont(font);
    painter.setPen(kMuted);
    const QFontMetrics metrics(font, painter.device());
    // Elision is the last resort, for a text that is too wide even at 7 points.
    painter.drawText(box, kLeftAlign, metrics.elidedText(text, Qt::ElideRight, box.width()));
}

QString orDash(const QString& text) {
    return text.isEmpty() ? QStringLiteral("—") : text;
}

} // namespace

QImage AlmanacCard::paint() const {
    QImage image(width, height, QImage::Format_ARGB32);
    // 96 dots per inch whatever the screen: point sizes then always give the same pixels.
    image.setDotsPerMeterX(3780);
    // 96 dots per inch times 39.37 inches per metre is about 3780. Both directions are set before
    // the painter opens and before any text is measured.
    image.setDotsPerMeterY(3780);
    // A new QImage has undefined pixels, so it is filled first; this colour stays visible around
    // the rounded panel.
    image.fill(kBackground);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    painter.setPen(QPen(kPanelOutline, 1));
    painter.setBrush(kPanelFill);
    painter.drawRoundedRect(QRect(20, 20, 520, 720), 8, 8);

    painter.setFont(titleSerif());
    painter.setPen(kTitle);
    painter.drawText(QRect(44, 40, 472, 700), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("诺维 · 交易日历"));

    painter.setFont(dateSans());
    painter.setPen(kText);
    painter.drawText(QRect(44, 75, 300, 40), kLeftAlign,
                     QStringLiteral("%1月%2日").arg(date.month()).arg(date.day()));

    painter.setFont(lunarSerif());
    painter.setPen(kLunar);
    painter.drawText(QRect(44, 118, 400, 22), kLeftAlign, norvel::lunarLine(date));

    // Without a text there is no stamp at all, rather than an empty red box.
    if (!seal.isEmpty())
        drawSeal(painter, QRect(464, 75, 46, 46), seal);

    drawDivider(painter, 154);

    drawBadge(painter, QRect(44, 172, 30, 22), kDoBadge, QStringLiteral("宜"));
    painter.setFont(textSerif());
    painter.setPen(kText);
    painter.drawText(QRect(84, 172, 432, 24), kLeftAlign, yi);

    drawBadge(painter, QRect(44, 206, 30, 22), kSeal, QStringLiteral("忌"));
    painter.setFont(textSerif());
    painter.setPen(kText);
    painter.drawText(QRect(84, 206, 432, 24), kLeftAlign, ji);

    drawLuckyLine(painter, QRect(44, 244, 472, 18),
                  QStringLiteral("吉神: ") + orDash(lucky) + QStringLiteral("  |  煞方: ") + orDash(sha));

    drawDivider(painter, 272);

    painter.setFont(headerSerif());
    painter.setPen(kTitle);
    painter.drawText(QRect(44, 288, 200, 22), kLeftAlign, QStringLiteral("今日宏观事件"));

    const QFont list = listSans();
    painter.setFont(list);
    if (events.isEmpty()) {
        painter.setPen(kMuted);
        // The weekend text appears only when the list is empty: an event that falls on a weekend
        // is listed as usual.
        painter.drawText(QRect(44, 318, 472, 20), kLeftAlign,
                         isWeekend ? QStringLiteral("周末休市") : QStringLiteral("本日无重要事件"));
    } else {
        const QFontMetrics metrics(list, &image);
        int y = 318;
        // Rows start at 318 and are 24 pixels apart, so the sixth begins at 438 and ends at 458,
        // far above the footer at 710. Events beyond the limit are left out without a note.
        for (qsizetype i = 0; i < events.size() && i < maxEventRows; ++i, y += 24) {
            const QVariantMap event = events.at(i).toMap();
            const QString time = event.value(QStringLiteral("time")).toString();
            painter.setPen(kMuted);
            painter.drawText(QRect(44, y, 46, 20), kLeftAlign,
                             time.isEmpty() ? QStringLiteral("当日") : time);
            painter.setPen(kText);
            painter.drawText(
                QRect(96, y, 370, 20), kLeftAlign,
                metrics.elidedText(event.value(QStringLiteral("title")).toString(), Qt::ElideRight, 370));
        }
    }

    painter.setFont(smallSerif());
    painter.setPen(kFooter);
    painter.drawText(QRect(44, 710, 472, 18), Qt::AlignCenter, QStringLiteral("Norvel · 诺维日记"));
    // The painter must let go of the image before it is returned.
    painter.end();
    return image;
}

/*
 * Paints two decorative QML items: a ruled strip with a stain that ends in a ragged edge, and a
 * round glow. The strip is built from the bottom up, paper, ticks, stain and border, with ticks
 * and stain clipped to the rounded track.
 */
#include "StripPainter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace {
constexpr qreal kRadius = 3;
constexpr qreal kTickOpacity = 0.75;
constexpr int kEdgeSteps = 24;

// The burnt edge's offset from the frontier at height share t: fixed, so the edge never moves for a
// given frontier.
qreal wobble(qreal t) {
    // The three amplitudes add up to 2.05, so the edge stays within 2.05 units of the frontier on
    // either side.
    return 1.05 * std::sin(9 * t + 7) + 0.65 * std::sin(23 * t + 21.7) + 0.35 * std::sin(41 * t + 11.9);
}
} // namespace

StripPainter::StripPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void StripPainter::paint(QPainter* painter) {
    const qreal w = width();
    const qreal h = height();
    if (w <= 0 || h <= 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(0, 0, w, h), kRadius, kRadius);
    painter->fillPath(track, paper_);
    // Paired with the restore below, which drops the clip before the border is drawn.
    painter->save();
    painter->setClipPath(track);

    // Whole-pixel ticks, as sharp as the rest of the page's rules.
    painter->setRenderHint(QPainter::Antialiasing, false);
    QColor tick = rule_;
    tick.setAlphaF(tick.alphaF() * kTickOpacity);
    // Starts at 1 because the border marks the ends: 24 ticks on a width of 240 give 23 lines, at
    // 10, 20 and on to 230. With 0 ticks the loop never runs, so nothing is divided by zero.
    for (int i = 1; i < ticks_; ++i)
        painter->fillRect(QRectF(std::round(i * w / ticks_), 0, 1, h), tick);
    painter->setRenderHint(QPainter::Antialiasing);

    if (showsStain_) {
        QPainterPath stain;
        stain.moveTo(0, 0);
        stain.lineTo(frontier_ + wobble(0), 0);
        for (int s = 1; s <= kEdgeSteps; ++s)
            stain.lineTo(frontier_ + wobble(qreal(s) / kEdgeSteps), h * s / kEdgeSteps);
        stain.lineTo(0, h);
        stain.closeSubpath();
        // Tied to the frontier and not to the width, so the end colour is reached at the burnt
        // edge; any of the edge beyond it keeps that colour.
        QLinearGradient fill(0, 0, frontier_, 0);
        fill.setColorAt(0, stainFrom_);
        fill.setColorAt(1, stainTo_);
        painter->fillPath(stain, fill);
    }
    painter->restore();

    painter->setPen(QPen(rule_, 1));
    painter->setBrush(Qt::NoBrush);
    // Half a pixel in, so the one-unit pen fills the outermost pixels instead of straddling the
    // edge.
    painter->drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), kRadius - 0.5, kRadius - 0.5);
}

GlowPainter::GlowPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void GlowPainter::setColor(const QColor& color) {
    if (color == color_)
        return;
    color_ = color;
    emit colorChanged();
    update();
}

void GlowPainter::paint(QPainter* painter) {
    // The shorter side decides: a 40 × 20 item gets a circle of radius 10 in its middle.
    const qreal r = std::min(width(), height()) / 2;
    if (r <= 0)
        return;
    const QPointF centre(width() / 2, height() / 2);
    QRadialGradient glow(centre, r);
    glow.setColorAt(0, color_);
    glow.setColorAt(1, Qt::transparent);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(glow);
    painter->drawEllipse(centre, r, r);
}

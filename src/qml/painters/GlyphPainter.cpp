/*
 * Turns a glyph name into ink on a QML item. Path strings are parsed once into a table of layers,
 * and paint() looks the item's name up there on every repaint. A painter that is at most
 * translated gets a ready-made image copied in, while a scaled or rotated one has the layers drawn
 * directly. Both ways end in the same drawing routine, so the two look alike. The table is read
 * without a lock once built, but the image cache changes as glyphs are asked for, so a mutex
 * guards it.
 */
#include "GlyphPainter.h"

#include "SvgPathSubset.h"

#include <QHash>
#include <QImage>
#include <QtMath>
#include <QMutex>
#include <QPainter>
#include <QPaintDevice>
#include <QPen>

#include <vector>

namespace {

// One layer of a glyph: a path, its stroke width in design units (0: not stroked) and its fill.
struct Layer {
    // Ink is the item's colour; White stays white whatever that colour is.
    enum class Fill { None, Ink, White };
    QPainterPath path;
    qreal stroke = 0;
    Fill fill = Fill::None;
    // Draws the stroke in white in place of the item's colour, for a mark that lies on an
    // ink-filled shape.
    bool whiteStroke = false;
};

using Glyph = std::vector<Layer>;

QPainterPath circle(qreal cx, qreal cy, qreal r) {
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    return path;
}

// Gives path data and not a path, so that callers can append further commands to the string. Each
// corner is a quadratic curve whose control point is the corner of the plain rectangle. For (2,
// 2.6, 14, 13.4, 1.8) the top edge runs from x 3.8 to 12.2 and the right one from y 4.4 to 11.6.
QString roundedRect(qreal x1, qreal y1, qreal x2, qreal y2, qreal r) {
    return QStringLiteral("M%1 %2 H%3 Q%4 %2 %4 %5 V%6 Q%4 %7 %3 %7 H%1 Q%8 %7 %8 %6 V%5 Q%8 %2 %1 %2 Z")
        .arg(x1 + r)
        .arg(y1)
        .arg(x2 - r)
        .arg(x2)
        .arg(y1 + r)
        .arg(y2 - r)
        .arg(y2)
        .arg(x1);
}

QPainterPath path(const QString& data) {
    return svgPathSubset(data);
}

// Takes the first path by value, so the caller's own stays as it was. The second is added as a
// subpath of its own, and one layer then strokes both with the same pen.
QPainterPath joined(QPainterPath first, const QPainterPath& second) {
    first.addPath(second);
    return first;
}

Layer stroked(const QPainterPath& p, qreal width) {
    return Layer{p, width, Layer::Fill::None, false};
}

Layer filled(const QPainterPath& p) {
    return Layer{p, 0, Layer::Fill::Ink, false};
}

QHash<QString, Glyph> makeGlyphs() {
    // The divider lines below run from y 2.6 to 13.4, the top and bottom of this frame; a change
    // here has to be made in them too.
    const QString frame = roundedRect(2, 2.6, 14, 13.4, 1.8);
    QHash<QString, Glyph> g;
    g[QStringLiteral("trash")] = {stroked(path(QStringLiteral("M6 3 V2.4 Q6 1.4 7 1.4 H9 Q10 1.4 10 2.4 V3 M2.4 3.2 H13.6 "
                                                               "M3.8 3.2 L4.6 13.6 Q4.7 14.8 5.9 14.8 H10.1 Q11.3 14.8 11.4 13.6 L12.2 3.2 "
                                                               "M6.8 6.2 V12 M9.2 6.2 V12")),
                                          1.25)};
    // The order of the layers matters: the white disc covers the lower right corner of the picture
    // already drawn, and the plus goes on top of it. The disc spans 8.4 to 15.6 on both axes, so
    // it hides the frame's corner at (13.5, 11.8).
    g[QStringLiteral("photo.badge.plus")] = {
        stroked(path(roundedRect(1.5, 2.2, 13.5, 11.8, 1.6) + QStringLiteral(" M1.5 10.2 L5 7 L7.8 9.4 L9.6 8 L11.4 9.6")), 1.2),
        stroked(circle(4.8, 5, 1), 1.0),
        Layer{circle(12, 12, 3.6), 1.1, Layer::Fill::White, false},
        stroked(path(QStringLiteral("M10 12 H14 M12 10 V14")), 1.1)};
    g[QStringLiteral("photo")] = {
        stroked(path(roundedRect(1.5, 2.2, 14.5, 13.8, 1.6) + QStringLiteral(" M1.5 11.6 L5.6 7.8 L8.6 10.6 L10.8 8.8 L14.5 12")), 1.2),
        stroked(circle(4.9, 5.2, 1.1), 1.0)};
    g[QStringLiteral("minus.circle")] = {stroked(joined(circle(8, 8, 6.6), path(QStringLiteral("M4.6 8 H11.4"))), 1.25)};
    g[QStringLiteral("plus.circle")] = {
        stroked(joined(circle(8, 8, 6.6), path(QStringLiteral("M4.6 8 H11.4 M8 4.6 V11.4"))), 1.25)};
    g[QStringLiteral("plus")] = {stroked(path(QStringLiteral("M3.2 8 H12.8 M8 3.2 V12.8")), 1.3)};
    // The disc has to come first, or it would cover the white cross.
    g[QStringLiteral("xmark.circle.fill")] = {
        filled(circle(8, 8, 7)), Layer{path(QStringLiteral("M5.2 5.2 L10.8 10.8 M10.8 5.2 L5.2 10.8")), 1.2, Layer::Fill::None, true}};
    g[QStringLiteral("checkmark.seal")] = {
        stroked(path(QStringLiteral("M8 1.2 L9.86 2.65 L12.2 2.58 L12.86 4.85 L14.8 6.18 L14.01 8.4 L14.8 10.62 L12.86 11.95 "
                                    "L12.2 14.22 L9.86 14.15 L8 15.6 L6.14 14.15 L3.8 14.22 L3.14 11.95 L1.2 10.62 L1.99 8.4 "
                                    "L1.2 6.18 L3.14 4.85 L3.8 2.58 L6.14 2.65 Z M4.8 8.2 L7 10.4 L11.4 5.8")),
                1.15)};
    g[QStringLiteral("chevron.right")] = {stroked(path(QStringLiteral("M5.5 3.2 L10.5 8 L5.5 12.8")), 1.4)};
    g[QStringLiteral("chevron.left")] = {stroked(path(QStringLiteral("M10.5 3.2 L5.5 8 L10.5 12.8")), 1.4)};
    g[QStringLiteral("chevron.down")] = {stroked(path(QStringLiteral("M3.2 5.5 L8 10.5 L12.8 5.5")), 1.4)};
    g[QStringLiteral("chevron.up")] = {stroked(path(QStringLiteral("M3.2 10.5 L8 5.5 L12.8 10.5")), 1.4)};
    g[QStringLiteral("magnifyingglass")] = {stroked(joined(circle(6.5, 6.5, 4), path(QStringLiteral("M9.5 9.5 L13.8 13.8"))), 1.3)};
    g[QStringLiteral("checkmark")] = {stroked(path(QStringLiteral("M3.2 8 L6.5 11.3 L12.8 4.7")), 1.4)};
    g[QStringLiteral("rectangle")] = {stroked(path(frame), 1.2)};
    g[QStringLiteral("sidebar.left")] = {stroked(path(frame + QStringLiteral(" M5.8 2.6 V13.4")), 1.2)};
    g[QStringLiteral("rectangle.split.2x1")] = {stroked(path(frame + QStringLiteral(" M8 2.6 V13.4")), 1.2)};
    g[QStringLiteral("sidebar.right")] = {stroked(path(frame + QStringLiteral(" M10.2 2.6 V13.4")), 1.2)};
    g[QStringLiteral("square.and.pencil")] = {
        stroked(path(QStringLiteral("M8.4 2.6 H3.8 Q2 2.6 2 4.4 V12.2 Q2 14 3.8 14 H11.6 Q13.4 14 13.4 12.2 V7.6 "
                                    "M5.2 9.2 L7.69 8.75 L14.4 3.16 L12.8 1.24 L6.09 6.83 Z M7.69 8.75 L6.09 6.83")),
                1.2)};
    g[QStringLiteral("star")] = g[QStringLiteral("star.fill")] = {filled(path(
        QStringLiteral("M8 1.2 L9.88 6.2 L15.2 6.5 L11.01 9.73 L12.5 14.8 L8 11.92 L3.5 14.8 L4.99 9.73 L0.8 6.5 L6.12 6.2 Z")))};
    g[QStringLiteral("seal.checkmark")] = g[QStringLiteral("checkmark.brush")] = {
        filled(path(QStringLiteral("M1.8 8.6 Q2.7 7.5 3.9 8.3 L6.4 10.3 Q9.6 5.8 14.1 2.4 Q14.9 2.1 14.6 2.9 "
                                   "Q10.5 7.3 7.5 12.9 Q6.8 14 5.8 13.2 L2.1 9.9 Q1.4 9.2 1.8 8.6 Z")))};
    g[QStringLiteral("seal.xmark")] = g[QStringLiteral("xmark.brush")] = {
        filled(path(QStringLiteral("M3.1 2.3 Q4 1.7 4.9 2.5 L13.6 11.9 Q14.3 12.9 13.4 13.5 Q12.6 14.1 11.8 13.3 L2.6 4 "
                                   "Q1.9 3 3.1 2.3 Z M12.9 2.2 Q14 2.4 13.7 3.5 L4.5 13.4 Q3.6 14.2 2.8 13.4 "
                                   "Q2.1 12.6 2.9 11.9 L11.8 2.6 Q12.3 2.1 12.9 2.2 Z")))};
    g[QStringLiteral("sparkles")] = g[QStringLiteral("sparkle")] = {
        filled(path(QStringLiteral("M8 1.5 Q8.6 7.4 12.5 8 Q8.6 8.6 8 14.5 Q7.4 8.6 3.5 8 Q7.4 7.4 8 1.5 Z "
                                   "M13 1.5 Q13.3 4.2 15 4.5 Q13.3 4.8 13 7.5 Q12.7 4.8 11 4.5 Q12.7 4.2 13 1.5 Z")))};
    return g;
}

// Made once and only read after: a threaded render loop paints on its own thread.
const QHash<QString, Glyph>& glyphs() {
    // C++ runs this initialiser once even when several threads arrive together; the others wait
    // for it. That is why look-ups in the table need no lock.
    static const QHash<QString, Glyph> table = makeGlyphs();
    return table;
}

// Leaves its scale and render hint set on the painter, so callers finish with the painter right
// after or save its state first.
void drawGlyph(QPainter* painter, const Glyph& glyph, QSizeF size, const QColor& color) {
    painter->setRenderHint(QPainter::Antialiasing);
    // Each axis is scaled on its own, so an item that is not square stretches its glyph. Stroke
    // widths scale as well: 1.25 in a 24 × 24 item comes out 1.875 wide.
    painter->scale(size.width() / 16.0, size.height() / 16.0);
    for (const Layer& layer : glyph) {
        // The fill goes under the stroke of the same layer, so the outline keeps its full width.
        if (layer.fill != Layer::Fill::None)
            painter->fillPath(layer.path, layer.fill == Layer::Fill::White ? QColor(Qt::white) : color);
        // Needed because Qt takes a pen of width 0 as a one-pixel line, not as none: filled glyphs
        // would get a hairline around them.
        if (layer.stroke > 0) {
            painter->strokePath(layer.path, QPen(layer.whiteStroke ? QColor(Qt::white) : color, layer.stroke,
                                                 Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
    }
}

// A page shows the same few glyphs over and over (every item has the same buttons): each is drawn
// once per name, colour and pixel size, and copied after. Shared by every window and render thread.
struct GlyphImages {
    // Held for every look-up and change of the images below.
    QMutex lock;
    QHash<QString, QImage> images;
};

GlyphImages& glyphImages() {
    static GlyphImages cache;
    return cache;
}

// Holds the lock from the look-up to the insertion, so two threads that want the same new image
// draw it once. QImage shares its pixels by reference count, so an image handed out stays valid
// after the cache is emptied.
QImage glyphImage(const QString& name, const Glyph& glyph, QSizeF size, const QColor& color, qreal ratio) {
    // For example "plus|ff33291a|16x16|2". The alpha is part of the colour, and the ratio is kept
    // apart from the size because the image carries it: 16 at ratio 2 and 32 at ratio 1 have equal
    // pixels but are not interchangeable.
    const QString key = QStringLiteral("%1|%2|%3x%4|%5")
                            .arg(name)
                            .arg(color.rgba(), 0, 16)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(ratio);
    GlyphImages& cache = glyphImages();
    QMutexLocker locker(&cache.lock);
    const auto found = cache.images.constFind(key);
    if (found != cache.images.constEnd())
        return *found;
    // Rounded up so that a broken last pixel is not cut off: 15 wide at ratio 1.25 is 18.75, so 19
    // pixels.
    QImage image(qCeil(size.width() * ratio), qCeil(size.height() * ratio), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, which then works in the item's units; the glyph is drawn with
    // the same size as on the direct way.
    image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawGlyph(&painter, glyph, size, color);
    // Ended before the image is copied into the cache, since copying a QImage that is still being
    // painted on copies all its pixels.
    painter.end();
    // Hover and theme colours are few; a bound keeps an odd animation from growing it for ever.
    if (cache.images.size() >= 512)
        cache.images.clear();
    cache.images.insert(key, image);
    return image;
}

} // namespace

GlyphPainter::GlyphPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

// Any name is accepted here; whether it is known is settled when painting. Setting the same name
// again causes neither a signal nor a repaint.
void GlyphPainter::setName(const QString& name) {
    if (name == name_)
        return;
    name_ = name;
    emit nameChanged();
    update();
}

void GlyphPainter::setColor(const QColor& color) {
    if (color == color_)
        return;
    color_ = color;
    emit colorChanged();
    update();
}

void GlyphPainter::paint(QPainter* painter) {
    const auto found = glyphs().constFind(name_);
    if (found == glyphs().constEnd() || width() <= 0 || height() <= 0)
        return;
    const QPaintDevice* device = painter->device();
    const QSizeF size(width(), height());
    // Copied only where the painter draws the item one to one; a scaled painter draws the paths.
    if (!device || painter->transform().type() > QTransform::TxTranslate) {
        drawGlyph(painter, *found, size, color_);
        return;
    }
    // The image is as many pixels as the device needs and carries its ratio, so it covers the
    // item's own size without being resampled as a smaller one would.
    painter->drawImage(QPointF(0, 0), glyphImage(name_, *found, size, color_, device->devicePixelRatio()));
}

/*
 * Checks two QML items, a glyph and a burning progress strip, by building them from inline QML and
 * looking at what comes out. Each test makes a host and creates an item under one base folder;
 * tests of pixels put it in a window and grab an image, while tests of layout read properties and
 * child items directly. The glyph tests reduce an image to a pixel count and a bounding box, which
 * works only on a white background. The strip tests compare sampled colours, or geometry worked
 * out from width, height and elapsed share.
 */
#include "QmlTestSupport.h"

#include <QDir>

namespace {

// Passed with every inline snippet as the folder it belongs to; the snippets import only QtQuick,
// so their other type names have to resolve from here.
const QString kJournalFolder = QStringLiteral("qrc:/qml/journal");

// The order decides the cell each glyph gets in the grid test. Its window has room for four rows
// of eight, so at most 31 names fit beside the unknown one.
const char* const kIconNames[] = {"trash",
                                  "photo.badge.plus",
                                  "photo",
                                  "minus.circle",
                                  "plus.circle",
                                  "plus",
                                  "xmark.circle.fill",
                                  "checkmark.seal",
                                  "chevron.right",
                                  "chevron.left",
                                  "chevron.down",
                                  "chevron.up",
                                  "magnifyingglass",
                                  "checkmark",
                                  "rectangle",
                                  "sidebar.left",
                                  "rectangle.split.2x1",
                                  "sidebar.right",
                                  "square.and.pencil",
                                  "star.fill",
                                  "star",
                                  "seal.checkmark",
                                  "checkmark.brush",
                                  "seal.xmark",
                                  "xmark.brush",
                                  "sparkles",
                                  "sparkle"};

// Pixels inside the rectangle that differ from the white background, and their bounding box.
struct Ink {
    int count = 0;
    // Stays a null rectangle while no ink is found. Its right and bottom are the last inked pixels
    // themselves, not one past them.
    QRect box;
};

// The area must lie within the image: a pixel outside it reads as an invalid colour, which is not
// white and would count as ink. The comparison is exact, so even a faint antialiased edge pixel
// counts.
Ink inkIn(const QImage& image, const QRect& area) {
    Ink ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) != QColor(Qt::white)) {
                ++ink.count;
                // Uniting with a null rectangle gives the other one, so the first inked pixel
                // starts the box and needs no special case.
                ink.box = ink.box.united(QRect(x, y, 1, 1));
            }
    return ink;
}

} // namespace

// Each glyph in its own cell of one window; the last cell holds a name the set does not know.
TEST(NorvelIcon, EveryNamePaintsAndAnUnknownOnePaintsNothing) {
    // Made before the host, so that warnings raised while the QML loads are collected too.
    WarningCollector catcher;
    QmlHost host;
    QByteArray qml = "import QtQuick\nGrid {\n columns: 8\n spacing: 8\n";
    for (const char* name : kIconNames)
        qml += QByteArray("NorvelIcon { size: 32; color: \"black\"; name: \"") + name + "\" }\n";
    qml += "NorvelIcon { size: 32; color: \"black\"; name: \"no.such.glyph\" }\n}\n";
    auto grid = host.createInline(qml, kJournalFolder);
    ASSERT_TRUE(grid);
    ItemWindow window(qobject_cast<QQuickItem*>(grid.get()), 320, 160);
    const QImage image = window.grab();
    image.save(screenshotPath(QStringLiteral("icons")));

    const int count = int(std::size(kIconNames));
    // Runs one past the names on purpose: the cell at index count holds the unknown glyph.
    for (int i = 0; i <= count; ++i) {
        // Cells repeat every 40 pixels, 32 of glyph and 8 of spacing. With 27 names the unknown
        // one has index 27, so column 3 and row 3, at (120, 120).
        const QRect cell((i % 8) * 40, (i / 8) * 40, 32, 32);
        const Ink ink = inkIn(image, cell);
        if (i < count)
            EXPECT_GT(ink.count, 20) << kIconNames[i];
        else
            EXPECT_EQ(ink.count, 0) << "unknown name";
    }
    // The unknown name is part of this check as well: it has to paint nothing without a warning.
    EXPECT_TRUE(catcher.warnings().isEmpty()) << qPrintable(catcher.warnings().join('\n'));
    EXPECT_TRUE(host.engineWarnings.isEmpty()) << qPrintable(host.engineWarnings.join('\n'));
}

TEST(NorvelIcon, SizeScalesTheDesignBox) {
    QmlHost host;
    auto icon = host.createInline(
        "import QtQuick\nNorvelIcon { x: 10; y: 10; size: 11; color: \"black\"; name: \"rectangle\" }",
        kJournalFolder);
    ASSERT_TRUE(icon);
    auto* item = qobject_cast<QQuickItem*>(icon.get());
    for (const char* p : {"width", "height", "implicitWidth", "implicitHeight"})
        EXPECT_DOUBLE_EQ(item->property(p).toDouble(), 11.0) << p;
    ItemWindow window(item, 40, 40);
    const Ink ink = inkIn(window.grab(), QRect(0, 0, 40, 40));
    // The frame spans 2..14 × 2.6..13.4 of 16, scaled by 11/16 from the icon's corner.
    EXPECT_NEAR(ink.box.left(), 10 + 2 * 11.0 / 16, 1.5);
    // At size 11 the frame's right line falls at 10 + 9.625 = 19.625. The tolerance leaves room
    // for the stroke's own width and for rounding to whole pixels.
    EXPECT_NEAR(ink.box.right(), 10 + 14 * 11.0 / 16, 1.5);
    EXPECT_NEAR(ink.box.top(), 10 + 2.6 * 11.0 / 16, 1.5);
    EXPECT_NEAR(ink.box.bottom(), 10 + 13.4 * 11.0 / 16, 1.5);
}

// Glyphs are drawn once and copied after: one name in one colour at two sizes in one window is
// still drawn at each size.
TEST(NorvelIcon, OneGlyphAtTwoSizesIsDrawnAtEach) {
    QmlHost host;
    auto row = host.createInline("import QtQuick\nItem {\n"
                                 " NorvelIcon { x: 10; y: 10; size: 11; color: \"black\"; name: \"rectangle\" }\n"
                                 " NorvelIcon { x: 40; y: 10; size: 29; color: \"black\"; name: \"rectangle\" }\n}\n",
                                 kJournalFolder);
    ASSERT_TRUE(row);
    ItemWindow window(qobject_cast<QQuickItem*>(row.get()), 80, 50);
    const QImage image = window.grab();
    for (const auto& [x, size] : {std::pair{10, 11.0}, std::pair{40, 29.0}}) {
        // The stroke grows with the glyph, and reaches further past the frame's line.
        const double slack = std::max(1.5, size / 12);
        // Four pixels are added on either side to catch the stroke. The two areas cover x 6..24
        // and 36..72, so neither glyph's ink is measured with the other's.
        const Ink ink = inkIn(image, QRect(x - 4, 0, int(size) + 8, 50));
        EXPECT_NEAR(ink.box.left(), x + 2 * size / 16, slack) << size;
        // This tells a reused small drawing from a fresh one: the large frame must end near 40 +
        // 25.4, whereas a copy at size 11 would end near 40 + 9.6.
        EXPECT_NEAR(ink.box.right(), x + 14 * size / 16, slack) << size;
        EXPECT_NEAR(ink.box.bottom(), 10 + 13.4 * size / 16, slack) << size;
    }
}

// A theme or hover change can reach a glyph while it is hidden: it shows in the new colour.
TEST(NorvelIcon, AColourChangedWhileHiddenShowsWhenShown) {
    QmlHost host;
    auto icon = host.createInline(
        "import QtQuick\nNorvelIcon { x: 4; y: 4; size: 32; color: \"black\"; name: \"star.fill\" }", kJournalFolder);
    ASSERT_TRUE(icon);
    auto* item = qobject_cast<QQuickItem*>(icon.get());
    ItemWindow window(item, 40, 40);
    // (20, 20) is the middle of the glyph, 4 + 32 / 2, where the filled star is solid colour
    // rather than an edge.
    EXPECT_TRUE(sameColor(window.grab().pixelColor(20, 20), Qt::black));
    item->setVisible(false);
    window.grab();
    item->setProperty("color", QColor(Qt::red));
    // A frame is drawn between the colour change and the showing, so the change is met while the
    // glyph is hidden. Without this grab both would arrive in the same frame.
    window.grab();
    item->setVisible(true);
    EXPECT_TRUE(sameColor(window.grab().pixelColor(20, 20), Qt::red));
}

TEST(BurnStrip, FrontierAndItsLayersFollowTheElapsedShare) {
    struct Case {
        double elapsed;
        double fraction;
        bool active;
        // Kept apart from active because the two begin at different shares: 0.0021 puts the
        // frontier at 0.42 pixels, active but unstained, while 0.003 puts it at 0.6 and brings the
        // stain.
        bool stain;
    };
    // On a 200-wide strip the stain needs a frontier past half a pixel as well.
    const Case cases[] = {{0.0, 0.0, false, false},   {0.002, 0.002, false, false},
                          {-0.3, 0.0, false, false},  {0.0021, 0.0021, true, false},
                          {0.003, 0.003, true, true}, {0.5, 0.5, true, true},
                          {1.4, 1.0, true, true}};
    WarningCollector catcher;
    QmlHost host;
    auto strip = host.createInline("import QtQuick\nBurnStrip { width: 200; height: 34; showsFlame: true }",
                                   kJournalFolder);
    ASSERT_TRUE(strip);
    // One strip goes through all the cases, so layers must also hide again when -0.3 follows.
    // Shares outside 0..1 are clamped: -0.3 gives 0 and 1.4 gives 1.
    for (const Case& c : cases) {
        strip->setProperty("elapsed", c.elapsed);
        EXPECT_DOUBLE_EQ(strip->property("fraction").toDouble(), c.fraction) << c.elapsed;
        EXPECT_DOUBLE_EQ(strip->property("frontier").toDouble(), 200 * c.fraction) << c.elapsed;
        EXPECT_EQ(strip->property("isFrontierActive").toBool(), c.active) << c.elapsed;
        for (const char* layer : {"halo", "emberLine", "flame"}) {
            auto* item = strip->findChild<QQuickItem*>(QString::fromLatin1(layer));
            ASSERT_TRUE(item) << layer;
            EXPECT_EQ(item->isVisible(), c.active) << layer << " at " << c.elapsed;
        }
        EXPECT_EQ(strip->property("showsStain").toBool(), c.stain) << c.elapsed;
    }
    // Past the end the ember line sits on the right edge.
    auto* line = strip->findChild<QQuickItem*>(QStringLiteral("emberLine"));
    // Relies on the last case, 1.4, still being set: the frontier is then 200, and the line is
    // centred on it, so half of it reaches past the strip.
    EXPECT_DOUBLE_EQ(line->x() + line->width() / 2, 200.0);

    strip->setProperty("showsFlame", false);
    // The frontier is still active here, so only the switch can have hidden the flame.
    EXPECT_FALSE(strip->findChild<QQuickItem*>(QStringLiteral("flame"))->isVisible());
    EXPECT_TRUE(catcher.warnings().isEmpty()) << qPrintable(catcher.warnings().join('\n'));
}

TEST(BurnStrip, FlameBoxFollowsTheStripHeight) {
    struct Case {
        double height;
        double boxWidth;
        double boxHeight;
    };
    // The figures fit a width of 0.9 of the strip's height, held between 8 and 12, and a height of
    // 1.15 times that width. Height 12 gives 10.8 and 12.42; 34 would give 30.6 and is held at 12;
    // 4 would give 3.6 and is raised to 8.
    const Case cases[] = {{12, 10.8, 12.42}, {34, 12, 13.8}, {4, 8, 9.2}};
    QmlHost host;
    auto strip = host.createInline("import QtQuick\nBurnStrip { width: 100; elapsed: 0.5; showsFlame: true }",
                                   kJournalFolder);
    ASSERT_TRUE(strip);
    auto* flame = strip->findChild<QQuickItem*>(QStringLiteral("flame"));
    ASSERT_TRUE(flame);
    for (const Case& c : cases) {
        strip->setProperty("height", c.height);
        // The canvas keeps 4 pixels of margin around the box, centred on the frontier.
        EXPECT_NEAR(flame->width(), c.boxWidth + 8, 1e-9) << c.height;
        // The canvas may be taller than the strip: at height 12 it is 20.42 high, so centring it
        // puts its top above the strip's.
        EXPECT_NEAR(flame->height(), c.boxHeight + 8, 1e-9) << c.height;
        EXPECT_NEAR(flame->x() + flame->width() / 2, 50, 1e-9);
        EXPECT_NEAR(flame->y() + flame->height() / 2, c.height / 2, 1e-9);
    }
}

TEST(BurnStrip, TicksDivideTheTrackEvenly) {
    QmlHost host;
    auto strip = host.createInline("import QtQuick\nBurnStrip { x: 10; y: 10; width: 210; height: 12; ticks: 7 }",
                                   kJournalFolder);
    ASSERT_TRUE(strip);
    ItemWindow window(qobject_cast<QQuickItem*>(strip.get()), 240, 40);
    // The columns inside the border that are not plain paper, halfway down the strip.
    const auto tickXs = [&] {
        // Grabbed anew at each call, so a changed tick count shows in the next result.
        const QImage image = window.grab();
        // The reference is taken 15 pixels into the strip, midway between the border and the first
        // tick at 30. A tick count that put a line there would turn the comparison round.
        const QColor paper = image.pixelColor(10 + 15, 16);
        QList<int> xs;
        for (int x = 1; x < 209; ++x)
            if (!sameColor(image.pixelColor(10 + x, 16), paper))
                xs.append(x);
        return xs;
    };
    // Seven parts of 210 pixels are 30 wide, which takes six lines; none is drawn at 0 or 210.
    EXPECT_EQ(tickXs(), (QList<int>{30, 60, 90, 120, 150, 180}));
    strip->setProperty("ticks", 1);
    EXPECT_TRUE(tickXs().isEmpty());
    // Zero parts must draw nothing, just as a single undivided part does.
    strip->setProperty("ticks", 0);
    EXPECT_TRUE(tickXs().isEmpty());
}

// Pictures of strips in both schemes, and a check that the stain colours the burnt part only.
TEST(BurnStrip, StainCoversTheElapsedPartOnly) {
    QmlHost host;
    auto column = host.createInline(
        "import QtQuick\n"
        "Column {\n x: 10; y: 10; spacing: 10\n"
        " Theme { id: theme }\n"
        " BurnStrip { objectName: \"empty\"; theme: theme; width: 300; height: 34; elapsed: 0 }\n"
        " BurnStrip { objectName: \"half\"; theme: theme; width: 300; height: 34; elapsed: 0.5; showsFlame: "
        "true }\n"
        " BurnStrip { width: 300; height: 12; elapsed: 0.8; ticks: 12 }\n"
        " BurnStrip { width: 300; height: 12; elapsed: 1.4; ticks: 7 }\n"
        "}",
        kJournalFolder);
    ASSERT_TRUE(column);
    ItemWindow window(qobject_cast<QQuickItem*>(column.get()), 320, 140, QColor(0x24, 0x1C, 0x10));
    const QImage image = window.grab();
    // Saved before the checks, so the picture is there to look at when one fails. The two thin
    // strips are only in the picture; no check samples them.
    image.save(screenshotPath(QStringLiteral("burn-strips")));
    // Rows: the empty strip at y 10..44, the half strip at y 54..88. Sample between ticks.
    const QColor paperHi(0x2C, 0x22, 0x14);
    const QColor emptyLeft = image.pixelColor(16, 27);
    const QColor burntLeft = image.pixelColor(16, 71);
    // 280 pixels into the strip, well past the frontier at 150, while the burnt sample is 6 pixels
    // in. Both are taken at half height, 54 + 17.
    const QColor unburntRight = image.pixelColor(290, 71);
    EXPECT_TRUE(sameColor(emptyLeft, paperHi)) << qPrintable(emptyLeft.name());
    EXPECT_FALSE(sameColor(burntLeft, paperHi)) << qPrintable(burntLeft.name());
    EXPECT_TRUE(sameColor(unburntRight, paperHi)) << qPrintable(unburntRight.name());
}

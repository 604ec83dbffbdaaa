/*
 * Tests the tray candle at three stages: working out a panel's shade from desktop settings,
 * picking an ink and an edge for that shade, and drawing the icon with them. The drawing tests
 * read single pixmaps through pixmapOfSide and judge them pixel by pixel. The shade tests are
 * tables whose rows pair an input with the expected shade, run by one parameterised body per
 * table. Their settings go in as arguments, so the desktop the tests run on does not decide the
 * result.
 */
#include "AppTestSupport.h"

#include "app/TrayController.h"
#include "app/XfcePanelShade.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using Shade = TrayController::PanelShade;

// The icon's own pixmap of that side, as a tray host reads it: no scaling.
QImage pixmapOfSide(const QIcon& icon, int side) {
    // QIcon::pixmap may answer with a scaled-down larger pixmap, which would hide a missing size.
    // A side that is not listed gives a null image instead, so callers check the result before
    // reading pixels.
    if (!icon.availableSizes().contains(QSize(side, side)))
        return {};
    // ARGB32 is not premultiplied, so a half-covered pixel still shows its ink's colour and can be
    // compared with it directly.
    return icon.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The order of the arguments does not matter. With luminances between 0 and 1 the ratio runs from
// 1 for equal colours to 1.05 / 0.05 = 21 for white on black, and the 0.05 keeps the divisor above
// zero.
double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(CandleIcon, ResourceIsBuiltIn) {
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/candle.svg")));
}

struct SizeCase {
    qreal ratio;
    int side; // the slot's
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SizeCase; otherwise a failing case is printed as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << "ratio " << c.ratio;
}

class CandleIconSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CandleIconSize, SquaresAtEverySizeAHostAsksForEachFilledByTheCandle) {
    const SizeCase c = GetParam();
    for (const bool edged : {false, true}) {
        SCOPED_TRACE(edged ? "with an edge" : "one ink");
        const QIcon icon =
            TrayController::drawCandleIcon(c.ratio, Qt::white, edged ? QColor(Qt::black) : QColor());
        // A mask may be recoloured from its alpha alone, which would merge the ink and the edge
        // into one colour. An invalid edge colour means no edge, and then the icon is a mask.
        EXPECT_EQ(icon.isMask(), !edged);
        // Gathers what the icon really offers, so the loop below also checks sizes beyond the ones
        // listed here.
        QList<int> sides;
        for (const QSize& size : icon.availableSizes()) {
            EXPECT_EQ(size.width(), size.height());
            sides << size.width();
        }
        // The slot and twice it, and the sizes panels commonly use.
        for (const int side : {c.side, 2 * c.side, 16, 22, 24, 32, 48, 64})
            EXPECT_TRUE(sides.contains(side)) << side;

        // Each is drawn at its own size: the candle fills it in height and stands in the middle of it.
        for (const int side : sides) {
            SCOPED_TRACE(side);
            const QImage image = pixmapOfSide(icon, side);
            // Stops here on a null image, since the checks below need real pixels.
            ASSERT_EQ(image.size(), QSize(side, side));
            // From top to bottom but for a pixel or two at the largest sizes.
            const int slack = std::max(1, side / 32);
            // The slack is 1 for sides below 64 and 2 at 64.
            const QRect extent = inkedExtent(image);
            EXPECT_LE(extent.top(), slack);
            // QRect's bottom and right are inclusive, so the last row is side - 1: at 22 the ink
            // must reach row 20 or lower, at 64 row 61.
            EXPECT_GE(extent.bottom(), side - 1 - slack);
            EXPECT_NEAR(extent.center().x(), (side - 1) / 2.0, 1.5);
            // At least a fifth of the width stays clear on both sides: at 22 that is 22 / 5 = 4,
            // so the ink lies within columns 4 to 17. A candle stretched to fill the square fails.
            EXPECT_GE(extent.left(), side / 5);
            EXPECT_LE(extent.right(), side - 1 - side / 5);
        }
    }
}

// The side is mostly 22 times the ratio, rounded: 1.25 gives 27.5 and so 28. At 0.5 the product
// would be 11, yet the row expects 18.
INSTANTIATE_TEST_SUITE_P(Ratios, CandleIconSize,
                         ::testing::Values(SizeCase{1.0, 22}, SizeCase{1.25, 28}, SizeCase{1.5, 33},
                                           SizeCase{2.0, 44}, SizeCase{0.5, 18}));

TEST(CandleIcon, TakesTheInkWhereTheCandleIsAndStaysClearElsewhere) {
    // Three different channel values, so swapped channels or a default ink would show.
    const QColor ink(200, 40, 30);
    const QImage image = pixmapOfSide(TrayController::drawCandleIcon(1.0, ink), 22);
    ASSERT_EQ(image.size(), QSize(22, 22));
    // The middle of the candle's body, fully covered.
    EXPECT_EQ(QColor::fromRgba(image.pixel(11, 15)), ink);
    // The corners, beside the flame and beside the body.
    for (const QPoint corner : {QPoint(0, 0), QPoint(21, 0), QPoint(0, 21), QPoint(21, 21), QPoint(4, 4)})
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
    // Partly covered edge pixels keep the ink's colour with less alpha.
    int edges = 0;
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 22; ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Fainter pixels are left out because rounding of premultiplied colours grows as alpha
            // falls: near 97 one step is 255 / 97, about 2.6 levels, still within the tolerance of
            // 4.
            if (qAlpha(pixel) > 96 && qAlpha(pixel) < 255) {
                ++edges;
                EXPECT_NEAR(qRed(pixel), ink.red(), 4) << x << "," << y;
                EXPECT_NEAR(qGreen(pixel), ink.green(), 4) << x << "," << y;
            }
        }
    // Without a partly covered pixel the colour checks above would never have run.
    EXPECT_GT(edges, 0);
}

TEST(CandleIcon, InkIsLightUnlessThePanelIsLightAndEdgedWhereNothingIsKnown) {
    EXPECT_EQ(TrayController::inkFor(Shade::unknown), QColor(Qt::white));
    EXPECT_EQ(TrayController::inkFor(Shade::dark), QColor(Qt::white));
    EXPECT_LT(TrayController::inkFor(Shade::light).lightnessF(), 0.2);
    EXPECT_LT(TrayController::edgeFor(Shade::unknown).lightnessF(), 0.2);
    EXPECT_FALSE(TrayController::edgeFor(Shade::dark).isValid());
    EXPECT_FALSE(TrayController::edgeFor(Shade::light).isValid());

    // A value outside the known ones, such as 7, must fall back to unknown just as 0 does.
    EXPECT_EQ(TrayController::shadeFromColorScheme(0), Shade::unknown);
    EXPECT_EQ(TrayController::shadeFromColorScheme(1), Shade::dark);
    EXPECT_EQ(TrayController::shadeFromColorScheme(2), Shade::light);
    EXPECT_EQ(TrayController::shadeFromColorScheme(7), Shade::unknown);
}

// Where nothing is known of the bar, the candle reads on light and dark bars alike: a good part of it stands
// at 3:1 or more against each, at the slot's size and at twice it.
TEST(CandleIcon, TheEdgedCandleReadsOnLightAndDarkPanels) {
    const QIcon icon = TrayController::drawCandleIcon(1.0, TrayController::inkFor(Shade::unknown),
                                                      TrayController::edgeFor(Shade::unknown));
    const QRgb panels[] = {qRgb(0xf6, 0xf5, 0xf4), qRgb(0xff, 0xff, 0xff), qRgb(0xd6, 0xd6, 0xd6),
                           qRgb(0x30, 0x30, 0x30), qRgb(0x00, 0x00, 0x00), qRgb(0x3c, 0x3f, 0x41)};
    for (const int side : {22, 44}) {
        const QImage candle = pixmapOfSide(icon, side);
        ASSERT_FALSE(candle.isNull());
        for (const QRgb panel : panels) {
            SCOPED_TRACE(QStringLiteral("%1 px on #%2")
                             .arg(side)
                             .arg(panel & 0xffffff, 6, 16, QLatin1Char('0'))
                             .toStdString());
            QImage onPanel(candle.size(), QImage::Format_RGB32);
            onPanel.fill(panel);
            // The painter is a temporary that ends with this statement, so the image is no longer
            // being painted on when its pixels are read.
            QPainter(&onPanel).drawImage(0, 0, candle);
            int inked = 0, readable = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    inked += qAlpha(candle.pixel(x, y)) > 0;
                    // Bare panel pixels have a contrast of 1 with the panel and do not count.
                    // White ink counts on dark panels and the dark edge on light ones.
                    readable += contrast(onPanel.pixel(x, y), panel) >= 3.0;
                }
            // With 200 inked pixels, at least 60 must stand out.
            EXPECT_GE(readable, inked * 3 / 10) << readable << " of " << inked;
        }
    }
}

struct DesktopCase {
    const char* name;
    const char* currentDesktop;
    // Empty means that no kdeglobals file is written at all, which is a different case from a file
    // lacking the colours.
    std::optional<const char*> kdeGlobals;
    Shade expected;
};

void PrintTo(const DesktopCase& c, std::ostream* out) {
    *out << c.name;
}

const char* const kBreeze =
    "[General]\nColorScheme=BreezeLight\n\n[Colors:Window]\nBackgroundNormal=239,240,241\n"
    "ForegroundNormal=35,38,41\n";
// The white view background comes first on purpose: a reader that ignores the section names would
// take it and answer light instead of dark.
const char* const kBreezeDark = "[Colors:View]\nBackgroundNormal=255,255,255\n\n[Colors:Window]\n"
                                "BackgroundNormal=32,35,38\n";

class PanelShadeFromDesktop : public ::testing::TestWithParam<DesktopCase> {};

TEST_P(PanelShadeFromDesktop, ReadsWhatTheDesktopPublishes) {
    const DesktopCase& c = GetParam();
    QTemporaryDir config;
    if (c.kdeGlobals) {
        // The file is closed and flushed when this block ends, before shadeFromDesktop reads the
        // folder.
        QFile file(config.filePath(QStringLiteral("kdeglobals")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*c.kdeGlobals);
    }
    // Starts out empty rather than as a copy of the system environment, so the machine's own
    // XDG_CURRENT_DESKTOP cannot leak in.
    QProcessEnvironment environment;
    // An empty name leaves the variable unset instead of setting it to an empty value.
    if (*c.currentDesktop)
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString::fromUtf8(c.currentDesktop));
    EXPECT_EQ(TrayController::shadeFromDesktop(environment, config.path()), c.expected);
}

// The GNOME row expects dark despite the light KDE colours beside it, and finds GNOME inside a
// colon-separated list. The lambda's names become part of the test names, so they must be unique
// and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, PanelShadeFromDesktop,
    ::testing::Values(
        DesktopCase{"NothingKnown", "", {}, Shade::unknown},
        DesktopCase{"KdeLight", "KDE", kBreeze, Shade::light},
        DesktopCase{"KdeDark", "KDE", kBreezeDark, Shade::dark},
        DesktopCase{"KdeWithoutTheFile", "KDE", {}, Shade::unknown},
        DesktopCase{"KdeWithoutWindowColours", "KDE", "[General]\nColorScheme=X\n", Shade::unknown},
        DesktopCase{"KdeGarbledColour", "KDE", "[Colors:Window]\nBackgroundNormal=a,b,c\n", Shade::unknown},
        DesktopCase{"KdeColourOutOfRange", "KDE", "[Colors:Window]\nBackgroundNormal=300,20,20\n",
                    Shade::unknown},
        // A file left by a KDE program says nothing about another desktop's bar.
        DesktopCase{"XfceWithKdeGlobals", "XFCE", kBreeze, Shade::unknown},
        DesktopCase{"GnomeTopBarIsDark", "ubuntu:GNOME", kBreeze, Shade::dark}),
    [](const ::testing::TestParamInfo<DesktopCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

struct XfceCase {
    const char* name;
    QVariantMap panel;
    const char* theme;
    Shade expected;
};

void PrintTo(const XfceCase& c, std::ostream* out) {
    *out << c.name;
}

class XfcePanel : public ::testing::TestWithParam<XfceCase> {};

TEST_P(XfcePanel, ShadeFromItsSettings) {
    const XfceCase& c = GetParam();
    EXPECT_EQ(XfcePanelShade::shadeFrom(c.panel, QString::fromUtf8(c.theme)), c.expected);
}

// Has a panel but no dark-mode key, which sets a switch never touched apart from one turned off.
const QVariantMap kPanelOnly{{QStringLiteral("/panels"), QVariantList{1}}};

QVariantMap withDarkMode(bool on) {
    QVariantMap panel = kPanelOnly;
    panel.insert(QStringLiteral("/panels/dark-mode"), on);
    return panel;
}

// Dark mode wins over a light theme, and when it is off or unset a dark theme name still gives
// dark, in either spelling, "-dark" or "-Dark". Without a panel even a dark theme leaves the shade
// unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, XfcePanel,
    ::testing::Values(XfceCase{"NoPanel", {}, "Adwaita-dark", Shade::unknown},
                      XfceCase{"DarkMode", withDarkMode(true), "Adwaita", Shade::dark},
                      XfceCase{"LightTheme", withDarkMode(false), "Adwaita", Shade::light},
                      XfceCase{"NoThemeSaid", withDarkMode(false), "", Shade::light},
                      XfceCase{"SwitchNeverSet", kPanelOnly, "Greybird", Shade::light},
                      XfceCase{"DarkTheme", withDarkMode(false), "Greybird-dark", Shade::dark},
                      XfceCase{"DarkThemeByName", kPanelOnly, "Adwaita-Dark", Shade::dark}),
    [](const ::testing::TestParamInfo<XfceCase>& info) { return std::string(info.param.name); });

} // namespace

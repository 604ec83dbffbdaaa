#include "app/TrayController.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

using Shade = TrayController::PanelShade;

QPixmap onlyPixmap(const QIcon& icon) {
    const QList<QSize> sizes = icon.availableSizes();
    if (sizes.size() != 1)
        return {};
    return icon.pixmap(sizes.first());
}

// The rows and columns that carry ink, as a rectangle.
QRect inkedExtent(const QImage& image) {
    QRect extent;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                extent |= QRect(x, y, 1, 1);
    return extent;
}

TEST(CandleIcon, ResourceIsBuiltIn) {
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/candle.svg")));
}

struct SizeCase {
    qreal ratio;
    int side;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << "ratio " << c.ratio;
}

class CandleIconSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CandleIconSize, ASquareMaskWithTheCandleFromTopToBottom) {
    const SizeCase c = GetParam();
    const QIcon icon = TrayController::drawCandleIcon(c.ratio, Qt::white);
    const QPixmap pixmap = onlyPixmap(icon);
    ASSERT_EQ(pixmap.size(), QSize(c.side, c.side));
    EXPECT_TRUE(icon.isMask());

    // The candle fills its slot in height and stands in the middle of it.
    const QRect extent = inkedExtent(pixmap.toImage());
    EXPECT_LE(extent.top(), 1);
    EXPECT_GE(extent.bottom(), c.side - 2);
    EXPECT_GE(extent.height(), c.side - 2);
    EXPECT_NEAR(extent.center().x(), (c.side - 1) / 2.0, 1.5);
    EXPECT_GT(extent.left(), c.side / 5);
    EXPECT_LT(extent.right(), c.side - c.side / 5);
}

INSTANTIATE_TEST_SUITE_P(Ratios, CandleIconSize,
                         ::testing::Values(SizeCase{1.0, 22}, SizeCase{1.25, 28}, SizeCase{1.5, 33},
                                           SizeCase{2.0, 44}, SizeCase{0.5, 18}));

TEST(CandleIcon, TakesTheInkWhereTheCandleIsAndStaysClearElsewhere) {
    const QColor ink(200, 40, 30);
    const QImage image =
        onlyPixmap(TrayController::drawCandleIcon(1.0, ink)).toImage().convertToFormat(QImage::Format_ARGB32);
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
            if (qAlpha(pixel) > 96 && qAlpha(pixel) < 255) {
                ++edges;
                EXPECT_NEAR(qRed(pixel), ink.red(), 4) << x << "," << y;
                EXPECT_NEAR(qGreen(pixel), ink.green(), 4) << x << "," << y;
            }
        }
    EXPECT_GT(edges, 0);
}

TEST(CandleIcon, InkIsLightUnlessThePanelIsLight) {
    EXPECT_EQ(TrayController::inkFor(Shade::unknown), QColor(Qt::white));
    EXPECT_EQ(TrayController::inkFor(Shade::dark), QColor(Qt::white));
    EXPECT_LT(TrayController::inkFor(Shade::light).lightnessF(), 0.2);

    EXPECT_EQ(TrayController::shadeFromColorScheme(0), Shade::unknown);
    EXPECT_EQ(TrayController::shadeFromColorScheme(1), Shade::dark);
    EXPECT_EQ(TrayController::shadeFromColorScheme(2), Shade::light);
    EXPECT_EQ(TrayController::shadeFromColorScheme(7), Shade::unknown);
}

struct DesktopCase {
    const char* name;
    const char* currentDesktop;
    std::optional<const char*> kdeGlobals;
    Shade expected;
};

void PrintTo(const DesktopCase& c, std::ostream* out) {
    *out << c.name;
}

const char* const kBreeze =
    "[General]\nColorScheme=BreezeLight\n\n[Colors:Window]\nBackgroundNormal=239,240,241\n"
    "ForegroundNormal=35,38,41\n";
const char* const kBreezeDark = "[Colors:View]\nBackgroundNormal=255,255,255\n\n[Colors:Window]\n"
                                "BackgroundNormal=32,35,38\n";

class PanelShadeFromDesktop : public ::testing::TestWithParam<DesktopCase> {};

TEST_P(PanelShadeFromDesktop, ReadsWhatTheDesktopPublishes) {
    const DesktopCase& c = GetParam();
    QTemporaryDir config;
    if (c.kdeGlobals) {
        QFile file(config.filePath(QStringLiteral("kdeglobals")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*c.kdeGlobals);
    }
    QProcessEnvironment environment;
    if (*c.currentDesktop)
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString::fromUtf8(c.currentDesktop));
    EXPECT_EQ(TrayController::shadeFromDesktop(environment, config.path()), c.expected);
}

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

#include "app/TrayController.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

QPixmap onlyPixmap(const QIcon& icon) {
    const QList<QSize> sizes = icon.availableSizes();
    if (sizes.size() != 1)
        return {};
    return icon.pixmap(sizes.first());
}

// How many pixels in the columns [from, to) carry any ink.
int inkedPixels(const QImage& image, int from, int to) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = from; x < to && x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0;
    return count;
}

TEST(CandleIcon, ResourceIsBuiltIn) {
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/candle.svg")));
}

struct SizeCase {
    qreal ratio;
    int height;
    int widthWithPercent;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << "ratio " << c.ratio;
}

class CandleIconSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CandleIconSize, SquareCandleAloneAndWiderWithThePercentage) {
    const SizeCase c = GetParam();

    const QIcon bare = TrayController::drawCandleIcon(c.ratio, Qt::white, QString());
    const QPixmap bareMap = onlyPixmap(bare);
    EXPECT_EQ(bareMap.size(), QSize(c.height, c.height));
    EXPECT_TRUE(bare.isMask());

    const QIcon withText = TrayController::drawCandleIcon(c.ratio, Qt::white, QStringLiteral("37.5"));
    const QPixmap textMap = onlyPixmap(withText);
    EXPECT_EQ(textMap.size(), QSize(c.widthWithPercent, c.height));
    EXPECT_FALSE(withText.isMask());
    // The number is written to the right of the candle.
    EXPECT_GT(inkedPixels(textMap.toImage(), c.height + 2, textMap.width()), 0);
    EXPECT_GT(inkedPixels(bareMap.toImage(), 0, bareMap.width()), 0);
}

INSTANTIATE_TEST_SUITE_P(Ratios, CandleIconSize,
                         ::testing::Values(SizeCase{1.0, 22, 59}, SizeCase{1.25, 28, 75},
                                           SizeCase{1.5, 33, 89}, SizeCase{2.0, 44, 118},
                                           SizeCase{0.5, 18, 48}));

TEST(CandleIcon, TakesTheTintWhereTheCandleIsAndStaysClearElsewhere) {
    const QColor tint(200, 40, 30);
    const QImage image = onlyPixmap(TrayController::drawCandleIcon(1.0, tint, QStringLiteral("50.0")))
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    // The middle of the candle's body, fully covered.
    EXPECT_EQ(QColor::fromRgba(image.pixel(11, 15)), tint);
    // A corner of the candle square and the space between candle and number.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(21, 1)), 0);
    // Partly covered edge pixels keep the tint's colour with less alpha.
    int edges = 0;
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 22; ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) > 96 && qAlpha(pixel) < 255) {
                ++edges;
                EXPECT_NEAR(qRed(pixel), tint.red(), 4) << x << "," << y;
                EXPECT_NEAR(qGreen(pixel), tint.green(), 4) << x << "," << y;
            }
        }
    EXPECT_GT(edges, 0);
}

} // namespace

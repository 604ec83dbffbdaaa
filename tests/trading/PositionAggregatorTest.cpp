/*
 * Checks how single trade fills are folded into positions with entry and exit averages, peak size,
 * profit and fees. Fills are grouped into lanes by symbol and position side, walked in time order
 * with a signed running size, and a position lasts from the fill that leaves zero to the one that
 * returns to zero or crosses it. Small hand-computed cases pin the edge rules through fill and
 * expected. referenceAggregate repeats the whole walk in plain form, and the last test compares
 * PositionAggregator::aggregate with it on random accounts.
 */
#include "trading/PositionAggregator.h"

#include "trading/TradingTestPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

namespace norvel {
namespace {

using Effect = TradingFill::Effect;
using Side = TradingPosition::Side;

// The defaults describe a fill with no profit, no fee and an unknown effect, so a test spells out
// just what it is about. Negative commissions are costs, and the sums keep that sign.
TradingFill fill(std::int64_t id, std::int64_t time, std::string symbol, std::string positionSide,
                 std::string side, double qty, double price, double realizedPnl = 0, double commission = 0,
                 Effect effect = Effect::Unknown, std::string commissionAsset = "USDT") {
    TradingFill f;
    f.id = id;
    f.time = time;
    f.symbol = std::move(symbol);
    f.positionSide = std::move(positionSide);
    f.side = std::move(side);
    f.qty = qty;
    f.price = price;
    f.quoteQty = qty * price;
    f.realizedPnl = realizedPnl;
    f.commission = commission;
    f.commissionAsset = std::move(commissionAsset);
    f.effect = effect;
    return f;
}

// The fills are listed out of time order on purpose. By time, 101 comes first and is a closing
// fill with nothing open, so its profit of 12 and its fee must show up nowhere in the result.
std::vector<TradingFill> workedExample() {
    return {
        fill(104, 4000, "BTCUSDT", "BOTH", "SELL", 0.5, 32000, 750, -0.25, Effect::Close),
        fill(101, 1000, "BTCUSDT", "BOTH", "SELL", 0.5, 30000, 12, -0.25, Effect::Close),
        fill(102, 2000, "BTCUSDT", "BOTH", "BUY", 1, 30000, 0, -0.5, Effect::Unknown),
        fill(103, 3000, "BTCUSDT", "BOTH", "BUY", 1, 31000, 0, -0.5, Effect::Unknown),
        fill(105, 5000, "BTCUSDT", "BOTH", "SELL", 2.5, 29000, -2250, -1.25, Effect::Close),
        fill(106, 6000, "BTCUSDT", "BOTH", "BUY", 1, 28000, 1000, -0.5, Effect::Close),
        fill(201, 2500, "ETHUSDT", "LONG", "BUY", 3, 2000, 0, -1.5, Effect::Open),
        fill(202, 7000, "ETHUSDT", "LONG", "SELL", 1, 2100, 100, -0.5, Effect::Close),
    };
}

// fundingPnl stays at its default here, since funding is not part of building positions from
// fills.
TradingPosition expected(std::string id, std::string symbol, Side side, std::int64_t openTime,
                         std::optional<std::int64_t> closeTime, double entryPrice,
                         std::optional<double> exitPrice, double peakSize, double realizedPnl,
                         std::map<std::string, double> commissions) {
    TradingPosition p;
    p.id = std::move(id);
    p.symbol = std::move(symbol);
    p.side = side;
    p.openTime = openTime;
    p.closeTime = closeTime;
    p.entryPrice = entryPrice;
    p.exitPrice = exitPrice;
    p.peakSize = peakSize;
    p.realizedPnl = realizedPnl;
    p.commissions = std::move(commissions);
    return p;
}

TEST(PositionAggregatorTest, ReproducesTheWorkedExample) {
    // The long buys 1 at 30000 and 1 at 31000, so it enters at 30500. It sells 0.5 at 32000, then
    // 1.5 of fill 105's 2.5 at 29000: (16000 + 43500) / 2 = 29750. The remaining 1 of fill 105
    // opens the short at 29000. The ETHUSDT position is still open but has an exit price, because
    // part of it was sold.
    const std::vector<TradingPosition> want = {
        expected("BTCUSDT|BOTH|2000|102", "BTCUSDT", Side::Long, 2000, 5000, 30500, 29750, 2, -1500,
                 {{"USDT", -2.5}}),
        expected("ETHUSDT|LONG|2500|201", "ETHUSDT", Side::Long, 2500, std::nullopt, 2000, 2100, 3, 100,
                 {{"USDT", -2}}),
        expected("BTCUSDT|BOTH|5000|105", "BTCUSDT", Side::Short, 5000, 6000, 29000, 28000, 1, 1000,
                 {{"USDT", -0.5}}),
    };
    const auto input = workedExample();
    // The copy shows that aggregating leaves the caller's list in its own order, although the walk
    // needs the fills sorted.
    const auto before = input;
    EXPECT_EQ(PositionAggregator::aggregate(input), want);
    EXPECT_EQ(input, before);
}

TEST(PositionAggregatorTest, AnyInputOrderGivesTheSameResult) {
    std::vector<TradingFill> fills = workedExample();
    // Duplicated trades, positions opening at the same instant in several lanes, and equal times.
    fills.push_back(fill(301, 2000, "SOLUSDT", "SHORT", "SELL", 4, 100, 0, -0.1, Effect::Open));
    fills.push_back(fill(302, 2000, "SOLUSDT", "LONG", "BUY", 2, 100, 0, -0.1, Effect::Open));
    fills.push_back(fill(303, 9000, "SOLUSDT", "SHORT", "BUY", 4, 90, 40, -0.1, Effect::Close));
    // Both fills numbered 303 share time and id but differ in size and price, so sorting by those
    // two alone is not enough. Taking the 4 first closes the short and the closing 1 is dropped;
    // taking the 1 first leaves 3 to close and turns the last 1 into a long.
    fills.push_back(fill(303, 9000, "SOLUSDT", "SHORT", "BUY", 1, 95, 5, -0.1, Effect::Close));
    fills.push_back(fill(401, 3000, "XRPUSDT", "BOTH", "BUY", 10, 0.5));
    fills.push_back(fill(401, 3000, "XRPUSDT", "BOTH", "BUY", 10, 0.5));
    fills.push_back(fill(402, 3000, "XRPUSDT", "BOTH", "SELL", 25, 0.6, 2));

    const auto reference = PositionAggregator::aggregate(fills);
    ASSERT_GE(reference.size(), 6u);
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        std::shuffle(fills.begin(), fills.end(), random);
        ASSERT_EQ(PositionAggregator::aggregate(fills), reference) << "round " << round;
    }
    // Open times may be equal, so this checks that they never go down, not that they rise.
    EXPECT_TRUE(std::is_sorted(reference.begin(), reference.end(),
                               [](const auto& a, const auto& b) { return a.openTime < b.openTime; }));
}

TEST(PositionAggregatorTest, SkipsFillsThatCannotFormAPosition) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(PositionAggregator::aggregate({}).empty());
    // Each fill has one defect: a size that is zero, negative, NaN or infinite, or a price, profit
    // or commission that is not finite. A single accepted one would open a position and make the
    // list non-empty.
    EXPECT_TRUE(
        PositionAggregator::aggregate(
            {fill(1, 1, "BTCUSDT", "BOTH", "BUY", 0, 100), fill(2, 2, "BTCUSDT", "BOTH", "BUY", -1, 100),
             fill(3, 3, "BTCUSDT", "BOTH", "BUY", nan, 100), fill(4, 4, "BTCUSDT", "BOTH", "BUY", inf, 100),
             fill(5, 5, "BTCUSDT", "BOTH", "BUY", 1, nan), fill(6, 6, "BTCUSDT", "BOTH", "BUY", 1, 100, inf),
             fill(7, 7, "BTCUSDT", "BOTH", "BUY", 1, 100, 0, -nan)})
            .empty());

    // A non-finite fill in the middle of a position leaves the other fills' sums intact.
    const auto positions =
        PositionAggregator::aggregate({fill(1, 1, "BTCUSDT", "BOTH", "BUY", 1, 100, 0, -1),
                                       fill(2, 2, "BTCUSDT", "BOTH", "BUY", 1, nan, 0, -1),
                                       fill(3, 3, "BTCUSDT", "BOTH", "SELL", 1, 110, 10, -1)});
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].entryPrice, 100);
    EXPECT_EQ(positions[0].exitPrice, 110);
    EXPECT_EQ(positions[0].realizedPnl, 10);
    // The sum is -2, not -3, so the skipped fill's fee is left out as well. Its size is too:
    // selling 1 closes the position at time 3, which it could not do if 2 were held.
    EXPECT_EQ(positions[0].commissions.at("USDT"), -2);
    EXPECT_EQ(positions[0].closeTime, 3);
}

TEST(PositionAggregatorTest, ClosingFillsWithoutAnOpenPositionAreDroppedAndFlatNoiseIgnored) {
    const auto positions = PositionAggregator::aggregate({
        fill(1, 1, "BTCUSDT", "BOTH", "SELL", 2, 100, 50, -1, Effect::Close),    // opened before the window
        fill(2, 2, "BTCUSDT", "BOTH", "BUY", 1e-13, 100, 7, -9),                 // snapped away while flat
        fill(3, 3, "BTCUSDT", "BOTH", "SELL", 1, 101, 0, -0.5, Effect::Unknown), // opens a short
    });
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].id, "BTCUSDT|BOTH|3|3");
    EXPECT_EQ(positions[0].side, Side::Short);
    EXPECT_FALSE(positions[0].closeTime.has_value());
    EXPECT_FALSE(positions[0].exitPrice.has_value());
    // Neither the 50 and -1 of the dropped closing fill nor the 7 and -9 of the tiny one may leak
    // into the position that opens next.
    EXPECT_EQ(positions[0].realizedPnl, 0);
    EXPECT_EQ(positions[0].commissions, (std::map<std::string, double>{{"USDT", -0.5}}));
}

TEST(PositionAggregatorTest, SnapsNearZeroSizesClosed) {
    struct Case {
        double sellQty;
        double exitQty;
    };
    // Selling slightly less leaves 5e-10 and selling slightly more leaves -1e-10. Both are under
    // the tolerance of 1e-9 times the traded volume of about 2, so the position closes and no tiny
    // short appears.
    for (const Case& c : {Case{0.9999999995, 0.9999999995}, Case{1.0000000001, 1.0}}) {
        const auto positions = PositionAggregator::aggregate({
            fill(1, 1, "BTCUSDT", "BOTH", "BUY", 1, 100),
            fill(2, 2, "BTCUSDT", "BOTH", "SELL", c.sellQty, 110, 10),
        });
        ASSERT_EQ(positions.size(), 1u) << c.sellQty;
        EXPECT_EQ(positions[0].closeTime, 2);
        EXPECT_EQ(positions[0].exitPrice, 110);
        EXPECT_EQ(positions[0].peakSize, 1);
    }
}

TEST(PositionAggregatorTest, CrossingFillClosesAndOpensTheOtherWay) {
    // The lane name does not limit the direction: a LONG lane that sells more than it holds goes
    // short just as BOTH does.
    for (const char* lane : {"BOTH", "LONG"}) {
        // Fill 2 sells 3 against a holding of 2, so 2 close the long and 1 opens a short at 120,
        // even though the fill is marked Close. Fill 3 adds 1 at 130, which gives the short an
        // entry of (120 + 130) / 2 = 125 and a peak of 2.
        const auto positions = PositionAggregator::aggregate({
            fill(1, 1000, "ETHUSDT", lane, "BUY", 2, 100, 0, -1),
            fill(2, 2000, "ETHUSDT", lane, "SELL", 3, 120, 40, -3, Effect::Close),
            fill(3, 3000, "ETHUSDT", lane, "SELL", 1, 130, 0, -1),
        });
        ASSERT_EQ(positions.size(), 2u) << lane;
        const std::string prefix = std::string("ETHUSDT|") + lane + "|";
        EXPECT_EQ(positions[0], expected(prefix + "1000|1", "ETHUSDT", Side::Long, 1000, 2000, 100, 120, 2,
                                         40, {{"USDT", -4}}));
        // The remainder of the crossing fill opens at its price, with none of its profit or fee.
        EXPECT_EQ(positions[1], expected(prefix + "2000|2", "ETHUSDT", Side::Short, 2000, std::nullopt, 125,
                                         std::nullopt, 2, 0, {{"USDT", -1}}));
    }
}

TEST(PositionAggregatorTest, HedgeLanesStaySeparateAndCommissionsKeepTheirAssets) {
    // Fill 3 has a zero commission in ETH, so no ETH entry may appear. In the LONG lane the fees
    // -0.1 and +0.05 net to -0.05; in the SHORT lane BNB and USDT are kept apart and never added
    // together.
    const auto positions = PositionAggregator::aggregate({
        fill(1, 1000, "BTCUSDT", "LONG", "BUY", 1, 100, 0, -0.1, Effect::Open, "USDT"),
        fill(2, 1000, "BTCUSDT", "SHORT", "SELL", 2, 100, 0, -0.001, Effect::Open, "BNB"),
        fill(3, 2000, "BTCUSDT", "LONG", "BUY", 1, 110, 0, 0, Effect::Open, "ETH"),
        fill(4, 3000, "BTCUSDT", "SHORT", "BUY", 2, 90, 20, -0.2, Effect::Close, "USDT"),
        fill(5, 4000, "BTCUSDT", "LONG", "SELL", 2, 120, 30, 0.05, Effect::Close, "USDT"),
    });
    ASSERT_EQ(positions.size(), 2u);
    // Equal open times keep lane order: LONG before SHORT.
    EXPECT_EQ(positions[0], expected("BTCUSDT|LONG|1000|1", "BTCUSDT", Side::Long, 1000, 4000, 105, 120, 2,
                                     30, {{"USDT", -0.05}}));
    EXPECT_EQ(positions[1], expected("BTCUSDT|SHORT|1000|2", "BTCUSDT", Side::Short, 1000, 3000, 100, 90, 2,
                                     20, {{"BNB", -0.001}, {"USDT", -0.2}}));
}

TEST(PositionAggregatorTest, ReductionsAndUnchangedSizes) {
    // The two sells exit at (120 + 130) / 2 = 125 and bring profits of 5 and 6. Adding 1e-17 to 3
    // gives 3 again in a double, so that fill's 77 and -77 must not be counted. The size ends at 2
    // while the peak stays 4.
    const auto positions = PositionAggregator::aggregate({
        fill(1, 1, "BTCUSDT", "BOTH", "BUY", 4, 100, 0, -1),
        fill(2, 2, "BTCUSDT", "BOTH", "SELL", 1, 120, 5, -1),
        fill(3, 3, "BTCUSDT", "BOTH", "BUY", 1e-17, 999, 77, -77), // leaves the size unchanged: ignored
        fill(4, 4, "BTCUSDT", "BOTH", "sell", 1, 130, 6, -1),      // any side but "BUY" sells
    });
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0], expected("BTCUSDT|BOTH|1|1", "BTCUSDT", Side::Long, 1, std::nullopt, 100, 125, 4,
                                     11, {{"USDT", -3}}));
}

TEST(PositionAggregatorTest, PositionsTakeTheirNamesFromTheirOpeningFill) {
    // "X|Y" + "BOTH" and "X" + "Y|BOTH" form the same lane key, so they are walked as one lane.
    const auto positions = PositionAggregator::aggregate({
        fill(1, 1, "X|Y", "BOTH", "BUY", 1, 10),
        fill(2, 2, "X", "Y|BOTH", "SELL", 1, 11),
        fill(3, 3, "X", "Y|BOTH", "SELL", 2, 12),
    });
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[0].id, "X|Y|BOTH|1|1");
    EXPECT_EQ(positions[0].symbol, "X|Y");
    EXPECT_EQ(positions[1].id, "X|Y|BOTH|3|3");
    EXPECT_EQ(positions[1].symbol, "X");
}

TEST(PositionAggregatorTest, NegativeIdsAndTimesAppearVerbatimInPositionIds) {
    const auto positions = PositionAggregator::aggregate({fill(-42, -5, "", "", "SELL", 1, 1)});
    ASSERT_EQ(positions.size(), 1u);
    // With an empty symbol and position side the two separators stand next to each other, and the
    // minus signs are kept.
    EXPECT_EQ(positions[0].id, "||-5|-42");
    EXPECT_EQ(positions[0].side, Side::Short);
}

} // namespace
} // namespace norvel

namespace norvel {
namespace {

// The walk written out plainly, one lane at a time with copies of its fills.
std::vector<TradingPosition> referenceAggregate(const std::vector<TradingFill>& fills) {
    // The map walks lanes in key order, which decides the order of positions that open at the same
    // time.
    std::map<std::string, std::vector<TradingFill>> lanes;
    for (const auto& f : fills) {
        // The comparison is false for NaN as well. Other non-finite values need no check, because
        // the random test does not produce them.
        if (f.qty > 0)
            lanes[f.symbol + "|" + f.positionSide].push_back(f);
    }
    std::vector<TradingPosition> all;
    for (auto& [key, lane] : lanes) {
        std::sort(lane.begin(), lane.end(), [](const auto& a, const auto& b) {
            return a.time != b.time ? a.time < b.time : a.id < b.id;
        });
        // size is signed, positive for long and negative for short. volume adds up all traded
        // quantity in the lane and is not reset when a position closes, so the closing tolerance
        // grows with the lane's history.
        double size = 0, volume = 0;
        std::optional<TradingPosition> open;
        // Price times quantity and quantity, summed apart for entries and exits; dividing them
        // gives the weighted average prices.
        double entryN = 0, entryQ = 0, exitN = 0, exitQ = 0;
        // newSize supplies the direction and first peak, qty the weight of the entry price. Profit
        // and fee are left to the caller, because a crossing fill has already given them to the
        // position it closed.
        auto start = [&](const TradingFill& f, double newSize, double qty) {
            open = TradingPosition{};
            open->id =
                f.symbol + "|" + f.positionSide + "|" + std::to_string(f.time) + "|" + std::to_string(f.id);
            open->symbol = f.symbol;
            open->side = newSize > 0 ? Side::Long : Side::Short;
            open->openTime = f.time;
            open->peakSize = std::fabs(newSize);
            entryN = f.price * qty;
            entryQ = qty;
            exitN = exitQ = 0;
        };
        // Needs an open position. The exit price stays empty when nothing was sold back, and
        // clearing open marks the lane as flat for the next fill.
        auto emit = [&] {
            open->entryPrice = entryQ > 0 ? entryN / entryQ : 0;
            if (exitQ > 0)
                open->exitPrice = exitN / exitQ;
            all.push_back(*open);
            open.reset();
        };
        // A zero fee adds no map entry. The asset name may be empty and then forms an entry of its
        // own.
        auto addFee = [&](const TradingFill& f) {
            if (f.commission != 0)
                open->commissions[f.commissionAsset] += f.commission;
        };
        for (const auto& f : lane) {
            const double signedQty = f.side == "BUY" ? f.qty : -f.qty;
            double newSize = size + signedQty;
            volume += std::fabs(signedQty);
            // Rounding can miss zero: buying 0.1 and 0.2 and selling 0.3 leaves about 5.6e-17,
            // which would keep the position open forever. The fixed 1e-12 takes over while the
            // volume is below 0.001.
            if (std::fabs(newSize) <= std::max(1e-9 * volume, 1e-12))
                newSize = 0;
            // Catches tiny fills while flat and quantities too small to change the size. It comes
            // before profit and fee are added, so such a fill leaves a trace in volume only.
            if (newSize == size)
                continue;
            if (!open) {
                // The opening of this position lies before the first known fill, so there is
                // nothing to close. size stays 0 and the next fill is judged as if this one had
                // not happened.
                if (f.effect == Effect::Close)
                    continue;
                start(f, newSize, f.qty);
                open->realizedPnl = f.realizedPnl;
                addFee(f);
                size = newSize;
                continue;
            }
            // The position that is open when the fill arrives gets the whole profit and fee, even
            // if the fill goes on to open the opposite side.
            open->realizedPnl += f.realizedPnl;
            addFee(f);
            // size cannot be 0 while a position is open, so comparing signs is enough to tell
            // adding from reducing.
            if ((signedQty > 0) == (size > 0)) {
                entryN += f.price * f.qty;
                entryQ += f.qty;
            } else {
                // Only the held amount can be closed: selling 3 against 2 counts 2 towards the
                // exit average.
                const double closing = std::min(f.qty, std::fabs(size));
                exitN += f.price * closing;
                exitQ += closing;
            }
            if (newSize == 0) {
                open->closeTime = f.time;
                emit();
            } else if ((newSize > 0) == (size > 0)) {
                open->peakSize = std::max(open->peakSize, std::fabs(newSize));
            } else {
                open->closeTime = f.time;
                emit();
                // Must follow emit, since starting overwrites the open position. The remainder,
                // such as |2 - 3| = 1, is both the first peak and the weight of the entry price.
                start(f, newSize, std::fabs(newSize));
            }
            // Updated last, because the comparisons above need the size from before this fill.
            size = newSize;
        }
        // A position still held at the end of the lane is reported without a close time.
        if (open)
            emit();
    }
    // The stable sort keeps lane order for equal open times; a plain sort could swap them and
    // differ from the result under test.
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.openTime < b.openTime; });
    return all;
}

TEST(PositionAggregatorTest, AgreesWithAPlainWalkOnRandomAccounts) {
    std::mt19937_64 random(5);
    const char* symbols[] = {"BTCUSDT", "ETHUSDT", "1000PEPEUSDT"};
    const char* positionSides[] = {"BOTH", "LONG", "SHORT"};
    const char* assets[] = {"USDT", "BNB", ""};
    std::uniform_int_distribution<int> pick(0, 2);
    std::uniform_int_distribution<std::int64_t> when(0, 400);
    for (int round = 0; round < 40; ++round) {
        std::vector<TradingFill> fills;
        // Times from 0 to 400 for 300 fills make equal times likely, and the unique ids then
        // settle the order. About two thirds are buys, and some quantities come out as 0 and must
        // be ignored.
        for (int i = 0; i < 300; ++i) {
            const double qty = pick(random) == 0 ? 0.1 * pick(random) : 0.5 * (1 + pick(random));
            const double pnl = pick(random) == 0 ? 0 : 0.25 * (pick(random) - 1);
            const Effect effect = static_cast<Effect>(pick(random));
            // The order in which these arguments draw from the generator is up to the compiler, so
            // the accounts may differ between builds. Both sides get the same list, so the
            // comparison holds either way.
            fills.push_back(fill(i, when(random), symbols[pick(random)], positionSides[pick(random)],
                                 pick(random) ? "BUY" : "SELL", qty, 100 + pick(random), pnl,
                                 -0.125 * pick(random), effect, assets[pick(random)]));
        }
        const auto expected = referenceAggregate(fills);
        ASSERT_GE(expected.size(), 10u); // the data does build positions
        ASSERT_EQ(PositionAggregator::aggregate(fills), expected) << "round " << round;
    }
}

} // namespace
} // namespace norvel

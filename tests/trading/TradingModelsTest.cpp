/*
 * Pins down the small rules of the trading models: how a fill is classed as opening or closing,
 * how an id text becomes an integer, which fills a time window keeps, and how a position turns
 * into display text. Most tests walk a table of inputs and expected results, so a new edge case is
 * usually one more row. No state passes between tests; positions come from a small helper or are
 * built in place.
 */
#include "trading/TradingModels.h"

#include <gtest/gtest.h>

#include <limits>

namespace norvel {
namespace {

using Effect = TradingFill::Effect;

// The side pair decides first, ignoring letter case: SELL with LONG closes even at zero profit,
// and SELL with SHORT opens even with a profit of 5. If either text is not recognised, a non-zero
// profit means Close and zero means Unknown. Negative zero counts as zero, while NaN differs from
// zero and so gives Close.
TEST(TradingFillEffectTest, HedgeSidesDecideAndOneWayFallsBackToBookedProfit) {
    struct Case {
        const char* side;
        const char* positionSide;
        double realizedPnl;
        Effect expected;
    };
    const Case cases[] = {
        {"BUY", "LONG", 0, Effect::Open},
        {"buy", "long", 0, Effect::Open},
        {"SELL", "LONG", 0, Effect::Close},
        {"SELL", "SHORT", 5, Effect::Open},
        {"Buy", "short", 0, Effect::Close},
        {"BUY", "BOTH", 0, Effect::Unknown},
        {"BUY", "BOTH", -0.0, Effect::Unknown},
        {"BUY", "BOTH", -3.5, Effect::Close},
        {"SELL", "", 1, Effect::Close},
        {"SELL", "BOTH", std::numeric_limits<double>::quiet_NaN(), Effect::Close},
        {" BUY", "LONG", 0, Effect::Unknown}, // no trimming: falls to the profit rule
        {" BUY", "LONG", 2, Effect::Close},
        {"BUY", "LONG ", 0, Effect::Unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TradingFill::inferredEffect(c.side, c.positionSide, c.realizedPnl), c.expected)
            << "side '" << c.side << "' positionSide '" << c.positionSide << "' pnl " << c.realizedPnl;
    }
}

// A leading blank or plus sign still parses, and both 64-bit limits fit. The hash starts at 5381
// and takes h * 33 + byte, so the empty text gives 5381 itself and "abc" runs 177670, 5863208,
// 193485963.
TEST(TradingFillIntegerIDTest, DecimalTextsParseAndEverythingElseHashes) {
    struct Case {
        std::string text;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"12345", 12345},
        {"-7", -7},
        {"+5", 5},
        {" 42", 42},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"", 5381},
        {"abc", 193485963},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TradingFill::integerID(c.text), c.expected) << "'" << c.text << "'";

    // Leftovers, hex and out-of-range values all fall back to the hash, which differs from the number.
    const std::string fallbacks[] = {"42 ", "0x1F", "9223372036854775808", "12a",
                                     std::string("1\0"
                                                 "2",
                                                 3)};
    // The last entry holds three bytes with a NUL in the middle. Its literal is split so that the
    // 2 is not read as part of the octal escape, and the explicit length keeps what follows the
    // NUL.
    for (const std::string& text : fallbacks) {
        // Unsigned arithmetic lets a long text wrap around without undefined behaviour.
        std::uint64_t h = 5381;
        for (unsigned char b : text)
            h = h * 33 + b;
        EXPECT_EQ(TradingFill::integerID(text), static_cast<std::int64_t>(h)) << "'" << text << "'";
    }
}

// The start is included and the end is not: with 100 to 300, the times 100, 200 and 299 stay,
// while 99 and 300 drop out.
TEST(TradingFillClippedTest, KeepsTheHalfOpenWindowInInputOrder) {
    std::vector<TradingFill> fills(5);
    const std::int64_t times[] = {300, 100, 200, 99, 299};
    for (int i = 0; i < 5; ++i) {
        fills[i].id = i;
        fills[i].time = times[i];
    }
    const auto clipped = TradingFill::clipped(fills, 100, 300);
    ASSERT_EQ(clipped.size(), 3u);
    EXPECT_EQ(clipped[0].id, 1);
    EXPECT_EQ(clipped[1].id, 2);
    EXPECT_EQ(clipped[2].id, 4);
    // An empty window and a reversed one both give no fills.
    EXPECT_TRUE(TradingFill::clipped(fills, 300, 300).empty());
    EXPECT_TRUE(TradingFill::clipped(fills, 400, 100).empty());
    EXPECT_EQ(fills[0].time, 300); // input untouched
}

TradingPosition positionOf(std::string symbol) {
    TradingPosition position;
    position.symbol = std::move(symbol);
    return position;
}

// The result is in upper case whatever the symbol's case, and a bare "ETH" yields USDT, not
// itself.
TEST(TradingPositionTextTest, QuoteAssetFallsBackToUsdt) {
    EXPECT_EQ(positionOf("BTCUSDT").quoteAsset(), "USDT");
    EXPECT_EQ(positionOf("ETHBTC").quoteAsset(), "BTC");
    EXPECT_EQ(positionOf("ETH").quoteAsset(), "USDT");
    EXPECT_EQ(positionOf("BTC-USDT-SWAP").quoteAsset(), "USDT");
    EXPECT_EQ(positionOf("btcfdusd").quoteAsset(), "FDUSD");
}

// The marker is left off when the symbol already holds PERP in capitals, 永续 or a space. Lower-case
// "perp" does not count, and an empty symbol still gets the marker with its leading space.
TEST(TradingPositionTextTest, HeaderTitleMarksPerpetualsOnce) {
    struct Case {
        const char* symbol;
        const char* chinese;
        const char* english;
    };
    const Case cases[] = {
        {"BTCUSDT", "BTCUSDT 永续", "BTCUSDT PERP"},
        {"ETH-PERP", "ETH-PERP", "ETH-PERP"},
        {"BTC永续", "BTC永续", "BTC永续"},
        {"BTC USDT", "BTC USDT", "BTC USDT"},
        {"btc-perp", "btc-perp 永续", "btc-perp PERP"},
        {"", " 永续", " PERP"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(positionOf(c.symbol).headerTitle(true), c.chinese);
        EXPECT_EQ(positionOf(c.symbol).headerTitle(false), c.english);
    }
}

// Time is rounded down to whole minutes, so 179'999 ms reads as 2 minutes. At most two units
// appear, and minutes are dropped once there are days. English spells out a lone unit with its
// plural but shortens a pair, as in "1h 30m".
TEST(TradingPositionTextTest, DurationTextInBothLanguages) {
    struct Case {
        std::optional<std::int64_t> heldMs;
        const char* chinese;
        const char* english;
    };
    const std::int64_t minute = 60'000, hour = 60 * minute, day = 24 * hour;
    const Case cases[] = {
        {std::nullopt, "持仓中", "Open"},
        {0, "1 分钟内", "< 1 min"},
        {59'999, "1 分钟内", "< 1 min"},
        {minute, "1 分钟", "1 min"},
        {2 * minute + 59'999, "2 分钟", "2 mins"},
        {hour, "1 小时", "1 hr"},
        {3 * hour, "3 小时", "3 hrs"},
        {hour + 30 * minute, "1 小时 30 分钟", "1h 30m"},
        {day, "1 天", "1 day"},
        {day + hour, "1 天 1 小时", "1d 1h"},
        {2 * day + 45 * minute, "2 天", "2 days"},
        {-5 * hour, "1 分钟内", "< 1 min"},
    };
    for (const Case& c : cases) {
        TradingPosition position;
        position.openTime = 1'700'000'000'000;
        // An unset close time is what makes a position count as open.
        if (c.heldMs)
            position.closeTime = position.openTime + *c.heldMs;
        EXPECT_EQ(position.durationText(true), c.chinese);
        EXPECT_EQ(position.durationText(false), c.english);
    }

    TradingPosition extreme; // must not overflow
    extreme.openTime = std::numeric_limits<std::int64_t>::min();
    extreme.closeTime = std::numeric_limits<std::int64_t>::max();
    // The span is 2^64 - 1 ms, about 213503982334.6 days, which fits an unsigned 64-bit integer
    // but not a signed one.
    EXPECT_EQ(extreme.durationText(false), "213503982334d 14h");
}

} // namespace
} // namespace norvel

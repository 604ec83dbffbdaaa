/*
 * Checks how funding payments are assigned to trading positions and summed into their fundingPnl.
 * Hand-written cases pin the rules: a payment goes to one position of the same symbol whose time
 * range holds it, opening included and closing excluded, and the earliest opening wins, then the
 * id that sorts first. referenceFunding states the same rules as a slow scan and is compared with
 * FundingAttributor::attach on random data. The tests build inputs with position and compare plain
 * lists of amounts from fundingOf, which keep the order of the positions.
 */
#include "trading/FundingAttributor.h"

#include "trading/TradingTestPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <unordered_map>

namespace norvel {
namespace {

constexpr std::int64_t kHour = 3'600'000;

// A non-zero fundingPnl on the way in lets a test tell a position that was left alone from one
// whose value was replaced by a sum.
TradingPosition position(std::string id, std::string symbol, std::int64_t openTime,
                         std::optional<std::int64_t> closeTime, double fundingPnl = 0) {
    TradingPosition p;
    p.id = std::move(id);
    p.symbol = std::move(symbol);
    p.openTime = openTime;
    p.closeTime = closeTime;
    p.fundingPnl = fundingPnl;
    return p;
}

std::vector<double> fundingOf(const std::vector<TradingPosition>& positions) {
    std::vector<double> result;
    for (const auto& p : positions)
        result.push_back(p.fundingPnl);
    return result;
}

TEST(FundingAttributorTest, ReproducesTheWorkedExample) {
    const std::vector<TradingPosition> positions = {
        position("P1", "BTCUSDT", 8 * kHour, 16 * kHour),
        position("P2", "BTCUSDT", 12 * kHour, std::nullopt),
        position("P3", "ETHUSDT", 9 * kHour, 10 * kHour),
    };
    // P1 takes -0.5 at its opening and 0.125 at 12h, where P2 is open too but opened later, so it
    // ends at -0.375. At 16h P1 has just closed and -0.25 goes to P2. The ETHUSDT payment falls on
    // P3's closing time and SOLUSDT has no position, so both are dropped.
    const std::vector<FundingEvent> funding = {
        {"BTCUSDT", -0.5, 8 * kHour}, {"BTCUSDT", 0.125, 12 * kHour}, {"BTCUSDT", -0.25, 16 * kHour},
        {"ETHUSDT", 1.0, 10 * kHour}, {"SOLUSDT", 2.0, 9 * kHour},
    };
    const auto result = FundingAttributor::attach(positions, funding);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0].id, "P1");
    EXPECT_EQ(fundingOf(result), (std::vector<double>{-0.375, -0.25, 0}));
}

TEST(FundingAttributorTest, BoundariesTiesAndGaps) {
    const std::vector<TradingPosition> positions = {
        position("b-short", "BTCUSDT", 10, 20, 7), // equal open time: the id that sorts first wins
        position("a-long", "BTCUSDT", 10, 30, 7),
        position("c", "BTCUSDT", 40, 50, 7),
        position("d", "BTCUSDT", 50, std::nullopt, 7),
    };
    const std::vector<FundingEvent> funding = {
        {"BTCUSDT", 1, 9},     // before anything opened: dropped
        {"BTCUSDT", 2, 10},    // both open from 10: a-long
        {"BTCUSDT", 4, 25},    // only a-long
        {"BTCUSDT", 8, 35},    // in the gap: dropped
        {"BTCUSDT", 16, 50},   // c closed at 50, d opened at 50: d
        {"BTCUSDT", 32, 1000}, // d still open
        {"btcusdt", 64, 45},   // other case: another symbol
        {"BTCUSDT ", 64, 45},  // trailing space: another symbol
    };
    const auto result = FundingAttributor::attach(positions, funding);
    // b-short received nothing and keeps its incoming value; the others are replaced by their sums.
    EXPECT_EQ(fundingOf(result), (std::vector<double>{7, 6, 7, 48}));
}

TEST(FundingAttributorTest, NothingToAttachLeavesPositionsAlone) {
    const std::vector<TradingPosition> positions = {position("x", "BTCUSDT", 0, 5, 3.5)};
    // The incoming 3.5 must survive: a position without payments is not reset to zero.
    EXPECT_EQ(FundingAttributor::attach(positions, {}), positions);
    EXPECT_TRUE(FundingAttributor::attach({}, {{"BTCUSDT", 1, 1}}).empty());
}

TEST(FundingAttributorTest, SharedIdsShareOneTotal) {
    const std::vector<TradingPosition> positions = {
        position("same", "BTCUSDT", 0, 10),
        position("same", "ETHUSDT", 0, 10),
    };
    // Totals belong to an id, not to a single position: 1 from BTCUSDT and 2 from ETHUSDT add up
    // to 3, and both positions carrying that id show it.
    const auto result = FundingAttributor::attach(positions, {{"BTCUSDT", 1, 1}, {"ETHUSDT", 2, 2}});
    EXPECT_EQ(fundingOf(result), (std::vector<double>{3, 3}));
}

TEST(FundingAttributorTest, NonFinitePaymentsDoNotEraseRealFunding) {
    const std::vector<TradingPosition> positions = {position("p", "BTCUSDT", 0, std::nullopt)};
    // One NaN or infinity added to the sum would swallow the -1.5 for good, so such payments must
    // not reach it.
    const auto result =
        FundingAttributor::attach(positions, {{"BTCUSDT", -1.5, 1},
                                              {"BTCUSDT", std::numeric_limits<double>::quiet_NaN(), 2},
                                              {"BTCUSDT", std::numeric_limits<double>::infinity(), 3}});
    EXPECT_EQ(fundingOf(result), (std::vector<double>{-1.5}));
}

// The straightforward reading: every payment scans its symbol's positions from the first.
std::vector<double> referenceFunding(const std::vector<TradingPosition>& positions,
                                     const std::vector<FundingEvent>& funding) {
    std::vector<const TradingPosition*> sorted;
    for (const auto& p : positions)
        sorted.push_back(&p);
    // With this order the first match in the scan below is the preferred one. Sorting pointers
    // leaves the positions themselves in input order for the result.
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) {
        return a->openTime != b->openTime ? a->openTime < b->openTime : a->id < b->id;
    });
    std::unordered_map<std::string, double> totals;
    for (const auto& payment : funding) {
        for (const auto* p : sorted) {
            if (p->symbol == payment.symbol && p->openTime <= payment.time &&
                (!p->closeTime || payment.time < *p->closeTime)) {
                totals[p->id] += payment.amount;
                // Without this stop, a payment inside two overlapping positions would be counted
                // twice.
                break;
            }
        }
    }
    std::vector<double> result;
    // An id without payments keeps its incoming value, while one whose payments cancel out gets 0;
    // looking the total up directly would give 0 in both cases.
    for (const auto& p : positions)
        result.push_back(totals.count(p.id) ? totals[p.id] : p.fundingPnl);
    return result;
}

TEST(FundingAttributorTest, AgreesWithAPlainScanOnOverlappingPositions) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> time(0, 200);
    for (int round = 0; round < 30; ++round) {
        std::vector<TradingPosition> positions;
        for (int i = 0; i < 40; ++i) {
            const std::int64_t open = time(random);
            // Every fifth position stays open. For the rest the offset runs from -5 to 45: a draw
            // of 8 gives 8 / 4 - 5 = -3, so an opening at 100 closes at 97 and can hold no
            // payment.
            std::optional<std::int64_t> close;
            if (i % 5 != 0)
                close = open + time(random) / 4 - 5; // some close before they open
            positions.push_back(
                position("P" + std::to_string(i), i % 3 ? "BTCUSDT" : "ETHUSDT", open, close));
        }
        std::vector<FundingEvent> funding;
        for (int i = 0; i < 200; ++i) // amounts in quarters: sums are exact in any order
            funding.push_back({i % 4 ? "BTCUSDT" : "ETHUSDT", (i % 9 - 4) * 0.25, time(random)});
        EXPECT_EQ(fundingOf(FundingAttributor::attach(positions, funding)),
                  referenceFunding(positions, funding))
            << "round " << round;
    }
}

} // namespace
} // namespace norvel

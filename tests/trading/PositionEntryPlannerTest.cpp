/*
 * Checks how positions are turned into planned journal days: each day key gets the symbols opened
 * on it that no tag of that day covers yet. The planner knows no time zone and asks two callbacks
 * for the day key and the day's start, which LocalDays supplies for UTC+8 while recording the
 * calls. The tests therefore pin both the plan and how often, and for which position, each
 * callback runs. A separate test fixes the item ids derived from journal, day and symbol.
 */
#include "trading/PositionEntryPlanner.h"

#include "trading/TradingTestPrinters.h"

#include <gtest/gtest.h>

#include <functional>

namespace norvel {
namespace {

// Eight hours in seconds: 8 * 3600.
constexpr std::int32_t kUtcPlus8 = 28800;

std::int64_t utcMillis(const char* iso) {
    // Position open times are in milliseconds, while the conversion yields seconds.
    return unixFromTime(parseIso8601(iso)) * 1000;
}

// Symbol and open time are enough to plan from, so the other fields keep their defaults.
TradingPosition openedAt(std::string symbol, std::int64_t openTime) {
    TradingPosition p;
    p.symbol = std::move(symbol);
    p.openTime = openTime;
    return p;
}

// The caller's rules at UTC+8, counting how often the planner asks.
struct LocalDays {
    int keyCalls = 0;
    std::vector<TimePoint> startCalls;

    PositionEntryPlanner::DayKeyFunction dayKey() {
        // The returned function points back to this object, so the LocalDays must outlive the plan
        // call that uses it.
        return [this](TimePoint t) {
            ++keyCalls;
            return JournalDayKey::make(t, kUtcPlus8);
        };
    }
    PositionEntryPlanner::DayStartFunction dayStart() {
        return [this](TimePoint t) {
            startCalls.push_back(t);
            const std::int64_t local = unixFromTime(t) + kUtcPlus8;
            // The double remainder stays within 0 to 86399 for times before 1970 too: for -1 it
            // gives 86399 and midnight becomes -86400. As a usual case, 20:00 UTC on 5 March is
            // 04:00 local on 6 March, whose midnight is 16:00 UTC on 5 March.
            const std::int64_t midnight = local - ((local % 86400) + 86400) % 86400;
            return timeFromUnix(midnight - kUtcPlus8);
        };
    }
};

TEST(PositionEntryPlannerTest, ReproducesTheWorkedExample) {
    const std::vector<TradingPosition> positions = {
        openedAt("BTCUSDT", utcMillis("2024-03-05T02:00:00Z")),
        openedAt("ETHUSDT", utcMillis("2024-03-05T20:00:00Z")),
        openedAt("SOLUSDT", utcMillis("2024-03-04T23:00:00Z")),
        openedAt("BTCUSDT", utcMillis("2024-03-05T09:30:00Z")),
        openedAt("DOGEUSDT", utcMillis("2024-03-05T17:00:00Z")),
    };
    const std::map<std::string, std::vector<std::string>> tags = {
        {"2024-03-06", {"DOGE", "notes"}},
        {"2024-03-01", {"BTC"}},
    };
    LocalDays days;
    // ETHUSDT and DOGEUSDT open on 5 March in UTC but on 6 March local time, where the tag DOGE
    // already covers one of them. The BTC tag belongs to 1 March and covers nothing here.
    const auto planned = PositionEntryPlanner::plan(positions, tags, days.dayKey(), days.dayStart());

    const std::vector<PlannedPositionDay> expected = {
        {parseIso8601("2024-03-04T16:00:00Z"), "2024-03-05", {"BTCUSDT", "SOLUSDT"}},
        {parseIso8601("2024-03-05T16:00:00Z"), "2024-03-06", {"ETHUSDT"}},
    };
    EXPECT_EQ(planned, expected);
    EXPECT_EQ(days.keyCalls, 5);
    // The start is asked once per planned day, with the first planned position in input order.
    // That is BTCUSDT at 02:00, although SOLUSDT opened three hours earlier.
    const std::vector<TimePoint> startCalls = {parseIso8601("2024-03-05T02:00:00Z"),
                                               parseIso8601("2024-03-05T20:00:00Z")};
    EXPECT_EQ(days.startCalls, startCalls);
}

TEST(PositionEntryPlannerTest, NothingPlannedWhenEveryPositionIsCovered) {
    LocalDays days;
    EXPECT_TRUE(PositionEntryPlanner::plan({}, {}, days.dayKey(), days.dayStart()).empty());
    EXPECT_EQ(days.keyCalls, 0);

    const std::int64_t t = utcMillis("2024-03-05T02:00:00Z");
    // A tag matches without regard to case, and PEPE covers 1000PEPEUSDT despite the leading
    // number.
    const auto planned =
        PositionEntryPlanner::plan({openedAt("BTCUSDT", t), openedAt("1000PEPEUSDT", t)},
                                   {{"2024-03-05", {"", "btc", "PEPE"}}}, days.dayKey(), days.dayStart());
    EXPECT_TRUE(planned.empty());
    EXPECT_EQ(days.keyCalls, 2);
    // A day on which everything is covered never needs its start.
    EXPECT_TRUE(days.startCalls.empty());
}

TEST(PositionEntryPlannerTest, SymbolsAreListedOncePerDayVerbatimAndOnlyTheirOwnDaysTagsCount) {
    const std::int64_t day1 = utcMillis("2024-03-05T02:00:00Z");
    const std::int64_t day2 = utcMillis("2024-03-06T02:00:00Z");
    LocalDays days;
    const auto planned = PositionEntryPlanner::plan(
        {openedAt("btcusdt", day2), openedAt("BTCUSDT", day1), openedAt("BTCUSDT", day1 + 1000),
         openedAt("BTCUSDT", day2), openedAt(" BTCUSDT", day2), openedAt("ETHUSDT", day2)},
        {{"2024-03-05", {"notes", ""}}, {"2024-03-04", {"BTC"}}, {"2024-03-06", {"ETH永续"}}}, days.dayKey(),
        days.dayStart());
    // Days come out in key order although the input begins with the later one. Spellings that
    // differ in case or spaces stay separate symbols, sorted by their bytes. The empty tag covers
    // nothing, while the tag starting with ETH covers ETHUSDT.
    const std::vector<PlannedPositionDay> expected = {
        {parseIso8601("2024-03-04T16:00:00Z"), "2024-03-05", {"BTCUSDT"}},
        {parseIso8601("2024-03-05T16:00:00Z"), "2024-03-06", {" BTCUSDT", "BTCUSDT", "btcusdt"}},
    };
    EXPECT_EQ(planned, expected);
}

TEST(PositionEntryPlannerTest, DayStartComesFromTheFirstPlannedPositionOfTheDay) {
    const std::int64_t t = utcMillis("2024-03-05T02:00:00Z");
    int calls = 0;
    const auto planned = PositionEntryPlanner::plan(
        {openedAt("DOGEUSDT", t), openedAt("BTCUSDT", t + 5000), openedAt("ETHUSDT", t + 9000)},
        {{"2024-03-05", {"DOGE"}}}, [](TimePoint) { return std::string("2024-03-05"); },
        [&](TimePoint time) {
            ++calls;
            return time; // deliberately not a midnight: shows which position was asked
        });
    ASSERT_EQ(planned.size(), 1u);
    // DOGEUSDT comes first but is covered by a tag, so BTCUSDT at t + 5000 is the one asked about.
    // ETHUSDT joins the existing day without another call.
    EXPECT_EQ(planned[0].dayStart, TimePoint(std::chrono::milliseconds(t + 5000)));
    EXPECT_EQ(calls, 1);
}

TEST(PositionEntryPlannerTest, EmptyCallablesFailWhenFirstNeeded) {
    const std::vector<TradingPosition> one = {openedAt("BTCUSDT", 1)};
    // A null callback is an empty std::function, which throws only when invoked. Without positions
    // neither is invoked; with one, the day key is needed first and the day start after it.
    EXPECT_NO_THROW(PositionEntryPlanner::plan({}, {}, nullptr, nullptr));
    EXPECT_THROW(PositionEntryPlanner::plan(one, {}, nullptr, nullptr), std::bad_function_call);
    EXPECT_THROW(PositionEntryPlanner::plan(
                     one, {}, [](TimePoint) { return std::string("k"); }, nullptr),
                 std::bad_function_call);
}

TEST(PositionEntryPlannerTest, StableItemIdIsANameBasedVersion5Identifier) {
    const Uuid journal = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    struct Case {
        const char* dayKey;
        const char* symbol;
        const char* expected;
    };
    // The fixed results guard against any change to how ids are formed, which would give the same
    // item a new id. Spaces and case around the symbol do not matter, but the day key is used as
    // it is, so its leading space gives another id.
    const Case cases[] = {
        {"2024-03-05", "BTCUSDT", "0C383154-9C8A-5C4C-962C-6E905E9A1C17"},
        {"2024-03-05", " btcusdt\t", "0C383154-9C8A-5C4C-962C-6E905E9A1C17"},
        {"2024-03-05", "", "2C3B888B-FC2C-5D29-8F5B-46FF4973AFAC"},
        {" 2024-03-05", "BTCUSDT", "698C753C-65F2-584F-99D6-0434945F0F29"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PositionEntryPlanner::stableItemID(journal, c.dayKey, c.symbol).toString(), c.expected)
            << c.dayKey << "/" << c.symbol;

    // Journal, day and symbol all take part.
    const Uuid base = PositionEntryPlanner::stableItemID(journal, "2024-03-05", "BTCUSDT");
    EXPECT_NE(PositionEntryPlanner::stableItemID(Uuid{}, "2024-03-05", "BTCUSDT"), base);
    EXPECT_NE(PositionEntryPlanner::stableItemID(journal, "2024-03-06", "BTCUSDT"), base);
    EXPECT_NE(PositionEntryPlanner::stableItemID(journal, "2024-03-05", "BTC-USDT"), base);
    for (const char* symbol : {"BTCUSDT", "ETH", "永续", ""}) {
        const std::string text =
            PositionEntryPlanner::stableItemID(Uuid::generate(), "2024-01-01", symbol).toString();
        // Position 14 of the text holds the version digit and position 19 the variant, which is 8,
        // 9, A or B.
        EXPECT_EQ(text[14], '5');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    }
}

} // namespace
} // namespace norvel

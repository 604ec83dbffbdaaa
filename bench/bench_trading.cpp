// Position building on a heavy account against the plain sorts and calls it cannot avoid, and reading a
// ten-year trading.json against the parser that reads it.

#include "SyntheticJournal.h"
#include "core/JournalModels.h"
#include "trading/FundingAttributor.h"
#include "trading/PositionAggregator.h"
#include "trading/PositionEntryPlanner.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

using namespace norvel;

namespace {

// Builds one repeatable year of fills, funding payments and journal tags, then times the trading
// code on it beside cheaper reference loops. Fills are aggregated into positions, which feed the
// funding and planning benchmarks; the JSON benchmarks read a separate synthetic text. Each data
// set is a function-local static, built once and shared by reference. A floor leaves its mean
// nanoseconds in a global that later benchmarks divide by, so floors must be registered ahead of
// their users. When a floor is filtered out, its global stays 0 and the ratio is omitted.
constexpr int kSymbols = 50;
constexpr std::size_t kFills = 1'000'000;
constexpr std::size_t kPayments = 100'000;
constexpr std::size_t kPlannedPositions = 50'000;
constexpr std::int64_t kWindowStart = 1'700'000'000'000;
constexpr std::int64_t kYearMs = 365LL * 86'400'000;
// In seconds, unlike the window constants above, which are in milliseconds.
constexpr std::int32_t kUtcPlus8 = 28800;

std::string symbolName(int index) {
    return "SYM" + std::to_string(index) + "USDT";
}

// Round trips per lane: open, add or reduce a few times, close. Half the symbols trade one-way (BOTH),
// half in hedge mode (a LONG and a SHORT lane each). Delivered shuffled, as a paged fetch may.
std::vector<TradingFill> syntheticFills() {
    // A fixed seed gives each run the same fills in the same shuffled order, so timings stay
    // comparable between runs.
    std::mt19937_64 random(20261214);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Lane {
        std::string symbol;
        std::string positionSide;
    };
    // 25 one-way symbols give one lane each and 25 hedged ones give two, so there are 75 lanes.
    std::vector<Lane> lanes;
    for (int s = 0; s < kSymbols; ++s) {
        if (s % 2 == 0) {
            lanes.push_back({symbolName(s), "BOTH"});
        } else {
            lanes.push_back({symbolName(s), "LONG"});
            lanes.push_back({symbolName(s), "SHORT"});
        }
    }

    std::vector<TradingFill> fills;
    fills.reserve(kFills);
    // Rounded up so the lanes together reach the target: 1,000,000 / 75 + 1 = 13,334, and 75 such
    // lanes would hold 1,000,050. The size test in the inner loop cuts the last lane short by
    // those 50.
    const std::size_t perLane = kFills / lanes.size() + 1;
    // Runs on across lanes, so ids are unique in the whole set and can settle ties in time. Ties
    // do occur: every lane's first fill falls exactly on the window start.
    std::int64_t nextID = 1;
    for (const Lane& lane : lanes) {
        std::int64_t time = kWindowStart;
        double size = 0;
        double price = 100 + 900 * unit(random);
        const std::int64_t step = kYearMs / static_cast<std::int64_t>(perLane);
        for (std::size_t i = 0; i < perLane && fills.size() < kFills; ++i) {
            TradingFill f;
            f.id = nextID++;
            f.time = time;
            // The random part averages one step, about 39 minutes, so a lane covers roughly the
            // year. The added 1 keeps times strictly increasing within a lane.
            time += 1 + static_cast<std::int64_t>(unit(random) * 2 * step);
            f.symbol = lane.symbol;
            f.positionSide = lane.positionSide;
            price *= 1 + (unit(random) - 0.5) * 0.01;
            f.price = price;
            // A one-way lane picks its side only while flat, from the fill id: ids 1 to 6 open
            // short, 7 to 13 open long, and so on in blocks of seven.
            const bool shortLane = lane.positionSide == "SHORT" ||
                                   (lane.positionSide == "BOTH" && (f.id / 7) % 2 == 0 && size == 0);
            // An open position keeps its own sign as the direction; the lane's choice counts only
            // when flat. A hedged lane therefore never changes side.
            const double direction = size != 0 ? (size > 0 ? 1 : -1) : (shortLane ? -1 : 1);
            const double roll = unit(random);
            // Quantities are whole numbers, so size returns to exactly 0 and the comparisons with
            // 0 are reliable. A reduction is capped at the open size: with 2 open, a draw of 3
            // sells 2 and closes the position instead of flipping it.
            double signedQty;
            if (size == 0)
                signedQty = direction * (1 + std::floor(unit(random) * 10));
            else if (roll < 0.3)
                signedQty = direction * (1 + std::floor(unit(random) * 5));
            else if (roll < 0.6)
                signedQty = -size; // close
            else
                signedQty = -direction * std::min(std::fabs(size), 1 + std::floor(unit(random) * 3));
            // Must be worked out before size is updated below, since it compares the fill's sign
            // with the position it meets. Only reducing fills get a realized profit or loss, a
            // random amount within 1% of the quote value.
            const bool reduces = size != 0 && (signedQty > 0) != (size > 0);
            f.side = signedQty > 0 ? "BUY" : "SELL";
            f.qty = std::fabs(signedQty);
            f.quoteQty = f.qty * f.price;
            f.commission = -0.0004 * f.quoteQty;
            f.commissionAsset = "USDT";
            f.realizedPnl = reduces ? (unit(random) - 0.5) * f.quoteQty * 0.02 : 0;
            f.effect = TradingFill::inferredEffect(f.side, f.positionSide, f.realizedPnl);
            size += signedQty;
            fills.push_back(std::move(f));
        }
    }
    std::shuffle(fills.begin(), fills.end(), random);
    return fills;
}

const std::vector<TradingFill>& fills() {
    static const std::vector<TradingFill> data = syntheticFills();
    return data;
}

const std::vector<TradingPosition>& positions() {
    static const std::vector<TradingPosition> data = PositionAggregator::aggregate(fills());
    return data;
}

const std::vector<FundingEvent>& payments() {
    static const std::vector<FundingEvent> data = [] {
        std::mt19937_64 random(8);
        // Both ends are inclusive, so a payment can fall on the very first or last millisecond of
        // the window.
        std::uniform_int_distribution<std::int64_t> when(kWindowStart, kWindowStart + kYearMs);
        std::uniform_int_distribution<int> symbol(0, kSymbols - 1);
        std::uniform_real_distribution<double> amount(-2.0, 1.0);
        std::vector<FundingEvent> events;
        events.reserve(kPayments);
        for (std::size_t i = 0; i < kPayments; ++i)
            events.push_back({symbolName(symbol(random)), amount(random), when(random)});
        return events;
    }();
    return data;
}

const std::vector<TradingPosition>& plannedPositions() {
    // The minimum keeps the end iterator inside the vector when aggregation yields fewer positions
    // than wanted.
    static const std::vector<TradingPosition> data(
        positions().begin(), positions().begin() + std::min(kPlannedPositions, positions().size()));
    return data;
}

// A journal already holding a few hand-written items on every day of the year.
const std::map<std::string, std::vector<std::string>>& existingTags() {
    static const std::map<std::string, std::vector<std::string>> data = [] {
        std::map<std::string, std::vector<std::string>> tags;
        // 366 days, not 365: at UTC+8 the window opens at 06:13:20 and closes at the same time 365
        // days later, touching 366 local dates.
        for (std::int64_t day = 0; day < 366; ++day) {
            const TimePoint t(std::chrono::milliseconds(kWindowStart + day * 86'400'000));
            tags[JournalDayKey::make(t, kUtcPlus8)] = {"notes", "SYM" + std::to_string(day % kSymbols),
                                                       "macro 永续"};
        }
        return tags;
    }();
    return data;
}

std::string dayKeyFor(TimePoint t) {
    return JournalDayKey::make(t, kUtcPlus8);
}

TimePoint dayStartFor(TimePoint t) {
    // Works in seconds. For 1,700,000,000 the local value is 1,700,028,800, which is 22,400 past
    // midnight, so the result is 1,699,977,600. Adding 86400 before the second remainder keeps the
    // offset non-negative for times before 1970, where a plain % would round up to the next
    // midnight.
    const std::int64_t local = unixFromTime(t) + kUtcPlus8;
    return timeFromUnix(local - ((local % 86400) + 86400) % 86400 - kUtcPlus8);
}

// Runs during static initialisation, so building these sets, and the fills and positions behind
// them, does not land in the first timed iteration of a benchmark.
const bool kWarm = [] {
    payments();
    plannedPositions();
    existingTags();
    return true;
}();

// Each floor records its time per iteration so that the benchmark after it can state its ratio.
double gSortFloorNs = 0;
double gAttachFloorNs = 0;
double gPlanFloorNs = 0;

// Returns the mean nanoseconds per iteration of body alone, including destruction of whatever body
// creates. With no iterations it returns 0, which the callers' > 0 tests treat as no measurement.
template <typename Body> double timedLoop(benchmark::State& state, Body body) {
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
    return state.iterations() ? total / static_cast<double>(state.iterations()) : 0;
}

// Copying the fills is left out: the sort alone is the floor.
void BM_FloorSortFillsByTimeAndId(benchmark::State& state) {
    std::vector<TradingFill> copy;
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Refilled each time, because a second pass would otherwise sort data already in order.
        // This untimed step inside the loop is why timedLoop is not used here.
        copy = fills();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        std::sort(copy.begin(), copy.end(), [](const TradingFill& a, const TradingFill& b) {
            return a.time != b.time ? a.time < b.time : a.id < b.id;
        });
        benchmark::DoNotOptimize(copy.data());
        total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
    gSortFloorNs = state.iterations() ? total / static_cast<double>(state.iterations()) : 0;
    state.counters["fills"] = static_cast<double>(fills().size());
}
BENCHMARK(BM_FloorSortFillsByTimeAndId)->Unit(benchmark::kMillisecond);

void BM_AggregateMillionShuffledFills(benchmark::State& state) {
    const double ns =
        timedLoop(state, [] { benchmark::DoNotOptimize(PositionAggregator::aggregate(fills())); });
    state.counters["positions"] = static_cast<double>(positions().size());
    if (gSortFloorNs > 0)
        state.counters["xSort"] = ns / gSortFloorNs;
}
BENCHMARK(BM_AggregateMillionShuffledFills)->Unit(benchmark::kMillisecond);

// attach cannot do less than copy the positions it returns and order the payments by time.
void BM_FloorCopyPositionsSortPayments(benchmark::State& state) {
    // The copies are made and freed inside the timed body, just as attach's returned result is in
    // the benchmark that follows.
    gAttachFloorNs = timedLoop(state, [] {
        std::vector<TradingPosition> copy = positions();
        std::vector<FundingEvent> events = payments();
        std::sort(events.begin(), events.end(),
                  [](const FundingEvent& a, const FundingEvent& b) { return a.time < b.time; });
        benchmark::DoNotOptimize(copy.data());
        benchmark::DoNotOptimize(events.data());
    });
}
BENCHMARK(BM_FloorCopyPositionsSortPayments)->Unit(benchmark::kMillisecond);

void BM_AttachFundingPayments(benchmark::State& state) {
    const double ns = timedLoop(
        state, [] { benchmark::DoNotOptimize(FundingAttributor::attach(positions(), payments())); });
    state.counters["positions"] = static_cast<double>(positions().size());
    state.counters["payments"] = static_cast<double>(payments().size());
    if (gAttachFloorNs > 0)
        state.counters["xFloor"] = ns / gAttachFloorNs;
}
BENCHMARK(BM_AttachFundingPayments)->Unit(benchmark::kMillisecond);

// plan asks for the day key of every position; that alone is the floor.
void BM_FloorDayKeyOfEveryPosition(benchmark::State& state) {
    gPlanFloorNs = timedLoop(state, [] {
        for (const TradingPosition& p : plannedPositions())
            benchmark::DoNotOptimize(dayKeyFor(TimePoint(std::chrono::milliseconds(p.openTime))));
    });
}
BENCHMARK(BM_FloorDayKeyOfEveryPosition)->Unit(benchmark::kMillisecond);

void BM_PlanPositionDays(benchmark::State& state) {
    // Converted to the planner's function types once, outside the loop, so only the calls through
    // them are timed.
    const PositionEntryPlanner::DayKeyFunction key = dayKeyFor;
    const PositionEntryPlanner::DayStartFunction start = dayStartFor;
    const double ns = timedLoop(state, [&] {
        benchmark::DoNotOptimize(PositionEntryPlanner::plan(plannedPositions(), existingTags(), key, start));
    });
    state.counters["positions"] = static_cast<double>(plannedPositions().size());
    if (gPlanFloorNs > 0)
        state.counters["xFloor"] = ns / gPlanFloorNs;
}
BENCHMARK(BM_PlanPositionDays)->Unit(benchmark::kMillisecond);

const std::string& tenYearTradingJson() {
    static const std::string text = bench::syntheticPositions().encode();
    return text;
}

double gDomParseFloorNs = 0;
double gAcceptFloorNs = 0;

// What reading the file used to start with: the whole document as a tree.
void BM_FloorDomParseTradingJson(benchmark::State& state) {
    gDomParseFloorNs =
        timedLoop(state, [] { benchmark::DoNotOptimize(nlohmann::json::parse(tenYearTradingJson())); });
    state.counters["bytes"] = static_cast<double>(tenYearTradingJson().size());
}
BENCHMARK(BM_FloorDomParseTradingJson)->Unit(benchmark::kMillisecond);

// Tokenising and validating the text with nothing kept: no reader can do less.
void BM_FloorAcceptTradingJson(benchmark::State& state) {
    gAcceptFloorNs =
        timedLoop(state, [] { benchmark::DoNotOptimize(nlohmann::json::accept(tenYearTradingJson())); });
}
BENCHMARK(BM_FloorAcceptTradingJson)->Unit(benchmark::kMillisecond);

void BM_DecodeTradingJson(benchmark::State& state) {
    const double ns = timedLoop(
        state, [] { benchmark::DoNotOptimize(TradingPositionSnapshot::decode(tenYearTradingJson())); });
    // Decoded once more outside the timing to check the result: a failed decode or any count other
    // than 20000 marks the benchmark as an error, so a fast failure cannot pass for a fast read.
    const auto decoded = TradingPositionSnapshot::decode(tenYearTradingJson());
    if (!decoded || decoded->positions.size() != 20000)
        state.SkipWithError("the synthetic trading.json did not decode");
    state.counters["positions"] = decoded ? static_cast<double>(decoded->positions.size()) : 0;
    // The two ratios bracket the reader: below 1 on xDomParse means it beats building the tree,
    // while xAccept shows its cost over validation alone.
    if (gDomParseFloorNs > 0)
        state.counters["xDomParse"] = ns / gDomParseFloorNs;
    if (gAcceptFloorNs > 0)
        state.counters["xAccept"] = ns / gAcceptFloorNs;
}
BENCHMARK(BM_DecodeTradingJson)->Unit(benchmark::kMillisecond);

} // namespace

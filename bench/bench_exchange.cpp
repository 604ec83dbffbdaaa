// Decoding a heavy account's fills from each venue's reply bodies, through the whole client (paging,
// signing, row mapping), against the JSON library parsing the same bodies and nothing else.

#include "exchange/ExchangeClients.h"

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

using namespace norvel;
using nlohmann::json;

namespace {

constexpr std::size_t kFills = 100'000;
constexpr std::int64_t kStart = 1'760'000'000'000;
constexpr std::int64_t kSpan = 20LL * 86'400'000; // within every venue's kept history

// Formats a random amount from 0 up to `scale` as fixed-point text. Rounding can reach `scale`
// itself: with scale 2 and 3 digits, 1.9996 becomes "2.000".
std::string decimal(std::mt19937_64& random, double scale, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits,
                  std::uniform_real_distribution<double>(0, scale)(random));
    return text;
}

// Fill times spread over the span, several sharing a millisecond now and then.
std::vector<std::int64_t> fillTimes() {
    std::mt19937_64 random(20261214);
    std::vector<std::int64_t> times;
    std::int64_t t = kStart;
    // The mean gap is 1,728,000,000 ms / 100,000 = 17,280 ms. A step adds 1 to 34,560 ms, and
    // about one fill in eight adds nothing and shares the time before it. The times therefore
    // never go back, and the last falls near day 17.5, inside the 20-day span.
    const std::int64_t step = kSpan / static_cast<std::int64_t>(kFills);
    for (std::size_t i = 0; i < kFills; ++i) {
        if (random() % 8 != 0)
            t += 1 + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(2 * step));
        times.push_back(t);
    }
    return times;
}

std::vector<std::string> pages(std::size_t perPage, const std::function<json(std::size_t, std::int64_t)>& row,
                               bool newestFirst = false) {
    // Times are made oldest first whatever the page order, from a generator with a fixed seed, so
    // the three venues get the same list.
    const std::vector<std::int64_t> times = fillTimes();
    std::vector<std::string> out;
    // `perPage` must not be zero, or `first` would never advance. The inner bound lets a last page
    // be shorter when the size does not divide the number of fills.
    for (std::size_t first = 0; first < kFills; first += perPage) {
        json page = json::array();
        for (std::size_t i = first; i < std::min(first + perPage, kFills); ++i) {
            // Newest first turns the index round, not just the position: row 0 gets index 99,999
            // and that fill's time, so ids still grow with time as they do in the other order.
            const std::size_t index = newestFirst ? kFills - 1 - i : i;
            page.push_back(row(index, times[index]));
        }
        out.push_back(page.dump());
    }
    return out;
}

const std::vector<std::string>& binancePages() {
    static const std::vector<std::string> bodies = [] {
        // Each venue has its own seed, and the braces of a row are evaluated left to right. Adding
        // or moving a `decimal` or `random` call therefore changes the values drawn after it.
        std::mt19937_64 random(1);
        // 1,000 rows a page gives 100 pages. Fill ids go up by one, while `i / 3` gives three
        // neighbouring fills one order: 0, 1 and 2 share the first, 3 starts the next.
        return pages(1000, [&](std::size_t i, std::int64_t t) {
            const bool sell = random() % 2;
            return json{{"buyer", !sell},
                        {"commission", decimal(random, 0.5, 8)},
                        {"commissionAsset", "USDT"},
                        {"id", 5'000'000'000 + static_cast<std::int64_t>(i)},
                        {"maker", random() % 2 == 0},
                        {"orderId", 80'000'000'000 + static_cast<std::int64_t>(i / 3)},
                        {"price", decimal(random, 70000, 1)},
                        {"qty", decimal(random, 2, 3)},
                        {"quoteQty", decimal(random, 100000, 4)},
                        {"realizedPnl", random() % 3 ? "0" : decimal(random, 300, 8)},
                        {"side", sell ? "SELL" : "BUY"},
                        {"positionSide", "BOTH"},
                        {"symbol", "BTCUSDT"},
                        {"time", t}};
        });
    }();
    return bodies;
}

// OKX serves at most 100 records a page.
constexpr std::size_t kOKXPage = 100;

const std::vector<std::string>& okxPages() {
    static const std::vector<std::string> bodies = [] {
        std::mt19937_64 random(2);
        // 100,000 fills at 100 a page make 1,000 bodies, the newest fill first.
        std::vector<std::string> rows = pages(
            kOKXPage,
            [&](std::size_t i, std::int64_t t) {
                const bool sell = random() % 2;
                return json{{"instType", "SWAP"},
                            {"instId", "BTC-USDT-SWAP"},
                            {"tradeId", std::to_string(900'000'000 + i)},
                            {"ordId", std::to_string(600'000'000'000 + i / 3)},
                            {"clOrdId", ""},
                            {"billId", std::to_string(700'000'000'000 + i)},
                            {"subType", sell ? "2" : "1"},
                            {"tag", ""},
                            {"fillPx", decimal(random, 70000, 1)},
                            {"fillSz", decimal(random, 20, 2)},
                            {"fillIdxPx", decimal(random, 70000, 1)},
                            {"fillPnl", random() % 3 ? "0" : decimal(random, 300, 8)},
                            {"fillPxVol", ""},
                            {"fillPxUsd", ""},
                            {"fillMarkVol", ""},
                            {"fillFwdPx", ""},
                            {"fillMarkPx", decimal(random, 70000, 1)},
                            {"side", sell ? "sell" : "buy"},
                            {"posSide", "net"},
                            {"execType", random() % 2 ? "M" : "T"},
                            {"feeCcy", "USDT"},
                            {"fee", "-" + decimal(random, 0.5, 8)},
                            {"ts", std::to_string(t)},
                            {"fillTime", std::to_string(t)}};
            },
            true);
        // The rows come back as bare arrays, so each is wrapped in the venue's reply object. This
        // happens once, before any timing, and the floor then parses the same wrapped text.
        for (std::string& page : rows)
            page = R"({"code":"0","msg":"","data":)" + page + "}";
        return rows;
    }();
    return bodies;
}

const std::vector<std::string>& hyperliquidPages() {
    static const std::vector<std::string> bodies = [] {
        std::mt19937_64 random(3);
        // 2,000 rows a page gives 50 bodies, oldest first, and each is served to a client of its
        // own below.
        return pages(2000, [&](std::size_t i, std::int64_t t) {
            const bool sell = random() % 2;
            return json{{"closedPnl", random() % 3 ? "0.0" : decimal(random, 300, 6)},
                        {"coin", "BTC"},
                        {"crossed", random() % 2 == 0},
                        {"dir", sell ? "Close Long" : "Open Long"},
                        {"hash", "0xa166e3fa63c25663024b03f2e0da011a00307e4017465df020210d3d432e7cb8"},
                        {"oid", 90'000'000'000 + static_cast<std::int64_t>(i / 3)},
                        {"px", decimal(random, 70000, 1)},
                        {"side", sell ? "A" : "B"},
                        {"startPosition", decimal(random, 10, 5)},
                        {"sz", decimal(random, 2, 5)},
                        {"time", t},
                        {"fee", decimal(random, 5, 6)},
                        {"feeToken", "USDC"},
                        {"tid", 800'000'000'000'000 + static_cast<std::int64_t>(i)}};
        });
    }();
    return bodies;
}

// Serves the pages in order, then empty ones.
struct PageServer {
    // Not owned, and must be set before the first call. The list has to outlive the server.
    const std::vector<std::string>* pages = nullptr;
    std::size_t next = 0;
    std::string empty = "[]";

    // The request is not looked at: replies go out purely in call order, so the list must match
    // the order in which the client asks. Once it runs out, `next` stays put and `empty` is
    // returned for each further call.
    ExchangeHttpResponse operator()(const ExchangeHttpRequest&) {
        return {200, next < pages->size() ? (*pages)[next++] : empty, {}, {}};
    }
};

// Runs `body` once per iteration and returns the mean nanoseconds. It keeps its own clock because
// the result is needed as a number here, to set one benchmark against another.
template <typename Body> double timedLoop(benchmark::State& state, Body body) {
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
    // Zero stands for no measurement, which `report` takes as a floor it cannot divide by.
    return state.iterations() ? total / static_cast<double>(state.iterations()) : 0;
}

// Written by the floor benchmarks and read by the decoding ones, so each floor is registered ahead
// of its decoder. The library may run a benchmark several times with growing iteration counts; the
// last run's mean is the one that stays.
double gBinanceFloorNs = 0;
double gOKXFloorNs = 0;
double gHyperliquidFloorNs = 0;

void parseAll(benchmark::State& state, const std::vector<std::string>& bodies, double& floorNs) {
    floorNs = timedLoop(state, [&] {
        for (const std::string& body : bodies)
            benchmark::DoNotOptimize(json::parse(body));
    });
    state.counters["fills"] = static_cast<double>(kFills);
}

// `fills` is what the client really returned, so a count other than 100,000 shows rows lost or
// doubled. `xParse` is the cost in multiples of plain parsing: 300 ms over a 200 ms floor gives
// 1.5. It is left out when the floor was filtered from the run.
void report(benchmark::State& state, double ns, double floorNs, std::size_t fills) {
    state.counters["fills"] = static_cast<double>(fills);
    if (floorNs > 0)
        state.counters["xParse"] = ns / floorNs;
}

void BM_FloorParseBinancePages(benchmark::State& state) {
    parseAll(state, binancePages(), gBinanceFloorNs);
}
BENCHMARK(BM_FloorParseBinancePages)->Unit(benchmark::kMillisecond);

// The one-row income page that names the symbol, the time reply, then the trade pages.
void BM_DecodeBinanceFills(benchmark::State& state) {
    std::vector<std::string> replies{
        R"({"serverTime":1760000000000})",
        json::array(
            {{{"symbol", "BTCUSDT"}, {"incomeType", "COMMISSION"}, {"income", "-0.1"}, {"time", kStart + 1}}})
            .dump()};
    // The pages follow the two opening replies because the server hands them out by position. The
    // copying is done before the timed loop.
    replies.insert(replies.end(), binancePages().begin(), binancePages().end());
    std::size_t fills = 0;
    const double ns = timedLoop(state, [&] {
        // Declared before the client, so it outlives the transport that refers to it. The lambda
        // captures it by reference, which keeps one `next` counter even if the function object is
        // copied. A new server each round starts again from the first reply.
        PageServer server{&replies};
        BinanceFuturesClient client;
        client.secret = "secret";
        client.transport = [&server](const ExchangeHttpRequest& r) { return server(r); };
        // One day wider than the 20-day span, so a single window covers the whole range fetched
        // below.
        client.windowMs = kSpan + 86'400'000;
        // A fixed clock at the end of the span keeps the result independent of the day the
        // benchmark is run.
        client.clock = [] { return kStart + kSpan; };
        fills = client.fetch(kStart, kStart + kSpan + 1).fills.size();
    });
    report(state, ns, gBinanceFloorNs, fills);
}
BENCHMARK(BM_DecodeBinanceFills)->Unit(benchmark::kMillisecond);

void BM_FloorParseOKXPages(benchmark::State& state) {
    parseAll(state, okxPages(), gOKXFloorNs);
}
BENCHMARK(BM_FloorParseOKXPages)->Unit(benchmark::kMillisecond);

// One walk takes at most 200 pages of the venue's 100 records, so the account is fetched as consecutive
// walks of 200 pages, each ended by the empty page that shows nothing follows.
void BM_DecodeOKXFills(benchmark::State& state) {
    const std::vector<std::string>& bodies = okxPages();
    const std::size_t perWalk = OKXSwapClient::kMaxPages;
    std::vector<std::vector<std::string>> walks;
    // Cuts 1,000 bodies into groups of `perWalk`: at 200 pages a walk that makes five. The `min`
    // keeps the last group inside the list if it is short.
    for (std::size_t first = 0; first < bodies.size(); first += perWalk)
        walks.emplace_back(bodies.begin() + std::ptrdiff_t(first),
                           bodies.begin() + std::ptrdiff_t(std::min(first + perWalk, bodies.size())));
    std::size_t fills = 0;
    const double ns = timedLoop(state, [&] {
        // The body runs once per iteration, so the sum starts again each time; otherwise the
        // reported count would grow with the iterations.
        fills = 0;
        for (const std::vector<std::string>& walk : walks) {
            // The closing page needs the venue's object around its empty list, so the server's
            // default of a bare array is replaced.
            PageServer server{&walk, 0, R"({"code":"0","msg":"","data":[]})"};
            OKXSwapClient client;
            client.transport = [&server](const ExchangeHttpRequest& r) { return server(r); };
            // The same constant the bodies were cut with, so the page size the client is told
            // agrees with the rows it receives.
            client.limit = static_cast<std::int32_t>(kOKXPage);
            // Any pause the client asks for returns at once, so the time measured is decoding and
            // not waiting.
            client.sleep = [](std::int64_t) {};
            fills += client.fetchFills(kStart, kStart + kSpan + 1).size();
        }
    });
    report(state, ns, gOKXFloorNs, fills);
}
BENCHMARK(BM_DecodeOKXFills)->Unit(benchmark::kMillisecond);

void BM_FloorParseHyperliquidPages(benchmark::State& state) {
    parseAll(state, hyperliquidPages(), gHyperliquidFloorNs);
}
BENCHMARK(BM_FloorParseHyperliquidPages)->Unit(benchmark::kMillisecond);

// One walk takes at most eight pages, so the account is fetched as consecutive windows of one page each.
void BM_DecodeHyperliquidFills(benchmark::State& state) {
    const std::vector<std::string>& bodies = hyperliquidPages();
    std::size_t fills = 0;
    const double ns = timedLoop(state, [&] {
        fills = 0;
        for (const std::string& body : bodies) {
            // The server wants a list, so the body is copied into one of a single page; after it
            // the default empty array is served. This copy and the making of a client are part of
            // the time measured, 50 times a round.
            const std::vector<std::string> one{body};
            PageServer server{&one};
            HyperliquidInfoClient client;
            client.transport = [&server](const ExchangeHttpRequest& r) { return server(r); };
            // Each window asks for the full range, though its page covers only a part of it. The
            // server ignores the request, so the 50 results add up to the whole account.
            fills += client.fetchFills(kStart, kStart + kSpan + 1).size();
        }
    });
    report(state, ns, gHyperliquidFloorNs, fills);
}
BENCHMARK(BM_DecodeHyperliquidFills)->Unit(benchmark::kMillisecond);

} // namespace

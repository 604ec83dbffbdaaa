/*
 * Runs the futures client against an in-memory venue and checks which requests it sends, what it
 * returns and how it fails. FakeBinance gives the client a transport, a clock and a sleep that
 * point back into the fake, so requests and waits are recorded and no real time passes. A fetch
 * asks for the server's time, walks the income history to learn which symbols were traded, then
 * asks for the trades symbol by symbol. That is why a test that wants fills seeds an income row as
 * well as the trades. Replies are steered through the queue, which is served first, or by swapping
 * the fake's serve function for one that falls back to a saved copy.
 */
#include "exchange/BinanceFuturesClient.h"

#include "FakeExchangeTransport.h"
#include "core/Crypto.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>

namespace norvel {
namespace {

using nlohmann::json;
using test::queryOf;
using Kind = ExchangeHttpError::Kind;

constexpr std::int64_t kDay = 86'400'000;
// The longest span of one query, in milliseconds. The fake refuses a span greater than this, so
// exactly seven days still passes.
constexpr std::int64_t kWeek = 7 * kDay;
// A fixed clock in milliseconds since the epoch. With it, whole URLs and their signatures can be
// compared as text.
constexpr std::int64_t kNow = 1'760'000'000'000;
// Not zero, so a timestamp taken straight from the local clock differs from a corrected one and
// shows up in the URL comparison.
constexpr std::int64_t kServerAhead = 1234;
constexpr const char* kSecret = "s3cret";

// Both at() and stoll() throw, so a parameter that is absent or not a number is not mistaken for
// 0.
std::int64_t param(const std::map<std::string, std::string>& q, const std::string& key) {
    return std::stoll(q.at(key));
}

// Serves the account's trades and income the way the venue does: rows with startTime <= time <= endTime
// in time order, the first `limit` of them. It refuses what the venue refuses: a bad signature, a trade
// query without a symbol, a range over seven days.
class FakeBinance {
  public:
    std::map<std::string, std::vector<json>> trades; // by symbol
    std::vector<json> income;
    // Handed out in order whatever the request is, so a test aiming at the income request has to
    // queue a time reply in front.
    std::deque<ExchangeHttpResponse> queued; // served before anything else
    // The lambda holds this, so a copied or moved fake would go on serving from the object it was
    // made from. Keep each fake where it was built.
    test::RecordingTransport http{[this](const ExchangeHttpRequest& r) { return serve(r); }, {}};

    // Builds a new client on each call. Its clock and sleep hold a pointer to this fake, so the
    // fake must outlive the client.
    BinanceFuturesClient client() {
        BinanceFuturesClient c;
        c.apiKey = "key-1";
        c.secret = kSecret;
        c.baseUrl = "https://fapi.test";
        c.transport = http.transport();
        // Reads now when the client asks, not when the client is built, so a test can move time
        // afterwards.
        c.clock = [this] { return now; };
        // Records the wait in milliseconds and returns at once, so the retry tests can compare the
        // exact waits without pausing.
        c.sleep = [this](std::int64_t ms) { sleeps.push_back(ms); };
        return c;
    }

    // Adds a complete trade row and gives it the next id. Keys in extra replace the defaults,
    // because update() overwrites keys that already exist.
    void addTrade(const std::string& symbol, std::int64_t time, json extra = json::object()) {
        json row = {{"id", ++nextID},         {"symbol", symbol},     {"side", "BUY"},
                    {"positionSide", "BOTH"}, {"price", "100"},       {"qty", "1"},
                    {"quoteQty", "100"},      {"commission", "0.04"}, {"commissionAsset", "USDT"},
                    {"realizedPnl", "0"},     {"time", time}};
        row.update(extra);
        trades[symbol].push_back(row);
    }

    // The row draws its tranId from the counter that also numbers trades. After one income row,
    // the first trade of a new fake has id 1002.
    void addIncome(const std::string& type, const std::string& symbol, std::int64_t time,
                   const char* amount) {
        income.push_back({{"symbol", symbol},
                          {"incomeType", type},
                          {"income", amount},
                          {"asset", "USDT"},
                          {"time", time},
                          {"tranId", ++nextID}});
    }

    // Returns copies in the order sent, so the result stays valid after http.requests is cleared.
    // The path alone is compared, whatever the query says.
    std::vector<ExchangeHttpRequest> requestsTo(const std::string& path) const {
        std::vector<ExchangeHttpRequest> out;
        for (const auto& r : http.requests) {
            if (test::pathOf(r.url) == path)
                out.push_back(r);
        }
        return out;
    }

    std::int64_t now = kNow;
    std::vector<std::int64_t> sleeps;

  private:
    // Answers one request, with the checks in a fixed order: a queued reply, the time request, the
    // signature, the span, and then the rows. The time request comes before the signature check
    // because the client sends it unsigned.
    ExchangeHttpResponse serve(const ExchangeHttpRequest& request) {
        if (!queued.empty()) {
            ExchangeHttpResponse r = queued.front();
            queued.pop_front();
            return r;
        }
        const std::string path = test::pathOf(request.url);
        if (path == "/fapi/v1/time")
            return test::reply({{"serverTime", now + kServerAhead}});
        const std::string query = test::queryTextOf(request.url);
        // The signature is the last parameter and covers the raw text before it, so the digest is
        // computed over that text and not over parsed parameters. The 11 below is the length of
        // "&signature=".
        const auto sig = query.rfind("&signature=");
        if (sig == std::string::npos ||
            hmacSha256Hex(kSecret, query.substr(0, sig)) != query.substr(sig + 11))
            return test::reply({{"code", -1022}, {"msg", "Signature for this request is not valid."}}, 400);
        const auto q = queryOf(request.url);
        const std::int64_t start = param(q, "startTime"), end = param(q, "endTime");
        if (end - start > kWeek)
            return test::reply({{"code", -4166}, {"msg", "range over 7 days"}}, 400);
        std::vector<json> source;
        if (path == "/fapi/v1/userTrades") {
            if (!q.count("symbol"))
                return test::reply({{"code", -1102}, {"msg", "Mandatory parameter 'symbol' was not sent"}},
                                   400);
            // A symbol without trades gets an empty list from operator[], so the client sees an
            // empty page and not an error. Working on a copy leaves the seeded order untouched by
            // the sort.
            source = trades[q.at("symbol")];
        } else {
            // A signed request to a path other than userTrades is answered as income. Without an
            // incomeType the rows of every type pass, which is what the walk for symbols needs.
            for (const json& row : income) {
                if (!q.count("incomeType") || row["incomeType"] == q.at("incomeType"))
                    source.push_back(row);
            }
        }
        // The sort must be stable: rows of one millisecond keep the order they were added in, so a
        // page that starts again at that millisecond lists the same rows first.
        std::stable_sort(source.begin(), source.end(), [](const json& a, const json& b) {
            return asInt64(a["time"]) < asInt64(b["time"]);
        });
        json page = json::array();
        for (const json& row : source) {
            const std::int64_t t = asInt64(row["time"]);
            // Both ends are inclusive, and the limit counts just the rows inside the range. A full
            // page therefore holds the earliest rows from startTime on.
            if (t >= start && t <= end && page.size() < static_cast<std::size_t>(param(q, "limit")))
                page.push_back(row);
        }
        return test::reply(page);
    }

    // Incremented before use, so the first row added, trade or income, gets 1001.
    std::int64_t nextID = 1000;
};

// Keeps order and repeats, so a comparison of ids catches a fill that is missing, doubled or out
// of place.
std::vector<std::int64_t> idsOf(const std::vector<TradingFill>& fills) {
    std::vector<std::int64_t> ids;
    for (const auto& f : fills)
        ids.push_back(f.id);
    return ids;
}

// The digests here are literals. Elsewhere the expected signature comes from hmacSha256Hex, where
// a wrong digest could agree with itself.
TEST(BinanceFuturesClientTest, SignsWithTheVenuesOwnExample) {
    EXPECT_EQ(
        BinanceFuturesClient::sign("symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&"
                                   "recvWindow=5000&timestamp=1499827319559",
                                   "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"),
        "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
    // RFC 4231, test case 2.
    EXPECT_EQ(BinanceFuturesClient::sign("what do ya want for nothing?", "Jefe"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(BinanceFuturesClientTest, EmptyWindowOrTransportSendsNothing) {
    FakeBinance venue;
    BinanceFuturesClient client = venue.client();
    // Equal bounds count as an empty window, and so do reversed ones on the next line. Not even
    // the time request goes out for them.
    EXPECT_TRUE(client.fetch(kNow - kDay, kNow - kDay).fills.empty());
    EXPECT_TRUE(client.fetchFunding(kNow, kNow - 1).empty());
    EXPECT_TRUE(venue.http.requests.empty());
    // A client without a transport returns an empty list instead of throwing.
    client.transport = nullptr;
    EXPECT_TRUE(client.fetchFills(kNow - kDay, kNow).empty());
}

TEST(BinanceFuturesClientTest, RequestsCarryTheQueryInOrderAndASignatureOverItsExactText) {
    FakeBinance venue;
    const std::int64_t from = kNow - kDay, to = kNow;
    // Without this row the client would not learn of BTCUSDT and would not ask for its trades.
    venue.addIncome("COMMISSION", "BTCUSDT", from + 10, "-0.04");
    venue.addTrade("BTCUSDT", from + 10);
    const ExchangeFetchResult result = venue.client().fetch(from, to);
    ASSERT_EQ(result.fills.size(), 1u);

    ASSERT_EQ(venue.http.requests.size(), 3u);
    const ExchangeHttpRequest& time = venue.http.requests[0];
    EXPECT_EQ(time.url, "https://fapi.test/fapi/v1/time");
    // The time request is unsigned and does not carry the API key.
    EXPECT_TRUE(time.headers.empty());

    // The timestamp is the local clock corrected by the server's offset.
    const std::string stamp = std::to_string(kNow + kServerAhead);
    // The signature depends on the order of the parameters, so the text is spelled out in full.
    // The trade query is the same text with the symbol in front.
    const std::string income = "startTime=" + std::to_string(from) + "&endTime=" + std::to_string(to) +
                               "&limit=1000&recvWindow=5000&timestamp=" + stamp;
    EXPECT_EQ(venue.http.requests[1].url,
              "https://fapi.test/fapi/v1/income?" + income + "&signature=" + hmacSha256Hex(kSecret, income));
    const std::string trades = "symbol=BTCUSDT&" + income;
    EXPECT_EQ(venue.http.requests[2].url, "https://fapi.test/fapi/v1/userTrades?" + trades +
                                              "&signature=" + hmacSha256Hex(kSecret, trades));
    for (std::size_t i = 1; i < 3; ++i) {
        const ExchangeHttpRequest& r = venue.http.requests[i];
        EXPECT_EQ(r.method, "GET");
        EXPECT_TRUE(r.body.empty());
        EXPECT_EQ(r.headers, (ExchangeHeaders{{"X-MBX-APIKEY", "key-1"}}));
    }

    // The reference named time above points into this vector, so it must not be used after the
    // clear.
    venue.http.requests.clear();
    venue.client().fetchFunding(from, to);
    // The new client asks for the server's time again, hence two requests and not one.
    ASSERT_EQ(venue.http.requests.size(), 2u);
    // rfind with position 0 matches at the very start or not at all, so this is a prefix test that
    // leaves the signature out.
    EXPECT_EQ(test::queryTextOf(venue.http.requests[1].url).rfind("incomeType=FUNDING_FEE&" + income, 0), 0u);
}

TEST(BinanceFuturesClientTest, FindsTheTradedSymbolsInOneWalkOfTheIncomeHistory) {
    FakeBinance venue;
    const std::int64_t from = kNow - 20 * kDay, to = kNow;
    venue.addIncome("COMMISSION", "BTCUSDT", from + 5 * kDay, "-0.04");
    venue.addIncome("REALIZED_PNL", "ETHUSDT", from + 15 * kDay, "12.5");
    venue.addIncome("FUNDING_FEE", "SOLUSDT", from + 1 * kDay, "-0.75");
    venue.addIncome("FUNDING_FEE", "BTCUSDT", from + 9 * kDay, "0.25");
    venue.addIncome("TRANSFER", "", from + 2 * kDay, "500");
    // XRPUSDT appears in a kickback row and nowhere else in the income, which does not mark it as
    // traded. Its trade on day 2 is therefore absent from the fills expected below.
    venue.addIncome("REFERRAL_KICKBACK", "XRPUSDT", from + 2 * kDay, "0.01");
    venue.addTrade("BTCUSDT", from + 5 * kDay);
    venue.addTrade("BTCUSDT", from + 16 * kDay);
    venue.addTrade("ETHUSDT", from + 15 * kDay);
    // Lies in the first window, while the income row that reveals ETHUSDT lies in the third. It is
    // found because a symbol is asked for over the whole range and not just the window that named
    // it.
    venue.addTrade("ETHUSDT", from + 3 * kDay);
    venue.addTrade("XRPUSDT", from + 2 * kDay);

    const ExchangeFetchResult result = venue.client().fetch(from, to);

    // Three 7-day windows of the income history, then the same windows for each symbol found.
    EXPECT_EQ(venue.requestsTo("/fapi/v1/time").size(), 1u);
    EXPECT_EQ(venue.requestsTo("/fapi/v1/income").size(), 3u);
    std::map<std::string, int> perSymbol;
    for (const auto& r : venue.requestsTo("/fapi/v1/userTrades"))
        ++perSymbol[queryOf(r.url).at("symbol")];
    // SOLUSDT has funding and no trades, yet it is asked for too: a funding row is enough to name
    // a symbol. The transfer's empty symbol adds no query.
    EXPECT_EQ(perSymbol, (std::map<std::string, int>{{"BTCUSDT", 3}, {"ETHUSDT", 3}, {"SOLUSDT", 3}}));

    // Merged in time order across symbols.
    std::vector<std::int64_t> times;
    for (const auto& f : result.fills)
        times.push_back(f.time - from);
    EXPECT_EQ(times, (std::vector<std::int64_t>{3 * kDay, 5 * kDay, 15 * kDay, 16 * kDay}));
    EXPECT_EQ(result.funding, (std::vector<FundingEvent>{{"SOLUSDT", -0.75, from + kDay},
                                                         {"BTCUSDT", 0.25, from + 9 * kDay}}));
    EXPECT_FALSE(result.fundingError);
    EXPECT_FALSE(result.unavailableBefore);
    EXPECT_EQ(venue.client().fetchFills(from, to), result.fills);
}

TEST(BinanceFuturesClientTest, WindowsAreSevenDaysClosedAndTheLastEndsAtTheWindowEnd) {
    FakeBinance venue;
    const std::int64_t from = kNow - 15 * kDay;
    venue.client().fetchFunding(from, kNow);
    std::vector<std::pair<std::int64_t, std::int64_t>> windows;
    for (const auto& r : venue.requestsTo("/fapi/v1/income")) {
        const auto q = queryOf(r.url);
        windows.emplace_back(param(q, "startTime") - from, param(q, "endTime") - from);
    }
    // Since both ends are inclusive, the next window starts one millisecond after the last end:
    // sharing that millisecond would list its rows twice, and starting later would lose rows. The
    // third would run to 21 days and 2 ms but is cut at day 15.
    EXPECT_EQ(windows, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                           {0, kWeek}, {kWeek + 1, 2 * kWeek + 1}, {2 * kWeek + 2, 15 * kDay}}));

    // A window of exactly seven days is one request.
    venue.http.requests.clear();
    venue.client().fetchFunding(kNow - kWeek, kNow);
    EXPECT_EQ(venue.requestsTo("/fapi/v1/income").size(), 1u);
}

TEST(BinanceFuturesClientTest, PagesRestartAtTheLastMillisecondSeenSoNoFillIsSkipped) {
    FakeBinance venue;
    const std::int64_t t = kNow - kDay;
    venue.addIncome("COMMISSION", "BTCUSDT", t, "-0.04");
    // Three fills share one millisecond, then four the next: more than a page of 4 can hold at a boundary.
    for (const std::int64_t offset : {1, 2, 3, 3, 3, 4, 4, 4, 5})
        venue.addTrade("BTCUSDT", t + offset);
    BinanceFuturesClient client = venue.client();
    // A small page makes the client restart inside groups of fills that share a millisecond.
    client.limit = 4;
    const std::vector<TradingFill> fills = client.fetch(t, kNow).fills;

    // The income row took id 1001, so the nine trades run from 1002 to 1010. Rows repeated by a
    // restarted page are dropped.
    EXPECT_EQ(idsOf(fills),
              (std::vector<std::int64_t>{1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010}));
    std::vector<std::int64_t> starts;
    for (const auto& r : venue.requestsTo("/fapi/v1/userTrades"))
        starts.push_back(param(queryOf(r.url), "startTime") - t);
    // The pages hold offsets 1 2 3 3, then 3 3 3 4, then 4 4 4 5, then 5. A full page restarts at
    // its last offset, and the last page has one row, fewer than the limit, which ends the walk.
    EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 3, 4, 5}));
}

TEST(BinanceFuturesClientTest, AFullPageThatCannotMoveTheCursorIsAnError) {
    FakeBinance venue;
    const std::int64_t t = kNow - kDay;
    venue.addIncome("COMMISSION", "BTCUSDT", t, "-0.04");
    // With pages of three, the first holds 1 2 2 and the second, from offset 2, holds 2 2 2. It is
    // full and ends where it began, so the client cannot tell whether more rows share that
    // millisecond.
    for (const std::int64_t offset : {1, 2, 2, 2})
        venue.addTrade("BTCUSDT", t + offset);
    BinanceFuturesClient client = venue.client();
    client.limit = 3;
    try {
        client.fetch(t, kNow);
        FAIL() << "did not throw";
    } catch (const ExchangeHttpError& e) {
        EXPECT_EQ(e.kind, Kind::WindowTruncated);
        EXPECT_STREQ(e.what(), "window truncated");
    }
    EXPECT_EQ(venue.requestsTo("/fapi/v1/userTrades").size(), 2u);
}

// Pages of two rows: each brings the row it starts at again and one new row, so the cap of full pages
// holds 201 rows. A window of exactly that many is whole; the request after the cap only shows that
// nothing follows.
TEST(BinanceFuturesClientTest, ThePageCapOfAWindowIsAnErrorNotASilentCut) {
    // Page n holds rows n-1 and n, counted from 0. With 200 rows, request 200 gets one row and
    // ends the walk. With 201, page 200 is full and request 201 gets a single row. With 202,
    // request 201 is full again, which is one full page too many.
    const struct {
        int rows;
        bool whole;
        std::size_t requests;
    } cases[] = {{200, true, 200}, {201, true, 201}, {202, false, 201}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        FakeBinance venue;
        const std::int64_t t = kNow - kDay;
        // One row per millisecond lets the cursor move on every page, so a truncation error here
        // can come from the cap and not from a stuck cursor.
        for (int i = 0; i < c.rows; ++i)
            venue.addIncome("FUNDING_FEE", "BTCUSDT", t + i, "0.1");
        BinanceFuturesClient client = venue.client();
        client.limit = 2;
        if (c.whole) {
            std::size_t fetched = 0;
            EXPECT_NO_THROW(fetched = client.fetchFunding(t, kNow).size());
            EXPECT_EQ(fetched, std::size_t(c.rows));
        } else {
            try {
                client.fetchFunding(t, kNow);
                // ADD_FAILURE records the failure and carries on, so the request count is still
                // checked and the remaining cases still run. FAIL would leave the test at once.
                ADD_FAILURE() << "did not throw";
            } catch (const ExchangeHttpError& e) {
                EXPECT_EQ(e.kind, Kind::WindowTruncated);
            }
        }
        EXPECT_EQ(venue.requestsTo("/fapi/v1/income").size(), c.requests);
    }
}

TEST(BinanceFuturesClientTest, HistoryOlderThanTheVenueKeepsIsReportedAsUnavailable) {
    FakeBinance venue;
    // The limit is counted back from the client's own clock, not from the server's time, which is
    // 1234 ms ahead here. A window that is too old can so be recognised without sending a request.
    const std::int64_t kept = kNow - BinanceFuturesClient::kIncomeHistoryMs;
    venue.addIncome("COMMISSION", "BTCUSDT", kept + 1, "-0.04");
    venue.addTrade("BTCUSDT", kept + 1);
    const ExchangeFetchResult result = venue.client().fetch(kNow - 365 * kDay, kNow);
    EXPECT_EQ(result.unavailableBefore, kept);
    EXPECT_EQ(result.fills.size(), 1u);
    // The start is moved up to the kept boundary, so the first request does not begin 365 days
    // back.
    EXPECT_EQ(param(queryOf(venue.requestsTo("/fapi/v1/income").front().url), "startTime"), kept);
    EXPECT_EQ(param(queryOf(venue.requestsTo("/fapi/v1/userTrades").front().url), "startTime"), kept);

    // A window wholly before what is kept asks for nothing.
    venue.http.requests.clear();
    const ExchangeFetchResult old = venue.client().fetch(kept - 10 * kDay, kept - kDay);
    EXPECT_EQ(old.unavailableBefore, kept);
    EXPECT_TRUE(venue.http.requests.empty());

    // The boundary itself still counts as kept, so a window starting exactly there reports nothing
    // as unavailable.
    EXPECT_FALSE(venue.client().fetch(kept, kNow).unavailableBefore);
}

TEST(BinanceFuturesClientTest, RateLimitsAreWaitedOutAsTheVenueAsksWithinLimits) {
    // Builds a refusal. A null retryAfter leaves the header out altogether, which is a different
    // case from a header that cannot be read.
    const auto limited = [](std::int32_t status, const char* retryAfter) {
        ExchangeHeaders headers;
        if (retryAfter)
            headers.emplace_back("Retry-After", retryAfter);
        return test::rawReply(status, R"({"code":-1003,"msg":"Too many requests"})", headers);
    };
    {
        FakeBinance venue;
        const std::int64_t t = kNow - kDay;
        venue.addIncome("FUNDING_FEE", "BTCUSDT", t + 1, "0.1");
        // The first reply goes to the time request and the two refusals to the income request. The
        // third income request finds the queue empty and is answered from the seeded rows.
        venue.queued = {test::reply({{"serverTime", kNow}}), limited(429, "2"), limited(418, "1")};
        BinanceFuturesClient client = venue.client();
        client.clock = [&venue] { return venue.now++; }; // each request reads a later clock
        EXPECT_EQ(client.fetchFunding(t, kNow).size(), 1u);
        // Retry-After is in seconds and the sleeps are in milliseconds, so "2" and "1" become 2000
        // and 1000.
        EXPECT_EQ(venue.sleeps, (std::vector<std::int64_t>{2000, 1000}));
        const auto income = venue.requestsTo("/fapi/v1/income");
        ASSERT_EQ(income.size(), 3u);
        // A retry is stamped and signed anew. Sending the first URL again would repeat its
        // timestamp.
        EXPECT_NE(queryOf(income[0].url).at("timestamp"), queryOf(income[2].url).at("timestamp"));
    }
    struct Case {
        std::deque<ExchangeHttpResponse> replies;
        std::vector<std::int64_t> sleeps;
    };
    // No header, a wait of 120 seconds and a header that is not a number each fail at once without
    // a sleep. Refusals of one second are waited out three times, and the fourth ends the fetch.
    const Case failing[] = {
        {{limited(429, nullptr)}, {}},
        {{limited(418, "120")}, {}},
        {{limited(429, "soon")}, {}},
        {{limited(429, "1"), limited(429, "1"), limited(429, "1"), limited(429, "1")}, {1000, 1000, 1000}},
    };
    for (const Case& c : failing) {
        FakeBinance venue;
        venue.queued = {test::reply({{"serverTime", kNow}})};
        venue.queued.insert(venue.queued.end(), c.replies.begin(), c.replies.end());
        try {
            venue.client().fetchFunding(kNow - kDay, kNow);
            ADD_FAILURE() << "did not throw";
        } catch (const ExchangeHttpError& e) {
            EXPECT_EQ(e.kind, Kind::RateLimited);
            EXPECT_STREQ(e.what(), "Too many requests");
        }
        EXPECT_EQ(venue.sleeps, c.sleeps);
    }
}

TEST(BinanceFuturesClientTest, FailuresKeepTheirClass) {
    // onTimeRequest says that the response meets the time request. Otherwise a good time reply is
    // queued before it, so that it reaches the income request. A null message leaves the text
    // unchecked.
    struct Case {
        ExchangeHttpResponse response;
        bool onTimeRequest;
        Kind kind;
        const char* message;
    };
    // Status 0 stands for a request that got no HTTP answer, and its message comes from the error
    // text, not from the body. The last two rows show that a reply can be a bad response without
    // an HTTP error.
    const Case cases[] = {
        {{0, "ignored", "Connection refused", {}}, true, Kind::Network, "Connection refused"},
        {test::reply({{"code", -2015}, {"msg", "Invalid API-key"}}, 401), false, Kind::InvalidCredentials,
         "Invalid API-key"},
        {test::reply({{"code", -1021}, {"msg", "Timestamp ahead"}}, 400), false, Kind::ClockSkew,
         "Timestamp ahead"},
        {test::rawReply(200, "{oops"), true, Kind::BadResponse, nullptr},
        {test::reply({{"rows", json::array()}}), false, Kind::BadResponse, "binance income not array"},
    };
    for (const Case& c : cases) {
        FakeBinance venue;
        if (!c.onTimeRequest)
            venue.queued.push_back(test::reply({{"serverTime", kNow}}));
        venue.queued.push_back(c.response);
        try {
            venue.client().fetch(kNow - kDay, kNow);
            ADD_FAILURE() << "did not throw";
        } catch (const ExchangeHttpError& e) {
            EXPECT_EQ(e.kind, c.kind);
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
    }

    // The trade list's own shape message.
    FakeBinance venue;
    venue.addIncome("COMMISSION", "BTCUSDT", kNow - 10, "-0.04");
    BinanceFuturesClient client = venue.client();
    // A copy of the fake's own function. The replacements call this copy, since calling
    // venue.http.serve from inside them would recurse without end.
    auto serve = venue.http.serve;
    // The client already exists at this point, so the swap relies on the transport looking up
    // serve at each request.
    venue.http.serve = [&](const ExchangeHttpRequest& r) {
        return test::pathOf(r.url) == "/fapi/v1/userTrades" ? test::reply(json::object()) : serve(r);
    };
    try {
        client.fetch(kNow - kDay, kNow);
        ADD_FAILURE() << "did not throw";
    } catch (const ExchangeHttpError& e) {
        EXPECT_STREQ(e.what(), "binance trades not array");
    }
    // A row that is not an object is a reply of the wrong shape.
    venue.http.serve = [&](const ExchangeHttpRequest& r) {
        return test::pathOf(r.url) == "/fapi/v1/income" ? test::reply(json::array({1})) : serve(r);
    };
    try {
        client.fetch(kNow - kDay, kNow);
        ADD_FAILURE() << "did not throw";
    } catch (const ExchangeHttpError& e) {
        EXPECT_EQ(e.kind, ExchangeHttpError::Kind::BadResponse);
        EXPECT_STREQ(e.what(), "record is number, not an object");
    }
}

// Only rows of the venue's documented shape count. A time reply without the server's time, or a row
// missing what a fill (or the walk) needs, makes the reply a bad response: no fill of zeros, no request
// signed for the start of the epoch, and nothing of the fetch returned.
TEST(BinanceFuturesClientTest, AReplyNotOfTheVenuesShapeIsABadResponse) {
    // A trade row with one key removed. Position side, quote quantity and commission asset are
    // left out from the start; the expected messages name the removed key, so those three are not
    // what gets the row refused.
    const auto tradeWithout = [](const char* key) {
        json row = {{"id", 7},    {"symbol", "BTCUSDT"}, {"side", "BUY"},      {"price", "100"},
                    {"qty", "1"}, {"commission", "0.1"}, {"realizedPnl", "0"}, {"time", kNow - 10}};
        row.erase(key);
        return json::array({row});
    };
    // Puts the time back first and sets the key under test last, so the given value wins even when
    // that key is the time.
    const auto tradeWith = [&](const char* key, json value) {
        json rows = tradeWithout("time");
        rows[0]["time"] = kNow - 10;
        rows[0][key] = std::move(value);
        return rows;
    };
    // The values index the paths array in the loop below, so both must keep the same order.
    enum Endpoint { time, income, trades };
    const struct {
        const char* name;
        Endpoint endpoint;
        json reply;
        // Null where a row lacks several fields at once, so the test does not settle which of them
        // is named first.
        const char* message;
    } cases[] = {
        {"a time reply without serverTime", time, json::object(),
         R"(binance time reply without a usable "serverTime")"},
        {"a serverTime of null",
         time,
         {{"serverTime", nullptr}},
         R"(binance time reply without a usable "serverTime")"},
        {"a serverTime of 0",
         time,
         {{"serverTime", 0}},
         R"(binance time reply without a usable "serverTime")"},
        {"a time reply that is a list", time, json::array(), "record is array, not an object"},
        {"an empty income row", income, json::array({json::object()}), nullptr},
        {"a commission row without its symbol", income,
         json::array({{{"incomeType", "COMMISSION"}, {"income", "-0.1"}, {"time", kNow - 10}}}),
         R"(binance income without a usable "symbol")"},
        {"a funding row without its amount", income,
         json::array({{{"incomeType", "FUNDING_FEE"}, {"symbol", "BTCUSDT"}, {"time", kNow - 10}}}),
         R"(binance income without a usable "income")"},
        {"an empty trade row", trades, json::array({json::object()}), nullptr},
        {"no id", trades, tradeWithout("id"), R"(binance trade without a usable "id")"},
        {"an id of 0", trades, tradeWith("id", 0), R"(binance trade without a usable "id")"},
        {"no symbol", trades, tradeWithout("symbol"), R"(binance trade without a usable "symbol")"},
        {"no side", trades, tradeWithout("side"), R"(binance trade without a usable "side")"},
        {"an empty side", trades, tradeWith("side", ""), R"(binance trade without a usable "side")"},
        {"no quantity", trades, tradeWithout("qty"), R"(binance trade without a usable "qty")"},
        {"a price of null", trades, tradeWith("price", nullptr), R"(binance trade without a usable "price")"},
        {"no time", trades, tradeWithout("time"), R"(binance trade without a usable "time")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBinance venue;
        // Good rows for the endpoints that are not replaced. The trade cases need this income row,
        // or the fetch would end before any trade request.
        venue.addIncome("COMMISSION", "BTCUSDT", kNow - 20, "-0.04");
        venue.addTrade("BTCUSDT", kNow - 20);
        auto serve = venue.http.serve;
        const char* paths[] = {"/fapi/v1/time", "/fapi/v1/income", "/fapi/v1/userTrades"};
        venue.http.serve = [&](const ExchangeHttpRequest& r) {
            return test::pathOf(r.url) == paths[c.endpoint] ? test::reply(c.reply) : serve(r);
        };
        try {
            const ExchangeFetchResult result = venue.client().fetch(kNow - kDay, kNow);
            ADD_FAILURE() << "returned " << result.fills.size() << " fills";
        } catch (const ExchangeHttpError& e) {
            EXPECT_EQ(e.kind, Kind::BadResponse);
            EXPECT_EQ(e.httpStatus, 0);
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
        // A bad time reply has to stop the fetch before anything is signed, so the time request
        // stays the only one.
        if (c.endpoint == time) {
            EXPECT_EQ(venue.http.requests.size(), 1u);
        }
    }
}

// A trade the venue lists again, on a later page and however its row is written, is one fill: the trade
// id is the venue's own within a symbol.
TEST(BinanceFuturesClientTest, AFillListedAgainIsTakenOnce) {
    const auto trade = [](std::int64_t id, std::int64_t time, json extra = json::object()) {
        json row = {{"id", id},       {"symbol", "BTCUSDT"}, {"side", "BUY"},       {"positionSide", "BOTH"},
                    {"price", "100"}, {"qty", "1"},          {"commission", "0.1"}, {"realizedPnl", "0"},
                    {"time", time}};
        row.update(extra);
        return row;
    };
    const std::int64_t t = kNow - kDay;
    // With a limit of 3 the first two pages are full and the third, with two rows, ends the walk.
    // The eight rows hold five different ids.
    const json pages[] = {
        json::array({trade(1, t + 1), trade(2, t + 2), trade(3, t + 3)}),
        // Starting again at the last millisecond: trade 3 comes back written otherwise, and trade 1,
        // from before the cursor, with its id as text.
        json::array({trade(3, t + 3, {{"qty", 1.0}}), trade(1, t + 1, {{"id", "1"}}), trade(4, t + 4)}),
        json::array({trade(4, t + 4), trade(5, t + 5)}),
    };
    FakeBinance venue;
    venue.addIncome("COMMISSION", "BTCUSDT", t + 1, "-0.04");
    auto serve = venue.http.serve;
    int tradePages = 0;
    venue.http.serve = [&](const ExchangeHttpRequest& r) {
        // There are three pages to index, so a fourth trade request would run past the array. The
        // count at the end pins it to three.
        return test::pathOf(r.url) == "/fapi/v1/userTrades" ? test::reply(pages[tradePages++]) : serve(r);
    };
    BinanceFuturesClient client = venue.client();
    client.limit = 3;
    const std::vector<TradingFill> fills = client.fetch(t, kNow).fills;
    EXPECT_EQ(idsOf(fills), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    double qty = 0;
    for (const auto& f : fills)
        qty += f.qty;
    // Every row has quantity 1, so the sum would be 8 if repeated rows were counted.
    EXPECT_EQ(qty, 5);
    EXPECT_EQ(tradePages, 3);
}

TEST(BinanceFuturesClientTest, SymbolsFromTheVenueCannotAddQueryParameters) {
    FakeBinance venue;
    // Unescaped, this symbol would split into symbol=BTC and a limit of 1. Escaping "&" and "="
    // keeps it one value.
    venue.addIncome("COMMISSION", "BTC&limit=1", kNow - 10, "-0.04");
    venue.addIncome("COMMISSION", "币安人生USDT", kNow - 10, "-0.04");
    venue.client().fetch(kNow - kDay, kNow);
    std::vector<std::string> queries;
    for (const auto& r : venue.requestsTo("/fapi/v1/userTrades"))
        queries.push_back(test::queryTextOf(r.url).substr(0, test::queryTextOf(r.url).find("&startTime")));
    // The four Chinese characters take three UTF-8 bytes each, so they become twelve escapes,
    // while the plain letters stay as they are.
    EXPECT_EQ(queries, (std::vector<std::string>{"symbol=BTC%26limit%3D1",
                                                 "symbol=%E5%B8%81%E5%AE%89%E4%BA%BA%E7%94%9FUSDT"}));
}

TEST(BinanceFuturesClientTest, MapsTheVenuesRows) {
    std::ifstream file(std::string(NORVEL_TEST_DATA_DIR) + "/exchange/binance-user-trades.json");
    std::stringstream text;
    text << file.rdbuf();
    FakeBinance venue;
    venue.addIncome("COMMISSION", "BTCUSDT", kNow - 10, "-0.04");
    // The rows go in directly and not through addTrade, which would fill in defaults and hide
    // fields that are missing or oddly typed. Their times have to fall within the day before kNow,
    // so the data and that constant change together.
    for (const json& row : json::parse(text.str()))
        venue.trades["BTCUSDT"].push_back(row);
    const std::vector<TradingFill> fills = venue.client().fetchFills(kNow - kDay, kNow);
    ASSERT_EQ(fills.size(), 5u);

    // Hedge mode: selling on the LONG side reduces a long position, so the effect is Close. The
    // quote quantity equals price times quantity, 7819.01 * 0.002 = 15.63802.
    TradingFill hedgeClose;
    hedgeClose.id = 698759;
    hedgeClose.symbol = "BTCUSDT";
    hedgeClose.side = "SELL";
    hedgeClose.positionSide = "LONG";
    hedgeClose.price = 7819.01;
    hedgeClose.qty = 0.002;
    hedgeClose.quoteQty = 15.63802;
    hedgeClose.commission = -0.007819;
    hedgeClose.commissionAsset = "USDT";
    hedgeClose.realizedPnl = -0.91539999;
    hedgeClose.effect = TradingFill::Effect::Close;
    hedgeClose.time = kNow - 5000;
    EXPECT_EQ(fills[0], hedgeClose);

    // Missing, empty or non-text position sides read as one-way; numbers and ids may come as text or not.
    for (std::size_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fills[i].id, 698759 + static_cast<std::int64_t>(i));
        EXPECT_EQ(fills[i].positionSide, "BOTH");
        EXPECT_EQ(fills[i].commission, -0.5);
        EXPECT_EQ(fills[i].price, 100.5);
        EXPECT_EQ(fills[i].time, kNow - 5000 + 1000 * static_cast<std::int64_t>(i));
    }
    // In one-way mode the side alone does not tell whether a fill opens or closes a position, so
    // the effect can stay Unknown.
    EXPECT_EQ(fills[1].effect, TradingFill::Effect::Unknown);
    EXPECT_EQ(fills[2].effect, TradingFill::Effect::Close); // one-way with booked profit
    EXPECT_EQ(fills[3].commissionAsset, "BNB");
    // A free fill is +0, never a negative zero.
    EXPECT_EQ(fills[4].commission, 0.0);
    // Needed beside the comparison above, because -0.0 == 0.0 is true and would let a negative
    // zero pass.
    EXPECT_FALSE(std::signbit(fills[4].commission));
}

} // namespace
} // namespace norvel

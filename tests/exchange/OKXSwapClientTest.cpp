/*
 * Drives OKXSwapClient against canned or simulated venue replies and checks the requests it signs,
 * the fills and funding it maps, and the errors it throws. The transport, clock and sleep of a
 * client are callables supplied by the test, so the pauses it takes cost no real time. Fixture
 * freezes the clock and records the pauses, while PacedVenue lets the pauses move its clock, which
 * is what makes rate limits testable. Replies are built with record() and wrapped with envelope();
 * many tests pick the reply by the number of requests recorded so far, so their expectations
 * depend on the order in which the client asks.
 */
#include "exchange/OKXSwapClient.h"

#include "FakeExchangeTransport.h"
#include "core/Crypto.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace norvel {
namespace {

using nlohmann::json;
using Kind = ExchangeHttpError::Kind;
using test::queryOf;

constexpr std::int64_t kOkxDay = 86'400'000;
// The odd 123 ms at the end keep the millisecond part visible in signed timestamps: this instant
// reads 2023-11-14T22:13:20.123Z.
constexpr std::int64_t kOkxNow = 1'700'000'000'123;
constexpr const char* kOkxSecret = "okx-secret";

// The code must be text: "0" means success, while a numeric 0 is refused as a reply without a
// code, as the bad-response cases below show.
json envelope(json data) {
    return {{"code", "0"}, {"msg", ""}, {"data", std::move(data)}};
}

// A braced list of one record converts to json as an array under g++ and as that record under clang:
// a list of records is taken as such.
json envelope(std::initializer_list<json> records) {
    json list = json::array();
    for (const json& r : records)
        list.push_back(r);
    // The argument is one json value here, not a braced list, so this resolves to the overload
    // above and does not call itself again.
    return envelope(std::move(list));
}

// A valid one-contract buy in the venue's own spelling, where numbers and times travel as text.
// The trade id and the bill id share one number by default, so a test that must tell them apart
// overrides one of them through extra.
json record(std::int64_t ts, std::int64_t billId, json extra = json::object()) {
    json r = {{"instId", "BTC-USDT-SWAP"},
              {"tradeId", std::to_string(billId)},
              {"billId", std::to_string(billId)},
              {"side", "buy"},
              {"posSide", "net"},
              {"fillPx", "42000"},
              {"fillSz", "1"},
              {"fee", "-0.1"},
              {"feeCcy", "USDT"},
              {"fillPnl", "0"},
              {"subType", "1"},
              {"ts", std::to_string(ts)}};
    // Keys in extra replace the defaults or are added. A field can thus be blanked, as with
    // {"billId", ""}, but not removed; tests that need a field gone erase it from the result.
    r.update(extra);
    return r;
}

// The clients made here write their pauses into this object through a captured pointer, so the
// fixture has to stay in place for as long as a client is in use.
struct Fixture {
    test::RecordingTransport http;
    std::vector<std::int64_t> sleeps;

    OKXSwapClient client() {
        OKXSwapClient c;
        c.apiKey = "okx-key";
        c.secret = kOkxSecret;
        c.passphrase = "pass phrase";
        c.baseUrl = "https://okx.test";
        c.transport = http.transport();
        // A frozen clock gives the requests of a test one and the same timestamp, so the expected
        // signatures can be computed in advance.
        c.clock = [] { return kOkxNow; };
        // Pauses are recorded and return at once. A test can then check how long the client meant
        // to wait without waiting.
        c.sleep = [this](std::int64_t ms) { sleeps.push_back(ms); };
        return c;
    }
};

TEST(OKXSwapClientTest, TimestampText) {
    // Covers the current era, the epoch, a leap day and a time before 1970. The last needs
    // rounding down, not towards zero: -1 ms is second -1 plus 999 ms, which gives 23:59:59.999 of
    // the day before. The 7 ms of the leap-day case check the padding to three digits.
    EXPECT_EQ(OKXSwapClient::timestampString(1700000000123), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(OKXSwapClient::timestampString(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(OKXSwapClient::timestampString(951782400007), "2000-02-29T00:00:00.007Z");
    EXPECT_EQ(OKXSwapClient::timestampString(-1), "1969-12-31T23:59:59.999Z");
}

TEST(OKXSwapClientTest, SymbolTable) {
    // The dashes go, and a last part of exactly SWAP or FUTURES goes with them: "BTC-USD-FUTURES"
    // gives BTCUSD. The match is case-sensitive, so "swap" stays; a delivery date such as 250328
    // stays; and a lone "SWAP" is kept, since nothing would remain without it. Empty parts vanish,
    // so "BTC--SWAP" gives BTC.
    const std::pair<const char*, const char*> cases[] = {
        {"BTC-USDT-SWAP", "BTCUSDT"},
        {"ETH-USD-SWAP", "ETHUSD"},
        {"BTC-USDT-250328", "BTCUSDT250328"},
        {"BTC-SWAP", "BTC"},
        {"SWAP", "SWAP"},
        {"BTC-USDT-swap", "BTCUSDTswap"},
        {"BTC-USD-FUTURES", "BTCUSD"},
        {"-BTC", "BTC"},
        {"BTC-", "BTC"},
        {"BTC--SWAP", "BTC"},
        {"", ""},
        {"-", ""},
    };
    for (const auto& [instID, symbol] : cases)
        EXPECT_EQ(OKXSwapClient::symbolFromInstID(instID), symbol) << instID;
}

TEST(OKXSwapClientTest, SignsWithBase64HmacSha256) {
    // RFC 4231, test cases 1 and 2.
    EXPECT_EQ(OKXSwapClient::sign("Hi There", std::string(20, '\x0b')),
              "sDRMYdjbOFNcqK/OrwvxK4gdwgDJgz2nJuk3bC4yz/c=");
    EXPECT_EQ(OKXSwapClient::sign("what do ya want for nothing?", "Jefe"),
              "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
}

TEST(OKXSwapClientTest, SignedRequestsWalkBackWithTheBillCursorAndPause) {
    Fixture f;
    // The records sit just inside and just outside both ends of this window. Bill 900 at to + 5
    // and bill 895 at from - 1 are dropped, while bill 896 at exactly from is kept.
    const std::int64_t from = kOkxNow - kOkxDay, to = kOkxNow;
    // Newest first: a full page, then one that reaches back past the window's start.
    const json pages[] = {
        envelope({record(to + 5, 900), record(to - 10, 899), record(to - 20, 898)}),
        envelope({record(from + 1, 897), record(from, 896), record(from - 1, 895)}),
    };
    // The request is already recorded when serve runs, so the first call sees a size of 1 and
    // takes pages[0].
    f.http.serve = [&](const ExchangeHttpRequest&) { return test::reply(pages[f.http.requests.size() - 1]); };
    OKXSwapClient client = f.client();
    // Three equals the length of both pages, so both count as full. The second one ends the walk
    // because its last record is older than the window's start, not because it is short.
    client.limit = 3;
    const std::vector<TradingFill> fills = client.fetchFills(from, to);

    std::vector<std::int64_t> ids;
    for (const auto& fill : fills)
        ids.push_back(fill.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{899, 898, 897, 896}));
    // One pause for two requests: it falls between the pages, not before the first or after the
    // last.
    EXPECT_EQ(f.sleeps, (std::vector<std::int64_t>{220}));

    // Asserted, not just expected, because the loop below indexes both requests.
    ASSERT_EQ(f.http.requests.size(), 2u);
    const std::string query =
        "instType=SWAP&begin=" + std::to_string(from) + "&end=" + std::to_string(to) + "&limit=3";
    // The cursor of the second request is the bill id of the last record on the first page, 898.
    // The begin and end times stay the same on both pages.
    const std::string paths[] = {"/api/v5/trade/fills-history?" + query,
                                 "/api/v5/trade/fills-history?" + query + "&after=898"};
    for (std::size_t i = 0; i < 2; ++i) {
        const ExchangeHttpRequest& r = f.http.requests[i];
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.url, "https://okx.test" + paths[i]);
        EXPECT_TRUE(r.body.empty());
        const std::string stamp = "2023-11-14T22:13:20.123Z";
        // The signed text is timestamp, method and path with its query, so the second signature
        // also covers the cursor. The signature's timestamp has to equal the one sent in the
        // header. Comparing the headers as a whole also catches an extra or missing one.
        EXPECT_EQ(r.headers,
                  (ExchangeHeaders{{"OK-ACCESS-KEY", "okx-key"},
                                   {"OK-ACCESS-SIGN", hmacSha256Base64(kOkxSecret, stamp + "GET" + paths[i])},
                                   {"OK-ACCESS-TIMESTAMP", stamp},
                                   {"OK-ACCESS-PASSPHRASE", "pass phrase"}}));
    }

    // Funding reads the bill archive with the funding-fee type.
    f.http.requests.clear();
    f.http.serve = [](const ExchangeHttpRequest&) { return test::reply(envelope(json::array())); };
    EXPECT_TRUE(client.fetchFunding(from, to).empty());
    ASSERT_EQ(f.http.requests.size(), 1u);
    EXPECT_EQ(test::pathOf(f.http.requests[0].url), "/api/v5/account/bills-archive");
    // A first page carries no "after" parameter, as there is no cursor yet.
    EXPECT_EQ(test::parameterNames(f.http.requests[0].url),
              (std::vector<std::string>{"instType", "type", "begin", "end", "limit"}));
    EXPECT_EQ(queryOf(f.http.requests[0].url).at("type"), "8");
}

TEST(OKXSwapClientTest, AShortPageEndsTheWalk) {
    // One record against a limit of two, and no record at all: both pages are short, so the client
    // asks once and has no reason to pause.
    for (const json& reply : {envelope({record(kOkxNow - 5, 10)}), envelope(json::array())}) {
        Fixture f;
        f.http.serve = [&](const ExchangeHttpRequest&) { return test::reply(reply); };
        OKXSwapClient client = f.client();
        client.limit = 2;
        client.fetchFills(kOkxNow - kOkxDay, kOkxNow);
        EXPECT_EQ(f.http.requests.size(), 1u);
        EXPECT_TRUE(f.sleeps.empty());
    }
}

// Only the venue's documented envelope and records are an answer. Anything else is a reply of the wrong
// shape: never "no trades", never a fill of zeros, and nothing of the walk is returned.
TEST(OKXSwapClientTest, AReplyNotOfTheVenuesShapeIsABadResponse) {
    const auto without = [](const char* key) {
        json r = record(kOkxNow - 5, 10);
        r.erase(key);
        return envelope({r});
    };
    const auto with = [](const char* key, json value) {
        return envelope({record(kOkxNow - 5, 10, {{key, std::move(value)}})});
    };
    // Both ids are blanked because one is enough: with an empty trade id alone, the bill id
    // identifies the fill, as other tests here rely on.
    json noIds = record(kOkxNow - 5, 10, {{"tradeId", ""}, {"billId", ""}});
    const struct {
        const char* name;
        json reply;
        // Null accepts whatever text is thrown. The empty record lacks several required fields,
        // and the test does not pin down which of them is named first.
        const char* message;
    } cases[] = {
        {"success without data", {{"code", "0"}, {"msg", ""}}, "okx reply without data"},
        {"success with data null", {{"code", "0"}, {"msg", ""}, {"data", nullptr}}, "okx data not array"},
        {"a numeric code", {{"code", 0}, {"msg", ""}, {"data", json::array()}}, "okx reply without a code"},
        {"no code", {{"msg", ""}, {"data", json::array()}}, "okx reply without a code"},
        {"an empty record", envelope({json::object()}), nullptr},
        {"no instrument", without("instId"), R"(okx fill without a usable "instId")"},
        {"an empty instrument", with("instId", ""), R"(okx fill without a usable "instId")"},
        {"no side", without("side"), R"(okx fill without a usable "side")"},
        {"a side that is a number", with("side", 1), R"(okx fill without a usable "side")"},
        {"no size", without("fillSz"), R"(okx fill without a usable "fillSz")"},
        {"a size of null", with("fillSz", nullptr), R"(okx fill without a usable "fillSz")"},
        {"no price", without("fillPx"), R"(okx fill without a usable "fillPx")"},
        {"no time", without("ts"), R"(okx fill without a usable "ts")"},
        {"a time that is an object", with("ts", json::object()), R"(okx fill without a usable "ts")"},
        {"neither trade nor bill id", envelope({noIds}), R"(okx fill without a usable "tradeId")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // A good page first: what it held must not come back either.
        f.http.serve = [&](const ExchangeHttpRequest&) {
            return test::reply(f.http.requests.size() == 1
                                   ? envelope({record(kOkxNow - 1, 30), record(kOkxNow - 2, 20)})
                                   : c.reply);
        };
        OKXSwapClient client = f.client();
        // The good page holds two records, so with this limit it counts as full and the client
        // goes on to ask for the broken one.
        client.limit = 2;
        try {
            const auto fills = client.fetchFills(kOkxNow - kOkxDay, kOkxNow);
            // Records the failure when the client returns normally; without it, a walk that
            // swallowed the bad page would pass unnoticed.
            ADD_FAILURE() << "returned " << fills.size() << " fills";
        } catch (const ExchangeHttpError& e) {
            EXPECT_EQ(e.kind, Kind::BadResponse);
            // A reply of the wrong shape carries no HTTP status: the kind alone tells it from a
            // failure at the HTTP level.
            EXPECT_EQ(e.httpStatus, 0);
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
        // The broken page is not asked for again, unlike a rate refusal, which is retried.
        EXPECT_EQ(f.http.requests.size(), 2u);
    }

    // The funding walk is held to the same envelope; its records need an instrument, a time and an amount.
    const json bill = {{"instId", "BTC-USDT-SWAP"}, {"pnl", "0.5"}, {"billId", "3"}, {"ts", kOkxNow - 30}};
    // Three keys with two replies each make six runs. Removing "pnl" leaves the bill without an
    // amount, because this bill has no "fee" to fall back on.
    for (const char* key : {"instId", "ts", "pnl"}) {
        SCOPED_TRACE(key);
        json broken = bill;
        broken.erase(key);
        for (const json& reply : {json{{"code", "0"}, {"msg", ""}}, envelope({broken})}) {
            Fixture f;
            // Only the bill archive is broken; the fills answer well. fetch() then keeps the fills
            // and reports the funding failure in fundingError instead of throwing it.
            f.http.serve = [&](const ExchangeHttpRequest& r) {
                if (test::pathOf(r.url) == "/api/v5/account/bills-archive")
                    return test::reply(reply);
                return test::reply(envelope({record(kOkxNow - 5, 10)}));
            };
            const ExchangeFetchResult result = f.client().fetch(kOkxNow - kOkxDay, kOkxNow);
            EXPECT_EQ(result.fills.size(), 1u);
            EXPECT_TRUE(result.funding.empty());
            ASSERT_TRUE(result.fundingError);
            EXPECT_NE(result.fundingError->find("okx"), std::string::npos) << *result.fundingError;
        }
    }
    // A bill with only its fee still reads.
    Fixture f;
    f.http.serve = [&](const ExchangeHttpRequest&) {
        json feeOnly = bill;
        feeOnly.erase("pnl");
        feeOnly["fee"] = "-0.25";
        return test::reply(envelope({feeOnly}));
    };
    EXPECT_EQ(f.client().fetchFunding(kOkxNow - kOkxDay, kOkxNow),
              (std::vector<FundingEvent>{{"BTCUSDT", -0.25, kOkxNow - 30}}));
}

// A fill the venue lists twice, on the same page or a later one and however its row is written, is one
// fill; a trade id is the venue's own within an instrument, so another instrument's equal id is another.
TEST(OKXSwapClientTest, AFillListedAgainIsTakenOnce) {
    Fixture f;
    // With a limit of two, the first three pages are full and the empty fourth ends the walk. The
    // last bill ids, 40, 30 and 20, keep falling, so the repeated rows do not look like a cursor
    // that is stuck. Six rows shrink to four fills.
    const json pages[] = {
        envelope({record(kOkxNow - 10, 50), record(kOkxNow - 20, 40)}),
        // The same trade again, written differently, then a bill-only fill twice.
        envelope({record(kOkxNow - 20, 40, {{"fee", "-0.10"}, {"fillSz", 1}}),
                  record(kOkxNow - 30, 30, {{"tradeId", ""}})}),
        envelope({record(kOkxNow - 30, 30, {{"tradeId", ""}}),
                  record(kOkxNow - 40, 20, {{"instId", "ETH-USDT-SWAP"}, {"tradeId", "50"}})}),
        envelope(json::array()),
    };
    f.http.serve = [&](const ExchangeHttpRequest&) { return test::reply(pages[f.http.requests.size() - 1]); };
    OKXSwapClient client = f.client();
    client.limit = 2;
    const std::vector<TradingFill> fills = client.fetchFills(kOkxNow - kOkxDay, kOkxNow);
    std::vector<std::pair<std::string, std::int64_t>> seen;
    double qty = 0;
    for (const auto& fill : fills) {
        seen.emplace_back(fill.symbol, fill.id);
        qty += fill.qty;
    }
    // The id 50 appears twice because the symbols differ. The 30 is a bill id, taken because that
    // row's trade id is empty.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::int64_t>>{
                        {"BTCUSDT", 50}, {"BTCUSDT", 40}, {"BTCUSDT", 30}, {"ETHUSDT", 50}}));
    // Each of the four fills has size 1, whether written as text or as a number. A sum of 5 or 6
    // would mean that a repeated row was counted.
    EXPECT_EQ(qty, 4);
    EXPECT_EQ(f.http.requests.size(), 4u);
}

// If the client cannot show that it reached the end of the window, it throws instead of returning
// what it has, since a partial list would look like a complete one.
TEST(OKXSwapClientTest, AWalkCutShortIsAnError) {
    struct Case {
        const char* name;
        // Receives the number of the request being answered, counted from 1.
        std::function<json(std::size_t request)> page;
        std::size_t requests;
    };
    // With a limit of one, a single record is a full page and the walk must go on. Without a bill
    // id there is no cursor, so it stops after one request. A second page that ends on bill 7
    // again makes no progress, so it stops after two. In the last case the ids fall from 99999 by
    // one per page, so nothing but the page cap can stop it.
    const Case cases[] = {
        {"full page without a bill id",
         [](std::size_t) {
             return envelope({record(kOkxNow - 1, 1, {{"billId", ""}})});
         },
         1},
        {"full page repeating its cursor", [](std::size_t) { return envelope({record(kOkxNow - 1, 7)}); }, 2},
        {"page cap", [](std::size_t n) { return envelope({record(kOkxNow - 1, 100000 - n)}); }, 201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.http.serve = [&](const ExchangeHttpRequest&) {
            return test::reply(c.page(f.http.requests.size()));
        };
        OKXSwapClient client = f.client();
        client.limit = 1;
        try {
            client.fetchFills(kOkxNow - kOkxDay, kOkxNow);
            ADD_FAILURE() << "did not throw";
        } catch (const ExchangeHttpError& e) {
            EXPECT_EQ(e.kind, Kind::WindowTruncated);
            EXPECT_STREQ(e.what(), "window truncated");
        }
        EXPECT_EQ(f.http.requests.size(), c.requests);
    }
}

TEST(OKXSwapClientTest, AWindowOfExactlyThePageCapIsWhole) {
    Fixture f;
    f.http.serve = [&](const ExchangeHttpRequest&) {
        const std::size_t n = f.http.requests.size();
        // After the capped number of full pages the client asks once more. An empty answer proves
        // that nothing was left out, so the fills are returned; a record there would make it a
        // truncated window, as in the page cap case above.
        return test::reply(n <= OKXSwapClient::kMaxPages ? envelope({record(kOkxNow - 1, 100000 - n)})
                                                         : envelope(json::array()));
    };
    OKXSwapClient client = f.client();
    client.limit = 1;
    EXPECT_EQ(client.fetchFills(kOkxNow - kOkxDay, kOkxNow).size(), std::size_t(OKXSwapClient::kMaxPages));
    EXPECT_EQ(f.http.requests.size(), std::size_t(OKXSwapClient::kMaxPages) + 1);
}

// An OKX account on a clock the pauses move: each endpoint takes at most so many requests per key in
// any two seconds of the signed time and refuses more with 50011, as the venue documents.
struct PacedVenue {
    // Read by the client's clock and moved by its sleep and nothing else, so the time between two
    // requests is exactly the pause the client chose.
    std::int64_t now = kOkxNow;
    std::map<std::string, std::vector<std::int64_t>> taken; // by path
    // Holds refused requests too, whereas taken holds just the accepted ones that still count
    // against the limit.
    std::map<std::string, std::vector<std::int64_t>> sentAt;
    // Refuses this many coming requests regardless of their rate.
    int refuseNext = 0;
    std::size_t bills = 0;
    std::size_t fills = 0;
    // The callback captures this object, so a copy or a move would leave it pointing at the old
    // one.
    test::RecordingTransport http{[this](const ExchangeHttpRequest& r) { return serve(r); }, {}};

    OKXSwapClient client() {
        OKXSwapClient c;
        c.apiKey = "okx-key";
        c.secret = kOkxSecret;
        c.passphrase = "p";
        c.baseUrl = "https://okx.test";
        c.transport = http.transport();
        c.clock = [this] { return now; };
        c.sleep = [this](std::int64_t ms) { now += ms; };
        return c;
    }

    ExchangeHttpResponse serve(const ExchangeHttpRequest& r) {
        const std::string path = test::pathOf(r.url);
        const bool isBills = path == "/api/v5/account/bills-archive";
        sentAt[path].push_back(now);
        std::vector<std::int64_t>& times = taken[path];
        // A request exactly 2000 ms old no longer counts. At a pace of 220 ms nine earlier ones
        // remain, the oldest 1980 ms old, so a tenth fits the limit of ten. At 440 ms four remain,
        // the oldest 1760 ms old, so a fifth fits the limit of five.
        std::erase_if(times, [&](std::int64_t t) { return t <= now - 2000; });
        if (refuseNext > 0 || times.size() >= (isBills ? 5u : 10u)) {
            // Clamped at zero because a refusal for the real rate also passes through here. A
            // refused request is not added to taken and uses up no allowance.
            refuseNext = std::max(0, refuseNext - 1);
            return test::reply({{"code", "50011"}, {"msg", "Too Many Requests"}, {"data", json::array()}},
                               429);
        }
        times.push_back(now);
        // Newest first, one record an hour, paged back by bill id.
        const std::size_t total = isBills ? bills : fills;
        const auto query = queryOf(r.url);
        std::size_t skip = 0;
        // Ids run from total down to 1, so record i has id total - i, and the page after a cursor
        // starts one place beyond it. With 1500 fills and after=1401, skip is 100 and the next id
        // is 1400.
        if (const auto after = query.find("after"); after != query.end())
            skip = total - std::stoul(after->second) + 1;
        json data = json::array();
        for (std::size_t i = skip; i < total && data.size() < 100; ++i) {
            const std::size_t id = total - i;
            // Carries the fields of a fill and of a funding bill at once, so one builder serves
            // both endpoints.
            data.push_back(record(kOkxNow - static_cast<std::int64_t>(i + 1) * 3'600'000,
                                  static_cast<std::int64_t>(id), {{"pnl", "-0.5"}, {"type", "8"}}));
        }
        return test::reply(envelope(data));
    }
};

TEST(OKXSwapClientTest, EachEndpointIsPacedByItsOwnDocumentedLimit) {
    PacedVenue venue;
    venue.fills = 1500;       // fifteen pages
    venue.bills = 2 * 3 * 85; // two swaps held 85 days, funded every eight hours: six pages
    // 1500 hourly fills reach back 62.5 days, which leaves them all inside the 88 days. Fifteen
    // full pages need a sixteenth, empty one to end the walk, while the 510 bills end on a short
    // sixth page of ten.
    const ExchangeFetchResult result = venue.client().fetch(kOkxNow - 88 * kOkxDay, kOkxNow);
    EXPECT_EQ(result.fundingError, std::nullopt);
    EXPECT_EQ(result.fills.size(), 1500u);
    EXPECT_EQ(result.funding.size(), 510u);
    const auto gaps = [&](const char* path) {
        // A set keeps distinct gaps, so a single value in it means that the pace did not vary over
        // the whole walk.
        std::set<std::int64_t> out;
        const std::vector<std::int64_t>& at = venue.sentAt[path];
        for (std::size_t i = 1; i < at.size(); ++i)
            out.insert(at[i] - at[i - 1]);
        return out;
    };
    EXPECT_EQ(gaps("/api/v5/trade/fills-history"), (std::set<std::int64_t>{220}));
    EXPECT_EQ(gaps("/api/v5/account/bills-archive"), (std::set<std::int64_t>{440}));
    EXPECT_EQ(venue.http.requests.size(), 16u + 6u); // nothing was refused
}

TEST(OKXSwapClientTest, ARateRefusalIsWaitedOutAFewTimes) {
    // One and three refusals are waited out; the fourth in a row is passed on as an error.
    for (const int refusals : {1, 3, 4}) {
        SCOPED_TRACE(refusals);
        PacedVenue venue;
        venue.fills = 5;
        venue.refuseNext = refusals;
        const std::int64_t start = venue.now;
        // Both outcomes are legitimate, so each branch checks that the number of refusals belongs
        // to it.
        try {
            const std::vector<TradingFill> fills = venue.client().fetchFills(kOkxNow - kOkxDay, kOkxNow);
            EXPECT_LE(refusals, OKXSwapClient::kMaxRateLimitRetries);
            EXPECT_EQ(fills.size(), 5u);
        } catch (const ExchangeHttpError& e) {
            EXPECT_GT(refusals, OKXSwapClient::kMaxRateLimitRetries);
            EXPECT_EQ(e.kind, Kind::RateLimited);
            EXPECT_STREQ(e.what(), "Too Many Requests");
        }
        const int waits = std::min(refusals, OKXSwapClient::kMaxRateLimitRetries);
        // One request more than the refusals, up to four: the first attempt and three retries. The
        // five fills fit on one short page, so no pause between pages blurs the elapsed time:
        // three waits are 2000 + 4000 + 6000 = 12000 ms.
        EXPECT_EQ(venue.http.requests.size(), std::size_t(std::min(refusals + 1, 4)));
        // One span of the limit, then two, then three; each retry signed at its own time.
        EXPECT_EQ(venue.now - start, 2000 * waits * (waits + 1) / 2);
        std::set<std::string> stamps;
        // Header 2 is OK-ACCESS-TIMESTAMP, in the order checked by the signing test. As many
        // stamps as requests means that no retry reused an old signature.
        for (const auto& r : venue.http.requests)
            stamps.insert(r.headers[2].second);
        EXPECT_EQ(stamps.size(), venue.http.requests.size());
    }
}

TEST(OKXSwapClientTest, TheVenuesCodeDecidesBeforeTheHttpStatus) {
    struct Case {
        ExchangeHttpResponse response;
        Kind kind;
        std::int32_t status;
        const char* message;
    };
    const auto coded = [](std::int32_t status, const char* code, const char* msg) {
        return test::reply({{"code", code}, {"msg", msg}, {"data", json::array()}}, status);
    };
    // The same status can end differently: a bare 401 means bad credentials, but a 401 with code
    // 50102 is clock skew and one with 50115 a plain failure. A 200 with 50011 is still a rate
    // limit. The status decides when the body gives no code, as with the empty 429. In the last
    // row status 0 means that no HTTP reply came, so the code in the body is ignored.
    const Case cases[] = {
        {coded(401, "50113", "Invalid Sign"), Kind::InvalidCredentials, 401, "Invalid Sign"},
        {coded(401, "50111", "Invalid OK-ACCESS-KEY"), Kind::InvalidCredentials, 401,
         "Invalid OK-ACCESS-KEY"},
        {coded(401, "50105", "Passphrase incorrect"), Kind::InvalidCredentials, 401, "Passphrase incorrect"},
        {coded(401, "50102", "Timestamp request expired"), Kind::ClockSkew, 401, "Timestamp request expired"},
        {coded(429, "50011", "Rate limit reached"), Kind::RateLimited, 429, "Rate limit reached"},
        {coded(200, "50011", "Rate limit reached"), Kind::RateLimited, 200, "Rate limit reached"},
        {coded(200, "51000", "Parameter instType error"), Kind::HttpFailure, 200, "Parameter instType error"},
        {coded(401, "50115", "Invalid request method"), Kind::HttpFailure, 401, "Invalid request method"},
        {test::reply({{"msg", "no code"}, {"data", json::array()}}), Kind::BadResponse, 0,
         "okx reply without a code"},
        {test::rawReply(429, ""), Kind::RateLimited, 429, ""},
        {test::rawReply(401, "Unauthorized"), Kind::InvalidCredentials, 401, ""},
        {test::rawReply(502, "<html>Bad Gateway</html>"), Kind::HttpFailure, 502, ""},
        {test::rawReply(200, "<html>"), Kind::BadResponse, 0, "reply is not JSON"},
        {test::rawReply(200, "[1]"), Kind::BadResponse, 0, "okx reply not an object"},
        {test::reply({{"code", 0}, {"data", json::array()}}), Kind::BadResponse, 0,
         "okx reply without a code"},
        {test::reply({{"code", "0"}, {"data", {7}}}), Kind::BadResponse, 0,
         "record is number, not an object"},
        {test::reply({{"code", "0"}, {"data", {{"a", 1}}}}), Kind::BadResponse, 0, "okx data not array"},
        {ExchangeHttpResponse{0, R"({"code":"50113"})", "Host not found", {}}, Kind::Network, 0,
         "Host not found"},
    };
    for (const Case& c : cases) {
        // The rows have no names, so the reply body identifies the failing one.
        SCOPED_TRACE(c.response.body);
        Fixture f;
        f.http.serve = [&](const ExchangeHttpRequest&) { return c.response; };
        try {
            f.client().fetchFills(kOkxNow - kOkxDay, kOkxNow);
            ADD_FAILURE() << "did not throw";
        } catch (const ExchangeHttpError& e) {
            EXPECT_EQ(e.kind, c.kind);
            EXPECT_EQ(e.httpStatus, c.status);
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
    }
}

TEST(OKXSwapClientTest, MapsFillsAndFundingRecords) {
    std::ifstream file(std::string(NORVEL_TEST_DATA_DIR) + "/exchange/okx-fills-history.json");
    std::stringstream text;
    text << file.rdbuf();
    Fixture f;
    f.http.serve = [&](const ExchangeHttpRequest&) { return test::rawReply(200, text.str()); };
    const std::vector<TradingFill> fills = f.client().fetchFills(kOkxNow - kOkxDay, kOkxNow);
    // Asserted because the checks below index up to fills[5].
    ASSERT_EQ(fills.size(), 6u);

    TradingFill close;
    close.id = 123;
    close.symbol = "BTCUSDT";
    close.side = "SELL";
    close.positionSide = "LONG";
    close.price = 42000.5;
    close.qty = 3;
    close.commission = -0.0123;
    close.commissionAsset = "USDT";
    close.realizedPnl = 12.5;
    close.effect = TradingFill::Effect::Close;
    close.time = kOkxNow - 1000;
    EXPECT_EQ(fills[0], close);

    EXPECT_EQ(fills[1].id, 456); // no trade id: the bill id
    EXPECT_EQ(fills[1].side, "BUY");
    EXPECT_EQ(fills[1].positionSide, "BOTH");
    EXPECT_EQ(fills[1].effect, TradingFill::Effect::Close); // sub-type 5 closes whatever the profit
    EXPECT_EQ(fills[1].price, 42.5);
    // A trade id that is not a plain number is turned into an integer, because TradingFill ids are
    // integers; the expected value comes from the same conversion.
    EXPECT_EQ(fills[2].id, TradingFill::integerID("T-77"));
    EXPECT_EQ(fills[2].effect, TradingFill::Effect::Open); // a hedge-mode short opened by a sell
    EXPECT_EQ(fills[2].side, "SELL");
    EXPECT_EQ(fills[2].positionSide, "SHORT");
    EXPECT_EQ(fills[3].effect, TradingFill::Effect::Close); // one-way with booked profit
    EXPECT_EQ(fills[3].price, 0);                           // no number in the text
    EXPECT_EQ(fills[4].symbol, "ETHUSD");
    EXPECT_EQ(fills[4].effect, TradingFill::Effect::Open);  // hedge mode decides
    EXPECT_EQ(fills[5].effect, TradingFill::Effect::Close); // auto-deleveraging
    for (const TradingFill& fill : fills)
        EXPECT_EQ(fill.quoteQty, 0);

    // A "pnl" of zero gives way to the fee, so the first amount is -0.5; a non-zero one wins, so
    // the second is 0.25 and the fee of -9 is ignored. The times show that both a number and text
    // are read.
    f.http.serve = [](const ExchangeHttpRequest&) {
        return test::reply(envelope({
            {{"instId", "ETH-USDT-SWAP"}, {"pnl", "0"}, {"fee", "-0.5"}, {"billId", "3"}, {"ts", kOkxNow - 30}},
            {{"instId", "BTC-USDT-SWAP"},
             {"pnl", "0.25"},
             {"fee", "-9"},
             {"billId", "2"},
             {"ts", "1699999999000"}},
        }));
    };
    EXPECT_EQ(f.client().fetchFunding(kOkxNow - kOkxDay, kOkxNow),
              (std::vector<FundingEvent>{{"ETHUSDT", -0.5, kOkxNow - 30}, {"BTCUSDT", 0.25, 1699999999000}}));
}

TEST(OKXSwapClientTest, FetchKeepsTheFillsWhenFundingFailsAndFlagsHistoryTheVenueNoLongerKeeps) {
    Fixture f;
    f.http.serve = [](const ExchangeHttpRequest& r) {
        if (test::pathOf(r.url) == "/api/v5/account/bills-archive")
            return test::reply({{"code", "50011"}, {"msg", "Rate limit reached"}}, 429);
        return test::reply(envelope({record(kOkxNow - 5, 10)}));
    };
    // A hundred days reach further back than the history the client counts on, so the result says
    // from when records exist. The fills are still fetched, and the thirty-day window below is not
    // flagged.
    const ExchangeFetchResult result = f.client().fetch(kOkxNow - 100 * kOkxDay, kOkxNow);
    EXPECT_EQ(result.fills.size(), 1u);
    EXPECT_TRUE(result.funding.empty());
    EXPECT_EQ(result.fundingError, "Rate limit reached");
    EXPECT_EQ(result.unavailableBefore, kOkxNow - OKXSwapClient::kHistoryMs);
    EXPECT_FALSE(f.client().fetch(kOkxNow - 30 * kOkxDay, kOkxNow).unavailableBefore);

    // Cleared so that the check below sees just the empty window, which starts and ends at the
    // same instant and must not cause a request.
    f.http.requests.clear();
    EXPECT_TRUE(f.client().fetch(kOkxNow, kOkxNow).fills.empty());
    EXPECT_TRUE(f.http.requests.empty());
}

} // namespace
} // namespace norvel

/*
 * Runs HyperliquidInfoClient against in-memory venues and checks the requests it sends, how it
 * walks a time window page by page, how it maps rows and how it reports failures. FakeHyperliquid
 * stores fill and funding rows and cuts pages from them; the paging tests compare what the client
 * returns with the requests the fake recorded. Where a test needs malformed or scripted replies,
 * it uses a RecordingTransport with its own answer function. The client's window excludes its end,
 * while the fake's pages include it, so the client has to drop a row that lies exactly at the end.
 */
#include "exchange/HyperliquidInfoClient.h"

#include "FakeExchangeTransport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

namespace norvel {
namespace {

using nlohmann::json;
using Kind = ExchangeHttpError::Kind;

constexpr std::int64_t kFrom = 1'700'000'000'000;
// One day in milliseconds, which gives the endTime 1700086400000 in the expected request bodies.
constexpr std::int64_t kTo = kFrom + 86'400'000;
constexpr const char* kAddress = "0x0123456789abcdef0123456789abcdef01234567";

// A complete, valid row whose amounts are text. Rows made here differ in time and tid alone, and
// tid is what marks a fill as already seen.
json fill(std::int64_t time, std::int64_t tid) {
    return {{"coin", "ETH"},      {"px", "2000"},     {"sz", "1"},    {"side", "B"}, {"time", time},
            {"dir", "Open Long"}, {"closedPnl", "0"}, {"fee", "0.1"}, {"tid", tid},  {"feeToken", "USDC"}};
}

// The hash is the same in each row, so rows are told apart by time and coin.
json funding(std::int64_t time, const char* coin) {
    return {{"time", time},
            {"hash", "0xabc"},
            {"delta", {{"type", "funding"}, {"coin", coin}, {"usdc", "-0.5"}}}};
}

// Serves a wallet's rows the way the venue does: time within [startTime, endTime], oldest first, at most
// `pageSize` of them.
struct FakeHyperliquid {
    std::vector<json> fills;
    std::vector<json> funding;
    // Tests that shrink this set the client's `limit` to the same number. A page with fewer rows
    // than the limit ends the walk, so a smaller page here would look like the last one.
    std::size_t fillsPage = 2000;
    std::size_t fillsKept = std::numeric_limits<std::size_t>::max(); // the venue serves only the newest
    // The lambda holds `this`, so a copied or moved fake would still answer from the original
    // object. Keep it where it was built.
    test::RecordingTransport http{[this](const ExchangeHttpRequest& r) { return serve(r); }, {}};

    // Clients made here all record into the same `http`, so request counts add up across them
    // until a test clears the list.
    HyperliquidInfoClient client() {
        HyperliquidInfoClient c;
        c.address = kAddress;
        c.baseUrl = "https://hl.test";
        c.transport = http.transport();
        return c;
    }

    // Offsets from kFrom in milliseconds, in the order the requests were made.
    std::vector<std::int64_t> startTimes() const {
        std::vector<std::int64_t> out;
        for (const auto& r : http.requests)
            out.push_back(json::parse(r.body)["startTime"].get<std::int64_t>() - kFrom);
        return out;
    }

    // Rows are added in time order, so a page is a binary search and a short copy.
    ExchangeHttpResponse serve(const ExchangeHttpRequest& request) {
        const json body = json::parse(request.body);
        // Any other type is answered with funding rows, at a fixed 500 a page.
        const bool isFills = body["type"] == "userFillsByTime";
        const std::vector<json>& rows = isFills ? fills : funding;
        const std::size_t page = isFills ? fillsPage : 500;
        const std::int64_t start = body["startTime"], end = body["endTime"];
        // Rows before the newest fillsKept are hidden: with 16,400 rows and 10,000 kept, serving
        // starts at index 6,400. The size is compared first because the default fillsKept is
        // larger than any list, and subtracting it would leave the vector.
        const auto first =
            isFills && rows.size() > fillsKept ? rows.end() - std::ptrdiff_t(fillsKept) : rows.begin();
        // Finds the first row whose time is not below `start`. The start is inclusive, so a walk
        // restarted at a millisecond is served that millisecond's rows again.
        auto it = std::lower_bound(first, rows.end(), start, [](const json& row, std::int64_t t) {
            return row["time"].get<std::int64_t>() < t;
        });
        json out = json::array();
        for (; it != rows.end() && (*it)["time"].get<std::int64_t>() <= end && out.size() < page; ++it)
            out.push_back(*it);
        return test::reply(out);
    }
};

// Whitespace around the address is trimmed and the hex digits are lowercased, but the prefix must
// already be a lowercase "0x". Whitespace inside the text is refused, as the last entry shows with
// a newline after a valid address.
TEST(HyperliquidAddressTest, OnlyZeroXAndFortyHexDigits) {
    const std::string hex40 = "0123456789abcdefABCDEF0123456789abcdef01";
    EXPECT_EQ(HyperliquidInfoClient::normalizedAddress(" \t0x" + hex40 + "\n\r"),
              "0x0123456789abcdefabcdef0123456789abcdef01");
    const std::string refused[] = {
        "0X" + hex40,
        "0x" + hex40.substr(1),
        "0x" + hex40 + "0",
        "0x" + hex40.substr(1) + "g",
        "",
        " ",
        "0x",
        "0x" + hex40.substr(0, 20) + " " + hex40.substr(20),
        "x0" + hex40,
        "0x" + hex40 + "\n0x",
    };
    for (const std::string& text : refused)
        EXPECT_EQ(HyperliquidInfoClient::normalizedAddress(text), std::nullopt) << text;
}

TEST(HyperliquidInfoClientTest, PostsTheExactBody) {
    FakeHyperliquid venue;
    venue.client().fetchFills(kFrom, kTo);
    venue.client().fetchFunding(kFrom, kTo);
    ASSERT_EQ(venue.http.requests.size(), 2u);
    // The keys stand in alphabetical order, which is how nlohmann::json writes an object, so the
    // bodies can be compared as plain text.
    const std::string bodies[] = {
        R"({"endTime":1700086400000,"startTime":1700000000000,"type":"userFillsByTime","user":")" +
            std::string(kAddress) + "\"}",
        R"({"endTime":1700086400000,"startTime":1700000000000,"type":"userFunding","user":")" +
            std::string(kAddress) + "\"}",
    };
    for (std::size_t i = 0; i < 2; ++i) {
        const ExchangeHttpRequest& r = venue.http.requests[i];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.url, "https://hl.test/info");
        EXPECT_EQ(r.headers, (ExchangeHeaders{{"Content-Type", "application/json"}}));
        EXPECT_EQ(r.body, bodies[i]);
    }

    // The address goes out exactly as stored, escaped as JSON text.
    HyperliquidInfoClient client = venue.client();
    client.address = "a\"b";
    client.fetchFills(kFrom, kTo);
    EXPECT_EQ(json::parse(venue.http.requests.back().body)["user"], "a\"b");

    // Cleared so that the final check sees these two calls alone. A window that ends before it
    // starts, or where it starts, gives an empty result without sending a request.
    venue.http.requests.clear();
    EXPECT_TRUE(venue.client().fetchFills(kTo, kFrom).empty());
    EXPECT_TRUE(venue.client().fetch(kTo, kTo).fills.empty());
    EXPECT_TRUE(venue.http.requests.empty());
}

TEST(HyperliquidInfoClientTest, PagesRestartAtTheLastMillisecondSeenAndDropRowsAlreadyDelivered) {
    FakeHyperliquid venue;
    venue.fillsPage = 4;
    std::int64_t tid = 0;
    // With four rows a page, the first page brings ids 1 to 4 and ends at offset 3. Restarting
    // there serves 3, 4, 5 and 6, of which 5 and 6 are new. The page from offset 4 serves 6 to 9,
    // and the one from offset 5 holds id 9 alone, which is short and ends the walk. Starting one
    // millisecond later instead would lose id 5, which shares offset 3 with the end of the first
    // page.
    for (const std::int64_t offset : {1, 2, 3, 3, 3, 4, 4, 4, 5})
        venue.fills.push_back(fill(kFrom + offset, ++tid));
    HyperliquidInfoClient client = venue.client();
    client.limit = 4;
    const std::vector<TradingFill> fills = client.fetchFills(kFrom, kTo);
    std::vector<std::int64_t> ids;
    for (const auto& f : fills)
        ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(venue.startTimes(), (std::vector<std::int64_t>{0, 3, 4, 5}));
}

TEST(HyperliquidInfoClientTest, PagingEndsAtAShortPageOrTheWindowsEnd) {
    FakeHyperliquid venue;
    for (int i = 0; i < 3; ++i)
        venue.fills.push_back(fill(kFrom + i, i + 1));
    HyperliquidInfoClient client = venue.client();
    EXPECT_EQ(client.fetchFills(kFrom, kTo).size(), 3u);
    EXPECT_EQ(venue.http.requests.size(), 1u);

    // A full page reaching the window's end: what remains lies outside it. The row at the end is dropped.
    venue.http.requests.clear();
    // Ids 1 and 2 were already returned by this client's first walk and must be returned again:
    // the memory of seen ids belongs to one walk, not to the client.
    venue.fills = {fill(kFrom, 1), fill(kTo - 1, 2), fill(kTo, 3)};
    client.limit = 3;
    venue.fillsPage = 3;
    const std::vector<TradingFill> fills = client.fetchFills(kFrom, kTo);
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].time, kFrom);
    EXPECT_EQ(fills[1].time, kTo - 1);
    EXPECT_EQ(venue.http.requests.size(), 1u);
}

TEST(HyperliquidInfoClientTest, ACutShortWalkIsAnError) {
    struct Case {
        const char* name;
        bool fills;
        std::size_t rows;
        std::size_t page;
        std::size_t requests;
    };
    // Each page after the first repeats one row, so eight pages of 4 cover 4 + 7 * 3 = 25 fills.
    // With 25 rows the eighth page is still full, so the client cannot tell that nothing follows
    // and reports truncation. Fifty funding pages cover 500 + 49 * 499 = 24,951 rows, one fewer
    // than stored. In the last case a full page starts and ends in one millisecond, so restarting
    // there would fetch the same page again.
    const Case cases[] = {
        {"more fills than eight pages", true, 8 * 3 + 1, 4, 8},
        {"more funding than fifty pages", false, 50 * 499 + 2, 500, 50},
        {"a page of one millisecond", true, 4, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHyperliquid venue;
        venue.fillsPage = c.page;
        // Equal row and page counts stand for the one-millisecond case. A new case with equal
        // counts would have its rows put into a single millisecond too.
        const bool oneMillisecond = c.rows == c.page;
        for (std::size_t i = 0; i < c.rows; ++i) {
            const std::int64_t t = kFrom + (oneMillisecond ? 0 : static_cast<std::int64_t>(i));
            if (c.fills)
                venue.fills.push_back(fill(t, static_cast<std::int64_t>(i) + 1));
            else
                venue.funding.push_back(funding(t, i % 2 ? "BTC" : "ETH"));
        }
        HyperliquidInfoClient client = venue.client();
        client.limit = static_cast<std::int32_t>(c.page);
        try {
            if (c.fills)
                client.fetchFills(kFrom, kTo);
            else
                client.fetchFunding(kFrom, kTo);
            ADD_FAILURE() << "did not throw";
        } catch (const ExchangeHttpError& e) {
            EXPECT_EQ(e.kind, Kind::WindowTruncated);
            EXPECT_STREQ(e.what(), "window truncated");
        }
        // The count shows where the walk gave up: at its page cap, or after the first request when
        // it could not advance.
        EXPECT_EQ(venue.http.requests.size(), c.requests);
    }

    // One row fewer fits: the eighth page is short. (Each page after the first repeats one row.)
    FakeHyperliquid venue;
    venue.fillsPage = 4;
    for (int i = 0; i < 8 * 3; ++i)
        venue.fills.push_back(fill(kFrom + i, i + 1));
    HyperliquidInfoClient client = venue.client();
    client.limit = 4;
    EXPECT_EQ(client.fetchFills(kFrom, kTo).size(), 24u);
    EXPECT_EQ(venue.http.requests.size(), 8u);
}

// The venue keeps a user's 10,000 most recent fills: a walk that brings back that many says from when
// the fills it got reach back, as the other venues' history limits do.
TEST(HyperliquidInfoClientTest, AWalkAsLongAsTheVenuesMemoryReportsWhereItStarts) {
    struct Case {
        std::size_t inWindow;
        std::size_t returned;
        bool cut;
    };
    // The fake's 2,000-row pages repeat one row each after the first, so five pages bring 9,996
    // fills and a sixth the rest. The walk thus ends on a short page, and the count of 10,000 is
    // the sign that older fills may be gone. One fill fewer leaves unavailableBefore empty.
    for (const Case c : {Case{16'400, 10'000, true}, Case{9'999, 9'999, false}}) {
        SCOPED_TRACE(c.inWindow);
        FakeHyperliquid venue;
        venue.fillsKept = HyperliquidInfoClient::kFillsKept;
        for (std::size_t i = 0; i < c.inWindow; ++i)
            venue.fills.push_back(
                fill(kFrom + 1 + static_cast<std::int64_t>(i), static_cast<std::int64_t>(i) + 1));
        const ExchangeFetchResult result = venue.client().fetch(kFrom, kTo);
        EXPECT_EQ(result.fills.size(), c.returned);
        // Row i lies at kFrom + 1 + i. The oldest row still served is number 16,400 - 10,000 =
        // 6,400, so the reported time is kFrom + 6,401.
        if (c.cut)
            EXPECT_EQ(result.unavailableBefore,
                      kFrom + 1 + static_cast<std::int64_t>(c.inWindow - c.returned));
        else
            EXPECT_EQ(result.unavailableBefore, std::nullopt);
    }
}

TEST(HyperliquidInfoClientTest, MapsFillsAndSkipsFundingRowsOfOtherShapes) {
    // If the file cannot be opened the text stays empty, which the client refuses as not JSON, so
    // the test fails rather than passing without rows.
    std::ifstream file(std::string(NORVEL_TEST_DATA_DIR) + "/exchange/hyperliquid-user-fills.json");
    std::stringstream text;
    text << file.rdbuf();
    test::RecordingTransport http{[&](const ExchangeHttpRequest&) { return test::rawReply(200, text.str()); },
                                  {}};
    HyperliquidInfoClient client;
    client.address = kAddress;
    client.transport = http.transport();
    const std::vector<TradingFill> fills = client.fetchFills(1681222254000, 1681222260000);
    ASSERT_EQ(fills.size(), 5u);

    // Comparing the whole struct covers fields that the later checks leave out, such as
    // positionSide. Commission is signed from the trader's side: a fee paid is negative, and a
    // rebate, as in the second fill, is positive.
    TradingFill open;
    open.id = 118906512037719;
    open.symbol = "AVAX";
    open.side = "BUY";
    open.positionSide = "BOTH";
    open.price = 18.435;
    open.qty = 93.53;
    open.commission = -0.35;
    open.commissionAsset = "USDC";
    open.realizedPnl = 0;
    open.effect = TradingFill::Effect::Open;
    open.time = 1681222254710;
    EXPECT_EQ(fills[0], open);

    EXPECT_EQ(fills[1].side, "SELL");
    EXPECT_EQ(fills[1].effect, TradingFill::Effect::Close);
    EXPECT_EQ(fills[1].commission, 0.02); // a rebate
    EXPECT_EQ(fills[1].commissionAsset, "USDC");
    EXPECT_EQ(fills[1].realizedPnl, 12.25);
    EXPECT_EQ(fills[2].id, 1681222256000); // no trade id: the time
    EXPECT_EQ(fills[2].side, "SELL");
    EXPECT_EQ(fills[2].effect, TradingFill::Effect::Unknown);
    EXPECT_EQ(fills[2].commissionAsset, "HYPE");
    EXPECT_EQ(fills[3].id, 1681222257000);
    EXPECT_EQ(fills[3].side, "BUY");
    EXPECT_EQ(fills[3].effect, TradingFill::Effect::Unknown);
    EXPECT_EQ(fills[4].effect, TradingFill::Effect::Unknown);

    // The existing client picks this up because its transport calls whatever `serve` holds at the
    // time. Rows without a delta object, with an empty coin, or that are not objects are skipped,
    // whereas a malformed fill fails the whole reply. The amount may be text or a number.
    http.serve = [](const ExchangeHttpRequest&) {
        return test::reply(json::array({
            funding(kFrom + 1, "ETH"),
            {{"time", kFrom + 9}},
            {{"time", kFrom + 9}, {"delta", "funding"}},
            {{"time", kFrom + 9}, {"delta", {{"coin", ""}, {"usdc", "1"}}}},
            7,
            {{"time", kFrom + 2}, {"delta", {{"coin", "BTC"}, {"usdc", -1.25}}}},
        }));
    };
    EXPECT_EQ(client.fetchFunding(kFrom, kTo),
              (std::vector<FundingEvent>{{"ETH", -0.5, kFrom + 1}, {"BTC", -1.25, kFrom + 2}}));
}

// Only rows of the venue's documented shape are fills: a row missing what a fill needs, or holding it as
// another type, makes the reply a bad response, and nothing of the walk is returned.
TEST(HyperliquidInfoClientTest, AFillRowNotOfTheVenuesShapeIsABadResponse) {
    // Both helpers start from a valid row inside the window, so the changed field is the sole
    // reason for refusal.
    const auto without = [](const char* key) {
        json row = fill(kFrom + 10, 99);
        row.erase(key);
        return row;
    };
    const auto with = [](const char* key, json value) {
        json row = fill(kFrom + 10, 99);
        row[key] = std::move(value);
        return row;
    };
    // A null message means that just the kind is checked. Those two rows lack several fields, and
    // the test does not fix which one is named first.
    const struct {
        const char* name;
        json row;
        const char* message;
    } cases[] = {
        {"an empty row", json::object(), nullptr},
        {"only coin and time", {{"coin", "BTC"}, {"time", kFrom + 10}}, nullptr},
        {"no coin", without("coin"), R"(hl fill without a usable "coin")"},
        {"an empty coin", with("coin", ""), R"(hl fill without a usable "coin")"},
        {"no side", without("side"), R"(hl fill without a usable "side")"},
        {"no price", without("px"), R"(hl fill without a usable "px")"},
        {"a size that is an array", with("sz", json::array({"1"})), R"(hl fill without a usable "sz")"},
        {"no time", without("time"), R"(hl fill without a usable "time")"},
        {"a time of true", with("time", true), R"(hl fill without a usable "time")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A good page first: what it held must not come back either.
        test::RecordingTransport http{{}, {}};
        // Assigned after construction because the lambda reads `http` itself. The size is 1 during
        // the first call; that page holds two rows, equal to the limit, so the client goes on to
        // the bad one.
        http.serve = [&](const ExchangeHttpRequest&) {
            return test::reply(http.requests.size() == 1
                                   ? json::array({fill(kFrom + 1, 1), fill(kFrom + 2, 2)})
                                   : json::array({c.row}));
        };
        HyperliquidInfoClient client;
        client.transport = http.transport();
        client.limit = 2;
        try {
            const auto fills = client.fetchFills(kFrom, kTo);
            ADD_FAILURE() << "returned " << fills.size() << " fills";
        } catch (const ExchangeHttpError& e) {
            EXPECT_EQ(e.kind, Kind::BadResponse);
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
        // Two requests show that the failure came from the second page and that the client did not
        // ask again.
        EXPECT_EQ(http.requests.size(), 2u);
    }
}

// A fill the venue lists again under its trade id, on a later page and however its row is written, is
// one fill.
TEST(HyperliquidInfoClientTest, AFillListedAgainIsTakenOnce) {
    // The same trade id with its amounts as numbers. Comparing rows as text would take this for a
    // new fill.
    json again = fill(kFrom + 1, 1);
    again["px"] = 2000;
    again["sz"] = 1.0;
    const json pages[] = {
        json::array({fill(kFrom + 1, 1), fill(kFrom + 2, 2), fill(kFrom + 3, 3)}),
        // The next page starts at the last millisecond seen; the venue also repeats an older fill, its
        // numbers written as numbers this time.
        json::array({fill(kFrom + 3, 3), again, fill(kFrom + 4, 4)}),
        json::array({fill(kFrom + 4, 4), fill(kFrom + 5, 5)}),
    };
    test::RecordingTransport http{{}, {}};
    // The third page holds two rows, fewer than the limit of 3, so the walk ends before the index
    // passes the table.
    http.serve = [&](const ExchangeHttpRequest&) { return test::reply(pages[http.requests.size() - 1]); };
    HyperliquidInfoClient client;
    client.transport = http.transport();
    client.limit = 3;
    const std::vector<TradingFill> fills = client.fetchFills(kFrom, kTo);
    std::vector<std::int64_t> ids;
    double qty = 0;
    for (const auto& f : fills) {
        ids.push_back(f.id);
        qty += f.qty;
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    // Each fill has size 1, so the total of 5 shows that no repeat was counted.
    EXPECT_EQ(qty, 5);
    EXPECT_EQ(http.requests.size(), 3u);
}

TEST(HyperliquidInfoClientTest, Failures) {
    struct Case {
        ExchangeHttpResponse response;
        Kind kind;
        std::int32_t status;
        const char* message;
    };
    // For 429 the client gives its own text, "rate limited", and not the body's "slow". Replies
    // that arrive with 200 but have the wrong content carry status 0, so the kind, not the status,
    // tells a caller what went wrong.
    const Case cases[] = {
        {test::rawReply(429, R"({"msg":"slow"})"), Kind::RateLimited, 429, "rate limited"},
        {test::rawReply(500, "oops"), Kind::HttpFailure, 500, ""},
        {test::rawReply(200, "nope"), Kind::BadResponse, 0, "reply is not JSON"},
        {test::reply({{"fills", json::array()}}), Kind::BadResponse, 0, "hl fills not array"},
        {ExchangeHttpResponse{0, "", "Connection refused", {}}, Kind::Network, 0, "Connection refused"},
    };
    for (const Case& c : cases) {
        test::RecordingTransport http{[&](const ExchangeHttpRequest&) { return c.response; }, {}};
        HyperliquidInfoClient client;
        client.transport = http.transport();
        try {
            client.fetchFills(kFrom, kTo);
            ADD_FAILURE() << "did not throw";
        } catch (const ExchangeHttpError& e) {
            EXPECT_EQ(e.kind, c.kind);
            EXPECT_EQ(e.httpStatus, c.status);
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
    }
    // One transport serves both calls and chooses by request type. A bare 7 is an error in the
    // list of fills, although a funding list skips it; a funding reply that is not an array is
    // still refused.
    test::RecordingTransport http{[](const ExchangeHttpRequest& r) {
                                      if (json::parse(r.body)["type"] == "userFunding")
                                          return test::reply(json::object());
                                      return test::reply(json::array({7}));
                                  },
                                  {}};
    HyperliquidInfoClient client;
    client.transport = http.transport();
    try {
        client.fetchFills(kFrom, kTo);
        ADD_FAILURE() << "did not throw";
    } catch (const ExchangeHttpError& e) {
        EXPECT_EQ(e.kind, Kind::BadResponse);
        EXPECT_STREQ(e.what(), "record is number, not an object");
    }
    try {
        client.fetchFunding(kFrom, kTo);
        ADD_FAILURE() << "did not throw";
    } catch (const ExchangeHttpError& e) {
        EXPECT_STREQ(e.what(), "hl funding not array");
    }
}

// Fills and funding are separate requests. When funding fails, fetch does not throw: it keeps the
// fills and puts the error's text into fundingError, so a caller must look there to tell a failure
// from a window without funding. The fill at kFrom also shows that the start of the window is
// included.
TEST(HyperliquidInfoClientTest, FetchKeepsTheFillsWhenFundingFails) {
    test::RecordingTransport http{[](const ExchangeHttpRequest& r) {
                                      if (json::parse(r.body)["type"] == "userFunding")
                                          return test::rawReply(429, "");
                                      return test::reply(json::array({fill(kFrom, 1)}));
                                  },
                                  {}};
    HyperliquidInfoClient client;
    client.transport = http.transport();
    const ExchangeFetchResult result = client.fetch(kFrom, kTo);
    EXPECT_EQ(result.fills.size(), 1u);
    EXPECT_TRUE(result.funding.empty());
    EXPECT_EQ(result.fundingError, "rate limited");
    EXPECT_FALSE(result.unavailableBefore);
}

} // namespace
} // namespace norvel

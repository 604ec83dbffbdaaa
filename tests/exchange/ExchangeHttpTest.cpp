/*
 * Checks the helpers that the exchange clients share: turning an HTTP status and body into a typed
 * exception, parsing JSON, reading loosely typed values, looking up headers and reading the clock.
 * Most tests run a table of cases in a loop and name the failing row in the output. Where an
 * exception is expected, ADD_FAILURE follows the call, so a normal return fails the test instead
 * of going unnoticed. The transport test works a level higher and drives whole clients through a
 * stub, which covers the order in which they check a response.
 */
#include "exchange/ExchangeClients.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace norvel {
namespace {

using nlohmann::json;
using Kind = ExchangeHttpError::Kind;

// The status is judged before the body's code: 418 with -2015 is still RateLimited and 401 with
// -1021 is InvalidCredentials, while 400 leaves the choice to the code. The code must be a JSON
// integer, so "-1021" as text and -1021.0 both fall back to HttpFailure. A "msg" that is not text
// gives way to "message".
TEST(ThrowIfHttpFailedTest, ClassifiesByStatusThenBinanceCode) {
    struct Case {
        std::int32_t status;
        const char* body;
        std::optional<Kind> kind; // none: passes
        const char* message;
    };
    const Case cases[] = {
        {200, "", std::nullopt, ""},
        {299, "not json", std::nullopt, ""},
        {199, "", Kind::HttpFailure, ""},
        {300, "", Kind::HttpFailure, ""},
        {0, "", Kind::HttpFailure, ""},
        {418, R"({"code":-2015,"msg":"banned"})", Kind::RateLimited, "banned"},
        {429, "<html>slow down</html>", Kind::RateLimited, ""},
        {400, R"({"code":-1021,"msg":"Timestamp outside recvWindow"})", Kind::ClockSkew,
         "Timestamp outside recvWindow"},
        {401, R"({"code":-1021,"msg":"Timestamp outside recvWindow"})", Kind::InvalidCredentials,
         "Timestamp outside recvWindow"},
        {400, R"({"code":"-1021","msg":"text code"})", Kind::HttpFailure, "text code"},
        {400, R"({"code":-1021.0,"msg":"float code"})", Kind::HttpFailure, "float code"},
        {400, R"({"code":-1022,"msg":"bad signature"})", Kind::InvalidCredentials, "bad signature"},
        {400, R"({"code":-2014,"msg":"bad key format"})", Kind::InvalidCredentials, "bad key format"},
        {400, R"({"code":-2015})", Kind::InvalidCredentials, ""},
        {502, "<html>Bad Gateway</html>", Kind::HttpFailure, ""},
        {403, "", Kind::InvalidCredentials, ""},
        {400, R"({"msg":7,"message":"from message"})", Kind::HttpFailure, "from message"},
        {400, R"({"msg":"from msg","message":"from message"})", Kind::HttpFailure, "from msg"},
        {400, R"([{"code":-1021,"msg":"in an array"}])", Kind::HttpFailure, ""},
        // An unsigned code is taken modulo 2^32: 4294966275 is -1021.
        {400, R"({"code":4294966275})", Kind::ClockSkew, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        // The continue also keeps the dereference of c.kind below away from an empty optional.
        if (!c.kind) {
            EXPECT_NO_THROW(throwIfHttpFailed(c.status, c.body));
            continue;
        }
        try {
            throwIfHttpFailed(c.status, c.body);
            ADD_FAILURE() << "did not throw";
        } catch (const ExchangeHttpError& e) {
            EXPECT_EQ(e.kind, *c.kind);
            EXPECT_EQ(e.httpStatus, c.status);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The exception carries a fixed text instead of nlohmann's own, and status 0, since parseJson is
// given no status. Comments and trailing text count as errors too.
TEST(ParseJsonTest, FailuresAreBadResponsesWithoutTheLibrarysText) {
    for (const char* body : {"", "{", "[1,]", "{\"a\":1} trailing", "/* comment */ 1", "<html>502</html>"}) {
        SCOPED_TRACE(body);
        try {
            parseJson(body);
            ADD_FAILURE() << "did not throw";
        } catch (const ExchangeHttpError& e) {
            EXPECT_EQ(e.kind, Kind::BadResponse);
            EXPECT_EQ(e.httpStatus, 0);
            EXPECT_STREQ(e.what(), "reply is not JSON");
        }
    }
    // A valid body must still parse, or a parser that refused everything would pass the loop
    // above.
    EXPECT_EQ(parseJson(R"({"a":[1,2]})")["a"][1], 2);
}

// What the transport reports of a failed transfer reaches every client's caller with its kind and the
// status that had arrived, before the partial body is looked at; so does a body past the size limit.
TEST(ExchangeClientsTest, TransportFailuresKeepTheirKindAndStatus) {
    constexpr std::int64_t kNow = 1'700'000'000'000;
    using Failure = ExchangeHttpResponse::Failure;
    struct Case {
        const char* name;
        ExchangeHttpResponse response;
        Kind kind;
        std::int32_t status;
    };
    // An error text with no Failure value means Network, even when a status such as 302 had
    // arrived. The cut-off body "[{\"ti" would be a bad response if it were parsed first. The last
    // row has neither error text nor Failure value, so the size of its body alone must trigger
    // ReplyTooLarge.
    const Case cases[] = {
        {"refused", {0, "", "Connection refused", {}}, Kind::Network, 0},
        {"stalled after the headers",
         {200, "[{\"ti", "no data for 20000 ms", {}, Failure::TimedOut},
         Kind::TimedOut,
         200},
        {"past its deadline",
         {200, "", "no complete reply within 60000 ms", {}, Failure::TimedOut},
         Kind::TimedOut,
         200},
        {"redirect refused", {302, "", "Insecure redirect", {}}, Kind::Network, 302},
        {"too large, announced",
         {200, "", "reply larger than 33554432 bytes", {}, Failure::TooLarge},
         Kind::ReplyTooLarge,
         200},
        {"too large, delivered",
         {200, std::string(kExchangeMaxReplyBytes + 1, ' '), "", {}},
         Kind::ReplyTooLarge,
         200},
    };
    for (const Case& c : cases) {
        const auto transport = [&c](const ExchangeHttpRequest&) { return c.response; };
        const std::function<void()> fetches[] = {
            [&] {
                BinanceFuturesClient client;
                client.transport = transport;
                client.clock = [] { return kNow; };
                // Waiting returns at once, so a client that pauses between requests does not slow
                // the test.
                client.sleep = [](std::int64_t) {};
                client.fetchFills(kNow - 1000, kNow);
            },
            [&] {
                OKXSwapClient client;
                client.transport = transport;
                client.clock = [] { return kNow; };
                client.sleep = [](std::int64_t) {};
                client.fetchFills(kNow - 1000, kNow);
            },
            [&] {
                HyperliquidInfoClient client;
                client.transport = transport;
                client.fetchFills(kNow - 1000, kNow);
            },
        };
        for (std::size_t venue = 0; venue < std::size(fetches); ++venue) {
            SCOPED_TRACE(std::string(c.name) + ", venue " + std::to_string(venue));
            try {
                fetches[venue]();
                ADD_FAILURE() << "did not throw";
            } catch (const ExchangeHttpError& e) {
                EXPECT_EQ(e.kind, c.kind);
                EXPECT_EQ(e.httpStatus, c.status);
            }
        }
    }
    // The limit itself is allowed: exactly kExchangeMaxReplyBytes passes, and one byte more is
    // refused in the table above.
    EXPECT_NO_THROW(throwIfTransportFailed({200, std::string(kExchangeMaxReplyBytes, ' '), "", {}}));
}

TEST(LenientReadersTest, AsInt64) {
    struct Case {
        json value;
        std::int64_t expected;
    };
    // Doubles are cut toward zero, and one that does not fit gives 0. Text is read as leading
    // whitespace, one optional sign, then digits up to the first other character: "12.9" gives 12,
    // but "+-5" gives 0 because no digit follows the first sign. Text that overflows gives 0 as
    // well, unlike an unsigned JSON number, which wraps.
    const Case cases[] = {
        {7, 7},
        {-7, -7},
        {json(std::uint64_t{18446744073709551615u}), -1}, // above the int64 range wraps
        {12.9, 12},
        {-12.9, -12},
        {1e300, 0},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {"  42abc", 42},
        {"12.9", 12},
        {"+5", 5},
        {"-5", -5},
        {"\t\n-17", -17},
        {"+-5", 0},
        {"+ 5", 0},
        {"abc", 0},
        {"", 0},
        {"99999999999999999999", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {true, 0},
        {nullptr, 0},
        {json::object({{"a", 1}}), 0},
        {json::array({1}), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asInt64(c.value), c.expected) << c.value.dump();
}

TEST(LenientReadersTest, AsNumber) {
    struct Case {
        json value;
        double expected;
    };
    // Text is read up to where it stops being a number, so "1e", an exponent without digits, gives
    // 1. The fractions used here are exact in binary, which is why EXPECT_EQ can compare doubles.
    const Case cases[] = {
        {3, 3.0},
        {json(std::uint64_t{1} << 63), 9223372036854775808.0},
        {-0.25, -0.25},
        {"1e3", 1000.0},
        {" 2.5x", 2.5},
        {"+.5", 0.5},
        {"-42.125", -42.125},
        {"100.5", 100.5},
        {"1e", 1.0},
        {"", 0.0},
        {"x1", 0.0},
        {"1e999", 0.0}, // overflow
        {false, 0.0},
        {nullptr, 0.0},
        {json::object(), 0.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asNumber(c.value), c.expected) << c.value.dump();
    // Infinity written as a word comes through, although "1e999" reads as 0, so a caller can
    // receive a value that is not finite.
    EXPECT_TRUE(std::isinf(asNumber("inf")));
}

TEST(HeaderValueTest, NamesCompareWithoutCase) {
    // Two spellings of one name show that the first match wins: "3", not "9". A prefix such as
    // "Retry" does not match.
    const ExchangeHeaders headers{{"Content-Type", "text/html"}, {"retry-after", "3"}, {"Retry-After", "9"}};
    EXPECT_EQ(headerValue(headers, "Retry-After"), "3");
    EXPECT_EQ(headerValue(headers, "CONTENT-TYPE"), "text/html");
    EXPECT_EQ(headerValue(headers, "Retry"), std::nullopt);
}

TEST(ExchangeNowMsTest, FollowsTheSystemClock) {
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::int64_t now = exchangeNowMs();
    // A clock counting in seconds would fall far below `before`; the five seconds above it allow
    // for a slow machine.
    EXPECT_GE(now, before);
    EXPECT_LT(now - before, 5000);
}

} // namespace
} // namespace norvel

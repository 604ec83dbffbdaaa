#include "exchange/ExchangeQtTransport.h"
#include "support/qt/ExchangeVenueStandIn.h"
#include "support/qt/LoopbackHttpServer.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

using norvel::ExchangeHttpRequest;
using norvel::ExchangeHttpResponse;
using norvel::qtExchangeTransport;

namespace {

using Threading = LoopbackHttpServer::Threading;

std::string urlOf(const LoopbackHttpServer& server, const char* pathAndQuery) {
    return server.url(QString::fromLatin1(pathAndQuery)).toString().toStdString();
}

TEST(QtExchangeTransport, SendsTheHeadersInOrderAndReturnsStatusBodyAndHeaders) {
    LoopbackHttpServer server(Threading::ownThread);
    server.route("GET", "/fapi/v1/income",
                 LoopbackHttpResponse::json(200, R"([{"income":"1"}])").withHeader("Retry-After", "7"));

    const ExchangeHttpResponse response = qtExchangeTransport(
        {"GET", urlOf(server, "/fapi/v1/income?b=2&a=1"), {{"X-Second", "2"}, {"X-First", "1"}}, "ignored"});

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"([{"income":"1"}])");
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(norvel::headerValue(response.headers, "retry-after"), "7");
    ASSERT_EQ(server.requestCount(), 1);
    const LoopbackHttpRequest request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/fapi/v1/income?b=2&a=1");
    EXPECT_EQ(request.body, "");
    QList<QByteArray> custom;
    for (const auto& [name, value] : request.headers)
        if (name.startsWith("X-"))
            custom.append(name + "=" + value);
    EXPECT_EQ(custom, (QList<QByteArray>{"X-Second=2", "X-First=1"}));
}

TEST(QtExchangeTransport, OnlyAnExactPostSendsTheBody) {
    LoopbackHttpServer server(Threading::ownThread);
    server.setFallback([](const LoopbackHttpRequest&) { return LoopbackHttpResponse::json(200, "[]"); });
    const struct {
        std::string method;
        QByteArray sentMethod;
        QByteArray sentBody;
    } cases[] = {{"POST", "POST", R"({"type":"userFunding"})"}, {"post", "GET", ""}, {"PUT", "GET", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        server.clearRequests();
        const auto response = qtExchangeTransport({c.method,
                                                   urlOf(server, "/info"),
                                                   {{"Content-Type", "application/json"}},
                                                   R"({"type":"userFunding"})"});
        EXPECT_EQ(response.status, 200);
        ASSERT_EQ(server.requestCount(), 1);
        EXPECT_EQ(server.requests().front().method, c.sentMethod);
        EXPECT_EQ(server.requests().front().body, c.sentBody);
    }
}

TEST(QtExchangeTransport, AnErrorStatusKeepsItsBodyAndLeavesTheErrorTextEmpty) {
    LoopbackHttpServer server(Threading::ownThread);
    server.route("GET", "/fapi/v1/income",
                 LoopbackHttpResponse::json(
                     401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"));
    const auto response = qtExchangeTransport({"GET", urlOf(server, "/fapi/v1/income"), {}, {}});
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(response.body, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})");
    EXPECT_EQ(response.error, "");
}

TEST(QtExchangeTransport, FailuresWithoutAStatusCarryTheNetworkText) {
    // A port nobody listens on.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    const auto refused = qtExchangeTransport(
        {"GET", "http://127.0.0.1:" + std::to_string(closedPort) + "/fapi/v1/time", {}, {}});
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.error.empty());

    LoopbackHttpServer server(Threading::ownThread);
    LoopbackHttpResponse dropped;
    dropped.dropConnection = true;
    server.route("GET", "/fapi/v1/time", dropped);
    const auto closed = qtExchangeTransport({"GET", urlOf(server, "/fapi/v1/time"), {}, {}});
    EXPECT_EQ(closed.status, 0);
    EXPECT_FALSE(closed.error.empty());

    const auto unusable = qtExchangeTransport({"GET", "nowhere://fapi", {}, {}});
    EXPECT_EQ(unusable.status, 0);
    EXPECT_FALSE(unusable.error.empty());
}

TEST(QtExchangeTransport, AStalledTransferIsAbortedAtTheTimeout) {
    LoopbackHttpServer server(Threading::ownThread);
    LoopbackHttpResponse stalled = LoopbackHttpResponse::json(200, "[]");
    stalled.delayMs = 3000;
    server.route("GET", "/api/v5/trade/fills-history", stalled);

    QElapsedTimer elapsed;
    elapsed.start();
    const auto response =
        norvel::makeQtExchangeTransport({200})({"GET", urlOf(server, "/api/v5/trade/fills-history"), {}, {}});
    EXPECT_LT(elapsed.elapsed(), 2000);
    EXPECT_EQ(response.status, 0);
    EXPECT_FALSE(response.error.empty());
    EXPECT_EQ(response.failure, ExchangeHttpResponse::Failure::TimedOut);
}

// A reply that stops after its headers, one that trickles on past the request's deadline and one far
// larger than any page: each is given up and said to be so, with the status that had arrived, and none
// hands a partial body on as if it were whole. Each limit is set far from the other, so only the one
// under test can end the request however loaded the machine is.
TEST(QtExchangeTransport, StalledTricklingAndOversizedRepliesAreGivenUp) {
    using Failure = ExchangeHttpResponse::Failure;
    ExchangeVenueStandIn venues;

    // Silent after five bytes: only the transfer timeout can end it.
    venues.setSlowReply({200, R"([{"time":1,"coin":"BTC"}])", 5, 0});
    auto response =
        norvel::makeQtExchangeTransport({300, 600'000})({"GET", venues.slowBaseUrl() + "/info", {}, {}});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.failure, Failure::TimedOut);
    EXPECT_NE(response.error.find("no data for 300 ms"), std::string::npos) << response.error;
    EXPECT_EQ(response.body.size(), 0u); // never printed whole

    // A byte every 100 ms, never silent for the transfer timeout; the body would take ten minutes.
    venues.setSlowReply({200, QByteArray(6000, ' ') + "[]", 0, 100});
    QElapsedTimer elapsed;
    elapsed.start();
    response =
        norvel::makeQtExchangeTransport({120'000, 1500})({"GET", venues.slowBaseUrl() + "/info", {}, {}});
    EXPECT_GE(elapsed.elapsed(), 1400);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.failure, Failure::TimedOut);
    EXPECT_NE(response.error.find("no complete reply within 1500 ms"), std::string::npos) << response.error;
    EXPECT_EQ(response.body.size(), 0u); // never printed whole

    // Forty megabytes, with its length announced and without: however fast it arrives, and whether or not
    // progress was reported before it was whole, none of it is handed on.
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "unannounced");
        LoopbackHttpResponse huge = LoopbackHttpResponse::json(200, QByteArray(40 << 20, ' ') + "[]");
        huge.lengthUnannounced = !announced;
        venues.failNext(ExchangeVenueStandIn::hyperliquidInfo, huge);
        response = qtExchangeTransport({"POST", venues.baseUrl() + "/info", {}, "{}"});
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.failure, Failure::TooLarge);
        EXPECT_FALSE(response.error.empty());
        EXPECT_EQ(response.body.size(), 0u); // never printed whole
    }

    // Just past the limit and arriving within moments: Qt reports progress only now and then, so the last
    // report can come when the reply is already whole. It is still too large.
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "just past, announced" : "just past, unannounced");
        LoopbackHttpResponse over = LoopbackHttpResponse::json(200, QByteArray((1 << 20) + 1024, ' '));
        over.lengthUnannounced = !announced;
        venues.failNext(ExchangeVenueStandIn::hyperliquidInfo, over);
        response = norvel::makeQtExchangeTransport({20'000, 60'000, 1 << 20})(
            {"POST", venues.baseUrl() + "/info", {}, "{}"});
        EXPECT_EQ(response.failure, Failure::TooLarge);
        EXPECT_FALSE(response.error.empty());
        EXPECT_EQ(response.body.size(), 0u); // never printed whole
    }

    // A reply of exactly the limit is whole.
    venues.failNext(ExchangeVenueStandIn::hyperliquidInfo,
                    LoopbackHttpResponse::json(200, QByteArray(1 << 20, ' ')));
    response = norvel::makeQtExchangeTransport({20'000, 60'000, 1 << 20})(
        {"POST", venues.baseUrl() + "/info", {}, "{}"});
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(response.body.size(), std::size_t(1) << 20);
}

// The API key travels in a header: a redirect must not carry it to anyone else.
TEST(QtExchangeTransport, ARedirectIsFollowedOnlyWithinTheSameOrigin) {
    LoopbackHttpServer venue(Threading::ownThread);
    LoopbackHttpServer elsewhere(Threading::ownThread);
    elsewhere.setFallback([](const LoopbackHttpRequest&) { return LoopbackHttpResponse::json(200, "[]"); });
    venue.route("GET", "/moved-away",
                LoopbackHttpResponse::text(302, "").withHeader("Location",
                                                               elsewhere.url("/fapi/v1/income").toEncoded()));
    venue.route("GET", "/moved-here",
                LoopbackHttpResponse::text(302, "").withHeader("Location", "/fapi/v1/income"));
    venue.route("GET", "/fapi/v1/income", LoopbackHttpResponse::json(200, "[1]"));
    const norvel::ExchangeHeaders key{{"X-MBX-APIKEY", "the-key"}};

    const auto away = qtExchangeTransport({"GET", urlOf(venue, "/moved-away"), key, {}});
    EXPECT_EQ(away.status, 302);
    EXPECT_FALSE(away.error.empty()); // a refusal, not a reply to read
    EXPECT_EQ(elsewhere.requestCount(), 0);

    const auto here = qtExchangeTransport({"GET", urlOf(venue, "/moved-here"), key, {}});
    EXPECT_EQ(here.status, 200);
    EXPECT_EQ(here.body, "[1]");
    EXPECT_EQ(venue.requests().back().header("X-MBX-APIKEY"), "the-key");
}

} // namespace

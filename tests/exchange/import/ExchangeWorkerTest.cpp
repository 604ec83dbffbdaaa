#include "ImportTestRig.h"

#include "exchange/ExchangeWorker.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <nlohmann/json.hpp>

namespace {

using norvel::TradingPositionSnapshot;

// Hyperliquid needs no key here: this bare address is passed where the other venues take a JSON
// blob.
const QByteArray kWorkerAddress = "0x0123456789abcdef0123456789abcdef01234567";
// The credential blobs below repeat the values of these two accounts, so a change to either side
// must be made in both.
const ExchangeVenueStandIn::Account kBinance{"binance-key", "binance-secret", {}};
const ExchangeVenueStandIn::Account kOkx{"okx-key", "okx-secret", "okx-pass"};
const QString kBinanceBlob =
    QStringLiteral(R"({"apiKey":"binance-key","secret":"binance-secret","venue":"binance"})");
const QString kOkxBlob =
    QStringLiteral(R"({"apiKey":"okx-key","passphrase":"okx-pass","secret":"okx-secret","venue":"okx"})");
// 2024-04-01T00:00:00Z: the fixtures' trades all fall between this and kNowMs.
constexpr qint64 kFromMs = 1711929600000;

// The -1 defaults tell "nothing was reported" from a reported 0, which is a real value for both
// fields: a failed import has count 0, and a fully available window has unavailableBeforeMs 0.
struct Outcome {
    QString journalId;
    QString error;
    QString positionsJson;
    int count = -1;
    qint64 unavailableBeforeMs = -1;
    int reports = 0;
};

// Runs the worker here, on the test's thread: the venues serve from their own.
class WorkerRun {
  public:
    explicit WorkerRun(ExchangeVenueStandIn& venues, const QString& language = QStringLiteral("en"))
        : WorkerRun(standInOptions(venues), language) {}
    // The slot captures this and writes to outcome, so a WorkerRun has to stay where it was built.
    // Connected without a context object, the slot runs directly inside the worker's emit.
    WorkerRun(ExchangeImportOptions options, const QString& language) : worker(std::move(options), language) {
        QObject::connect(
            &worker, &ExchangeWorker::finished,
            [this](const QString& id, const QString& error, const QString& json, int count, qint64 before) {
                // The braces fill Outcome in the order its fields are declared, so reordering them
                // breaks this line. The old reports value is read before the assignment replaces
                // it, so a second report within one run shows as 2.
                outcome = {id, error, json, count, before, outcome.reports + 1};
            });
    }
    // Resets the outcome first, so one WorkerRun can serve several imports in a row and each
    // starts counting from zero. The checks are EXPECT rather than ASSERT because gtest's ASSERT
    // macros return without a value, which a method returning Outcome does not allow.
    Outcome run(const QString& venue, const QString& blob, qint64 fromMs = kFromMs, qint64 toMs = kNowMs) {
        outcome = {};
        worker.run(QStringLiteral("JOURNAL"), venue, blob, fromMs, toMs);
        // Exactly one report must have come by the time run returns: 0 would mean the worker
        // finished silently or later, 2 that it reported twice.
        EXPECT_EQ(outcome.reports, 1);
        EXPECT_EQ(outcome.journalId, QStringLiteral("JOURNAL"));
        return outcome;
    }
    ExchangeWorker worker;
    Outcome outcome;
};

// Gives all three venues a complete set of good answers, so that a test which then calls failNext
// for one path sees the effect of that failure alone.
void serveAll(ExchangeVenueStandIn& venues) {
    venues.setBinance(kBinance, kNowMs, fixture("binance-import-income.json"),
                      fixture("binance-import-trades.json"));
    venues.setOkx(kOkx, fixture("okx-import-fills.json"), fixture("okx-import-bills.json"));
    venues.setHyperliquid(kWorkerAddress, fixture("hyperliquid-import-fills.json"),
                          fixture("hyperliquid-import-funding.json"));
}

TEST(ExchangeWorker, EachVenueBecomesASnapshotOfItsWindow) {
    ExchangeVenueStandIn venues;
    serveAll(venues);
    WorkerRun run(venues);
    // Fills, positions and funding are counted separately because fills are merged: five Binance
    // fills make three positions, and three Hyperliquid fills make two.
    const struct {
        QString venue;
        QString blob;
        std::size_t fills;
        std::size_t positions;
        std::size_t funding;
    } cases[] = {{QStringLiteral("binance"), kBinanceBlob, 5, 3, 1},
                 {QStringLiteral("okx"), kOkxBlob, 5, 3, 1},
                 {QStringLiteral("hyperliquid"), QString::fromLatin1(kWorkerAddress), 3, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.venue.toStdString());
        const Outcome outcome = run.run(c.venue, c.blob);
        // An ASSERT leaves the whole test, so the venues after a failing one are not tried.
        ASSERT_EQ(outcome.error, QString());
        // The reported count is that of positions, not of fills: 3 for Binance, not 5.
        EXPECT_EQ(outcome.count, int(c.positions));
        // Zero means that the venue still keeps the whole window asked for.
        EXPECT_EQ(outcome.unavailableBeforeMs, 0);
        const auto snapshot = TradingPositionSnapshot::decode(outcome.positionsJson.toStdString());
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->fetchedAt, kNowMs);
        EXPECT_EQ(snapshot->windowStart, kFromMs);
        EXPECT_EQ(snapshot->fills.size(), c.fills);
        EXPECT_EQ(snapshot->positions.size(), c.positions);
        EXPECT_EQ(snapshot->funding.size(), c.funding);
        EXPECT_TRUE(snapshot->fundingBackfilled);
        EXPECT_EQ(snapshot->sourceVenue, c.venue.toStdString());
        EXPECT_EQ(snapshot->sourceAccountLabel, std::nullopt);
    }
}

// The failure texts, by what the venue answered, in both languages.
TEST(ExchangeWorker, FailuresBecomeTextsInEitherLanguage) {
    // Each row replaces the answer of one path and gives the text expected in both languages.
    // Where the venue sent a usable message it is quoted untranslated, even in the Chinese text;
    // clock and rate-limit errors get fixed wording instead. The oversized reply is 40 << 20 =
    // 41,943,040 spaces followed by an empty array, which is valid JSON, so its size is the sole
    // ground for refusing it.
    const struct {
        const char* name;
        QString venue;
        QString path;
        LoopbackHttpResponse answer;
        QString english;
        QString chinese;
    } cases[] = {
        {"binance refuses the key", "binance", ExchangeVenueStandIn::binanceIncome,
         LoopbackHttpResponse::json(
             401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"),
         "Invalid credentials: Invalid API-key, IP, or permissions for action.",
         "凭证无效：Invalid API-key, IP, or permissions for action."},
        {"binance clock", "binance", ExchangeVenueStandIn::binanceIncome,
         LoopbackHttpResponse::json(
             400, R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})"),
         "System clock out of sync with exchange", "本机时间与交易所相差过大"},
        {"binance rate limit", "binance", ExchangeVenueStandIn::binanceIncome,
         LoopbackHttpResponse::json(429, R"({"code":-1003,"msg":"Too many requests."})"),
         "Rate limited, please retry later", "请求过于频繁，请稍后再试"},
        {"binance outage with a message", "binance", ExchangeVenueStandIn::binanceIncome,
         LoopbackHttpResponse::json(
             503, R"({"code":-1001,"msg":"Internal error; unable to process your request."})"),
         "Internal error; unable to process your request.",
         "Internal error; unable to process your request."},
        {"okx refuses the signature", "okx", ExchangeVenueStandIn::okxFills,
         LoopbackHttpResponse::json(401, R"({"code":"50113","msg":"Invalid Sign","data":[]})"),
         "Invalid credentials: Invalid Sign", "凭证无效：Invalid Sign"},
        {"hyperliquid outage without a message", "hyperliquid", ExchangeVenueStandIn::hyperliquidInfo,
         LoopbackHttpResponse::text(502, "<html>bad gateway</html>"),
         "Sync failed: the exchange answered HTTP 502", "同步失败：交易所回复 HTTP 502"},
        {"a page that is not the venue's JSON", "okx", ExchangeVenueStandIn::okxFills,
         LoopbackHttpResponse::text(200, "<html>captive portal</html>"),
         "The exchange's reply is not the data it should send; nothing was imported",
         "交易所的回复不是它应有的数据，未导入任何内容"},
        {"a redirect to another host", "binance", ExchangeVenueStandIn::binanceTime,
         LoopbackHttpResponse::text(302, "").withHeader("Location", "http://127.0.0.1:9/fapi/v1/time"),
         "Network error: the exchange redirected the request elsewhere; not followed (HTTP 302)",
         "网络错误：交易所把请求转到了别处，未跟随（HTTP 302）"},
        {"a reply far larger than any page", "hyperliquid", ExchangeVenueStandIn::hyperliquidInfo,
         LoopbackHttpResponse::json(200, QByteArray(40 << 20, ' ') + "[]"),
         "The exchange's reply exceeds 32 MB; nothing was imported",
         "交易所的回复超过 32 MB，未导入任何内容"},
    };
    for (const auto& c : cases) {
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
            SCOPED_TRACE(std::string(c.name) + " in " + language.toStdString());
            ExchangeVenueStandIn venues;
            serveAll(venues);
            venues.failNext(c.path, c.answer);
            WorkerRun run(venues, language);
            const QString blob = c.venue == QLatin1String("okx")           ? kOkxBlob
                                 : c.venue == QLatin1String("hyperliquid") ? QString::fromLatin1(kWorkerAddress)
                                                                           : kBinanceBlob;
            const Outcome outcome = run.run(c.venue, blob);
            EXPECT_EQ(outcome.error, language == QLatin1String("en") ? c.english : c.chinese);
            // A failed import still reports, with empty JSON and a count of 0 rather than the
            // untouched -1.
            EXPECT_EQ(outcome.positionsJson, QString());
            EXPECT_EQ(outcome.count, 0);
        }
    }
}

// However the connection failed, the page gets Norvel's own words in the interface language, with the
// status where one had arrived: Qt's own English text never reaches it.
TEST(ExchangeWorker, ANetworkFailureIsWordedInTheInterfaceLanguage) {
    // Listening without naming a port lets the system pick a free one. The number has to be read
    // before close, since serverPort gives 0 once the server no longer listens.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const std::string nobodyListens = "http://127.0.0.1:" + std::to_string(probe.serverPort());
    probe.close();
    LoopbackHttpResponse dropped;
    dropped.dropConnection = true;

    // Refused and dropped connections fail before any status exists, so their texts carry none;
    // closedAfterHeaders fails after a 200 has arrived, and its text ends in "(HTTP 200)".
    enum class Fault { refused, dropped, closedAfterHeaders };
    const struct {
        const char* name;
        Fault fault;
        QString english;
        QString chinese;
    } cases[] = {
        {"a port nobody listens on", Fault::refused, "Network error: the connection to the exchange failed",
         "网络错误：与交易所的连接失败"},
        // Qt sends a request again once when its connection closes unanswered: every attempt is dropped.
        {"a connection closed unanswered", Fault::dropped,
         "Network error: the connection to the exchange failed", "网络错误：与交易所的连接失败"},
        {"a connection closed after the headers", Fault::closedAfterHeaders,
         "Network error: the connection to the exchange failed (HTTP 200)",
         "网络错误：与交易所的连接失败（HTTP 200）"},
    };
    for (const auto& c : cases) {
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
            SCOPED_TRACE(std::string(c.name) + " in " + language.toStdString());
            ExchangeVenueStandIn venues;
            serveAll(venues);
            ExchangeImportOptions options = standInOptions(venues);
            if (c.fault == Fault::refused) {
                options.binanceBaseUrl = options.okxBaseUrl = options.hyperliquidBaseUrl = nobodyListens;
            } else if (c.fault == Fault::dropped) {
                // Five drops are more than the two attempts expected, so no retry can reach the
                // good answer that serveAll loaded.
                venues.failNext(ExchangeVenueStandIn::hyperliquidInfo, dropped, 5);
            } else {
                // The slow replies come from a server with its own address, so the Hyperliquid
                // base URL must be pointed at it as well.
                venues.setSlowReply({200, R"([{"time":1712000000000,"coin":"BTC"}])", 7, 0, true});
                options.hyperliquidBaseUrl = venues.slowBaseUrl();
            }
            WorkerRun worker(options, language);
            // The refused case runs as Binance; the other two are set up on Hyperliquid's side
            // above and must be run against that venue.
            const bool binance = c.fault == Fault::refused;
            const QString error = worker
                                      .run(binance ? QStringLiteral("binance") : QStringLiteral("hyperliquid"),
                                           binance ? kBinanceBlob : QString::fromLatin1(kWorkerAddress))
                                      .error;
            // Compared as std::string, which gtest can print as text when the two differ.
            EXPECT_EQ(error.toStdString(),
                      (language == QLatin1String("en") ? c.english : c.chinese).toStdString());
        }
    }
}

// A reply that stops after its headers, and one that trickles on: each ends within the request's limits
// as a network failure with the status that had arrived, never as the JSON library's own message.
TEST(ExchangeWorker, AStalledOrTricklingReplyEndsAsANetworkFailure) {
    // The first reply stalls after its headers. The second keeps sending at 100 ms intervals,
    // which is shorter than either limit set below, so a limit on silence alone would not end it;
    // one on the total time has to.
    const ExchangeVenueStandIn::SlowReply replies[] = {
        {200, R"([{"time":1712000000000,"coin":"BTC"}])", 7, 0},
        {200, QByteArray(58, ' ') + "[]", 0, 100},
    };
    for (const auto& slow : replies) {
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
            SCOPED_TRACE(language.toStdString() + (slow.intervalMs ? " trickling" : " stalled"));
            ExchangeVenueStandIn venues;
            venues.setSlowReply(slow);
            ExchangeImportOptions options = standInOptions(venues);
            options.hyperliquidBaseUrl = venues.slowBaseUrl();
            // Limits of 300 and 1000 ms keep the test short, and the 3000 ms checked below leaves
            // room for a slow machine.
            options.transport = norvel::makeQtExchangeTransport({300, 1000});
            WorkerRun worker(options, language);
            QElapsedTimer elapsed;
            elapsed.start();
            const QString error =
                worker.run(QStringLiteral("hyperliquid"), QString::fromLatin1(kWorkerAddress)).error;
            EXPECT_LT(elapsed.elapsed(), 3000);
            EXPECT_EQ(
                error,
                language == QLatin1String("en")
                    ? QStringLiteral("Network error: the exchange's reply did not arrive in time (HTTP 200)")
                    : QStringLiteral("网络错误：交易所的回复没有按时传完（HTTP 200）"));
            // A request that ran out of time is not sent again, which would double the wait.
            EXPECT_EQ(venues.slowRequestCount(), 1);
        }
    }
}

// Two swaps held for months fill six pages of funding bills. The venue takes five requests a key in any
// two seconds there (it judges by the signed time, which the pauses move here), and the walk keeps to it.
TEST(ExchangeWorker, MonthsOfOkxFundingArriveWithinTheBillsLimit) {
    // Two swaps with three bills a day for 85 days make 510 bills, or five pages of 100 and one of
    // 10. The bills lie four hours apart and alternate between the swaps, so each swap has one
    // every eight hours. They start 86 days before kNowMs and the last, i = 509, falls about 1.2
    // days before it, so the 87-day window below holds them all.
    nlohmann::json bills = nlohmann::json::array();
    for (int i = 0; i < 2 * 3 * 85; ++i)
        bills.push_back({{"instType", "SWAP"},
                         {"instId", i % 2 ? "BTC-USDT-SWAP" : "ETH-USDT-SWAP"},
                         {"type", "8"},
                         {"billId", std::to_string(1000 + i)},
                         {"pnl", "-0.01"},
                         {"ts", std::to_string(kNowMs - 86 * 86'400'000LL + i * 4 * 3'600'000LL)}});
    ExchangeVenueStandIn venues;
    venues.setOkx(kOkx, fixture("okx-import-fills.json"), QByteArray::fromStdString(bills.dump()));
    // Clock and sleep share this variable by reference: a pause moves the time forward without any
    // real waiting. It must outlive the worker, which is declared after it.
    qint64 now = kNowMs;
    ExchangeImportOptions options = standInOptions(venues);
    options.clock = [&now] { return now; };
    options.sleep = [&now](std::int64_t ms) { now += ms; };
    WorkerRun worker(options, QStringLiteral("en"));
    const Outcome outcome = worker.run(QStringLiteral("okx"), kOkxBlob, kNowMs - 87 * 86'400'000LL);
    ASSERT_EQ(outcome.error, QString());
    const auto snapshot = TradingPositionSnapshot::decode(outcome.positionsJson.toStdString());
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->fundingBackfilled);
    EXPECT_EQ(snapshot->funding.size(), bills.size());
    // Six requests are one more than the limit allows in two seconds, so the walk cannot finish
    // correctly without pausing at least once.
    EXPECT_EQ(venues.requestsTo(ExchangeVenueStandIn::okxBills).size(), 6);
}

TEST(ExchangeWorker, AWalkCutShortIsAnErrorNotAPartialImport) {
    // A full page whose records carry no bill id gives the walk nowhere to continue from.
    nlohmann::json page = nlohmann::json::array();
    // The records run from newest to oldest, from kNowMs - 1000 to kNowMs - 1099, so all of them
    // lie inside the window.
    for (int i = 0; i < 100; ++i)
        page.push_back({{"instId", "BTC-USDT-SWAP"},
                        {"tradeId", std::to_string(i)},
                        {"side", "buy"},
                        {"fillSz", "1"},
                        {"fillPx", "1"},
                        {"ts", std::to_string(kNowMs - 1000 - i)}});
    // Wrapped with code "0", the page reads as a successful answer, so the error can come from the
    // walk alone and not from the venue's refusal.
    const nlohmann::json reply = {{"code", "0"}, {"msg", ""}, {"data", page}};
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        ExchangeVenueStandIn venues;
        serveAll(venues);
        venues.failNext(ExchangeVenueStandIn::okxFills,
                        LoopbackHttpResponse::json(200, QByteArray::fromStdString(reply.dump())));
        WorkerRun run(venues, language);
        EXPECT_EQ(run.run(QStringLiteral("okx"), kOkxBlob).error,
                  language == QLatin1String("en")
                      ? QStringLiteral(
                            "Window truncated: more records than one import can fetch; nothing was imported")
                      : QStringLiteral("窗口被截断：记录超出单次导入的上限，未导入任何内容"));
    }
}

TEST(ExchangeWorker, AFailedFundingFetchLeavesThePositionsWithoutFunding) {
    ExchangeVenueStandIn venues;
    serveAll(venues);
    // Only the bills fail; the fills still come from the fixture, so there are positions to
    // report.
    venues.failNext(
        ExchangeVenueStandIn::okxBills,
        LoopbackHttpResponse::json(500, R"({"code":"50001","msg":"Service temporarily unavailable"})"));
    WorkerRun run(venues);
    const Outcome outcome = run.run(QStringLiteral("okx"), kOkxBlob);
    // Missing funding does not fail the import, unlike missing fills, whose failure reports an
    // error and no positions.
    ASSERT_EQ(outcome.error, QString());
    const auto snapshot = TradingPositionSnapshot::decode(outcome.positionsJson.toStdString());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->positions.size(), 3u);
    EXPECT_TRUE(snapshot->funding.empty());
    // The flag tells funding that could not be fetched from a window that had none; the empty list
    // looks the same in both cases.
    EXPECT_FALSE(snapshot->fundingBackfilled);
    for (const auto& position : snapshot->positions)
        EXPECT_EQ(position.fundingPnl, 0.0);
}

TEST(ExchangeWorker, HistoryTheVenueNoLongerKeepsIsReported) {
    ExchangeVenueStandIn venues;
    serveAll(venues);
    WorkerRun run(venues);
    // The LL suffix makes the product 64-bit: 90 days are 7,776,000,000 ms, more than a 32-bit int
    // holds.
    const qint64 ninetyDays = 90LL * 86'400'000;
    // The window starts 91 days back, one day beyond what the venue keeps. The import goes on with
    // the rest, finds the usual three positions, and reports the 90-day mark as the time before
    // which nothing could be had.
    const Outcome outcome = run.run(QStringLiteral("okx"), kOkxBlob, kNowMs - ninetyDays - 86'400'000);
    ASSERT_EQ(outcome.error, QString());
    EXPECT_EQ(outcome.count, 3);
    EXPECT_EQ(outcome.unavailableBeforeMs, kNowMs - ninetyDays);
}

// The parser's message of a damaged blob quotes the blob: it must never reach the screen.
TEST(ExchangeWorker, UnreadableCredentialsAreNamedWithoutQuotingThem) {
    ExchangeVenueStandIn venues;
    serveAll(venues);
    WorkerRun run(venues);
    // Four kinds of damage: JSON cut off in the middle, an array instead of an object, a secret of
    // the wrong type, and text that is not JSON. Each contains s3cr3t, which the check below looks
    // for in the error.
    const QString blobs[] = {QStringLiteral(R"({"apiKey":"binance-key","secret":"s3cr3t-value)"),
                             QStringLiteral(R"(["binance-key","s3cr3t-value"])"),
                             QStringLiteral(R"({"apiKey":"binance-key","secret":["s3cr3t-value"]})"),
                             QStringLiteral("s3cr3t-value")};
    for (const QString& blob : blobs) {
        SCOPED_TRACE(blob.toStdString());
        // Hyperliquid is left out because its blob is a plain address, not JSON.
        for (const QString& venue : {QStringLiteral("binance"), QStringLiteral("okx")}) {
            const Outcome outcome = run.run(venue, blob);
            EXPECT_EQ(outcome.error,
                      QStringLiteral("Saved credentials are unreadable; please save them again"));
            EXPECT_FALSE(outcome.error.contains(QStringLiteral("s3cr3t")));
        }
    }
    // Counted over all eight runs: the credentials are read before the first request, so a damaged
    // blob causes no traffic.
    EXPECT_EQ(venues.requests().size(), 0);
}

TEST(ExchangeWorker, VenueTextsAreExactAndAnEmptyWindowAsksNothing) {
    ExchangeVenueStandIn venues;
    serveAll(venues);
    WorkerRun run(venues);

    // Start and end are equal, so the window is empty. That is a success and not an error: the
    // worker still delivers a snapshot that decodes, with its times set and no fills, without
    // asking the venue.
    const Outcome empty =
        run.run(QStringLiteral("hyperliquid"), QString::fromLatin1(kWorkerAddress), kNowMs, kNowMs);
    ASSERT_EQ(empty.error, QString());
    EXPECT_EQ(empty.count, 0);
    const auto snapshot = TradingPositionSnapshot::decode(empty.positionsJson.toStdString());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->fetchedAt, kNowMs);
    EXPECT_EQ(snapshot->windowStart, kNowMs);
    EXPECT_TRUE(snapshot->fills.empty());
    EXPECT_EQ(venues.requests().size(), 0);

    // Any text but the two exact lower-case names is Binance, and is recorded as given.
    const Outcome other = run.run(QStringLiteral("OKX"), kBinanceBlob);
    ASSERT_EQ(other.error, QString());
    EXPECT_EQ(TradingPositionSnapshot::decode(other.positionsJson.toStdString())->sourceVenue, "OKX");
    // No request had been made before this run, as checked above, so the first one recorded
    // belongs to it: Binance's time is asked before anything else.
    EXPECT_EQ(venues.requests().front().path(), ExchangeVenueStandIn::binanceTime);
    EXPECT_TRUE(venues.requestsTo(ExchangeVenueStandIn::okxFills).isEmpty());
}

} // namespace

/*
 * Plays the HTTP side of three trading venues, answering signed or addressed requests from rows a
 * test loads beforehand. A request first consumes a fault queued for its path; otherwise its path
 * picks the venue handler, which checks the credentials or body shape, filters the rows by time
 * and type, sorts them and cuts them to a page. Setters, handlers and the fault queue share one
 * state object behind one mutex, so rows can be replaced between requests. A second server,
 * started on first use, gives the slow or broken-off replies and takes no part in the fault queue.
 */
#include "support/qt/ExchangeVenueStandIn.h"

#include "core/Crypto.h"

#include <QDateTime>
#include <QMutexLocker>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <vector>

using nlohmann::json;

namespace {

constexpr qint64 kSevenDaysMs = 7LL * 86'400'000;

std::string str(const QByteArray& bytes) {
    return bytes.toStdString();
}

// Empty input counts as an empty list, so a test can leave out rows it does not need. Text that is
// not JSON, or JSON that is not an array, throws in the setter rather than surfacing later as a
// strange reply.
json rowsOf(const QByteArray& array) {
    json rows = json::parse(array.isEmpty() ? QByteArray("[]") : array);
    if (!rows.is_array())
        throw std::invalid_argument("rows must be a JSON array");
    return rows;
}

// A time the venues send as a number or as decimal text.
qint64 timeOf(const json& row, const char* key) {
    // A missing key, another JSON type or text that is not a number all give 0, so such a row
    // sorts as the oldest and passes a time filter only when the range reaches down to 0.
    const auto found = row.find(key);
    if (found == row.end())
        return 0;
    if (found->is_number())
        return found->get<qint64>();
    if (found->is_string())
        return QByteArray::fromStdString(found->get<std::string>()).toLongLong();
    return 0;
}

QByteArray dump(const json& value) {
    return QByteArray::fromStdString(value.dump());
}

LoopbackHttpResponse binanceError(int status, int code, const char* message) {
    return LoopbackHttpResponse::json(status, dump(json{{"code", code}, {"msg", message}}));
}

LoopbackHttpResponse okxError(int status, const char* code, const char* message) {
    return LoopbackHttpResponse::json(status,
                                      dump(json{{"code", code}, {"msg", message}, {"data", json::array()}}));
}

// The fallback covers only an absent or empty parameter. Text that is not a number becomes 0, not
// the fallback.
qint64 queryNumber(const LoopbackHttpRequest& request, const QString& name, qint64 fallback) {
    const QString value = request.queryValue(name);
    return value.isEmpty() ? fallback : value.toLongLong();
}

} // namespace

struct ExchangeVenueStandIn::State {
    // Queued answers by exact path without the query; each list is consumed from the front.
    QHash<QString, QList<LoopbackHttpResponse>> faults;
    Account binanceAccount;
    // A fixed value: it does not advance with the real clock, only with the next setBinance call.
    qint64 binanceServerTime = 0;
    json binanceIncome = json::array();
    json binanceTrades = json::array();
    Account okxAccount;
    // The signed times of the requests OKX took, by key and path.
    QHash<QString, std::vector<qint64>> okxTaken;
    json okxFills = json::array();
    json okxBills = json::array();
    std::string hyperliquidAddress;
    json hyperliquidFills = json::array();
    json hyperliquidFunding = json::array();
};

ExchangeVenueStandIn::ExchangeVenueStandIn() : m_state(std::make_unique<State>()) {
    m_server.setFallback([this](const LoopbackHttpRequest& request) {
        const QString path = request.path();
        LoopbackHttpResponse fault;
        // Faults come before any credential or quota check, so a faulted OKX request takes no slot
        // in the rate window. takeFault releases the mutex before it returns; the handlers lock
        // the same mutex again, so it must not be held across these calls.
        if (takeFault(path, &fault))
            return fault;
        if (path.startsWith(QLatin1String("/fapi/")))
            return binance(request);
        if (path.startsWith(QLatin1String("/api/v5/")))
            return okx(request);
        if (path == hyperliquidInfo)
            return hyperliquid(request);
        return LoopbackHttpResponse::text(404, "not found");
    });
}

// Defined here because destroying the state needs the complete State type, which only this file
// has.
ExchangeVenueStandIn::~ExchangeVenueStandIn() = default;

void ExchangeVenueStandIn::setSlowReply(const SlowReply& reply) {
    LoopbackHttpResponse response = LoopbackHttpResponse::json(reply.status, reply.body);
    // Either the connection closes after the lead bytes, or the rest of the body follows at the
    // given interval; the two are exclusive.
    if (reply.closeAfterLead) {
        response.bodyCutAt = reply.leadBytes;
    } else {
        response.bodyStallAt = reply.leadBytes;
        response.bodyTrickleMs = reply.intervalMs;
    }
    // The server is created once and kept, so a later call changes only the reply. The lambda
    // holds its own copy of the response because it runs after this method has returned.
    if (!m_slow)
        m_slow = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Threading::ownThread);
    m_slow->setFallback([response](const LoopbackHttpRequest&) { return response; });
}

std::string ExchangeVenueStandIn::slowBaseUrl() const {
    return m_slow ? m_slow->baseUrl().toString().toStdString() : std::string();
}

int ExchangeVenueStandIn::slowRequestCount() const {
    return m_slow ? m_slow->requestCount() : 0;
}

std::string ExchangeVenueStandIn::baseUrl() const {
    return m_server.baseUrl().toString().toStdString();
}

void ExchangeVenueStandIn::setBinance(const Account& account, qint64 serverTimeMs,
                                      const QByteArray& incomeRows, const QByteArray& tradeRows) {
    QMutexLocker lock(&m_mutex);
    m_state->binanceAccount = account;
    m_state->binanceServerTime = serverTimeMs;
    m_state->binanceIncome = rowsOf(incomeRows);
    m_state->binanceTrades = rowsOf(tradeRows);
}

// The times in okxTaken are left alone, so requests already counted for the same key still use up
// quota after the rows are replaced.
void ExchangeVenueStandIn::setOkx(const Account& account, const QByteArray& fillRows,
                                  const QByteArray& billRows) {
    QMutexLocker lock(&m_mutex);
    m_state->okxAccount = account;
    m_state->okxFills = rowsOf(fillRows);
    m_state->okxBills = rowsOf(billRows);
}

void ExchangeVenueStandIn::setHyperliquid(const QByteArray& address, const QByteArray& fillRows,
                                          const QByteArray& fundingRows) {
    QMutexLocker lock(&m_mutex);
    m_state->hyperliquidAddress = str(address);
    m_state->hyperliquidFills = rowsOf(fillRows);
    m_state->hyperliquidFunding = rowsOf(fundingRows);
}

// Appends to what is already queued: faults from several calls for one path are served in the
// order they were added, one per request.
void ExchangeVenueStandIn::failNext(const QString& path, const LoopbackHttpResponse& response, int times) {
    QMutexLocker lock(&m_mutex);
    for (int i = 0; i < times; ++i)
        m_state->faults[path].append(response);
}

bool ExchangeVenueStandIn::takeFault(const QString& path, LoopbackHttpResponse* response) {
    QMutexLocker lock(&m_mutex);
    auto found = m_state->faults.find(path);
    if (found == m_state->faults.end() || found->isEmpty())
        return false;
    *response = found->takeFirst();
    return true;
}

// Covers the main server only; requests to the slow one are counted by slowRequestCount.
QList<LoopbackHttpRequest> ExchangeVenueStandIn::requestsTo(const QString& path) const {
    QList<LoopbackHttpRequest> matching;
    for (const LoopbackHttpRequest& request : m_server.requests())
        if (request.path() == path)
            matching.append(request);
    return matching;
}

// Binance signs the query text as sent; the signature is its last parameter.
LoopbackHttpResponse ExchangeVenueStandIn::binance(const LoopbackHttpRequest& request) {
    QMutexLocker lock(&m_mutex);
    const State& s = *m_state;
    const QString path = request.path();
    if (path == binanceTime)
        return LoopbackHttpResponse::json(200, dump(json{{"serverTime", s.binanceServerTime}}));
    if (path != binanceIncome && path != binanceTrades)
        return binanceError(404, -1000, "Unknown path.");

    if (request.header("X-MBX-APIKEY") != s.binanceAccount.apiKey)
        return binanceError(401, -2015, "Invalid API-key, IP, or permissions for action.");
    const QByteArray target = request.target;
    const qsizetype queryStart = target.indexOf('?');
    const qsizetype signatureAt = target.lastIndexOf("&signature=");
    // With a query present, the second test also catches a missing signature, since -1 is below
    // queryStart. A signature that is the sole parameter has no leading "&" and is refused too.
    if (queryStart < 0 || signatureAt < queryStart)
        return binanceError(400, -1102,
                            "Mandatory parameter 'signature' was not sent, was empty/null, or malformed.");
    // For "/p?a=1&signature=ff", queryStart is 2 and signatureAt is 6, so the signed part is the 3
    // bytes "a=1". The signature starts at 6 + 11 = 17; the -1 drops the literal's terminating
    // null from sizeof.
    const QByteArray signedPart = target.mid(queryStart + 1, signatureAt - queryStart - 1);
    const QByteArray signature = target.mid(signatureAt + int(sizeof "&signature=") - 1);
    if (signature.toStdString() != norvel::hmacSha256Hex(str(s.binanceAccount.secret), str(signedPart)))
        return binanceError(400, -1022, "Signature for this request is not valid.");

    const qint64 start = queryNumber(request, QStringLiteral("startTime"), 0);
    const qint64 end = queryNumber(request, QStringLiteral("endTime"), std::numeric_limits<qint64>::max());
    const qint64 limit = queryNumber(request, QStringLiteral("limit"), 100);
    const QString symbol = request.queryValue(QStringLiteral("symbol"));
    const QString incomeType = request.queryValue(QStringLiteral("incomeType"));
    if (path == binanceTrades) {
        if (symbol.isEmpty())
            return binanceError(400, -1102,
                                "Mandatory parameter 'symbol' was not sent, was empty/null, or malformed.");
        // Exactly seven days passes. Leaving out endTime makes the end the largest qint64, so a
        // trades request without it is refused as too wide.
        if (end - start > kSevenDaysMs)
            return binanceError(400, -1127, "More than 7 days between startTime and endTime.");
    }

    std::vector<json> rows;
    for (const json& row : path == binanceTrades ? s.binanceTrades : s.binanceIncome) {
        const qint64 time = timeOf(row, "time");
        // Both ends of the range are inclusive, so a client that resumes at the last time it saw
        // gets that row again.
        if (time < start || time > end)
            continue;
        if (!symbol.isEmpty() && row.value("symbol", "") != symbol.toStdString())
            continue;
        if (!incomeType.isEmpty() && row.value("incomeType", "") != incomeType.toStdString())
            continue;
        rows.push_back(row);
    }
    // Sorting before the cut means a full page holds the oldest matches, and a client moves
    // forward by raising startTime. Rows with equal times keep the order the test gave them.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const json& a, const json& b) { return timeOf(a, "time") < timeOf(b, "time"); });
    if (qint64(rows.size()) > limit)
        rows.resize(std::size_t(limit));
    // Parentheses matter: braces around a single value can make nlohmann::json wrap the list in
    // another array.
    return LoopbackHttpResponse::json(200, dump(json(rows)));
}

// OKX signs timestamp, method and the request path with its query; lists run newest first and page
// back with "after", the last bill id seen.
LoopbackHttpResponse ExchangeVenueStandIn::okx(const LoopbackHttpRequest& request) {
    QMutexLocker lock(&m_mutex);
    State& s = *m_state;
    const QString path = request.path();
    if (path != okxFills && path != okxBills)
        return okxError(404, "50000", "Unknown path");
    if (request.header("OK-ACCESS-KEY") != s.okxAccount.apiKey)
        return okxError(401, "50111", "Invalid OK-ACCESS-KEY");
    if (request.header("OK-ACCESS-PASSPHRASE") != s.okxAccount.passphrase)
        return okxError(401, "50105", "Invalid OK-ACCESS-PASSPHRASE");
    const QByteArray timestamp = request.header("OK-ACCESS-TIMESTAMP");
    // The target is used exactly as received, query included, so a client that signs differently
    // encoded or reordered parameters fails here.
    const std::string prehash = str(timestamp + request.method + request.target);
    if (timestamp.isEmpty() || request.header("OK-ACCESS-SIGN").toStdString() !=
                                   norvel::hmacSha256Base64(str(s.okxAccount.secret), prehash))
        return okxError(401, "50113", "Invalid Sign");

    // The quota runs on the client's signed time, not on this machine's clock, so a test with a
    // simulated clock need not really wait.
    const qint64 signedAt =
        QDateTime::fromString(QString::fromLatin1(timestamp), Qt::ISODateWithMs).toMSecsSinceEpoch();
    std::vector<qint64>& taken = s.okxTaken[QString::fromLatin1(s.okxAccount.apiKey) + path];
    // A sliding window per key and path. For a request signed at 3000, one taken at 1000 is
    // dropped, while one taken at 1001 still counts.
    std::erase_if(taken, [signedAt](qint64 t) { return t <= signedAt - 2000; });
    if (qsizetype(taken.size()) >= (path == okxBills ? okxBillsPerTwoSeconds : okxFillsPerTwoSeconds))
        return okxError(429, "50011", "Too Many Requests");
    // Reached only by accepted requests, so one answered with 429 does not prolong the wait.
    taken.push_back(signedAt);

    const qint64 begin = queryNumber(request, QStringLiteral("begin"), 0);
    const qint64 end = queryNumber(request, QStringLiteral("end"), std::numeric_limits<qint64>::max());
    const qint64 limit = std::min<qint64>(queryNumber(request, QStringLiteral("limit"), 100), 100);
    const qint64 after = queryNumber(request, QStringLiteral("after"), 0);
    const QString instType = request.queryValue(QStringLiteral("instType"));
    const QString type = request.queryValue(QStringLiteral("type"));
    const auto billId = [](const json& row) {
        return QByteArray::fromStdString(row.value("billId", "")).toLongLong();
    };

    std::vector<json> rows;
    for (const json& row : path == okxFills ? s.okxFills : s.okxBills) {
        const qint64 time = timeOf(row, "ts");
        if (time < begin || time > end)
            continue;
        // The comparison is strict so that pages do not overlap. With ids 5 to 1 and a limit of 2,
        // the first page is 5, 4; after=4 gives 3, 2; after=2 gives 1.
        if (after != 0 && billId(row) >= after)
            continue;
        if (!instType.isEmpty() && row.value("instType", "") != instType.toStdString())
            continue;
        if (!type.isEmpty() && row.value("type", "") != type.toStdString())
            continue;
        rows.push_back(row);
    }
    // Ids are compared as numbers, since as text "9" would sort above "10". The order must be set
    // before the cut, or the page would not hold the newest rows.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const json& a, const json& b) { return billId(a) > billId(b); });
    if (qint64(rows.size()) > limit)
        rows.resize(std::size_t(limit));
    return LoopbackHttpResponse::json(200, dump(json{{"code", "0"}, {"msg", ""}, {"data", rows}}));
}

LoopbackHttpResponse ExchangeVenueStandIn::hyperliquid(const LoopbackHttpRequest& request) {
    QMutexLocker lock(&m_mutex);
    const State& s = *m_state;
    if (request.method != "POST" || !request.header("Content-Type").startsWith("application/json"))
        return LoopbackHttpResponse::text(422, "Failed to deserialize the JSON body into the target type");
    // With exceptions turned off, a malformed body yields a discarded value, which is not an
    // object and so gets the 422 below.
    const json body = json::parse(request.body.toStdString(), nullptr, false);
    if (!body.is_object() || !body.contains("type") || !body.contains("user"))
        return LoopbackHttpResponse::text(422, "Failed to deserialize the JSON body into the target type");
    const std::string type = body.value("type", "");
    const json* source = type == "userFillsByTime" ? &s.hyperliquidFills
                         : type == "userFunding"   ? &s.hyperliquidFunding
                                                   : nullptr;
    if (!source)
        return LoopbackHttpResponse::text(422, "Failed to deserialize the JSON body into the target type");
    const std::size_t cap = type == "userFillsByTime" ? 2000 : 500;
    const qint64 start = body.value("startTime", qint64(0));
    const qint64 end = body.value("endTime", std::numeric_limits<qint64>::max());

    std::vector<json> rows;
    // An unknown address is not an error: it gets 200 with an empty list. The comparison is exact,
    // including letter case.
    if (body.value("user", "") == s.hyperliquidAddress)
        rows.assign(source->begin(), source->end());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const json& a, const json& b) { return timeOf(a, "time") < timeOf(b, "time"); });
    // Retention comes before the time filter, so fills beyond the newest hyperliquidFillsKept stay
    // out of reach even when the requested range covers them. It relies on the ascending sort
    // above; funding rows are not trimmed.
    if (source == &s.hyperliquidFills && rows.size() > hyperliquidFillsKept)
        rows.erase(rows.begin(), rows.end() - std::ptrdiff_t(hyperliquidFillsKept));
    std::erase_if(rows, [&](const json& row) {
        const qint64 time = timeOf(row, "time");
        return time < start || time > end;
    });
    // Keeps the oldest rows of the range, so a client gets the rest by asking again with a later
    // startTime.
    if (rows.size() > cap)
        rows.resize(cap);
    return LoopbackHttpResponse::json(200, dump(json(rows)));
}

/*
 * Reads the user's fills and funding payments from the futures API with signed GET requests. A
 * fetch measures the clock offset first, since signed timestamps are built from it, then walks the
 * income history in time windows. Income rows yield the funding events and the set of traded
 * symbols, and each symbol's trade list is then walked the same way. Both walks share one Session,
 * which pages inside a window, drops rows repeated at page borders and waits out short rate
 * limits. A reply or row that lacks a needed value ends the fetch with an exception instead of a
 * partial result.
 */
#include "exchange/BinanceFuturesClient.h"

#include "core/Crypto.h"
#include "exchange/ExchangePaging.h"
#include "exchange/ExchangeRows.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace norvel {

namespace {

using nlohmann::json;
using Kind = ExchangeHttpError::Kind;
using rows::int64At;
using rows::numberAt;
using rows::requiredInt64;
using rows::requiredName;
using rows::requiredNumber;
using rows::requiredText;
using rows::textAt;

constexpr const char* kTimePath = "/fapi/v1/time";
// Ends in '?' because the query is appended directly; the signature covers the query alone,
// without path or '?'.
constexpr const char* kTradesPath = "/fapi/v1/userTrades?";
constexpr const char* kIncomePath = "/fapi/v1/income?";
constexpr const char* kTradesNotArray = "binance trades not array";
constexpr const char* kIncomeNotArray = "binance income not array";
constexpr const char* kFundingFee = "FUNDING_FEE";
constexpr const char* kTradeRecord = "binance trade";
constexpr const char* kIncomeRecord = "binance income";

// Rows whose symbol shows a position was traded or held in the window.
bool namesTradedSymbol(const std::string& incomeType) {
    // Funding counts too: a position held through the whole range without a trade still names its
    // symbol, at the cost of a trade list that may be empty.
    return incomeType == "COMMISSION" || incomeType == "REALIZED_PNL" || incomeType == kFundingFee;
}

TradingFill fillFromBinance(const json& row) {
    TradingFill fill;
    fill.id = requiredInt64(row, "id", kTradeRecord);
    // Repeats are dropped by id in fetch, so rows sharing a zero id would collapse into one fill.
    if (fill.id == 0)
        rows::throwUnusable(kTradeRecord, "id");
    fill.symbol = requiredName(row, "symbol", kTradeRecord);
    fill.side = requiredName(row, "side", kTradeRecord);
    if (std::string positionSide = textAt(row, "positionSide"); !positionSide.empty())
        fill.positionSide = std::move(positionSide);
    fill.price = requiredNumber(row, "price", kTradeRecord);
    fill.qty = requiredNumber(row, "qty", kTradeRecord);
    fill.quoteQty = numberAt(row, "quoteQty");
    // The venue reports a fee paid as a positive number, while a fill carries it as a cost: 0.5
    // paid becomes -0.5.
    fill.commission = rows::negated(numberAt(row, "commission"));
    fill.commissionAsset = textAt(row, "commissionAsset");
    fill.realizedPnl = numberAt(row, "realizedPnl");
    fill.time = requiredInt64(row, "time", kTradeRecord);
    // Must come after side, positionSide and realizedPnl are set, as the effect is worked out from
    // all three.
    fill.effect = TradingFill::inferredEffect(fill.side, fill.positionSide, fill.realizedPnl);
    return fill;
}

FundingEvent fundingFromIncome(const json& row) {
    // The income amount keeps the venue's sign, unlike a trade's commission: funding received is
    // positive, funding paid negative.
    return FundingEvent{requiredName(row, "symbol", kIncomeRecord),
                        requiredNumber(row, "income", kIncomeRecord),
                        requiredInt64(row, "time", kIncomeRecord)};
}

// An income row's type, and the symbol of a row that names a traded one: without them the walk could
// not tell which trades to read.
std::string incomeTypeOf(const json& row) {
    // Read for its check alone; the value is dropped here, but paging depends on each row having a
    // time.
    requiredInt64(row, "time", kIncomeRecord);
    std::string type = requiredText(row, "incomeType", kIncomeRecord);
    if (namesTradedSymbol(type))
        requiredName(row, "symbol", kIncomeRecord);
    return type;
}

std::int64_t rowTime(const json& row) {
    return int64At(row, "time");
}

// Symbols are venue data placed in a query: anything but the unreserved characters is escaped, so
// no symbol can add or change a parameter. The signature covers the escaped text as sent.
std::string percentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so a byte of a UTF-8 symbol above 127 cannot turn into a negative index into kHex.
    // For example '&' is 0x26: 0x26 >> 4 is 2 and 0x26 & 15 is 6, giving "%26".
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Takes the header's form in seconds, so "30" gives 30000. The HTTP date form, an empty value or a
// missing header gives none, and send then fails the request instead of guessing a pause.
std::optional<std::int64_t> retryAfterMs(const ExchangeHeaders& headers) {
    const std::optional<std::string> value = headerValue(headers, "Retry-After");
    if (!value)
        return std::nullopt;
    std::int64_t seconds = 0;
    bool digits = false;
    for (const char c : *value) {
        if (c == ' ' || c == '\t')
            continue;
        // The bound is tested before the next digit is added, so the value stays near ten million
        // at most and neither this sum nor the conversion to milliseconds can overflow.
        if (c < '0' || c > '9' || seconds > 1'000'000)
            return std::nullopt;
        seconds = seconds * 10 + (c - '0');
        digits = true;
    }
    return digits ? std::optional<std::int64_t>(seconds * 1000) : std::nullopt;
}

class Session {
  public:
    explicit Session(const BinanceFuturesClient& client) : c_(client) {}

    // Server time minus local time, measured once per fetch.
    void measureOffset() {
        const json reply = send([&] { return ExchangeHttpRequest{"GET", c_.baseUrl + kTimePath, {}, {}}; });
        // Without the venue's time every request would be signed for the start of the epoch.
        const std::int64_t serverTime = requiredInt64(reply, "serverTime", "binance time reply");
        if (serverTime <= 0)
            rows::throwUnusable("binance time reply", "serverTime");
        // The local clock is read after the reply arrives, so the offset errs towards timestamps
        // slightly behind the venue's. With server time 10500 and local time 10000 it is 500, and
        // a request built at local 12000 is stamped 12500.
        offset_ = serverTime - c_.clock();
    }

    // Walks [fromMs, toMs] in windows of `windowMs`, each paged forward in time. `deliver` gets every row
    // once, in the venue's order.
    void walk(const std::string& prefix, const char* path, const char* notArray, std::int64_t fromMs,
              std::int64_t toMs, const std::function<void(const json&)>& deliver) {
        std::int64_t cursor = fromMs;
        while (true) {
            std::int64_t end = cursor + c_.windowMs;
            if (end >= toMs) {
                if (cursor >= toMs)
                    return;
                end = toMs;
            }
            walkWindow(prefix, path, notArray, cursor, end, deliver);
            // Both window ends are inclusive, so starting one past the end keeps a row on the
            // border from being read twice. With windowMs 1000, the range 0 to 2500 is read as
            // 0-1000, 1001-2001 and 2002-2500.
            cursor = end + 1;
            if (cursor >= toMs)
                return;
        }
    }

  private:
    void walkWindow(const std::string& prefix, const char* path, const char* notArray, std::int64_t start,
                    std::int64_t end, const std::function<void(const json&)>& deliver) {
        paging::PageBoundary boundary;
        std::int64_t cursor = start;
        for (int page = 1;; ++page) {
            const json reply = send([&] {
                const std::string query =
                    prefix + "startTime=" + std::to_string(cursor) + "&endTime=" + std::to_string(end) +
                    "&limit=" + std::to_string(c_.limit) +
                    "&recvWindow=5000&timestamp=" + std::to_string(c_.clock() + offset_);
                return ExchangeHttpRequest{"GET",
                                           c_.baseUrl + path + query +
                                               "&signature=" + BinanceFuturesClient::sign(query, c_.secret),
                                           {{"X-MBX-APIKEY", c_.apiKey}},
                                           {}};
            });
            if (!reply.is_array())
                throw ExchangeHttpError(notArray, Kind::BadResponse, 0);
            std::int64_t latest = cursor;
            for (const json& row : reply) {
                const std::int64_t time = rowTime(row);
                if (boundary.repeats(time, row))
                    continue;
                deliver(row);
                latest = std::max(latest, time);
            }
            // Compares the raw page size, not the rows delivered: repeats skipped above still took
            // up places in the page. A page short of the limit is the window's last.
            if (reply.size() < static_cast<std::size_t>(c_.limit))
                return;
            // If no row is later than the cursor, the next request would ask for the same page
            // again.
            paging::requireProgress(latest, cursor);
            if (latest > end)
                return; // the venue went past the window: nothing of it is left
            // Reached by full pages only: page 200 still passes, and a full page 201 gives the
            // window up.
            if (page > BinanceFuturesClient::kMaxPagesPerWindow)
                paging::throwWindowTruncated();
            boundary.moveTo(latest, reply,
                            [](const json& row) { return std::optional<std::int64_t>(rowTime(row)); });
            // Not latest + 1: the page may have been cut among rows sharing that millisecond. They
            // are asked for again, and the boundary filters out those already delivered.
            cursor = latest;
        }
    }

    // One request, retried after the pause a rate limit asks for; signed requests are rebuilt each time
    // so their timestamp stays fresh.
    template <typename Build> json send(Build build) {
        // Makes at most four requests: the first and three retries. A rate limit without a usable
        // pause, with one above a minute, or on the last attempt falls through to the HTTP failure
        // check.
        for (int attempt = 0;; ++attempt) {
            const ExchangeHttpResponse response = c_.transport(build());
            throwIfTransportFailed(response);
            if ((response.status == 429 || response.status == 418) &&
                attempt < BinanceFuturesClient::kMaxRateLimitRetries) {
                const std::optional<std::int64_t> wait = retryAfterMs(response.headers);
                if (wait && *wait <= BinanceFuturesClient::kMaxBackoffMs) {
                    if (c_.sleep)
                        c_.sleep(*wait);
                    continue;
                }
            }
            throwIfHttpFailed(response.status, response.body);
            return parseJson(response.body);
        }
    }

    // Held by reference, so the client must outlive the session; both fetches create it on their
    // own stack.
    const BinanceFuturesClient& c_;
    std::int64_t offset_ = 0;
};

} // namespace

std::string BinanceFuturesClient::sign(std::string_view query, std::string_view secret) {
    // The key goes first here, the reverse of this method's own parameter order.
    return hmacSha256Hex(secret, query);
}

ExchangeFetchResult BinanceFuturesClient::fetch(std::int64_t fromMs, std::int64_t toMs) const {
    ExchangeFetchResult result;
    if (toMs <= fromMs || !transport)
        return result;
    // A range reaching past the history is cut and the cut reported. One that lies wholly before
    // it returns here with unavailableBefore set and no request sent.
    const std::int64_t kept = clock() - kIncomeHistoryMs;
    std::int64_t start = fromMs;
    if (fromMs < kept) {
        result.unavailableBefore = kept;
        start = kept;
    }
    if (start >= toMs)
        return result;

    Session session(*this);
    session.measureOffset();
    // Ordered, so symbols are read in the same order on each run, which also settles the order of
    // fills with equal times.
    std::set<std::string> symbols;
    session.walk("", kIncomePath, kIncomeNotArray, start, toMs, [&](const json& row) {
        const std::string type = incomeTypeOf(row);
        if (type == kFundingFee)
            result.funding.push_back(fundingFromIncome(row));
        if (namesTradedSymbol(type)) {
            if (std::string symbol = textAt(row, "symbol"); !symbol.empty())
                symbols.insert(std::move(symbol));
        }
    });
    // A trade id is the venue's own for the symbol: a trade it lists again, on any page or window, is
    // taken once.
    std::unordered_map<std::string, std::unordered_set<std::int64_t>> delivered;
    for (const std::string& symbol : symbols) {
        session.walk("symbol=" + percentEncoded(symbol) + "&", kTradesPath, kTradesNotArray, start, toMs,
                     [&](const json& row) {
                         TradingFill fill = fillFromBinance(row);
                         if (delivered[fill.symbol].insert(fill.id).second)
                             result.fills.push_back(std::move(fill));
                     });
    }
    const auto byTime = [](const TradingFill& a, const TradingFill& b) { return a.time < b.time; };
    // Each symbol's fills are appended after the previous symbol's, so times 10, 30 from one and
    // 20 from the next need merging. The stable sort keeps the read order among equal times.
    if (!std::is_sorted(result.fills.begin(), result.fills.end(), byTime))
        std::stable_sort(result.fills.begin(), result.fills.end(), byTime);
    return result;
}

// Costs as much as fetch, since the symbols to read come from the income walk.
std::vector<TradingFill> BinanceFuturesClient::fetchFills(std::int64_t fromMs, std::int64_t toMs) const {
    return fetch(fromMs, toMs).fills;
}

// Lets the venue filter by income type, so one walk suffices and no trades are read. The start is
// cut to the kept history as in fetch, but the cut is not reported.
std::vector<FundingEvent> BinanceFuturesClient::fetchFunding(std::int64_t fromMs, std::int64_t toMs) const {
    std::vector<FundingEvent> funding;
    if (toMs <= fromMs || !transport)
        return funding;
    const std::int64_t start = std::max(fromMs, clock() - kIncomeHistoryMs);
    if (start >= toMs)
        return funding;
    Session session(*this);
    session.measureOffset();
    session.walk(std::string("incomeType=") + kFundingFee + "&", kIncomePath, kIncomeNotArray, start, toMs,
                 [&](const json& row) { funding.push_back(fundingFromIncome(row)); });
    return funding;
}

} // namespace norvel

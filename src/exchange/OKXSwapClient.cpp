#include "exchange/OKXSwapClient.h"

#include "core/Crypto.h"
#include "exchange/ExchangePaging.h"
#include "exchange/ExchangeRows.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace norvel {

namespace {

using nlohmann::json;
using Kind = ExchangeHttpError::Kind;
using rows::numberAt;
using rows::requiredInt64;
using rows::requiredName;
using rows::requiredNumber;
using rows::requiredText;
using rows::textAt;

constexpr const char* kFillsPath = "/api/v5/trade/fills-history?";
constexpr const char* kBillsPath = "/api/v5/account/bills-archive?";

// Fill sub-types that close a position: close long/short, liquidations and auto-deleveraging.
constexpr std::array<std::string_view, 10> kClose{"5",   "6",   "100", "101", "104",
                                                  "105", "112", "113", "125", "126"};

// The venue's own codes for a refused key, pass phrase, signature or source address.
constexpr std::array<std::string_view, 12> kAuthCodes{"50100", "50101", "50103", "50104", "50105", "50106",
                                                      "50108", "50109", "50110", "50111", "50113", "50114"};
constexpr std::array<std::string_view, 3> kRateCodes{"50011", "50040", "50061"};
constexpr std::array<std::string_view, 2> kTimestampCodes{"50102", "50112"};

template <std::size_t N> bool listed(const std::array<std::string_view, N>& list, std::string_view code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}

bool equalsIgnoringCase(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
        if (c != upper[i])
            return false;
    }
    return true;
}

[[noreturn]] void throwVenueError(const std::string& code, const std::string& message, std::int32_t status) {
    Kind kind = Kind::HttpFailure;
    if (listed(kAuthCodes, code))
        kind = Kind::InvalidCredentials;
    else if (listed(kRateCodes, code))
        kind = Kind::RateLimited;
    else if (listed(kTimestampCodes, code))
        kind = Kind::ClockSkew;
    throw ExchangeHttpError(message, kind, status);
}

// The venue's code decides before the HTTP status does: it answers authentication and timestamp errors
// with 401 and business errors with 200, each with a code and a message.
json checkedReply(const ExchangeHttpResponse& response) {
    throwIfTransportFailed(response);
    json doc = json::parse(response.body, nullptr, false);
    std::string message;
    if (doc.is_object()) {
        if (const auto msg = doc.find("msg"); msg != doc.end() && msg->is_string())
            message = msg->get<std::string>();
        const auto code = doc.find("code");
        if (code != doc.end() && code->is_string() && code->get_ref<const std::string&>() != "0")
            throwVenueError(code->get<std::string>(), message, response.status);
    }
    throwIfHttpFailed(response.status, response.body);
    if (doc.is_discarded())
        return parseJson(response.body); // throws
    if (!doc.is_object())
        throw ExchangeHttpError("okx reply not an object", Kind::BadResponse, 0);
    // Only the venue's own envelope says how a request went: a code that is missing or not text is no
    // answer at all, and a success without its list of records is no "nothing found".
    const auto code = doc.find("code");
    if (code == doc.end() || !code->is_string())
        throw ExchangeHttpError("okx reply without a code", Kind::BadResponse, 0);
    const auto data = doc.find("data");
    if (data == doc.end())
        throw ExchangeHttpError("okx reply without data", Kind::BadResponse, 0);
    if (!data->is_array())
        throw ExchangeHttpError("okx data not array", Kind::BadResponse, 0);
    return doc;
}

constexpr const char* kFillRecord = "okx fill";
constexpr const char* kBillRecord = "okx bill";

// What tells one fill from every other: its trade id within its instrument, or its bill id when it has no
// trade id (fillFromOKX refuses a record with neither).
std::string fillKey(const json& record) {
    const std::string tradeId = textAt(record, "tradeId");
    return tradeId.empty() ? '\n' + textAt(record, "billId") : textAt(record, "instId") + '\n' + tradeId;
}

TradingFill fillFromOKX(const json& record) {
    TradingFill fill;
    const std::string tradeId = textAt(record, "tradeId");
    const std::string id = tradeId.empty() ? textAt(record, "billId") : tradeId;
    if (id.empty())
        rows::throwUnusable(kFillRecord, "tradeId");
    fill.id = TradingFill::integerID(id);
    fill.symbol = OKXSwapClient::symbolFromInstID(requiredName(record, "instId", kFillRecord));
    fill.side = equalsIgnoringCase(requiredText(record, "side", kFillRecord), "SELL") ? "SELL" : "BUY";
    const std::string posSide = textAt(record, "posSide");
    fill.positionSide = equalsIgnoringCase(posSide, "LONG")    ? "LONG"
                        : equalsIgnoringCase(posSide, "SHORT") ? "SHORT"
                                                               : "BOTH";
    fill.price = requiredNumber(record, "fillPx", kFillRecord);
    fill.qty = requiredNumber(record, "fillSz", kFillRecord);
    fill.commission = numberAt(record, "fee"); // already negative when paid
    fill.commissionAsset = textAt(record, "feeCcy");
    fill.realizedPnl = numberAt(record, "fillPnl");
    fill.effect = listed(kClose, textAt(record, "subType"))
                      ? TradingFill::Effect::Close
                      : TradingFill::inferredEffect(fill.side, fill.positionSide, fill.realizedPnl);
    fill.time = requiredInt64(record, "ts", kFillRecord);
    return fill;
}

FundingEvent fundingFromOKX(const json& record) {
    // The amount is the profit, or the fee when that is 0: one of them must be there to read.
    const json* pnlMember = rows::member(record, "pnl");
    const json* feeMember = rows::member(record, "fee");
    const auto readable = [](const json* v) { return v && (v->is_number() || v->is_string()); };
    if (!readable(pnlMember) && !readable(feeMember))
        rows::throwUnusable(kBillRecord, "pnl");
    const double pnl = numberAt(record, "pnl");
    return FundingEvent{OKXSwapClient::symbolFromInstID(requiredName(record, "instId", kBillRecord)),
                        pnl != 0 ? pnl : numberAt(record, "fee"), requiredInt64(record, "ts", kBillRecord)};
}

// Walks from the newest record back to `fromMs`, paced by the endpoint's rate limit. `take` maps a record,
// keeps it when it lies in the window and returns its time.
template <typename Take>
void walk(const OKXSwapClient& c, const char* path, const OKXSwapClient::RateLimit& rate,
          const std::string& query, std::int64_t fromMs, Take take) {
    std::optional<std::int64_t> lastSent;
    // Sends one request once the spacing since the last has passed; a refusal for the rate is waited out
    // and sent again, signed afresh.
    const auto send = [&](const std::string& pathAndQuery) {
        for (int attempt = 0;; ++attempt) {
            if (lastSent && c.sleep) {
                const std::int64_t since = c.clock() - *lastSent;
                const std::int64_t wait =
                    std::clamp<std::int64_t>(rate.spacingMs() - since, 0, rate.spacingMs());
                if (wait > 0)
                    c.sleep(wait);
            }
            const std::int64_t now = c.clock();
            lastSent = now;
            const std::string timestamp = OKXSwapClient::timestampString(now);
            const std::string signature = OKXSwapClient::sign(timestamp + "GET" + pathAndQuery, c.secret);
            try {
                return checkedReply(c.transport(ExchangeHttpRequest{"GET",
                                                                    c.baseUrl + pathAndQuery,
                                                                    {{"OK-ACCESS-KEY", c.apiKey},
                                                                     {"OK-ACCESS-SIGN", signature},
                                                                     {"OK-ACCESS-TIMESTAMP", timestamp},
                                                                     {"OK-ACCESS-PASSPHRASE", c.passphrase}},
                                                                    {}}));
            } catch (const ExchangeHttpError& e) {
                if (e.kind != Kind::RateLimited || attempt == OKXSwapClient::kMaxRateLimitRetries || !c.sleep)
                    throw;
                c.sleep(rate.perMs * (attempt + 1));
            }
        }
    };

    std::string cursor;
    for (int request = 1;; ++request) {
        const json reply = send(path + (cursor.empty() ? query : query + "&after=" + cursor));
        const auto data = reply.find("data"); // an array: checkedReply saw to it
        bool older = false;
        std::string lastBillId;
        for (const json& record : *data) {
            if (take(record) < fromMs)
                older = true;
            lastBillId = textAt(record, "billId");
        }
        if (older || data->size() < static_cast<std::size_t>(c.limit))
            return;
        // A full page must hand over a new cursor, and the page cap must not cut the walk short.
        if (lastBillId.empty() || lastBillId == cursor || request > OKXSwapClient::kMaxPages)
            paging::throwWindowTruncated();
        cursor = lastBillId;
    }
}

std::string windowQuery(std::string_view prefix, std::int64_t fromMs, std::int64_t toMs, std::int32_t limit) {
    return std::string(prefix) + "begin=" + std::to_string(fromMs) + "&end=" + std::to_string(toMs) +
           "&limit=" + std::to_string(limit);
}

} // namespace

std::string OKXSwapClient::timestampString(std::int64_t ms) {
    // Floor division keeps the millisecond field in 0..999 for any instant.
    std::int64_t seconds = ms / 1000;
    std::int64_t millis = ms % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    return text;
}

std::string OKXSwapClient::sign(std::string_view prehash, std::string_view secret) {
    return hmacSha256Base64(secret, prehash);
}

std::string OKXSwapClient::symbolFromInstID(std::string instID) {
    std::vector<std::string> parts;
    std::string current;
    for (const char c : instID) {
        if (c == '-') {
            parts.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    if (parts.size() < 2) {
        std::erase(instID, '-');
        return instID;
    }
    if (parts.back() == "SWAP" || parts.back() == "FUTURES")
        parts.pop_back();
    std::string symbol;
    for (const std::string& part : parts)
        symbol += part;
    return symbol;
}

std::vector<TradingFill> OKXSwapClient::fetchFills(std::int64_t fromMs, std::int64_t toMs) const {
    std::vector<TradingFill> fills;
    if (toMs <= fromMs || !transport)
        return fills;
    // A fill the venue lists again, on a later page or the same one, is the same fill: taken once.
    std::unordered_set<std::string> delivered;
    walk(*this, kFillsPath, kFillsRate, windowQuery("instType=SWAP&", fromMs, toMs, limit), fromMs,
         [&](const json& record) {
             TradingFill fill = fillFromOKX(record);
             const std::int64_t time = fill.time;
             if (fromMs <= time && time < toMs && delivered.insert(fillKey(record)).second)
                 fills.push_back(std::move(fill));
             return time;
         });
    return fills;
}

std::vector<FundingEvent> OKXSwapClient::fetchFunding(std::int64_t fromMs, std::int64_t toMs) const {
    std::vector<FundingEvent> funding;
    if (toMs <= fromMs || !transport)
        return funding;
    walk(*this, kBillsPath, kBillsRate, windowQuery("instType=SWAP&type=8&", fromMs, toMs, limit), fromMs,
         [&](const json& record) {
             FundingEvent event = fundingFromOKX(record);
             const std::int64_t time = event.time;
             if (fromMs <= time && time < toMs)
                 funding.push_back(std::move(event));
             return time;
         });
    return funding;
}

ExchangeFetchResult OKXSwapClient::fetch(std::int64_t fromMs, std::int64_t toMs) const {
    ExchangeFetchResult result;
    if (toMs <= fromMs || !transport)
        return result;
    if (const std::int64_t kept = clock() - kHistoryMs; fromMs < kept)
        result.unavailableBefore = kept;
    result.fills = fetchFills(fromMs, toMs);
    try {
        result.funding = fetchFunding(fromMs, toMs);
    } catch (const std::exception& e) {
        result.fundingError = e.what();
    }
    return result;
}

} // namespace norvel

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

namespace norvel {

namespace {

using nlohmann::json;
using Kind = ExchangeHttpError::Kind;
using rows::int64At;
using rows::numberAt;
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
    const auto code = doc.find("code");
    if (code == doc.end() || !code->is_string() || code->get_ref<const std::string&>() != "0")
        throwVenueError("", message, response.status);
    return doc;
}

TradingFill fillFromOKX(const json& record) {
    TradingFill fill;
    const std::string tradeId = textAt(record, "tradeId");
    fill.id = TradingFill::integerID(tradeId.empty() ? textAt(record, "billId") : tradeId);
    fill.symbol = OKXSwapClient::symbolFromInstID(textAt(record, "instId"));
    fill.side = equalsIgnoringCase(textAt(record, "side"), "SELL") ? "SELL" : "BUY";
    const std::string posSide = textAt(record, "posSide");
    fill.positionSide = equalsIgnoringCase(posSide, "LONG")    ? "LONG"
                        : equalsIgnoringCase(posSide, "SHORT") ? "SHORT"
                                                               : "BOTH";
    fill.price = numberAt(record, "fillPx");
    fill.qty = numberAt(record, "fillSz");
    fill.commission = numberAt(record, "fee"); // already negative when paid
    fill.commissionAsset = textAt(record, "feeCcy");
    fill.realizedPnl = numberAt(record, "fillPnl");
    fill.effect = listed(kClose, textAt(record, "subType"))
                      ? TradingFill::Effect::Close
                      : TradingFill::inferredEffect(fill.side, fill.positionSide, fill.realizedPnl);
    fill.time = int64At(record, "ts");
    return fill;
}

FundingEvent fundingFromOKX(const json& record) {
    const double pnl = numberAt(record, "pnl");
    return FundingEvent{OKXSwapClient::symbolFromInstID(textAt(record, "instId")),
                        pnl != 0 ? pnl : numberAt(record, "fee"), int64At(record, "ts")};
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
        const auto data = reply.find("data");
        if (data == reply.end())
            return;
        if (!data->is_array())
            throw ExchangeHttpError("okx data not array", Kind::BadResponse, 0);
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
    walk(*this, kFillsPath, kFillsRate, windowQuery("instType=SWAP&", fromMs, toMs, limit), fromMs,
         [&](const json& record) {
             TradingFill fill = fillFromOKX(record);
             const std::int64_t time = fill.time;
             if (fromMs <= time && time < toMs)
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

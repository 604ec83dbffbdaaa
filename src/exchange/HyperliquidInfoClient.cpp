#include "exchange/HyperliquidInfoClient.h"

#include "exchange/ExchangePaging.h"
#include "exchange/ExchangeRows.h"

#include <nlohmann/json.hpp>

#include <algorithm>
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

constexpr const char* kInfoPath = "/info";
constexpr const char* kHyperliquidFillRecord = "hl fill";

std::string lowerCopy(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

TradingFill fillFromHyperliquid(const json& row) {
    TradingFill fill;
    fill.time = requiredInt64(row, "time", kHyperliquidFillRecord);
    fill.id = int64At(row, "tid");
    if (fill.id == 0)
        fill.id = fill.time;
    fill.symbol = requiredName(row, "coin", kHyperliquidFillRecord);
    const std::string side = lowerCopy(requiredText(row, "side", kHyperliquidFillRecord));
    fill.side = side == "a" || side == "sell" ? "SELL" : "BUY";
    fill.positionSide = "BOTH";
    fill.price = requiredNumber(row, "px", kHyperliquidFillRecord);
    fill.qty = requiredNumber(row, "sz", kHyperliquidFillRecord);
    fill.commission = rows::negated(numberAt(row, "fee"));
    fill.commissionAsset = textAt(row, "feeToken");
    if (fill.commissionAsset.empty())
        fill.commissionAsset = "USDC";
    fill.realizedPnl = numberAt(row, "closedPnl");
    const std::string dir = lowerCopy(textAt(row, "dir"));
    if (dir.starts_with("open "))
        fill.effect = TradingFill::Effect::Open;
    else if (dir.starts_with("close "))
        fill.effect = TradingFill::Effect::Close;
    return fill;
}

// Only funding ledger rows count: an object whose "delta" is an object naming a coin.
std::optional<FundingEvent> fundingFromHyperliquid(const json& row) {
    if (!row.is_object())
        return std::nullopt;
    const auto delta = row.find("delta");
    if (delta == row.end() || !delta->is_object())
        return std::nullopt;
    std::string coin = textAt(*delta, "coin");
    if (coin.empty())
        return std::nullopt;
    return FundingEvent{std::move(coin), numberAt(*delta, "usdc"), int64At(row, "time")};
}

std::optional<std::int64_t> fundingTime(const json& row) {
    const std::optional<FundingEvent> event = fundingFromHyperliquid(row);
    return event ? std::optional<std::int64_t>(event->time) : std::nullopt;
}

std::optional<std::int64_t> fillTime(const json& row) {
    return int64At(row, "time");
}

json postInfo(const HyperliquidInfoClient& c, const char* type, std::int64_t startTime, std::int64_t endTime,
              const char* notArray) {
    // An object keeps its members in ascending order, so the compact dump is the exact body the venue gets.
    const json body = {{"endTime", endTime}, {"startTime", startTime}, {"type", type}, {"user", c.address}};
    const ExchangeHttpResponse response = c.transport(ExchangeHttpRequest{
        "POST", c.baseUrl + kInfoPath, {{"Content-Type", "application/json"}}, body.dump()});
    throwIfTransportFailed(response);
    if (response.status == 429)
        throw ExchangeHttpError("rate limited", Kind::RateLimited, 429);
    throwIfHttpFailed(response.status, response.body);
    json reply = parseJson(response.body);
    if (!reply.is_array())
        throw ExchangeHttpError(notArray, Kind::BadResponse, 0);
    return reply;
}

// Pages forward from `fromMs`. `take` maps a row, keeps it and returns its time, or returns no value for a
// row that does not count.
template <typename Take, typename TimeOf>
void walk(const HyperliquidInfoClient& c, const char* type, const char* notArray, std::int64_t fromMs,
          std::int64_t toMs, std::size_t pageSize, int maxRequests, Take take, TimeOf timeOf) {
    paging::PageBoundary boundary;
    std::int64_t cursor = fromMs;
    for (int request = 1;; ++request) {
        const json reply = postInfo(c, type, cursor, toMs, notArray);
        std::int64_t latest = cursor;
        for (const json& row : reply) {
            const std::optional<std::int64_t> time = timeOf(row);
            if (time && boundary.repeats(*time, row))
                continue;
            if (const std::optional<std::int64_t> taken = take(row))
                latest = std::max(latest, *taken);
        }
        if (reply.empty() || reply.size() < pageSize)
            return;
        paging::requireProgress(latest, cursor);
        if (latest >= toMs)
            return; // the rest lies outside the window
        if (request == maxRequests)
            paging::throwWindowTruncated();
        boundary.moveTo(latest, reply, timeOf);
        cursor = latest;
    }
}

} // namespace

// The whole text must be ^0x[0-9a-fA-F]{40}$; checked by hand rather than with std::regex, which is slow to
// build and to compile for so plain a pattern.
std::optional<std::string> HyperliquidInfoClient::normalizedAddress(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::string_view trimmed = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    if (trimmed.size() != 42 || !trimmed.starts_with("0x"))
        return std::nullopt;
    const bool hex = std::all_of(trimmed.begin() + 2, trimmed.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (!hex)
        return std::nullopt;
    return lowerCopy(std::string(trimmed));
}

namespace {

// The window's fills, and from when the venue still had them when it served only its most recent ones.
struct FillsWalk {
    std::vector<TradingFill> fills;
    std::optional<std::int64_t> unavailableBefore;
};

FillsWalk walkFills(const HyperliquidInfoClient& c, std::int64_t fromMs, std::int64_t toMs) {
    FillsWalk result;
    if (toMs <= fromMs || !c.transport)
        return result;
    const std::size_t pageSize =
        static_cast<std::size_t>(std::clamp(c.limit, 0, HyperliquidInfoClient::kMaxFillsPage));
    std::vector<TradingFill>& fills = result.fills;
    // A fill the venue lists again under its trade id, on any page, is taken once. A fill without one is
    // known only by its whole row, where the next page starts.
    std::unordered_set<std::int64_t> delivered;
    walk(
        c, "userFillsByTime", "hl fills not array", fromMs, toMs, pageSize,
        HyperliquidInfoClient::kMaxFillRequests,
        [&](const json& row) {
            TradingFill fill = fillFromHyperliquid(row);
            const std::int64_t time = fill.time;
            const std::int64_t tid = int64At(row, "tid");
            if (tid == 0 || delivered.insert(tid).second)
                fills.push_back(std::move(fill));
            return std::optional<std::int64_t>(time);
        },
        fillTime);
    // As many fills as the venue keeps: older ones in the window may exist that it no longer serves.
    if (fills.size() >= HyperliquidInfoClient::kFillsKept) {
        const auto oldest = std::min_element(fills.begin(), fills.end(), [](const auto& a, const auto& b) {
                                return a.time < b.time;
                            })->time;
        if (oldest > fromMs)
            result.unavailableBefore = oldest;
    }
    result.fills = TradingFill::clipped(fills, fromMs, toMs);
    return result;
}

} // namespace

std::vector<TradingFill> HyperliquidInfoClient::fetchFills(std::int64_t fromMs, std::int64_t toMs) const {
    return walkFills(*this, fromMs, toMs).fills;
}

std::vector<FundingEvent> HyperliquidInfoClient::fetchFunding(std::int64_t fromMs, std::int64_t toMs) const {
    std::vector<FundingEvent> funding;
    if (toMs <= fromMs || !transport)
        return funding;
    walk(
        *this, "userFunding", "hl funding not array", fromMs, toMs, kFundingPage, kMaxFundingRequests,
        [&](const json& row) -> std::optional<std::int64_t> {
            std::optional<FundingEvent> event = fundingFromHyperliquid(row);
            if (!event)
                return std::nullopt;
            funding.push_back(std::move(*event));
            return funding.back().time;
        },
        fundingTime);
    std::erase_if(funding, [&](const FundingEvent& e) { return e.time < fromMs || e.time >= toMs; });
    return funding;
}

ExchangeFetchResult HyperliquidInfoClient::fetch(std::int64_t fromMs, std::int64_t toMs) const {
    ExchangeFetchResult result;
    FillsWalk walked = walkFills(*this, fromMs, toMs);
    result.fills = std::move(walked.fills);
    result.unavailableBefore = walked.unavailableBefore;
    try {
        result.funding = fetchFunding(fromMs, toMs);
    } catch (const std::exception& e) {
        result.fundingError = e.what();
    }
    return result;
}

} // namespace norvel

#pragma once

#include "exchange/ExchangeHttp.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// The user's own fills and funding payments from Binance USD-M futures, through signed GET requests.
struct BinanceFuturesClient {
    std::string apiKey;
    std::string secret;
    std::string baseUrl = "https://fapi.binance.com";
    ExchangeTransport transport;
    std::int64_t windowMs = 604'800'000; // one query window; the venue accepts at most 7 days
    std::int32_t limit = 1000;
    std::function<std::int64_t()> clock = exchangeNowMs;
    std::function<void(std::int64_t)> sleep = exchangeSleepMs;

    // The income history reaches back only this far; nothing older can be found.
    static constexpr std::int64_t kIncomeHistoryMs = 90LL * 86'400'000;
    // A rate limit asking for a longer pause (or a ban) fails the fetch instead of stalling it.
    static constexpr std::int64_t kMaxBackoffMs = 60'000;
    static constexpr int kMaxRateLimitRetries = 3;
    // Full pages one window may take; one more request may only show that nothing follows them.
    static constexpr int kMaxPagesPerWindow = 200;

    // Fills and funding from one walk of the income history: its funding rows are the funding, and the
    // symbols of its trading rows name the trade lists to read (the venue lists trades per symbol only).
    // Fills come in time order.
    ExchangeFetchResult fetch(std::int64_t fromMs, std::int64_t toMs) const;
    std::vector<TradingFill> fetchFills(std::int64_t fromMs, std::int64_t toMs) const;
    std::vector<FundingEvent> fetchFunding(std::int64_t fromMs, std::int64_t toMs) const;

    // Lower-case hex HMAC-SHA256 of the query under the secret.
    static std::string sign(std::string_view query, std::string_view secret);
};

} // namespace norvel

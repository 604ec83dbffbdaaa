#pragma once

#include "exchange/ExchangeHttp.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// One user's perpetual-swap fills and funding payments from the OKX v5 REST API, walked from the newest
// record back with the venue's bill-id cursor.
struct OKXSwapClient {
    std::string apiKey;
    std::string secret;
    std::string passphrase;
    std::string baseUrl = "https://www.okx.com";
    ExchangeTransport transport;
    std::int32_t limit = 100;
    std::function<std::int64_t()> clock = exchangeNowMs;
    // Paces the pages and waits out a rate limit.
    std::function<void(std::int64_t)> sleep = exchangeSleepMs;

    // Each endpoint's own limit per key: at most `requests` in any `perMs`.
    struct RateLimit {
        int requests;
        std::int64_t perMs;

        // The pause between two requests: a tenth slower than the limit allows, so a reply that arrives
        // early or a clock that runs slightly fast does not push a walk over it.
        constexpr std::int64_t spacingMs() const { return perMs * 11 / (requests * 10); }
    };
    static constexpr RateLimit kFillsRate{10, 2000};
    static constexpr RateLimit kBillsRate{5, 2000};
    // A request refused for its rate is sent again after waiting one span of the limit, then two, then
    // three; a fourth refusal fails the walk.
    static constexpr int kMaxRateLimitRetries = 3;

    // Both the fill history and the bill archive reach back three months.
    static constexpr std::int64_t kHistoryMs = 90LL * 86'400'000;
    // Full pages a walk may take; one more request may only show that nothing follows them.
    static constexpr int kMaxPages = 200;

    // The fills, then the funding; a failed funding fetch leaves the funding empty with its error noted.
    ExchangeFetchResult fetch(std::int64_t fromMs, std::int64_t toMs) const;
    // Newest first, as the venue lists them; only records with fromMs <= time < toMs.
    std::vector<TradingFill> fetchFills(std::int64_t fromMs, std::int64_t toMs) const;
    std::vector<FundingEvent> fetchFunding(std::int64_t fromMs, std::int64_t toMs) const;

    // "2023-11-14T22:13:20.123Z": the timestamp text the venue signs and checks.
    static std::string timestampString(std::int64_t ms);
    // Base64 HMAC-SHA256 of the prehash under the secret.
    static std::string sign(std::string_view prehash, std::string_view secret);
    // "BTC-USDT-SWAP" -> "BTCUSDT": the instrument's parts without the contract type.
    static std::string symbolFromInstID(std::string instID);
};

} // namespace norvel

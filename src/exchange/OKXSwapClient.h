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
    std::int32_t pageDelayMs = 220; // keeps a walk under the venue's request rate
    std::function<std::int64_t()> clock = exchangeNowMs;
    std::function<void(std::int64_t)> sleep = exchangeSleepMs;

    // Both the fill history and the bill archive reach back three months.
    static constexpr std::int64_t kHistoryMs = 90LL * 86'400'000;
    static constexpr int kMaxRequests = 200;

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

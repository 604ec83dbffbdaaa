#pragma once

#include "exchange/ExchangeHttp.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// The fills and funding payments of one wallet from Hyperliquid's public info API; nothing is signed.
struct HyperliquidInfoClient {
    std::string address; // sent as "user" exactly as stored
    std::string baseUrl = "https://api.hyperliquid.xyz";
    ExchangeTransport transport;
    std::int32_t limit = 2000; // a full page of fills; the venue sends at most 2000

    static constexpr std::int32_t kMaxFillsPage = 2000;
    static constexpr std::int32_t kFundingPage = 500;
    static constexpr int kMaxFillRequests = 8;
    static constexpr int kMaxFundingRequests = 50;
    // The venue serves only a user's most recent fills, this many; a walk that brings back as many reports
    // from when it had them as `unavailableBefore`.
    static constexpr std::size_t kFillsKept = 10'000;

    // The fills, then the funding; a failed funding fetch leaves the funding empty with its error noted.
    ExchangeFetchResult fetch(std::int64_t fromMs, std::int64_t toMs) const;
    // In the order received; only records with fromMs <= time < toMs.
    std::vector<TradingFill> fetchFills(std::int64_t fromMs, std::int64_t toMs) const;
    std::vector<FundingEvent> fetchFunding(std::int64_t fromMs, std::int64_t toMs) const;

    // "0x" and 40 hex digits, trimmed and lower-cased; nothing for any other text.
    static std::optional<std::string> normalizedAddress(std::string_view text);
};

} // namespace norvel

#pragma once

#include "core/JournalModels.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// Trading times count milliseconds since the Unix epoch (UTC). Money amounts other than prices carry the
// sign of their effect on profit: what the trader paid is negative.

struct TradingFill {
    enum class Effect : std::int32_t { Unknown = 0, Open = 1, Close = 2 };

    std::int64_t id = 0;
    std::string symbol;
    std::string side; // "BUY" or "SELL"
    std::string positionSide = "BOTH";
    double price = 0;
    double qty = 0;
    double quoteQty = 0;
    double commission = 0;
    std::string commissionAsset;
    double realizedPnl = 0;
    Effect effect = Effect::Unknown; // never stored; recomputed when read
    std::int64_t time = 0;

    static Effect inferredEffect(std::string_view side, std::string_view positionSide, double realizedPnl);
    // Decimal identifiers as themselves, anything else as its djb2 hash.
    static std::int64_t integerID(std::string_view text);
    // The fills with from <= time < to, in input order.
    static std::vector<TradingFill> clipped(const std::vector<TradingFill>& fills, std::int64_t from,
                                            std::int64_t to);

    friend bool operator==(const TradingFill&, const TradingFill&) = default;
};

struct FundingEvent {
    std::string symbol;
    double amount = 0;
    std::int64_t time = 0;

    friend bool operator==(const FundingEvent&, const FundingEvent&) = default;
};

struct TradingPosition {
    enum class Side : std::int32_t { Long = 0, Short = 1 };

    std::string id;
    std::string symbol;
    Side side = Side::Long;
    std::int64_t openTime = 0;
    std::optional<std::int64_t> closeTime; // empty while open
    double entryPrice = 0;
    std::optional<double> exitPrice; // empty when nothing was reduced
    double peakSize = 0;
    double realizedPnl = 0;
    std::map<std::string, double> commissions; // per commission asset
    double fundingPnl = 0;

    std::string quoteAsset() const;
    // `chinese` selects the Chinese text; otherwise English.
    std::string headerTitle(bool chinese) const;
    std::string durationText(bool chinese) const;

    friend bool operator==(const TradingPosition&, const TradingPosition&) = default;
};

// Everything fetched for one journal; stored as its trading.json.
struct TradingPositionSnapshot {
    std::int64_t fetchedAt = 0;
    std::int64_t windowStart = 0;
    std::vector<TradingPosition> positions;
    std::vector<TradingFill> fills;
    std::vector<FundingEvent> funding;
    bool fundingBackfilled = false;
    std::optional<std::string> sourceVenue;
    std::optional<std::string> sourceAccountLabel;

    // The trading.json text. Throws nlohmann::json::type_error (316) when a text is not valid UTF-8.
    std::string encode() const;
    // Empty when the text is not valid JSON or not a snapshot; never throws.
    static std::optional<TradingPositionSnapshot> decode(std::string_view text);

    friend bool operator==(const TradingPositionSnapshot&, const TradingPositionSnapshot&) = default;
};

// One journal day that should receive items for the positions opened on it.
struct PlannedPositionDay {
    TimePoint dayStart{};
    std::string dayKey;
    std::vector<std::string> symbols; // ascending byte order, each once

    friend bool operator==(const PlannedPositionDay&, const PlannedPositionDay&) = default;
};

} // namespace norvel

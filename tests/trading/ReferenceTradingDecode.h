/*
 * Turns the text of a trading snapshot into a TradingPositionSnapshot, or into nothing when it
 * cannot be read. referenceDecode parses the text into a JSON tree, and snapshotFromJson walks it,
 * passing each list element to the reader for its type. The small helpers set how strict each
 * field is: some wrong types are ignored, others throw through failShape. A throw anywhere ends in
 * the single catch of referenceDecode, so one bad element rejects the whole document and no
 * partial snapshot gets out.
 */
#pragma once

// The trading.json reader as it was when it parsed the whole document into a tree first, kept verbatim
// as the behaviour the streaming reader must match input for input.

#include "trading/TradingModels.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel::reference_trading_decode {

namespace detail {

using nlohmann::json;

// Seconds from the start of 1970 to the start of 2001, in UTC.
constexpr double kSecondsTo2001 = 978307200.0;
constexpr double kInt64Limit = 9223372036854775808.0; // 2^63

// Cuts the fraction off towards zero and clamps, since converting an out-of-range double is
// undefined in C++. The upper test uses >= because 2^63 itself no longer fits, while -2^63 does.
inline std::int64_t truncatedToInt64(double value) {
    if (value >= kInt64Limit)
        return std::numeric_limits<std::int64_t>::max();
    if (value < -kInt64Limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Throws the library's own type error, so that the catch in referenceDecode handles these failures
// and the library's in one place.
[[noreturn]] inline void failShape(const std::string& what) {
    throw json::type_error::create(302, what, nullptr);
}

// Older writers stored seconds since 2001 or since 1970; the magnitude tells the unit.
inline std::int64_t normalisedTime(const json& value) {
    // The library's integer test is true for unsigned values as well, so they are excluded here
    // and handled in the next branch.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const std::int64_t v = value.get<std::int64_t>();
        if (v >= 10'000'000'000)
            return v; // milliseconds, kept exact
    } else if (value.is_number_unsigned()) {
        const std::uint64_t v = value.get<std::uint64_t>();
        // Values beyond the signed range are clamped to its maximum instead of wrapping to a
        // negative time.
        if (v >= 10'000'000'000)
            return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : static_cast<std::int64_t>(v);
    }
    // Text, null and booleans count as no time at all and do not reject the document.
    if (!value.is_number())
        return 0;
    const double v = value.get<double>();
    if (v <= 0)
        return 0;
    // 700000000 is read as seconds since 2001 and gives (700000000 + 978307200) * 1000 =
    // 1678307200000. From 1000000000 up to 10000000000 the value counts as seconds since 1970, so
    // 1700000000 becomes 1700000000000. Anything larger is already in milliseconds.
    if (v < 1'000'000'000)
        return truncatedToInt64((v + kSecondsTo2001) * 1000);
    if (v < 10'000'000'000)
        return truncatedToInt64(v * 1000);
    return truncatedToInt64(v);
}

inline std::int64_t timeAt(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? 0 : normalisedTime(*it);
}

// An absent key means 0, but a key that is present with null or text rejects the document.
inline double numberAt(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end())
        return 0;
    if (!it->is_number())
        failShape(std::string("trading snapshot: \"") + key + "\" must be a number");
    return it->get<double>();
}

// The fallback applies to an absent key only: an empty string in the document stays empty.
inline std::string stringAt(const json& object, const char* key, const char* fallback = "") {
    const auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (!it->is_string())
        failShape(std::string("trading snapshot: \"") + key + "\" must be a string");
    return it->get<std::string>();
}

// Ids are never rescaled the way times are. Fractions are cut off, so 12.9 becomes 12, and
// unsigned values above the signed range are clamped. The unsigned test comes first because the
// integer test below would accept those values too.
inline std::int64_t integerIDAt(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end())
        return 0;
    if (it->is_number_unsigned()) {
        const std::uint64_t v = it->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_number_float())
        return truncatedToInt64(it->get<double>());
    failShape(std::string("trading snapshot: \"") + key + "\" must be a number");
}

// The pointer refers into the given object and is valid only as long as that lives. A value that
// is not an array is treated like an absent one.
inline const json* arrayAt(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? &*it : nullptr;
}

inline void requireObject(const json& element) {
    if (!element.is_object())
        failShape("trading snapshot: list element must be an object");
}

inline TradingPosition positionFromJson(const json& object) {
    requireObject(object);
    TradingPosition position;
    // A close time of another type is ignored and the position counts as open. A numeric 0 still
    // sets a close time, with the value 0.
    if (const auto it = object.find("closeTime"); it != object.end() && it->is_number())
        position.closeTime = normalisedTime(*it);
    // Commissions that are not an object are skipped, yet a single amount inside that is not a
    // number rejects the document.
    if (const auto it = object.find("commissions"); it != object.end() && it->is_object()) {
        for (const auto& [asset, amount] : it->items()) {
            if (!amount.is_number())
                failShape("trading snapshot: a commission must be a number");
            position.commissions[asset] = amount.get<double>();
        }
    }
    position.entryPrice = numberAt(object, "entryPrice");
    if (const auto it = object.find("exitPrice"); it != object.end() && !it->is_null()) {
        if (!it->is_number())
            failShape("trading snapshot: \"exitPrice\" must be a number or null");
        position.exitPrice = it->get<double>();
    }
    position.fundingPnl = numberAt(object, "fundingPnl");
    position.id = stringAt(object, "id");
    position.openTime = timeAt(object, "openTime");
    position.peakSize = numberAt(object, "peakSize");
    position.realizedPnl = numberAt(object, "realizedPnl");
    // Just these two spellings mean short. An absent side or any other text, including Short,
    // reads as long.
    const std::string side = stringAt(object, "side", "long");
    position.side =
        (side == "short" || side == "SHORT") ? TradingPosition::Side::Short : TradingPosition::Side::Long;
    position.symbol = stringAt(object, "symbol");
    return position;
}

inline TradingFill fillFromJson(const json& object) {
    requireObject(object);
    TradingFill fill;
    fill.commission = numberAt(object, "commission");
    fill.commissionAsset = stringAt(object, "commissionAsset");
    fill.id = integerIDAt(object, "id");
    fill.positionSide = stringAt(object, "positionSide", "BOTH");
    fill.price = numberAt(object, "price");
    fill.qty = numberAt(object, "qty");
    fill.quoteQty = numberAt(object, "quoteQty");
    fill.realizedPnl = numberAt(object, "realizedPnl");
    fill.side = stringAt(object, "side");
    fill.symbol = stringAt(object, "symbol");
    fill.time = timeAt(object, "time");
    // The stored effect is not read but worked out again, so side, position side and profit must
    // be filled in first.
    fill.effect = TradingFill::inferredEffect(fill.side, fill.positionSide, fill.realizedPnl);
    return fill;
}

inline FundingEvent fundingFromJson(const json& object) {
    requireObject(object);
    FundingEvent event;
    event.amount = numberAt(object, "amount");
    event.symbol = stringAt(object, "symbol");
    event.time = timeAt(object, "time");
    return event;
}

// Elements keep their order in the document. An absent key or a value that is not an array gives
// an empty list, while a throwing reader abandons the whole decode.
template <typename T, typename Reader> std::vector<T> listAt(const json& root, const char* key, Reader read) {
    std::vector<T> list;
    if (const json* array = arrayAt(root, key)) {
        list.reserve(array->size());
        for (const json& element : *array)
            list.push_back(read(element));
    }
    return list;
}

inline TradingPositionSnapshot snapshotFromJson(const json& root) {
    TradingPositionSnapshot snapshot;
    snapshot.fetchedAt = timeAt(root, "fetchedAt");
    snapshot.windowStart = timeAt(root, "windowStart");
    // This flag is strict, so even null rejects the document. The two source fields below are
    // lenient and stay unset when they are not text.
    if (const auto it = root.find("fundingBackfilled"); it != root.end()) {
        if (!it->is_boolean())
            failShape("trading snapshot: \"fundingBackfilled\" must be a boolean");
        snapshot.fundingBackfilled = it->get<bool>();
    }
    if (const auto it = root.find("sourceVenue"); it != root.end() && it->is_string())
        snapshot.sourceVenue = it->get<std::string>();
    if (const auto it = root.find("sourceAccountLabel"); it != root.end() && it->is_string())
        snapshot.sourceAccountLabel = it->get<std::string>();
    snapshot.positions = listAt<TradingPosition>(root, "positions", positionFromJson);
    snapshot.fills = listAt<TradingFill>(root, "fills", fillFromJson);
    snapshot.funding = listAt<FundingEvent>(root, "funding", fundingFromJson);
    return snapshot;
}

} // namespace detail

inline std::optional<TradingPositionSnapshot> referenceDecode(std::string_view text) {
    using nlohmann::json;
    // Broken text gives a discarded value here, not an exception, and comments count as broken
    // text. When a key appears twice in an object, the tree holds the last value.
    const json root = json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;
    try {
        return detail::snapshotFromJson(root);
    } catch (const json::exception&) {
        // Covers wrong shapes reported by the readers or the library. Other failures, such as
        // running out of memory, still reach the caller.
        return std::nullopt;
    }
}

} // namespace norvel::reference_trading_decode

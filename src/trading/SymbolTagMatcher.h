#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace norvel {

// Relates exchange symbols (BTCUSDT, 1000PEPEUSDT, ETH) to the tags traders write by hand (btc, PEPE,
// ETH永续). The order of the tables is part of the rules: the first matching entry wins.
class SymbolTagMatcher {
  public:
    // ASCII letters and digits only, upper-cased; empty when nothing is left.
    static std::optional<std::string> normalize(std::string_view text);
    // A normalised text without one derivative prefix and one stable quote.
    static std::string perpBase(const std::string& normalized);
    static std::string baseAsset(std::string_view symbol);
    static std::optional<std::string> quoteAsset(std::string_view symbol);
    // Tag first, symbol second: the relation is not symmetric.
    static bool matches(std::string_view tag, std::string_view symbol);
    // The most used tag that matches the symbol, as written in the map.
    static std::optional<std::string> preferredTag(std::string_view symbol,
                                                   const std::map<std::string, int>& tagCounts);
};

} // namespace norvel

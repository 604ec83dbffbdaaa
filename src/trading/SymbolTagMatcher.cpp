/*
 * Compares symbols and handwritten tags by reducing both to upper-case ASCII and stripping a
 * leading multiplier and a trailing quote asset. Matching normalises both sides first, then tries
 * rules from exact equality to equal bases; choosing a preferred tag runs that match over each
 * counted tag. The helpers pass views into their callers' strings, so those strings must outlive
 * the views.
 */
#include "trading/SymbolTagMatcher.h"

#include <array>

namespace norvel {

namespace {

// Longest first, so that 1000000MOGUSDT loses 1000000 and not just 1000.
constexpr std::array<std::string_view, 3> kDerivativePrefixes = {"1000000", "10000", "1000"};
// FDUSD, BUSD and TUSD before USD, so that BTCFDUSD loses FDUSD and not just USD.
constexpr std::array<std::string_view, 8> kStableQuotes = {"FDUSD", "USDT", "USDC", "BUSD",
                                                           "TUSD",  "USDP", "DAI",  "USD"};
// Adds BNB, BTC and ETH to the stable quotes: baseAsset turns ETHBTC into ETH, while perpBase
// leaves it whole.
constexpr std::array<std::string_view, 11> kQuoteAssets = {"FDUSD", "USDT", "USDC", "BUSD", "TUSD", "USDP",
                                                           "DAI",   "USD",  "BNB",  "BTC",  "ETH"};

char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upperCopy(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = asciiUpper(c);
    return result;
}

bool isAsciiAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Removes at most one prefix. A text that is nothing but a prefix, such as 1000, comes back empty,
// and callers have to allow for that.
std::string_view withoutDerivativePrefix(std::string_view text) {
    for (std::string_view prefix : kDerivativePrefixes) {
        if (text.starts_with(prefix))
            return text.substr(prefix.size());
    }
    return text;
}

// The first table entry that the text ends with and that leaves something in front of it.
template <std::size_t N>
std::optional<std::string_view> trailingQuote(std::string_view text,
                                              const std::array<std::string_view, N>& table) {
    for (std::string_view quote : table) {
        // The strict size test keeps a bare USDT from being stripped to nothing.
        if (quote.size() < text.size() && text.ends_with(quote))
            return quote;
    }
    return std::nullopt;
}

bool isStableQuote(std::string_view text) {
    for (std::string_view quote : kStableQuotes) {
        if (quote == text)
            return true;
    }
    return false;
}

} // namespace

std::optional<std::string> SymbolTagMatcher::normalize(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    // The bytes of non-ASCII characters fail the test and drop out, so ETH永续 becomes ETH, and a
    // tag written wholly in Chinese has no normal form and matches nothing.
    for (char c : text) {
        if (isAsciiAlnum(c))
            kept.push_back(asciiUpper(c));
    }
    if (kept.empty())
        return std::nullopt;
    return kept;
}

std::string SymbolTagMatcher::perpBase(const std::string& normalized) {
    std::string_view rest = withoutDerivativePrefix(normalized);
    if (auto quote = trailingQuote(rest, kStableQuotes))
        rest.remove_suffix(quote->size());
    return std::string(rest);
}

std::string SymbolTagMatcher::baseAsset(std::string_view symbol) {
    const std::string upper = upperCopy(symbol);
    std::string_view rest = withoutDerivativePrefix(upper);
    if (auto quote = trailingQuote(rest, kQuoteAssets))
        rest.remove_suffix(quote->size());
    if (rest.empty())
        return std::string(symbol);
    return std::string(rest);
}

std::optional<std::string> SymbolTagMatcher::quoteAsset(std::string_view symbol) {
    // The upper-cased copy is a temporary, but the view returned points into the static table and
    // stays valid after it is gone.
    if (auto quote = trailingQuote(upperCopy(symbol), kQuoteAssets))
        return std::string(*quote);
    return std::nullopt;
}

bool SymbolTagMatcher::matches(std::string_view tag, std::string_view symbol) {
    const auto t = normalize(tag);
    const auto s = normalize(symbol);
    if (!t || !s)
        return false;
    if (*t == *s)
        return true;
    // The whole remainder must be a stable quote: BTC matches BTCUSDT, but not BTCDOMUSDT, where
    // DOMUSDT is left over.
    if (s->size() > t->size() && s->starts_with(*t) && isStableQuote(std::string_view(*s).substr(t->size())))
        return true;
    for (std::string_view prefix : kDerivativePrefixes) {
        if (s->starts_with(prefix) && std::string_view(*s).substr(prefix.size()).starts_with(*t))
            return true;
    }
    // Equal bases are not enough; one side must already be bare. The tag BTCUSDT matches the
    // symbol BTC, but not BTCUSDC, because both of those carry a quote.
    const std::string pt = perpBase(*t);
    const std::string ps = perpBase(*s);
    return !pt.empty() && pt == ps && (pt == *t || ps == *s);
}

std::optional<std::string> SymbolTagMatcher::preferredTag(std::string_view symbol,
                                                          const std::map<std::string, int>& tagCounts) {
    std::optional<std::string> bestTag;
    // Starting below zero lets a tag with a count of 0 still be chosen.
    int bestCount = -1;
    std::string bestNormalized;
    for (const auto& [tag, count] : tagCounts) {
        const auto normalized = normalize(tag);
        if (!normalized || !matches(tag, symbol))
            continue;
        // Ties go to the shorter normalised form, then to the alphabetically smaller one: at 5
        // uses each, BTC beats BTCUSDT. If those are equal too, as for BTC and btc, the first in
        // map order stays.
        const bool beats = count > bestCount ||
                           (count == bestCount && normalized->size() < bestNormalized.size()) ||
                           (count == bestCount && normalized->size() == bestNormalized.size() &&
                            *normalized < bestNormalized);
        if (beats) {
            bestTag = tag;
            bestCount = count;
            bestNormalized = *normalized;
        }
    }
    return bestTag;
}

} // namespace norvel

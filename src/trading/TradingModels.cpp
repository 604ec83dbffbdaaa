/*
 * Derives facts about fills and positions from their raw fields: whether a fill opens or closes, a
 * numeric identifier for a textual one, the fills inside a time window, and the texts shown for a
 * position. The methods keep no state and change none of their inputs. Times are in milliseconds,
 * and the quote asset comes from the symbol matcher's table.
 */
#include "trading/TradingModels.h"

#include "trading/SymbolTagMatcher.h"

#include <cerrno>
#include <cstdlib>

namespace norvel {

namespace {

std::string asciiUpperCopy(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

std::uint64_t djb2(std::string_view text) {
    // Unsigned arithmetic wraps on overflow, and reading bytes as unsigned char gives non-ASCII
    // text the same hash whether or not char is signed. For example, "a" gives 5381 * 33 + 97 =
    // 177670.
    std::uint64_t h = 5381;
    for (unsigned char b : text)
        h = h * 33 + b;
    return h;
}

// Whole seconds held, never negative; computed without overflowing for any pair of times.
std::uint64_t heldSeconds(std::int64_t openTime, std::int64_t closeTime) {
    if (closeTime <= openTime)
        return 0;
    // Subtracting as unsigned gives the true distance even where the signed difference would
    // overflow; the check above ensures that it is positive.
    const std::uint64_t millis = static_cast<std::uint64_t>(closeTime) - static_cast<std::uint64_t>(openTime);
    return millis / 1000;
}

std::string chineseDuration(std::uint64_t days, std::uint64_t hours, std::uint64_t minutes) {
    using std::to_string;
    if (days >= 1)
        return hours == 0 ? to_string(days) + " 天" : to_string(days) + " 天 " + to_string(hours) + " 小时";
    if (hours >= 1)
        return minutes == 0 ? to_string(hours) + " 小时"
                            : to_string(hours) + " 小时 " + to_string(minutes) + " 分钟";
    if (minutes >= 1)
        return to_string(minutes) + " 分钟";
    return "1 分钟内";
}

std::string englishDuration(std::uint64_t days, std::uint64_t hours, std::uint64_t minutes) {
    using std::to_string;
    if (days >= 1) {
        if (hours == 0)
            return to_string(days) + (days == 1 ? " day" : " days");
        return to_string(days) + "d " + to_string(hours) + "h";
    }
    if (hours >= 1) {
        if (minutes == 0)
            return to_string(hours) + (hours == 1 ? " hr" : " hrs");
        return to_string(hours) + "h " + to_string(minutes) + "m";
    }
    if (minutes >= 1)
        return to_string(minutes) + (minutes == 1 ? " min" : " mins");
    return "< 1 min";
}

} // namespace

TradingFill::Effect TradingFill::inferredEffect(std::string_view side, std::string_view positionSide,
                                                double realizedPnl) {
    // Only LONG and SHORT, in any case, settle the effect by direction; any other position side
    // falls through to the realized result.
    const std::string s = asciiUpperCopy(side);
    const std::string p = asciiUpperCopy(positionSide);
    if (p == "LONG" && s == "BUY")
        return Effect::Open;
    if (p == "LONG" && s == "SELL")
        return Effect::Close;
    if (p == "SHORT" && s == "SELL")
        return Effect::Open;
    if (p == "SHORT" && s == "BUY")
        return Effect::Close;
    // One-way mode: only a fill on which the venue booked a result can have closed anything.
    return realizedPnl != 0 ? Effect::Close : Effect::Unknown;
}

std::int64_t TradingFill::integerID(std::string_view text) {
    const std::string copy(text);
    const char* begin = copy.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
    // make a valid number look out of range.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    // The whole text must be a number in range. Otherwise, as with "12ab", an empty text or too
    // many digits, the hash is used, which may turn negative in the cast.
    const bool parsed = end != begin && errno != ERANGE && end == begin + copy.size();
    if (parsed)
        return static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(djb2(text));
}

std::vector<TradingFill> TradingFill::clipped(const std::vector<TradingFill>& fills, std::int64_t from,
                                              std::int64_t to) {
    std::vector<TradingFill> result;
    for (const TradingFill& fill : fills) {
        // The window includes its start and excludes its end, so a fill on the border of two
        // adjoining windows lands only in the later one.
        if (from <= fill.time && fill.time < to)
            result.push_back(fill);
    }
    return result;
}

std::string TradingPosition::quoteAsset() const {
    // A bare symbol such as BTC has no quote in front of which something remains, so it falls back
    // to USDT.
    return SymbolTagMatcher::quoteAsset(symbol).value_or("USDT");
}

std::string TradingPosition::headerTitle(bool chinese) const {
    const std::string_view text = symbol;
    // A symbol that already carries a marker or contains a space is taken as a finished title,
    // whichever language is asked for.
    if (text.ends_with("永续") || text.ends_with("PERP") || text.find(' ') != std::string_view::npos)
        return symbol;
    return symbol + (chinese ? " 永续" : " PERP");
}

std::string TradingPosition::durationText(bool chinese) const {
    if (!closeTime)
        return chinese ? "持仓中" : "Open";
    // Holding for 93784000 ms is 93784 s, which splits into 1 day, 2 hours and 3 minutes. The text
    // shows the two largest units at most, here "1d 2h".
    const std::uint64_t seconds = heldSeconds(openTime, *closeTime);
    const std::uint64_t days = seconds / 86400;
    const std::uint64_t hours = (seconds % 86400) / 3600;
    const std::uint64_t minutes = (seconds % 3600) / 60;
    return chinese ? chineseDuration(days, hours, minutes) : englishDuration(days, hours, minutes);
}

} // namespace norvel

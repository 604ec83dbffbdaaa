/*
 * Groups imported positions by the journal day on which they opened and derives repeatable
 * identifiers for journal items. Planning converts each opening time, lets the caller's functions
 * name the day and find its start, and drops symbols that a tag of that day already covers. The
 * identifier is computed separately, by hashing journal, day key and symbol, and nothing is kept
 * between calls.
 */
#include "trading/PositionEntryPlanner.h"

#include "core/Crypto.h"
#include "trading/SymbolTagMatcher.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

namespace norvel {

namespace {

constexpr std::string_view kStableItemNamespace = "norvel.exchange-item.v1|";
constexpr std::int64_t kNanosPerMilli = 1'000'000;

TimePoint timeFromMillis(std::int64_t millis) {
    // Saturate rather than overflow for times beyond what nanoseconds can hold (after the year 2262).
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / kNanosPerMilli;
    // The bounds are symmetric, so the multiplication below fits for both signs; the largest value
    // kept is 9223372036854 ms.
    const std::int64_t clamped = std::clamp(millis, -limit, limit);
    return TimePoint(std::chrono::nanoseconds(clamped * kNanosPerMilli));
}

bool coveredByTag(const std::map<std::string, std::vector<std::string>>& existingTagsByDay,
                  const std::string& dayKey, std::string_view symbol) {
    const auto day = existingTagsByDay.find(dayKey);
    if (day == existingTagsByDay.end())
        return false;
    return std::any_of(day->second.begin(), day->second.end(),
                       [&](const std::string& tag) { return SymbolTagMatcher::matches(tag, symbol); });
}

// ASCII only, whatever the process locale: the identifier must come out the same on every machine.
std::string upperAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

} // namespace

std::vector<PlannedPositionDay>
PositionEntryPlanner::plan(const std::vector<TradingPosition>& positions,
                           const std::map<std::string, std::vector<std::string>>& existingTagsByDay,
                           const DayKeyFunction& dayKeyFor, const DayStartFunction& dayStartFor) {
    struct Group {
        TimePoint dayStart{};
        std::set<std::string> symbols;
    };
    std::map<std::string, Group> groups;

    for (const TradingPosition& position : positions) {
        const TimePoint opened = timeFromMillis(position.openTime);
        std::string dayKey = dayKeyFor(opened);
        if (coveredByTag(existingTagsByDay, dayKey, position.symbol))
            continue;
        Group& group = groups[std::move(dayKey)];
        // The set is empty only in a group just created, since a symbol is inserted right after.
        // Skipping covered symbols before touching groups keeps fully covered days out of the
        // plan.
        if (group.symbols.empty())
            group.dayStart = dayStartFor(opened);
        group.symbols.insert(position.symbol);
    }

    std::vector<PlannedPositionDay> days;
    days.reserve(groups.size());
    for (auto& [dayKey, group] : groups) {
        days.push_back({group.dayStart, dayKey,
                        std::vector<std::string>(std::make_move_iterator(group.symbols.begin()),
                                                 std::make_move_iterator(group.symbols.end()))});
    }
    // The map yields days in the text order of their keys, which need not be chronological; days
    // with equal starts keep that order.
    std::stable_sort(days.begin(), days.end(), [](const PlannedPositionDay& a, const PlannedPositionDay& b) {
        return a.dayStart < b.dayStart;
    });
    return days;
}

Uuid PositionEntryPlanner::stableItemID(const Uuid& journalID, std::string_view dayKey,
                                        std::string_view symbol) {
    // Each part of this text, separators included, feeds the hash: changing one gives existing
    // items new identifiers, so a re-import would no longer reproduce them.
    std::string name(kStableItemNamespace);
    name += journalID.toLowerString();
    name += '|';
    name += dayKey;
    name += '|';
    name += trimCopy(upperAscii(symbol));

    const std::vector<std::uint8_t> digest = sha256Bytes(name);
    Uuid id;
    std::copy_n(digest.begin(), id.bytes.size(), id.bytes.begin());
    // Only the high half of byte 6 and the top two bits of byte 8 are overwritten: 0xAB becomes
    // 0x5B, and 0xFF becomes 0xBF.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x50);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

} // namespace norvel

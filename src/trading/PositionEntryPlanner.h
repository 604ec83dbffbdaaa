#pragma once

#include "core/JournalModels.h"
#include "trading/TradingModels.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// Decides which journal days receive items for imported positions, and gives each item an identifier
// that a re-import of the same position day reproduces, so that it never duplicates an item.
class PositionEntryPlanner {
  public:
    using DayKeyFunction = std::function<std::string(TimePoint)>;
    using DayStartFunction = std::function<TimePoint(TimePoint)>;

    // The days on which positions opened, each with the symbols that no tag of that day already
    // covers; ordered by dayStart. dayKeyFor is called once per position, dayStartFor once per day.
    static std::vector<PlannedPositionDay>
    plan(const std::vector<TradingPosition>& positions,
         const std::map<std::string, std::vector<std::string>>& existingTagsByDay,
         const DayKeyFunction& dayKeyFor, const DayStartFunction& dayStartFor);

    // A name-based identifier (version 5 layout, SHA-256 of journal, day key and upper-cased symbol).
    static Uuid stableItemID(const Uuid& journalID, std::string_view dayKey, std::string_view symbol);
};

} // namespace norvel

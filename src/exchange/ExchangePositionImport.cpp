#include "exchange/ExchangePositionImport.h"

#include "library/JournalLibrary.h"
#include "trading/PositionEntryPlanner.h"
#include "trading/SymbolTagMatcher.h"

#include <algorithm>
#include <set>
#include <string>

using norvel::JournalItem;
using norvel::SymbolTagMatcher;
using norvel::Uuid;

PositionDays positionItemsToAdd(const Uuid& journalId, const std::vector<norvel::TradingPosition>& positions,
                                const std::map<Uuid, norvel::JournalEntry>& entries) {
    std::map<std::string, std::vector<std::string>> tagsByDay;
    std::map<std::string, int> tagCounts;
    std::set<Uuid> knownIds;
    for (const auto& [id, entry] : entries) {
        std::vector<std::string>& dayTags = tagsByDay[JournalLibrary::dayKeyOf(entry)];
        for (const JournalItem& item : entry.items) {
            dayTags.push_back(item.tag);
            if (std::string tag = norvel::trimCopy(item.tag); !tag.empty())
                ++tagCounts[tag];
            knownIds.insert(item.id);
        }
    }

    // The same day rules as the journal window's: a position belongs to the local date of its opening
    // instant, whatever the offset in force today.
    const auto dayStart = [](norvel::TimePoint time) {
        return JournalLibrary::startOfDay(JournalLibrary::dateOf(time));
    };
    const std::vector<norvel::PlannedPositionDay> planned =
        norvel::PositionEntryPlanner::plan(positions, tagsByDay, JournalLibrary::dayKeyOfTime, dayStart);

    PositionDays days;
    for (const norvel::PlannedPositionDay& day : planned) {
        const auto existing = tagsByDay.find(day.dayKey);
        std::vector<std::string> dayTags =
            existing == tagsByDay.end() ? std::vector<std::string>() : existing->second;
        std::vector<JournalItem> items;
        for (const std::string& symbol : day.symbols) {
            const bool covered = std::any_of(dayTags.begin(), dayTags.end(), [&](const std::string& tag) {
                return SymbolTagMatcher::matches(tag, symbol);
            });
            if (covered)
                continue;
            JournalItem item;
            item.tag = SymbolTagMatcher::preferredTag(symbol, tagCounts)
                           .value_or(SymbolTagMatcher::baseAsset(symbol));
            item.id = norvel::PositionEntryPlanner::stableItemID(journalId, day.dayKey, symbol);
            // The stable id is taken when the user retagged an earlier import's item: the new item
            // still needs an identifier of its own.
            if (!knownIds.insert(item.id).second)
                item.id = Uuid::generate();
            dayTags.push_back(item.tag);
            items.push_back(std::move(item));
        }
        if (!items.empty())
            days.emplace_back(JournalLibrary::dateOf(day.dayStart), std::move(items));
    }
    return days;
}

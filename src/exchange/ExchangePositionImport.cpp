/*
 * Works out which journal items an import of positions would add, without writing any of them. The
 * overload taking the entry map condenses it into ImportFacts and passes these, with the days from
 * positionDays(), to the second overload, where the decisions are made. A caller that holds only
 * facts runs positionDays() and stableItemIds() first, gathers the facts for those days and
 * identifiers, and then calls the second overload itself.
 */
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
    JournalLibrary::ImportFacts facts;
    for (const auto& [id, entry] : entries) {
        // Entries that fall on the same day pool their tags here, so a symbol tagged in one of
        // them is not added for another.
        std::vector<std::string>& dayTags = facts.tagsByDay[JournalLibrary::dayKeyOf(entry)];
        for (const JournalItem& item : entry.items) {
            dayTags.push_back(item.tag);
            // Counts go by the trimmed tag, so "BTC" and " BTC " count as 2 uses of one tag, and a
            // blank tag is not counted.
            if (std::string tag = norvel::trimCopy(item.tag); !tag.empty())
                ++facts.tagCounts[tag];
            facts.heldIds.insert(item.id);
        }
    }
    return positionItemsToAdd(journalId, positionDays(positions), facts);
}

std::vector<norvel::PlannedPositionDay> positionDays(const std::vector<norvel::TradingPosition>& positions) {
    // The same day rules as the journal window's: a position belongs to the local date of its opening
    // instant, whatever the offset in force today.
    const auto dayStart = [](norvel::TimePoint time) {
        return JournalLibrary::startOfDay(JournalLibrary::dateOf(time));
    };
    return norvel::PositionEntryPlanner::plan(positions, {}, JournalLibrary::dayKeyOfTime, dayStart);
}

std::set<Uuid> stableItemIds(const Uuid& journalId, const std::vector<norvel::PlannedPositionDay>& days) {
    std::set<Uuid> ids;
    for (const norvel::PlannedPositionDay& day : days)
        for (const std::string& symbol : day.symbols)
            ids.insert(norvel::PositionEntryPlanner::stableItemID(journalId, day.dayKey, symbol));
    return ids;
}

PositionDays positionItemsToAdd(const Uuid& journalId, const std::vector<norvel::PlannedPositionDay>& planned,
                                const JournalLibrary::ImportFacts& journal) {
    // This copy also takes in the identifiers given out below, so two new items of one call cannot
    // share one.
    std::set<Uuid> knownIds = journal.heldIds;
    PositionDays days;
    for (const norvel::PlannedPositionDay& day : planned) {
        const auto existing = journal.tagsByDay.find(day.dayKey);
        // A copy, because the tags added for this day must count for its later symbols while the
        // journal's facts stay as they were.
        std::vector<std::string> dayTags =
            existing == journal.tagsByDay.end() ? std::vector<std::string>() : existing->second;
        std::vector<JournalItem> items;
        for (const std::string& symbol : day.symbols) {
            const bool covered = std::any_of(dayTags.begin(), dayTags.end(), [&](const std::string& tag) {
                return SymbolTagMatcher::matches(tag, symbol);
            });
            if (covered)
                continue;
            JournalItem item;
            item.tag = SymbolTagMatcher::preferredTag(symbol, journal.tagCounts)
                           .value_or(SymbolTagMatcher::baseAsset(symbol));
            item.id = norvel::PositionEntryPlanner::stableItemID(journalId, day.dayKey, symbol);
            // The stable id is taken when the user retagged an earlier import's item: the new item
            // still needs an identifier of its own.
            if (!knownIds.insert(item.id).second)
                item.id = Uuid::generate();
            // From here on the new tag can cover the day's remaining symbols: a later symbol that
            // it matches gets no item of its own.
            dayTags.push_back(item.tag);
            items.push_back(std::move(item));
        }
        if (!items.empty())
            days.emplace_back(JournalLibrary::dateOf(day.dayStart), std::move(items));
    }
    return days;
}

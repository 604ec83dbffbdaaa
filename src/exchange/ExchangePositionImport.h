#pragma once

#include "core/JournalModels.h"
#include "library/JournalLibrary.h"
#include "trading/TradingModels.h"

#include <QDate>

#include <map>
#include <set>
#include <utility>
#include <vector>

using PositionDays = std::vector<std::pair<QDate, std::vector<norvel::JournalItem>>>;

// What an import adds to a journal: for each local day on which positions opened, one item per symbol
// that no tag of that day covers yet, tagged the way the journal already writes that symbol. Each item
// takes an identifier that a re-import of the same day and symbol reproduces, unless an item of the
// journal already holds it. Existing entries and items are never changed. Days in date order.
PositionDays positionItemsToAdd(const norvel::Uuid& journalId,
                                const std::vector<norvel::TradingPosition>& positions,
                                const std::map<norvel::Uuid, norvel::JournalEntry>& entries);

// The same in two steps, so that the journal is never copied: the days the positions opened on, each
// with every symbol, and the identifiers their items would take (neither needs the journal, so any
// thread makes them); then the items, from what the journal holds of those days and identifiers.
std::vector<norvel::PlannedPositionDay> positionDays(const std::vector<norvel::TradingPosition>& positions);
std::set<norvel::Uuid> stableItemIds(const norvel::Uuid& journalId, const std::vector<norvel::PlannedPositionDay>& days);
PositionDays positionItemsToAdd(const norvel::Uuid& journalId, const std::vector<norvel::PlannedPositionDay>& days,
                                const JournalLibrary::ImportFacts& journal);

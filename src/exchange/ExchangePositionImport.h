#pragma once

#include "core/JournalModels.h"
#include "trading/TradingModels.h"

#include <QDate>

#include <map>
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

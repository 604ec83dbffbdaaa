#pragma once

#include "core/JournalModels.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace norvel {

// One day as a version of its journal held it, by the short hashes of its parts: enough to tell what
// another version kept of it unchanged.
struct JournalDayPrint {
    std::int64_t updatedSecond = 0;
    std::uint64_t whole = 0;
    std::uint64_t title = 0;
    // Each item's id and part, in the day's order.
    std::vector<std::pair<Uuid, std::uint64_t>> items;
    // Of a version taken in from another hand's file: its parts are ones the other side held.
    bool takenIn = false;

    static JournalDayPrint of(const JournalEntry& day);
    bool holds(const Uuid& item, std::uint64_t part) const;
    friend bool operator==(const JournalDayPrint&, const JournalDayPrint&) = default;

    // The short hashes a day's item and title are told by (their ids are part of an item's).
    static std::uint64_t itemPart(const JournalItem& item);
    static std::uint64_t titlePart(const std::string& title);
};

} // namespace norvel

#pragma once

#include "core/JournalModels.h"

#include <optional>
#include <string>
#include <vector>

namespace norvel {

struct JournalEntryMergeResult {
    JournalEntry merged;
    // Versions of items that lost against a differing version of the same item, in the order
    // met; empty items are never listed.
    std::vector<JournalItem> losingItems;
    // The title that lost, as written, when both titles had text and differed.
    std::optional<std::string> losingTitle;

    friend bool operator==(const JournalEntryMergeResult&, const JournalEntryMergeResult&) = default;
};

// Two-way merge of two versions of one day. It is a union, not a three-way merge: an item
// deleted on one side and still present on the other comes back.
class JournalEntryMerge {
  public:
    // Throws std::logic_error when the two versions are not of the same entry.
    static JournalEntryMergeResult merge(const JournalEntry& local, const JournalEntry& remote);
};

} // namespace norvel

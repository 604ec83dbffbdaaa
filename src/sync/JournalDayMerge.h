#pragma once

#include "core/JournalModels.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvel {

struct JournalEntryMergeResult {
    JournalEntry merged;
    // Versions of items that lost against a differing version of the same item, in the order
    // met; empty items are never listed. Each also stays in the merged day, right after the
    // version that won, under the id `JournalEntryMerge::keptVersionID` gives it.
    std::vector<JournalItem> losingItems;
    // The title that lost, as written, when both titles had text and differed.
    std::optional<std::string> losingTitle;

    friend bool operator==(const JournalEntryMergeResult&, const JournalEntryMergeResult&) = default;
};

// Merge of two versions of one day. Given the parts of the version both last agreed on, an item
// or title only one side changed (or removed) takes that side's version, and only what both
// changed is decided by the newer edit. Without them it is a union: an item deleted on one side
// and still present on the other comes back, and every differing item is decided by the newer
// edit.
class JournalEntryMerge {
  public:
    // Throws std::logic_error when the two versions are not of the same entry. `agreed` is the
    // ascending list `parts` gave for the version last agreed on, or null when unknown.
    static JournalEntryMergeResult merge(const JournalEntry& local, const JournalEntry& remote,
                                         const std::vector<std::uint64_t>* agreed = nullptr);

    // The short hashes of an entry's title and items, ascending.
    static std::vector<std::uint64_t> parts(const JournalEntry& entry);
    static std::uint64_t itemPart(const JournalItem& item);
    static std::uint64_t titlePart(const std::string& title);

    // Merge of two versions of a whole journal's days (this computer's, and one another hand put in its
    // file), given the days both came from when known. A day only one side changed, added or
    // removed takes that side's version; a day both changed is merged as above, with the base day's
    // parts as agreed; a day one side removed and the other changed is kept. Without a base, nothing
    // either side holds is dropped. `merges` gets the result of each day both changed.
    static std::vector<JournalEntry> mergeJournal(const std::vector<JournalEntry>& mine,
                                                  const std::vector<JournalEntry>& theirs,
                                                  const std::vector<JournalEntry>* base,
                                                  std::vector<JournalEntryMergeResult>* merges = nullptr);

    // The id of a losing version kept in the day: drawn from its id and content, so that every
    // computer making the same merge makes the same item.
    static Uuid keptVersionID(const JournalItem& losing);
};

} // namespace norvel

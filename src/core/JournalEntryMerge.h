#pragma once

#include "core/JournalDayPrint.h"
#include "core/JournalModels.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norvel {

// What a merge took from the other side's version, for the trader to be told only what holds. Items of
// a whole day added or removed count one by one.
struct JournalMergeTally {
    // Items added or changed only there, and titles changed only there: taken as there.
    std::size_t taken = 0;
    // Items (and days) removed there that this side held unchanged: removed here too.
    std::size_t removed = 0;
    // Items both sides changed: the newer leads and the other stays beside it.
    std::size_t keptBoth = 0;
    // Titles both sides changed: the newer edit's is the day's.
    std::size_t titlesDecided = 0;
    // Titles both sides changed, where the day keeps both (a journal's file merged with another hand's).
    std::size_t titlesKeptBoth = 0;

    bool any() const { return taken || removed || keptBoth || titlesDecided || titlesKeptBoth; }
    JournalMergeTally& operator+=(const JournalMergeTally& other) {
        taken += other.taken;
        removed += other.removed;
        keptBoth += other.keptBoth;
        titlesDecided += other.titlesDecided;
        titlesKeptBoth += other.titlesKeptBoth;
        return *this;
    }
    friend bool operator==(const JournalMergeTally&, const JournalMergeTally&) = default;
};

struct JournalEntryMergeResult {
    JournalEntry merged;
    // What the remote version brought into the local one.
    JournalMergeTally tally;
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
    // `keepBlankItems`: an empty item either side holds stays as any other (a journal's file, where the
    // trader added it and the other side never had it); else empty items go where others are left.
    static JournalEntryMergeResult merge(const JournalEntry& local, const JournalEntry& remote,
                                         const std::vector<std::uint64_t>* agreed = nullptr,
                                         bool keepBlankItems = false);

    // The short hashes of an entry's title and items, ascending.
    static std::vector<std::uint64_t> parts(const JournalEntry& entry);
    static std::uint64_t itemPart(const JournalItem& item);
    static std::uint64_t titlePart(const std::string& title);

    // Merge of two versions of a whole journal's days (this computer's, and one another hand put in its
    // file), decided item by item (and for each day's title) from what each side holds and the versions
    // this computer last wrote or read of the journal (`seen` gives the day of an id as each held it,
    // oldest first, none where one held no such day). The other side's item held here as a version of it
    // was: this side changed it since, and its own stands. This side's held as it is since it came here
    // (every version kept, or since it was made or came in a file taken from there): the other side's
    // change of it stands, its removal too where every version kept held it. The other side's holding
    // every word of this side's in order went on from it: taken. Anything else each side changed: both
    // stay. A version taken in tells what the other side had, never which of this side's words to drop.
    // A title both sides changed keeps both (keepBothTitles).
    using DayLineage = std::vector<std::optional<JournalDayPrint>>;
    static std::vector<JournalEntry> mergeJournal(const std::vector<JournalEntry>& mine,
                                                  const std::vector<JournalEntry>& theirs,
                                                  const std::function<DayLineage(const Uuid&)>& seen,
                                                  std::vector<JournalEntryMergeResult>* merges = nullptr,
                                                  JournalMergeTally* tally = nullptr);
    // Whether `later` holds every day, title and item of `earlier` with every word of each in order (blank
    // items aside): made from it, it loses nothing of it.
    static bool holdsEveryWordOf(const std::vector<JournalEntry>& later, const std::vector<JournalEntry>& earlier);
    // Whether two lists hold the same days, whatever their order.
    static bool sameDays(const std::vector<JournalEntry>& a, const std::vector<JournalEntry>& b);
    // The lineage of a single version for the merge above: the days both sides last shared, or, given
    // none, no version known at all (every change on either side stays).
    static std::function<DayLineage(const Uuid&)> onlyVersion(const std::vector<JournalEntry>* days);

    // Where a merge's title lost, the day keeps it after the winning one, each of its parts not held
    // there already: a journal's file has no archive beside it where the loser could be kept. Every
    // computer merging the two makes the same title, and merging it again with either side adds nothing.
    static void keepBothTitles(JournalEntryMergeResult& result);

    // The id of a losing version kept in the day: drawn from its id and content, so that every
    // computer making the same merge makes the same item.
    static Uuid keptVersionID(const JournalItem& losing);
};

} // namespace norvel

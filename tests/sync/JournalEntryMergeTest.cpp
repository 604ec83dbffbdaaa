#include "core/JournalEntryMerge.h"

#include "SyncEngineTestRig.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace norvel {
namespace {

using test::makeEntry;
using test::makeItem;

std::vector<std::string> bodies(const JournalEntry& entry) {
    std::vector<std::string> result;
    for (const JournalItem& item : entry.items)
        result.push_back(item.body);
    return result;
}

class JournalDayMergeTest : public ::testing::Test {
  protected:
    Uuid id = Uuid::generate();
    JournalItem a = makeItem("BTC", "a");
    JournalItem b = makeItem("ETH", "b");
    JournalItem c = makeItem("SOL", "c");
};

TEST_F(JournalDayMergeTest, TheOlderVersionKeepsItsOrderAndTheOtherSidesNewItemsFollow) {
    // Equal creation: the local order leads.
    auto merged = JournalEntryMerge::merge(makeEntry(id, {a, b}), makeEntry(id, {c, b, a})).merged;
    EXPECT_EQ(bodies(merged), (std::vector<std::string>{"a", "b", "c"}));

    // The remote version is older: its order leads, local-only items follow in local order.
    JournalItem d = makeItem("XRP", "d");
    merged =
        JournalEntryMerge::merge(makeEntry(id, {d, a, b}, 100, "", 10), makeEntry(id, {b, c}, 100, "", 5))
            .merged;
    EXPECT_EQ(bodies(merged), (std::vector<std::string>{"b", "c", "d", "a"}));
}

TEST_F(JournalDayMergeTest, TheNewerEditWinsADifferingItemAndTheLoserStaysBesideIt) {
    JournalItem localA = a;
    localA.body = "local a";
    JournalItem remoteA = a;
    remoteA.body = "remote a";
    const auto kept = [](JournalItem item) {
        item.id = JournalEntryMerge::keptVersionID(item);
        return item;
    };

    // Remote newer: the local version follows it as an item of its own.
    auto result = JournalEntryMerge::merge(makeEntry(id, {localA, b}, 100), makeEntry(id, {remoteA, b}, 200));
    EXPECT_EQ(result.merged.items, (std::vector<JournalItem>{remoteA, kept(localA), b}));
    ASSERT_EQ(result.losingItems.size(), 1u);
    EXPECT_EQ(result.losingItems[0], localA);

    // A blank loser is replaced silently, but not one that holds a review: its verdict and note are
    // the trader's words.
    JournalItem blankA = a;
    blankA.tag = " ";
    blankA.body = "\n\t";
    result = JournalEntryMerge::merge(makeEntry(id, {blankA}, 100), makeEntry(id, {remoteA}, 200));
    EXPECT_EQ(bodies(result.merged), (std::vector<std::string>{"remote a"}));
    EXPECT_TRUE(result.losingItems.empty());
    blankA.review = JournalReview{JournalReviewVerdict::wrong, "note", test::at(1), test::at(2)};
    result = JournalEntryMerge::merge(makeEntry(id, {blankA}, 100), makeEntry(id, {remoteA}, 200));
    EXPECT_EQ(result.merged.items, (std::vector<JournalItem>{remoteA, kept(blankA)}));
    EXPECT_EQ(result.losingItems, (std::vector<JournalItem>{blankA}));

    // Items differing only in their review still differ.
    JournalItem reviewed = b;
    reviewed.review = JournalReview{JournalReviewVerdict::correct, "", test::at(1), test::at(1)};
    result = JournalEntryMerge::merge(makeEntry(id, {b}, 100), makeEntry(id, {reviewed}, 200));
    EXPECT_EQ(result.merged.items, (std::vector<JournalItem>{reviewed, kept(b)}));
    EXPECT_EQ(result.losingItems, (std::vector<JournalItem>{b}));
}

// Both computers may merge the same two versions, each as its own local side: they must make the
// same day, or the next merge would keep yet another copy. Edits of one second are decided by
// their content, and the kept version's id by its id and content.
TEST_F(JournalDayMergeTest, BothSidesOfOneMergeMakeTheSameDay) {
    JournalItem onLaptop = a;
    onLaptop.body = "laptop a";
    JournalItem onDesktop = a;
    onDesktop.body = "desktop a";
    for (const auto& [laptopUpdated, desktopUpdated] :
         {std::pair{100, 100}, std::pair{100, 101}, std::pair{101, 100}}) {
        SCOPED_TRACE(std::to_string(laptopUpdated) + " against " + std::to_string(desktopUpdated));
        JournalEntry laptop = makeEntry(id, {onLaptop, b}, laptopUpdated, "Laptop");
        JournalEntry desktop = makeEntry(id, {onDesktop, b}, desktopUpdated, "Desktop");
        // Half a second more on one side, as the clock had it before the file cut it off.
        laptop.updatedAt += std::chrono::milliseconds(500);
        const auto there = JournalEntryMerge::merge(laptop, desktop);
        const auto here = JournalEntryMerge::merge(desktop, laptop);
        EXPECT_EQ(there.merged.items, here.merged.items);
        EXPECT_EQ(there.merged.title, here.merged.title);
        EXPECT_EQ(there.losingTitle, here.losingTitle);
        ASSERT_EQ(there.merged.items.size(), 3u);
        EXPECT_EQ(there.merged.items[1].id, JournalEntryMerge::keptVersionID(there.losingItems.at(0)));
        if (laptopUpdated != desktopUpdated) {
            EXPECT_EQ(there.merged.items[0].body, laptopUpdated > desktopUpdated ? "laptop a" : "desktop a");
        }
    }
}

// With the parts of the version both last agreed on, only what both sides changed is decided by
// the newer edit; what one side changed or removed is that side's, however old its edit.
TEST_F(JournalDayMergeTest, WhatOnlyOneSideChangedIsThatSides) {
    const JournalEntry agreedVersion = makeEntry(id, {a, b, c}, 100, "Plan");
    const std::vector<std::uint64_t> agreed = JournalEntryMerge::parts(agreedVersion);
    JournalItem newA = a;
    newA.body = "a, typed on the laptop";
    JournalItem newB = b;
    newB.body = "b, typed on the desktop";
    JournalItem otherB = b;
    otherB.body = "b, typed on the laptop too";

    struct Case {
        const char* name;
        std::vector<JournalItem> local;
        std::vector<JournalItem> remote;
        std::int64_t localUpdated;
        std::int64_t remoteUpdated;
        std::vector<std::string> merged;
        std::size_t losing;
    };
    const Case cases[] = {
        {"each side changed another item, the older one locally", {newA, b, c}, {a, newB, c}, 150, 200,
         {"a, typed on the laptop", "b, typed on the desktop", "c"}, 0},
        {"the same, the older one remotely", {newA, b, c}, {a, newB, c}, 250, 200,
         {"a, typed on the laptop", "b, typed on the desktop", "c"}, 0},
        {"removed locally, unchanged remotely", {a, c}, {a, b, c}, 150, 200, {"a", "c"}, 0},
        {"removed locally, changed remotely", {a, c}, {a, newB, c}, 300, 200,
         {"a", "c", "b, typed on the desktop"}, 0},
        {"removed remotely, unchanged locally", {a, b, c}, {b, c}, 300, 200, {"b", "c"}, 0},
        {"removed remotely, changed locally", {newA, b, c}, {b, c}, 150, 200,
         {"a, typed on the laptop", "b", "c"}, 0},
        {"both changed one item: the newer wins, the other stays", {a, otherB, c}, {a, newB, c}, 150, 200,
         {"a", "b, typed on the desktop", "b, typed on the laptop too", "c"}, 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto result = JournalEntryMerge::merge(makeEntry(id, row.local, row.localUpdated, "Plan"),
                                                     makeEntry(id, row.remote, row.remoteUpdated, "Plan"), &agreed);
        EXPECT_EQ(bodies(result.merged), row.merged);
        EXPECT_EQ(result.losingItems.size(), row.losing);
    }

    // A title only one side changed is that side's, with nothing lost; both changed: the newer.
    auto result = JournalEntryMerge::merge(makeEntry(id, {a, b, c}, 300, "Plan"),
                                           makeEntry(id, {a, b, c}, 200, "Breakout plan"), &agreed);
    EXPECT_EQ(result.merged.title, "Breakout plan");
    EXPECT_FALSE(result.losingTitle);
    result = JournalEntryMerge::merge(makeEntry(id, {a, b, c}, 300, "Range plan"),
                                      makeEntry(id, {a, b, c}, 200, "Breakout plan"), &agreed);
    EXPECT_EQ(result.merged.title, "Range plan");
    EXPECT_EQ(result.losingTitle, "Breakout plan");

    // The version kept by an earlier merge is not kept twice.
    const auto first = JournalEntryMerge::merge(makeEntry(id, {a, otherB, c}, 150, "Plan"),
                                                makeEntry(id, {a, newB, c}, 200, "Plan"), &agreed);
    const auto again = JournalEntryMerge::merge(makeEntry(id, {a, otherB, c}, 150, "Plan"), first.merged, &agreed);
    EXPECT_EQ(again.merged.items, first.merged.items);
}

TEST_F(JournalDayMergeTest, EmptyItemsAreDroppedUnlessNothingElseIsLeft) {
    JournalItem blank1 = makeItem("", " ");
    JournalItem blank2 = makeItem("  ", "");

    auto merged = JournalEntryMerge::merge(makeEntry(id, {blank1, a}), makeEntry(id, {blank2})).merged;
    EXPECT_EQ(merged.items, (std::vector<JournalItem>{a}));

    merged = JournalEntryMerge::merge(makeEntry(id, {blank1}), makeEntry(id, {blank2})).merged;
    EXPECT_EQ(merged.items, (std::vector<JournalItem>{blank1, blank2}));

    // Nothing on either side: one fresh empty item, never an entry without items.
    const auto first = JournalEntryMerge::merge(makeEntry(id, {}), makeEntry(id, {})).merged;
    const auto second = JournalEntryMerge::merge(makeEntry(id, {}), makeEntry(id, {})).merged;
    ASSERT_EQ(first.items.size(), 1u);
    EXPECT_TRUE(first.items[0].isEmpty());
    EXPECT_FALSE(first.items[0].review);
    EXPECT_FALSE(first.items[0].id.isNull());
    EXPECT_NE(first.items[0].id, second.items.at(0).id);
}

// A verdict with its note is the trader's words: an item holding only a review survives the merge,
// and as the losing side of an edit it is kept like any other.
TEST_F(JournalDayMergeTest, AnItemHoldingOnlyAReviewIsNeverDropped) {
    JournalItem reviewed = makeItem("", "");
    reviewed.review = JournalReview{};
    reviewed.review->note = "entered too early";
    JournalItem blank = makeItem("", "");

    auto result = JournalEntryMerge::merge(makeEntry(id, {reviewed, a}, 100), makeEntry(id, {blank, a}, 200));
    EXPECT_EQ(result.merged.items, (std::vector<JournalItem>{reviewed, a}));

    JournalItem edited = reviewed;
    edited.review->note = "entered too early, sized too big";
    result = JournalEntryMerge::merge(makeEntry(id, {edited, a}, 200), makeEntry(id, {reviewed, a}, 100));
    ASSERT_EQ(result.merged.items.size(), 3u);
    EXPECT_EQ(result.merged.items[0].review->note, "entered too early, sized too big");
    EXPECT_EQ(result.merged.items[1].review->note, "entered too early");
    ASSERT_EQ(result.losingItems.size(), 1u);
    EXPECT_EQ(result.losingItems[0].review->note, "entered too early");
}

TEST_F(JournalDayMergeTest, TitlesCompareTrimmedAndOnlyTwoRealTitlesCanLose) {
    struct Case {
        const char* name;
        const char* local;
        const char* remote;
        std::int64_t localUpdated;
        std::int64_t remoteUpdated;
        std::int64_t localCreated;
        const char* merged;
        std::optional<std::string> losing;
    };
    const Case cases[] = {
        {"equal after trimming: the primary side as written", " Plan ", "Plan", 100, 200, 0, " Plan ", {}},
        {"equal after trimming, remote primary", " Plan ", "Plan", 100, 200, 9, "Plan", {}},
        {"empty local takes remote, local newer", "  ", "Remote", 300, 200, 0, "Remote", {}},
        {"empty remote takes local, remote newer", "Local", "", 100, 200, 0, "Local", {}},
        {"both real, remote newer", "Local", "Remote", 100, 200, 0, "Remote", "Local"},
        {"both real, remote newer by its whole second", "Local", "Remote", 100, 101, 0, "Remote", "Local"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result =
            JournalEntryMerge::merge(makeEntry(id, {a}, c.localUpdated, c.local, c.localCreated),
                                     makeEntry(id, {a}, c.remoteUpdated, c.remote, 5));
        EXPECT_EQ(result.merged.title, c.merged);
        EXPECT_EQ(result.losingTitle, c.losing);
    }
}

TEST_F(JournalDayMergeTest, TimesAndDateComeFromBothSides) {
    JournalEntry local = makeEntry(id, {a}, 500, "", 50);
    JournalEntry remote = makeEntry(id, {a}, 900, "", 20);
    remote.date = test::at(1714608000);
    auto merged = JournalEntryMerge::merge(local, remote).merged;
    EXPECT_EQ(merged.createdAt, remote.createdAt);
    EXPECT_EQ(merged.updatedAt, remote.updatedAt);
    EXPECT_EQ(merged.date, remote.date);
    EXPECT_EQ(merged.id, id);

    local.updatedAt = test::at(1714521600 + 1000);
    merged = JournalEntryMerge::merge(local, remote).merged;
    EXPECT_EQ(merged.date, local.date);
    EXPECT_EQ(merged.updatedAt, local.updatedAt);
}

TEST_F(JournalDayMergeTest, RefusesVersionsOfDifferentEntries) {
    try {
        JournalEntryMerge::merge(makeEntry(id, {a}), makeEntry(Uuid::generate(), {a}));
        FAIL() << "merged two entries";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Only versions of the same entry may merge");
    }
}

// A journal's file changed by another hand, taken in with this computer's days from the one version both
// last shared: each day and item goes to the side that changed it, what both changed keeps both
// versions, and a removal stands only where the other side left the day or item as it was. The tally
// counts what came from there.
TEST_F(JournalDayMergeTest, AJournalChangedByAnotherHandKeepsBothHandsWords) {
    const Uuid typedHere = Uuid::generate(), changedThere = Uuid::generate(), both = Uuid::generate(),
               goneThere = Uuid::generate(), goneThereTypedHere = Uuid::generate(), goneHere = Uuid::generate(),
               newThere = Uuid::generate();
    JournalItem x = makeItem("X", "x");
    const std::vector<JournalEntry> base{
        makeEntry(typedHere, {a}), makeEntry(changedThere, {b, c}), makeEntry(both, {x}),
        makeEntry(goneThere, {makeItem("G", "g")}), makeEntry(goneThereTypedHere, {makeItem("H", "h")}),
        makeEntry(goneHere, {makeItem("R", "r")})};

    auto edited = [](JournalEntry day, std::size_t item, std::string body, std::int64_t at = 200) {
        day.items[item].body = std::move(body);
        day.updatedAt = test::at(1714521600 + at);
        return day;
    };
    std::vector<JournalEntry> mine{edited(base[0], 0, "typed here"), base[1], edited(base[2], 0, "mine", 300),
                                   base[3], edited(base[4], 0, "typed here too")};
    JournalEntry removedItem = base[1];
    removedItem.items.erase(removedItem.items.begin()); // b removed there
    removedItem = edited(removedItem, 0, "changed there");
    std::vector<JournalEntry> theirs{base[0], removedItem, edited(base[2], 0, "theirs", 250), base[5],
                                     makeEntry(newThere, {makeItem("N", "new there")})};

    std::vector<JournalEntryMergeResult> merges;
    JournalMergeTally tally;
    const auto merged = JournalEntryMerge::mergeJournal(mine, theirs, JournalEntryMerge::onlyVersion(&base), &merges,
                                                        &tally);
    std::map<Uuid, std::vector<std::string>> days;
    for (const JournalEntry& day : merged)
        days[day.id] = bodies(day);
    EXPECT_EQ(days[typedHere], (std::vector<std::string>{"typed here"}));
    EXPECT_EQ(days[changedThere], (std::vector<std::string>{"changed there"}));
    // Both changed the one item: the newer edit leads, the other stays beside it.
    EXPECT_EQ(days[both], (std::vector<std::string>{"mine", "theirs"}));
    std::size_t losing = 0;
    for (const auto& each : merges)
        losing += each.losingItems.size();
    EXPECT_EQ(losing, 1u);
    EXPECT_FALSE(days.count(goneThere));
    EXPECT_EQ(days[goneThereTypedHere], (std::vector<std::string>{"typed here too"}));
    EXPECT_FALSE(days.count(goneHere));
    EXPECT_EQ(days[newThere], (std::vector<std::string>{"new there"}));
    EXPECT_EQ(merged.size(), 5u);
    // Taken: c changed there, the day new there; removed: b, and the day gone there; both: x.
    EXPECT_EQ(tally, (JournalMergeTally{.taken = 2, .removed = 2, .keptBoth = 1, .titlesDecided = 0}));

    // Without the days both came from, nothing either side holds is dropped: every item only there is
    // taken, none removed.
    const auto unioned =
        JournalEntryMerge::mergeJournal(mine, theirs, JournalEntryMerge::onlyVersion(nullptr), nullptr, &tally);
    std::map<Uuid, std::vector<std::string>> all;
    for (const JournalEntry& day : unioned)
        all[day.id] = bodies(day);
    EXPECT_EQ(unioned.size(), 7u);
    EXPECT_EQ(all[changedThere], (std::vector<std::string>{"b", "changed there", "c"}));
    // Taken: the days new and kept there; both: a, c and x, each changed on one side from what the other holds.
    EXPECT_EQ(tally, (JournalMergeTally{.taken = 2, .removed = 0, .keptBoth = 3, .titlesDecided = 0}));
}


// A day's title both sides changed: a journal's file has no archive beside it, so the day keeps both,
// the newer edit's first, the same whichever computer merges, and merging again adds nothing.
TEST_F(JournalDayMergeTest, ATitleBothSidesChangedStaysInTheFileMergeWhoeverMerges) {
    const JournalEntry base = makeEntry(id, {a});
    const auto titled = [&](std::string title, std::int64_t at) {
        JournalEntry day = base;
        day.title = std::move(title);
        day.updatedAt = test::at(1714521600 + at);
        return day;
    };
    const std::vector<JournalEntry> shared{base}, mine{titled("BTC breakout", 300)},
        theirs{titled(" ETH range ", 200)};
    const auto titleOf = [&](const std::vector<JournalEntry>& one, const std::vector<JournalEntry>& other,
                             JournalMergeTally* tally = nullptr) {
        const auto merged =
            JournalEntryMerge::mergeJournal(one, other, JournalEntryMerge::onlyVersion(&shared), nullptr, tally);
        return merged.size() == 1 ? merged[0].title : std::string("?");
    };
    JournalMergeTally tally;
    EXPECT_EQ(titleOf(mine, theirs, &tally), "BTC breakout / ETH range");
    EXPECT_EQ(tally, (JournalMergeTally{.titlesKeptBoth = 1}));
    EXPECT_EQ(titleOf(theirs, mine), "BTC breakout / ETH range");
    // The merged day against either side's again (no shared version known): each title once.
    const std::vector<JournalEntry> joined{titled("BTC breakout / ETH range", 300)};
    for (const auto& side : {mine, theirs}) {
        EXPECT_EQ(JournalEntryMerge::mergeJournal(joined, side, JournalEntryMerge::onlyVersion(nullptr))[0].title,
                  "BTC breakout / ETH range");
        EXPECT_EQ(JournalEntryMerge::mergeJournal(side, joined, JournalEntryMerge::onlyVersion(nullptr))[0].title,
                  "BTC breakout / ETH range");
    }
    // The day's own merge, as the sync engine makes it, still decides and hands the loser over.
    const JournalEntryMergeResult day = JournalEntryMerge::merge(mine[0], theirs[0], nullptr);
    EXPECT_EQ(day.merged.title, "BTC breakout");
    EXPECT_EQ(day.losingTitle, std::optional<std::string>(" ETH range "));
}

// The same told from the versions this computer wrote or read, where the other file descends from an
// older one than the last: what it holds as a version held it is no change of it, what this computer
// saved since stays, and where the file is older than every version known nothing of this side goes.
TEST_F(JournalDayMergeTest, AJournalFromAnOlderVersionTakesTheBaseItDescendsFrom) {
    const Uuid day = Uuid::generate(), other = Uuid::generate(), begunHere = Uuid::generate(),
               goneHere = Uuid::generate();
    const auto one = [](const Uuid& id, std::vector<std::pair<JournalItem, std::string>> items, std::int64_t at) {
        std::vector<JournalItem> made;
        for (auto& [item, body] : items) {
            made.push_back(item);
            made.back().body = body;
        }
        return makeEntry(id, std::move(made), at);
    };
    JournalItem x = makeItem("X", "x"), y = makeItem("Y", "y"), z = makeItem("Z", "z"), w = makeItem("W", "w");
    struct Case {
        const char* name;
        std::vector<std::vector<JournalEntry>> versions; // oldest first
        std::vector<JournalEntry> mine;
        std::vector<JournalEntry> theirs;
        std::map<Uuid, std::vector<std::string>> expected; // every day merged, its bodies
    };
    const std::vector<Case> cases{
        {"crossing: the other side changed y from the version before x was typed here",
         {{one(day, {{x, "x0"}, {y, "y0"}}, 100)}, {one(day, {{x, "x1"}, {y, "y0"}}, 200)}},
         {one(day, {{x, "x1"}, {y, "y0"}}, 200)},
         {one(day, {{x, "x0"}, {y, "y1"}}, 200)},
         {{day, {"x1", "y1"}}}},
        {"both changed x from the version before: both stay",
         {{one(day, {{x, "x0"}, {y, "y0"}}, 100)}, {one(day, {{x, "x1"}, {y, "y0"}}, 200)}},
         {one(day, {{x, "x1"}, {y, "y0"}}, 200)},
         {one(day, {{x, "x2"}, {y, "y0"}}, 300)},
         {{day, {"x2", "x1", "y0"}}}},
        {"x typed here, changed there (from x1 or x0: the rest of the day does not tell): both stay",
         {{one(day, {{x, "x0"}, {y, "y0"}}, 100)}, {one(day, {{x, "x1"}, {y, "y0"}, {z, "z0"}}, 200)},
          {one(day, {{x, "x1"}, {y, "y1"}, {z, "z0"}}, 300)}},
         {one(day, {{x, "x1"}, {y, "y1"}, {z, "z0"}}, 300)},
         {one(day, {{x, "x2"}, {y, "y0"}, {z, "z0"}}, 250)},
         {{day, {"x1", "x2", "y1", "z0"}}}},
        {"the other side went on from x1: every word of this side's is in its version, taken",
         {{one(day, {{x, "x0"}, {y, "y0"}}, 100)}, {one(day, {{x, "x0 x1"}, {y, "y0"}}, 200)}},
         {one(day, {{x, "x0 x1"}, {y, "y0"}}, 200)},
         {one(day, {{x, "x0 x1 x2"}, {y, "y0"}}, 250)},
         {{day, {"x0 x1 x2", "y0"}}}},
        {"the other side changed x from x0 or x1, which is not known: both stay",
         {{one(day, {{x, "x0"}, {y, "y0"}}, 100)}, {one(day, {{x, "x1"}, {y, "y0"}}, 200)},
          {one(day, {{x, "x1"}, {y, "y1"}}, 300)}},
         {one(day, {{x, "x1"}, {y, "y1"}}, 300)},
         {one(day, {{x, "x2"}, {y, "y0"}}, 250)},
         {{day, {"x1", "x2", "y1"}}}},
        {"older than every version known: nothing here goes",
         {{one(day, {{x, "x1"}, {y, "y0"}}, 200), one(other, {{z, "z0"}}, 150)},
          {one(day, {{x, "x2"}, {y, "y0"}}, 300), one(other, {{z, "z0"}}, 150)}},
         {one(day, {{x, "x2"}, {y, "y0"}}, 300), one(other, {{z, "z0"}}, 150)},
         {one(day, {{x, "x0"}, {y, "y0"}}, 100)},
         {{day, {"x2", "x0", "y0"}}, {other, {"z0"}}}},
        {"a day begun here after the other file's newest edit stays; one it saw as it is goes",
         {{one(day, {{x, "x0"}, {w, "w0"}}, 100), one(other, {{z, "z0"}}, 100)},
          {one(day, {{x, "x0"}, {w, "w0"}}, 100), one(other, {{z, "z0"}}, 100), one(begunHere, {{y, "y0"}}, 400)}},
         {one(day, {{x, "x0"}, {w, "w0"}}, 100), one(other, {{z, "z0"}}, 100), one(begunHere, {{y, "y0"}}, 400)},
         {one(day, {{x, "x1"}, {w, "w0"}}, 200)},
         {{day, {"x1", "w0"}}, {begunHere, {"y0"}}}},
        {"a day removed here stays removed unless the other side changed it",
         {{one(day, {{x, "x0"}}, 100), one(goneHere, {{z, "z0"}}, 100), one(other, {{y, "y0"}}, 100)},
          {one(day, {{x, "x0"}}, 100)}},
         {one(day, {{x, "x0"}}, 100)},
         {one(day, {{x, "x0"}}, 100), one(goneHere, {{z, "z0"}}, 100), one(other, {{y, "y1"}}, 200)},
         {{day, {"x0"}}, {other, {"y1"}}}},
        {"no version known: every version of both stays",
         {},
         {one(day, {{x, "x1"}, {y, "y0"}}, 200), one(other, {{z, "z0"}}, 100)},
         {one(day, {{x, "x0"}}, 300)},
         {{day, {"x0", "x1", "y0"}}, {other, {"z0"}}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto seen = [&](const Uuid& id) {
            JournalEntryMerge::DayLineage lineage;
            for (const auto& version : test.versions) {
                const auto found = std::find_if(version.begin(), version.end(),
                                                [&](const JournalEntry& each) { return each.id == id; });
                lineage.push_back(found == version.end() ? std::nullopt
                                                         : std::optional(JournalDayPrint::of(*found)));
            }
            return lineage;
        };
        std::map<Uuid, std::vector<std::string>> merged;
        for (const JournalEntry& each : JournalEntryMerge::mergeJournal(test.mine, test.theirs, seen))
            merged[each.id] = bodies(each);
        EXPECT_EQ(merged, test.expected);
    }
}

// A version taken in from the other side's file: what this side holds as that file held it, the other
// side had, so its different version of it now is a change made from it, not a rival. Written versions
// alone would leave the base unknown (the file's other items fit the version before and the one taken in).
TEST_F(JournalDayMergeTest, AnItemTakenInFromTheOtherSideIsWhatItsNextFileChangedFrom) {
    JournalItem x = makeItem("X", "x"), y = makeItem("Y", "y");
    const auto one = [&](const std::string& xBody, const std::string& yBody, std::int64_t at) {
        x.body = xBody;
        y.body = yBody;
        return makeEntry(id, {x, y}, at);
    };
    const std::vector<JournalEntry> versions{one("x0", "y0", 100), one("x0", "y1", 200), one("x1", "y1", 300)};
    for (const bool takenIn : {false, true}) {
        SCOPED_TRACE(takenIn ? "the middle version taken in" : "every version written here");
        const auto seen = [&](const Uuid&) {
            JournalEntryMerge::DayLineage lineage;
            for (std::size_t k = 0; k < versions.size(); ++k) {
                lineage.push_back(JournalDayPrint::of(versions[k]));
                lineage.back()->takenIn = takenIn && k == 1;
            }
            return lineage;
        };
        const auto merged = JournalEntryMerge::mergeJournal({one("x1", "y1", 300)}, {one("x0", "y2", 400)}, seen);
        ASSERT_EQ(merged.size(), 1u);
        auto got = bodies(merged[0]);
        std::sort(got.begin(), got.end());
        const std::vector<std::string> expected =
            takenIn ? std::vector<std::string>{"x1", "y2"} : std::vector<std::string>{"x1", "y1", "y2"};
        EXPECT_EQ(got, expected);
    }
}

// The versions the other file came from are not all known (gone with time, or never written here): no
// version is taken for its base because nothing else matched, an item is matched by its id before its
// content, and the tally counts only what was so.
TEST_F(JournalDayMergeTest, AJournalWithoutAKnownBaseKeepsBothAndMatchesItemsByTheirIds) {
    const auto one = [&](std::vector<std::pair<JournalItem, std::string>> items, std::int64_t at) {
        std::vector<JournalItem> made;
        for (auto& [item, body] : items) {
            made.push_back(item);
            made.back().body = body;
        }
        return makeEntry(id, std::move(made), at);
    };
    JournalItem x = makeItem("X", "x"), y = makeItem("Y", "y"), blank = makeItem("", "");
    struct Case {
        const char* name;
        std::vector<JournalEntry> versions; // oldest first
        JournalEntry mine;
        JournalEntry theirs;
        std::vector<std::string> expected; // the day's bodies, sorted
        JournalMergeTally tally;
    };
    JournalMergeTally twoTaken;
    twoTaken.taken = 2;
    JournalMergeTally oneBothOneTaken;
    oneBothOneTaken.keptBoth = 1;
    oneBothOneTaken.taken = 1;
    JournalMergeTally oneTaken;
    oneTaken.taken = 1;
    const std::vector<Case> cases{
        {"items held as they are through every version kept are what the other side changed: taken",
         {one({{x, "x1"}, {y, "y0"}}, 200), one({{x, "x1"}, {y, "y0"}}, 300)},
         one({{x, "x1"}, {y, "y0"}}, 300),
         one({{x, "x0"}, {y, "y1"}}, 400),
         {"x0", "y1"},
         twoTaken},
        {"an item held as it is since it first came here is what the other side changed",
         {one({{x, "x0"}}, 100), one({{x, "x1"}}, 150), one({{x, "x1"}, {y, "y0"}}, 200)},
         one({{x, "x1"}, {y, "y0"}}, 200),
         one({{x, "x2"}, {y, "y1"}}, 300),
         {"x1", "x2", "y1"},
         oneBothOneTaken},
        {"a blank item added here is no item the other side removed",
         {one({{x, "x0"}, {y, "y0"}}, 100), one({{x, "x0"}, {y, "y0"}, {blank, ""}}, 200)},
         one({{x, "x0"}, {y, "y0"}, {blank, ""}}, 200),
         one({{x, "x1"}, {y, "y0"}}, 300),
         {"", "x1", "y0"},
         oneTaken},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto seen = [&](const Uuid&) {
            JournalEntryMerge::DayLineage lineage;
            for (const JournalEntry& version : test.versions)
                lineage.push_back(JournalDayPrint::of(version));
            return lineage;
        };
        JournalMergeTally tally;
        const auto merged = JournalEntryMerge::mergeJournal({test.mine}, {test.theirs}, seen, nullptr, &tally);
        ASSERT_EQ(merged.size(), 1u);
        std::vector<std::string> held = bodies(merged[0]);
        std::sort(held.begin(), held.end());
        EXPECT_EQ(held, test.expected);
        EXPECT_EQ(tally, test.tally);
    }
}

} // namespace
} // namespace norvel

/*
 * Checks how JournalEntryMerge::merge joins a local and a remote version of one entry when no
 * earlier shared version is given. Two times steer the result: the version created first leads the
 * item order, and the one edited last wins where both hold different content. Items are paired by
 * id, so a test makes two versions of an item by copying it, and two separate items by calling
 * makeItem twice. What the merge overrules comes back beside the merged entry as losing items or a
 * losing title.
 */
#include "sync/JournalDayMerge.h"

#include "SyncEngineTestRig.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace norvel {
namespace {

using test::makeEntry;
using test::makeItem;

// Enough where only order and wording matter; tests that care about ids, tags or reviews compare
// whole items.
std::vector<std::string> bodies(const JournalEntry& entry) {
    std::vector<std::string> result;
    for (const JournalItem& item : entry.items)
        result.push_back(item.body);
    return result;
}

// GoogleTest builds a new fixture for each test, so ids are fresh every time but shared by both
// versions within a test, as merge requires.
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
    // The remote order c, b, a has no say: a and b are already placed, so only c is added at the
    // end.
    EXPECT_EQ(bodies(merged), (std::vector<std::string>{"a", "b", "c"}));

    // The remote version is older: its order leads, local-only items follow in local order.
    JournalItem d = makeItem("XRP", "d");
    // Created at 5 against 10, the remote side places b and c first. The local d, a, b then adds d
    // and a, as b is already there.
    merged =
        JournalEntryMerge::merge(makeEntry(id, {d, a, b}, 100, "", 10), makeEntry(id, {b, c}, 100, "", 5))
            .merged;
    EXPECT_EQ(bodies(merged), (std::vector<std::string>{"b", "c", "d", "a"}));
}

TEST_F(JournalDayMergeTest, TheNewerEditWinsADifferingItemAndTheLoserIsKept) {
    // The copy keeps the id of a, which makes this an edit of the same item and not a new one.
    JournalItem localA = a;
    localA.body = "local a";
    JournalItem remoteA = a;
    remoteA.body = "remote a";

    // Remote newer.
    auto result = JournalEntryMerge::merge(makeEntry(id, {localA, b}, 100), makeEntry(id, {remoteA, b}, 200));
    EXPECT_EQ(bodies(result.merged), (std::vector<std::string>{"remote a", "b"}));
    // Only the item that differs has a loser; b is equal on both sides and appears once.
    ASSERT_EQ(result.losingItems.size(), 1u);
    EXPECT_EQ(result.losingItems[0], localA);

    // A tie goes to the local version; the remote one is the loser.
    result = JournalEntryMerge::merge(makeEntry(id, {localA}, 200), makeEntry(id, {remoteA}, 200));
    EXPECT_EQ(bodies(result.merged), (std::vector<std::string>{"local a"}));
    ASSERT_EQ(result.losingItems.size(), 1u);
    EXPECT_EQ(result.losingItems[0], remoteA);

    // A blank loser is replaced silently, but not one that holds a review: its verdict and note are
    // the trader's words.
    JournalItem blankA = a;
    // Whitespace in both tag and body counts as blank.
    blankA.tag = " ";
    blankA.body = "\n\t";
    result = JournalEntryMerge::merge(makeEntry(id, {blankA}, 100), makeEntry(id, {remoteA}, 200));
    EXPECT_EQ(bodies(result.merged), (std::vector<std::string>{"remote a"}));
    EXPECT_TRUE(result.losingItems.empty());
    blankA.review = JournalReview{JournalReviewVerdict::wrong, "note", test::at(1), test::at(2)};
    result = JournalEntryMerge::merge(makeEntry(id, {blankA}, 100), makeEntry(id, {remoteA}, 200));
    EXPECT_EQ(bodies(result.merged), (std::vector<std::string>{"remote a"}));
    EXPECT_EQ(result.losingItems, (std::vector<JournalItem>{blankA}));

    // Items differing only in their review still differ.
    JournalItem reviewed = b;
    // Tag and body equal those of b, so comparing only these would miss the verdict. The plain b
    // is still reported as the loser, although its words live on in the winner.
    reviewed.review = JournalReview{JournalReviewVerdict::correct, "", test::at(1), test::at(1)};
    result = JournalEntryMerge::merge(makeEntry(id, {b}, 100), makeEntry(id, {reviewed}, 200));
    EXPECT_EQ(result.merged.items.at(0), reviewed);
    EXPECT_EQ(result.losingItems, (std::vector<JournalItem>{b}));
}

TEST_F(JournalDayMergeTest, EmptyItemsAreDroppedUnlessNothingElseIsLeft) {
    JournalItem blank1 = makeItem("", " ");
    JournalItem blank2 = makeItem("  ", "");

    auto merged = JournalEntryMerge::merge(makeEntry(id, {blank1, a}), makeEntry(id, {blank2})).merged;
    EXPECT_EQ(merged.items, (std::vector<JournalItem>{a}));

    merged = JournalEntryMerge::merge(makeEntry(id, {blank1}), makeEntry(id, {blank2})).merged;
    // Dropping both would leave nothing, so both stay, the local one first because creation is
    // equal.
    EXPECT_EQ(merged.items, (std::vector<JournalItem>{blank1, blank2}));

    // Nothing on either side: one fresh empty item, never an entry without items.
    const auto first = JournalEntryMerge::merge(makeEntry(id, {}), makeEntry(id, {})).merged;
    const auto second = JournalEntryMerge::merge(makeEntry(id, {}), makeEntry(id, {})).merged;
    ASSERT_EQ(first.items.size(), 1u);
    EXPECT_TRUE(first.items[0].isEmpty());
    EXPECT_FALSE(first.items[0].review);
    EXPECT_FALSE(first.items[0].id.isNull());
    // The filler item gets a new id at each merge, so repeating this merge does not give an equal
    // entry.
    EXPECT_NE(first.items[0].id, second.items.at(0).id);
}

// A verdict with its note is the trader's words: an item holding only a review survives the merge,
// and as the losing side of an edit it is kept like any other.
TEST_F(JournalDayMergeTest, AnItemHoldingOnlyAReviewIsNeverDropped) {
    JournalItem reviewed = makeItem("", "");
    reviewed.review = JournalReview{};
    reviewed.review->note = "entered too early";
    JournalItem blank = makeItem("", "");

    // The two items have different ids, so the newer remote edit overrules nothing: the blank one
    // is dropped and the review stays.
    auto result = JournalEntryMerge::merge(makeEntry(id, {reviewed, a}, 100), makeEntry(id, {blank, a}, 200));
    EXPECT_EQ(result.merged.items, (std::vector<JournalItem>{reviewed, a}));

    // Sharing the id turns this into a real conflict, which the edit at 200 wins over the one at
    // 100; the older note is handed back as the loser.
    JournalItem edited = reviewed;
    edited.review->note = "entered too early, sized too big";
    result = JournalEntryMerge::merge(makeEntry(id, {edited, a}, 200), makeEntry(id, {reviewed, a}, 100));
    ASSERT_EQ(result.merged.items.size(), 2u);
    EXPECT_EQ(result.merged.items[0].review->note, "entered too early, sized too big");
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
        // Set against a remote creation time of 5 in every row: 0 makes the local side the primary
        // one, 9 the remote.
        std::int64_t localCreated;
        const char* merged;
        // Empty when no title was overruled.
        std::optional<std::string> losing;
    };
    // Between titles equal after trimming, the creation time picks the spelling, so " Plan " stays
    // although the remote edit is newer. A blank title never beats a real one: "Remote" wins with
    // 200 against 300. Only two different real titles are decided by edit time, and the winner
    // keeps its spaces.
    const Case cases[] = {
        {"equal after trimming: the primary side as written", " Plan ", "Plan", 100, 200, 0, " Plan ", {}},
        {"equal after trimming, remote primary", " Plan ", "Plan", 100, 200, 9, "Plan", {}},
        {"empty local takes remote, local newer", "  ", "Remote", 300, 200, 0, "Remote", {}},
        {"empty remote takes local, remote newer", "Local", "", 100, 200, 0, "Local", {}},
        {"both real, remote newer", "Local", "Remote", 100, 200, 0, "Remote", "Local"},
        {"both real, a tie goes local", "Local ", "Remote", 200, 200, 0, "Local ", "Remote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides hold the same item, so the title is all that can conflict.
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
    // Creation takes the earlier time, 20 rather than 50, and the edit time the later, 900 rather
    // than 500. The date goes with the later edit, here the remote one.
    auto merged = JournalEntryMerge::merge(local, remote).merged;
    EXPECT_EQ(merged.createdAt, remote.createdAt);
    EXPECT_EQ(merged.updatedAt, remote.updatedAt);
    EXPECT_EQ(merged.date, remote.date);
    EXPECT_EQ(merged.id, id);

    // Moves the local edit to 1000, past the remote 900, so the date must now come from the local
    // side.
    local.updatedAt = test::at(1714521600 + 1000);
    merged = JournalEntryMerge::merge(local, remote).merged;
    EXPECT_EQ(merged.date, local.date);
    EXPECT_EQ(merged.updatedAt, local.updatedAt);
}

TEST_F(JournalDayMergeTest, RefusesVersionsOfDifferentEntries) {
    try {
        // Pairing versions by id is the caller's duty; a mismatch throws and yields no merged
        // entry.
        JournalEntryMerge::merge(makeEntry(id, {a}), makeEntry(Uuid::generate(), {a}));
        FAIL() << "merged two entries";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Only versions of the same entry may merge");
    }
}

} // namespace
} // namespace norvel

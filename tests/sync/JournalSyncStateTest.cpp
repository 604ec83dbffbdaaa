/*
 * Pins down the bookkeeping that journal sync works with: capped lists of recent hashes, the text
 * type those hashes are held in, tombstone lookup on a device, copies of the state, and entry IDs
 * read out of listed paths. The tests work on plain values, with no backend or engine. Several run
 * a table of inputs and expected results through one call, so a new rule is best added as a row.
 * The path test also gathers its rows into one index, so a row added there can change the totals
 * checked at its end.
 */
#include "sync/JournalSyncState.h"

#include <gtest/gtest.h>

namespace norvel {
namespace {

using Hashes = std::vector<HashText>;

// A hash is a duplicate only of the last element: appending B to A, B changes nothing, while
// appending A gives A, B, A. Trimming drops from the front, so the newest survive, and it happens
// even for a repeat: 1 to 7 plus another 7 still shrinks to 3 to 7. A limit of 0 leaves the list
// empty, the new hash included.
TEST(JournalSyncStateTest, AppendUniqueHashComparesOnlyTheNewestAndKeepsTheLimit) {
    struct Case {
        Hashes before;
        std::string hash;
        std::int32_t limit;
        Hashes after;
    };
    const Case cases[] = {
        {{"A", "B"}, "B", 5, {"A", "B"}},
        {{"A", "B"}, "A", 5, {"A", "B", "A"}},
        {{}, "A", 5, {"A"}},
        {{"1", "2", "3", "4", "5"}, "6", 5, {"2", "3", "4", "5", "6"}},
        // A longer list read from a file is trimmed by the next append.
        {{"1", "2", "3", "4", "5", "6", "7"}, "8", 5, {"4", "5", "6", "7", "8"}},
        {{"1", "2", "3", "4", "5", "6", "7"}, "7", 5, {"3", "4", "5", "6", "7"}},
        {{"A"}, "B", 0, {}},
    };
    for (const Case& c : cases) {
        Hashes hashes = c.before;
        appendUniqueHash(hashes, c.hash, c.limit);
        EXPECT_EQ(hashes, c.after) << c.hash << " onto " << c.before.size();
    }
}

// A hash is held in place up to 64 bytes and in a block of its own beyond: every way of copying,
// moving and assigning keeps the text, whichever kind each side is.
TEST(JournalSyncStateTest, HashTextKeepsItsTextThroughCopiesMovesAndAssignments) {
    // Lengths 0, 2 and 64 fit in place while 65 and 300 need a block, so 64 and 65 sit on either
    // side of the switch.
    const std::string texts[] = {"", "r1", std::string(64, 'a'), std::string(65, 'b'), std::string(300, 'c')};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        const HashText original(text);
        EXPECT_EQ(original, text);
        EXPECT_EQ(original.size(), text.size());
        EXPECT_EQ(original.str(), text);

        HashText copy(original);
        EXPECT_EQ(copy, text);
        HashText moved(std::move(copy));
        EXPECT_EQ(moved, text);
        // A moved-from hash must read as empty, not merely stay destructible, whichever kind it
        // held.
        EXPECT_TRUE(copy.empty());

        // Five texts over five earlier ones make 25 pairs, among them block over in place, in
        // place over block, and block over a block of another size.
        for (const std::string& before : texts) {
            HashText assigned(before);
            assigned = original;
            EXPECT_EQ(assigned, text);
            HashText moveAssigned(before);
            moveAssigned = HashText(text);
            EXPECT_EQ(moveAssigned, text);
            // From a view into its own text, and from itself.
            HashText self(before);
            // The temporary holds its own copy of the text before the assignment replaces self, so
            // the view is not read after its storage changes.
            self = HashText(self.view());
            EXPECT_EQ(self, before);
            // The const reference selects copy assignment with one object on both sides; releasing
            // the old block before copying from it would lose the text.
            const HashText& same = self;
            self = same;
            EXPECT_EQ(self, before);
        }
    }
    EXPECT_NE(HashText("a"), HashText("b"));
    EXPECT_LT(HashText("a"), HashText("b"));
    EXPECT_EQ(HashText(std::string(65, 'b')), std::string(65, 'b').c_str());
}

// An ID in any one of the three lists is enough. Each ID here goes into a different list, so a
// lookup that skipped one list would fail that ID's check.
TEST(JournalSyncStateTest, IsTombstonedLooksInAllThreeLists) {
    const Uuid pending = Uuid::generate(), unacked = Uuid::generate(), processed = Uuid::generate();
    JournalDeviceSyncState device;
    EXPECT_FALSE(device.isTombstoned(pending));

    device.pendingJournalDeletions.push_back({1, pending, {}, "d"});
    device.unackedRemoteDeletions.push_back(unacked);
    device.processedJournalTombstones.push_back(processed);
    // A removed trading snapshot says nothing about the journal itself.
    const Uuid tradingOnly = Uuid::generate();
    device.pendingTradingSnapshotDeletions.push_back({tradingOnly, 5, "d"});

    EXPECT_TRUE(device.isTombstoned(pending));
    EXPECT_TRUE(device.isTombstoned(unacked));
    EXPECT_TRUE(device.isTombstoned(processed));
    EXPECT_FALSE(device.isTombstoned(tradingOnly));
    EXPECT_FALSE(device.isTombstoned(Uuid{}));
}

TEST(JournalSyncStateTest, CopiesShareNothing) {
    JournalSyncState original;
    original.remoteFiles["/journals/a/manifest.json"] = {"r1", std::nullopt};
    // The key is random and not kept; as the sole entry, it is reached through begin() in both the
    // original and the copy.
    original.entries[Uuid::generate()].pushedHashes = {"h1"};
    JournalSyncState copy = original;
    copy.remoteFiles["/journals/a/manifest.json"].rev = "r2";
    copy.entries.begin()->second.pushedHashes.push_back("h2");
    copy.entries.begin()->second.settlement = EntrySettlement{EntrySettlement::Kind::adoptRemote, {}};

    EXPECT_EQ(original.remoteFiles.at("/journals/a/manifest.json").rev, "r1");
    EXPECT_EQ(original.entries.begin()->second.pushedHashes, Hashes{"h1"});
    EXPECT_FALSE(original.entries.begin()->second.settlement.has_value());
    EXPECT_NE(copy, original);
    EXPECT_EQ(JournalSyncState{}, JournalSyncState{});
}

// A path counts when it is exactly the journal's root, one of the two folders, a hyphenated UUID
// and .json. Hex digits of the file name may be in either case, so the row mixing 0A1B with d8e9
// still gives day, but .JSON is refused, and so is a root in upper case.
TEST(JournalSyncStateTest, ListedEntryIDsAreThoseOfTheJournalsTwoEntryFoldersOnly) {
    const Uuid journal = *Uuid::parse("5B1E6C0A-3D2F-4E8B-9A17-C4D5E6F70812");
    const Uuid other = *Uuid::parse("11111111-2222-4333-8444-555555555555");
    const Uuid day = *Uuid::parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
    const Uuid gone = *Uuid::parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8EA");
    const Uuid upper = *Uuid::parse("FFFFFFFF-4E5F-4061-8273-94A5B6C7D8EB");
    const std::string root = "/journals/5b1e6c0a-3d2f-4e8b-9a17-c4d5e6f70812";
    struct Case {
        std::string path;
        std::optional<Uuid> id;
    };
    const Case cases[] = {
        {root + "/entries/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9.json", day},
        {root + "/entry-tombstones/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8ea.json", gone},
        {root + "/entries/FFFFFFFF-4E5F-4061-8273-94A5B6C7D8EB.json", upper},
        {root + "/entries/0A1B2C3D-4E5F-4061-8273-94a5b6c7d8e9.json", day},
        {root + "/entries/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8eg.json", std::nullopt},
        {root + "/entries/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e.json", std::nullopt},
        {root + "/entries/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9f.json", std::nullopt},
        {root + "/entries/0a1b2c3d_4e5f-4061-8273-94a5b6c7d8e9.json", std::nullopt},
        {root + "/entries/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e\xE9.json", std::nullopt},
        {root + "/entries/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9.JSON", std::nullopt},
        {root + "/entries/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9.json.bak", std::nullopt},
        {root + "/entries/x/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9.json", std::nullopt},
        {root + "/entries/0a1b2c3d4e5f406182739 4a5b6c7d8e9.json", std::nullopt},
        {root + "/entries/.json", std::nullopt},
        {root + "/entries.json", std::nullopt},
        {root + "/entriesx/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9.json", std::nullopt},
        {root + "/settlements/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9.json", std::nullopt},
        {"/journals/11111111-2222-4333-8444-555555555555/entries/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9.json",
         std::nullopt},
        {"/JOURNALS/5B1E6C0A-3D2F-4E8B-9A17-C4D5E6F70812/entries/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9.json",
         std::nullopt},
    };
    std::map<std::string, RemoteFileRecord> index;
    for (const Case& c : cases) {
        // A fresh collector for each row keeps an ID from an earlier row out of the result.
        ListedEntryIDs one(journal);
        one.add(c.path);
        EXPECT_EQ(one.take(), c.id ? std::vector<Uuid>{*c.id} : std::vector<Uuid>{}) << c.path;
        index[c.path] = {"r", std::nullopt};
    }
    // The index holds the rows of both journals; a single one lies under the other root, and it
    // carries the ID day.
    EXPECT_EQ(ListedEntryIDs::of(index, other), std::vector<Uuid>{day});

    // Out of order and twice over, as a whole index: sorted, each once.
    const std::vector<Uuid> all{day, gone, upper};
    // Read backwards, the accepted rows give day, upper, gone, day, and the extra add repeats day
    // once more; take() must still return day, gone, upper.
    ListedEntryIDs shuffled(journal);
    for (auto it = std::rbegin(cases); it != std::rend(cases); ++it)
        shuffled.add(it->path);
    shuffled.add(cases[0].path);
    EXPECT_EQ(shuffled.take(), all);
    // Now day lies in both folders. The map runs in path order, where entries/ comes before
    // entry-tombstones/, so upper is met before gone: walking the index without sorting the IDs
    // would give the wrong order.
    index[root + "/entry-tombstones/0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9.json"] = {"r", std::nullopt};
    EXPECT_EQ(ListedEntryIDs::of(index, journal), all);
}

} // namespace
} // namespace norvel

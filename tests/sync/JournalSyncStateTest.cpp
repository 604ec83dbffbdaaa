#include "sync/JournalSyncState.h"

#include <gtest/gtest.h>

namespace norvel {
namespace {

using Hashes = std::vector<std::string>;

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

} // namespace
} // namespace norvel

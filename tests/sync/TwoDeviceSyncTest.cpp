// Two devices, each with its own journal copy, state files and engine, sharing one store.
#include "SyncEngineTestRig.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace norvel {
namespace {

using test::makeEntry;
using test::makeItem;
using test::SyncDevice;
using Call = test::FaultInjectingSyncBackend::Call;
using Status = JournalSyncEngine::Status;

class TwoDeviceSyncTest : public ::testing::Test {
  protected:
    FakeSyncBackend store;
    Uuid journalID = Uuid::generate();
    SyncDevice laptop{store, journalID, "laptop"};
    SyncDevice desktop{store, journalID, "desktop"};
    Uuid id = Uuid::generate();

    void passBoth() {
        laptop.sync();
        desktop.sync();
        ASSERT_EQ(laptop.engine->status(), Status::idle) << laptop.engine->lastError();
        ASSERT_EQ(desktop.engine->status(), Status::idle) << desktop.engine->lastError();
    }
    // Both devices hold what the store holds, and one more round changes nothing.
    void expectConverged() {
        passBoth();
        EXPECT_EQ(laptop.entries(), desktop.entries());
        std::map<Uuid, JournalEntry> remote;
        for (const auto& path :
             test::pathsUnder(store, JournalSyncLayout::journalRoot(journalID) + "/entries/")) {
            const JournalEntry entry = *test::remoteEntry(store, path);
            remote[entry.id] = entry;
        }
        EXPECT_EQ(laptop.entries(), remote);
        for (const auto& [entryID, entry] : remote)
            EXPECT_FALSE(store.hasFile(laptop.tombstonePath(entryID)))
                << "an entry with a file and a tombstone";
        // Settlement markers are read at every pass to learn their age; nothing else is.
        const auto downloads = [&] {
            int count = 0;
            for (const SyncDevice* device : {&laptop, &desktop}) {
                for (const auto& call : device->backend.calls())
                    count +=
                        call.call == Call::download && call.path.find("/settlements/") == std::string::npos;
            }
            return count;
        };
        const int uploads = laptop.backend.count(Call::upload) + desktop.backend.count(Call::upload);
        const int downloadsBefore = downloads();
        passBoth();
        EXPECT_EQ(laptop.backend.count(Call::upload) + desktop.backend.count(Call::upload), uploads);
        EXPECT_EQ(downloads(), downloadsBefore);
    }
    JournalEntry& on(SyncDevice& device) { return device.entries().at(id); }
    void touch(JournalEntry& entry, std::int64_t seconds) {
        entry.updatedAt += std::chrono::seconds(seconds);
    }
};

TEST_F(TwoDeviceSyncTest, AnEditOnOneDeviceReachesTheOther) {
    laptop.entries()[id] = makeEntry(id, {makeItem("BTC", "long the retest")});
    passBoth();
    EXPECT_EQ(desktop.entries(), laptop.entries());

    on(desktop).items[0].body = "stopped out";
    touch(on(desktop), 60);
    desktop.sync();
    laptop.sync();
    EXPECT_EQ(on(laptop).items[0].body, "stopped out");
    expectConverged();
    EXPECT_TRUE(laptop.state().pendingConflicts.empty());
    EXPECT_TRUE(desktop.state().pendingConflicts.empty());
}

TEST_F(TwoDeviceSyncTest, ConcurrentEditsMerge) {
    const JournalItem btc = makeItem("BTC", "plan");
    laptop.entries()[id] = makeEntry(id, {btc});
    passBoth();

    // Different items: a plain union, nothing lost, no conflict.
    on(laptop).items.push_back(makeItem("ETH", "laptop's idea"));
    touch(on(laptop), 10);
    on(desktop).items.push_back(makeItem("SOL", "desktop's idea"));
    touch(on(desktop), 20);
    passBoth();
    expectConverged();
    EXPECT_EQ(on(laptop).items.size(), 3u);
    EXPECT_TRUE(laptop.state().pendingConflicts.empty());
    EXPECT_TRUE(desktop.state().pendingConflicts.empty());

    // The same item: the newer edit wins and the other is kept as a conflict.
    on(laptop).items[0].body = "laptop, older";
    touch(on(laptop), 100);
    on(desktop).items[0].body = "desktop, newer";
    touch(on(desktop), 200);
    laptop.sync();
    desktop.sync();
    expectConverged();
    EXPECT_EQ(on(laptop).items[0].body, "desktop, newer");
    ASSERT_EQ(desktop.state().pendingConflicts.size(), 1u);
    EXPECT_EQ(desktop.state().pendingConflicts[0].localEntry->items[0].body, "desktop, newer");
    EXPECT_EQ(desktop.state().pendingConflicts[0].remoteEntry->items[0].body, "laptop, older");
    EXPECT_EQ(test::pathsUnder(store, JournalSyncLayout::journalRoot(journalID) + "/conflicts/").size(), 1u);
}

TEST_F(TwoDeviceSyncTest, TheSameDayWrittenOnBothDevicesMeetsWithoutAConflict) {
    // Both upload without a parent revision; the store takes the second as no write at all.
    const JournalEntry same = makeEntry(id, {makeItem("BTC", "imported fill", Uuid::generate())});
    laptop.entries()[id] = same;
    desktop.entries()[id] = same;
    desktop.interleave.afterListing = [&] { laptop.sync(); };
    desktop.sync();
    ASSERT_EQ(desktop.engine->status(), Status::idle) << desktop.engine->lastError();
    const std::string rev = store.download(laptop.entryPath(id)).rev;
    EXPECT_EQ(desktop.state().entries.at(id).remoteRev, rev);
    EXPECT_EQ(laptop.state().entries.at(id).remoteRev, rev);
    for (const auto& call : desktop.backend.calls())
        EXPECT_FALSE(call.call == Call::download && call.path == desktop.entryPath(id))
            << "no merge was needed";
    expectConverged();
    EXPECT_EQ(on(laptop), same);
    EXPECT_TRUE(laptop.state().pendingConflicts.empty());
    EXPECT_TRUE(desktop.state().pendingConflicts.empty());
}

TEST_F(TwoDeviceSyncTest, ADeletionTravels) {
    laptop.entries()[id] = makeEntry(id, {makeItem("BTC", "doomed")});
    passBoth();
    laptop.entries().erase(id);
    passBoth();
    EXPECT_FALSE(desktop.entries().contains(id));
    EXPECT_FALSE(store.hasFile(laptop.entryPath(id)));
    EXPECT_TRUE(store.hasFile(laptop.tombstonePath(id)));
    passBoth();
    EXPECT_FALSE(laptop.entries().contains(id));
    EXPECT_FALSE(desktop.entries().contains(id));
}

TEST_F(TwoDeviceSyncTest, AnEditBeatsAConcurrentDelete) {
    laptop.entries()[id] = makeEntry(id, {makeItem("BTC", "kept")});
    passBoth();

    laptop.entries().erase(id);
    on(desktop).items[0].body = "edited while the laptop deleted it";
    touch(on(desktop), 30);
    // The deleting device goes first: the edit still wins.
    laptop.sync();
    desktop.sync();
    expectConverged();
    EXPECT_EQ(on(laptop).items[0].body, "edited while the laptop deleted it");
    EXPECT_EQ(desktop.state().pendingConflicts.at(0).summary, "delete-vs-edit");

    // The editing device goes first.
    laptop.entries().erase(id);
    on(desktop).items[0].body = "edited again";
    touch(on(desktop), 30);
    desktop.sync();
    laptop.sync();
    expectConverged();
    EXPECT_EQ(on(laptop).items[0].body, "edited again");
    EXPECT_EQ(laptop.state().pendingConflicts.at(0).summary, "deletion overridden by remote edit");
}

TEST_F(TwoDeviceSyncTest, ARevivalWhoseTombstoneCannotBeDeletedWaitsAndKeepsTheEdit) {
    laptop.entries()[id] = makeEntry(id, {makeItem("BTC", "kept")});
    passBoth();
    laptop.entries().erase(id);
    laptop.sync();
    on(desktop).items[0].body = "edited after the deletion";
    touch(on(desktop), 30);

    // Were the revived file written with the tombstone left in place, each device would take
    // the other's side: the laptop deleting the file, the desktop its own edit.
    desktop.backend.failNext(Call::deletePath, SyncBackendError::transport("offline"), "/entry-tombstones/");
    desktop.sync();
    EXPECT_EQ(desktop.engine->status(), Status::offline);
    EXPECT_FALSE(store.hasFile(desktop.entryPath(id)));
    laptop.sync();
    desktop.sync();
    expectConverged();
    ASSERT_TRUE(laptop.entries().contains(id));
    EXPECT_EQ(on(laptop).items[0].body, "edited after the deletion");
}

TEST_F(TwoDeviceSyncTest, AnEditWrittenWhileTheOtherDeviceDeletesIsNotDeletedWithIt) {
    laptop.entries()[id] = makeEntry(id, {makeItem("BTC", "kept")});
    passBoth();

    // The laptop deletes the day; its listing is taken, and before it acts on it the desktop
    // uploads an edit of the same day.
    laptop.entries().erase(id);
    on(desktop).items[0].body = "edited in between";
    touch(on(desktop), 30);
    laptop.interleave.afterListing = [&] { desktop.sync(); };
    laptop.sync();
    ASSERT_EQ(laptop.engine->status(), Status::idle) << laptop.engine->lastError();
    expectConverged();
    ASSERT_TRUE(laptop.entries().contains(id));
    EXPECT_EQ(on(laptop).items[0].body, "edited in between");
}

TEST_F(TwoDeviceSyncTest, AnEditPushedOverADeletionThatCrossedItSurvives) {
    laptop.entries()[id] = makeEntry(id, {makeItem("BTC", "kept")});
    passBoth();

    // The desktop lists, then the laptop deletes the day in full, then the desktop uploads its
    // edit with the revision it listed: the store writes it, as the path holds nothing.
    laptop.entries().erase(id);
    on(desktop).items[0].body = "edited while the deletion ran";
    touch(on(desktop), 30);
    desktop.interleave.afterListing = [&] { laptop.sync(); };
    desktop.sync();
    ASSERT_EQ(desktop.engine->status(), Status::idle) << desktop.engine->lastError();
    expectConverged();
    ASSERT_TRUE(laptop.entries().contains(id));
    EXPECT_EQ(on(laptop).items[0].body, "edited while the deletion ran");
    EXPECT_FALSE(store.hasFile(laptop.tombstonePath(id)));
}

TEST_F(TwoDeviceSyncTest, ADeletionThatCrossesAnEditLeavesTheEdit) {
    laptop.entries()[id] = makeEntry(id, {makeItem("BTC", "kept")});
    passBoth();

    // The laptop has uploaded its tombstone and is about to delete the entry file when the
    // desktop writes its edit there.
    laptop.entries().erase(id);
    on(desktop).items[0].body = "edited while the deletion ran";
    touch(on(desktop), 30);
    laptop.interleave.beforeUpload = [&](const std::string&) {
        laptop.interleave.beforeDelete = [&](const std::string&) { desktop.sync(); };
    };
    laptop.sync();
    ASSERT_EQ(laptop.engine->status(), Status::idle) << laptop.engine->lastError();
    // The edit, deleted with the file, is written again by the desktop on its next pass.
    passBoth();
    expectConverged();
    ASSERT_TRUE(laptop.entries().contains(id));
    EXPECT_EQ(on(laptop).items[0].body, "edited while the deletion ran");
}

TEST_F(TwoDeviceSyncTest, AResolvedConflictIsAnnouncedAndTheOtherDeviceFollows) {
    const JournalItem btc = makeItem("BTC", "plan");
    laptop.entries()[id] = makeEntry(id, {btc});
    passBoth();
    on(laptop).items[0].body = "laptop";
    touch(on(laptop), 200);
    on(desktop).items[0].body = "desktop";
    touch(on(desktop), 100);
    laptop.sync();
    desktop.sync();
    passBoth();
    ASSERT_EQ(desktop.state().pendingConflicts.size(), 1u);

    // The desktop's user keeps the version that lost.
    desktop.engine->resolveConflict(desktop.state().pendingConflicts[0].id,
                                    JournalSyncEngine::SyncConflictResolution::keepLocal);
    EXPECT_EQ(on(desktop).items[0].body, "desktop");
    passBoth();
    expectConverged();
    EXPECT_EQ(on(laptop).items[0].body, "desktop");
    EXPECT_TRUE(desktop.state().pendingConflicts.empty());
    EXPECT_FALSE(
        test::pathsUnder(store, JournalSyncLayout::journalRoot(journalID) + "/settlements/").empty());
}

} // namespace
} // namespace norvel

namespace norvel {
namespace {

// Random edits, deletions and passes on two devices, some passes meeting a failing store,
// then passes until nothing moves: both devices must hold what the store holds, with no
// entry both present and tombstoned.
TEST(TwoDeviceSyncRandomTest, SettlesOnTheSameJournalEverywhere) {
    for (unsigned seed = 1; seed <= 50; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        FakeSyncBackend store;
        const Uuid journalID = Uuid::generate();
        SyncDevice first(store, journalID, "first");
        SyncDevice second(store, journalID, "second");
        SyncDevice* devices[] = {&first, &second};
        const auto seededID = [&] {
            Uuid id;
            for (auto& byte : id.bytes)
                byte = static_cast<std::uint8_t>(random());
            return id;
        };
        std::vector<Uuid> ids;
        for (int i = 0; i < 4; ++i)
            ids.push_back(seededID());
        std::int64_t clock = 1000;

        const auto pick = [&](auto n) {
            return static_cast<decltype(n)>(random() % static_cast<unsigned>(n));
        };
        for (int step = 0; step < 40; ++step) {
            SyncDevice& device = *devices[pick(2)];
            const Uuid id = ids[pick(ids.size())];
            auto& entries = device.entries();
            switch (pick(6)) {
            case 0:
            case 1:
                if (!entries.contains(id))
                    entries[id] =
                        makeEntry(id, {makeItem("BTC", "new " + std::to_string(step), seededID())}, clock);
                else if (pick(2) == 0)
                    entries[id].items.push_back(makeItem("ETH", "added " + std::to_string(step), seededID()));
                else
                    entries[id].items[pick(entries[id].items.size())].body = "edit " + std::to_string(step);
                entries[id].updatedAt = test::at(1714521600 + ++clock);
                break;
            case 2:
                entries.erase(id);
                break;
            case 3: {
                // A pass that meets a failing store, or one that acts but whose reply is lost.
                const Call calls[] = {Call::listChanges, Call::download, Call::upload, Call::deletePath};
                const Call call = calls[pick(4)];
                if (pick(2) == 0 && call != Call::listChanges)
                    device.backend.loseReplyOfNext(call, SyncBackendError::transport("lost"));
                else
                    device.backend.failNext(call, SyncBackendError::transport("down"));
                testing::internal::CaptureStderr();
                device.sync();
                testing::internal::GetCapturedStderr();
                break;
            }
            default:
                device.sync();
                break;
            }
        }

        // A round is quiet when no device writes to the store or to its journal.
        const auto writes = [&] {
            int count = 0;
            for (SyncDevice* device : devices)
                count += device->backend.count(Call::upload) + device->backend.count(Call::deletePath) +
                         static_cast<int>(device->source.appliedBatches.size());
            return count;
        };
        for (SyncDevice* device : devices)
            device->backend.clearFaults();
        int rounds = 0;
        for (; rounds < 8; ++rounds) {
            const int before = writes();
            first.sync();
            second.sync();
            if (writes() == before)
                break;
        }
        EXPECT_LT(rounds, 8) << "no quiescence";
        EXPECT_EQ(first.engine->status(), JournalSyncEngine::Status::idle) << first.engine->lastError();
        EXPECT_EQ(second.engine->status(), JournalSyncEngine::Status::idle) << second.engine->lastError();
        EXPECT_EQ(first.entries(), second.entries());
        for (const Uuid& id : ids) {
            const auto remote = test::remoteEntry(store, first.entryPath(id));
            EXPECT_EQ(remote,
                      first.entries().contains(id) ? std::optional(first.entries().at(id)) : std::nullopt);
            EXPECT_FALSE(remote && store.hasFile(first.tombstonePath(id))) << "file and tombstone";
        }
    }
}

// A journal that cannot be written (a full disk) must not count the change as applied: else the
// change is never fetched again, and this device's old copy later wins everywhere.
TEST_F(TwoDeviceSyncTest, AChangeTheJournalCannotWriteIsFetchedAgainAtTheNextPass) {
    laptop.entries()[id] = makeEntry(id, {makeItem("BTC", "long the retest")});
    passBoth();
    on(laptop).items[0].body = "stopped out";
    touch(on(laptop), 60);
    laptop.sync();

    desktop.source.beforeApply = [] { throw std::runtime_error("No space left on device"); };
    desktop.sync();
    EXPECT_EQ(desktop.engine->status(), Status::error);
    EXPECT_NE(desktop.engine->lastError().find("No space left on device"), std::string::npos);
    EXPECT_EQ(on(desktop).items[0].body, "long the retest");

    desktop.source.beforeApply = nullptr;
    desktop.sync();
    ASSERT_EQ(desktop.engine->status(), Status::idle) << desktop.engine->lastError();
    EXPECT_EQ(on(desktop).items[0].body, "stopped out");
    expectConverged();
    EXPECT_EQ(on(laptop).items[0].body, "stopped out");
}

} // namespace
} // namespace norvel

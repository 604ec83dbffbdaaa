// The engine's merge step: reading the remote version, recognising its own uploads, and
// writing the merged version only where it is missing.
#include "SyncEngineTestRig.h"

#include <gtest/gtest.h>

#include <set>

namespace norvel {
namespace {

using test::bytesOf;
using test::hashOf;
using test::makeEntry;
using test::makeItem;
using test::SyncDevice;
using Call = test::FaultInjectingSyncBackend::Call;
using Status = JournalSyncEngine::Status;

// Plays one device's sync engine against a fake remote store and checks what a pass does once the
// local entry and the remote file have both changed. The setup pushes an entry holding item `a`,
// so both sides start from an agreed version. A test then edits the device's copy, writes straight
// into the store to act as another device, runs a pass, and compares the local entry, the remote
// file and the recorded state. The fixture's members are built in declaration order, so the store
// and the ids must stay ahead of what uses them.
class JournalSyncEngineMergeTest : public ::testing::Test {
  protected:
    FakeSyncBackend store;
    Uuid journalID = Uuid::generate();
    SyncDevice device{store, journalID};
    JournalItem a = makeItem("BTC", "a");
    JournalItem b = makeItem("ETH", "b");
    JournalItem c = makeItem("SOL", "c");
    Uuid id = Uuid::generate();
    JournalEntry base = makeEntry(id, {a}, 100);

    void SetUp() override {
        device.entries()[id] = base;
        device.sync();
        ASSERT_EQ(device.engine->status(), Status::idle);
    }
    std::string path() const { return device.entryPath(id); }
    // Counts attempts, not successes: an upload made to fail by failNext is included, while files
    // seeded straight into `store` are not. The path follows the current `id`.
    int entryUploads() const {
        int uploads = 0;
        for (const auto& call : device.backend.calls())
            uploads += call.call == Call::upload && call.path == path();
        return uploads;
    }
};

TEST_F(JournalSyncEngineMergeTest, ItsOwnUploadComingBackIsOverwrittenWithoutConflict) {
    // This device wrote `current` last; it shows up again under a new revision (a restored
    // copy, a replayed upload) while the local entry moved on.
    const JournalEntry older = makeEntry(id, {makeItem("BTC", "older")}, 50);
    device.entries()[id] = older;
    device.sync();
    const JournalEntry current = makeEntry(id, {makeItem("BTC", "current")}, 60);
    device.entries()[id] = current;
    device.sync();
    // Same bytes under a new revision: the revision alone looks like someone else's write, so the
    // content has to show that it is this device's own.
    store.seedFile(path(), bytesOf(current));
    const JournalEntry newest = makeEntry(id, {makeItem("BTC", "newest")}, 70);
    device.entries()[id] = newest;
    const int before = entryUploads();

    // An overwrite that fails is not an error: the next pass meets the echo again.
    device.backend.failNext(Call::upload, SyncBackendError::transport("offline"), "/entries/");
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle);
    EXPECT_EQ(test::remoteEntry(store, path()), current);
    EXPECT_EQ(entryUploads(), before + 1);

    device.sync();
    EXPECT_EQ(test::remoteEntry(store, path()), newest);
    EXPECT_EQ(device.entries().at(id), newest);
    EXPECT_TRUE(device.state().pendingConflicts.empty());
    EXPECT_EQ(entryUploads(), before + 2);
    EXPECT_EQ(device.state().entries.at(id).localHash, hashOf(newest));
}

// Only the latest upload, with no version taken from the store since, is this device's own: an
// earlier one may be another device's day byte for byte, and is merged as theirs.
TEST_F(JournalSyncEngineMergeTest, OnlyItsLatestUploadIsItsOwn) {
    // In each case the store ends up with bytes this device once sent; what differs is what the
    // engine sent or took in between.
    enum class Back { earlierUpload, latestUploadMetByARefusedUpload, latestUploadAfterAPull, latestUploadAfterAMerge };
    struct Case {
        const char* name;
        Back back;
        bool own;
    };
    const Case cases[] = {
        {"an earlier upload", Back::earlierUpload, false},
        {"the latest upload, unrecorded and met by an upload the store refuses",
         Back::latestUploadMetByARefusedUpload, true},
        {"the latest upload, after a version from elsewhere was taken", Back::latestUploadAfterAPull, false},
        {"the latest upload, after a merge took a version from elsewhere as it was", Back::latestUploadAfterAMerge,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        id = Uuid::generate();
        const JournalEntry older = makeEntry(id, {makeItem("BTC", "older")}, 200);
        device.entries()[id] = older;
        device.sync();
        const JournalEntry current = makeEntry(id, {makeItem("BTC", "current")}, 300);
        device.entries()[id] = current;
        // Its upload times out, and reaches the store only after the next pass listed it.
        if (c.back == Back::latestUploadMetByARefusedUpload)
            device.backend.failNext(Call::upload, SyncBackendError::transport("timed out"), "/entries/");
        // After a timeout the device can't know whether the bytes arrived, so `current` has to
        // stay recognisable although its upload was never confirmed.
        device.sync();
        if (c.back == Back::latestUploadAfterAPull || c.back == Back::latestUploadAfterAMerge) {
            if (c.back == Back::latestUploadAfterAMerge) {
                JournalEntry touched = current;
                // Only the time moves, so the device's copy differs from the agreed version and
                // the pass merges instead of pulling. With no item changed here, the merge comes
                // out as `theirs` exactly.
                touched.updatedAt += std::chrono::seconds(20);
                device.entries()[id] = touched;
            }
            store.seedFile(path(), bytesOf(makeEntry(id, {makeItem("BTC", "theirs")}, 350)));
            device.sync();
        }
        const JournalEntry& back = c.back == Back::earlierUpload ? older : current;
        // The listing still shows `older`, and `current` lands after it, so the upload of `newest`
        // goes out against a stale revision and is refused. Seeding before the pass would not
        // reach that refusal.
        if (c.back == Back::latestUploadMetByARefusedUpload)
            device.interleave.afterListing = [&] { store.seedFile(path(), bytesOf(back)); };
        else
            store.seedFile(path(), bytesOf(back));
        const JournalEntry newest = makeEntry(id, {makeItem("BTC", "newest")}, 400);
        device.entries()[id] = newest;
        device.sync();
        ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();

        EXPECT_EQ(device.entries().at(id), test::remoteEntry(store, path()));
        std::multiset<std::string> bodies;
        for (const JournalItem& item : device.entries().at(id).items)
            bodies.insert(item.body);
        // Own bytes are overwritten, leaving `newest` alone. Others are merged: when `older` comes
        // back the result is `newest` and `older`, while the agreed `current` is on neither side
        // and stays gone.
        if (c.own)
            EXPECT_EQ(bodies, std::multiset<std::string>{"newest"});
        else
            EXPECT_EQ(bodies, (std::multiset<std::string>{"newest", back.items[0].body}));
        EXPECT_TRUE(device.state().pendingConflicts.empty());
    }
}

TEST_F(JournalSyncEngineMergeTest, WritesTheMergedVersionOnlyWhereItIsMissing) {
    // The remote version already holds everything: nothing is uploaded, the local side takes it.
    device.entries()[id] = makeEntry(id, {a, b}, 200);
    // Merging {a, b} with {a, b, c} gives the remote version itself, so its hash and revision can
    // be recorded without a write.
    const JournalEntry remote = makeEntry(id, {a, b, c}, 300);
    store.seedFile(path(), bytesOf(remote));
    int before = entryUploads();
    device.sync();
    EXPECT_EQ(entryUploads(), before);
    EXPECT_EQ(device.entries().at(id), remote);
    EXPECT_EQ(device.state().entries.at(id).localHash, hashOf(remote));
    EXPECT_EQ(device.state().entries.at(id).remoteRev, store.download(path()).rev);

    // The local version holds everything: it is uploaded and nothing is queued.
    const JournalEntry local = makeEntry(id, {a, b, c, makeItem("XRP", "d")}, 500);
    device.entries()[id] = local;
    // The store changes too, from the version at 300 to one at 400; otherwise this would be a
    // plain push and not a merge.
    store.seedFile(path(), bytesOf(makeEntry(id, {a, b, c}, 400)));
    before = entryUploads();
    const auto batches = device.source.appliedBatches.size();
    device.sync();
    EXPECT_EQ(entryUploads(), before + 1);
    EXPECT_EQ(device.source.appliedBatches.size(), batches);
    EXPECT_EQ(test::remoteEntry(store, path()), local);
    EXPECT_EQ(device.state().entries.at(id).pushedHashes.back(), hashOf(local));
    EXPECT_TRUE(device.state().pendingConflicts.empty());
}

TEST_F(JournalSyncEngineMergeTest, AnEditDuringTheMergeStopsIt) {
    device.entries()[id] = makeEntry(id, {a, b}, 200);
    const JournalEntry remote = makeEntry(id, {makeItem("BTC", "theirs", a.id)}, 300);
    store.seedFile(path(), bytesOf(remote));
    const JournalEntry typed = makeEntry(id, {makeItem("BTC", "typed", a.id)}, 400);
    // Runs inside the pass, when the engine takes its snapshot. `theirs` and `typed` share a.id,
    // so writing a merge made from the earlier text would lose what was just typed.
    device.source.onEntrySnapshot = [&](const Uuid&) { device.entries()[id] = typed; };
    const int before = entryUploads();
    device.sync();
    EXPECT_EQ(entryUploads(), before);
    EXPECT_EQ(device.entries().at(id), typed);
    EXPECT_EQ(test::remoteEntry(store, path()), remote);
    EXPECT_TRUE(device.state().pendingConflicts.empty());
    EXPECT_TRUE(device.source.appliedBatches.empty());
}

TEST_F(JournalSyncEngineMergeTest, AFailedMergedUploadIsRetriedWithoutASecondRecord) {
    device.entries()[id] = makeEntry(id, {makeItem("BTC", "mine", a.id), b}, 200);
    store.seedFile(path(), bytesOf(makeEntry(id, {makeItem("BTC", "theirs", a.id)}, 300)));
    // The filter fails only the entry's upload; the archive under /conflicts/ is still written, as
    // the count below expects.
    device.backend.failNext(Call::upload, SyncBackendError::transport("offline"), "/entries/");
    device.sync();
    // A failed overwrite of an echo leaves the engine idle, but a merged version that can't be
    // written puts it offline. The conflict is already recorded by then, so the retry must not add
    // it again.
    EXPECT_EQ(device.engine->status(), Status::offline);
    EXPECT_EQ(device.state().pendingConflicts.size(), 1u);
    const auto archives = test::pathsUnder(store, JournalSyncLayout::journalRoot(journalID) + "/conflicts/");
    EXPECT_EQ(archives.size(), 1u);

    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle);
    EXPECT_EQ(device.state().pendingConflicts.size(), 1u);
    EXPECT_EQ(device.entries().at(id), test::remoteEntry(store, path()));
    // Theirs, mine after it, and b.
    EXPECT_EQ(device.entries().at(id).items.size(), 3u);
}

} // namespace
} // namespace norvel

// Trading snapshots between devices: the newest fetch time wins, a removal travels as a
// tombstone, and nothing at all happens while the local side keeps them out of sync.
#include "SyncEngineTestRig.h"

#include "sync/JournalTradingSnapshotTombstoneFile.h"

#include <gtest/gtest.h>

namespace norvel {
namespace {

using test::SyncDevice;
using Call = test::FaultInjectingSyncBackend::Call;
using Status = JournalSyncEngine::Status;

// Runs one device, laptop, against a fake store. A test plays the other devices by putting files
// straight into the store, plays the user by changing local(), runs a pass, and compares both
// sides and the saved state.
class JournalSyncTradingSnapshotTest : public ::testing::Test {
  protected:
    FakeSyncBackend store;
    Uuid journalID = Uuid::generate();
    // Built from store and journalID, so it must stay declared after them: members are initialised
    // in declaration order.
    SyncDevice device{store, journalID, "laptop"};
    std::string documentPath = JournalSyncLayout::tradingSnapshotPath(journalID);
    std::string tombstonePath = JournalSyncLayout::tradingSnapshotTombstonePath(journalID);

    // Journal, venue and label are fixed, so two documents built with the same time and payload
    // compare equal.
    JournalTradingSnapshotDocument snapshot(std::int64_t fetchedAt, std::string payload) const {
        JournalTradingSnapshotDocument document;
        document.journalID = journalID;
        document.venue = "okx";
        document.accountLabel = "main";
        document.fetchedAtMilliseconds = fetchedAt;
        document.payload = std::move(payload);
        return document;
    }
    // Returns a reference, so a test can assign to it as a new import or reset it as a lost or
    // removed snapshot.
    std::optional<JournalTradingSnapshotDocument>& local() { return device.source.active().tradingSnapshot; }
    // Reads the store itself and not device.backend, so looking neither adds to the recorded calls
    // nor uses up an injected fault. A missing file gives nullopt.
    std::optional<JournalTradingSnapshotDocument> remote() const {
        const auto bytes = store.fileData(documentPath);
        return bytes ? decodeTradingSnapshotDocument(*bytes) : std::nullopt;
    }
    void seedRemote(const JournalTradingSnapshotDocument& document) {
        store.seedFile(documentPath, encodeTradingSnapshotDocument(document));
    }
    void seedTombstone(std::int64_t deletedAt) {
        store.seedFile(tombstonePath, encodeTradingSnapshotTombstone({journalID, deletedAt, "desktop"}));
    }
    // Counts recorded calls of any kind whose path contains /trading/; each comparison adds 0 or
    // 1.
    int tradingCalls() const {
        int count = 0;
        for (const auto& record : device.backend.calls())
            count += record.path.find("/trading/") != std::string::npos;
        return count;
    }
    // One pass that must end idle. A failed ASSERT leaves this helper but not the calling test, so
    // the checks after it still run. Tests that expect an error call device.sync() instead.
    void sync() {
        device.sync();
        ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    }
};

TEST_F(JournalSyncTradingSnapshotTest, TheTombstoneFileIsCompactAndSorted) {
    const Uuid id = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    // The match is byte for byte: keys in alphabetical order, no spaces, and the ID in upper case.
    EXPECT_EQ(encodeTradingSnapshotTombstone({id, 1700000000123, "laptop"}),
              R"({"deletedAtMilliseconds":1700000000123,"deviceID":"laptop",)"
              R"("journalID":"0F8FAD5B-D9CB-469F-A165-70867728950E"})");
    // Reading is more lenient than writing: the ID may be in lower case, and a missing time reads
    // as 0.
    const RemoteTradingSnapshotTombstone read =
        decodeTradingSnapshotTombstone(R"({"journalID":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
    EXPECT_EQ(read.journalID, id);
    EXPECT_EQ(read.deletedAtMilliseconds, 0);
    // A string that is no UUID decodes to an absent ID without throwing. A wrong JSON type does
    // throw, as the loop below shows with the number 7 for the ID and the string "5" for the time.
    EXPECT_FALSE(
        decodeTradingSnapshotTombstone(R"({"journalID":"nope","deletedAtMilliseconds":5})").journalID);
    for (const char* bad : {"not json", "[]", R"({"journalID":7})", R"({"deletedAtMilliseconds":"5"})"})
        EXPECT_ANY_THROW(decodeTradingSnapshotTombstone(bad)) << bad;
}

TEST_F(JournalSyncTradingSnapshotTest, SwitchedOffTheEngineLeavesSnapshotsAlone) {
    // The times are chosen so that ignoring the switch would show: the tombstone at 9000 is newer
    // than both the local 5000 and the remote 1000.
    device.source.tradingSnapshotsEnabled = false;
    local() = snapshot(5000, "local");
    seedRemote(snapshot(1000, "remote"));
    seedTombstone(9000);
    sync();
    device.sync();
    EXPECT_EQ(tradingCalls(), 0);
    EXPECT_EQ(local(), snapshot(5000, "local"));
    EXPECT_TRUE(store.hasFile(tombstonePath));
    // Neither revision is recorded while the switch is off, so the first pass after switching on
    // still has both files to deal with.
    EXPECT_FALSE(device.state().tradingSnapshotRev);
    EXPECT_FALSE(device.state().tradingSnapshotTombstoneRev);

    // Switched on, the same journal is reconciled at once: the newer tombstone removes both.
    device.source.tradingSnapshotsEnabled = true;
    sync();
    EXPECT_FALSE(local());
    EXPECT_FALSE(store.hasFile(documentPath));
}

TEST_F(JournalSyncTradingSnapshotTest, TheNewestFetchTimeWins) {
    // Only here: uploaded, and the state records it.
    local() = snapshot(1000, "first");
    sync();
    EXPECT_EQ(remote(), local());
    EXPECT_EQ(device.state().tradingSnapshotRev, store.download(documentPath).rev);
    EXPECT_EQ(device.state().tradingSnapshotFetchedAtMilliseconds, 1000);
    // Taken after the upload, so the comparison below sees just the calls of the next pass.
    const int calls = tradingCalls();
    sync();
    EXPECT_EQ(tradingCalls(), calls) << "the same time on both sides: nothing to do";

    // A newer one from elsewhere replaces the local file.
    seedRemote(snapshot(2000, "theirs"));
    sync();
    EXPECT_EQ(local(), snapshot(2000, "theirs"));

    // A newer local import is written over it, with the known revision as parent.
    local() = snapshot(3000, "mine");
    sync();
    EXPECT_EQ(remote(), snapshot(3000, "mine"));

    // New to this device and older than the local one: the local one goes up again.
    local() = snapshot(5000, "newest");
    // Seeding puts a revision in place that the device has not seen; the fetch times then decide,
    // and 4000 loses to 5000.
    seedRemote(snapshot(4000, "older"));
    sync();
    EXPECT_EQ(remote(), snapshot(5000, "newest"));
    EXPECT_EQ(local(), snapshot(5000, "newest"));

    // A tie with a document new to this device goes to the remote one.
    seedRemote(snapshot(5000, "tie"));
    // Both sides say 5000, as both said 1000 in the second pass above. The difference is the
    // revision: a known one means nothing to do, an unseen one is applied.
    sync();
    EXPECT_EQ(local(), snapshot(5000, "tie"));
}

TEST_F(JournalSyncTradingSnapshotTest, WithoutALocalSnapshotTheRemoteOneIsAppliedEveryPass) {
    seedRemote(snapshot(1000, "theirs"));
    sync();
    EXPECT_EQ(local(), snapshot(1000, "theirs"));
    // Nothing has changed in the store since the last pass, so the missing local copy alone has to
    // bring the document back.
    local().reset();
    sync();
    EXPECT_EQ(local(), snapshot(1000, "theirs"));
}

TEST_F(JournalSyncTradingSnapshotTest, ATombstoneRemovesWhatIsNotNewerThanItself) {
    local() = snapshot(1000, "mine");
    sync();
    seedTombstone(1000); // a tie removes
    sync();
    EXPECT_FALSE(local());
    EXPECT_FALSE(store.hasFile(documentPath));
    EXPECT_FALSE(device.state().tradingSnapshotRev);
    // The removal time outlives the document's revision: later passes need it to judge a new
    // import without reading the tombstone again.
    EXPECT_EQ(device.state().tradingSnapshotDeletedAtMilliseconds, 1000);
    const int downloads = device.backend.count(Call::download);
    sync();
    EXPECT_EQ(device.backend.count(Call::download), downloads) << "the tombstone is read once per revision";

    // A later import outlives the removal: the tombstone goes, the snapshot goes up.
    local() = snapshot(2000, "reimported");
    // The import at 2000 is compared with the remembered 1000. Had the tombstone file stayed,
    // other devices would still find a removal beside a live snapshot.
    sync();
    EXPECT_FALSE(store.hasFile(tombstonePath));
    EXPECT_EQ(remote(), snapshot(2000, "reimported"));
    EXPECT_FALSE(device.state().tradingSnapshotTombstoneRev);
}

TEST_F(JournalSyncTradingSnapshotTest, APendingRemovalIsPublishedBeforeAnythingElse) {
    local() = snapshot(1000, "mine");
    sync();
    local().reset();
    JournalDeviceSyncState deviceState;
    deviceState.pendingTradingSnapshotDeletions.push_back({journalID, 1500, "laptop"});
    // The queued removal is written to disk state first and the device restarted after, so that
    // the engine starts with it loaded.
    device.store().saveDeviceState(deviceState);
    device.restart();

    // The failed tombstone upload must not turn the pass into an error, since sync() insists on
    // idle. The removal stays queued for another try.
    device.backend.failNext(Call::upload, SyncBackendError::transport("offline"), "/trading/deleted.json");
    sync();
    EXPECT_EQ(device.engine->deviceState().pendingTradingSnapshotDeletions.size(), 1u);
    EXPECT_TRUE(store.hasFile(documentPath)) << "not fetched back while the removal waits";
    EXPECT_FALSE(local());

    // The fault was for one upload, so this pass gets through: the tombstone is written with the
    // queued time 1500, the document from 1000 is deleted, and the queue is emptied.
    sync();
    EXPECT_TRUE(device.engine->deviceState().pendingTradingSnapshotDeletions.empty());
    EXPECT_FALSE(store.hasFile(documentPath));
    const RemoteTradingSnapshotTombstone tombstone =
        decodeTradingSnapshotTombstone(*store.fileData(tombstonePath));
    EXPECT_EQ(tombstone.journalID, journalID);
    EXPECT_EQ(tombstone.deletedAtMilliseconds, 1500);
    // The device records the revision and time of its own tombstone just as it would for one read
    // from elsewhere.
    EXPECT_EQ(device.state().tradingSnapshotTombstoneRev, store.download(tombstonePath).rev);
    EXPECT_EQ(device.state().tradingSnapshotDeletedAtMilliseconds, 1500);
    EXPECT_FALSE(device.state().tradingSnapshotRev);
}

// Switching trading sync off holds back the queue too: neither the tombstone is written nor the
// document deleted, and the entry is kept until the switch is on again.
TEST_F(JournalSyncTradingSnapshotTest, AQueuedRemovalWaitsWhileTradingSyncIsOff) {
    seedRemote(snapshot(1000, "another computer's"));
    JournalDeviceSyncState deviceState;
    deviceState.pendingTradingSnapshotDeletions.push_back({journalID, 1500, "laptop"});
    device.store().saveDeviceState(deviceState);
    device.restart();
    device.source.tradingSnapshotsEnabled = false;
    sync();
    EXPECT_TRUE(store.hasFile(documentPath));
    EXPECT_FALSE(store.hasFile(tombstonePath));
    EXPECT_EQ(device.engine->deviceState().pendingTradingSnapshotDeletions.size(), 1u);

    device.source.tradingSnapshotsEnabled = true;
    sync();
    EXPECT_FALSE(store.hasFile(documentPath));
    EXPECT_TRUE(device.engine->deviceState().pendingTradingSnapshotDeletions.empty());
}

// When the delete fails, the state has to keep what it knows of the document, because no later
// listing will report it. Without that, the next upload would not know it is replacing an existing
// file.
TEST_F(JournalSyncTradingSnapshotTest, ADocumentThatCouldNotBeDeletedIsNotForgotten) {
    local() = snapshot(1000, "mine");
    sync();
    sync(); // the cursor now lies past the upload: no listing reports the document again
    JournalDeviceSyncState deviceState;
    deviceState.pendingTradingSnapshotDeletions.push_back({journalID, 1500, "laptop"});
    device.store().saveDeviceState(deviceState);
    device.restart();
    // Newer than the queued removal at 1500, so this import has to survive it, while the stored
    // document from 1000 does not.
    local() = snapshot(2000, "imported again");

    // Hits the delete of the document alone; the upload of the tombstone is left to succeed.
    device.backend.failNext(Call::deletePath, SyncBackendError::transport("offline"),
                            "/trading/snapshot.json");
    sync();
    // The document still stands: the newer import goes over it, not against it forever.
    sync();
    EXPECT_EQ(remote(), snapshot(2000, "imported again"));
    // With 2000 beating 1500, the tombstone that the first pass published is withdrawn again.
    EXPECT_FALSE(store.hasFile(tombstonePath));
}

// A refused trading file sets the engine's status and message, but the journal's entries must
// still be synced in the same run of passes.
TEST_F(JournalSyncTradingSnapshotTest, RefusedDocumentsFailOnlyTheirPhase) {
    const JournalEntry entry = test::makeEntry(Uuid::generate(), {test::makeItem("BTC", "still synced")});
    device.entries()[entry.id] = entry;
    struct Case {
        std::string document;
        const char* message;
    };
    JournalTradingSnapshotDocument newer = snapshot(1000, "x");
    // The encoder writes the version and journal ID as given, so a document that reading must
    // refuse can be made with it.
    newer.formatVersion = 2;
    JournalTradingSnapshotDocument foreign = snapshot(1000, "x");
    foreign.journalID = Uuid::generate();
    const std::vector<Case> cases = {
        {encodeTradingSnapshotDocument(newer), "Unsupported trading snapshot format"},
        {encodeTradingSnapshotDocument(foreign), "Trading snapshot journal ID mismatch"},
        {R"({"journalID":7})", "Failed to decode trading snapshot document"},
    };
    for (const Case& c : cases) {
        store.seedFile(documentPath, c.document);
        // Called directly because the fixture's sync() would fail on the expected error status.
        device.sync();
        EXPECT_EQ(device.engine->status(), Status::error);
        EXPECT_EQ(device.engine->lastError(), c.message);
    }
    EXPECT_EQ(test::remoteEntry(store, device.entryPath(entry.id)), entry);

    // Removes the last bad document first, so that the message checked below can come from the
    // tombstone. That one names a random journal, and the mismatch is reported as an error.
    store.deletePath(documentPath);
    store.seedFile(tombstonePath, encodeTradingSnapshotTombstone({Uuid::generate(), 1, "x"}));
    device.sync();
    EXPECT_EQ(device.engine->lastError(), "Trading snapshot tombstone journalID mismatch");
}

} // namespace
} // namespace norvel

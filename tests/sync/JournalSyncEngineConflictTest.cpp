// Conflict records and archives: what a merge loses is kept, and how conflicts go away.
#include "SyncEngineTestRig.h"

#include <gtest/gtest.h>

namespace norvel {
namespace {

using test::bytesOf;
using test::hashOf;
using test::makeEntry;
using test::makeItem;
using test::SyncDevice;
using Call = test::FaultInjectingSyncBackend::Call;
using Status = JournalSyncEngine::Status;
using Resolution = JournalSyncEngine::SyncConflictResolution;
using Settlement = EntrySettlement::Kind;

// Drives one simulated device and a fake remote store through edits that collide, then checks what
// the engine keeps of the losing side. A test arranges the collision with the helpers, which write
// the two versions but leave the colliding pass to the caller, and then runs a pass with
// `device.sync()`. That pass leaves a conflict record in the device's state and, if the upload
// succeeds, an archive in the store's conflicts folder. Dismissing or resolving a record changes
// only the device's side at first: a settlement and a queued cleanup wait for the next pass to
// carry them to the store.
class JournalSyncEngineConflictTest : public ::testing::Test {
  protected:
    FakeSyncBackend store;
    Uuid journalID = Uuid::generate();
    // Declared after `store` and `journalID` because its initializer uses both, and members are
    // initialized in declaration order.
    SyncDevice device{store, journalID};
    Uuid id = Uuid::generate();
    JournalItem a = makeItem("BTC", "base");

    // Both sides edit the same item: the remote edit is newer and the local body loses.
    void conflictingEdits(const std::string& mine = "mine", const std::string& theirs = "theirs") {
        conflictingEditsOf(id, mine, theirs);
    }
    void conflictingEditsOf(const Uuid& id, const std::string& mine, const std::string& theirs) {
        // The first call for an id syncs a common base, so that the pass can tell that both sides
        // changed. Later calls build on whatever entry the device holds by then, which lets a test
        // stack one conflict on another.
        if (!device.entries().contains(id)) {
            device.entries()[id] = makeEntry(id, {a}, 100);
            device.sync();
        }
        JournalEntry local = device.entries().at(id);
        local.items.at(0).body = mine;
        local.updatedAt += std::chrono::seconds(100);
        device.entries()[id] = local;
        // Copied from the edited local entry, so the two versions differ in the first item's body
        // and in their times alone. Local is 100 seconds past the version it started from and
        // remote 200, which makes remote the newer.
        JournalEntry remote = local;
        remote.items.at(0).body = theirs;
        remote.updatedAt += std::chrono::seconds(100);
        store.seedFile(device.entryPath(id), bytesOf(remote));
    }
    std::string conflictsFolder() const { return JournalSyncLayout::journalRoot(journalID) + "/conflicts/"; }
    // Refers to the engine's live list, so a test that goes on to dismiss, resolve or sync copies
    // the record it still needs.
    const std::vector<SyncConflictRecord>& conflicts() const { return device.state().pendingConflicts; }
};

TEST_F(JournalSyncEngineConflictTest, AMergeThatLosesAnItemArchivesAndRecordsIt) {
    conflictingEdits();
    // Late evening east of UTC: the record carries the UTC day.
    JournalEntry local = device.entries().at(id);
    local.date = test::at(1714584600); // 2024-05-02 01:30 at +08:00, 2024-05-01 17:30 UTC
    device.entries()[id] = local;
    JournalEntry remote = *test::remoteEntry(store, device.entryPath(id));
    // Both sides get the same date, so the item's body remains the one content difference and the
    // summary stays that of an item conflict.
    remote.date = local.date;
    store.seedFile(device.entryPath(id), bytesOf(remote));
    device.sync();

    ASSERT_EQ(conflicts().size(), 1u);
    const SyncConflictRecord& record = conflicts()[0];
    EXPECT_EQ(record.summary, "item-content-conflict");
    EXPECT_EQ(record.entryID, id);
    EXPECT_EQ(record.displayDay, "2024-05-01");
    // Compared with copies taken before the pass: the record holds both inputs of the merge whole,
    // not just the item that lost.
    EXPECT_EQ(record.localEntry, local);
    EXPECT_EQ(record.remoteEntry, remote);
    EXPECT_EQ(record.mergedEntry, device.entries().at(id));
    EXPECT_EQ(device.entries().at(id).items.at(0).body, "theirs");

    const auto archives = test::pathsUnder(store, conflictsFolder());
    ASSERT_EQ(archives.size(), 1u);
    // The record's path is lowered before it is compared with the path the store lists; the two
    // may differ in letter case.
    EXPECT_EQ(asciiLower(record.remotePath), archives[0]);
    EXPECT_TRUE(archives[0].starts_with(conflictsFolder() + id.toLowerString() + "-"));
    const JournalConflictPayload payload = decodeConflictPayload(*store.fileData(archives[0]));
    EXPECT_EQ(payload.reason, "item-content-conflict");
    EXPECT_EQ(payload.deviceID, "device-a");
    EXPECT_EQ(payload.losingItems, std::vector<JournalItem>{local.items.at(0)});
    // Both versions carry the same title, so the merge loses none.
    EXPECT_FALSE(payload.losingTitle);
}

TEST_F(JournalSyncEngineConflictTest, WithoutAnArchiveEveryLosingVersionKeepsItsRecord) {
    conflictingEdits("mine 1", "theirs 1");
    device.sync();
    ASSERT_EQ(conflicts().size(), 1u);
    ASSERT_FALSE(conflicts()[0].remotePath.empty());

    // A second conflict of the same entry whose archive cannot be written: the existing
    // record does not hold this losing body, so a second record does.
    conflictingEdits("mine 2", "theirs 2");
    // The path filter limits the fault to archives, so the merged entry itself can still be
    // uploaded. The fault also stays in force for the rest of the test, which is why the third
    // conflict has no archive either.
    device.backend.failAlways(Call::upload, SyncBackendError::transport("offline"), "/conflicts/");
    testing::internal::CaptureStderr();
    device.sync();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Norvel sync: conflict archive failed for " + id.toString() + ": offline\n"),
              std::string::npos);
    ASSERT_EQ(conflicts().size(), 2u);
    // An empty path marks a record that has no archive; the losing body then survives in the
    // record's own `localEntry`.
    EXPECT_EQ(conflicts()[1].remotePath, "");
    EXPECT_EQ(conflicts()[1].localEntry->items.at(0).body, "mine 2");

    // The same merge retried (its upload failed too) adds nothing more.
    conflictingEdits("mine 3", "theirs 3");
    // Failing the entry's upload leaves the merge unfinished in the store, so the next pass has to
    // make it again. The fault covers a single call and is armed anew before that pass.
    device.backend.failNext(Call::upload, SyncBackendError::transport("offline"), "/entries/");
    device.sync();
    ASSERT_EQ(conflicts().size(), 3u);
    device.backend.failNext(Call::upload, SyncBackendError::transport("offline"), "/entries/");
    device.sync();
    EXPECT_EQ(conflicts().size(), 3u);

    // Dismissing a record without archive queues no cleanup.
    device.engine->dismissConflict(conflicts()[2].id);
    EXPECT_TRUE(device.state().pendingConflictCleanups.empty());
    EXPECT_EQ(conflicts().size(), 2u);
}

TEST_F(JournalSyncEngineConflictTest, AnotherDevicesMarkerForTheVersionHereClearsTheConflicts) {
    conflictingEdits();
    device.sync();
    ASSERT_EQ(conflicts().size(), 1u);
    const std::string remoteHash = device.state().entries.at(id).remoteContentHash->str();

    // A marker for another version leaves the conflict.
    const auto marker = [&](const std::string& hash) {
        store.seedFile(
            JournalSyncLayout::settlementPath(journalID, id, test::at(1714600000), Uuid::generate()),
            encodeSettlementMarker({id, hash, "device-b", test::at(1714600000)}));
    };
    marker("another-version");
    // An unreadable marker counts as no match.
    store.seedFile(JournalSyncLayout::settlementPath(journalID, id, test::at(1714600000), Uuid::generate()),
                   "{");
    // One pass meets both the marker with a foreign hash and the unreadable one. The idle status
    // shows that a marker that cannot be decoded does not fail the pass.
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle);
    EXPECT_EQ(conflicts().size(), 1u);

    // Now the hash is the one this device recorded for the remote file after its merge, so the
    // marker settles the very version held here.
    marker(remoteHash);
    device.sync();
    EXPECT_TRUE(conflicts().empty());
    EXPECT_FALSE(test::pathsUnder(store, conflictsFolder()).empty())
        << "the archive is the other device's to clean";
}

TEST_F(JournalSyncEngineConflictTest, DismissingAcceptsTheMergeAndCleansUpItsArchive) {
    conflictingEdits();
    device.sync();
    ASSERT_EQ(conflicts().size(), 1u);
    const SyncConflictRecord record = conflicts()[0];

    device.engine->dismissConflict(Uuid::generate());
    EXPECT_EQ(conflicts().size(), 1u) << "an unknown id changes nothing";

    device.engine->dismissConflict(record.id);
    EXPECT_TRUE(conflicts().empty());
    // Dismissing only notes the settlement, tied to the hash of the merged entry; the marker is
    // uploaded by the next pass.
    EXPECT_EQ(device.state().entries.at(id).settlement,
              (EntrySettlement{Settlement::markSettled, hashOf(*record.mergedEntry)}));
    EXPECT_EQ(device.state().pendingConflictCleanups, std::vector<std::string>{record.remotePath});
    // Read back from disk with no pass in between, so a restart at this point would not lose the
    // queued cleanup.
    EXPECT_EQ(device.store().load(journalID).pendingConflictCleanups, device.state().pendingConflictCleanups)
        << "saved at once";

    device.sync();
    EXPECT_FALSE(store.hasFile(record.remotePath));
    // The index of remote files is keyed by lowercased path, and the deleted archive must leave it
    // too.
    EXPECT_FALSE(device.state().remoteFiles.contains(asciiLower(record.remotePath)));
    EXPECT_TRUE(device.state().pendingConflictCleanups.empty());
    const auto markers = test::pathsUnder(store, JournalSyncLayout::journalRoot(journalID) + "/settlements/");
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(decodeSettlementMarker(*store.fileData(markers[0])).settledHash, hashOf(*record.mergedEntry));
}

TEST_F(JournalSyncEngineConflictTest, DismissingAnOverriddenDeletionLeavesTheEntryFile) {
    device.entries()[id] = makeEntry(id, {a}, 100);
    device.sync();
    device.entries().erase(id);
    // Reuses the id of item `a`, so this is an edit of the item the device deleted with its entry,
    // not an unrelated new item.
    const JournalEntry theirs = makeEntry(id, {makeItem("BTC", "edited elsewhere", a.id)}, 300);
    store.seedFile(device.entryPath(id), bytesOf(theirs));
    device.sync();
    ASSERT_EQ(conflicts().size(), 1u);
    ASSERT_EQ(conflicts()[0].summary, "deletion overridden by remote edit");
    // Here the path names the live entry file instead of an archive. Queuing it for cleanup would
    // delete the very entry that the remote edit saved.
    EXPECT_EQ(conflicts()[0].remotePath, device.entryPath(id));

    device.engine->dismissConflict(conflicts()[0].id);
    EXPECT_TRUE(device.state().pendingConflictCleanups.empty());
    // Two passes, so that a deletion put off to a later pass would show up in the count as well.
    device.sync();
    device.sync();
    EXPECT_EQ(device.backend.count(Call::deletePath), 0);
    EXPECT_EQ(test::remoteEntry(store, device.entryPath(id)), theirs);
    EXPECT_EQ(device.entries().at(id), theirs);
}

TEST_F(JournalSyncEngineConflictTest, ResolvingStoresTheChosenSettlement) {
    conflictingEdits();
    device.sync();
    const SyncConflictRecord record = conflicts().at(0);
    const Uuid other = Uuid::generate();
    device.source.addJournal(other, "Other");

    // Keeping the local version needs this journal on screen and writable.
    device.source.activeJournal = other;
    device.engine->resolveConflict(record.id, Resolution::keepLocal);
    device.source.activeJournal = journalID;
    device.source.active().writable = false;
    device.engine->resolveConflict(record.id, Resolution::keepLocal);
    device.source.active().writable = true;
    EXPECT_EQ(conflicts().size(), 1u);
    EXPECT_TRUE(device.source.unconditionalWrites.empty());

    device.engine->resolveConflict(record.id, Resolution::keepLocal);
    EXPECT_TRUE(conflicts().empty());
    // The local version is back on the device before any pass has run; the store follows with the
    // next one.
    EXPECT_EQ(device.entries().at(id), *record.localEntry);
    EXPECT_EQ(device.state().entries.at(id).settlement,
              (EntrySettlement{Settlement::pushSettled, hashOf(*record.localEntry)}));
    EXPECT_EQ(device.state().pendingConflictCleanups, std::vector<std::string>{record.remotePath});

    // The next pass makes the local version authoritative and announces it.
    device.sync();
    // The local version replaces the remote file although that one had the later time, and doing
    // so raises no new conflict.
    EXPECT_EQ(test::remoteEntry(store, device.entryPath(id)), *record.localEntry);
    EXPECT_TRUE(conflicts().empty());
}

TEST_F(JournalSyncEngineConflictTest, ResolvingRemoteOrMergedSettlesWithoutWriting) {
    // The last case has no merged entry to take a hash from, so keeping the merge drops the record
    // without storing a settlement.
    const struct {
        Resolution resolution;
        bool withMerged;
        std::optional<EntrySettlement::Kind> settlement;
    } cases[] = {
        {Resolution::keepRemote, true, Settlement::adoptRemote},
        {Resolution::keepMerged, true, Settlement::markSettled},
        {Resolution::keepMerged, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.resolution));
        // Both sides change the item again each round: a side that left it alone would simply win.
        const std::string round = std::to_string(static_cast<int>(c.resolution)) + (c.withMerged ? "m" : "");
        // The rounds share one device and entry. Both keepMerged rounds have the same number, and
        // the "m" keeps their bodies apart.
        conflictingEdits("mine " + round, "theirs " + round);
        device.sync();
        JournalSyncState state = device.store().load(journalID);
        ASSERT_EQ(state.pendingConflicts.size(), 1u);
        if (!c.withMerged) {
            // The merged entry is removed in the state file, and the restart makes the engine load
            // that file in place of what it had in memory.
            state.pendingConflicts[0].mergedEntry.reset();
            device.writeState(state);
            device.restart();
            device.sync();
        }
        device.engine->resolveConflict(conflicts().at(0).id, c.resolution);
        EXPECT_TRUE(conflicts().empty());
        const auto& settlement = device.state().entries.at(id).settlement;
        EXPECT_EQ(settlement ? std::optional(settlement->kind) : std::nullopt, c.settlement);
        EXPECT_TRUE(device.source.unconditionalWrites.empty());
        device.sync();
        EXPECT_EQ(device.engine->status(), Status::idle);
        // The pass uses up the settlement, so the next round starts without one.
        EXPECT_FALSE(device.state().entries.at(id).settlement);
    }
}

TEST_F(JournalSyncEngineConflictTest, ACleanupThatFailsStaysQueuedInOrder) {
    const Uuid second = Uuid::generate();
    conflictingEditsOf(id, "mine", "theirs");
    conflictingEditsOf(second, "mine", "theirs");
    device.sync();
    ASSERT_EQ(conflicts().size(), 2u);
    const SyncConflictRecord first = conflicts()[0];
    // Dismissed in reverse, so the queue holds the second record's archive first and the order of
    // queuing can be told from the order of the records.
    device.engine->dismissConflict(conflicts()[1].id);
    device.engine->dismissConflict(first.id);
    // Queuing the same archive twice keeps one.
    device.engine->dismissConflict(first.id);
    const std::vector<std::string> queued = device.state().pendingConflictCleanups;
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[1], first.remotePath);

    // Only the first archive in the queue fails, and only once. The pass must still delete the one
    // behind it, keep the failed one queued and end idle; the pass after that finishes the job.
    device.backend.failNext(Call::deletePath, SyncBackendError::transport("offline"), queued[0]);
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle);
    EXPECT_EQ(device.state().pendingConflictCleanups, std::vector<std::string>{queued[0]});
    EXPECT_TRUE(store.hasFile(queued[0]));
    EXPECT_FALSE(store.hasFile(queued[1]));
    EXPECT_FALSE(device.state().remoteFiles.contains(asciiLower(queued[1])));
    device.sync();
    EXPECT_TRUE(device.state().pendingConflictCleanups.empty());
    EXPECT_FALSE(store.hasFile(queued[0]));
}

} // namespace
} // namespace norvel

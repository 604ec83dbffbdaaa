// Pushes, pulls and settlements of single entries.
#include "SyncEngineTestRig.h"

#include "sync/JournalSyncError.h"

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
using Settlement = EntrySettlement::Kind;

// Checks how one device moves a single entry: pushing, pulling, merging when another write slips
// in, and carrying out a settlement kept in its state. Most tests bring the entry in step first,
// then change the local copy, the remote file or the stored state, run a pass and compare the
// results. A settlement favours one side outright or just announces an outcome. Once carried out
// it is cleared and a marker file stands under /settlements/; if the store fails, it stays for a
// later pass.
class JournalSyncEngineTransferTest : public ::testing::Test {
  protected:
    FakeSyncBackend store;
    Uuid journalID = Uuid::generate();
    SyncDevice device{store, journalID};
    JournalEntry entry = makeEntry(Uuid::generate(), {makeItem("BTC", "first")});

    // The entry pushed and in step on this device.
    void inStep() {
        device.entries()[entry.id] = entry;
        device.sync();
        ASSERT_EQ(device.engine->status(), Status::idle);
    }
    // Entry and item ids stay the same, so two edits of one entry compete for its first item.
    // `updated` is an offset in seconds, a larger one being newer. `from` needs at least one item,
    // or at(0) throws.
    JournalEntry edited(const JournalEntry& from, const std::string& body, std::int64_t updated) {
        JournalEntry copy = from;
        copy.items.at(0).body = body;
        copy.updatedAt = test::at(1714521600 + updated);
        return copy;
    }
    // Changes the stored state and restarts the engine on it.
    void editState(const std::function<void(JournalSyncState&)>& change) {
        // `device.store()` holds the device's saved state and is not the fixture's `store`, the
        // remote side. The change is made on a loaded copy, so it must be written back before the
        // restart.
        JournalSyncState state = device.store().load(journalID);
        change(state);
        device.writeState(state);
        device.restart();
    }
    std::vector<JournalSettlementMarker> markers() const {
        std::vector<JournalSettlementMarker> result;
        for (const auto& path :
             test::pathsUnder(store, JournalSyncLayout::journalRoot(journalID) + "/settlements/"))
            result.push_back(decodeSettlementMarker(*store.fileData(path)));
        return result;
    }
    std::string path() const { return device.entryPath(entry.id); }
};

TEST_F(JournalSyncEngineTransferTest, APushOverAChangeMadeMeanwhileBecomesAMerge) {
    inStep();
    device.entries()[entry.id] = edited(entry, "mine", 200);
    JournalEntry theirs = entry;
    theirs.items.push_back(makeItem("ETH", "theirs"));
    theirs.updatedAt = test::at(1714521600 + 300);
    // Another device writes between this device's listing and its upload.
    device.interleave.beforeUpload = [&](const std::string&) { store.seedFile(path(), bytesOf(theirs)); };
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    // The expected value is merged against the version both sides last shared, the unedited entry.
    // It keeps the edit to the first item and the item `theirs` added, and must end up both in the
    // store and on the device.
    const std::vector<std::uint64_t> agreed = JournalEntryMerge::parts(entry);
    const JournalEntry merged = JournalEntryMerge::merge(edited(entry, "mine", 200), theirs, &agreed).merged;
    EXPECT_EQ(test::remoteEntry(store, path()), merged);
    EXPECT_EQ(device.entries().at(entry.id), merged);
}

TEST_F(JournalSyncEngineTransferTest, PushedHashesKeepOnlyTheLatestVersion) {
    inStep();
    std::string latest;
    for (int i = 1; i <= 3; ++i) {
        const JournalEntry next = edited(entry, "version " + std::to_string(i), 100 + i);
        device.entries()[entry.id] = next;
        device.sync();
        latest = hashOf(next);
    }
    // Three pushes leave one hash, that of "version 3"; the hashes of the first two are dropped.
    EXPECT_EQ(device.state().entries.at(entry.id).pushedHashes, std::vector<HashText>{latest});

    // The same version written again (its remote file vanished) is not listed twice.
    store.deletePath(path());
    // A missing remote file does not delete the local entry: the entry is uploaded again.
    device.sync();
    EXPECT_TRUE(store.hasFile(path()));
    EXPECT_EQ(device.state().entries.at(entry.id).pushedHashes, std::vector<HashText>{latest});
}

TEST_F(JournalSyncEngineTransferTest, APullChecksIdentityAndTheLocalEntryFirst) {
    inStep();
    // A remote file that names another entry is refused and nothing is queued.
    JournalEntry impostor = edited(entry, "impostor", 300);
    // The file lies at this entry's path but carries another id, so taking it would put a foreign
    // entry in this one's place.
    impostor.id = Uuid::generate();
    store.seedFile(path(), bytesOf(impostor));
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::error);
    EXPECT_EQ(device.engine->lastError(), "remote entry identity does not match its path: " + path());
    EXPECT_EQ(device.entries().at(entry.id), entry);
    EXPECT_TRUE(device.source.appliedBatches.empty());

    // A good remote edit met by a local edit typed during the pass: nothing queued, and the
    // next pass merges the two.
    const JournalEntry theirs = edited(entry, "theirs", 300);
    store.seedFile(path(), bytesOf(theirs));
    const JournalEntry typed = edited(entry, "typed", 400);
    // The local copy changes while the pull is looking at it. Applying `theirs` now would wipe out
    // the typed text, so the pull gives way.
    device.source.onEntrySnapshot = [&](const Uuid& id) { device.entries()[id] = typed; };
    device.sync();
    EXPECT_EQ(device.entries().at(entry.id), typed);
    EXPECT_TRUE(device.source.appliedBatches.empty());
    device.sync();
    EXPECT_EQ(device.entries().at(entry.id).items.at(0).body, "typed");
    EXPECT_EQ(test::remoteEntry(store, path()), device.entries().at(entry.id));
}

TEST_F(JournalSyncEngineTransferTest, PushSettledOverwritesTheRemoteVersionAndAnnouncesIt) {
    inStep();
    const JournalEntry chosen = edited(entry, "chosen", 200);
    device.entries()[entry.id] = chosen;
    // The remote edit is newer, 900 against 200, so `chosen` can't win by time, only through the
    // settlement.
    store.seedFile(path(), bytesOf(edited(entry, "remote", 900)));
    editState([&](JournalSyncState& state) {
        // localHash already matches the local entry, so no edit is waiting to be pushed and the
        // upload rests on the settlement. The settlement carries the same hash, which ties it to
        // the text that was chosen.
        state.entries[entry.id].localHash = hashOf(chosen);
        state.entries[entry.id].settlement = EntrySettlement{Settlement::pushSettled, hashOf(chosen)};
    });
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    EXPECT_EQ(test::remoteEntry(store, path()), chosen);
    EXPECT_EQ(device.entries().at(entry.id), chosen);
    EXPECT_TRUE(device.state().pendingConflicts.empty()) << "no merge took place";
    EXPECT_FALSE(device.state().entries.at(entry.id).settlement);
    const auto announced = markers();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].settledHash, hashOf(chosen));
    EXPECT_EQ(announced[0].entryID, entry.id);
    EXPECT_EQ(announced[0].deviceID, "device-a");
}

TEST_F(JournalSyncEngineTransferTest, APushSettlementThatCannotBePushedIsKeptAndNotAnnounced) {
    inStep();
    const JournalEntry chosen = edited(entry, "chosen", 200);
    device.entries()[entry.id] = chosen;
    editState([&](JournalSyncState& state) {
        state.entries[entry.id].localHash = hashOf(chosen);
        state.entries[entry.id].settlement = EntrySettlement{Settlement::pushSettled, hashOf(chosen)};
    });
    device.backend.failNext(Call::upload, SyncBackendError::transport("offline"), "/entries/");
    // Capture has to start before the pass; GetCapturedStderr both ends it and returns the text.
    testing::internal::CaptureStderr();
    device.sync();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Norvel sync: settlement push failed for " + entry.id.toString() + ": offline\n"),
              std::string::npos);
    // A marker now would announce a version the remote folder does not have.
    EXPECT_TRUE(markers().empty());
    EXPECT_EQ(test::remoteEntry(store, path()), entry);
    EXPECT_EQ(device.state().entries.at(entry.id).settlement,
              (EntrySettlement{Settlement::pushSettled, hashOf(chosen)}));
    // It survives a restart and is carried out once the store answers.
    device.restart();
    device.sync();
    EXPECT_EQ(test::remoteEntry(store, path()), chosen);
    EXPECT_EQ(markers().size(), 1u);
    EXPECT_FALSE(device.state().entries.at(entry.id).settlement);
}

TEST_F(JournalSyncEngineTransferTest, APushSettlementMeetingAWriteConflictRereadsTheRevision) {
    inStep();
    const JournalEntry chosen = edited(entry, "chosen", 200);
    device.entries()[entry.id] = chosen;
    editState([&](JournalSyncState& state) {
        state.entries[entry.id].localHash = hashOf(chosen);
        state.entries[entry.id].settlement = EntrySettlement{Settlement::pushSettled, hashOf(chosen)};
    });
    // This write changes the revision just before the upload, which is then refused. Within the
    // same pass the engine reads the new revision and overwrites, dropping "x" instead of merging
    // it, and announces once.
    device.interleave.beforeUpload = [&](const std::string&) {
        store.seedFile(path(), bytesOf(edited(entry, "x", 5)));
    };
    device.sync();
    EXPECT_EQ(test::remoteEntry(store, path()), chosen);
    EXPECT_EQ(markers().size(), 1u);
}

TEST_F(JournalSyncEngineTransferTest, ASettlementForAnEntryEditedAgainIsReconciledAndMarked) {
    inStep();
    const JournalEntry later = edited(entry, "edited again", 300);
    device.entries()[entry.id] = later;
    editState([&](JournalSyncState& state) {
        // This hash does not match the local entry, so the settlement is about a text no longer
        // there. localHash is left alone, so the edit still counts as an ordinary change to
        // reconcile.
        state.entries[entry.id].settlement = EntrySettlement{Settlement::pushSettled, "0000"};
    });
    device.sync();
    EXPECT_EQ(test::remoteEntry(store, path()), later);
    const auto announced = markers();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].settledHash, hashOf(later)) << "the marker names what the remote folder now has";
}

TEST_F(JournalSyncEngineTransferTest, AdoptRemotePullsAndAnnouncesOrWaitsForTheFile) {
    inStep();
    const JournalEntry theirs = edited(entry, "theirs", 50);
    store.seedFile(path(), bytesOf(theirs));
    // By time the local version would win, 900 against 50, so the outcome below depends on the
    // settlement.
    const JournalEntry mine = edited(entry, "mine", 900);
    device.entries()[entry.id] = mine;

    // The download fails: the settlement stays for the next pass and nothing else happens.
    editState([&](JournalSyncState& state) {
        state.entries[entry.id].settlement = EntrySettlement{Settlement::adoptRemote, ""};
    });
    device.backend.failNext(Call::download, SyncBackendError::transport("offline"), "/entries/");
    device.sync();
    EXPECT_EQ(device.state().entries.at(entry.id).settlement, (EntrySettlement{Settlement::adoptRemote, ""}));
    // The local edit is not pushed either, as that would overwrite the very version waiting to be
    // adopted.
    EXPECT_EQ(device.entries().at(entry.id), mine);
    EXPECT_EQ(test::remoteEntry(store, path()), theirs);

    // Then the remote version replaces the newer local one, without a merge.
    device.sync();
    EXPECT_EQ(device.entries().at(entry.id), theirs);
    EXPECT_EQ(test::remoteEntry(store, path()), theirs);
    ASSERT_EQ(markers().size(), 1u);
    EXPECT_EQ(markers()[0].settledHash, hashOf(theirs));
    EXPECT_FALSE(device.state().entries.at(entry.id).settlement);
    EXPECT_TRUE(device.state().pendingConflicts.empty());
}

TEST_F(JournalSyncEngineTransferTest, AdoptRemoteWithoutARemoteFileReconcilesAndMarks) {
    // Without inStep nothing has been uploaded, so there is no remote version to adopt. The local
    // entry is kept and pushed, and the marker carries its hash.
    device.entries()[entry.id] = entry;
    editState([&](JournalSyncState& state) {
        state.entries[entry.id].settlement = EntrySettlement{Settlement::adoptRemote, ""};
    });
    device.sync();
    EXPECT_EQ(test::remoteEntry(store, path()), entry);
    ASSERT_EQ(markers().size(), 1u);
    EXPECT_EQ(markers()[0].settledHash, hashOf(entry));
}

TEST_F(JournalSyncEngineTransferTest, MarkSettledAnnouncesAndGoesOn) {
    inStep();
    const JournalEntry later = edited(entry, "later", 300);
    device.entries()[entry.id] = later;
    editState([&](JournalSyncState& state) {
        // Unlike a push settlement, this hash need not match the local entry: it goes into the
        // marker as it is, while `later` is pushed as an ordinary edit.
        state.entries[entry.id].settlement = EntrySettlement{Settlement::markSettled, "merged-hash"};
    });
    // A marker that cannot be written is announced on a later pass.
    device.backend.failNext(Call::upload, SyncBackendError::transport("offline"), "/settlements/");
    device.sync();
    EXPECT_TRUE(markers().empty());
    EXPECT_EQ(test::remoteEntry(store, path()), later) << "reconciliation went on";
    EXPECT_EQ(device.state().entries.at(entry.id).settlement,
              (EntrySettlement{Settlement::markSettled, "merged-hash"}));
    device.sync();
    ASSERT_EQ(markers().size(), 1u);
    EXPECT_EQ(markers()[0].settledHash, "merged-hash");
    EXPECT_FALSE(device.state().entries.at(entry.id).settlement);

    // Markers are never rewritten: a second one in the same second gets its own file.
    editState([&](JournalSyncState& state) {
        state.entries[entry.id].settlement = EntrySettlement{Settlement::markSettled, "merged-hash"};
    });
    device.sync();
    EXPECT_EQ(markers().size(), 2u);
    // Indexed once each, as the store lists them.
    device.sync();
    // A marker indexed once as written and again in the lower-case form of the listing would count
    // twice, and the sizes below would differ.
    for (const auto& [indexed, record] : device.state().remoteFiles)
        EXPECT_EQ(indexed, asciiLower(indexed));
    EXPECT_EQ(device.state().remoteFiles.size(), store.allPaths().size());
}

} // namespace
} // namespace norvel

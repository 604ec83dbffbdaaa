// The pass around the entries: when it runs at all, how failures become a status, what is
// saved and published, and how requests during a pass are folded into one more pass.
#include "SyncEngineTestRig.h"

#include "core/JournalStore.h"
#include "sync/JournalSyncError.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace norvel {
namespace {

using test::bytesOf;
using test::hashOf;
using test::makeEntry;
using test::makeItem;
using test::SyncDevice;
using Call = test::FaultInjectingSyncBackend::Call;
using Status = JournalSyncEngine::Status;

class JournalSyncEngineCycleTest : public ::testing::Test {
  protected:
    FakeSyncBackend store;
    Uuid journalID = Uuid::generate();
    SyncDevice device{store, journalID};

    JournalEntry addLocal(const std::string& body) {
        const JournalEntry entry = makeEntry(Uuid::generate(), {makeItem("BTC", body)});
        device.entries()[entry.id] = entry;
        return entry;
    }
    // Calls on the journal's entry files, leaving out its manifest and the like.
    int entryCalls(Call call) const {
        const std::string entries = JournalSyncLayout::journalRoot(journalID) + "/entries/";
        int count = 0;
        for (const auto& record : device.backend.calls())
            count += record.call == call && record.path.starts_with(entries);
        return count;
    }
    std::vector<std::string> listingCursors() const {
        std::vector<std::string> cursors;
        for (const auto& call : device.backend.calls()) {
            if (call.call == Call::listChanges)
                cursors.push_back(call.path);
        }
        return cursors;
    }
};

TEST_F(JournalSyncEngineCycleTest, PassesThatCannotRunTouchNothing) {
    addLocal("a");

    // No journal to sync.
    device.source.activeJournal.reset();
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle);
    EXPECT_FALSE(device.engine->loadedJournalID());
    EXPECT_FALSE(device.store().stateExists(journalID));

    // A read-only journal.
    device.source.activeJournal = journalID;
    device.source.active().writable = false;
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle);
    EXPECT_FALSE(device.store().stateExists(journalID));
    EXPECT_TRUE(device.backend.calls().empty());

    // Signed out: the journal's state is still loaded and published first.
    JournalSyncState written;
    written.lastSyncAt = test::at(1714000000);
    device.writeState(written);
    device.restart();
    device.source.active().writable = true;
    device.backend.setNeedsAuth(true);
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::loginRequired);
    EXPECT_EQ(device.engine->loadedJournalID(), journalID);
    EXPECT_EQ(device.engine->lastSyncAt(), written.lastSyncAt);
    EXPECT_TRUE(device.backend.calls().empty());
    EXPECT_EQ(device.store().load(journalID), written);
}

TEST_F(JournalSyncEngineCycleTest, RequestsDuringAPassRunExactlyOneMorePass) {
    addLocal("a");
    store.beforeNextListing = [&] {
        device.engine->syncOnce();
        device.engine->syncOnce();
        device.engine->syncOnce();
    };
    device.sync();
    EXPECT_EQ(device.backend.count(Call::listChanges), 2);
    EXPECT_EQ(device.engine->status(), Status::idle);

    // A request during the extra pass earns one more.
    int requests = 0;
    std::function<void()> ask = [&] {
        if (++requests < 3) {
            store.beforeNextListing = ask;
            device.engine->syncOnce();
        }
    };
    store.beforeNextListing = ask;
    device.sync();
    EXPECT_EQ(device.backend.count(Call::listChanges), 5);
}

TEST_F(JournalSyncEngineCycleTest, AnExpiredCursorDropsTheIndexAndListsEverythingAtOnce) {
    const JournalEntry entry = addLocal("a");
    device.sync();
    ASSERT_TRUE(device.state().cursor);
    const auto indexBefore = device.state().remoteFiles;

    device.backend.failNext(Call::listChanges,
                            SyncBackendError("cursorExpired", SyncBackendError::Kind::cursorExpired));
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle);
    const auto cursors = listingCursors();
    ASSERT_EQ(cursors.size(), 3u);
    EXPECT_FALSE(cursors[1].empty());
    EXPECT_TRUE(cursors[2].empty()) << "the second pass lists without a cursor";
    EXPECT_EQ(device.state().remoteFiles.size(), indexBefore.size());
    EXPECT_EQ(entryCalls(Call::upload), 1) << "nothing is uploaded again";

    // When the full listing fails as well, what was saved has neither cursor nor index, and
    // the entries' states survive.
    device.backend.failNext(Call::listChanges,
                            SyncBackendError("cursorExpired", SyncBackendError::Kind::cursorExpired));
    device.backend.failNext(Call::listChanges, SyncBackendError::transport("offline"));
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::offline);
    const JournalSyncState saved = device.store().load(journalID);
    EXPECT_FALSE(saved.cursor);
    EXPECT_TRUE(saved.remoteFiles.empty());
    EXPECT_TRUE(saved.entries.contains(entry.id));
}

TEST_F(JournalSyncEngineCycleTest, BackendErrorsBecomeStatusAndText) {
    addLocal("a");
    device.sync();
    const auto lastSync = device.engine->lastSyncAt();
    ASSERT_TRUE(lastSync);

    struct Case {
        SyncBackendError error;
        Status status;
        std::string lastError;
    };
    const Case cases[] = {
        {SyncBackendError::server(503, "busy"), Status::error, "Dropbox 503: busy"},
        {SyncBackendError::transport("no HTTP response"), Status::offline, "Dropbox 503: busy"},
        {SyncBackendError("rateLimited", SyncBackendError::Kind::rateLimited, {}, 0, 3.0), Status::offline,
         "Dropbox 503: busy"},
        {SyncBackendError::needsAuth(), Status::loginRequired, "Dropbox 503: busy"},
        {SyncBackendError::writeConflict("/x"), Status::error, "writeConflict:/x"},
        {SyncBackendError::authorizationCancelled(), Status::error, "authorizationCancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.what());
        device.backend.failNext(Call::listChanges, c.error);
        device.sync();
        EXPECT_EQ(device.engine->status(), c.status);
        EXPECT_EQ(device.engine->lastError(), c.lastError);
        EXPECT_EQ(device.engine->lastSyncAt(), lastSync) << "only a completed pass counts";
    }

    // Another exception is reported with its own text; a success keeps the last text.
    device.backend.inject(
        {Call::listChanges, std::make_exception_ptr(std::runtime_error("disk full")), "", 1, false});
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::error);
    EXPECT_EQ(device.engine->lastError(), "disk full");
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle);
    EXPECT_EQ(device.engine->lastError(), "disk full");
    EXPECT_GT(*device.engine->lastSyncAt(), *lastSync);
}

TEST_F(JournalSyncEngineCycleTest, FailedEntriesDoNotStopTheOthers) {
    JournalEntry first = addLocal("first");
    JournalEntry second = addLocal("second");
    JournalEntry third = addLocal("third");
    if (second.id < first.id)
        std::swap(first, second);
    // A remote entry to pull, so there is a batch to apply.
    const JournalEntry remote = makeEntry(Uuid::generate(), {makeItem("ETH", "from elsewhere")});
    store.seedFile(device.entryPath(remote.id), bytesOf(remote));

    device.backend.failAlways(Call::upload, SyncBackendError::transport("first down"),
                              first.id.toLowerString());
    device.backend.failAlways(Call::upload, SyncBackendError::server(500, "second down"),
                              second.id.toLowerString());
    testing::internal::CaptureStderr();
    device.sync();
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(device.engine->status(), Status::offline) << "the first failure is reported, by its kind";
    EXPECT_NE(log.find("Norvel sync: day " + first.id.toString() + " failed: first down\n"),
              std::string::npos);
    EXPECT_NE(log.find("Norvel sync: day " + second.id.toString() + " failed: second down\n"),
              std::string::npos);
    EXPECT_TRUE(store.hasFile(device.entryPath(third.id)));
    EXPECT_EQ(device.entries().at(remote.id), remote);
    // Only the attempt is remembered, so that a file written despite the error is later
    // known for this device's own.
    const EntrySyncState& attempted = device.state().entries.at(first.id);
    EXPECT_FALSE(attempted.localHash);
    EXPECT_FALSE(attempted.remoteRev);
    EXPECT_EQ(attempted.pushedHashes, std::vector<HashText>{hashOf(first)});
    EXPECT_FALSE(device.engine->lastSyncAt());

    // The next pass retries exactly what failed.
    device.backend.clearFaults();
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle);
    EXPECT_EQ(test::remoteEntry(store, device.entryPath(first.id)), first);
    EXPECT_EQ(test::remoteEntry(store, device.entryPath(second.id)), second);
}

TEST_F(JournalSyncEngineCycleTest, ASwitchOfJournalDuringThePassAppliesNothing) {
    const Uuid other = Uuid::generate();
    device.source.addJournal(other, "Other");
    device.backend.failNext(Call::listChanges, SyncBackendError::server(500, "earlier"));
    device.sync();
    ASSERT_EQ(device.engine->lastError(), "Dropbox 500: earlier");

    // Two remote entries to pull; the user switches journals while the second is looked at.
    for (int i = 0; i < 2; ++i) {
        const JournalEntry remote =
            makeEntry(Uuid::generate(), {makeItem("ETH", "remote " + std::to_string(i))});
        store.seedFile(device.entryPath(remote.id), bytesOf(remote));
    }
    device.source.onEntrySnapshot = [&](const Uuid&) {
        device.source.onEntrySnapshot = [&](const Uuid&) { device.source.activeJournal = other; };
    };
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle);
    EXPECT_EQ(device.engine->lastError(), "Dropbox 500: earlier");
    EXPECT_TRUE(device.source.appliedBatches.empty());
    EXPECT_TRUE(device.entries().empty());
    // What was learned is kept for the journal that was loaded.
    EXPECT_EQ(test::pathsUnder(store, JournalSyncLayout::journalRoot(journalID) + "/entries/").size(), 2u);
    EXPECT_EQ(device.store().load(journalID).remoteFiles.size(), store.allPaths().size());
    EXPECT_TRUE(device.store().load(journalID).entries.empty());
}

TEST_F(JournalSyncEngineCycleTest, AMutationTheLocalSideRefusesLeavesTheStateAsItWas) {
    const JournalEntry mine = addLocal("mine");
    device.sync();
    const EntrySyncState before = device.state().entries.at(mine.id);

    JournalEntry theirs = mine;
    theirs.items[0].body = "theirs";
    theirs.updatedAt = test::at(1714521600 + 500);
    store.seedFile(device.entryPath(mine.id), bytesOf(theirs));
    JournalEntry typed = mine;
    typed.items[0].body = "typed while the pass ran";
    device.source.beforeApply = [&] { device.entries()[mine.id] = typed; };
    device.sync();
    device.source.beforeApply = nullptr;
    EXPECT_EQ(device.entries().at(mine.id), typed);
    EXPECT_EQ(device.state().entries.at(mine.id), before);

    // The next pass meets both changes and merges them.
    device.sync();
    EXPECT_EQ(device.entries().at(mine.id), test::remoteEntry(store, device.entryPath(mine.id)));
    EXPECT_EQ(device.state().pendingConflicts.size(), 1u) << "the older body is archived";
}

TEST_F(JournalSyncEngineCycleTest, PublishesOtherJournalsSortedByName) {
    const auto add = [&](const Uuid& id, const std::string& name) {
        JournalSyncManifest manifest;
        manifest.journalID = id;
        manifest.journalName = name;
        store.seedFile(JournalSyncLayout::manifestPath(id), encodeManifest(manifest));
    };
    add(journalID, "Alpha");
    add(Uuid::generate(), "Delta");
    add(Uuid::generate(), "bravo");
    add(Uuid::generate(), "charlie");
    device.sync();
    std::vector<std::string> names;
    for (const auto& manifest : device.engine->discoveredManifests())
        names.push_back(manifest.journalName);
    EXPECT_EQ(names, (std::vector<std::string>{"bravo", "charlie", "Delta"}));
}

TEST_F(JournalSyncEngineCycleTest, AJournalBeingDeletedHereIsNotSynced) {
    addLocal("a");
    JournalDeviceSyncState deviceState;
    deviceState.pendingJournalDeletions.push_back({1, journalID, test::at(1714000000), "device-a"});
    deviceState.unackedRemoteDeletions.push_back(Uuid::generate());
    device.store().saveDeviceState(deviceState);
    device.restart();
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle);
    EXPECT_EQ(device.backend.count(Call::listChanges), 0);
    // Only the deletion itself reaches the store.
    EXPECT_EQ(store.allPaths(), std::vector<std::string>{JournalSyncLayout::journalTombstonePath(journalID)});
    EXPECT_TRUE(device.engine->lastSyncAt()) << "a pass that stops for a deletion has completed";
    EXPECT_EQ(device.engine->unackedRemoteDeletions(), deviceState.unackedRemoteDeletions);
}

TEST_F(JournalSyncEngineCycleTest, APassWithNothingToDoListsOnceAndSavesItsTime) {
    for (int i = 0; i < 20; ++i)
        addLocal("day " + std::to_string(i));
    device.sync();
    device.sync();
    const auto calls = device.backend.calls().size();
    std::filesystem::remove(device.store().stateURL(journalID));

    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle);
    ASSERT_EQ(device.backend.calls().size(), calls + 1);
    EXPECT_EQ(device.backend.calls().back().call, Call::listChanges);
    EXPECT_TRUE(device.source.appliedBatches.empty());
    // The time of the pass is what the settings page shows after a restart.
    ASSERT_TRUE(device.store().stateExists(journalID));
    JournalSyncState saved = device.store().load(journalID);
    ASSERT_TRUE(saved.lastSyncAt);
    saved.lastSyncAt = device.state().lastSyncAt; // the file keeps whole seconds
    EXPECT_EQ(saved, device.state());
}

// The days the index names and nothing else knows are found without a new listing: from the state
// read at a start, and from every change of the index after it.
TEST_F(JournalSyncEngineCycleTest, ADayOnlyTheIndexNamesIsFetchedAfterAStartAndAfterAnyListing) {
    addLocal("mine");
    device.sync();
    const JournalEntry theirs = makeEntry(Uuid::generate(), {makeItem("ETH", "theirs")});
    store.seedFile(device.entryPath(theirs.id), bytesOf(theirs));
    // Listed, but not fetched: the index names it, and no entry state does.
    device.backend.failNext(Call::download, SyncBackendError::transport("offline"), "/entries/");
    device.sync();
    ASSERT_FALSE(device.entries().contains(theirs.id));
    ASSERT_TRUE(device.store().load(journalID).remoteFiles.contains(device.entryPath(theirs.id)));
    ASSERT_FALSE(device.store().load(journalID).entries.contains(theirs.id));

    device.restart();
    const auto listings = device.backend.count(Call::listChanges);
    device.sync();
    ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    EXPECT_EQ(device.entries().at(theirs.id), theirs);
    EXPECT_EQ(device.backend.count(Call::listChanges), listings + 1);

    // The same engine on: a pass in step, then one whose listing brings a day.
    device.sync();
    const JournalEntry later = makeEntry(Uuid::generate(), {makeItem("SOL", "later")});
    store.seedFile(device.entryPath(later.id), bytesOf(later));
    device.sync();
    EXPECT_EQ(device.entries().at(later.id), later);
}

// The state file is written when, and only when, what it holds beyond the time of the pass and
// the listing cursor changed; a pass after a restart is no different.
TEST_F(JournalSyncEngineCycleTest, TheStateIsWrittenExactlyWhenItChanged) {
    const JournalEntry kept = addLocal("kept");
    const JournalEntry edited = addLocal("edited");
    const JournalEntry deleted = addLocal("deleted");
    device.sync();
    device.sync();
    test::SyncDevice other{store, journalID, "device-b"};
    other.sync();
    device.sync();

    const std::filesystem::path file = device.store().stateURL(journalID);
    const auto longAgo = std::filesystem::last_write_time(file) - std::chrono::hours(24);
    const auto written = [&] { return std::filesystem::last_write_time(file) != longAgo; };
    // The file holds the state of the engine but for the time of the pass and the cursor.
    const auto fileHoldsTheState = [&] {
        JournalSyncState saved = device.store().load(journalID);
        JournalSyncState held = device.state();
        saved.lastSyncAt = held.lastSyncAt = std::nullopt;
        saved.cursor = held.cursor = std::nullopt;
        EXPECT_EQ(saved, held);
    };

    const std::vector<std::pair<const char*, std::function<void()>>> passes = {
        {"nothing to do", [] {}},
        {"restart", [&] { device.restart(); }},
        {"another device's entries listed again", [&] { other.sync(); }},
    };
    for (const auto& [name, before] : passes) {
        SCOPED_TRACE(name);
        std::filesystem::last_write_time(file, longAgo);
        before();
        device.sync();
        EXPECT_EQ(device.engine->status(), Status::idle);
        EXPECT_FALSE(written());
    }

    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"local edit", [&] { device.entries()[edited.id].items[0].body += " more"; }},
        {"local deletion", [&] { device.entries().erase(deleted.id); }},
        {"remote edit",
         [&] {
             other.entries()[kept.id].items[0].body += " there";
             other.sync();
         }},
        {"image uploaded",
         [&] {
             device.entries()[kept.id].items[0].imageFilenames.push_back("A1.png");
             device.source.active().images["A1.png"] = "png bytes";
         }},
        {"journal renamed", [&] { device.source.active().name = "Renamed"; }},
        {"restart after a remote edit",
         [&] {
             other.entries()[edited.id].title = "from b";
             other.sync();
             device.restart();
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        std::filesystem::last_write_time(file, longAgo);
        change();
        device.sync();
        EXPECT_EQ(device.engine->status(), Status::idle);
        EXPECT_TRUE(written());
        fileHoldsTheState();

        // The next listing brings the store's digests of what was uploaded; then all is at rest.
        device.sync();
        fileHoldsTheState();
        std::filesystem::last_write_time(file, longAgo);
        device.sync();
        EXPECT_FALSE(written()) << "a pass with nothing to do";
    }
}

// A pass reuses the hash of an entry equal to the one it saw last time, and a start the hash kept
// with the check of the day's text: any edit in place, however small, must still be seen and
// pushed, pass after pass and start after start.
TEST_F(JournalSyncEngineCycleTest, EveryEditAfterIdlePassesIsPushed) {
    const JournalEntry original = addLocal("plan");
    addLocal("untouched");
    device.sync();
    device.sync();

    const std::vector<std::pair<const char*, std::function<void(JournalEntry&)>>> edits = {
        {"title", [](JournalEntry& e) { e.title = "Plan"; }},
        {"item body", [](JournalEntry& e) { e.items[0].body += "."; }},
        {"item tag", [](JournalEntry& e) { e.items[0].tag = "ETH"; }},
        {"image added", [](JournalEntry& e) { e.items[0].imageFilenames.push_back("A.png"); }},
        {"review added", [](JournalEntry& e) { e.items[0].review = JournalReview{}; }},
        {"review verdict", [](JournalEntry& e) { e.items[0].review->verdict = JournalReviewVerdict::wrong; }},
        {"item added", [](JournalEntry& e) { e.items.push_back(makeItem("SOL", "later")); }},
        {"edit undone", [&](JournalEntry& e) { e.items = original.items; }},
        {"updated time only", [](JournalEntry& e) { e.updatedAt += std::chrono::seconds(1); }},
    };
    bool restart = false;
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        SCOPED_TRACE(restart ? "edited before a start" : "edited between passes");
        edit(device.entries()[original.id]);
        const JournalEntry edited = device.entries()[original.id];
        const int uploads = entryCalls(Call::upload);
        if (std::exchange(restart, !restart))
            device.restart();
        device.sync();
        EXPECT_EQ(entryCalls(Call::upload), uploads + 1);
        EXPECT_EQ(test::remoteEntry(store, device.entryPath(original.id)), edited);
        EXPECT_EQ(device.state().entries.at(original.id).localHash, hashOf(edited));
        device.sync();
        EXPECT_EQ(entryCalls(Call::upload), uploads + 1);
    }
}

// The check of a day's text stands for its hash only together with the hash it was taken with.
TEST_F(JournalSyncEngineCycleTest, AStartTakesAKeptHashOnlyForTheTextAndHashItsCheckWasTakenFor) {
    const JournalEntry day = addLocal("plan");
    device.sync();
    device.sync();
    const std::string text = *JournalFileStore::encodeEntryText(day);
    const auto checkOf = [&](const std::string& hash) {
        return JournalSyncEngine::LocalSnap::checkOf(text, hash);
    };
    const EntrySyncState kept = device.store().load(journalID).entries.at(day.id);
    ASSERT_EQ(kept.localHash, hashOf(day));
    EXPECT_EQ(kept.localTextCheck, checkOf(hashOf(day)));

    // A state that claims another hash for the day. With a check taken for the claim, the start
    // believes it, so that no edit is seen and nothing is hashed; with the check of the day's own
    // hash, the day is hashed, the claim found wrong and the day pushed.
    for (const bool checkOfTheClaim : {true, false}) {
        SCOPED_TRACE(checkOfTheClaim ? "the check of the claim" : "the check of another hash");
        JournalSyncState state = device.store().load(journalID);
        const std::string claim = hashOf(makeEntry(Uuid::generate(), {makeItem("ETH", "claimed")}));
        state.entries.at(day.id).localHash = claim;
        if (checkOfTheClaim)
            state.entries.at(day.id).localTextCheck = checkOf(claim);
        device.writeState(state);
        device.restart();
        const int uploads = entryCalls(Call::upload);
        device.sync();
        EXPECT_EQ(device.engine->status(), Status::idle);
        EXPECT_EQ(entryCalls(Call::upload), uploads + (checkOfTheClaim ? 0 : 1));
        const EntrySyncState& now = device.state().entries.at(day.id);
        EXPECT_EQ(now.localHash, checkOfTheClaim ? claim : hashOf(day));
        EXPECT_EQ(now.localTextCheck, checkOf(now.localHash->str()));
    }
}

TEST_F(JournalSyncEngineCycleTest, ResetForgetsTheJournalsStateInMemoryAndOnDisk) {
    addLocal("a");
    device.sync();
    ASSERT_TRUE(device.store().stateExists(journalID));
    device.engine->resetSyncState(journalID);
    EXPECT_FALSE(device.store().stateExists(journalID));
    EXPECT_EQ(device.state(), JournalSyncState{});
    EXPECT_EQ(device.engine->loadedJournalID(), journalID);

    // The next pass starts from a full listing and finds everything in step.
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle);
    EXPECT_EQ(entryCalls(Call::upload), 1);
    EXPECT_EQ(device.state().entries.size(), 1u);
}

} // namespace
} // namespace norvel

// The sync test rig is itself code the next engines' tests trust; these pin its behaviour.
#include "support/FaultInjectingSyncBackend.h"
#include "support/InMemoryJournalLocalSource.h"
#include "sync/transport/FakeSyncBackend.h"

#include "core/JournalSyncEncoding.h"

#include <gtest/gtest.h>

namespace norvel {
namespace {

using test::FaultInjectingSyncBackend;
using test::InMemoryJournalLocalSource;
using Call = FaultInjectingSyncBackend::Call;
using Kind = JournalSyncMutation::Kind;

// Turns the outcome of a call into a value one EXPECT_EQ can compare: the kind of the
// SyncBackendError thrown, or nullopt when fn returns normally. Another exception type is not
// caught here and fails the test that made the call.
template <typename Fn> std::optional<SyncBackendError::Kind> errorKind(Fn fn) {
    try {
        fn();
    } catch (const SyncBackendError& error) {
        return error.kind;
    }
    return std::nullopt;
}

TEST(FaultInjectingSyncBackendTest, FailsMatchingCallsBeforeTheyReachTheStore) {
    FakeSyncBackend fake;
    FaultInjectingSyncBackend faulty(fake);
    // The fault waits for an upload whose path matches the filter. The manifest upload that
    // follows does not match, so it reaches the store and leaves the fault armed for the entry.
    faulty.failNext(Call::upload, SyncBackendError::transport("offline"), "/entries/");

    faulty.upload("/j/manifest.json", "m", std::nullopt);
    EXPECT_EQ(errorKind([&] { faulty.upload("/j/entries/e.json", "e", std::nullopt); }),
              SyncBackendError::Kind::transport);
    // The store was not touched by the refused upload, unlike the lost reply tested below.
    EXPECT_FALSE(fake.hasFile("/j/entries/e.json"));
    // One matching call used the fault up, so the very same upload now succeeds.
    EXPECT_EQ(errorKind([&] { faulty.upload("/j/entries/e.json", "e", std::nullopt); }), std::nullopt);

    // This fault is not used up by firing: it holds until clearFaults, without which the download
    // after the loop would throw as well.
    faulty.failAlways(Call::download, SyncBackendError::server(500, "boom"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(errorKind([&] { faulty.download("/j/manifest.json"); }), SyncBackendError::Kind::server);
    faulty.clearFaults();
    EXPECT_EQ(faulty.download("/j/manifest.json").data, "m");

    // A fault can carry any exception, not only a SyncBackendError. The count of 2 covers the next
    // two deletions, and the third goes through.
    faulty.inject({Call::deletePath, std::make_exception_ptr(std::runtime_error("disk")), "", 2, false});
    EXPECT_THROW(faulty.deletePath("/j"), std::runtime_error);
    EXPECT_THROW(faulty.deletePath("/j"), std::runtime_error);
    EXPECT_NO_THROW(faulty.deletePath("/j"));
    // Deleting "/j" takes the files below it too, so the manifest goes with its folder.
    EXPECT_FALSE(fake.hasFile("/j/manifest.json"));

    // Refused calls count as well: the manifest, the refused entry and its retry make 3. The
    // deletions are two that threw and one that worked.
    EXPECT_EQ(faulty.count(Call::upload), 3);
    EXPECT_EQ(faulty.count(Call::deletePath), 3);
    EXPECT_EQ(faulty.calls().front(),
              (FaultInjectingSyncBackend::CallRecord{Call::upload, "/j/manifest.json"}));
}

TEST(FaultInjectingSyncBackendTest, ALostReplyLeavesTheChangeInTheStore) {
    FakeSyncBackend fake;
    FaultInjectingSyncBackend faulty(fake);
    // The upload is carried out first and the error thrown after it, so the caller sees a
    // transport failure although the store holds the bytes.
    faulty.loseReplyOfNext(Call::upload, SyncBackendError::transport("timeout"));
    EXPECT_EQ(errorKind([&] { faulty.upload("/a", "1", std::nullopt); }), SyncBackendError::Kind::transport);
    EXPECT_EQ(fake.fileData("/a"), "1");
    // Retrying as if nothing happened now meets the caller's own write: the same bytes are
    // taken as written, other bytes conflict.
    EXPECT_EQ(faulty.upload("/a", "1", std::nullopt), fake.download("/a").rev);
    // With no parent revision the caller claims the path is empty. It holds "1", so writing "2" is
    // refused rather than replacing it.
    EXPECT_EQ(errorKind([&] { faulty.upload("/a", "2", std::nullopt); }),
              SyncBackendError::Kind::writeConflict);
}

TEST(FaultInjectingSyncBackendTest, ListingFaultsIgnorePathFilters) {
    FakeSyncBackend fake;
    FaultInjectingSyncBackend faulty(fake);
    // A listing has no path to compare, so a fault limited to "/entries/" does not fire on it; the
    // unfiltered one below does.
    faulty.failNext(Call::listChanges, SyncBackendError::transport("x"), "/entries/");
    EXPECT_NO_THROW(faulty.listChanges(std::nullopt));
    faulty.failNext(Call::listChanges,
                    SyncBackendError("cursorExpired", SyncBackendError::Kind::cursorExpired));
    EXPECT_EQ(errorKind([&] { faulty.listChanges(std::string("v0")); }),
              SyncBackendError::Kind::cursorExpired);
    // For a listing, the record's path field holds the cursor that was passed.
    EXPECT_EQ(faulty.calls().back(), (FaultInjectingSyncBackend::CallRecord{Call::listChanges, "v0"}));
}

TEST(FaultInjectingSyncBackendTest, NeedsAuthUntilSignedInAgain) {
    FakeSyncBackend fake;
    FaultInjectingSyncBackend faulty(fake);
    // Stands for a lost sign-in: the account is hidden and calls are refused before the store sees
    // them, until authorize() is called.
    faulty.setNeedsAuth(true);
    EXPECT_FALSE(faulty.isAuthorized());
    EXPECT_FALSE(faulty.accountEmail().has_value());
    EXPECT_EQ(errorKind([&] { faulty.listChanges(std::nullopt); }), SyncBackendError::Kind::needsAuth);
    EXPECT_EQ(errorKind([&] { faulty.upload("/a", "1", std::nullopt); }), SyncBackendError::Kind::needsAuth);
    EXPECT_FALSE(fake.hasFile("/a"));

    faulty.authorize();
    EXPECT_TRUE(faulty.isAuthorized());
    EXPECT_NO_THROW(faulty.upload("/a", "1", std::nullopt));
}

// Two entries with one id and different titles are two versions of the same day, with different
// content hashes; the stale cases rest on that.
JournalEntry entryWithTitle(const Uuid& id, const char* title) {
    JournalEntry entry;
    entry.id = id;
    entry.title = title;
    return entry;
}

// One row of the table: what the journal holds, what the mutation asks for and expects, and
// whether it must be applied.
struct PreconditionCase {
    const char* name;
    bool localExists;
    Kind kind;
    // The hash the mutation carries: no hash at all, that of the local entry, or that of another
    // version with the same id.
    enum { none, matching, stale } expected;
    bool applied;
};

class InMemoryJournalLocalSourceTest : public ::testing::TestWithParam<PreconditionCase> {};

// Builds one local entry or none, applies a single mutation and checks both the reported ids and
// the journal itself, since a source could report a refusal and still have written.
TEST_P(InMemoryJournalLocalSourceTest, HonoursTheHashPrecondition) {
    const PreconditionCase& c = GetParam();
    const Uuid journal = Uuid::generate(), id = Uuid::generate();
    InMemoryJournalLocalSource local;
    local.addJournal(journal, "J");
    const JournalEntry before = entryWithTitle(id, "local");
    if (c.localExists)
        local.putEntry(before);

    JournalSyncMutation mutation{c.kind, entryWithTitle(id, "remote"), id, std::nullopt};
    // The hash is taken from the local version even when it was not put into the journal. That
    // makes UpsertExpectedButGone: a right hash for an entry no longer there, which must be
    // refused.
    if (c.expected == PreconditionCase::matching)
        mutation.expectedLocalHash = JournalSyncEncoding::contentHash(before);
    if (c.expected == PreconditionCase::stale)
        mutation.expectedLocalHash = JournalSyncEncoding::contentHash(entryWithTitle(id, "older"));

    const auto applied = local.applySyncedChanges({mutation}, journal);
    EXPECT_EQ(applied.contains(id), c.applied);
    const auto now = local.syncEntrySnapshot(id);
    // A refused mutation leaves the journal as it was: the old entry if there was one, otherwise
    // still nothing.
    if (!c.applied)
        EXPECT_EQ(now, c.localExists ? std::optional(before) : std::nullopt);
    else if (c.kind == Kind::upsert)
        EXPECT_EQ(now, mutation.entry);
    else
        EXPECT_FALSE(now.has_value());
}

// A hash must match the entry present. Without one, an upsert may only insert, so UpsertNew
// applies and UpsertNewButExists does not, and a removal is refused whether or not the entry
// exists. The names become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, InMemoryJournalLocalSourceTest,
    ::testing::Values(
        PreconditionCase{"UpsertMatching", true, Kind::upsert, PreconditionCase::matching, true},
        PreconditionCase{"UpsertStale", true, Kind::upsert, PreconditionCase::stale, false},
        PreconditionCase{"UpsertExpectedButGone", false, Kind::upsert, PreconditionCase::matching, false},
        PreconditionCase{"UpsertNewButExists", true, Kind::upsert, PreconditionCase::none, false},
        PreconditionCase{"UpsertNew", false, Kind::upsert, PreconditionCase::none, true},
        PreconditionCase{"RemoveMatching", true, Kind::remove, PreconditionCase::matching, true},
        PreconditionCase{"RemoveStale", true, Kind::remove, PreconditionCase::stale, false},
        PreconditionCase{"RemoveWithoutHashNeverApplies", true, Kind::remove, PreconditionCase::none, false},
        PreconditionCase{"RemoveWithoutHashOfNothing", false, Kind::remove, PreconditionCase::none, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InMemoryJournalLocalSourceBatchTest, LaterMutationsSeeEarlierOnesAndTheNamedJournal) {
    const Uuid shown = Uuid::generate(), other = Uuid::generate(), id = Uuid::generate();
    InMemoryJournalLocalSource local;
    local.addJournal(shown, "Shown");
    local.addJournal(other, "Other");
    // The first journal added is the one shown; adding another does not change that.
    EXPECT_EQ(local.syncJournalID(), shown);

    const JournalEntry inserted = entryWithTitle(id, "one");
    const JournalEntry replaced = entryWithTitle(id, "two");
    // The second upsert expects the hash of the first one's entry. It applies only if each
    // mutation is checked against the journal as the ones before it left it.
    const std::vector<JournalSyncMutation> batch = {
        {Kind::upsert, inserted, id, std::nullopt},
        {Kind::upsert, replaced, id, JournalSyncEncoding::contentHash(inserted)},
    };
    // Both mutations concern one id, so the set holds it once.
    EXPECT_EQ(local.applySyncedChanges(batch, other), std::set<Uuid>{id});
    EXPECT_EQ(local.journal(other).entries.at(id), replaced);
    // Snapshots come from the shown journal, while the batch went to the other one.
    EXPECT_TRUE(local.syncEntrySnapshots().empty());
    EXPECT_EQ(local.appliedBatches.size(), 1u);

    EXPECT_TRUE(local.applySyncedChanges({}, shown).empty());
    // A journal that is not writable refuses even a removal whose hash matches.
    local.journal(other).writable = false;
    EXPECT_TRUE(
        local.applySyncedChanges({{Kind::remove, {}, id, JournalSyncEncoding::contentHash(replaced)}}, other)
            .empty());
    EXPECT_TRUE(local.journal(other).entries.contains(id));
}

TEST(InMemoryJournalLocalSourceBatchTest, AnEditRacingTheEngineWins) {
    const Uuid journal = Uuid::generate(), id = Uuid::generate();
    InMemoryJournalLocalSource local;
    local.addJournal(journal, "J");
    const JournalEntry read = entryWithTitle(id, "as read");
    local.putEntry(read);
    // The hook runs before the hashes are checked, like a trader typing between the engine's read
    // and its write. The mutation still carries the hash of "as read", so it no longer matches and
    // the typed text stays.
    local.beforeApply = [&] { local.putEntry(entryWithTitle(id, "typed meanwhile")); };

    const auto applied = local.applySyncedChanges(
        {{Kind::upsert, entryWithTitle(id, "remote"), id, JournalSyncEncoding::contentHash(read)}}, journal);
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(local.syncEntrySnapshot(id)->title, "typed meanwhile");
}

TEST(InMemoryJournalLocalSourceBatchTest, NamesImagesAndTradingSnapshots) {
    const Uuid journal = Uuid::generate();
    InMemoryJournalLocalSource local;
    local.addJournal(journal, "Old");
    // The name is trimmed before it is stored. A blank name, or one for an unknown journal,
    // changes nothing, and the call returns the name still in force.
    EXPECT_EQ(local.applySyncedJournalName("  New  ", journal), "New");
    EXPECT_EQ(local.applySyncedJournalName("   ", journal), "New");
    EXPECT_EQ(local.applySyncedJournalName("Else", Uuid::generate()), "New");

    JournalEntry entry = entryWithTitle(Uuid::generate(), "");
    entry.items.push_back(JournalItem{Uuid::generate(), "BTC", "", {"B.png", "A.png"}, std::nullopt});
    local.putEntry(entry);
    // The names come from the entries' items, whether or not the image bytes are here: "B.png" is
    // listed although it is not stored.
    EXPECT_EQ(local.syncedImageFilenames(), (std::set<std::string>{"A.png", "B.png"}));
    local.storeSyncedImage("A.png", "bytes", journal);
    // A name that leads out of the image folder is dropped without an error; the count of 1 below
    // shows that only "A.png" was kept.
    local.storeSyncedImage("../escape.png", "bytes", journal);
    EXPECT_TRUE(local.hasSyncedImage("A.png"));
    EXPECT_EQ(local.syncedImageData("A.png"), "bytes");
    EXPECT_FALSE(local.hasSyncedImage("B.png"));
    EXPECT_EQ(local.active().images.size(), 1u);

    JournalTradingSnapshotDocument document{1, journal, "okx", "", 5, "{}"};
    local.applySyncedTradingSnapshot(document, journal);
    EXPECT_EQ(local.syncedTradingSnapshot(journal), document);
    local.removeSyncedTradingSnapshot(journal);
    EXPECT_FALSE(local.syncedTradingSnapshot(journal).has_value());
}

} // namespace
} // namespace norvel

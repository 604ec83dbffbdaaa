// Every row of the per-entry decision, each set up from the four views of one day: the local
// entry, the recorded state, the remote entry file and the remote tombstone.
#include "SyncEngineTestRig.h"

#include "sync/JournalSyncRecords.h"

#include <gtest/gtest.h>

namespace norvel {
namespace {

using test::bytesOf;
using test::hashOf;
using test::makeEntry;
using test::makeItem;
using test::SyncDevice;
using Call = test::FaultInjectingSyncBackend::Call;

enum class Version { none, base, edited, changed, merged, lateEdit };
enum class Recorded { none, inStep, localHashOnly, tombstoneOnly };
enum class Remote { none, base, changed, vanished };
enum class After { absent, inStep, tombstoneOnly, tombstoneBesideAgreed, asWritten };

struct Row {
    const char* name;
    Version local;
    Recorded recorded;
    Remote remote;
    bool tombstone;
    bool editDuringPass;
    // Expected afterwards.
    Version localAfter;
    Version remoteAfter;
    bool tombstoneAfter;
    const char* conflict;
    After stateAfter;
    bool quiet; // no upload, download or deletion at all
};

const Row rows[] = {
    {"1 edit revives a tombstoned entry", Version::edited, Recorded::inStep, Remote::base, true, false,
     Version::edited, Version::edited, false, "delete-vs-edit", After::inStep, false},
    // The tombstone is another device's: the file beside it stays for that device, the only one that
    // knows which version it deleted.
    {"2 tombstone removes an unchanged entry", Version::base, Recorded::inStep, Remote::base, true, false,
     Version::none, Version::base, true, "", After::tombstoneOnly, false},
    {"3 tombstone for an entry already gone here", Version::none, Recorded::inStep, Remote::base, true, false,
     Version::none, Version::base, true, "", After::tombstoneBesideAgreed, false},
    {"3 tombstone meets an edit made during the pass", Version::base, Recorded::inStep, Remote::base, true,
     true, Version::lateEdit, Version::base, true, "", After::tombstoneBesideAgreed, false},
    {"4 local deletion of an unchanged remote entry", Version::none, Recorded::inStep, Remote::base, false,
     false, Version::none, Version::none, true, "", After::tombstoneOnly, false},
    {"5 local deletion loses to a remote edit", Version::none, Recorded::inStep, Remote::changed, false,
     false, Version::changed, Version::changed, false, "deletion overridden by remote edit", After::inStep,
     false},
    {"6 both changed merge", Version::edited, Recorded::inStep, Remote::changed, false, false,
     Version::merged, Version::merged, false, "", After::inStep, false},
    {"6 a device without state merges equal versions quietly", Version::base, Recorded::none, Remote::base,
     false, false, Version::base, Version::base, false, "", After::inStep, false},
    {"7 local change is pushed", Version::edited, Recorded::inStep, Remote::base, false, false,
     Version::edited, Version::edited, false, "", After::inStep, false},
    {"8 remote change is pulled", Version::base, Recorded::inStep, Remote::changed, false, false,
     Version::changed, Version::changed, false, "", After::inStep, false},
    {"9 nothing changed", Version::base, Recorded::inStep, Remote::base, false, false, Version::base,
     Version::base, false, "", After::inStep, true},
    {"10 a vanished remote file is written again", Version::base, Recorded::inStep, Remote::vanished, false,
     false, Version::base, Version::base, false, "", After::inStep, false},
    {"11 a new local entry is pushed", Version::edited, Recorded::none, Remote::none, false, false,
     Version::edited, Version::edited, false, "", After::inStep, false},
    {"12 unchanged and never uploaded", Version::base, Recorded::localHashOnly, Remote::none, false, false,
     Version::base, Version::none, false, "", After::asWritten, true},
    {"13 a tombstone-only state is kept", Version::none, Recorded::tombstoneOnly, Remote::none, false, false,
     Version::none, Version::none, false, "", After::asWritten, true},
    {"13 deleted here before it ever reached the store", Version::none, Recorded::localHashOnly, Remote::none,
     false, false, Version::none, Version::none, false, "", After::absent, true},
    // Gone from the store without a tombstone (a deletion elsewhere taken back by an edit whose file never
    // came): a device still holding the day in step would write it again.
    {"14 deleted here and gone from the store: the deletion is published", Version::none, Recorded::inStep,
     Remote::vanished, false, false, Version::none, Version::none, true, "", After::tombstoneOnly, false},
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class SyncReconciliationTableTest : public ::testing::TestWithParam<Row> {};

// `serveTexts`: the days reach the pass as their texts (the journal on screen) or as copies (a
// journal read from its files); each row is decided the same either way.
void decideRow(const Row& row, bool serveTexts) {
    FakeSyncBackend store;
    const Uuid journalID = Uuid::generate();
    const Uuid entryID = Uuid::generate();
    SyncDevice device(store, journalID);
    device.source.serveTexts = serveTexts;
    const std::string path = device.entryPath(entryID);
    const std::string tombstonePath = device.tombstonePath(entryID);

    const JournalItem a = makeItem("BTC", "a");
    const JournalEntry base = makeEntry(entryID, {a}, 100);
    const JournalEntry edited = makeEntry(entryID, {a, makeItem("ETH", "local b")}, 200);
    const JournalEntry changed = makeEntry(entryID, {a, makeItem("SOL", "remote c")}, 300);
    const JournalEntry lateEdit = makeEntry(entryID, {makeItem("BTC", "typed during the pass")}, 400);
    const JournalEntry merged = JournalEntryMerge::merge(edited, changed).merged;
    // Recent enough that tombstone collection leaves it alone.
    const TimePoint tombstoneTime = test::recentlyAt(3600);

    std::string baseRev;
    if (row.remote != Remote::none) {
        store.seedFile(path, bytesOf(base));
        baseRev = store.download(path).rev;
    }
    if (row.remote == Remote::changed)
        store.seedFile(path, bytesOf(changed));
    if (row.remote == Remote::vanished)
        store.deletePath(path);
    if (row.tombstone)
        store.seedFile(tombstonePath, encodeTombstone({2, entryID, tombstoneTime, "device-b"}));

    JournalSyncState written;
    if (row.recorded != Recorded::none) {
        EntrySyncState& recorded = written.entries[entryID];
        if (row.recorded == Recorded::tombstoneOnly) {
            recorded.tombstoneRev = "r-old";
            recorded.tombstoneDeletedAt = test::recentlyAt(5);
        } else {
            recorded.localHash = hashOf(base);
        }
        if (row.recorded == Recorded::inStep) {
            recorded.remoteRev = baseRev;
            recorded.remoteContentHash = hashOf(base);
        }
    }
    device.writeState(written);

    if (row.local == Version::base)
        device.entries()[entryID] = base;
    else if (row.local == Version::edited)
        device.entries()[entryID] = edited;
    if (row.editDuringPass)
        device.source.onEntrySnapshot = [&](const Uuid& id) { device.entries()[id] = lateEdit; };

    device.sync();
    EXPECT_EQ(device.engine->status(), JournalSyncEngine::Status::idle) << device.engine->lastError();

    const auto version = [&](Version v) -> std::optional<JournalEntry> {
        switch (v) {
        case Version::none:
            return std::nullopt;
        case Version::base:
            return base;
        case Version::edited:
            return edited;
        case Version::changed:
            return changed;
        case Version::merged:
            return merged;
        case Version::lateEdit:
            return lateEdit;
        }
        return std::nullopt;
    };
    const auto& entries = device.entries();
    const auto localIt = entries.find(entryID);
    EXPECT_EQ(localIt == entries.end() ? std::nullopt : std::optional<JournalEntry>(localIt->second),
              version(row.localAfter));
    EXPECT_EQ(test::remoteEntry(store, path), version(row.remoteAfter));
    EXPECT_EQ(store.hasFile(tombstonePath), row.tombstoneAfter);

    const auto& conflicts = device.state().pendingConflicts;
    if (std::string(row.conflict).empty()) {
        EXPECT_TRUE(conflicts.empty());
    } else {
        ASSERT_EQ(conflicts.size(), 1u);
        EXPECT_EQ(conflicts[0].summary, row.conflict);
        EXPECT_EQ(conflicts[0].entryID, entryID);
        // Only a pulled remote edit points at the entry file; a revival has no archive.
        EXPECT_EQ(conflicts[0].remotePath, row.localAfter == Version::changed ? path : "");
    }

    const auto& recorded = device.state().entries;
    const auto stateIt = recorded.find(entryID);
    switch (row.stateAfter) {
    case After::absent:
        EXPECT_EQ(stateIt, recorded.end());
        break;
    case After::asWritten: {
        ASSERT_NE(stateIt, recorded.end());
        // Beside a kept hash that is the day's own, the check of the day's text is kept too.
        EntrySyncState s = stateIt->second;
        EXPECT_EQ(s.localTextCheck.has_value(),
                  serveTexts && localIt != entries.end() && s.localHash == hashOf(localIt->second));
        s.localTextCheck.reset();
        EXPECT_EQ(s, written.entries.at(entryID));
        break;
    }
    case After::inStep: {
        ASSERT_NE(stateIt, recorded.end());
        const EntrySyncState& s = stateIt->second;
        EXPECT_EQ(s.localHash, hashOf(localIt->second));
        EXPECT_EQ(s.remoteContentHash, hashOf(localIt->second));
        EXPECT_EQ(s.remoteRev, store.download(path).rev);
        EXPECT_EQ(device.state().remoteFiles.at(path).rev, *s.remoteRev);
        EXPECT_FALSE(s.settlement);
        break;
    }
    case After::tombstoneBesideAgreed: {
        // The file stays for the tombstone's writer, and with it the record of the version agreed on.
        ASSERT_NE(stateIt, recorded.end());
        const EntrySyncState& s = stateIt->second;
        EXPECT_EQ(s.tombstoneRev, store.download(tombstonePath).rev);
        EXPECT_EQ(s.tombstoneDeletedAt, decodeTombstone(*store.fileData(tombstonePath)).deletedAt);
        EXPECT_EQ(s.localHash, written.entries.at(entryID).localHash);
        EXPECT_EQ(s.remoteRev, store.download(path).rev);
        break;
    }
    case After::tombstoneOnly: {
        ASSERT_NE(stateIt, recorded.end());
        EntrySyncState s = stateIt->second;
        EXPECT_EQ(s.tombstoneRev, store.download(tombstonePath).rev);
        const JournalTombstone tombstone = decodeTombstone(*store.fileData(tombstonePath));
        EXPECT_EQ(s.tombstoneDeletedAt, tombstone.deletedAt);
        if (!row.tombstone) {
            // Written here: current format, this device.
            EXPECT_EQ(tombstone.formatVersion, 2);
            EXPECT_EQ(tombstone.deviceID, "device-a");
        } else {
            EXPECT_EQ(tombstone.deletedAt, tombstoneTime);
        }
        s.tombstoneRev.reset();
        s.tombstoneDeletedAt.reset();
        EXPECT_EQ(s, EntrySyncState{}) << "a tombstone-only state holds nothing else";
        break;
    }
    }

    if (row.quiet) {
        // The journal's manifest is created in the same pass; the entry itself is left alone.
        const std::string manifest = JournalSyncLayout::manifestPath(journalID);
        for (const auto& call : device.backend.calls()) {
            if (call.call != Call::listChanges) {
                EXPECT_EQ(call.path, manifest);
            }
        }
    }
    // Nothing of the entry is left behind in the index that the store no longer has.
    for (const auto& [indexed, record] : device.state().remoteFiles)
        EXPECT_TRUE(store.hasFile(indexed)) << indexed;
}

TEST_P(SyncReconciliationTableTest, DecidesTheRow) {
    for (const bool serveTexts : {true, false}) {
        SCOPED_TRACE(serveTexts ? "days as texts" : "days as copies");
        decideRow(GetParam(), serveTexts);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SyncReconciliationTableTest, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// The same tombstone revision is read once: its deletion time is remembered with it.
TEST(SyncReconciliationTest, ATombstoneIsDownloadedOncePerRevision) {
    FakeSyncBackend store;
    const Uuid journalID = Uuid::generate();
    const Uuid entryID = Uuid::generate();
    SyncDevice device(store, journalID);
    store.seedFile(device.tombstonePath(entryID),
                   encodeTombstone({2, entryID, test::recentlyAt(3600), "device-b"}));

    device.sync();
    EXPECT_EQ(device.backend.count(Call::download), 1);
    EXPECT_TRUE(device.state().entries.at(entryID).tombstoneRev);

    // A device that kept the tombstone revision reads nothing on later passes, even after a
    // full listing.
    device.restart();
    device.sync();
    EXPECT_EQ(device.backend.count(Call::download), 1);

    // A tombstone that cannot be read makes the entry fail for this pass only.
    const Uuid other = Uuid::generate();
    store.seedFile(device.tombstonePath(other), "not json");
    device.entries()[other] = makeEntry(other, {makeItem("BTC", "kept")});
    device.sync();
    EXPECT_EQ(device.engine->status(), JournalSyncEngine::Status::error);
    EXPECT_TRUE(device.entries().contains(other));
    EXPECT_FALSE(store.hasFile(device.entryPath(other)));
}

TEST(SyncReconciliationTest, TombstonePathsParseOnlyThisJournalsEntryTombstones) {
    const Uuid journalID = Uuid::generate();
    const Uuid entryID = Uuid::generate();
    const std::string folder = JournalSyncLayout::journalRoot(journalID) + "/entry-tombstones/";
    const struct {
        std::string path;
        std::optional<Uuid> id;
    } cases[] = {
        {JournalSyncLayout::entryTombstonePath(journalID, entryID), entryID},
        {folder + entryID.toString() + ".json", entryID},
        {folder + ".json", std::nullopt},
        {folder + "not-an-id.json", std::nullopt},
        {folder + entryID.toLowerString() + ".JSON", std::nullopt},
        {folder + "x/" + entryID.toLowerString() + ".json", std::nullopt},
        {JournalSyncLayout::entryTombstonePath(Uuid::generate(), entryID), std::nullopt},
        {JournalSyncLayout::entryPath(journalID, entryID), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JournalSyncEngine::tombstoneEntryID(c.path, journalID), c.id) << c.path;
}

// Only files named by an entry id directly in the journal's entry folders bring an entry into
// the pass; anything else in or near them is left alone.
TEST(SyncReconciliationTest, OnlyWellNamedEntryFilesJoinThePass) {
    FakeSyncBackend store;
    const Uuid journalID = Uuid::generate();
    SyncDevice device(store, journalID);
    const Uuid entryID = Uuid::generate();
    const std::string root = JournalSyncLayout::journalRoot(journalID);
    const std::string bytes = bytesOf(makeEntry(entryID, {makeItem("BTC", "stray")}));
    for (const std::string folder : {"/entries/", "/entry-tombstones/"}) {
        store.seedFile(root + folder + ".json", bytes);
        store.seedFile(root + folder + "not-an-id.json", bytes);
        store.seedFile(root + folder + entryID.toLowerString() + ".txt", bytes);
        store.seedFile(root + folder + "x/" + entryID.toLowerString() + ".json", bytes);
        store.seedFile(JournalSyncLayout::journalRoot(Uuid::generate()) + folder + entryID.toLowerString() +
                           ".json",
                       bytes);
    }
    device.sync();
    EXPECT_EQ(device.engine->status(), JournalSyncEngine::Status::idle);
    EXPECT_TRUE(device.state().entries.empty());
    EXPECT_TRUE(device.entries().empty());
    EXPECT_EQ(device.backend.count(Call::download), 0);
}

} // namespace
} // namespace norvel

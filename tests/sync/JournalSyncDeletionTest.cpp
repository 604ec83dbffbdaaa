// Whole-journal deletions between devices and the collection of old tombstones and markers.
#include "SyncEngineTestRig.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "core/JournalEntryMerge.h"
#include "sync/transport/DropboxReplies.h"

#include <ctime>

namespace norvel {
namespace {

JournalSeenAtDeletion seenAtDeletion(std::vector<std::string> days, std::vector<std::string> trades = {}) {
    JournalSeenAtDeletion seen;
    seen.days = std::move(days);
    seen.trades = std::move(trades);
    return seen;
}

using test::makeEntry;
using test::makeItem;
using test::SyncDevice;
using Call = test::FaultInjectingSyncBackend::Call;
using Status = JournalSyncEngine::Status;

constexpr std::int64_t thirtyDays = 2592000;

class JournalSyncDeletionTest : public ::testing::Test {
  protected:
    FakeSyncBackend store;
    Uuid journalID = Uuid::generate(); // the journal both devices show
    Uuid doomedID = Uuid::generate();  // the journal that gets deleted
    SyncDevice laptop{store, journalID, "laptop"};
    SyncDevice desktop{store, journalID, "desktop"};

    // Gives a device the doomed journal with one entry and syncs it once.
    void syncDoomed(SyncDevice& device) {
        auto& journal = device.source.addJournal(doomedID, "Doomed");
        const Uuid entryID = Uuid::generate();
        journal.entries[entryID] = makeEntry(entryID, {makeItem("BTC", "soon gone")});
        device.source.activeJournal = doomedID;
        device.sync();
        device.source.activeJournal = journalID;
        device.sync();
    }
    // The user deletes the doomed journal on a device, and the worker queues it.
    void deleteDoomed(SyncDevice& device) {
        device.source.journals.erase(doomedID);
        device.engine->queueJournalDeletion(doomedID);
    }
    std::vector<std::string> doomedPaths() const {
        return test::pathsUnder(store, JournalSyncLayout::journalRoot(doomedID) + "/");
    }
    std::string tombstonePath() const { return JournalSyncLayout::journalTombstonePath(doomedID); }
};

TEST_F(JournalSyncDeletionTest, QueueingRecordsEveryDeletedJournal) {
    // Even one no index has shown: a journal registered from another device may be missing
    // from every listing this engine made, and a dropped deletion would bring it back.
    laptop.sync();
    const Uuid unseen = Uuid::generate();
    laptop.engine->queueJournalDeletion(unseen);
    EXPECT_TRUE(laptop.engine->isJournalTombstoned(unseen));
    EXPECT_EQ(laptop.store().loadDeviceState().pendingJournalDeletions.at(0).journalID, unseen);
    laptop.engine->clearJournalTombstone(unseen);

    laptop.restart();
    const Uuid unknown = Uuid::generate();
    laptop.engine->queueJournalDeletion(unknown);
    EXPECT_TRUE(laptop.engine->isJournalTombstoned(unknown));
    laptop.engine->clearJournalTombstone(unknown);

    syncDoomed(laptop);
    deleteDoomed(laptop);
    laptop.engine->queueJournalDeletion(doomedID);
    ASSERT_EQ(laptop.engine->deviceState().pendingJournalDeletions.size(), 1u);
    const JournalDeletionTombstone& pending = laptop.engine->deviceState().pendingJournalDeletions[0];
    EXPECT_EQ(pending.journalID, doomedID);
    EXPECT_EQ(pending.deviceID, "laptop");
    EXPECT_EQ(pending.schemaVersion, 1);
    EXPECT_EQ(laptop.store().loadDeviceState().pendingJournalDeletions.at(0).journalID, doomedID);
    EXPECT_TRUE(laptop.engine->isJournalTombstoned(doomedID));
}

TEST_F(JournalSyncDeletionTest, AFlushPublishesTheTombstoneAndEmptiesTheFolder) {
    syncDoomed(laptop);
    ASSERT_FALSE(doomedPaths().empty());
    ASSERT_TRUE(laptop.store().stateExists(doomedID));
    deleteDoomed(laptop);
    laptop.sync();
    ASSERT_EQ(laptop.engine->status(), Status::idle) << laptop.engine->lastError();

    EXPECT_TRUE(doomedPaths().empty());
    const JournalDeletionTombstone tombstone =
        decodeJournalDeletionTombstone(*store.fileData(tombstonePath()));
    EXPECT_EQ(tombstone.journalID, doomedID);
    EXPECT_EQ(tombstone.deviceID, "laptop");
    EXPECT_FALSE(laptop.store().stateExists(doomedID));
    EXPECT_EQ(laptop.state().remoteFiles.at(tombstonePath()).rev, store.download(tombstonePath()).rev);
    for (const auto& [path, record] : laptop.state().remoteFiles)
        EXPECT_FALSE(path.starts_with(JournalSyncLayout::journalRoot(doomedID))) << path;
    const JournalDeviceSyncState& deviceState = laptop.engine->deviceState();
    EXPECT_TRUE(deviceState.pendingJournalDeletions.empty());
    EXPECT_EQ(deviceState.processedJournalTombstones, std::vector<Uuid>{doomedID});
}

// The record tells what the trader saw as the library handed it over, kept through a restart, and
// never what the sync state alone held: without the library's word it tells nothing.
TEST_F(JournalSyncDeletionTest, TheRecordNamesWhatTheTraderSawAndNothingTheStateAloneHeld) {
    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "the library told" : "the library did not tell");
        FakeSyncBackend shared;
        SyncDevice device{shared, journalID, "laptop"};
        auto& journal = device.source.addJournal(doomedID, "Doomed");
        const Uuid dayID = Uuid::generate();
        journal.entries[dayID] = makeEntry(dayID, {makeItem("BTC", "in step")});
        device.source.activeJournal = doomedID;
        device.sync();
        device.source.activeJournal = journalID;
        device.source.journals.erase(doomedID);
        const std::string shown(64, 'b'), deletedHere(64, 'a'), trades(64, 'c');
        if (told)
            device.engine->queueJournalDeletion(doomedID,
                                                seenAtDeletion({shown, deletedHere, shown}, {trades}));
        else
            device.engine->queueJournalDeletion(doomedID);
        device.restart();
        device.sync();
        ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
        const JournalDeletionTombstone record = decodeJournalDeletionTombstone(
            *shared.fileData(JournalSyncLayout::journalTombstonePath(doomedID)));
        if (told) {
            EXPECT_EQ(record.seenDays,
                      (std::vector<std::string>{deletedHere.substr(0, 16), shown.substr(0, 16)}));
            EXPECT_EQ(record.seenTrades, std::vector<std::string>{trades.substr(0, 16)});
        } else {
            EXPECT_FALSE(record.seenDays);
            EXPECT_FALSE(record.seenTrades);
        }
    }
}

// Trades go with a journal deleted elsewhere only when its deleter held exactly them, or every position
// they hold (fetched again, the same positions come in other bytes); a record that says nothing of trades
// or positions keeps them, and so do trades whose positions cannot be read.
TEST_F(JournalSyncDeletionTest, TradesGoOnlyWhenTheDeleterHeldThem) {
    const std::string held(64, 'c'), other(64, 'd');
    const std::string p1(64, '1'), p2(64, '2'), p3(64, '3');
    using Hashes = std::vector<std::string>;
    struct Case {
        const char* name;
        std::optional<Hashes> seenTrades;
        std::optional<Hashes> seenPositions;
        std::string here;
        std::optional<Hashes> positionsHere;
        bool mayTake;
    };
    const Case cases[] = {
        {"the same trades", Hashes{held.substr(0, 16)}, std::nullopt, held, std::nullopt, true},
        {"other trades", Hashes{held.substr(0, 16)}, std::nullopt, other, std::nullopt, false},
        {"the deleter held none", Hashes{}, Hashes{}, held, Hashes{p1}, false},
        {"a record from before trades were told", std::nullopt, std::nullopt, held, Hashes{p1}, false},
        {"the same positions fetched again", Hashes{held.substr(0, 16)}, Hashes{p1.substr(0, 16), p2.substr(0, 16)},
         other, Hashes{p2, p1}, true},
        {"fewer positions fetched again", Hashes{held.substr(0, 16)}, Hashes{p1.substr(0, 16), p2.substr(0, 16)},
         other, Hashes{p1}, true},
        {"a position the deleter never held", Hashes{held.substr(0, 16)},
         Hashes{p1.substr(0, 16), p2.substr(0, 16)}, other, Hashes{p1, p3}, false},
        {"positions that cannot be read", Hashes{held.substr(0, 16)}, Hashes{p1.substr(0, 16)}, other, std::nullopt,
         false},
        {"a record from before positions were told", Hashes{held.substr(0, 16)}, std::nullopt, other, Hashes{p1},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournalDeletionTombstone record{1, doomedID, test::at(1714600000), "tablet",
                                        std::vector<std::string>{}};
        record.seenTrades = c.seenTrades;
        record.seenPositions = c.seenPositions;
        store.seedFile(JournalSyncLayout::journalTombstonePath(doomedID),
                       encodeJournalDeletionTombstone(record));
        EXPECT_EQ(desktop.engine->tradesDeletedElsewhereMayTake(doomedID, c.here, c.positionsHere), c.mayTake);
    }
    // The journal that keeps the words: the same for one deleted journal everywhere, another for another.
    EXPECT_EQ(journalKeptAfterDeletion(doomedID),
              journalKeptAfterDeletion(*Uuid::parse(doomedID.toLowerString())));
    EXPECT_NE(journalKeptAfterDeletion(doomedID), journalKeptAfterDeletion(journalID));
    EXPECT_NE(journalKeptAfterDeletion(doomedID), doomedID);
}

TEST_F(JournalSyncDeletionTest, AFailedStepKeepsTheDeletionAndRetriesWhatIsLeft) {
    syncDoomed(laptop);
    deleteDoomed(laptop);
    laptop.backend.failNext(Call::upload, SyncBackendError::transport("offline"), "journal-tombstones");
    laptop.sync();
    EXPECT_EQ(laptop.engine->deviceState().pendingJournalDeletions.size(), 1u);
    EXPECT_FALSE(store.hasFile(tombstonePath()));

    laptop.backend.failNext(Call::deletePath, SyncBackendError::transport("offline"),
                            JournalSyncLayout::journalRoot(doomedID));
    laptop.sync();
    EXPECT_EQ(laptop.engine->deviceState().pendingJournalDeletions.size(), 1u);
    EXPECT_TRUE(store.hasFile(tombstonePath()));
    EXPECT_FALSE(doomedPaths().empty());

    const int uploads = laptop.backend.count(Call::upload);
    laptop.sync();
    EXPECT_EQ(laptop.backend.count(Call::upload), uploads) << "the tombstone is not written twice";
    EXPECT_TRUE(doomedPaths().empty());
    EXPECT_TRUE(laptop.engine->deviceState().pendingJournalDeletions.empty());
}

TEST_F(JournalSyncDeletionTest, ATombstoneAlreadyThereCountsAsWritten) {
    syncDoomed(laptop);
    deleteDoomed(laptop);
    store.seedFile(tombstonePath(), encodeJournalDeletionTombstone({1, doomedID, test::at(1714000000), "x"}));
    laptop.sync(); // the index does not know the file yet: the upload meets it
    EXPECT_TRUE(doomedPaths().empty());
    EXPECT_EQ(laptop.engine->deviceState().processedJournalTombstones, std::vector<Uuid>{doomedID});
}

TEST_F(JournalSyncDeletionTest, AnotherDevicesDeletionIsHandedOverAndAcknowledged) {
    syncDoomed(laptop);
    syncDoomed(desktop);
    ASSERT_EQ(desktop.engine->status(), Status::idle) << desktop.engine->lastError();
    deleteDoomed(laptop);
    laptop.sync();

    // The desktop still syncs the doomed journal: its pass ends after the listing.
    desktop.source.activeJournal = doomedID;
    const int uploads = desktop.backend.count(Call::upload);
    desktop.source.journal(doomedID).entries.begin()->second.items[0].body = "edited meanwhile";
    desktop.sync();
    EXPECT_EQ(desktop.engine->status(), Status::idle);
    EXPECT_EQ(desktop.backend.count(Call::upload), uploads);
    EXPECT_EQ(desktop.engine->unackedRemoteDeletions(), std::vector<Uuid>{doomedID});
    EXPECT_TRUE(doomedPaths().empty());

    desktop.source.journals.erase(doomedID);
    desktop.source.activeJournal = journalID;
    desktop.engine->acknowledgeRemoteJournalDeletion(doomedID);
    EXPECT_TRUE(desktop.engine->unackedRemoteDeletions().empty());
    EXPECT_EQ(desktop.engine->deviceState().processedJournalTombstones, std::vector<Uuid>{doomedID});
    EXPECT_EQ(desktop.store().loadDeviceState(), desktop.engine->deviceState());

    // A third device that never had the journal learns of it too.
    SyncDevice tablet(store, journalID, "tablet");
    tablet.sync();
    EXPECT_EQ(tablet.engine->unackedRemoteDeletions(), std::vector<Uuid>{doomedID});
    EXPECT_TRUE(tablet.engine->discoveredManifests().empty());
}

// The desktop and the laptop hold a journal that a third device, which never held its days, deletes.
struct DeletedByAnUnseeingDevice {
    FakeSyncBackend store;
    Uuid journalID = Uuid::generate();
    Uuid doomedID = Uuid::generate();
    SyncDevice laptop{store, journalID, "laptop"};
    SyncDevice desktop{store, journalID, "desktop"};

    // One pass of a device over the doomed journal, which it shows from then on.
    void pass(SyncDevice& device) {
        if (!device.source.journals.contains(doomedID))
            device.source.addJournal(doomedID, "Doomed");
        device.source.activeJournal = doomedID;
        device.sync();
        device.source.activeJournal = journalID;
    }
    std::map<Uuid, JournalEntry>& days(SyncDevice& device) { return device.source.journal(doomedID).entries; }
};

// The desktop lets a day go only when it holds nothing typed there, however the day came to be in
// step with the store.
TEST(JournalSyncDeletedElsewhereTest, TakesOnlyDaysWithNothingTypedHere) {
    using Rig = DeletedByAnUnseeingDevice;
    struct Case {
        const char* name;
        bool typedHere;                 // the desktop typed the day and sent it, else the laptop did
        std::function<void(Rig&)> then; // before the desktop's last pass
        bool mayTake;
    };
    const Case cases[] = {
        {"taken from the store as another device wrote it", false, {}, true},
        {"its own upload", true, {}, false},
        {"its own upload, met again after the state forgot it", true,
         [](Rig& rig) {
             rig.desktop.store().save(JournalSyncState{}, rig.doomedID);
             rig.desktop.restart();
         },
         false},
        {"a version another device wrote over its own upload", true,
         [](Rig& rig) {
             rig.pass(rig.laptop);
             rig.days(rig.laptop).begin()->second.items.push_back(makeItem("ETH", "the laptop's line"));
             rig.pass(rig.laptop);
         },
         false},
        // The desktop merges its next words with the laptop's and sends the merge, which its journal
        // refuses; the words unwritten go with a quit. The merge it takes from the store later is
        // still its own upload, holding what it typed.
        {"its own merge, refused by its journal and taken from the store after a quit", true,
         [](Rig& rig) {
             rig.pass(rig.laptop);
             rig.days(rig.laptop).begin()->second.items.push_back(makeItem("ETH", "the laptop's line"));
             rig.pass(rig.laptop);
             JournalEntry& day = rig.days(rig.desktop).begin()->second;
             const JournalEntry written = day;
             day.items.push_back(makeItem("SOL", "typed, never written"));
             auto& source = rig.desktop.source;
             source.beforeApply = [&] { source.journal(rig.doomedID).writable = false; };
             rig.pass(rig.desktop);
             source.beforeApply = {};
             source.journal(rig.doomedID).writable = true;
             day = written;
             rig.desktop.restart();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        SyncDevice& writer = c.typedHere ? rig.desktop : rig.laptop;
        const Uuid dayID = Uuid::generate();
        rig.pass(writer);
        rig.days(writer)[dayID] = makeEntry(dayID, {makeItem("BTC", "typed once")});
        rig.pass(writer);
        if (c.then)
            c.then(rig);
        rig.pass(rig.desktop);
        ASSERT_EQ(rig.desktop.engine->status(), Status::idle) << rig.desktop.engine->lastError();
        // In step with the store, whoever wrote it last.
        ASSERT_TRUE(rig.days(rig.desktop).contains(dayID));
        ASSERT_EQ(test::remoteEntry(rig.store, JournalSyncLayout::entryPath(rig.doomedID, dayID)),
                  rig.days(rig.desktop).at(dayID));

        rig.store.seedFile(JournalSyncLayout::journalTombstonePath(rig.doomedID),
                           encodeJournalDeletionTombstone({1, rig.doomedID, test::at(1714600000), "tablet",
                                                           std::vector<std::string>{}}));
        const std::string held = test::hashOf(rig.days(rig.desktop).at(dayID));
        EXPECT_EQ(
            rig.desktop.engine->daysDeletedElsewhereMayTake(rig.doomedID, {{dayID, held}}).contains(dayID),
            c.mayTake);
    }
}

// The tablet deletes the journal having seen only the day's first text, and its tombstone is
// collected a month later before the laptop or the desktop passes again: each brings back its own
// copy, and the later one merges with what the earlier one wrote rather than taking it over a
// newer text of its own.
TEST(JournalSyncDeletedElsewhereTest, ACopyBroughtBackAfterTheTombstoneWentKeepsTheOthersWords) {
    using Rig = DeletedByAnUnseeingDevice;
    struct Case {
        const char* name;
        bool laptopTypesUnsent; // the laptop has typed into the item and not sent it
        bool desktopFirst;      // the desktop passes first once the tombstone is gone
    };
    const Case cases[] = {
        {"the laptop's older copy comes back first", false, false},
        {"the laptop's unsent words come back first", true, false},
        {"the desktop's copy comes back first", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        test::SyncDevice tablet{rig.store, rig.journalID, "tablet"};
        const Uuid dayID = Uuid::generate();
        const JournalItem first = makeItem("BTC", "first text");
        rig.pass(rig.desktop);
        rig.days(rig.desktop)[dayID] = makeEntry(dayID, {first});
        rig.pass(rig.desktop);
        rig.pass(rig.laptop);
        rig.pass(tablet);
        ASSERT_EQ(rig.days(tablet).count(dayID), 1u);
        const std::string seen = test::hashOf(rig.days(tablet).at(dayID));

        // The desktop's words reach the store; the tablet never passes again before it deletes.
        JournalItem desktopText = first;
        desktopText.body += " and the desktop's words";
        rig.days(rig.desktop)[dayID] = makeEntry(dayID, {desktopText}, 200);
        rig.pass(rig.desktop);
        ASSERT_EQ(test::remoteEntry(rig.store, JournalSyncLayout::entryPath(rig.doomedID, dayID)),
                  rig.days(rig.desktop).at(dayID));
        JournalItem laptopText = first;
        laptopText.body += " and the laptop's words";
        if (c.laptopTypesUnsent)
            rig.days(rig.laptop)[dayID] = makeEntry(dayID, {laptopText}, 300);

        tablet.source.journals.erase(rig.doomedID);
        tablet.engine->queueJournalDeletion(rig.doomedID, seenAtDeletion({seen}));
        tablet.sync();
        ASSERT_TRUE(test::pathsUnder(rig.store, JournalSyncLayout::journalRoot(rig.doomedID) + "/").empty());
        // A month passes on the store's clock and the tablet's.
        rig.store.clock = [] { return test::recentlyAt(-(thirtyDays + 3600)); };
        tablet.engine->setClock([] { return test::recentlyAt(-(thirtyDays + 3600)); });
        tablet.sync();
        ASSERT_FALSE(rig.store.hasFile(JournalSyncLayout::journalTombstonePath(rig.doomedID)));

        const std::array<SyncDevice*, 2> order =
            c.desktopFirst ? std::array{&rig.desktop, &rig.laptop} : std::array{&rig.laptop, &rig.desktop};
        for (int round = 0; round < 2; ++round) {
            for (SyncDevice* device : order) {
                rig.pass(*device);
                ASSERT_EQ(device->engine->status(), Status::idle) << device->engine->lastError();
            }
        }
        std::vector<std::string> expected{desktopText.body};
        if (c.laptopTypesUnsent)
            expected.push_back(laptopText.body);
        ASSERT_EQ(rig.days(rig.laptop).count(dayID), 1u);
        EXPECT_EQ(rig.days(rig.laptop).at(dayID), rig.days(rig.desktop).at(dayID));
        std::vector<std::string> bodies;
        for (const JournalItem& item : rig.days(rig.desktop).at(dayID).items)
            bodies.push_back(item.body);
        for (const std::string& body : expected)
            EXPECT_TRUE(std::find(bodies.begin(), bodies.end(), body) != bodies.end()) << "lost: " << body;
        EXPECT_EQ(test::remoteEntry(rig.store, JournalSyncLayout::entryPath(rig.doomedID, dayID)),
                  rig.days(rig.desktop).at(dayID));
    }
}

// Computers sharing "Main", whose one day holds the items x and y, each with the worker's part in a
// journal's deletion: the deleter says what its trader saw; another lets go what a deleter saw and keeps
// the rest in the journal that keeps the deleted one's words, merged as the library merges it there.
struct KeepingComputers {
    static constexpr const char* keptName = "Main (deleted on another computer)";
    FakeSyncBackend store;
    Uuid otherID = Uuid::generate();
    Uuid mainID = Uuid::generate();
    Uuid dayID = Uuid::generate();
    Uuid xID = Uuid::generate();
    Uuid yID = Uuid::generate();
    std::vector<std::unique_ptr<SyncDevice>> computers;
    std::int64_t clock = 100;

    explicit KeepingComputers(int count) {
        for (int i = 0; i < count; ++i) {
            computers.push_back(std::make_unique<SyncDevice>(store, otherID, std::string(1, char('A' + i))));
            computers.back()->source.addJournal(mainID, "Main");
        }
        main(at(0))[dayID] = makeEntry(dayID, {makeItem("BTC", "x20", xID), makeItem("ETH", "y20", yID)}, clock);
        for (auto& computer : computers)
            pass(*computer);
    }
    SyncDevice& at(int i) { return *computers[static_cast<std::size_t>(i)]; }
    std::map<Uuid, JournalEntry>& main(SyncDevice& c) { return c.source.journal(mainID).entries; }
    Uuid keptID() const { return journalKeptAfterDeletion(mainID); }

    // The trader writes `body` into the item `item` of the day, or titles the day.
    void write(SyncDevice& c, const Uuid& item, const std::string& body) {
        JournalEntry& day = main(c).at(dayID);
        for (JournalItem& held : day.items)
            if (held.id == item)
                held.body = body;
        day.updatedAt = test::at(1714521600 + (clock += 60));
    }
    void title(SyncDevice& c, const std::string& title) {
        JournalEntry& day = main(c).at(dayID);
        day.title = title;
        day.updatedAt = test::at(1714521600 + (clock += 60));
    }
    // The trader deletes "Main"; the worker hands the deletion over with what the trader saw.
    void deleteMain(SyncDevice& c) {
        JournalSeenAtDeletion seen;
        for (const auto& [id, day] : main(c)) {
            seen.days.push_back(test::hashOf(day));
            seen.dayParts.emplace(id, JournalEntryMerge::parts(day));
        }
        c.source.journals.erase(mainID);
        c.engine->queueJournalDeletion(mainID, seen);
    }

    // One pass of the worker: the journal on screen, the deletions from elsewhere, every other journal,
    // then the journals found in the store.
    void pass(SyncDevice& c) {
        c.source.activeJournal = otherID;
        c.sync();
        ASSERT_EQ(c.engine->status(), Status::idle) << c.engine->lastError();
        for (const Uuid& id : std::vector<Uuid>(c.engine->unackedRemoteDeletions()))
            keepWhatTheDeletionMayNotTake(c, id);
        std::vector<Uuid> ids;
        for (const auto& [id, journal] : c.source.journals)
            if (id != otherID && !c.engine->isJournalTombstoned(id))
                ids.push_back(id);
        for (const Uuid& id : ids) {
            c.source.activeJournal = id;
            c.sync();
            ASSERT_EQ(c.engine->status(), Status::idle) << c.engine->lastError();
        }
        for (const JournalSyncManifest& manifest : c.engine->discoveredManifests()) {
            if (c.source.journals.contains(manifest.journalID) || c.engine->isJournalTombstoned(manifest.journalID))
                continue;
            c.engine->resetSyncState(manifest.journalID);
            c.source.addJournal(manifest.journalID, manifest.journalName);
        }
        c.source.activeJournal = otherID;
    }
    void passAll(int rounds = 3) {
        for (int round = 0; round < rounds; ++round)
            for (auto& computer : computers)
                pass(*computer);
    }

    void keepWhatTheDeletionMayNotTake(SyncDevice& c, const Uuid& id) {
        if (c.source.journals.contains(id)) {
            const std::map<Uuid, JournalEntry> days = c.source.journal(id).entries;
            std::map<Uuid, std::string> hashes;
            for (const auto& [entryID, day] : days)
                hashes.emplace(entryID, test::hashOf(day));
            const std::map<Uuid, std::string> mayTake = c.engine->daysDeletedElsewhereMayTake(id, hashes);
            std::map<Uuid, std::vector<std::uint64_t>> staying;
            for (const auto& [entryID, day] : days)
                if (!mayTake.contains(entryID))
                    staying.emplace(entryID, JournalEntryMerge::parts(day));
            const auto bases = c.engine->basesOfKeptDays(id, staying);
            Uuid keepIn = journalKeptAfterDeletion(id);
            while (c.engine->isJournalTombstoned(keepIn))
                keepIn = journalKeptAfterDeletion(keepIn);
            for (const auto& [entryID, parts] : staying) {
                if (!c.source.journals.contains(keepIn))
                    c.source.addJournal(keepIn, keptName);
                auto& kept = c.source.journal(keepIn).entries;
                const JournalEntry& day = days.at(entryID);
                const auto there = kept.find(entryID);
                if (there == kept.end()) {
                    kept.emplace(entryID, day);
                } else if (there->second != day) {
                    const auto base = bases.find(entryID);
                    auto merge = JournalEntryMerge::merge(there->second, day, base == bases.end() ? nullptr : &base->second);
                    JournalEntryMerge::keepBothTitles(merge);
                    there->second = merge.merged;
                }
            }
            c.source.journals.erase(id);
            if (c.source.journals.contains(keepIn))
                c.engine->carryAgreedVersions(keepIn, bases);
        }
        c.engine->acknowledgeRemoteJournalDeletion(id);
    }

    // Every item's words of the kept journal on a computer, and its days' titles.
    std::multiset<std::string> keptWords(SyncDevice& c) {
        std::multiset<std::string> words;
        if (c.source.journals.contains(keptID()))
            for (const auto& [id, day] : c.source.journal(keptID()).entries)
                for (const JournalItem& item : day.items)
                    words.insert(item.body);
        return words;
    }
    std::optional<std::string> keptTitle(SyncDevice& c) {
        if (!c.source.journals.contains(keptID()) || !c.source.journal(keptID()).entries.contains(dayID))
            return std::nullopt;
        return c.source.journal(keptID()).entries.at(dayID).title;
    }
};

// A and D took C's "x20 cword", B never did; C types on in y, D changes x; A and B delete "Main". Whichever
// record comes first, and when A's joins after C kept its copy, or after both kept theirs: each keeper's
// copy merges against the deleters' versions it comes from (or, merged without A's, gives up the version
// A saw once A's joins), and every computer ends with each word once.
TEST(JournalSyncKeptAfterDeletionTest, TwoDeletersVersionsOfADayEachCountForTheKeepersCopies) {
    struct Case {
        const char* name;
        bool aFirst;      // A's record reaches the store before B's
        bool aAfterAKeep; // A's record joins after C kept its copy on B's record alone
        bool dSent;       // D's change reached the store before the deletions (no deleter took it)
        bool aAfterBoth = false; // and after D kept its copy too, merged with C's without A's record
        bool cLast = false;      // C's edit is the later one, and leads the day that merge makes
    };
    const Case cases[] = {
        {"B's record first", false, false, false},
        {"A's record first", true, false, false},
        {"A's record after C kept", false, true, false},
        {"B's record first, D's change sent", false, false, true},
        {"A's record first, D's change sent", true, false, true},
        {"A's record after C kept, D's change sent", false, true, true},
        {"A's record after C and D kept", false, true, false, true},
        {"A's record after C and D kept, C's edit the later", false, true, false, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        KeepingComputers rig(4);
        SyncDevice& a = rig.at(0);
        SyncDevice& b = rig.at(1);
        SyncDevice& c = rig.at(2);
        SyncDevice& d = rig.at(3);
        rig.write(c, rig.xID, "x20 cword");
        rig.pass(c);
        rig.pass(a);
        rig.pass(d);
        ASSERT_EQ(rig.main(d).at(rig.dayID).items.at(0).body, "x20 cword");
        if (k.cLast) {
            rig.write(d, rig.xID, "x20 cword d2");
            rig.write(c, rig.yID, "y20 c2");
        } else {
            rig.write(c, rig.yID, "y20 c2");
            rig.write(d, rig.xID, "x20 cword d2");
        }
        if (k.dSent)
            rig.pass(d);

        const auto deletes = [&](SyncDevice& deleter) {
            rig.deleteMain(deleter);
            rig.pass(deleter);
        };
        if (k.aFirst) {
            deletes(a);
            deletes(b);
        } else {
            deletes(b);
            if (k.aAfterAKeep)
                rig.pass(c);
            if (k.aAfterBoth) {
                rig.pass(d);
                rig.pass(c);
            }
            deletes(a);
        }
        rig.pass(c);
        rig.pass(d);
        rig.passAll();
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(std::string(1, char('A' + i)));
            EXPECT_FALSE(rig.at(i).source.journals.contains(rig.mainID));
            EXPECT_EQ(rig.keptWords(rig.at(i)), (std::multiset<std::string>{"x20 cword d2", "y20 c2"}));
        }
    }
}

// B deletes "Main" having seen C's "x20 cword"; A, which never had it, deletes too. Whichever record comes
// first, and when B's, held back while B is away, joins A's after C kept the day on A's record alone:
// the day B's trader saw, as C kept it unchanged, goes from the kept journal on every computer, as had
// B's record come first. A day C changed since it kept it holds words B never saw, and stays.
TEST(JournalSyncKeptAfterDeletionTest, ADeletersRecordJoinedAfterAKeepStillCounts) {
    struct Case {
        const char* name;
        bool bFirst;       // B's record reaches the store first
        bool changedSince; // C changes the kept day before B's record joins
    };
    const Case cases[] = {
        {"B's record first", true, false},
        {"B's record after C kept", false, false},
        {"B's record after C kept and changed the day", false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        KeepingComputers rig(3);
        SyncDevice& a = rig.at(0);
        SyncDevice& b = rig.at(1);
        SyncDevice& c = rig.at(2);
        rig.write(c, rig.xID, "x20 cword");
        rig.pass(c);
        rig.pass(b);
        ASSERT_EQ(rig.main(b).at(rig.dayID).items.at(0).body, "x20 cword");

        rig.deleteMain(b);
        if (k.bFirst)
            rig.pass(b);
        rig.deleteMain(a);
        rig.pass(a);
        rig.pass(c);
        if (!k.bFirst) {
            ASSERT_EQ(rig.keptWords(c), (std::multiset<std::string>{"x20 cword", "y20"}));
            if (k.changedSince) {
                JournalEntry& kept = c.source.journal(rig.keptID()).entries.at(rig.dayID);
                kept.items.at(1).body = "y20 c3";
                kept.updatedAt += std::chrono::seconds(60);
            }
        }
        rig.pass(b);
        rig.passAll();
        const std::multiset<std::string> expected =
            k.changedSince ? std::multiset<std::string>{"x20 cword", "y20 c3"} : std::multiset<std::string>{};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(1, char('A' + i)));
            EXPECT_FALSE(rig.at(i).source.journals.contains(rig.mainID));
            EXPECT_EQ(rig.keptWords(rig.at(i)), expected);
        }
    }
}

// B titles the day "B plan", C "C plan" and adds to y; A deletes "Main". B's and C's copies meet in the
// kept journal's day merge, which keeps both titles, on every computer.
TEST(JournalSyncKeptAfterDeletionTest, TwoKeepersTitlesOfADayBothStay) {
    KeepingComputers rig(3);
    SyncDevice& a = rig.at(0);
    SyncDevice& b = rig.at(1);
    SyncDevice& c = rig.at(2);
    rig.title(b, "B plan");
    rig.title(c, "C plan");
    rig.write(c, rig.yID, "y20 cword");
    rig.deleteMain(a);
    rig.pass(a);
    rig.pass(c);
    rig.pass(b);
    rig.passAll();
    const std::optional<std::string> title = rig.keptTitle(a);
    ASSERT_TRUE(title);
    EXPECT_TRUE(*title == "B plan / C plan" || *title == "C plan / B plan") << *title;
    for (SyncDevice* computer : {&a, &b, &c}) {
        EXPECT_EQ(rig.keptTitle(*computer), title);
        EXPECT_EQ(rig.keptWords(*computer), (std::multiset<std::string>{"x20", "y20 cword"}));
    }
    // Nothing lost that a record would have to tell.
    for (SyncDevice* computer : {&b, &c})
        EXPECT_TRUE(computer->store().loadIfReadable(rig.keptID()).value_or(JournalSyncState{}).pendingConflicts.empty());
}

TEST_F(JournalSyncDeletionTest, AFolderDeletedElsewhereTakesEveryRecordBelowItAlong) {
    syncDoomed(laptop);
    syncDoomed(desktop);
    const std::string root = JournalSyncLayout::journalRoot(doomedID);
    const auto recordsBelowRoot = [&] {
        int count = 0;
        for (const auto& [path, record] : desktop.state().remoteFiles)
            count += path.starts_with(root + "/");
        return count;
    };
    ASSERT_GT(recordsBelowRoot(), 0);
    deleteDoomed(laptop);
    laptop.sync();

    // The store reports the folder's deletion once, for the folder.
    const int deletes = desktop.backend.count(Call::deletePath);
    desktop.sync();
    ASSERT_EQ(desktop.engine->status(), Status::idle) << desktop.engine->lastError();
    EXPECT_EQ(recordsBelowRoot(), 0);
    EXPECT_EQ(desktop.backend.count(Call::deletePath), deletes) << "nothing left to delete again";
    EXPECT_EQ(desktop.engine->unackedRemoteDeletions(), std::vector<Uuid>{doomedID});
}

TEST_F(JournalSyncDeletionTest, FilesWrittenAfterTheDeletionAreRemovedUntilTheTombstoneGoes) {
    syncDoomed(laptop);
    deleteDoomed(laptop);
    laptop.sync();
    // A device that had not heard of the deletion writes into the folder.
    const std::string late = JournalSyncLayout::entryPath(doomedID, Uuid::generate());
    store.seedFile(late, "{}");
    laptop.sync();
    EXPECT_FALSE(store.hasFile(late));
    EXPECT_FALSE(laptop.state().remoteFiles.contains(late));

    // With the tombstone gone and the journal's manifest back, the deletion is forgotten.
    store.deletePath(tombstonePath());
    JournalSyncManifest manifest;
    manifest.journalID = doomedID;
    manifest.journalName = "Back";
    store.seedFile(JournalSyncLayout::manifestPath(doomedID), encodeManifest(manifest));
    laptop.sync();
    EXPECT_FALSE(laptop.engine->isJournalTombstoned(doomedID));
    ASSERT_EQ(laptop.engine->discoveredManifests().size(), 1u);
    EXPECT_EQ(laptop.engine->discoveredManifests()[0].journalName, "Back");
}

TEST_F(JournalSyncDeletionTest, ClearingForgetsEveryRecordOfTheJournal) {
    syncDoomed(laptop);
    deleteDoomed(laptop);
    laptop.engine->clearJournalTombstone(doomedID);
    EXPECT_EQ(laptop.engine->deviceState(), JournalDeviceSyncState{});
    EXPECT_EQ(laptop.store().loadDeviceState(), JournalDeviceSyncState{});
}

// A day deleted here after an upload of it went unrecorded: the file is this device's own, not
// another device's edit, and the deletion stands.
TEST(JournalSyncDeletedDayTest, AnUnrecordedUploadDoesNotBringTheDayBack) {
    FakeSyncBackend store;
    const Uuid journalID = Uuid::generate();
    SyncDevice device(store, journalID, "laptop");
    const JournalEntry synced = makeEntry(Uuid::generate(), {makeItem("BTC", "in step")});
    device.entries()[synced.id] = synced;
    device.sync();

    JournalEntry edited = synced;
    edited.items[0].body = "edited, reply lost";
    device.entries()[synced.id] = edited;
    const JournalEntry fresh = makeEntry(Uuid::generate(), {makeItem("ETH", "new, reply lost")});
    device.entries()[fresh.id] = fresh;
    for (const Uuid& id : {synced.id, fresh.id})
        device.backend.loseReplyOfNext(Call::upload, SyncBackendError::transport("reply lost"),
                                       id.toLowerString());
    device.sync();
    ASSERT_EQ(test::remoteEntry(store, device.entryPath(synced.id)), edited);
    ASSERT_EQ(test::remoteEntry(store, device.entryPath(fresh.id)), fresh);

    device.entries().clear();
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    EXPECT_TRUE(device.entries().empty());
    for (const Uuid& id : {synced.id, fresh.id}) {
        EXPECT_FALSE(store.hasFile(device.entryPath(id)));
        EXPECT_TRUE(store.hasFile(device.tombstonePath(id)));
    }
    EXPECT_TRUE(device.state().pendingConflicts.empty());
}

// Only the latest upload is this device's own: an earlier one found again is another device's
// edit, byte for byte the same, and as any edit it outranks the deletion.
TEST(JournalSyncDeletedDayTest, AnEarlierUploadFoundAgainBringsTheDayBack) {
    FakeSyncBackend store;
    const Uuid journalID = Uuid::generate();
    SyncDevice device(store, journalID, "laptop");
    const JournalEntry earlier = makeEntry(Uuid::generate(), {makeItem("BTC", "earlier")}, 100);
    device.entries()[earlier.id] = earlier;
    device.sync();
    JournalEntry latest = earlier;
    latest.items[0].body = "latest";
    latest.updatedAt += std::chrono::seconds(60);
    device.entries()[earlier.id] = latest;
    device.sync();

    store.seedFile(device.entryPath(earlier.id), test::bytesOf(earlier));
    device.entries().clear();
    device.sync();
    EXPECT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    EXPECT_EQ(device.entries().at(earlier.id), earlier);
    EXPECT_FALSE(store.hasFile(device.tombstonePath(earlier.id)));
    ASSERT_EQ(device.state().pendingConflicts.size(), 1u);
    EXPECT_EQ(device.state().pendingConflicts[0].summary, "deletion overridden by remote edit");
}

// Tombstone collection, with a clock that can be moved.
class JournalSyncCollectionTest : public ::testing::Test {
  protected:
    FakeSyncBackend store;
    Uuid journalID = Uuid::generate();
    SyncDevice device{store, journalID, "laptop"};
    TimePoint clock = test::at(1800000000);

    void SetUp() override {
        store.clock = [this] { return clock; };
        device.engine->setClock([this] { return clock; });
    }
    // A file the store took at `at`.
    void seedAt(TimePoint at, const std::string& path, std::string_view data) {
        const TimePoint now = std::exchange(clock, at);
        store.seedFile(path, data);
        clock = now;
    }
    std::string markerPath(const Uuid& entryID) {
        return asciiLower(JournalSyncLayout::settlementPath(journalID, entryID, clock, Uuid::generate()));
    }
};

TEST_F(JournalSyncCollectionTest, EntryTombstonesGoStrictlyAfterThirtyDays) {
    const Uuid kept = Uuid::generate();    // exactly 30 days old
    const Uuid cleared = Uuid::generate(); // a second older, still synced locally once
    const Uuid dropped = Uuid::generate(); // a second older, nothing else known
    JournalSyncState written;
    for (const Uuid& id : {kept, cleared, dropped}) {
        const std::int64_t age = id == kept ? thirtyDays : thirtyDays + 1;
        const TimePoint deletedAt = clock - std::chrono::seconds(age);
        const std::string path = device.tombstonePath(id);
        seedAt(deletedAt, path, encodeTombstone({2, id, deletedAt, "desktop"}));
        written.entries[id].tombstoneRev = store.download(path).rev;
        written.entries[id].tombstoneDeletedAt = deletedAt;
    }
    // Revived here before the tombstone aged: pushed again, and only its tombstone fields go.
    const JournalEntry revived = makeEntry(cleared, {makeItem("BTC", "revived")});
    device.entries()[cleared] = revived;
    device.writeState(written);
    device.sync();
    ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    EXPECT_EQ(device.backend.count(Call::download), 0) << "ages come from the state alone";

    EXPECT_TRUE(store.hasFile(device.tombstonePath(kept)));
    EXPECT_TRUE(device.state().entries.at(kept).tombstoneDeletedAt);
    EXPECT_FALSE(store.hasFile(device.tombstonePath(cleared)));
    EXPECT_FALSE(device.state().entries.at(cleared).tombstoneRev);
    EXPECT_FALSE(device.state().entries.at(cleared).tombstoneDeletedAt);
    EXPECT_EQ(device.state().entries.at(cleared).localHash, test::hashOf(revived));
    EXPECT_FALSE(store.hasFile(device.tombstonePath(dropped)));
    EXPECT_FALSE(device.state().entries.contains(dropped));
}

// A tombstone taken away elsewhere leaves its date on a day that is in step here: the date still ages
// out, in the first pass after a start as in any other.
TEST_F(JournalSyncCollectionTest, AnAgedTombstoneDateOnADayInStepGoesToo) {
    const JournalEntry day = makeEntry(Uuid::generate(), {makeItem("BTC", "kept")});
    device.entries()[day.id] = day;
    device.sync();
    device.sync();
    ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    JournalSyncState written = device.state();
    written.entries.at(day.id).tombstoneRev = "gone";
    written.entries.at(day.id).tombstoneDeletedAt = clock - std::chrono::seconds(thirtyDays);
    device.writeState(written);

    for (const std::int64_t later : {0, 1}) {
        clock += std::chrono::seconds(later);
        device.restart();
        device.engine->setClock([this] { return clock; });
        const auto uploads = device.backend.count(Call::upload);
        device.sync();
        ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
        EXPECT_EQ(device.backend.count(Call::upload), uploads) << "the day is in step";
        EXPECT_EQ(device.state().entries.at(day.id).tombstoneDeletedAt.has_value(), later == 0);
        EXPECT_EQ(device.state().entries.at(day.id).tombstoneRev.has_value(), later == 0);
        EXPECT_EQ(device.state().entries.at(day.id).localHash, test::hashOf(day));
    }
}

TEST_F(JournalSyncCollectionTest, OldMarkersAndJournalTombstonesOfAnyJournalGo) {
    const Uuid entryID = Uuid::generate();
    const std::string oldMarker = markerPath(entryID);
    const std::string newMarker = markerPath(entryID);
    const std::string badMarker = markerPath(entryID);
    const TimePoint old = clock - std::chrono::seconds(thirtyDays + 1);
    seedAt(old, oldMarker, encodeSettlementMarker({entryID, "h", "desktop", old}));
    store.seedFile(newMarker, encodeSettlementMarker({entryID, "h", "desktop", clock}));
    store.seedFile(badMarker, "not a marker");
    const Uuid otherA = Uuid::generate();
    const Uuid otherB = Uuid::generate();
    const std::string oldTombstone = JournalSyncLayout::journalTombstonePath(otherA);
    const std::string newTombstone = JournalSyncLayout::journalTombstonePath(otherB);
    seedAt(old, oldTombstone, encodeJournalDeletionTombstone({1, otherA, old, "desktop"}));
    store.seedFile(newTombstone, encodeJournalDeletionTombstone({1, otherB, clock, "desktop"}));

    device.sync();
    ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    EXPECT_FALSE(store.hasFile(oldMarker));
    EXPECT_TRUE(store.hasFile(newMarker));
    EXPECT_TRUE(store.hasFile(badMarker));
    EXPECT_TRUE(device.state().remoteFiles.contains(badMarker));
    EXPECT_FALSE(store.hasFile(oldTombstone));
    EXPECT_TRUE(store.hasFile(newTombstone));
    // Collected tombstones stay handled on this device.
    EXPECT_TRUE(device.engine->isJournalTombstoned(otherA));
}

// Three computers over one store whose own clock stamps what it takes; each computer's clock may run a
// month off the store's. The deleter's record, and a day's tombstone, must reach the third computer.
struct ClockCase {
    const char* name;
    std::chrono::days deleterOff;
    std::chrono::days collectorOff;
    std::chrono::days passing; // on the store's clock, between the deletion and the collector's pass
    bool collected;
};

void PrintTo(const ClockCase& c, std::ostream* out) {
    *out << c.name;
}

const ClockCase clockCases[] = {
    {"collector a month ahead leaves a fresh record", std::chrono::days(0), std::chrono::days(31),
     std::chrono::days(0), false},
    {"deleter a month behind leaves a fresh record", std::chrono::days(-31), std::chrono::days(0),
     std::chrono::days(0), false},
    {"a month-old record goes, by a collector on time", std::chrono::days(0), std::chrono::days(0),
     std::chrono::days(31), true},
    {"a month-old record goes, by a collector a month behind", std::chrono::days(0), std::chrono::days(-31),
     std::chrono::days(31), true},
    {"a month-old record goes, written by a deleter a month ahead", std::chrono::days(31), std::chrono::days(0),
     std::chrono::days(31), true},
};

// Computers whose clocks stand off the store's by the days given; each pass comes three minutes later
// on the store's clock and ends idle.
template <class Case>
class OnTheStoresClock : public ::testing::TestWithParam<Case> {
  protected:
    void setClocks(std::initializer_list<std::pair<SyncDevice*, std::chrono::days>> offsets) {
        store.clock = [this] { return storeClock; };
        for (auto [device, off] : offsets)
            device->engine->setClock([this, off = off] { return storeClock + off; });
    }
    void pass(SyncDevice& device) {
        storeClock += std::chrono::minutes(3);
        device.sync();
        ASSERT_EQ(device.engine->status(), Status::idle) << device.engine->lastError();
    }
    // The deleter and the keeper hold the doomed journal, one day in it, in step; a third computer
    // passes; then the deleter deletes the journal and passes.
    void deleteAJournalHeldInStep(SyncDevice& deleter, SyncDevice& keeper, SyncDevice& third,
                                  const Uuid& journalID, const Uuid& doomedID) {
        const Uuid dayID = Uuid::generate();
        for (SyncDevice* device : {&deleter, &keeper}) {
            device->source.addJournal(doomedID, "Main").entries[dayID] =
                makeEntry(dayID, {makeItem("BTC", "gone")});
            device->source.activeJournal = doomedID;
            pass(*device);
            device->source.activeJournal = journalID;
            pass(*device);
        }
        pass(third);
        deleter.source.journals.erase(doomedID);
        deleter.engine->queueJournalDeletion(doomedID);
        pass(deleter);
    }

    FakeSyncBackend store;
    TimePoint storeClock = test::at(1800000000);
};

class StoreClockAgeTest : public OnTheStoresClock<ClockCase> {
  protected:
    void SetUp() override {
        const ClockCase& c = GetParam();
        setClocks({{&deleter, c.deleterOff}, {&collector, c.collectorOff}, {&keeper, std::chrono::days(0)}});
    }

    Uuid journalID = Uuid::generate();
    SyncDevice deleter{store, journalID, "deleter"};
    SyncDevice collector{store, journalID, "collector"};
    SyncDevice keeper{store, journalID, "keeper"};
};

TEST_P(StoreClockAgeTest, AJournalDeletionRecordAgesOnTheStoresClock) {
    const ClockCase& c = GetParam();
    const Uuid doomedID = Uuid::generate();
    deleteAJournalHeldInStep(deleter, keeper, collector, journalID, doomedID);
    ASSERT_TRUE(test::pathsUnder(store, JournalSyncLayout::journalRoot(doomedID) + "/").empty());

    storeClock += c.passing;
    pass(collector);
    EXPECT_EQ(store.hasFile(JournalSyncLayout::journalTombstonePath(doomedID)), !c.collected);
    if (c.collected)
        return;
    // The keeper, online all along, still learns of the deletion and writes nothing of the journal back.
    pass(keeper);
    EXPECT_TRUE(keeper.engine->isJournalTombstoned(doomedID));
    EXPECT_TRUE(test::pathsUnder(store, JournalSyncLayout::journalRoot(doomedID) + "/").empty());
}

TEST_P(StoreClockAgeTest, ADaysTombstoneAgesOnTheStoresClock) {
    const ClockCase& c = GetParam();
    const JournalEntry day = makeEntry(Uuid::generate(), {makeItem("BTC", "gone")});
    deleter.entries()[day.id] = day;
    pass(deleter);
    for (SyncDevice* device : {&keeper, &collector})
        pass(*device);
    ASSERT_EQ(keeper.entries().count(day.id), 1u);
    deleter.entries().erase(day.id);
    pass(deleter);
    ASSERT_TRUE(store.hasFile(deleter.tombstonePath(day.id)));

    storeClock += c.passing;
    pass(collector);
    EXPECT_EQ(store.hasFile(deleter.tombstonePath(day.id)), !c.collected);
    if (c.collected)
        return;
    // The keeper, holding the day in step, deletes it rather than writing it again.
    pass(keeper);
    pass(collector);
    for (SyncDevice* device : {&deleter, &collector, &keeper})
        EXPECT_FALSE(device->entries().contains(day.id));
    EXPECT_FALSE(store.hasFile(deleter.entryPath(day.id)));
}

INSTANTIATE_TEST_SUITE_P(Table, StoreClockAgeTest, ::testing::ValuesIn(clockCases));

// What a listing's reply tells of the store's time, read as the Dropbox backend reads it.
struct ToldTimeCase {
    const char* name;
    // strftime's form of the reply's Date header; nullptr: none, "": one that tells nothing.
    const char* date;
    bool stamps;           // the listed files carry the times the store took them
    int undatedListings;   // listings before the first to tell the Date
    bool timeKnown;        // a month later on the store's clock, the records go
};

void PrintTo(const ToldTimeCase& c, std::ostream* out) {
    *out << c.name;
}

const ToldTimeCase toldTimeCases[] = {
    {"IMF-fixdate", "%a, %d %b %Y %H:%M:%S GMT", false, 0, true},
    {"RFC 850", "%A, %d-%b-%y %H:%M:%S GMT", false, 0, true},
    {"asctime", "%a %b %e %H:%M:%S %Y", false, 0, true},
    {"no Date, the files' times", nullptr, true, 0, true},
    {"an unreadable Date, the files' times", "", true, 0, true},
    {"the Date told only by a later listing", "%a, %d %b %Y %H:%M:%S GMT", false, 12, true},
    {"no time told at all", nullptr, false, 0, false},
};

class ToldTimeBackend : public JournalSyncBackend {
  public:
    ToldTimeBackend(FakeSyncBackend& inner, const ToldTimeCase& told) : inner_(inner), told_(told) {}

    bool isAuthorized() const override { return true; }
    std::optional<std::string> accountEmail() const override { return inner_.accountEmail(); }
    std::string authorize() override { return inner_.authorize(); }
    void signOut() override {}
    RemoteChangeList listChanges(const std::optional<std::string>& cursor) override {
        RemoteChangeList list = inner_.listChanges(cursor);
        list.storeTime.reset();
        if (told_.date && listings_++ >= told_.undatedListings) {
            const std::time_t seconds = std::chrono::system_clock::to_time_t(
                std::chrono::time_point_cast<std::chrono::system_clock::duration>(inner_.clock()));
            std::tm parts{};
            gmtime_r(&seconds, &parts);
            char header[64] = "Someday";
            if (*told_.date)
                std::strftime(header, sizeof header, told_.date, &parts);
            list.storeTime = DropboxReplies::parseHttpDate(header);
        }
        if (!told_.stamps)
            for (RemoteFileMeta& change : list.changes)
                change.storedAt.reset();
        return list;
    }
    RemoteFileData download(const std::string& path) override { return inner_.download(path); }
    std::string upload(const std::string& path, std::string_view data,
                       const std::optional<std::string>& parentRev) override {
        return inner_.upload(path, data, parentRev);
    }
    void deletePath(const std::string& path) override { inner_.deletePath(path); }

  private:
    FakeSyncBackend& inner_;
    const ToldTimeCase& told_;
    int listings_ = 0;
};

// A deleter's clock runs a month behind the store's, another computer's a month ahead; the store tells its
// time as the case says. Nothing that computer does takes the deletion back, and nothing is written again
// and again; once a month has passed on the store's clock, the records go where its time is known.
class ToldTimeTest : public OnTheStoresClock<ToldTimeCase> {
  protected:
    void SetUp() override {
        setClocks({{&deleter, std::chrono::days(-31)},
                   {&ahead, std::chrono::days(31)},
                   {&keeper, std::chrono::days(0)}});
    }
    // Every computer passes, the one a month ahead the most, and again: nothing more is written.
    void passesWriteNothingMore(const std::vector<SyncDevice*>& devices) {
        for (int round = 0; round < 2; ++round)
            for (SyncDevice* device : devices)
                for (int again = 0; again < 3; ++again)
                    pass(*device);
        const std::int32_t uploads = store.uploadCount;
        for (SyncDevice* device : devices)
            pass(*device);
        EXPECT_EQ(store.uploadCount, uploads) << "written again and again";
    }

    ToldTimeBackend told{store, GetParam()};
    Uuid journalID = Uuid::generate();
    SyncDevice deleter{told, journalID, "deleter"};
    SyncDevice ahead{told, journalID, "ahead"};
    SyncDevice keeper{told, journalID, "keeper"};
};

TEST_P(ToldTimeTest, AJournalDeletedStaysDeleted) {
    const Uuid doomedID = Uuid::generate();
    deleteAJournalHeldInStep(deleter, keeper, ahead, journalID, doomedID);
    const std::string record = JournalSyncLayout::journalTombstonePath(doomedID);
    ASSERT_TRUE(store.hasFile(record));

    // The keeper, offline meanwhile, comes back holding the journal in step: it learns of the deletion.
    for (int again = 0; again < 4; ++again)
        pass(ahead);
    EXPECT_TRUE(store.hasFile(record));
    pass(keeper);
    EXPECT_TRUE(keeper.engine->isJournalTombstoned(doomedID));
    EXPECT_TRUE(test::pathsUnder(store, JournalSyncLayout::journalRoot(doomedID) + "/").empty());
    passesWriteNothingMore({&ahead, &keeper, &deleter});
    EXPECT_TRUE(store.hasFile(record));

    storeClock += std::chrono::days(31);
    pass(ahead);
    pass(ahead);
    EXPECT_EQ(store.hasFile(record), !GetParam().timeKnown);
}

TEST_P(ToldTimeTest, ADayDeletedStaysDeleted) {
    const JournalEntry day = makeEntry(Uuid::generate(), {makeItem("BTC", "gone")});
    deleter.entries()[day.id] = day;
    pass(deleter);
    pass(keeper);
    pass(ahead);
    ASSERT_EQ(keeper.entries().count(day.id), 1u);
    deleter.entries().erase(day.id);
    pass(deleter);
    ASSERT_TRUE(store.hasFile(deleter.tombstonePath(day.id)));

    // The computer a month ahead passes often before the keeper, which holds the day in step, comes back.
    for (int again = 0; again < 4; ++again)
        pass(ahead);
    EXPECT_TRUE(store.hasFile(deleter.tombstonePath(day.id)));
    pass(keeper);
    passesWriteNothingMore({&ahead, &keeper, &deleter});
    for (SyncDevice* device : {&deleter, &ahead, &keeper})
        EXPECT_FALSE(device->entries().contains(day.id));
    EXPECT_FALSE(store.hasFile(deleter.entryPath(day.id)));
    EXPECT_TRUE(store.hasFile(deleter.tombstonePath(day.id)));

    storeClock += std::chrono::days(31);
    pass(ahead);
    pass(ahead);
    EXPECT_EQ(store.hasFile(deleter.tombstonePath(day.id)), !GetParam().timeKnown);
    for (SyncDevice* device : {&deleter, &ahead, &keeper})
        EXPECT_FALSE(device->entries().contains(day.id));
}

INSTANTIATE_TEST_SUITE_P(Table, ToldTimeTest, ::testing::ValuesIn(toldTimeCases));

} // namespace
} // namespace norvel

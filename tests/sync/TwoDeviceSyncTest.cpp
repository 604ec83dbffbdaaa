// Two devices, each with its own journal copy, state files and engine, sharing one store.
#include "SyncEngineTestRig.h"

#include "core/JournalFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include <filesystem>
#include <functional>
#include <set>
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
    // A new day of the laptop's, not synced yet.
    void newDay(std::vector<JournalItem> items) {
        id = Uuid::generate();
        laptop.entries()[id] = makeEntry(id, std::move(items), 100);
    }
    // The trader types on after an item's words, some seconds after the day's last edit.
    void addWords(SyncDevice& device, std::size_t item, const std::string& words, std::int64_t later = 60) {
        on(device).items[item].body += words;
        touch(on(device), later);
    }
    static void loseNextUploadReply(SyncDevice& device) {
        device.backend.loseReplyOfNext(Call::upload, SyncBackendError::transport("reply lost"), "/entries/");
    }
    static void failNextUpload(SyncDevice& device) {
        device.backend.failNext(Call::upload, SyncBackendError::transport("offline"), "/entries/");
    }
    static void syncOverLaggingListing(SyncDevice& device) {
        device.interleave.listingLags = true;
        device.sync();
        device.interleave.listingLags = false;
    }
    // The temporary file's place taken, the laptop's state file cannot be written.
    void setLaptopStateWritable(bool writable) {
        const std::filesystem::path blocker = laptop.store().stateURL(journalID).string() + ".tmp";
        if (writable)
            std::filesystem::remove(blocker);
        else
            std::filesystem::create_directories(blocker);
    }
    // What the steps said on standard error, kept out of the test's output.
    static std::string stderrOf(const std::function<void()>& steps) {
        testing::internal::CaptureStderr();
        steps();
        return testing::internal::GetCapturedStderr();
    }
    // The laptop's pass cannot write its state, and the program is killed after it.
    void laptopPassThenKill() {
        setLaptopStateWritable(false);
        stderrOf([&] { laptop.sync(); });
        setLaptopStateWritable(true);
        laptop.restart();
    }
    void expectNoConflicts() {
        EXPECT_TRUE(laptop.state().pendingConflicts.empty());
        EXPECT_TRUE(desktop.state().pendingConflicts.empty());
    }
    // The day is gone from both devices and the store, and the laptop, which deleted it, was not asked
    // about it.
    void expectDeletedFromBoth() {
        expectConverged();
        EXPECT_FALSE(laptop.entries().contains(id));
        EXPECT_FALSE(desktop.entries().contains(id));
        EXPECT_TRUE(laptop.state().pendingConflicts.empty());
    }
    // The same, and the desktop was not asked either.
    void expectDeletedEverywhere() {
        expectDeletedFromBoth();
        EXPECT_TRUE(desktop.state().pendingConflicts.empty());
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

// The laptop's edit meets the desktop's change of the day: the laptop sends their merge, and while its pass
// applies it, its trader edits the day again and deletes it. The merge never reached the day, so no record
// tells the file in the store for the laptop's own: the next pass judges it by its words. Where the desktop
// only removed an item, the laptop's trader saw every word the merge holds, and the deletion stands. Where
// the desktop typed an item, its words, which the laptop's trader never saw, bring the day back.
TEST_F(TwoDeviceSyncTest, ADayDeletedWhileItsMergeIsAppliedStaysDeletedUnlessTheMergeHoldsUnseenWords) {
    for (const bool desktopTypes : {false, true}) {
        SCOPED_TRACE(desktopTypes ? "the desktop typed an item" : "the desktop removed an item");
        const Uuid day = Uuid::generate();
        laptop.entries()[day] = makeEntry(day, {makeItem("BTC", "plan"), makeItem("ETH", "maybe")});
        passBoth();
        JournalEntry& theirs = desktop.entries().at(day);
        if (desktopTypes)
            theirs.items.push_back(makeItem("SOL", "the desktop's words"));
        else
            theirs.items.pop_back();
        touch(theirs, 60);
        desktop.sync();

        JournalEntry& mine = laptop.entries().at(day);
        mine.items[0].body = "plan, moved";
        touch(mine, 120);
        laptop.source.beforeApply = [&] {
            laptop.source.beforeApply = nullptr;
            laptop.entries().at(day).items[0].body = "plan, moved again";
            laptop.source.deleteEntry(journalID, day);
        };
        laptop.sync();
        ASSERT_FALSE(laptop.entries().contains(day));
        ASSERT_TRUE(store.hasFile(laptop.entryPath(day)));

        laptop.sync();
        desktop.sync();
        laptop.sync();
        ASSERT_EQ(laptop.engine->status(), Status::idle) << laptop.engine->lastError();
        for (SyncDevice* device : {&laptop, &desktop}) {
            SCOPED_TRACE(device == &laptop ? "laptop" : "desktop");
            EXPECT_EQ(device->entries().contains(day), desktopTypes);
            if (desktopTypes) {
                EXPECT_EQ(device->entries().at(day).items.back().body, "the desktop's words");
            }
        }
        EXPECT_EQ(store.hasFile(laptop.entryPath(day)), desktopTypes);
        EXPECT_EQ(store.hasFile(laptop.tombstonePath(day)), !desktopTypes);
    }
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

    // The same item: the newer edit wins, and the other stays right after it, besides the
    // conflict record and archive.
    on(laptop).items[0].body = "laptop, older";
    touch(on(laptop), 100);
    on(desktop).items[0].body = "desktop, newer";
    touch(on(desktop), 200);
    laptop.sync();
    desktop.sync();
    expectConverged();
    EXPECT_EQ(on(laptop).items[0].body, "desktop, newer");
    EXPECT_EQ(on(laptop).items[1].body, "laptop, older");
    EXPECT_EQ(on(laptop).items.size(), 4u);
    ASSERT_EQ(desktop.state().pendingConflicts.size(), 1u);
    EXPECT_EQ(desktop.state().pendingConflicts[0].localEntry->items[0].body, "desktop, newer");
    EXPECT_EQ(desktop.state().pendingConflicts[0].remoteEntry->items[0].body, "laptop, older");
    EXPECT_EQ(test::pathsUnder(store, JournalSyncLayout::journalRoot(journalID) + "/conflicts/").size(), 1u);
}

// Both devices and the store hold the day as one text (the clock in memory runs finer than the files).
void expectOneDay(FakeSyncBackend& store, SyncDevice& a, SyncDevice& b, const Uuid& id) {
    const std::string there = JournalSyncEncoding::encode(a.entries().at(id));
    EXPECT_EQ(there, JournalSyncEncoding::encode(b.entries().at(id)));
    EXPECT_EQ(there, JournalSyncEncoding::encode(*test::remoteEntry(store, a.entryPath(id))));
}

// Every word either device holds, by item content (a kept version has an id of its own).
std::multiset<std::string> wordsOf(const JournalEntry& entry) {
    std::multiset<std::string> words;
    for (const JournalItem& item : entry.items)
        words.insert(item.tag + "|" + item.body);
    return words;
}

// Day D holds X and Y on both devices. The desktop types into X, then the laptop into Y, edits a
// moment apart; then they pass in turn. Neither item was changed by both, so neither may lose.
TEST_F(TwoDeviceSyncTest, EditsOfDifferentItemsOfOneDayBothSurvive) {
    struct Case {
        const char* name;
        std::chrono::milliseconds apart;
        bool laptopTypesFirst;
    };
    const Case cases[] = {
        {"desktop first, same instant", std::chrono::milliseconds(0), false},
        {"desktop first, half a second apart", std::chrono::milliseconds(500), false},
        {"desktop first, two seconds apart", std::chrono::milliseconds(2000), false},
        {"laptop first, same instant", std::chrono::milliseconds(0), true},
        {"laptop first, half a second apart", std::chrono::milliseconds(500), true},
        {"laptop first, two seconds apart", std::chrono::milliseconds(2000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        id = Uuid::generate();
        const JournalItem x = makeItem("BTC", "x");
        const JournalItem y = makeItem("ETH", "y");
        laptop.entries()[id] = makeEntry(id, {x, y}, 100);
        passBoth();

        const TimePoint typed = on(laptop).updatedAt + std::chrono::seconds(60) + std::chrono::milliseconds(300);
        SyncDevice& first = c.laptopTypesFirst ? laptop : desktop;
        SyncDevice& second = c.laptopTypesFirst ? desktop : laptop;
        on(first).items[c.laptopTypesFirst ? 1 : 0].body += " first words";
        on(first).updatedAt = typed;
        on(second).items[c.laptopTypesFirst ? 0 : 1].body += " second words";
        on(second).updatedAt = typed + c.apart;

        // The laptop, then the desktop, then each again.
        for (int round = 0; round < 2; ++round) {
            laptop.sync();
            desktop.sync();
        }
        expectOneDay(store, laptop, desktop, id);
        for (SyncDevice* device : {&laptop, &desktop}) {
            const std::multiset<std::string> words = wordsOf(on(*device));
            EXPECT_EQ(words, (std::multiset<std::string>{"BTC|x " + std::string(c.laptopTypesFirst ? "second" : "first") + " words",
                                                         "ETH|y " + std::string(c.laptopTypesFirst ? "first" : "second") + " words"}));
        }
        EXPECT_TRUE(laptop.state().pendingConflicts.empty());
        EXPECT_TRUE(desktop.state().pendingConflicts.empty());
    }
}

// Both change the same item: both versions stay in the day, once each, on both devices, however
// often they pass and in whatever order.
TEST_F(TwoDeviceSyncTest, BothVersionsOfAnItemBothChangedStayInTheDayOnce) {
    for (const bool laptopFirst : {true, false}) {
        for (const auto apart : {std::chrono::milliseconds(0), std::chrono::milliseconds(2000)}) {
            SCOPED_TRACE(std::string(laptopFirst ? "laptop" : "desktop") + " passes first, " +
                         std::to_string(apart.count()) + " ms apart");
            id = Uuid::generate();
            laptop.entries()[id] = makeEntry(id, {makeItem("BTC", "plan"), makeItem("ETH", "other")}, 100);
            passBoth();
            const TimePoint typed = on(laptop).updatedAt + std::chrono::seconds(60);
            on(laptop).items[0].body = "plan, laptop's words";
            on(laptop).updatedAt = typed;
            on(desktop).items[0].body = "plan, desktop's words";
            on(desktop).updatedAt = typed + apart;

            SyncDevice& first = laptopFirst ? laptop : desktop;
            SyncDevice& second = laptopFirst ? desktop : laptop;
            for (int round = 0; round < 3; ++round) {
                first.sync();
                second.sync();
            }
            expectOneDay(store, laptop, desktop, id);
            const std::multiset<std::string> expected{"BTC|plan, laptop's words", "BTC|plan, desktop's words",
                                                      "ETH|other"};
            EXPECT_EQ(wordsOf(on(laptop)), expected);
            EXPECT_EQ(wordsOf(on(desktop)), expected);
            // The winner keeps the item's id; the other version follows it.
            EXPECT_EQ(on(laptop).items[1].id, JournalEntryMerge::keptVersionID(
                                                  makeItem("BTC", on(laptop).items[1].body, on(laptop).items[0].id)));
        }
    }
}

// Both change one item and the laptop's words win: the desktop keeps its own beside them, and the
// laptop adopts that day. The trader removes the kept words on the desktop within the second of the
// laptop's edit, which leaves the day byte for byte the laptop's earlier upload; the laptop, typing
// elsewhere in the day, meets that day on the store. It is not the laptop's upload coming back:
// the removal stays, on both devices, with the laptop's later words.
TEST_F(TwoDeviceSyncTest, ARemovalThatRestoresTheOtherDevicesEarlierUploadStays) {
    struct Case {
        const char* name;
        bool laptopListsBeforeTheRemoval; // its upload then meets the removal as a refusal
    };
    for (const Case c : {Case{"listing after the removal", false}, Case{"listing before the removal", true}}) {
        SCOPED_TRACE(c.name);
        id = Uuid::generate();
        laptop.entries()[id] = makeEntry(id, {makeItem("BTC", "plan"), makeItem("ETH", "other")}, 100);
        passBoth();
        const TimePoint second = on(laptop).updatedAt + std::chrono::seconds(60);
        on(desktop).items[0].body = "plan, desktop's words";
        on(desktop).updatedAt = second - std::chrono::milliseconds(800);
        on(laptop).items[0].body = "plan, laptop's words";
        on(laptop).updatedAt = second + std::chrono::milliseconds(100);
        laptop.sync();
        const JournalEntry laptopsUpload = *test::remoteEntry(store, laptop.entryPath(id));
        desktop.sync();
        laptop.sync();
        ASSERT_EQ(on(laptop), on(desktop));
        ASSERT_EQ(wordsOf(on(desktop)), (std::multiset<std::string>{"BTC|plan, laptop's words",
                                                                     "BTC|plan, desktop's words", "ETH|other"}));

        std::erase_if(on(desktop).items, [](const JournalItem& item) { return item.body == "plan, desktop's words"; });
        on(desktop).updatedAt = second + std::chrono::milliseconds(700);
        ASSERT_EQ(test::bytesOf(on(desktop)), test::bytesOf(laptopsUpload));
        on(laptop).items[2].body = "other, then the laptop";
        on(laptop).updatedAt = second + std::chrono::seconds(30);
        if (c.laptopListsBeforeTheRemoval) {
            laptop.interleave.afterListing = [&] { desktop.sync(); };
            laptop.sync();
        } else {
            desktop.sync();
            laptop.sync();
        }
        for (int round = 0; round < 2; ++round)
            passBoth();
        expectOneDay(store, laptop, desktop, id);
        const std::multiset<std::string> expected{"BTC|plan, laptop's words", "ETH|other, then the laptop"};
        EXPECT_EQ(wordsOf(on(laptop)), expected);
        EXPECT_EQ(wordsOf(on(desktop)), expected);
    }
}

// A state file written before the parts of the agreed version were kept: a day both devices changed
// is merged by the newer edit, and what lost still stays in the day; after that pass the devices
// know the agreed version again, and the next edits of different items merge without a loser.
TEST_F(TwoDeviceSyncTest, AnOlderStateFileLosesNoWordsEither) {
    laptop.entries()[id] = makeEntry(id, {makeItem("BTC", "x"), makeItem("ETH", "y")}, 100);
    passBoth();
    for (SyncDevice* device : {&laptop, &desktop}) {
        JournalSyncState state = device->store().load(journalID);
        for (auto& [entryID, record] : state.entries)
            record.agreedParts.reset();
        device->writeState(state);
        device->restart();
    }
    // Made before the first pass of the new engine: it cannot learn the agreed version.
    on(desktop).items[0].body = "x, desktop's words";
    touch(on(desktop), 60);
    on(laptop).items[1].body = "y, laptop's words";
    touch(on(laptop), 61);
    laptop.sync();
    desktop.sync();
    laptop.sync();
    expectConverged();
    std::multiset<std::string> words = wordsOf(on(laptop));
    EXPECT_TRUE(words.contains("BTC|x, desktop's words"));
    EXPECT_TRUE(words.contains("ETH|y, laptop's words"));

    const auto itemWith = [&](SyncDevice& device, const std::string& body) -> JournalItem& {
        for (JournalItem& item : on(device).items)
            if (item.body == body)
                return item;
        throw std::out_of_range(body);
    };
    itemWith(desktop, "y, laptop's words").body = "y, then the desktop";
    touch(on(desktop), 200);
    itemWith(laptop, "x, desktop's words").body = "x, then the laptop";
    touch(on(laptop), 201);
    const std::size_t conflicts = desktop.state().pendingConflicts.size() + laptop.state().pendingConflicts.size();
    desktop.sync();
    laptop.sync();
    desktop.sync();
    expectConverged();
    words.erase(words.find("BTC|x, desktop's words"));
    words.erase(words.find("ETH|y, laptop's words"));
    words.insert({"BTC|x, then the laptop", "ETH|y, then the desktop"});
    EXPECT_EQ(wordsOf(on(laptop)), words);
    EXPECT_EQ(desktop.state().pendingConflicts.size() + laptop.state().pendingConflicts.size(), conflicts);
}

// A device whose state file refuses the write reports the pass as failed and keeps what the pass
// did, to write it at a later pass; nothing is lost or sent twice for it.
TEST_F(TwoDeviceSyncTest, AStateFileThatCannotBeWrittenFailsThePass) {
    laptop.entries()[id] = makeEntry(id, {makeItem("BTC", "saved state")}, 100);
    passBoth();
    // Once more: the listing replaces the hashes this device noted for its uploads with the store's.
    passBoth();
    const JournalSyncState saved = laptop.store().load(journalID);
    ASSERT_FALSE(saved.entries.empty());

    // The temporary file's place is taken: the write cannot even start. A pass that changes
    // nothing but its own time writes nothing, after a start too, and so does not fail.
    const std::filesystem::path blocker = laptop.store().stateURL(journalID).string() + ".tmp";
    std::filesystem::create_directories(blocker);
    laptop.sync();
    EXPECT_EQ(laptop.engine->status(), Status::idle) << laptop.engine->lastError();
    laptop.restart();
    laptop.sync();
    EXPECT_EQ(laptop.engine->status(), Status::idle) << laptop.engine->lastError();
    EXPECT_EQ(laptop.store().load(journalID), saved);

    on(laptop).items[0].body = "edited while the state cannot be saved";
    touch(on(laptop), 60);
    const std::optional<TimePoint> lastSync = laptop.engine->lastSyncAt();
    testing::internal::CaptureStderr();
    laptop.sync();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Norvel sync state save failed\n"), std::string::npos) << said;
    EXPECT_EQ(laptop.engine->status(), Status::error);
    EXPECT_EQ(laptop.engine->lastError(), "Norvel sync state save failed");
    EXPECT_EQ(laptop.store().load(journalID), saved);
    EXPECT_EQ(laptop.state().entries.at(id).remoteRev, store.download(laptop.entryPath(id)).rev);
    EXPECT_EQ(laptop.engine->lastSyncAt(), lastSync);

    std::filesystem::remove(blocker);
    desktop.sync();
    const int uploads = laptop.backend.count(Call::upload);
    laptop.sync();
    ASSERT_EQ(laptop.engine->status(), Status::idle) << laptop.engine->lastError();
    EXPECT_EQ(laptop.backend.count(Call::upload), uploads);
    EXPECT_EQ(laptop.store().load(journalID).entries.at(id), laptop.state().entries.at(id));
    expectConverged();
    EXPECT_EQ(on(desktop).items[0].body, "edited while the state cannot be saved");
    EXPECT_EQ(on(desktop).items.size(), 1u);
    EXPECT_TRUE(laptop.state().pendingConflicts.empty());

    // A state held only in memory is written before another journal's takes its place.
    std::filesystem::create_directories(blocker);
    on(laptop).items[0].body = "edited before another journal is synced";
    touch(on(laptop), 60);
    testing::internal::CaptureStderr();
    laptop.sync();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(laptop.engine->status(), Status::error);
    const EntrySyncState held = laptop.state().entries.at(id);
    ASSERT_NE(laptop.store().load(journalID).entries.at(id), held);
    std::filesystem::remove(blocker);
    const Uuid other = Uuid::generate();
    laptop.source.addJournal(other, "Other");
    laptop.source.activeJournal = other;
    laptop.sync();
    EXPECT_EQ(laptop.store().load(journalID).entries.at(id), held);
}

// The laptop's upload of a day lands with its reply lost; the next pass meets it as the laptop's own
// and writes the laptop's newer version over it, and that reply is lost too, or that upload never
// reaches the store; then the laptop deletes the day. Whatever the store holds is the laptop's: the
// day goes everywhere without a conflict, also when the laptop's state file could not be written at
// the end of those passes.
TEST_F(TwoDeviceSyncTest, ADayWhoseUploadRepliesWereLostIsDeletedEverywhere) {
    struct Case {
        const char* name;
        bool overwriteLands;
        bool stateUnwritable;
    };
    const Case cases[] = {
        {"the overwrite lands", true, false},
        {"the overwrite lands, the state file unwritable meanwhile", true, true},
        {"the overwrite never reaches the store", false, false},
        {"the overwrite never reaches the store, the state file unwritable meanwhile", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        id = Uuid::generate();
        laptop.entries()[id] = makeEntry(id, {makeItem("BTC", "plan")}, 100);
        passBoth();
        const std::filesystem::path blocker = laptop.store().stateURL(journalID).string() + ".tmp";
        if (c.stateUnwritable)
            std::filesystem::create_directories(blocker);

        testing::internal::CaptureStderr();
        on(laptop).items[0].body = "plan, first words";
        touch(on(laptop), 60);
        const JournalEntry first = on(laptop);
        laptop.backend.loseReplyOfNext(Call::upload, SyncBackendError::transport("reply lost"), "/entries/");
        laptop.sync();
        desktop.sync();
        ASSERT_EQ(test::remoteEntry(store, laptop.entryPath(id)), first);
        ASSERT_EQ(on(desktop), first);

        on(laptop).items[0].body = "plan, more words";
        touch(on(laptop), 60);
        if (c.overwriteLands)
            laptop.backend.loseReplyOfNext(Call::upload, SyncBackendError::transport("reply lost"), "/entries/");
        else
            laptop.backend.failNext(Call::upload, SyncBackendError::transport("offline"), "/entries/");
        laptop.sync();
        desktop.sync();
        testing::internal::GetCapturedStderr();
        const JournalEntry stored = c.overwriteLands ? on(laptop) : first;
        ASSERT_EQ(test::remoteEntry(store, laptop.entryPath(id)), stored);
        ASSERT_EQ(on(desktop), stored);
        if (c.stateUnwritable) {
            EXPECT_EQ(laptop.engine->lastError(), "Norvel sync state save failed");
        }

        std::filesystem::remove(blocker);
        laptop.entries().erase(id);
        laptop.sync();
        desktop.sync();
        EXPECT_FALSE(laptop.entries().contains(id));
        EXPECT_FALSE(desktop.entries().contains(id));
        EXPECT_FALSE(store.hasFile(laptop.entryPath(id)));
        EXPECT_TRUE(laptop.state().pendingConflicts.empty());
        EXPECT_TRUE(desktop.state().pendingConflicts.empty());
        expectConverged();
        EXPECT_FALSE(laptop.entries().contains(id));
    }
}

// The laptop's upload of a day lands with its reply lost; then a send of the laptop's, over a listing
// that has not caught up, breaks before it reaches the store: a push of newer words, or the push of a
// conflict settled with the laptop's version. The store holds nothing but the laptop's words: after a
// restart from the state file, an edit on the laptop ends as the laptop's day and a deletion on the
// laptop deletes it everywhere, without a conflict record. So does an edit whose push, over a listing
// still behind, the store refuses for the upload that landed.
TEST_F(TwoDeviceSyncTest, AnUploadThatLandedStaysOwnWhenTheSendAfterItBreaks) {
    struct Case {
        const char* name;
        bool settlement;
        bool deleteHere;
        bool listingStillBehind = false;
    };
    const Case cases[] = {
        {"a push breaks, then an edit", false, false},
        {"a push breaks, then a deletion", false, true},
        {"a settlement push breaks, then an edit", true, false},
        {"a settlement push breaks, then a deletion", true, true},
        {"a push breaks, then an edit pushed over a listing still behind", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newDay({makeItem("x10", "a")});
        passBoth();
        std::optional<Uuid> conflictID;
        if (c.settlement) {
            addWords(desktop, 0, ", desktop", 30);
            desktop.sync();
            addWords(laptop, 0, ", laptop", 31);
            passBoth();
            ASSERT_EQ(laptop.state().pendingConflicts.size(), 1u);
            conflictID = laptop.state().pendingConflicts[0].id;
        }

        addWords(laptop, 0, " a1");
        loseNextUploadReply(laptop);
        stderrOf([&] { laptop.sync(); });
        const JournalEntry landed = on(laptop);
        ASSERT_EQ(test::remoteEntry(store, laptop.entryPath(id)), landed);

        if (c.settlement)
            laptop.engine->resolveConflict(*conflictID, JournalSyncEngine::SyncConflictResolution::keepLocal);
        else
            addWords(laptop, 0, " a2");
        failNextUpload(laptop);
        stderrOf([&] { syncOverLaggingListing(laptop); });
        ASSERT_EQ(test::remoteEntry(store, laptop.entryPath(id)), landed);

        laptop.restart();
        if (c.deleteHere) {
            laptop.entries().erase(id);
        } else if (c.settlement) {
            // Edited again, the settled version is no longer the laptop's: the day is reconciled as any.
            addWords(laptop, 0, " a3", 90);
        } else if (c.listingStillBehind) {
            addWords(laptop, 0, " a3", 90);
        }
        const std::optional<JournalEntry> last =
            c.deleteHere ? std::nullopt : std::optional<JournalEntry>(on(laptop));
        if (c.listingStillBehind)
            syncOverLaggingListing(laptop);
        else
            laptop.sync();
        desktop.sync();
        if (c.deleteHere) {
            expectDeletedEverywhere();
        } else {
            expectConverged();
            expectNoConflicts();
            EXPECT_EQ(on(laptop), *last);
            EXPECT_EQ(on(desktop), *last);
        }
    }
}

// Every pair of computers syncs two journals at least. The laptop's state file of one cannot be
// written while the pass that uploads a day of it runs, and the pass goes on to the other journal;
// the file can be written again after that pass, or only after the pass of the deletion. A deletion
// of the day on either computer then stays, with no conflict record.
TEST_F(TwoDeviceSyncTest, AStateThatCouldNotBeWrittenIsKeptWhileTheOtherJournalSyncs) {
    struct Case {
        const char* name;
        bool liftAfterDeletion;
        bool deleteOnLaptop;
    };
    const Case cases[] = {
        {"lifted after the upload's pass, deleted on the laptop", false, true},
        {"lifted after the upload's pass, deleted on the desktop", false, false},
        {"lifted after the deletion's pass, deleted on the laptop", true, true},
        {"lifted after the deletion's pass, deleted on the desktop", true, false},
    };
    const Uuid other = Uuid::generate();
    for (SyncDevice* device : {&laptop, &desktop})
        device->source.addJournal(other, "日记");
    const Uuid otherDay = Uuid::generate();
    laptop.source.journal(other).entries[otherDay] = makeEntry(otherDay, {makeItem("ETH", "other journal")});
    // As the sync worker does: the journal on screen, then every other one.
    const auto passAll = [&](SyncDevice& device) {
        for (const Uuid& journal : {journalID, other}) {
            device.source.activeJournal = journal;
            device.sync();
        }
        device.source.activeJournal = journalID;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newDay({makeItem("BTC", "plan")});
        passAll(laptop);
        passAll(desktop);

        std::string said = stderrOf([&] {
            setLaptopStateWritable(false);
            addWords(laptop, 0, ", laptop's words");
            passAll(laptop);
            EXPECT_TRUE(laptop.engine->holdsUnsavedState(journalID));
            if (!c.liftAfterDeletion)
                setLaptopStateWritable(true);
            passAll(desktop);
        });
        ASSERT_EQ(on(desktop).items[0].body, "plan, laptop's words");

        SyncDevice& deleting = c.deleteOnLaptop ? laptop : desktop;
        said += stderrOf([&] {
            deleting.entries().erase(id);
            passAll(deleting);
            passAll(c.deleteOnLaptop ? desktop : laptop);
        });
        setLaptopStateWritable(true);
        EXPECT_NE(said.find("Norvel sync state save failed\n"), std::string::npos) << said;
        passAll(laptop);
        passAll(desktop);
        EXPECT_FALSE(laptop.engine->holdsUnsavedState(journalID));

        expectDeletedEverywhere();
        EXPECT_EQ(laptop.store().load(journalID).entries, laptop.state().entries);
    }
}

// A pass uploads the laptop's words while its state file cannot be written; then the program stops.
// A quit writes the state once more, and says so on standard error when it still cannot; a kill
// writes nothing. After the restart a deletion on the laptop stays, with no conflict record: a state
// the quit wrote, even one held aside while another journal was on screen, knows the upload landed;
// else the first pass after the start sees the day's text again, or the journal's record of the
// deleted day says it is what the store holds.
TEST_F(TwoDeviceSyncTest, AStopWhileTheStateIsHeldOnlyInMemoryKeepsTheDeletionAfter) {
    struct Case {
        const char* name;
        bool quit;
        bool writableAtStop;
        bool otherJournalOnScreen = false;
        bool deletionBeforeTheFirstPass = false;
    };
    const Case cases[] = {
        {"a quit", true, true},
        {"a quit that still cannot write", true, false},
        {"a kill", false, true},
        {"a quit with another journal on screen", true, true, true},
        {"a kill, the deletion before the first pass", false, true, false, true},
        {"a quit that still cannot write, the deletion before the first pass", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newDay({makeItem("BTC", "plan")});
        passBoth();

        setLaptopStateWritable(false);
        addWords(laptop, 0, ", laptop's words");
        stderrOf([&] { laptop.sync(); });
        ASSERT_EQ(laptop.engine->lastError(), "Norvel sync state save failed");
        const EntrySyncState held = laptop.state().entries.at(id);
        if (c.otherJournalOnScreen) {
            const Uuid other = Uuid::generate();
            laptop.source.addJournal(other, "Other");
            laptop.source.activeJournal = other;
            stderrOf([&] { laptop.sync(); });
            laptop.source.activeJournal = journalID;
        }
        if (c.writableAtStop)
            setLaptopStateWritable(true);

        const std::string said = stderrOf([&] {
            if (c.quit)
                laptop.engine->saveHeldStates();
        });
        EXPECT_EQ(said, c.quit && !c.writableAtStop ? "Norvel sync state save failed\n" : "");
        EXPECT_EQ(laptop.store().load(journalID).entries.at(id) == held, c.quit && c.writableAtStop);

        setLaptopStateWritable(true);
        laptop.restart();
        if (!c.otherJournalOnScreen && !c.deletionBeforeTheFirstPass) {
            laptop.sync();
            desktop.sync();
        }
        laptop.source.deleteEntry(journalID, id);
        laptop.sync();
        desktop.sync();
        expectDeletedEverywhere();
    }
}

// The laptop's record of its upload is lost (the reply, or the state held only in memory at a kill),
// and the desktop edits the day. That version is the desktop's, not the laptop's upload coming back:
// both computers' words stay, with a conflict record where both changed one item.
TEST_F(TwoDeviceSyncTest, AnEditOnTheOtherDeviceAfterALostRecordKeepsBothDevicesWords) {
    struct Case {
        const char* name;
        bool kill;
        bool sameItem;
    };
    const Case cases[] = {
        {"a reply lost, the desktop edits that item", false, true},
        {"a reply lost, the desktop edits another item", false, false},
        {"a kill, the desktop edits that item", true, true},
        {"a kill, the desktop edits another item", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newDay({makeItem("BTC", "x"), makeItem("ETH", "y")});
        passBoth();

        addWords(laptop, 0, ", laptop's words");
        if (c.kill)
            setLaptopStateWritable(false);
        else
            loseNextUploadReply(laptop);
        stderrOf([&] { laptop.sync(); });
        if (c.kill) {
            setLaptopStateWritable(true);
            laptop.restart();
        }
        desktop.sync();
        ASSERT_EQ(on(desktop).items[0].body, "x, laptop's words");

        addWords(desktop, c.sameItem ? 0 : 1, ", desktop's words");
        desktop.sync();
        laptop.sync();
        desktop.sync();
        expectConverged();
        const std::multiset<std::string> words = wordsOf(on(laptop));
        std::vector<std::string> records;
        for (SyncDevice* device : {&laptop, &desktop}) {
            for (const SyncConflictRecord& record : device->state().pendingConflicts) {
                if (record.entryID == id)
                    records.push_back(record.summary);
            }
        }
        if (c.sameItem) {
            EXPECT_TRUE(words.contains("BTC|x, laptop's words"));
            EXPECT_TRUE(words.contains("BTC|x, laptop's words, desktop's words"));
            EXPECT_EQ(records, std::vector<std::string>{"item-content-conflict"});
        } else {
            EXPECT_EQ(words, (std::multiset<std::string>{"BTC|x, laptop's words", "ETH|y, desktop's words"}));
            EXPECT_TRUE(records.empty());
        }
    }
}

// The laptop deletes a day going by a listing that has not caught up with the desktop's edit of it;
// its tombstone goes up, and the read of the day's file after it fails. Only the laptop knows which
// version it deleted: the desktop, meeting the tombstone beside its own upload, must not delete the
// file with it, and the laptop, typing into the day again, must not write over it. The desktop's
// words stay, on both computers, whichever passes first.
TEST_F(TwoDeviceSyncTest, ADeletionWhoseCheckFailedLeavesAnEditItDidNotSee) {
    struct Case {
        const char* name;
        bool desktopFirst;
        bool laptopTypesAgain;
    };
    const Case cases[] = {
        {"the laptop passes again first", false, false},
        {"the desktop passes first", true, false},
        {"the laptop types into the day again", false, true},
        {"the desktop passes first, then the laptop types again", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newDay({makeItem("BTC", "plan")});
        passBoth();
        addWords(desktop, 0, ", desktop's words");
        desktop.sync();

        const JournalEntry deleted = on(laptop);
        laptop.entries().erase(id);
        laptop.backend.failNext(Call::download, SyncBackendError::transport("offline"), "/entries/");
        stderrOf([&] { syncOverLaggingListing(laptop); });
        ASSERT_TRUE(store.hasFile(laptop.tombstonePath(id)));

        if (c.desktopFirst) {
            desktop.sync();
            const auto file = test::remoteEntry(store, laptop.entryPath(id));
            ASSERT_TRUE(file) << "the desktop deleted its own words with the laptop's tombstone";
            EXPECT_EQ(file->items[0].body, "plan, desktop's words");
        }
        if (c.laptopTypesAgain) {
            // An undo brings the day back, and the trader adds to it.
            laptop.entries()[id] = deleted;
            on(laptop).items.push_back(makeItem("ETH", "laptop's words"));
            touch(on(laptop), 120);
        }
        laptop.sync();
        desktop.sync();
        expectConverged();
        ASSERT_TRUE(laptop.entries().contains(id));
        EXPECT_EQ(on(laptop).items[0].body, "plan, desktop's words");
        EXPECT_EQ(on(laptop).items.size(), c.laptopTypesAgain ? 2u : 1u);
        EXPECT_FALSE(store.hasFile(laptop.tombstonePath(id)));
    }
}

// The laptop's upload of a new day lands with its reply lost, and the trader deletes the day before
// a listing shows the upload. A pass over a listing that has not caught up must keep the record of
// the upload: once the listing shows it, it is the laptop's own, and the deletion stands everywhere.
TEST_F(TwoDeviceSyncTest, ADeletionStandsOverAnUploadTheListingHasNotShownYet) {
    for (bool desktopBetween : {false, true}) {
        SCOPED_TRACE(desktopBetween ? "the desktop takes the day in between" : "the laptop alone");
        newDay({makeItem("BTC", "plan")});
        loseNextUploadReply(laptop);
        stderrOf([&] { laptop.sync(); });
        ASSERT_TRUE(store.hasFile(laptop.entryPath(id)));

        laptop.entries().erase(id);
        syncOverLaggingListing(laptop);
        if (desktopBetween)
            desktop.sync();

        laptop.sync();
        desktop.sync();
        expectDeletedEverywhere();
    }
}

// The laptop merges its edit with the desktop's and uploads the result, but its journal cannot take
// it (a full disk). That upload is not a version of the laptop's day: a later edit on the laptop
// merges with it and keeps the desktop's words, and a deletion on the laptop brings the day back.
TEST_F(TwoDeviceSyncTest, AMergedUploadTheJournalCouldNotTakeKeepsTheOtherDevicesPart) {
    for (const bool deleteHere : {false, true}) {
        SCOPED_TRACE(deleteHere ? "a deletion on the laptop" : "an edit on the laptop");
        id = Uuid::generate();
        laptop.entries()[id] = makeEntry(id, {makeItem("BTC", "x"), makeItem("ETH", "y")}, 100);
        passBoth();
        on(desktop).items[1].body = "y, desktop's words";
        touch(on(desktop), 60);
        desktop.sync();
        on(laptop).items[0].body = "x, laptop's words";
        touch(on(laptop), 61);
        laptop.source.beforeApply = [] { throw std::runtime_error("No space left on device"); };
        testing::internal::CaptureStderr();
        laptop.sync();
        testing::internal::GetCapturedStderr();
        laptop.source.beforeApply = nullptr;
        ASSERT_EQ(laptop.engine->status(), Status::error);
        ASSERT_EQ(wordsOf(*test::remoteEntry(store, laptop.entryPath(id))),
                  (std::multiset<std::string>{"BTC|x, laptop's words", "ETH|y, desktop's words"}));
        ASSERT_EQ(on(laptop).items[1].body, "y");

        if (deleteHere) {
            laptop.entries().erase(id);
        } else {
            on(laptop).items[0].body = "x, laptop's later words";
            touch(on(laptop), 120);
        }
        laptop.sync();
        desktop.sync();
        expectConverged();
        ASSERT_TRUE(laptop.entries().contains(id));
        const std::multiset<std::string> words = wordsOf(on(laptop));
        EXPECT_TRUE(words.contains("ETH|y, desktop's words"));
        EXPECT_FALSE(words.contains("ETH|y"));
        if (deleteHere) {
            EXPECT_TRUE(words.contains("BTC|x, laptop's words"));
            EXPECT_TRUE(std::any_of(laptop.state().pendingConflicts.begin(), laptop.state().pendingConflicts.end(),
                                    [&](const SyncConflictRecord& record) {
                                        return record.entryID == id && record.summary == "deletion overridden by remote edit";
                                    }));
        } else {
            EXPECT_TRUE(words.contains("BTC|x, laptop's later words"));
        }
    }
}

// The laptop's state file was written by the build that kept several pushed hashes and carried them
// through a pull: after taking the desktop's day B it still lists its own earlier upload A. The
// desktop's trader then takes their words out again, which puts A back byte for byte. That is the
// desktop's newer write, not the laptop's upload coming back: an edit on the laptop keeps the
// removal, and a deletion on the laptop brings the day back with "deletion overridden" rather than
// deleting it unseen.
TEST_F(TwoDeviceSyncTest, AnEarlierStateFilesPushedHashesDoNotMakeTheOtherDevicesWriteOurs) {
    const auto asTheEarlierBuildLeftIt = [&](const std::string& pushed) {
        const std::filesystem::path path = laptop.store().stateURL(journalID);
        nlohmann::json state = nlohmann::json::parse(readFileBytes(path).value_or("{}"));
        state.erase("pushedHashesLatestOnly");
        state["entries"][id.toString()]["pushedHashes"] = {pushed};
        ASSERT_TRUE(atomicWriteFile(path, state.dump(2)));
        laptop.restart();
    };
    for (const bool deleteHere : {false, true}) {
        SCOPED_TRACE(deleteHere ? "a deletion on the laptop" : "an edit on the laptop");
        id = Uuid::generate();
        laptop.entries()[id] = makeEntry(id, {makeItem("BTC", "plan")}, 100);
        passBoth();
        on(laptop).items.push_back(makeItem("ETH", "laptop's words"));
        touch(on(laptop), 60);
        const JournalEntry laptopsUpload = on(laptop);
        laptop.sync();
        desktop.sync();
        on(desktop).items.push_back(makeItem("SOL", "desktop's words"));
        touch(on(desktop), 60);
        desktop.sync();
        laptop.sync();
        ASSERT_EQ(on(laptop), on(desktop));
        asTheEarlierBuildLeftIt(test::hashOf(laptopsUpload));

        on(desktop) = laptopsUpload;
        desktop.sync();
        ASSERT_EQ(test::remoteEntry(store, desktop.entryPath(id)), laptopsUpload);

        if (deleteHere) {
            laptop.entries().erase(id);
            laptop.sync();
            desktop.sync();
            ASSERT_TRUE(laptop.entries().contains(id));
            EXPECT_EQ(on(laptop), laptopsUpload);
            EXPECT_EQ(on(desktop), laptopsUpload);
            ASSERT_EQ(laptop.state().pendingConflicts.size(), 1u);
            EXPECT_EQ(laptop.state().pendingConflicts[0].summary, "deletion overridden by remote edit");
        } else {
            on(laptop).items[0].body = "plan, then the laptop";
            touch(on(laptop), 120);
            laptop.sync();
            desktop.sync();
            const std::multiset<std::string> expected{"BTC|plan, then the laptop", "ETH|laptop's words"};
            EXPECT_EQ(wordsOf(on(laptop)), expected);
            EXPECT_EQ(wordsOf(on(desktop)), expected);
            EXPECT_TRUE(laptop.state().pendingConflicts.empty());
        }
        EXPECT_TRUE(desktop.state().pendingConflicts.empty());
        expectConverged();
    }
}

// An import that lands while a pass fetches the other device's older snapshot survives: the pass
// leaves trading.json alone, and the next one sends the import.
TEST_F(TwoDeviceSyncTest, AnImportDuringTheDownloadOfAnOlderSnapshotSurvives) {
    const auto snapshot = [&](std::int64_t fetchedAt, const std::string& positions) {
        JournalTradingSnapshotDocument document;
        document.journalID = journalID;
        document.venue = "okx";
        document.fetchedAtMilliseconds = fetchedAt;
        document.payload = R"({"positions":[)" + positions + "]}";
        return document;
    };
    auto& laptopTrading = laptop.source.journal(journalID).tradingSnapshot;
    auto& desktopTrading = desktop.source.journal(journalID).tradingSnapshot;
    laptopTrading = snapshot(1000, "1,2,3");
    laptop.sync();
    // The import lands while the pass fetches the named file.
    std::function<void(const std::string&, std::function<void()>)> importWhileFetching =
        [&](const std::string& target, std::function<void()> import) {
            desktop.interleave.beforeDownload = [&, target, import](const std::string& path) {
                if (path == target)
                    import();
                else
                    importWhileFetching(target, import);
            };
        };
    const auto fresh = snapshot(1000 + 1800000, "4,5,6,7,8");
    importWhileFetching(JournalSyncLayout::tradingSnapshotPath(journalID), [&] { desktopTrading = fresh; });
    desktop.sync();
    ASSERT_EQ(desktop.engine->status(), Status::idle) << desktop.engine->lastError();
    EXPECT_EQ(desktopTrading, fresh);
    EXPECT_FALSE(desktop.state().tradingSnapshotRev);

    for (int round = 0; round < 2; ++round)
        passBoth();
    EXPECT_EQ(desktopTrading, fresh);
    EXPECT_EQ(laptopTrading, fresh);

    // A removal decided from the older snapshot spares the import too.
    JournalDeviceSyncState deviceState = laptop.engine->deviceState();
    laptopTrading.reset();
    deviceState.pendingTradingSnapshotDeletions.push_back({journalID, 1000 + 3600000, "laptop"});
    laptop.store().saveDeviceState(deviceState);
    laptop.restart();
    laptop.sync();
    const auto newer = snapshot(1000 + 3600000 + 1, "9");
    importWhileFetching(JournalSyncLayout::tradingSnapshotTombstonePath(journalID), [&] { desktopTrading = newer; });
    desktop.sync();
    EXPECT_EQ(desktopTrading, newer);
    passBoth();
    passBoth();
    EXPECT_EQ(laptopTrading, newer);
    EXPECT_EQ(desktopTrading, newer);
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

// The laptop keeps its own version of a conflicted day; before that settlement is pushed the desktop,
// which never saw that version, deletes the day. The settlement's push, with no parent revision, meets
// the desktop's tombstone in its listing, or, over the revision it listed, a deletion made while its
// pass ran. The day comes back, and each of the two says so once: "delete-vs-edit" on the laptop,
// "deletion overridden" on the desktop, at the end of the pass that found it (beside the laptop's marker
// for that very version) and at every pass after, with or without a restart of both between.
TEST_F(TwoDeviceSyncTest, ASettlementPushedOverADeletionBringsTheDayBackWithItsRecords) {
    struct Case {
        const char* name;
        bool deletionDuringThePass;
        bool restart;
    };
    const Case cases[] = {
        {"the deletion in the listing", false, false},
        {"the deletion in the listing, a restart between", false, true},
        {"the deletion while the pass runs", true, false},
        {"the deletion while the pass runs, a restart between", true, true},
    };
    const auto summaries = [&](const SyncDevice& device) {
        std::vector<std::string> found;
        for (const SyncConflictRecord& record : device.state().pendingConflicts) {
            if (record.entryID == id)
                found.push_back(record.summary);
        }
        return found;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newDay({makeItem("BTC", "plan")});
        passBoth();
        addWords(desktop, 0, ", desktop", 30);
        desktop.sync();
        addWords(laptop, 0, ", laptop", 31);
        passBoth();
        ASSERT_EQ(summaries(laptop), std::vector<std::string>{"item-content-conflict"});
        const auto& records = laptop.state().pendingConflicts;
        const auto conflict = std::find_if(records.begin(), records.end(),
                                           [&](const SyncConflictRecord& record) { return record.entryID == id; });
        laptop.engine->resolveConflict(conflict->id, JournalSyncEngine::SyncConflictResolution::keepLocal);
        const JournalEntry kept = on(laptop);
        ASSERT_EQ(wordsOf(kept), std::multiset<std::string>{"BTC|plan, laptop"});
        if (c.restart)
            laptop.restart();

        desktop.source.deleteEntry(journalID, id);
        if (c.deletionDuringThePass) {
            laptop.interleave.afterListing = [&] { desktop.sync(); };
        } else {
            desktop.sync();
            ASSERT_TRUE(store.hasFile(laptop.tombstonePath(id)));
        }
        laptop.sync();
        ASSERT_EQ(laptop.engine->status(), Status::idle) << laptop.engine->lastError();
        EXPECT_EQ(test::remoteEntry(store, laptop.entryPath(id)), kept);
        EXPECT_FALSE(store.hasFile(laptop.tombstonePath(id)));
        EXPECT_EQ(summaries(laptop), std::vector<std::string>{"delete-vs-edit"});
        if (c.restart) {
            laptop.restart();
            desktop.restart();
        }
        desktop.sync();
        ASSERT_EQ(desktop.engine->status(), Status::idle) << desktop.engine->lastError();
        ASSERT_TRUE(desktop.entries().contains(id));
        EXPECT_EQ(on(desktop), kept);
        EXPECT_EQ(summaries(desktop), std::vector<std::string>{"deletion overridden by remote edit"});

        expectConverged();
        EXPECT_EQ(on(laptop), kept);
        EXPECT_EQ(summaries(laptop), std::vector<std::string>{"delete-vs-edit"});
        EXPECT_EQ(summaries(desktop), std::vector<std::string>{"deletion overridden by remote edit"});
    }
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

// A pass passes over days in step without looking each one up; the days it does reconcile change
// the index around them. Every kind of change, next to days in step and to each other, is still
// seen in one pass, after a restart as well.
TEST_F(TwoDeviceSyncTest, EveryChangedDayAmongDaysInStepIsSeenInOnePass) {
    std::vector<Uuid> days(24);
    for (Uuid& day : days) {
        day = Uuid::generate();
        laptop.entries()[day] = makeEntry(day, {makeItem("BTC", "plan")});
    }
    std::sort(days.begin(), days.end());
    passBoth();
    passBoth();

    // By position in id order: deleted here, edited there, deleted there, edited here, in step.
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "in a running engine");
        std::vector<Uuid> deletedHere, editedThere, deletedThere, editedHere, inStep;
        for (std::size_t i = 0; i < days.size(); ++i) {
            const Uuid& day = days[i];
            if (!laptop.entries().contains(day))
                continue;
            switch ((i + restart) % 5) {
            case 0:
                deletedHere.push_back(day);
                laptop.entries().erase(day);
                break;
            case 1:
                editedThere.push_back(day);
                desktop.entries()[day].items[0].body += " there";
                touch(desktop.entries()[day], 60);
                break;
            case 2:
                deletedThere.push_back(day);
                desktop.entries().erase(day);
                break;
            case 3:
                editedHere.push_back(day);
                laptop.entries()[day].title = "here";
                touch(laptop.entries()[day], 60);
                break;
            default:
                inStep.push_back(day);
            }
        }
        desktop.sync();
        if (restart)
            laptop.restart();
        laptop.sync();
        ASSERT_EQ(laptop.engine->status(), Status::idle) << laptop.engine->lastError();
        for (const Uuid& day : deletedHere)
            EXPECT_TRUE(store.hasFile(laptop.tombstonePath(day)));
        for (const Uuid& day : editedThere)
            EXPECT_EQ(laptop.entries().at(day), desktop.entries().at(day));
        for (const Uuid& day : deletedThere)
            EXPECT_FALSE(laptop.entries().contains(day));
        for (const Uuid& day : editedHere)
            EXPECT_EQ(test::remoteEntry(store, laptop.entryPath(day)), laptop.entries().at(day));
        for (const Uuid& day : inStep)
            EXPECT_EQ(test::remoteEntry(store, laptop.entryPath(day)), laptop.entries().at(day));
        expectConverged();
    }
}

// A deletion elsewhere is seen from its tombstone even while the day's file is still listed
// unchanged: the day is in step in every other respect. A day whose file is the laptop's own upload
// stays until the tombstone's writer has settled it (the writer may never have seen those words, and
// may delete the whole journal before it settles): it goes at the next pass.
TEST_F(TwoDeviceSyncTest, ATombstoneListedBesideAnUnchangedFileRemovesTheDay) {
    const std::pair<bool, bool> cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& [ownUpload, restart] : cases) {
        SCOPED_TRACE(restart ? "after a restart" : "in a running engine");
        SCOPED_TRACE(ownUpload ? "the laptop's upload" : "the desktop's upload");
        const Uuid day = Uuid::generate();
        const Uuid neighbour = Uuid::generate();
        SyncDevice& writer = ownUpload ? laptop : desktop;
        writer.entries()[day] = makeEntry(day, {makeItem("BTC", "plan")});
        writer.entries()[neighbour] = makeEntry(neighbour, {makeItem("ETH", "plan")});
        passBoth();
        passBoth();

        desktop.entries().erase(day);
        // The laptop syncs between the desktop's tombstone and its removal of the file.
        desktop.interleave.beforeDelete = [&, restart = restart](const std::string& path) {
            ASSERT_EQ(path, desktop.entryPath(day));
            ASSERT_TRUE(store.hasFile(desktop.tombstonePath(day)));
            if (restart)
                laptop.restart();
            laptop.sync();
        };
        desktop.sync();
        desktop.interleave.beforeDelete = {};
        EXPECT_EQ(laptop.entries().contains(day), ownUpload);
        if (ownUpload)
            laptop.sync();
        EXPECT_FALSE(laptop.entries().contains(day));
        EXPECT_TRUE(laptop.entries().contains(neighbour));
        expectConverged();
    }
}

// A third computer besides the two, off while the others pass unless a test says otherwise.
class ThreeDeviceSyncTest : public TwoDeviceSyncTest {
  protected:
    SyncDevice tablet{store, journalID, "tablet"};

    void passAll() {
        for (SyncDevice* device : {&laptop, &tablet, &desktop}) {
            device->sync();
            ASSERT_EQ(device->engine->status(), Status::idle) << device->engine->lastError();
        }
    }
    // The three hold the same days, and the two hold what the store holds.
    void expectAllConverged() {
        passAll();
        expectConverged();
        EXPECT_EQ(tablet.entries(), laptop.entries());
    }
    void damageLaptopState() {
        ASSERT_TRUE(atomicWriteFile(laptop.store().stateURL(journalID), "{\"entries\": ["));
        laptop.restart();
    }
};

// The laptop deletes a day its state has no record of; the desktop's edit of it lands between the
// laptop's read of the file and its tombstone, and the laptop's check after the tombstone breaks, or
// the tombstone's reply is lost. The tombstone's writer alone can tell what it deleted: on its next
// pass, after a restart, it finds the file holds words it never deleted and takes the tombstone back.
// The desktop's words stay on every computer; a computer meeting the tombstone beside a file it never
// recorded leaves its own copy and the file for the writer; the writer, having taken the day back
// before the listing showed its tombstone, takes the tombstone back too.
TEST_F(ThreeDeviceSyncTest, ADeletionWithNoRecordOfTheDayLeavesTheEditThatLandedBeforeItsTombstone) {
    enum class Record { takenThenKilled, ownUploadThenKilled, damaged };
    struct Case {
        const char* name;
        Record record;
        bool replyLost;
        bool tabletBetween;
        bool nextListingBehind = false;
    };
    const Case cases[] = {
        {"a day taken from the desktop, then a kill; the check breaks", Record::takenThenKilled, false, false},
        {"a day taken from the desktop, then a kill; the reply is lost", Record::takenThenKilled, true, true},
        {"its own new day uploaded, then a kill; the check breaks", Record::ownUploadThenKilled, false, true},
        {"its own new day uploaded, then a kill; the reply is lost", Record::ownUploadThenKilled, true, false},
        {"a damaged state file; the check breaks", Record::damaged, false, true},
        {"a damaged state file; the reply is lost", Record::damaged, true, false},
        {"a day taken from the desktop, then a kill; the reply is lost, the next listing behind it",
         Record::takenThenKilled, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        id = Uuid::generate();
        if (c.record == Record::takenThenKilled) {
            desktop.entries()[id] = makeEntry(id, {makeItem("BTC", "plan")});
            desktop.sync();
            tablet.sync();
            laptopPassThenKill();
        } else if (c.record == Record::ownUploadThenKilled) {
            laptop.entries()[id] = makeEntry(id, {makeItem("BTC", "plan")});
            laptopPassThenKill();
            desktop.sync();
            tablet.sync();
        } else {
            laptop.entries()[id] = makeEntry(id, {makeItem("BTC", "plan")});
            passAll();
            damageLaptopState();
        }
        ASSERT_TRUE(laptop.entries().contains(id));
        ASSERT_TRUE(desktop.entries().contains(id));
        ASSERT_FALSE(laptop.store().load(journalID).entries.contains(id));

        laptop.source.deleteEntry(journalID, id);
        if (c.replyLost)
            laptop.backend.loseReplyOfNext(Call::upload, SyncBackendError::transport("reply lost"),
                                           "/entry-tombstones/");
        std::function<void(const std::string&)> beforeTombstone = [&](const std::string& path) {
            if (path != laptop.tombstonePath(id)) {
                laptop.interleave.beforeUpload = beforeTombstone;
                return;
            }
            addWords(desktop, 0, ", desktop's words");
            desktop.sync();
            if (!c.replyLost)
                laptop.backend.failNext(Call::download, SyncBackendError::transport("offline"), "/entries/");
        };
        laptop.interleave.beforeUpload = beforeTombstone;
        stderrOf([&] { laptop.sync(); });
        laptop.interleave.beforeUpload = nullptr;
        ASSERT_TRUE(store.hasFile(laptop.tombstonePath(id)));
        ASSERT_EQ(test::remoteEntry(store, laptop.entryPath(id))->items[0].body, "plan, desktop's words");

        if (c.tabletBetween) {
            tablet.sync();
            EXPECT_TRUE(tablet.entries().contains(id)) << "the tablet let the tombstone take its copy";
            EXPECT_TRUE(store.hasFile(laptop.entryPath(id)));
        }
        laptop.restart();
        if (c.nextListingBehind) {
            // The day comes back from the file while the listing does not show the tombstone yet.
            syncOverLaggingListing(laptop);
            ASSERT_TRUE(laptop.entries().contains(id));
        }
        laptop.sync();
        desktop.sync();
        expectAllConverged();
        for (SyncDevice* device : {&laptop, &desktop, &tablet}) {
            ASSERT_TRUE(device->entries().contains(id));
            EXPECT_EQ(wordsOf(device->entries().at(id)), std::multiset<std::string>{"BTC|plan, desktop's words"});
        }
        EXPECT_FALSE(store.hasFile(laptop.tombstonePath(id)));
        const auto& records = laptop.state().pendingConflicts;
        EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const SyncConflictRecord& record) {
            return record.entryID == id && record.summary == "deletion overridden by remote edit";
        }));
    }
}

// The laptop deletes a day; the desktop's edit, which had not seen the deletion, brings it back; the
// laptop's pass that takes it back cannot write its state, and the program is killed. Deleted again,
// the day stays deleted: the state holds only the old tombstone, and the record of deleted days
// shows the store's version is the text deleted here.
TEST_F(TwoDeviceSyncTest, ADayDeletedAgainAfterAKillStaysDeleted) {
    for (const bool overLaggingListing : {true, false}) {
        SCOPED_TRACE(overLaggingListing ? "the desktop's edit over a listing behind the deletion"
                                        : "the desktop types into the day beside the tombstone");
        newDay({makeItem("BTC", "plan")});
        passBoth();
        laptop.source.deleteEntry(journalID, id);
        laptop.sync();
        ASSERT_FALSE(store.hasFile(laptop.entryPath(id)));

        addWords(desktop, 0, ", desktop's words");
        if (overLaggingListing)
            syncOverLaggingListing(desktop);
        else
            desktop.sync();
        ASSERT_TRUE(store.hasFile(laptop.entryPath(id)));
        ASSERT_FALSE(store.hasFile(laptop.tombstonePath(id)));

        laptopPassThenKill();
        ASSERT_EQ(on(laptop).items[0].body, "plan, desktop's words");

        laptop.source.deleteEntry(journalID, id);
        laptop.sync();
        desktop.sync();
        expectDeletedFromBoth();
    }
}

// The tombstone of the laptop's deletion goes once the store's clock is a month on, at the desktop's
// first pass. The tablet, off meanwhile, still holds the day in step and writes it again. The laptop,
// whose record of deleted days keeps to its own clock, meets exactly the text it deleted, and the
// deletion stands everywhere, with no record.
TEST_F(ThreeDeviceSyncTest, ADeletionStandsWhenAClockAMonthAheadCollectedItsTombstone) {
    newDay({makeItem("BTC", "plan")});
    passAll();
    const auto monthOn = [] {
        return TimePoint(std::chrono::system_clock::now().time_since_epoch()) + std::chrono::hours(24 * 31);
    };
    desktop.engine->setClock(monthOn);

    laptop.source.deleteEntry(journalID, id);
    laptop.sync();
    store.clock = monthOn;
    desktop.sync();
    ASSERT_FALSE(desktop.entries().contains(id));
    ASSERT_FALSE(store.hasFile(laptop.tombstonePath(id)));
    tablet.sync();
    ASSERT_TRUE(store.hasFile(laptop.entryPath(id)));

    laptop.restart();
    laptop.sync();
    tablet.sync();
    desktop.sync();
    expectAllConverged();
    for (SyncDevice* device : {&laptop, &desktop, &tablet}) {
        EXPECT_FALSE(device->entries().contains(id)) << "the day came back";
        EXPECT_TRUE(device->state().pendingConflicts.empty());
    }
    EXPECT_FALSE(store.hasFile(laptop.entryPath(id)));
}

// The laptop deletes a day; every clock moves a month on, every program starts again, and the tombstone
// is collected. The tablet then puts back its copy of the journal from before the deletion, which holds
// the day: a restore made on purpose. The laptop's record of deleted days holds exactly that text, but
// it keeps to the month the tombstone kept: the restore stands on every computer, with no record,
// whether the tablet passed during the month or was off.
TEST_F(ThreeDeviceSyncTest, ADayRestoredAMonthAfterItsDeletionStands) {
    test::TempDir deletedDays;
    laptop.source.deletedDaysFolder = deletedDays.path();
    std::chrono::days ahead{0};
    const auto clock = [&ahead] {
        return TimePoint(std::chrono::system_clock::now().time_since_epoch()) + ahead;
    };
    store.clock = clock;
    const auto restartAll = [&] {
        for (SyncDevice* device : {&laptop, &desktop, &tablet}) {
            device->restart();
            device->engine->setClock(clock);
            device->source.clock = clock;
        }
    };
    restartAll();
    for (const bool tabletOff : {false, true}) {
        SCOPED_TRACE(tabletOff ? "the tablet off for the month" : "the tablet passed during the month");
        newDay({makeItem("BTC", "plan")});
        passAll();
        const JournalEntry backup = on(tablet);
        laptop.source.deleteEntry(journalID, id);
        passAll();
        ASSERT_FALSE(tablet.entries().contains(id));
        ASSERT_EQ(laptop.source.syncDeletedEntryHashes().at(id), test::hashOf(backup));

        ahead += std::chrono::days(31);
        restartAll();
        laptop.sync();
        desktop.sync();
        if (!tabletOff)
            tablet.sync();
        ASSERT_FALSE(store.hasFile(laptop.tombstonePath(id)));

        tablet.entries()[id] = backup;
        tablet.sync();
        laptop.sync();
        desktop.sync();
        expectAllConverged();
        for (SyncDevice* device : {&laptop, &desktop, &tablet}) {
            ASSERT_TRUE(device->entries().contains(id)) << "the restored day went again";
            EXPECT_EQ(device->entries().at(id), backup);
            EXPECT_TRUE(device->state().pendingConflicts.empty());
        }
    }
}

// The laptop's upload lands with its reply lost, and the desktop takes it; then the desktop restores
// its backup of the day, or edits it, and passes. The laptop, after a restart, must not merge against
// the version both agreed on before its upload: that counts the desktop's restore as unchanged and
// writes the laptop's text back over it. The desktop's change to what the upload left alone stands;
// of what the upload changed, the laptop cannot tell a restore from a version that never saw it, and
// both versions stay with a record.
TEST_F(TwoDeviceSyncTest, AChangeMadeElsewhereAfterAnUploadInDoubtIsNotWrittenOver) {
    enum class Desktop { restores, restoresAndEdits, editsAnotherItem, addsToTheLaptopsWords };
    struct Case {
        const char* name;
        Desktop desktopDoes;
        bool bothUploadsInDoubt;
        std::multiset<std::string> words;
        bool recorded;
    };
    const Case cases[] = {
        {"the desktop restores its backup", Desktop::restores, false,
         {"BTC|x", "BTC|x, laptop's words", "ETH|y"}, true},
        {"the desktop restores its backup, then edits another item", Desktop::restoresAndEdits, false,
         {"BTC|x", "BTC|x, laptop's words", "ETH|y, desktop's words"}, true},
        {"the desktop edits another item", Desktop::editsAnotherItem, false,
         {"BTC|x, laptop's words", "ETH|y, desktop's words"}, false},
        {"the desktop adds to the laptop's words", Desktop::addsToTheLaptopsWords, false,
         {"BTC|x, laptop's words", "BTC|x, laptop's words, desktop's words", "ETH|y"}, true},
        {"two uploads in doubt, the desktop restores its backup", Desktop::restores, true,
         {"BTC|x", "BTC|x, laptop's words, more", "ETH|y"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newDay({makeItem("BTC", "x"), makeItem("ETH", "y")});
        passBoth();
        const JournalEntry backup = on(desktop);

        addWords(laptop, 0, ", laptop's words");
        loseNextUploadReply(laptop);
        stderrOf([&] { laptop.sync(); });
        if (c.bothUploadsInDoubt) {
            addWords(laptop, 0, ", more");
            failNextUpload(laptop);
            stderrOf([&] { syncOverLaggingListing(laptop); });
            ASSERT_EQ(laptop.state().entries.at(id).uploadsInDoubt.size(), 2u);
        }
        desktop.sync();
        ASSERT_EQ(on(desktop).items[0].body, "x, laptop's words");

        if (c.desktopDoes == Desktop::addsToTheLaptopsWords) {
            addWords(desktop, 0, ", desktop's words");
        } else if (c.desktopDoes == Desktop::editsAnotherItem) {
            addWords(desktop, 1, ", desktop's words");
        } else {
            on(desktop) = backup;
            if (c.desktopDoes == Desktop::restoresAndEdits)
                addWords(desktop, 1, ", desktop's words");
        }
        desktop.sync();

        laptop.restart();
        laptop.sync();
        desktop.sync();
        expectConverged();
        EXPECT_EQ(wordsOf(on(laptop)), c.words);
        std::vector<std::string> records;
        for (const SyncConflictRecord& record : laptop.state().pendingConflicts) {
            if (record.entryID == id)
                records.push_back(record.summary);
        }
        EXPECT_EQ(records, c.recorded ? std::vector<std::string>{"item-content-conflict"} : std::vector<std::string>{});
    }
}

// Histories the laptop cannot tell apart from another computer's words in the file: its own upload
// that landed while its state could not be written, before a kill, then an edit and a deletion; or
// its tombstone beside the file after both its state and its record of deleted days are lost. The
// words stay, and a record says the deletion was overridden.
TEST_F(TwoDeviceSyncTest, ADeletionTheLaptopCannotTellFromTheOtherDevicesWordsKeepsThemAndSaysSo) {
    enum class History { killAfterALandedSendThenAnEdit, stateAndRecordOfDeletedDaysLost };
    struct Case {
        const char* name;
        History history;
        const char* words;
    };
    const Case cases[] = {
        {"a kill after a send that landed, then an edit and a deletion", History::killAfterALandedSendThenAnEdit,
         "BTC|plan, sent"},
        {"the state and the record of deleted days lost beside its tombstone",
         History::stateAndRecordOfDeletedDaysLost, "BTC|plan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newDay({makeItem("BTC", "plan")});
        passBoth();
        if (c.history == History::killAfterALandedSendThenAnEdit) {
            addWords(laptop, 0, ", sent");
            loseNextUploadReply(laptop);
            laptopPassThenKill();
            addWords(laptop, 0, ", never sent");
            laptop.source.deleteEntry(journalID, id);
        } else {
            laptop.source.deleteEntry(journalID, id);
            laptop.backend.loseReplyOfNext(Call::upload, SyncBackendError::transport("reply lost"),
                                           "/entry-tombstones/");
            stderrOf([&] { laptop.sync(); });
            ASSERT_TRUE(store.hasFile(laptop.tombstonePath(id)));
            ASSERT_TRUE(atomicWriteFile(laptop.store().stateURL(journalID), "null"));
            laptop.source.journal(journalID).deletedHashes.clear();
            laptop.restart();
        }
        laptop.sync();
        desktop.sync();
        expectConverged();
        ASSERT_TRUE(laptop.entries().contains(id));
        EXPECT_EQ(wordsOf(on(laptop)), std::multiset<std::string>{c.words});
        const auto& records = laptop.state().pendingConflicts;
        EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const SyncConflictRecord& record) {
            return record.entryID == id && record.summary == "deletion overridden by remote edit";
        }));
    }
}

// The laptop takes the desktop's upload whose reply was lost and deletes the day. The desktop cannot
// tell whether the deletion saw its upload, and brings the day back with a record; the laptop can:
// the file holds exactly the text it deleted, and the deletion stands.
TEST_F(TwoDeviceSyncTest, ADeletionOfTheOtherDevicesUploadInDoubtStandsOnceItComesBackUnchanged) {
    newDay({makeItem("BTC", "plan")});
    passBoth();
    addWords(desktop, 0, ", desktop's words");
    loseNextUploadReply(desktop);
    stderrOf([&] { desktop.sync(); });
    laptop.sync();
    ASSERT_EQ(on(laptop).items[0].body, "plan, desktop's words");

    laptop.source.deleteEntry(journalID, id);
    laptop.sync();
    desktop.sync();
    ASSERT_TRUE(desktop.entries().contains(id)) << "the desktop took its upload in doubt for an edit";
    ASSERT_TRUE(store.hasFile(laptop.entryPath(id)));
    laptop.sync();
    desktop.sync();
    expectDeletedFromBoth();
    ASSERT_EQ(desktop.state().pendingConflicts.size(), 1u);
    EXPECT_EQ(desktop.state().pendingConflicts[0].summary, "delete-vs-edit");
}

} // namespace
} // namespace norvel

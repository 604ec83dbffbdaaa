// Two computers, each a journal library with its sync worker on a thread of its own, over one
// remote store in memory: what either trader typed is in both journal.json files once they have
// passed, whichever typed first, however close together, and into whichever items.
#include "SyncTransportRig.h"

#include "core/JournalStore.h"
#include "sync/JournalSyncLayout.h"
#include "sync/JournalSyncStateStore.h"
#include "trading/TradingModels.h"

#include <chrono>
#include <set>

namespace {

using norvel::JournalEntry;
using norvel::Uuid;

QString qid(const Uuid& id) {
    return QString::fromStdString(id.toString());
}

const QDate day(2026, 3, 2);

// One journal, "交易日记", holding day D with items X and Y, or no day.
void stageJournal(LibraryRoot& root, bool holdsTheDay) {
    root.writeCatalog({journalInfo(1, "交易日记")}, fixedId(1));
    std::vector<JournalEntry> entries;
    if (holdsTheDay)
        entries.push_back(entryOn(1, day, {itemWith(1, "BTC", "x"), itemWith(2, "ETH", "y")}));
    root.writeJournal(fixedId(1), entries);
}

struct Computer {
    Computer(std::shared_ptr<synctest::SharedRemote> remote, const char* device, bool holdsTheDay)
        : remote(std::move(remote)), name(device) {
        stageJournal(root, holdsTheDay);
        library.bootstrap();
        worker = std::make_unique<synctest::WorkerOnThread>(
            &library,
            [remote = this->remote, this]() -> std::unique_ptr<norvel::JournalSyncBackend> {
                return std::make_unique<Backend>(remote, this);
            },
            name);
    }

    void pass() {
        worker->pass();
        EXPECT_EQ(worker->log.lastStatus(), QStringLiteral("Synced just now")) << name;
    }

    // Types into an item of the day as the day page does, the edit stamped at `at`, and saves.
    void type(int item, const std::string& words, norvel::TimePoint at) {
        const QString id = qid(fixedId(5000 + item));
        for (const JournalEntry& entry : library.activeStore()->entries)
            for (const norvel::JournalItem& it : entry.items)
                if (it.id == fixedId(5000 + item))
                    library.setItemBody(id, QString::fromStdString(it.body + " " + words));
        for (JournalEntry& entry : library.mutableStore()->entries)
            if (entry.id == fixedId(1001))
                entry.updatedAt = at;
        library.flushNow();
    }

    // Every item's words in journal.json, each item once.
    std::multiset<std::string> wordsOnDisk() const {
        std::multiset<std::string> words;
        const auto entries = norvel::JournalFileStore::loadEntriesReadOnly(root.paths.journalDirectory(fixedId(1)));
        for (const JournalEntry& entry : entries.value_or(std::vector<JournalEntry>{}))
            for (const norvel::JournalItem& item : entry.items)
                words.insert(item.tag + "|" + item.body);
        return words;
    }

    // The store as this computer's worker reaches it, with a hook that runs on the library's thread
    // right before a file is fetched: the trader acting while the pass waits for the network.
    class Backend : public synctest::SharedRemoteBackend {
      public:
        Backend(std::shared_ptr<synctest::SharedRemote> remote, Computer* owner)
            : SharedRemoteBackend(std::move(remote)), owner(owner) {}
        norvel::RemoteFileData download(const std::string& path) override {
            if (owner->beforeDownload && path.ends_with(owner->hookedPath)) {
                auto action = std::move(owner->beforeDownload);
                owner->beforeDownload = nullptr;
                QMetaObject::invokeMethod(&owner->library, action, Qt::BlockingQueuedConnection);
            }
            return SharedRemoteBackend::download(path);
        }

      private:
        Computer* owner;
    };

    std::shared_ptr<synctest::SharedRemote> remote;
    std::string name;
    LibraryRoot root;
    TestLibrary library{root.paths};
    std::string hookedPath;
    std::function<void()> beforeDownload; // set while no pass runs
    std::unique_ptr<synctest::WorkerOnThread> worker;
};

struct TwoComputers {
    TwoComputers() {
        a.pass();
        b.pass();
        EXPECT_EQ(b.wordsOnDisk(), a.wordsOnDisk());
    }
    std::shared_ptr<synctest::SharedRemote> remote = std::make_shared<synctest::SharedRemote>();
    Computer a{remote, "AAAAAAAA-LAPTOP", true};
    Computer b{remote, "BBBBBBBB-DESKTOP", false};
};

norvel::TimePoint aMinuteFromNow() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
           std::chrono::minutes(1);
}

// Day D holds X and Y. One trader types into X, the other a moment later into Y; then A, B, A and B
// pass. Nobody changed an item the other changed: no word may go, on either computer.
TEST(TwoComputersMergeTest, WordsTypedIntoDifferentItemsOfOneDayAreAllKept) {
    struct Case {
        const char* name;
        bool aFirst;
        std::chrono::milliseconds apart;
    };
    const Case cases[] = {
        {"B into X, then A into Y at once", false, std::chrono::milliseconds(0)},
        {"B into X, then A into Y half a second later", false, std::chrono::milliseconds(500)},
        {"B into X, then A into Y two seconds later", false, std::chrono::milliseconds(2000)},
        {"A into Y, then B into X at once", true, std::chrono::milliseconds(0)},
        {"A into Y, then B into X half a second later", true, std::chrono::milliseconds(500)},
        {"A into Y, then B into X two seconds later", true, std::chrono::milliseconds(2000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoComputers computers;
        Computer& a = computers.a;
        Computer& b = computers.b;
        const norvel::TimePoint first = aMinuteFromNow() + std::chrono::milliseconds(300);
        if (c.aFirst) {
            a.type(2, "A's words in Y", first);
            b.type(1, "B's words in X", first + c.apart);
        } else {
            b.type(1, "B's words in X", first);
            a.type(2, "A's words in Y", first + c.apart);
        }
        for (Computer* computer : {&a, &b, &a, &b})
            computer->pass();

        const std::multiset<std::string> expected{"BTC|x B's words in X", "ETH|y A's words in Y"};
        EXPECT_EQ(a.wordsOnDisk(), expected);
        EXPECT_EQ(b.wordsOnDisk(), expected);
    }
}

// Both type into X: both versions are in the day on both computers, once each, however often they
// pass afterwards.
TEST(TwoComputersMergeTest, BothVersionsOfAnItemBothChangedAreInTheDayOnce) {
    for (const bool aFirst : {true, false}) {
        SCOPED_TRACE(aFirst ? "A passes first" : "B passes first");
        TwoComputers computers;
        Computer& a = computers.a;
        Computer& b = computers.b;
        const norvel::TimePoint at = aMinuteFromNow();
        a.type(1, "A's take", at);
        b.type(1, "B's take", at + std::chrono::seconds(1));
        Computer& first = aFirst ? a : b;
        Computer& second = aFirst ? b : a;
        for (int round = 0; round < 3; ++round) {
            first.pass();
            second.pass();
        }
        const std::multiset<std::string> expected{"BTC|x A's take", "BTC|x B's take", "ETH|y"};
        EXPECT_EQ(a.wordsOnDisk(), expected);
        EXPECT_EQ(b.wordsOnDisk(), expected);
        // The newer one keeps the item; the other follows it.
        QStringList bodies;
        for (const QVariant& item : a.library.items())
            bodies << item.toMap().value(QStringLiteral("body")).toString();
        EXPECT_EQ(bodies, (QStringList{QStringLiteral("x B's take"), QStringLiteral("x A's take"), QStringLiteral("y")}));
    }
}

norvel::TradingPositionSnapshot positions(int count, std::int64_t fetchedAt) {
    norvel::TradingPositionSnapshot snapshot;
    snapshot.fetchedAt = fetchedAt;
    snapshot.sourceVenue = "okx";
    for (int i = 0; i < count; ++i) {
        norvel::TradingPosition position;
        position.id = "p" + std::to_string(fetchedAt) + "-" + std::to_string(i);
        position.symbol = "BTCUSDT";
        position.openTime = fetchedAt - 3'600'000 * (i + 1);
        position.closeTime = position.openTime + 600'000;
        position.entryPrice = 60000;
        position.peakSize = 0.1;
        position.realizedPnl = 1.5;
        snapshot.positions.push_back(position);
    }
    return snapshot;
}

// An import that lands while a pass downloads the other computer's older snapshot is not replaced
// by it, on either computer.
TEST(TwoComputersMergeTest, AnImportDuringTheDownloadOfAnOlderSnapshotSurvives) {
    synctest::Sandbox sandbox;
    AppSettings::instance()->setSyncTradingSnapshots(true);
    struct Restore {
        ~Restore() { AppSettings::instance()->setSyncTradingSnapshots(false); }
    } restore;
    TwoComputers computers;
    Computer& a = computers.a;
    Computer& b = computers.b;
    const std::int64_t halfAnHourAgo = QDateTime::currentMSecsSinceEpoch() - 1'800'000;
    writeText(a.root.paths.tradingJSON(fixedId(1)), positions(3, halfAnHourAgo).encode());
    a.library.refreshTradingPositions();
    a.pass();

    const std::string fresh = positions(5, halfAnHourAgo + 1'800'000).encode();
    b.hookedPath = "/trading/snapshot.json";
    b.beforeDownload = [&] {
        writeText(b.root.paths.tradingJSON(fixedId(1)), fresh);
        b.library.refreshTradingPositions();
    };
    b.pass();
    EXPECT_FALSE(b.beforeDownload) << "the pass fetched no snapshot";
    EXPECT_EQ(readText(b.root.paths.tradingJSON(fixedId(1))), fresh);

    for (Computer* computer : {&b, &a, &b, &a})
        computer->pass();
    EXPECT_EQ(readText(a.root.paths.tradingJSON(fixedId(1))), fresh);
    EXPECT_EQ(readText(b.root.paths.tradingJSON(fixedId(1))), fresh);
    EXPECT_EQ(norvel::TradingPositionSnapshot::decode(fresh)->positions.size(), 5u);
}

// The laptop, which holds the day, and the desktop, sharing a store; each passes once at the start.
struct RestartingPair {
    RestartingPair() {
        laptop.pass();
        desktop.pass();
    }
    // Two rounds, the laptop first.
    void passInTurn() {
        for (synctest::RestartingComputer* computer : {&laptop, &desktop, &laptop, &desktop})
            computer->pass();
    }

    std::shared_ptr<synctest::SharedRemote> remote = std::make_shared<synctest::SharedRemote>();
    synctest::RestartingComputer laptop{remote, "AAAAAAAA-LAPTOP", [](LibraryRoot& root) { stageJournal(root, true); }};
    synctest::RestartingComputer desktop{remote, "BBBBBBBB-DESKTOP",
                                         [](LibraryRoot& root) { stageJournal(root, false); }};
};

// The laptop's words are uploaded by a pass whose state file cannot be written, and the program is
// killed before any later write of it. Started again, the trader deletes the day before the first
// pass: the store holds just what was deleted, so the day goes from both computers and from the
// store, and nobody is asked about it. Without the deleted day's record the laptop's own upload came
// back as the other computer's edit.
TEST(TwoComputersRestartTest, ADayDeletedBeforeTheFirstPassAfterAKillStaysDeleted) {
    for (const bool newDay : {false, true}) {
        SCOPED_TRACE(newDay ? "a day new since the state was last written" : "a day in step before");
        RestartingPair pair;
        auto& [remote, laptop, desktop] = pair;
        ASSERT_EQ(desktop.daysOnDisk().size(), 1u);

        Uuid dayID = fixedId(1001);
        QString itemID = qid(fixedId(5001));
        if (newDay) {
            laptop.library->openOrCreateToday();
            for (const JournalEntry& entry : laptop.library->activeStore()->entries)
                if (entry.id != fixedId(1001)) {
                    dayID = entry.id;
                    itemID = qid(entry.items.at(0).id);
                }
            ASSERT_NE(dayID, fixedId(1001));
        }
        laptop.library->setItemBody(itemID, QStringLiteral("x, the laptop's words"));
        laptop.library->flushNow();
        laptop.setStateWritable(false);
        laptop.worker->pass(); // the upload lands; the state stays in memory
        ASSERT_TRUE(remote->store.hasFile(norvel::JournalSyncLayout::entryPath(fixedId(1), dayID)));
        laptop.killWhileTheStateIsHeld();
        desktop.pass();
        ASSERT_EQ(desktop.daysOnDisk().size(), newDay ? 2u : 1u);

        laptop.start();
        laptop.deleteDay(dayID);
        pair.passInTurn();

        for (synctest::RestartingComputer* computer : {&laptop, &desktop}) {
            SCOPED_TRACE(computer->name);
            const std::vector<JournalEntry> days = computer->daysOnDisk();
            EXPECT_EQ(std::count_if(days.begin(), days.end(), [&](const JournalEntry& entry) { return entry.id == dayID; }),
                      0);
            EXPECT_EQ(days.size(), newDay ? 1u : 0u);
            EXPECT_TRUE(computer->conflicts().empty());
        }
        EXPECT_FALSE(remote->store.hasFile(norvel::JournalSyncLayout::entryPath(fixedId(1), dayID)));
    }
}

// The laptop deletes the day; the desktop, typing into it, brings it back; the laptop's pass that
// takes it back cannot write its state, and the program is killed. Started again, the trader deletes
// the day once more: the state holds only the old tombstone, and the record of deleted days shows the
// store holds just what was deleted. The day goes from both computers and the store.
TEST(TwoComputersRestartTest, ADayDeletedAgainAfterAKillStaysDeleted) {
    RestartingPair pair;
    auto& [remote, laptop, desktop] = pair;
    ASSERT_EQ(desktop.daysOnDisk().size(), 1u);
    const std::string entryPath = norvel::JournalSyncLayout::entryPath(fixedId(1), fixedId(1001));

    laptop.deleteDay(fixedId(1001));
    laptop.pass();
    ASSERT_FALSE(remote->store.hasFile(entryPath));
    desktop.library->setItemBody(qid(fixedId(5001)), QStringLiteral("x, the desktop's words"));
    desktop.library->flushNow();
    desktop.pass();
    ASSERT_TRUE(remote->store.hasFile(entryPath));

    laptop.setStateWritable(false);
    laptop.worker->pass(); // the day comes back; the state stays in memory
    ASSERT_EQ(laptop.daysOnDisk().size(), 1u);
    laptop.killWhileTheStateIsHeld();

    laptop.start();
    laptop.deleteDay(fixedId(1001));
    pair.passInTurn();

    EXPECT_TRUE(laptop.daysOnDisk().empty());
    EXPECT_TRUE(desktop.daysOnDisk().empty());
    EXPECT_FALSE(remote->store.hasFile(entryPath));
    EXPECT_TRUE(laptop.conflicts().empty());
}

} // namespace

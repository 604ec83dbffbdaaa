// A synced change to a journal that is not on screen is loaded, applied and written on the sync
// thread: the window's thread only checks and claims the journal, and binding it waits for the write.
#include "SyncTransportRig.h"

#include "support/HeldFile.h"
#include "sync/JournalSyncEngine.h"
#include "sync/JournalSyncStateStore.h"
#include "sync/transport/LocalSourceProxy.h"

#include <QSignalSpy>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using norvel::JournalEntry;
using norvel::Uuid;
using Status = norvel::JournalSyncEngine::Status;

namespace {

// Work on a plain thread, as the sync thread's; this one serves the library's calls while it waits
// for it, also when a failed assertion leaves the test early.
class SyncThread {
  public:
    template <typename Work>
    explicit SyncThread(Work work)
        : thread([this, work = std::move(work)]() mutable {
              work();
              finished = true;
          }) {}
    ~SyncThread() { join(); }
    bool done() const { return finished; }
    bool join() {
        if (!thread.joinable())
            return true;
        if (!waitUntil([&] { return finished.load(); }, 60000)) {
            thread.detach();
            return false;
        }
        thread.join();
        return true;
    }

  private:
    std::atomic<bool> finished = false;
    std::thread thread;
};

template <typename Work> void fromSyncThread(Work&& work) {
    SyncThread thread([&] { work(); });
    ASSERT_TRUE(thread.join());
}

// A journal's journal.json replaced by a pipe that gives its bytes once released: whoever loads the
// journal waits there. Released at the latest after a long while, so that a fault which blocks this
// thread at the pipe fails the test instead of hanging it.
class HeldJournal {
  public:
    explicit HeldJournal(const fs::path& file) : bytes(readText(file)), pipe((fs::remove(file), file)) {
        watchdog = std::thread([this] {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(120), [this] { return given; }))
                giveLocked();
        });
    }
    ~HeldJournal() {
        release();
        watchdog.join();
    }
    bool made() const { return pipe.made(); }
    void release() {
        const std::lock_guard lock(mutex);
        giveLocked();
    }

  private:
    void giveLocked() {
        if (given)
            return;
        given = true;
        pipe.give(bytes);
        changed.notify_all();
    }
    std::string bytes;
    norvel::test::HeldFile pipe;
    std::mutex mutex;
    std::condition_variable changed;
    bool given = false;
    std::thread watchdog;
};

const JournalEntry* dayIn(const std::vector<JournalEntry>& days, int n) {
    for (const JournalEntry& day : days)
        if (day.id == fixedId(1000 + n))
            return &day;
    return nullptr;
}

std::vector<JournalEntry> daysOnDisk(const LibraryRoot& root, int journal) {
    return norvel::JournalFileStore::loadEntriesReadOnly(root.paths.journalDirectory(fixedId(journal)))
        .value_or(std::vector<JournalEntry>{});
}

class UnboundSyncWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        root.writeCatalog({journalInfo(1, "Active"), journalInfo(2, "Other")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "active body")})});
        root.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 3, 3), {itemWith(2, "ETH", "old words")})});
        library.bootstrap();
        ASSERT_EQ(library.activeJournalId(), idOf(1));
    }

    LibraryRoot root;
    TestLibrary library{root.paths};
};

// The window's thread serves and edits while the sync thread's load of the other journal is held; the
// day lands in that journal's file, the journal list hears of it, and the days the proxy read of the
// journal before are not served after the write.
TEST_F(UnboundSyncWrite, TheWindowsThreadNeitherLoadsNorWritesIt) {
    LocalSourceProxy proxy(&library);
    proxy.setJournalOverride(fixedId(2));
    fromSyncThread([&] { ASSERT_EQ(proxy.syncEntrySnapshots().size(), 1u); });

    HeldJournal held(root.paths.journalJSON(fixedId(2)));
    ASSERT_TRUE(held.made());
    QSignalSpy listed(&library, &JournalLibrary::journalsChanged);
    const JournalEntry synced = entryOn(3, QDate(2026, 3, 4), {itemWith(3, "SOL", "from the laptop")});
    SyncThread sync([&] { proxy.applySyncedEntry(synced, fixedId(2)); });
    // Claimed on this thread, then loaded elsewhere: this thread is free while the load waits.
    EXPECT_TRUE(waitUntil([&] { return library.unboundSyncWrites().underWay(fixedId(2)); }, 60000));
    library.setItemBody(idOf(5001), QStringLiteral("typed meanwhile"));
    EXPECT_FALSE(sync.done());
    const qsizetype heardBefore = listed.count();
    held.release();
    ASSERT_TRUE(sync.join());
    EXPECT_FALSE(library.unboundSyncWrites().underWay(fixedId(2)));

    const auto days = daysOnDisk(root, 2);
    ASSERT_EQ(days.size(), 2u);
    ASSERT_TRUE(dayIn(days, 3));
    EXPECT_EQ(dayIn(days, 3)->items.at(0).body, "from the laptop");
    EXPECT_EQ(dayIn(days, 2)->items.at(0).body, "old words");
    EXPECT_TRUE(waitUntil([&] { return listed.count() > heardBefore; }, 60000))
        << "the journal list hears of it";
    library.flushNow();
    EXPECT_EQ(library.activeStore()->entries.at(0).items.at(0).body, "typed meanwhile");

    fromSyncThread([&] {
        EXPECT_EQ(proxy.syncEntrySnapshots().size(), 2u) << "not the days read before the write";
        EXPECT_TRUE(proxy.syncEntrySnapshot(fixedId(1003)));
        // Removed and changed the same way, on this thread too.
        proxy.removeSyncedEntry(fixedId(1003), fixedId(2));
        EXPECT_EQ(proxy.syncEntrySnapshots().size(), 1u);
        EXPECT_FALSE(proxy.syncEntrySnapshot(fixedId(1003)));
    });
    EXPECT_FALSE(dayIn(daysOnDisk(root, 2), 3));
}

// The engine's proxy with a hook just before a batch of synced changes is applied.
class HookedProxy : public LocalSourceProxy {
  public:
    using LocalSourceProxy::LocalSourceProxy;
    std::function<void()> beforeApply;
    std::set<Uuid> applySyncedChanges(const std::vector<norvel::JournalSyncMutation>& mutations,
                                      const Uuid& journalID) override {
        if (beforeApply)
            std::exchange(beforeApply, nullptr)();
        return LocalSourceProxy::applySyncedChanges(mutations, journalID);
    }
};

// Two computers on one remote: this one (its window on journal 1) and a laptop whose window shows
// journal 2.
class UnboundSyncWriteTwoComputers : public UnboundSyncWrite {
  protected:
    void SetUp() override {
        UnboundSyncWrite::SetUp();
        laptopRoot.writeCatalog({journalInfo(2, "Other")}, fixedId(2));
        fs::create_directories(laptopRoot.paths.journalDirectory(fixedId(2)));
        fs::copy_file(root.paths.journalJSON(fixedId(2)), laptopRoot.paths.journalJSON(fixedId(2)));
        laptop.bootstrap();
        // Both know day 2 as it is; then the laptop changes its words.
        passHere();
        ASSERT_EQ(engine.status(), Status::idle) << engine.lastError();
        passOnLaptop();
        ASSERT_EQ(laptopEngine.status(), Status::idle) << laptopEngine.lastError();
        laptop.setItemBody(idOf(5002), QStringLiteral("laptop words"));
        laptop.flushNow();
        passOnLaptop();
        ASSERT_EQ(laptopEngine.status(), Status::idle) << laptopEngine.lastError();
    }
    void passHere() {
        fromSyncThread([&] {
            proxy.setJournalOverride(fixedId(2));
            engine.syncOnce();
            proxy.setJournalOverride(std::nullopt);
        });
    }
    void passOnLaptop() {
        fromSyncThread([&] {
            laptopProxy.setJournalOverride(fixedId(2));
            laptopEngine.syncOnce();
            laptopProxy.setJournalOverride(std::nullopt);
        });
    }
    std::string laptopBody() const {
        const JournalEntry* day = dayIn(laptop.activeStore()->entries, 2);
        return day ? day->items.at(0).body : std::string("<missing>");
    }

    norvel::FakeSyncBackend remote;
    QTemporaryDir state;
    HookedProxy proxy{&library};
    norvel::JournalSyncEngine engine{remote, proxy, "DESK",
                                     norvel::JournalSyncStateStore((state.path() + "/desk").toStdString())};
    LibraryRoot laptopRoot;
    TestLibrary laptop{laptopRoot.paths};
    LocalSourceProxy laptopProxy{&laptop};
    norvel::JournalSyncEngine laptopEngine{
        remote, laptopProxy, "LAPTOP",
        norvel::JournalSyncStateStore((state.path() + "/laptop").toStdString())};
};

// The trader switches to the journal while the sync thread writes the laptop's words to it: the
// switch waits and then shows those words, the word typed is written beside them, and the pass after
// pushes nothing older.
TEST_F(UnboundSyncWriteTwoComputers, ASwitchDuringTheWriteShowsWhatItWrote) {
    std::optional<HeldJournal> held;
    proxy.beforeApply = [&] { held.emplace(root.paths.journalJSON(fixedId(2))); };
    SyncThread pass([&] {
        proxy.setJournalOverride(fixedId(2));
        engine.syncOnce();
        proxy.setJournalOverride(std::nullopt);
    });
    ASSERT_TRUE(waitUntil([&] { return library.unboundSyncWrites().underWay(fixedId(2)); }, 60000));
    ASSERT_TRUE(held && held->made());
    // Let go only once the switch waits for the write (or, were it not to wait, after a long while).
    std::atomic<bool> switchWaited = false;
    std::thread releaser([&] {
        QDeadlineTimer deadline(30000);
        while (!(switchWaited = library.unboundSyncWrites().waiting() > 0) && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        held->release();
    });
    library.selectJournal(idOf(2));
    releaser.join();
    EXPECT_TRUE(switchWaited.load());
    ASSERT_EQ(library.activeJournalId(), idOf(2));
    const JournalEntry* shown = dayIn(library.activeStore()->entries, 2);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->items.at(0).body, "laptop words");

    library.setItemBody(idOf(5002),
                        QString::fromStdString(shown->items.at(0).body) + QStringLiteral(", and mine"));
    ASSERT_TRUE(pass.join());
    EXPECT_EQ(engine.status(), Status::idle) << engine.lastError();
    library.flushNow();
    EXPECT_FALSE(library.isDirty());
    ASSERT_TRUE(dayIn(daysOnDisk(root, 2), 2));
    EXPECT_EQ(dayIn(daysOnDisk(root, 2), 2)->items.at(0).body, "laptop words, and mine");

    passHere();
    EXPECT_EQ(engine.status(), Status::idle) << engine.lastError();
    passOnLaptop();
    EXPECT_EQ(laptopBody(), "laptop words, and mine");
    passHere();
    EXPECT_EQ(library.activeStore()->entries.size(), 1u);
    EXPECT_EQ(dayIn(library.activeStore()->entries, 2)->items.at(0).body, "laptop words, and mine");
}

// journal.json cannot be written: the engine hears of it and records nothing, the file stays as it
// was, and the change comes again with the next pass once it can be written.
TEST_F(UnboundSyncWriteTwoComputers, AWriteThatFailsLeavesTheFileAndIsFetchedAgain) {
    const fs::path blocker = root.paths.journalDirectory(fixedId(2)) / "journal.json.tmp";
    fs::create_directories(blocker);
    const std::string before = readText(root.paths.journalJSON(fixedId(2)));

    std::string message;
    fromSyncThread([&] {
        try {
            proxy.applySyncedEntry(entryOn(3, QDate(2026, 3, 4), {itemWith(3, "SOL", "never")}), fixedId(2));
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
    });
    EXPECT_EQ(message, "journal.json could not be written: Is a directory");
    EXPECT_FALSE(library.unboundSyncWrites().underWay(fixedId(2)));

    passHere();
    EXPECT_EQ(engine.status(), Status::error);
    EXPECT_EQ(engine.lastError(), "journal.json could not be written: Is a directory");
    EXPECT_EQ(readText(root.paths.journalJSON(fixedId(2))), before);
    EXPECT_FALSE(library.unboundSyncWrites().underWay(fixedId(2)));

    fs::remove_all(blocker);
    passHere();
    EXPECT_EQ(engine.status(), Status::idle) << engine.lastError();
    ASSERT_TRUE(dayIn(daysOnDisk(root, 2), 2));
    EXPECT_EQ(dayIn(daysOnDisk(root, 2), 2)->items.at(0).body, "laptop words");
    EXPECT_FALSE(dayIn(daysOnDisk(root, 2), 3));
    passOnLaptop();
    EXPECT_EQ(laptopBody(), "laptop words");
}

// What must not be written is left as it is, and nothing stays claimed.
TEST(UnboundSyncWriteRefused, WhatMustNotBeWrittenIsLeftAlone) {
    struct Case {
        const char* what;
        std::function<void(LibraryRoot&)> before; // before the library starts
        bool written;
    };
    const std::vector<Case> cases = {
        {"a journal of a newer format",
         [](LibraryRoot& root) {
             writeText(root.paths.journalJSON(fixedId(2)), R"({"version":99,"entries":[]})");
         },
         false},
        {"a damaged journal without a backup",
         [](LibraryRoot& root) { writeText(root.paths.journalJSON(fixedId(2)), "{ damaged"); }, false},
        {"a read-only catalog", [](LibraryRoot& root) { writeText(root.paths.catalogURL(), "{ damaged"); },
         false},
        {"a journal the catalog no longer names",
         [](LibraryRoot& root) { root.writeCatalog({journalInfo(1, "Active")}, fixedId(1)); }, false},
        {"a damaged journal with a good backup: repaired, then written",
         [](LibraryRoot& root) {
             fs::copy_file(root.paths.journalJSON(fixedId(2)), root.paths.journalBackup(fixedId(2)));
             writeText(root.paths.journalJSON(fixedId(2)), "{ damaged");
         },
         true},
    };
    for (const Case& c : cases) {
        LibraryRoot root;
        root.writeCatalog({journalInfo(1, "Active"), journalInfo(2, "Other")}, fixedId(1));
        root.writeJournal(fixedId(1), {});
        root.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 3, 3), {itemWith(2, "ETH", "old words")})});
        c.before(root);
        const std::string file = readText(root.paths.journalJSON(fixedId(2)));
        TestLibrary library{root.paths};
        library.bootstrap();
        LocalSourceProxy proxy(&library);
        const JournalEntry synced = entryOn(3, QDate(2026, 3, 4), {itemWith(3, "SOL", "from the laptop")});
        std::vector<norvel::JournalSyncMutation> batch(1);
        batch[0].entry = entryOn(4, QDate(2026, 3, 5), {itemWith(4, "XRP", "also from the laptop")});
        batch[0].entryID = batch[0].entry.id;
        std::set<Uuid> applied;
        fromSyncThread([&] {
            EXPECT_NO_THROW(proxy.applySyncedEntry(synced, fixedId(2))) << c.what;
            EXPECT_NO_THROW(applied = proxy.applySyncedChanges(batch, fixedId(2))) << c.what;
        });
        EXPECT_FALSE(library.unboundSyncWrites().underWay(fixedId(2))) << c.what;
        if (c.written) {
            EXPECT_EQ(applied, std::set<Uuid>{fixedId(1004)}) << c.what;
            const auto days = daysOnDisk(root, 2);
            EXPECT_TRUE(dayIn(days, 2) && dayIn(days, 3) && dayIn(days, 4)) << c.what;
        } else {
            EXPECT_TRUE(applied.empty()) << c.what;
            EXPECT_EQ(readText(root.paths.journalJSON(fixedId(2))), file) << c.what;
        }
    }
}

} // namespace

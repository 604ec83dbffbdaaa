// The coordinator behind the sync page: what starts a pass and what does not, the Dropbox sign-in
// through the browser and a second launch, signing out, and the bounded wait at quit.
#include "SyncTransportRig.h"

#include "services/AppSettings.h"
#include "services/NorvelIpc.h"
#include "sync/JournalSyncLayout.h"
#include "sync/JournalSyncStateStore.h"
#include "sync/transport/JournalSyncCoordinator.h"

#include <QSignalSpy>

#include <thread>

using norvel::Uuid;

namespace {

constexpr auto kLongTimer = std::chrono::milliseconds(3'600'000);

// When the worker's passes started and ended, in milliseconds since the recorder was made.
// The in-memory store, with every pass held up as long as asked.
class SlowSyncBackend : public norvel::FakeSyncBackend {
  public:
    explicit SlowSyncBackend(std::chrono::milliseconds delay) : delay(delay) {}
    norvel::RemoteChangeList listChanges(const std::optional<std::string>& cursor) override {
        // Blocks the thread that runs the pass, so a pass lasts at least this long, while the
        // test's own thread goes on handling events.
        std::this_thread::sleep_for(delay);
        return FakeSyncBackend::listChanges(cursor);
    }

  private:
    std::chrono::milliseconds delay;
};

// Turns the worker's syncing reports into two lists in which starts[i] and ends[i] belong to the
// same pass.
class PassClock : public QObject {
  public:
    explicit PassClock(SyncWorker* worker) {
        clock.start();
        // With `this` as context the lambda runs on the thread the clock lives on, so the lists
        // need no lock. The times are those of delivery, a little after the worker's own.
        connect(worker, &SyncWorker::syncingChanged, this, [this](bool syncing) {
            // Only a change of state counts: a repeated report adds nothing, and a "not syncing"
            // with no start before it is not taken for the end of a pass.
            if (syncing && !running)
                starts.push_back(clock.elapsed());
            else if (!syncing && running)
                ends.push_back(clock.elapsed());
            running = syncing;
        });
    }
    // True also when more passes than asked have ended; a caller that needs the exact number
    // compares starts.size() afterwards, as expectPasses() does.
    bool idleAfter(std::size_t passes) const { return ends.size() >= passes && !running; }

    QElapsedTimer clock;
    bool running = false;
    std::vector<qint64> starts;
    std::vector<qint64> ends;
};

class CoordinatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The files must be there before bootstrap() loads the library from them.
        root.writeCatalog({journalInfo(1, "Futures")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "idea")})});
        library.bootstrap();
        settings = std::make_unique<AppSettings>();
        // The tests compare status texts word for word, so the language is fixed here.
        settings->setLanguage(QStringLiteral("en"));
    }
    void TearDown() override {
        // Nothing may still be waiting on the stand-in when the coordinator stops its thread.
        if (coordinator) {
            EXPECT_TRUE(waitUntil([&] { return !coordinator->syncing(); }, 10000));
        }
        // Dropped while the library, the settings and the rig it was given are still alive.
        coordinator.reset();
    }

    // The hour on both timers leaves only the start, a direct request or a change of setting to
    // cause a pass within a test. The fake backend counts as signed in from the start.
    SyncCoordinatorOptions inMemory() {
        SyncCoordinatorOptions options;
        options.debounce = kLongTimer;
        options.periodic = kLongTimer;
        options.makeBackend = [] { return std::make_unique<norvel::FakeSyncBackend>(); };
        return options;
    }
    // Sets no makeBackend, so the coordinator builds its Dropbox backend on the rig's token store
    // and endpoints.
    SyncCoordinatorOptions dropbox() {
        SyncCoordinatorOptions options;
        options.debounce = kLongTimer;
        options.periodic = kLongTimer;
        options.tokenStore = rig.store;
        options.endpoints = rig.endpoints();
        options.signIn.callbackWait = std::chrono::milliseconds(5000);
        // Stands in for the user: approves the sign-in and delivers the redirect before it
        // returns. It reads `coordinator` when called, so these options can be made before the
        // coordinator exists.
        options.signIn.openBrowser = [this](const QUrl& url) {
            opened << url;
            synctest::deliverRedirect(rig.standIn.approve(url), coordinator.get());
            return true;
        };
        return options;
    }
    void start(SyncCoordinatorOptions options) {
        // An earlier coordinator must be reset first, or it would still be alive while this one is
        // built. The new PassClock starts its lists empty, so counts begin again with each
        // start().
        coordinator = std::make_unique<JournalSyncCoordinator>(&library, settings.get(), std::move(options));
        passes = std::make_unique<PassClock>(coordinator->syncWorker());
    }
    // Waits until `count` passes have ended, then a little more to see that no other one starts.
    void expectPasses(std::size_t count) {
        EXPECT_TRUE(waitUntil([&] { return passes->idleAfter(count); }, 10000)) << passes->starts.size();
        processEventsFor(150);
        EXPECT_EQ(passes->starts.size(), count);
    }
    static void processEventsFor(int ms) {
        QElapsedTimer timer;
        timer.start();
        // The limit lies a second beyond the wanted time, so it is the condition that ends the
        // wait, not the limit.
        waitUntil([&] { return timer.elapsed() >= ms; }, ms + 1000);
    }

    synctest::Sandbox sandbox;
    norvel::test::DropboxRig rig;
    LibraryRoot root;
    // Built from root.paths, so it has to stay declared after root.
    TestLibrary library{root.paths};
    std::unique_ptr<AppSettings> settings;
    QList<QUrl> opened;
    std::unique_ptr<JournalSyncCoordinator> coordinator;
    std::unique_ptr<PassClock> passes;
};

TEST_F(CoordinatorTest, AStoredSignInGivesExactlyOnePassAtStart) {
    start(inMemory());
    ASSERT_TRUE(waitUntil([&] { return coordinator->connected(); }));
    expectPasses(1);
    // Taken from a fresh fake backend, so the test need not repeat the address.
    EXPECT_EQ(coordinator->accountEmail(), QString::fromStdString(*norvel::FakeSyncBackend().accountEmail()));
    EXPECT_EQ(coordinator->statusText(), QStringLiteral("Synced just now"));
    EXPECT_FALSE(coordinator->syncing());

    coordinator->syncNow();
    expectPasses(2);
}

TEST_F(CoordinatorTest, TheEnvironmentSelectsTheInMemoryBackendWithStateOfItsOwn) {
    struct Case {
        const char* value;
        bool fake;
    };
    // The first character decides in these cases: "10" switches the fake on, "01" and "true" do
    // not.
    const std::vector<Case> cases = {{"1", true},  {"10", true},  {"", false},
                                     {"0", false}, {"01", false}, {"true", false}};
    const std::filesystem::path data = sandbox.dataRoot() / "norvel";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Planted before each coordinator is built; that it is gone later shows the fake's folder
        // is emptied at the start.
        writeText(data / "sync-fake" / "stale.json", "from an earlier run");
        qputenv("NORVEL_FAKE_SYNC", c.value);
        SyncCoordinatorOptions options;
        options.tokenStore = rig.store; // signed out: the Dropbox backend asks nothing of the network
        JournalSyncCoordinator local(&library, settings.get(), options);
        // The variable has been read by the time the constructor returns. Cleared at once, it
        // cannot reach a later case or test.
        qunsetenv("NORVEL_FAKE_SYNC");
        PassClock localPasses(local.syncWorker());
        EXPECT_EQ(local.fakeSyncAvailable(), c.fake);
        EXPECT_EQ(local.metaObject()
                      ->property(local.metaObject()->indexOfProperty("fakeSyncAvailable"))
                      .isConstant(),
                  true);
        if (!c.fake) {
            processEventsFor(100);
            EXPECT_FALSE(local.connected());
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return localPasses.idleAfter(1); }));
        EXPECT_TRUE(local.connected());
        EXPECT_EQ(local.accountEmail(), QString::fromStdString(*norvel::FakeSyncBackend().accountEmail()));
        // Its revisions and cursors never mix with Dropbox's.
        EXPECT_FALSE(std::filesystem::exists(data / "sync-fake" / "stale.json"));
        EXPECT_TRUE(norvel::JournalSyncStateStore(data / "sync-fake").stateExists(fixedId(1)));
        // The cases with the fake come first in the list, so no Dropbox coordinator has run here
        // before this check.
        EXPECT_FALSE(std::filesystem::exists(data / "sync"));
    }
}

TEST_F(CoordinatorTest, TheDeviceIdentifierIsKeptOnlyWhenWellFormed) {
    const QString lower = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    // Three values that must not be kept as they are, the third spoiled only by its trailing
    // space, and one that is kept even though it is in lower case.
    for (const QString& stored :
         {QStringLiteral("abc"), QString(), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E "), lower}) {
        SCOPED_TRACE(stored.toStdString());
        QSettings(AppSettings::organizationName, AppSettings::applicationName)
            .setValue(JournalSyncCoordinator::deviceIDKey, stored);
        const std::string id = JournalSyncCoordinator::deviceID();
        ASSERT_TRUE(Uuid::parse(id));
        if (stored == lower) {
            EXPECT_EQ(id, lower.toStdString());
        } else {
            // An identifier the coordinator puts in place is in upper case and is written back to
            // the settings.
            EXPECT_EQ(QString::fromStdString(id), QString::fromStdString(id).toUpper());
            EXPECT_EQ(QSettings(AppSettings::organizationName, AppSettings::applicationName)
                          .value(JournalSyncCoordinator::deviceIDKey)
                          .toString()
                          .toStdString(),
                      id);
        }
        // A second call must give the same answer; a replacement made anew each time would turn
        // one device into many.
        EXPECT_EQ(JournalSyncCoordinator::deviceID(), id);
    }
}

TEST_F(CoordinatorTest, EditsAreDebouncedAndIgnoredWhileSignedOut) {
    auto options = inMemory();
    options.debounce = std::chrono::milliseconds(200);
    start(options);
    expectPasses(1);

    qint64 lastChange = 0;
    // Changes come at about 0, 80 and 160 ms. If only the first armed the 200 ms timer, the pass
    // would start near 200; as each change restarts it, the pass is due near 360, and the check
    // below asks for at least 345.
    for (int i = 0; i < 3; ++i) {
        emit library.journalContentChanged();
        lastChange = passes->clock.elapsed();
        processEventsFor(80);
    }
    expectPasses(2);
    // Index 0 is the pass made at the start, so index 1 is the one the edits caused.
    EXPECT_GE(passes->starts[1], lastChange + 185); // a coarse timer may fire 5% early

    coordinator->signOut();
    emit library.journalContentChanged();
    emit library.activeJournalChanged();
    coordinator->syncNow();
    // Longer than the 200 ms debounce, so a pass wrongly armed by the edits would show.
    processEventsFor(300);
    EXPECT_EQ(passes->starts.size(), 2u);
}

TEST_F(CoordinatorTest, PeriodicPassesCountFromTheEndOfThePrevious) {
    // Set before start(), so the periodic timer runs from the beginning.
    settings->setSyncEnabled(true);
    auto options = inMemory();
    options.periodic = std::chrono::milliseconds(200);
    start(options);
    ASSERT_TRUE(waitUntil([&] { return passes->idleAfter(3); }, 10000));
    for (std::size_t i = 1; i < 3; ++i)
        // A coarse timer may fire 5% early, and the two readings come from different threads.
        EXPECT_GE(passes->starts[i] - passes->ends[i - 1], 185) << i;

    // The trading-snapshot switch asks for a pass at once, long before the timer would.
    ASSERT_TRUE(waitUntil([&] { return passes->idleAfter(4); }, 10000));
    // Nothing is running here, so starts and ends are equally long and ends[before - 1] is the end
    // of the last pass.
    const std::size_t before = passes->starts.size();
    settings->setSyncTradingSnapshots(!settings->syncTradingSnapshots());
    ASSERT_TRUE(waitUntil([&] { return passes->starts.size() > before; }, 1000));
    // A periodic pass comes no earlier than about 185 ms after the last one ended, so a gap below
    // 150 can only come from the switch.
    EXPECT_LT(passes->starts[before] - passes->ends[before - 1], 150);

    // Switched off, the timer stops; edits would still sync.
    settings->setSyncEnabled(false);
    // A pass already under way may finish; only those after it count.
    waitUntil([&] { return !passes->running; });
    const std::size_t settled = passes->starts.size();
    // More than two periods of 200 ms.
    processEventsFor(500);
    EXPECT_EQ(passes->starts.size(), settled);
}

// A pass that outlasts the period: the timer's ticks during it must not queue the next pass.
TEST_F(CoordinatorTest, APassLongerThanThePeriodIsNotFollowedAtOnce) {
    settings->setSyncEnabled(true);
    auto options = inMemory();
    options.periodic = std::chrono::milliseconds(200);
    // At 450 ms a pass spans two ticks of the 200 ms timer.
    options.makeBackend = [] { return std::make_unique<SlowSyncBackend>(std::chrono::milliseconds(450)); };
    start(options);
    ASSERT_TRUE(waitUntil([&] { return passes->idleAfter(3); }, 10000));
    for (std::size_t i = 1; i < 3; ++i) {
        // Shows that the delay took effect; without it the next check would prove nothing about
        // ticks during a pass.
        EXPECT_GE(passes->ends[i - 1] - passes->starts[i - 1], 400) << i;
        EXPECT_GE(passes->starts[i] - passes->ends[i - 1], 185) << i;
    }
}

TEST_F(CoordinatorTest, SigningOutSwitchesSyncOffAndClearsTheTexts) {
    settings->setSyncEnabled(true);
    start(inMemory());
    expectPasses(1);
    ASSERT_TRUE(coordinator->connected());

    for (int round = 0; round < 2; ++round) { // also while already signed out
        // New spies for each round, so the second sign-out has to announce itself again although
        // nothing changes.
        QSignalSpy connectedSpy(coordinator.get(), &JournalSyncCoordinator::connectedChanged);
        QSignalSpy statusSpy(coordinator.get(), &JournalSyncCoordinator::statusChanged);
        coordinator->signOut();
        EXPECT_FALSE(settings->syncEnabled());
        EXPECT_FALSE(coordinator->connected());
        EXPECT_EQ(coordinator->accountEmail(), QString());
        EXPECT_EQ(coordinator->statusText(), QString());
        EXPECT_GE(connectedSpy.count(), 1);
        EXPECT_GE(statusSpy.count(), 1);
        // Lets the worker's queued reports arrive, which could otherwise overwrite the cleared
        // texts unseen.
        processEventsFor(100);
        EXPECT_EQ(coordinator->statusText(), QString()); // the worker's own report agrees
        EXPECT_FALSE(coordinator->connected());
    }
    coordinator->syncNow();
    processEventsFor(200);
    EXPECT_EQ(passes->starts.size(), 1u);
}

TEST_F(CoordinatorTest, AJournalDeletedWhileSignedInIsDeletedRemotely) {
    root.writeCatalog({journalInfo(1, "Futures"), journalInfo(2, "Spot")}, fixedId(1));
    root.writeJournal(fixedId(2), {entryOn(2, QDate(2026, 3, 3), {itemWith(2, "ETH")})});
    auto remote = std::make_shared<synctest::SharedRemote>();
    auto options = inMemory();
    options.makeBackend = [remote] { return std::make_unique<synctest::SharedRemoteBackend>(remote); };
    // The fixture's library was loaded when the catalog held one journal, so this test loads a
    // second one from the rewritten files.
    TestLibrary two{root.paths};
    two.bootstrap();
    coordinator = std::make_unique<JournalSyncCoordinator>(&two, settings.get(), options);
    passes = std::make_unique<PassClock>(coordinator->syncWorker());
    expectPasses(1);
    const std::string manifest = norvel::JournalSyncLayout::manifestPath(fixedId(2));
    {
        // The worker's thread uses the same store, so each look at it takes the lock.
        std::lock_guard lock(remote->mutex);
        ASSERT_TRUE(remote->store.hasFile(manifest));
    }
    // With both timers at an hour, the deletion itself has to bring about the pass that leaves the
    // tombstone.
    ASSERT_TRUE(two.deleteJournal(QString::fromStdString(fixedId(2).toString())));
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lock(remote->mutex);
        return remote->store.hasFile(norvel::JournalSyncLayout::journalTombstonePath(fixedId(2)));
    }));
    // The coordinator points to `two`, which ends with this function, before TearDown() runs.
    coordinator.reset();
}

TEST_F(CoordinatorTest, QuittingWaitsForThePassButNoLongerThanItsLimit) {
    // Signed out: nothing to wait for.
    start(dropbox());
    processEventsFor(100);
    QElapsedTimer clock;
    clock.start();
    coordinator->syncOnceBeforeQuit(std::chrono::milliseconds(8000));
    EXPECT_LT(clock.elapsed(), 100);
    coordinator.reset();

    // Signed in: the wait ends with the pass.
    rig.signedInEarlier();
    start(dropbox());
    expectPasses(1);
    clock.restart();
    coordinator->syncOnceBeforeQuit(std::chrono::milliseconds(8000));
    EXPECT_LT(clock.elapsed(), 5000);
    // Checked without handling further events: the end of the pass has already been delivered when
    // the call returns.
    EXPECT_TRUE(passes->idleAfter(2));
    EXPECT_EQ(coordinator->statusText(), QStringLiteral("Synced just now"));

    // Dropbox stalls: the wait ends at its limit.
    rig.standIn.failNext(QStringLiteral("files/list_folder/continue"), DropboxStandIn::Fault::stall(700));
    clock.restart();
    coordinator->syncOnceBeforeQuit(std::chrono::milliseconds(200));
    EXPECT_GE(clock.elapsed(), 190); // a coarse timer may fire 5% early
    EXPECT_LT(clock.elapsed(), 650);
    EXPECT_TRUE(coordinator->syncing());

    // The sign-in was revoked elsewhere: the wait ends with the login-required report.
    ASSERT_TRUE(waitUntil([&] { return !coordinator->syncing(); }, 10000));
    processEventsFor(100); // the stalled pass's own last report, which must not end the next wait
    // Emptied behind the coordinator's back instead of through signOut(), which would clear the
    // status text as well.
    rig.store->value.reset();
    clock.restart();
    coordinator->syncOnceBeforeQuit(std::chrono::milliseconds(8000));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(coordinator->statusText(), QStringLiteral("Login required"));
}

TEST_F(CoordinatorTest, SignInThroughTheBrowserAndASecondLaunch) {
    // The redirect reaches the coordinator through a listening instance; without one the sign-in
    // fails, as the next test shows.
    NorvelIpc ipc;
    ipc.listen();
    auto options = dropbox();
    int browserOpens = 0;
    bool syncingDuringSignIn = false;
    QString statusDuringSignIn;
    options.signIn.openBrowser = [&](const QUrl& url) {
        ++browserOpens;
        // Sampled here because connectDropbox() returns only when the sign-in is over, and by then
        // this state is gone.
        syncingDuringSignIn = coordinator->syncing();
        statusDuringSignIn = coordinator->statusText();
        coordinator->connectDropbox(); // a second sign-in while this one waits changes nothing
        synctest::deliverRedirect(rig.standIn.approve(url), coordinator.get());
        return true;
    };
    start(options);
    processEventsFor(100);
    ASSERT_FALSE(coordinator->connected());
    ASSERT_FALSE(settings->syncEnabled());

    QSignalSpy connectedSpy(coordinator.get(), &JournalSyncCoordinator::connectedChanged);
    coordinator->connectDropbox();
    // Had the nested connectDropbox() been let through, it would have opened the browser again and
    // raised this count.
    EXPECT_EQ(browserOpens, 1);
    EXPECT_TRUE(syncingDuringSignIn);
    EXPECT_EQ(statusDuringSignIn, QStringLiteral("Signing in…"));
    EXPECT_TRUE(coordinator->connected());
    EXPECT_GE(connectedSpy.count(), 1);
    EXPECT_EQ(coordinator->accountEmail(), QStringLiteral("trader@example.com"));
    EXPECT_TRUE(settings->syncEnabled());
    EXPECT_TRUE(rig.store->value);
    EXPECT_TRUE(sandbox.commandLog().contains(
        QStringLiteral("xdg-mime [default] [norvel.desktop] [x-scheme-handler/db-t4vqk7mzr2xw8bn]")));
    // Switching sync on and the sign-in each asked for a pass; the second request reached the
    // worker while the first pass waited for Dropbox, and was dropped.
    expectPasses(1);
    EXPECT_EQ(coordinator->statusText(), QStringLiteral("Synced just now"));
    // entryOn(1, ...) gives its day the id fixedId(1001), so this is the day written in SetUp().
    EXPECT_TRUE(rig.standIn.fileData(norvel::JournalSyncLayout::entryPath(fixedId(1), fixedId(1001))));

    // Already switched on, a new sign-in asks for one.
    coordinator->connectDropbox();
    EXPECT_EQ(browserOpens, 2);
    // The setting does not change this time, so the one added pass comes from the sign-in alone.
    expectPasses(2);
}

TEST_F(CoordinatorTest, FailedSignInsLeaveTheStateAsItWas) {
    auto options = dropbox();
    options.signIn.callbackWait = std::chrono::milliseconds(100);
    // Reports that the browser opened but delivers no redirect, so the sign-in ends when the 100
    // ms wait runs out.
    options.signIn.openBrowser = [](const QUrl&) { return true; };
    start(options);
    processEventsFor(100);

    // No single-instance server in this process: the message as the session words it.
    coordinator->connectDropbox();
    EXPECT_EQ(coordinator->statusText(), QStringLiteral("no running Norvel instance for OAuth callback"));

    NorvelIpc ipc;
    ipc.listen();
    for (const auto& [language, text] :
         {std::pair{QStringLiteral("en"), QStringLiteral("Sign-in cancelled")},
          std::pair{QStringLiteral("zh-Hans"), QStringLiteral("已取消登录")}}) {
        // Set before the attempt, since the message is expected in the language chosen at that
        // time.
        settings->setLanguage(language);
        coordinator->connectDropbox();
        EXPECT_EQ(coordinator->statusText(), text);
        EXPECT_FALSE(coordinator->connected());
        EXPECT_FALSE(coordinator->syncing());
        EXPECT_FALSE(settings->syncEnabled());
        EXPECT_FALSE(rig.store->value);
    }
    // Gives a pass wrongly asked for by a failed sign-in time to start before the count is read.
    processEventsFor(100);
    EXPECT_TRUE(passes->starts.empty());
}

} // namespace

// The sync worker on its own thread: passes and their reports, journal deletions made on other
// devices, journals found remotely, and the status line a pass leaves.
#include "SyncTransportRig.h"

#include "sync/JournalSyncLayout.h"
#include "sync/transport/DropboxSyncBackend.h"

#include <QDateTime>

using norvel::Uuid;
using Status = SyncWorker::Status;
using synctest::SharedRemote;
using synctest::SharedRemoteBackend;
using synctest::WorkerOnThread;

namespace {

// A library whose catalog refuses writes, as one of a newer format does.
class LockableLibrary : public TestLibrary {
  public:
    using TestLibrary::TestLibrary;
    // Nothing in this class clears the flag again, so a library once locked stays locked to the
    // end of its test.
    void lockCatalog() { catalogFault = true; }
};

// The current time is passed in as a fixed value, so the limits between the wordings can be tested
// to the nanosecond without waiting.
TEST(SyncWorkerStatusText, ReadsTheEngineStateInBothLanguages) {
    const norvel::TimePoint now = norvel::timeFromUnix(1'780'000'000);
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    // A negative span gives a time after now, as when the clock has been set back since the last
    // sync.
    const auto ago = [&](nanoseconds elapsed) { return std::optional<norvel::TimePoint>(now - elapsed); };
    const norvel::TimePoint hourAgo = now - seconds(3600);
    // The expected clock is worked out in the machine's own time zone, so the test holds wherever
    // it runs.
    const auto clockOf = [](norvel::TimePoint time) {
        return QDateTime::fromSecsSinceEpoch(norvel::unixFromTime(time))
            .toLocalTime()
            .toString(QStringLiteral("HH:mm"));
    };
    const QString clock = clockOf(hourAgo);
    const QString daysAgoClock = clockOf(now - seconds(3 * 86400));

    struct Case {
        Status status;
        std::string error;
        std::optional<norvel::TimePoint> lastSyncAt;
        QString english;
        QString chinese;
    };
    // Each limit is tried from both sides: one nanosecond under 60 s is still "just now" and 60 s
    // is 1m; one nanosecond under 3600 s rounds down to 59m and 3600 s turns to the clock. Three
    // days back still shows the clock alone, with no date. An error's text is shown unchanged in
    // both languages, and a status outside the enum gives an empty line.
    const std::vector<Case> cases = {
        {Status::idle, "", std::nullopt, "Synced", "已同步"},
        {Status::idle, "", ago(nanoseconds(59'999'999'999)), "Synced just now", "刚刚已同步"},
        {Status::idle, "", ago(-seconds(30)), "Synced just now", "刚刚已同步"},
        {Status::idle, "", ago(seconds(60)), "Synced 1m ago", "已同步 · 1 分钟前"},
        {Status::idle, "", ago(nanoseconds(3'599'999'999'999)), "Synced 59m ago", "已同步 · 59 分钟前"},
        {Status::idle, "", hourAgo, "Synced at " + clock, "已同步 · " + clock},
        {Status::idle, "", ago(seconds(3 * 86400)), "Synced at " + daysAgoClock, "已同步 · " + daysAgoClock},
        {Status::syncing, "", std::nullopt, "Syncing…", "同步中…"},
        {Status::loginRequired, "", std::nullopt, "Login required", "需要登录"},
        {Status::offline, "", std::nullopt, "Offline", "离线"},
        {Status::error, "Dropbox 500: 服务器忙", std::nullopt, "Dropbox 500: 服务器忙",
         "Dropbox 500: 服务器忙"},
        {Status::error, "", std::nullopt, "", ""},
        {Status(7), "", std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english.toStdString());
        EXPECT_EQ(SyncWorker::statusText(c.status, c.error, c.lastSyncAt, now, true), c.english);
        EXPECT_EQ(SyncWorker::statusText(c.status, c.error, c.lastSyncAt, now, false), c.chinese);
    }
}

TEST(SyncWorkerSignIn, APassWithoutASignInOnlySaysSo) {
    norvel::test::DropboxRig rig;
    LibraryRoot root;
    TestLibrary library{root.paths};
    library.bootstrap();

    // Only exactly "en" is English.
    for (const QString& language :
         {QStringLiteral("EN"), QStringLiteral("en-US"), QStringLiteral("zh-Hans")}) {
        // The language is given when the worker is made, so each one tried needs a worker of its
        // own.
        WorkerOnThread chinese(
            &library, [&] { return rig.backendOn(rig.store); }, "D", language);
        EXPECT_EQ(chinese.pass(),
                  QStringList({QStringLiteral("auth:0:"), QStringLiteral("status:需要登录")}));
    }

    WorkerOnThread worker(
        &library, [&] { return rig.backendOn(rig.store); }, "D");
    // These are the reports of starting up, before a pass is asked for. A pass without a sign-in
    // then adds just two, with no syncing report between them.
    EXPECT_EQ(worker.log.events,
              QStringList({QStringLiteral("auth:0:"), QStringLiteral("syncing:0"),
                           QStringLiteral("status:Login required"), QStringLiteral("auth:0:")}));
    EXPECT_EQ(worker.pass(),
              QStringList({QStringLiteral("auth:0:"), QStringLiteral("status:Login required")}));
    EXPECT_EQ(rig.standIn.requests().size(), 0);

    // A sign-in stored meanwhile (by the GUI thread) is read again before the next pass.
    rig.signedInEarlier();
    const QStringList reports = worker.pass();
    // Only the two ends of the list are compared, so the test does not depend on what is reported
    // in the middle of a pass.
    EXPECT_EQ(reports.mid(0, 2),
              QStringList({QStringLiteral("syncing:1"), QStringLiteral("status:Syncing…")}));
    EXPECT_EQ(reports.mid(reports.size() - 3),
              QStringList({QStringLiteral("syncing:0"), QStringLiteral("status:Synced just now"),
                           QStringLiteral("auth:1:")}));
    EXPECT_TRUE(rig.standIn.fileData(norvel::JournalSyncLayout::manifestPath(*library.syncJournalID())));

    worker.call("signOut");
    EXPECT_FALSE(rig.store->value);
    EXPECT_EQ(worker.log.events.mid(worker.log.events.size() - 2),
              QStringList({QStringLiteral("auth:0:"), QStringLiteral("status:")}));
}

// This worker runs on the test's own thread and its slots are called directly. The log holds
// signOut's two reports alone, so neither the pass nor the queued deletion said anything, and no
// state folder was made for them.
TEST(SyncWorkerSignIn, SignOutBeforeTheEngineExistsOnlyReports) {
    LibraryRoot root;
    TestLibrary library{root.paths};
    SyncWorker worker(&library, true, "D", root.paths.root.parent_path() / "state");
    synctest::ReportLog log;
    log.watch(&worker);
    worker.syncActive();
    worker.queueJournalDeletion(idOf(1));
    worker.signOut();
    EXPECT_EQ(log.events, QStringList({QStringLiteral("auth:0:"), QStringLiteral("status:")}));
    EXPECT_FALSE(std::filesystem::exists(root.paths.root.parent_path() / "state"));
}

// Two computers whose workers meet in one remote store.
class TwoDevices : public ::testing::Test {
  protected:
    // The files must be written before bootstrap, which loads them. The desktop starts with
    // journal 3 alone, so journal 1 or 2 found there can only have come through the store. The
    // numbers are offset by kind: entry 1 is looked up as fixedId(1001) and its item as
    // idOf(5001).
    void SetUp() override {
        laptopRoot.writeCatalog({journalInfo(1, "Futures"), journalInfo(2, "Spot")}, fixedId(1));
        laptopRoot.writeJournal(fixedId(1),
                                {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "futures idea")})});
        laptopRoot.writeJournal(fixedId(2),
                                {entryOn(2, QDate(2026, 3, 3), {itemWith(2, "ETH", "spot idea")})});
        desktopRoot.writeCatalog({journalInfo(3, "Desk")}, fixedId(3));
        desktopRoot.writeJournal(fixedId(3), {});
        laptop.bootstrap();
        desktop.bootstrap();
    }
    std::function<std::unique_ptr<norvel::JournalSyncBackend>()> backend() {
        // The shared pointer is copied into the factory, so each worker gets its own backend while
        // all of them work on the one store.
        return [remote = remote] { return std::make_unique<SharedRemoteBackend>(remote); };
    }

    std::shared_ptr<SharedRemote> remote = std::make_shared<SharedRemote>();
    // The roots must stay declared before the libraries, which are built from their paths.
    LibraryRoot laptopRoot;
    LibraryRoot desktopRoot;
    LockableLibrary laptop{laptopRoot.paths};
    LockableLibrary desktop{desktopRoot.paths};
};

TEST_F(TwoDevices, RemoteJournalsAreImportedAndTheirDeletionsFollow) {
    WorkerOnThread laptopWorker(&laptop, backend(), "LAPTOP");
    WorkerOnThread desktopWorker(&desktop, backend(), "DESKTOP");
    synctest::MessageLog messages;

    laptopWorker.pass(); // both of the laptop's journals go up
    EXPECT_EQ(laptopWorker.log.lastStatus(), QStringLiteral("Synced just now"));
    desktopWorker.pass(); // the desktop finds and registers them
    EXPECT_TRUE(desktop.hasJournal(fixedId(1)));
    EXPECT_TRUE(desktop.hasJournal(fixedId(2)));
    EXPECT_EQ(messages.count(QStringLiteral("norvel: auto-imported remote journal")), 2);
    desktopWorker.pass(); // and fills them
    EXPECT_EQ(desktop.entrySnapshotsFor(fixedId(2)).at(fixedId(1002)).items.at(0).body, "spot idea");
    EXPECT_EQ(desktop.journalNameFor(fixedId(1)), "Futures");
    // Still two after the second pass: a journal already registered is filled without being
    // imported again.
    EXPECT_EQ(messages.count(QStringLiteral("auto-imported")), 2);

    // The laptop deletes a journal; the desktop follows on its next pass.
    ASSERT_TRUE(laptop.deleteJournal(idOf(2)));
    // The library's own deletion does not tell the worker, so it is queued here as well. The id
    // goes in lower case and must still find journal 2.
    laptopWorker.call("queueJournalDeletion", idOf(2).toLower());
    laptopWorker.pass();
    {
        std::lock_guard lock(remote->mutex);
        EXPECT_FALSE(remote->store.hasFile(norvel::JournalSyncLayout::manifestPath(fixedId(2))));
    }

    // The desktop's catalog turns read-only just as its pass lists the changes: the deletion
    // waits, and is retried on every pass.
    {
        std::lock_guard lock(remote->mutex);
        // The hook runs on the worker's thread in the middle of a pass, while the library belongs
        // to the test's thread. The blocking call holds the listing until the catalog is locked;
        // it would deadlock if both were on one thread.
        remote->store.beforeNextListing = [this] {
            QMetaObject::invokeMethod(
                &desktop, [this] { desktop.lockCatalog(); }, Qt::BlockingQueuedConnection);
        };
    }
    desktopWorker.pass();
    desktopWorker.pass();
    EXPECT_TRUE(desktop.hasJournal(fixedId(2)));
    // One message for each of the two passes, so the deletion was neither dropped nor applied
    // after the first refusal.
    EXPECT_EQ(messages.count(QStringLiteral("norvel: remote journal deletion of ") + idOf(2) +
                             QStringLiteral(" pending retry")),
              2);
}

TEST_F(TwoDevices, AJournalTheLibraryRefusesIsNotCountedAsImported) {
    WorkerOnThread laptopWorker(&laptop, backend(), "LAPTOP");
    laptopWorker.pass();
    // Locked before the desktop's worker exists, so even its first pass meets the refusal.
    desktop.lockCatalog();
    WorkerOnThread desktopWorker(&desktop, backend(), "DESKTOP");
    synctest::MessageLog messages;
    desktopWorker.pass();
    desktopWorker.pass();
    EXPECT_FALSE(desktop.hasJournal(fixedId(1)));
    EXPECT_EQ(messages.count(QStringLiteral("auto-imported")), 0);
}

TEST_F(TwoDevices, TheStatusShowsThePassesWorstOutcome) {
    WorkerOnThread laptopWorker(&laptop, backend(), "LAPTOP");
    laptopWorker.pass();

    // An edit of the active journal fails to upload; the other journal then syncs cleanly.
    laptop.setItemBody(idOf(5001), QStringLiteral("changed"));
    laptop.flushNow();
    {
        std::lock_guard lock(remote->mutex);
        // The error is spent on one upload. Nothing resets it, yet the next pass ends as synced.
        remote->store.pendingUploadError = norvel::SyncBackendError::server(507, "insufficient_space");
    }
    laptopWorker.pass();
    // Journal 2's clean sync comes after the failure in the same pass and must not replace the
    // error in the status line.
    EXPECT_EQ(laptopWorker.log.lastStatus(), QStringLiteral("Dropbox 507: insufficient_space"));

    laptopWorker.pass();
    EXPECT_EQ(laptopWorker.log.lastStatus(), QStringLiteral("Synced just now"));
}

TEST_F(TwoDevices, TheActiveJournalStaysPinnedWhileItsCycleRuns) {
    WorkerOnThread laptopWorker(&laptop, backend(), "LAPTOP");
    laptopWorker.pass();

    // The window switches journals while the engine lists the active one's changes.
    laptop.setItemBody(idOf(5001), QStringLiteral("edited before the switch"));
    laptop.flushNow();
    {
        std::lock_guard lock(remote->mutex);
        // The switch lands after the pass has begun with journal 1 and before its changes are
        // listed, the moment at which reading the active journal afresh would mix the two.
        remote->store.beforeNextListing = [this] {
            QMetaObject::invokeMethod(
                &laptop, [this] { laptop.selectJournal(idOf(2)); }, Qt::BlockingQueuedConnection);
        };
    }
    laptopWorker.pass();
    // Shows that the hook ran; without the switch the checks below would prove nothing.
    ASSERT_EQ(laptop.activeJournalId(), idOf(2));
    // Held to the end of the test, so no further pass may be started below. Locals go in reverse
    // order, so it is released before the worker is destroyed.
    std::lock_guard lock(remote->mutex);
    // Journal 1's edit went to journal 1's folder, and journal 2 lost nothing.
    const auto futures =
        remote->store.fileData(norvel::JournalSyncLayout::entryPath(fixedId(1), fixedId(1001)));
    ASSERT_TRUE(futures);
    EXPECT_NE(futures->find("edited before the switch"), std::string::npos);
    // Had journal 2's entries been compared with journal 1's folder, entry 1001 would have seemed
    // deleted and got a tombstone, and entry 1002 would have been uploaded there as new.
    EXPECT_FALSE(
        remote->store.hasFile(norvel::JournalSyncLayout::entryTombstonePath(fixedId(1), fixedId(1001))));
    EXPECT_FALSE(remote->store.hasFile(norvel::JournalSyncLayout::entryPath(fixedId(1), fixedId(1002))));
    EXPECT_TRUE(remote->store.hasFile(norvel::JournalSyncLayout::entryPath(fixedId(2), fixedId(1002))));
}

} // namespace

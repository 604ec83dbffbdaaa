// Sync while the journals' drive, which holds the data folder and so sync's own state, is away at the
// start: no state is read from the bare mount point nor written there, and passes wait for the drive.
#include "SyncTransportRig.h"

#include "core/JournalsKeptRecord.h"
#include "services/AppSettings.h"
#include "support/InMemoryJournalLocalSource.h"
#include "sync/JournalSyncStateStore.h"
#include "sync/transport/JournalSyncCoordinator.h"

#include <QSignalSpy>

using norvel::Uuid;

namespace {

namespace fs = std::filesystem;

constexpr auto kTimerThatNeverFires = std::chrono::milliseconds(3'600'000);

std::vector<std::string> namesUnder(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        found.push_back(it->path().lexically_relative(folder).string());
    return found;
}

// A journal deleted here while offline, its deletion not yet sent, is still in the store. The data
// folder's drive is away at the start: signed in, no pass runs, nothing is made on the bare mount
// point. Once the drive is there the pass reads this computer's state from it: the deleted journal
// is not brought back from the store. Pulled again, nothing is written on the bare mount point.
TEST(SyncWithJournalsAway, PassesWaitForTheDriveAndReadTheStateOnIt) {
    synctest::Sandbox sandbox;
    const fs::path dataFolder = sandbox.dataRoot() / "norvel";
    const fs::path unplugged = sandbox.dataRoot() / "drive";
    const norvel::JournalPaths paths = norvel::JournalPaths::inRoot(dataFolder / "Journals");
    const norvel::JournalsKeptRecord record(norvel::JournalsKeptRecord::defaultFile());
    ASSERT_TRUE(record.add(paths.root));

    // The drive as it was left: one journal kept, another deleted here while offline.
    const Uuid kept = fixedId(1);
    const Uuid deleted = fixedId(2);
    {
        norvel::JournalCatalogSnapshot catalog;
        catalog.activeJournalID = kept;
        catalog.journals = {journalInfo(1, "Futures")};
        writeText(paths.catalogURL(), norvel::JournalSyncEncoding::encode(catalog));
        norvel::JournalSnapshot journal;
        journal.entries = {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "idea")})};
        writeText(paths.journalJSON(kept), norvel::JournalSyncEncoding::encode(journal));
    }
    auto remote = std::make_shared<synctest::SharedRemote>();
    {
        // Synced before it was deleted: its manifest and its day are in the store.
        QTemporaryDir peerState;
        norvel::test::InMemoryJournalLocalSource peer;
        peer.addJournal(deleted, "Deleted here");
        peer.putEntry(entryOn(2, QDate(2026, 3, 3), {itemWith(2, "ETH", "gone")}));
        synctest::SharedRemoteBackend backend(remote);
        norvel::JournalSyncEngine engine(backend, peer, "PEER",
                                         norvel::JournalSyncStateStore(peerState.path().toStdString()));
        engine.syncOnce();
        ASSERT_EQ(engine.status(), norvel::JournalSyncEngine::Status::idle) << engine.lastError();
    }
    norvel::JournalDeviceSyncState device;
    device.pendingJournalDeletions.push_back({1, deleted, norvel::timeFromUnix(1700000100), "DESK"});
    const norvel::JournalSyncStateStore deskState(dataFolder / "sync");
    ASSERT_TRUE(deskState.saveDeviceState(device));

    // Pulled: the data folder a bare mount point.
    fs::rename(dataFolder, unplugged);
    fs::create_directory(dataFolder);

    JournalLibrary library(paths);
    library.setJournalsKeptRecord(record);
    QSignalSpy bootstrapped(&library, &JournalLibrary::bootstrapped);
    library.bootstrapInBackground();
    ASSERT_TRUE(waitUntil([&] { return bootstrapped.count() > 0; }));
    ASSERT_TRUE(library.isJournalsFolderMissing());

    AppSettings settings;
    settings.setLanguage(QStringLiteral("en"));
    SyncCoordinatorOptions options;
    options.debounce = kTimerThatNeverFires;
    options.periodic = kTimerThatNeverFires;
    options.makeBackend = [remote] { return std::make_unique<synctest::SharedRemoteBackend>(remote); };
    JournalSyncCoordinator coordinator(&library, &settings, options);
    int passesEnded = 0;
    QObject::connect(coordinator.syncWorker(), &SyncWorker::syncingChanged, &coordinator,
                     [&](bool syncing) { passesEnded += syncing ? 0 : 1; });
    ASSERT_TRUE(waitUntil([&] { return coordinator.connected(); }));
    // Asked for, a pass still waits for the drive; so does the one at quit.
    coordinator.syncNow();
    coordinator.syncOnceBeforeQuit(std::chrono::milliseconds(60000));
    EXPECT_TRUE(namesUnder(dataFolder).empty()) << namesUnder(dataFolder).front();

    // Plugged in again.
    fs::remove(dataFolder);
    fs::rename(unplugged, dataFolder);
    ASSERT_TRUE(waitUntil([&] { return !library.isJournalsFolderMissing(); }, 20000));
    const int before = passesEnded;
    coordinator.syncNow();
    ASSERT_TRUE(waitUntil([&] { return passesEnded > before && !coordinator.syncing(); }, 20000));

    const std::vector<Uuid> listed = library.journalIds();
    EXPECT_EQ(listed, std::vector<Uuid>{kept}) << "a journal deleted here came back from the store";
    EXPECT_TRUE(deskState.loadDeviceState().isTombstoned(deleted));

    // Pulled again while the journal is open: the next pass's state is not written on the bare mount
    // point, nor its folder made there.
    fs::rename(dataFolder, unplugged);
    fs::create_directory(dataFolder);
    const int whilePulled = passesEnded;
    coordinator.syncNow();
    ASSERT_TRUE(waitUntil([&] { return passesEnded > whilePulled && !coordinator.syncing(); }, 20000));
    EXPECT_TRUE(namesUnder(dataFolder).empty()) << namesUnder(dataFolder).front();
}

} // namespace

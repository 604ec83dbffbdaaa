#include "sync/transport/SyncWorker.h"

#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"
#include "library/JournalLibrary.h"
#include "core/JournalEntryMerge.h"
#include "sync/JournalSyncBackend.h"
#include "sync/JournalSyncStateStore.h"
#include "sync/transport/DropboxSyncBackend.h"
#include "sync/transport/FakeSyncBackend.h"
#include "sync/transport/LocalSourceProxy.h"

#include <QDateTime>

#include <chrono>
#include <utility>

using norvel::Uuid;

namespace {

// How much an outcome weighs when a pass sums up its cycles.
int severity(SyncWorker::Status status) {
    switch (status) {
    case SyncWorker::Status::error:
        return 3;
    case SyncWorker::Status::loginRequired:
        return 2;
    case SyncWorker::Status::offline:
        return 1;
    default:
        return 0;
    }
}

} // namespace

SyncWorker::SyncWorker(JournalLibrary* library, bool useInMemoryBackend, std::string deviceID,
                       std::filesystem::path stateDirectory, QObject* parent)
    : SyncWorker(library, useInMemoryBackend, std::move(deviceID), std::move(stateDirectory),
                 SyncWorkerOptions{}, parent) {}

SyncWorker::SyncWorker(JournalLibrary* library, bool useInMemoryBackend, std::string deviceID,
                       std::filesystem::path stateDirectory, SyncWorkerOptions options, QObject* parent)
    : QObject(parent), library(library), useInMemoryBackend(useInMemoryBackend),
      deviceID(std::move(deviceID)), stateDirectory(std::move(stateDirectory)), options(std::move(options)) {
    english = this->options.language == QLatin1String("en");
}

SyncWorker::~SyncWorker() {
    // A state whose file could not be written holds what landed in the store: the last chance to
    // keep it for the next run. The store says so on standard error if it still cannot.
    if (engine)
        engine->saveHeldStates();
    // The engine refers to both the backend and the proxy.
    engine.reset();
    backend.reset();
    proxy.reset();
}

void SyncWorker::setLanguage(const QString& language) {
    english = language == QLatin1String("en");
}

QString SyncWorker::text(const char* zh, const char* en) const {
    return QString::fromUtf8(english ? en : zh);
}

bool SyncWorker::backendAuthorized() const {
    try {
        return backend && backend->isAuthorized();
    } catch (const std::exception& error) {
        // A secret store that cannot be read holds no usable sign-in.
        qWarning("norvel: cannot read the Dropbox sign-in: %s", error.what());
        return false;
    }
}

void SyncWorker::startEngine() {
    if (engine)
        return;
    if (!backend) {
        proxy = std::make_unique<LocalSourceProxy>(library);
        if (options.makeBackend)
            backend = options.makeBackend();
        else if (useInMemoryBackend)
            backend = std::make_unique<norvel::FakeSyncBackend>();
        else
            backend = std::make_unique<norvel::DropboxSyncBackend>();
    }
    // The engine reads the device's state as it is made: read from a bare mount point, it would forget
    // the journals deleted here, and the next pass would bring them back.
    if (!options.awaitJournals)
        engine = std::make_unique<norvel::JournalSyncEngine>(
            *backend, *proxy, deviceID,
            norvel::JournalSyncStateStore(stateDirectory, options.makeStateFolder));
    if (engine && options.clock)
        engine->setClock(options.clock);

    const bool authorized = backendAuthorized();
    emit authorizedChanged(
        authorized, authorized ? QString::fromStdString(backend->accountEmail().value_or("")) : QString());
    emitStatus();
}

void SyncWorker::journalsFound() {
    if (!options.awaitJournals)
        return;
    options.awaitJournals = false;
    if (backend)
        startEngine();
}

void SyncWorker::PassOutcome::add(Status cycleStatus, const std::string& cycleError,
                                  const std::optional<norvel::TimePoint>& cycleSyncAt) {
    if (cycleSyncAt && (!lastSyncAt || *cycleSyncAt > *lastSyncAt))
        lastSyncAt = cycleSyncAt;
    if (severity(cycleStatus) > severity(status)) {
        status = cycleStatus;
        error = cycleError;
    }
}

void SyncWorker::recordCycle(PassOutcome& pass) const {
    pass.add(engine->status(), engine->lastError(), engine->lastSyncAt());
}

void SyncWorker::syncActive() {
    if (!engine || !backend || busy)
        return;
    if (auto* dropbox = dynamic_cast<norvel::DropboxSyncBackend*>(backend.get()))
        dropbox->reloadFromStore();
    if (!backendAuthorized()) {
        qWarning("norvel: sync skipped - no Dropbox refresh token in the secret store; reporting signed-out "
                 "state");
        emit authorizedChanged(false, QString());
        emit statusTextChanged(text("需要登录", "Login required"));
        return;
    }

    busy = true;
    emit syncingChanged(true);
    emit statusTextChanged(text("同步中…", "Syncing…"));

    PassOutcome pass;
    try {
        // Pinned for the whole cycle: the window may switch journals while it runs.
        const std::optional<Uuid> active = proxy->blocking([&] { return library->syncJournalID(); });
        proxy->setJournalOverride(active);
        engine->syncOnce();
        recordCycle(pass);
        applyRemoteJournalDeletions();
        pullAllInternal(active, pass);
        autoImport();
    } catch (const std::exception& error) {
        qWarning("norvel: sync failed: %s", error.what());
        pass.add(Status::error, error.what(), std::nullopt);
    }
    proxy->setJournalOverride(std::nullopt);

    busy = false;
    outcome = pass;
    emit syncingChanged(false);
    emitStatus();
}

void SyncWorker::pullAll() {
    syncActive();
}

void SyncWorker::applyRemoteJournalDeletions() {
    // The engine's own list changes as deletions are acknowledged.
    const std::vector<Uuid> deletions = engine->unackedRemoteDeletions();
    for (const Uuid& id : deletions) {
        // A folder here that a catalog which could not be written left unlisted holds words typed
        // into it, which no pass brings back once the journal is deleted: it is listed again first,
        // and goes or stays as a listed journal does; the next pass tries again if it cannot be now.
        const bool leftUnlisted = proxy->blocking([&] {
            return library->holdsUnlistedJournal(id) &&
                   !library->registerRemoteJournal(id, JournalLibrary::defaultJournalName());
        });
        if (leftUnlisted)
            continue;
        // What the journal holds that the deleting computer cannot be shown to have seen stays here:
        // the store may no longer have it.
        std::optional<std::map<Uuid, std::string>> mayTake;
        std::optional<std::string> tradesMayTake;
        // The deleters' positions, which the kept journal lets go of unless a newer fetch holds them.
        std::vector<std::string> positionsHeld;
        // What each day that stays came from, for merging it with another computer's copy of it.
        std::map<Uuid, std::vector<std::uint64_t>> agreed;
        if (proxy->blocking([&] { return library->hasJournal(id); })) {
            std::map<Uuid, std::string> hashes;
            const auto days = proxy->blocking([&] { return library->entrySnapshotsFor(id); });
            for (const auto& [entryID, entry] : days)
                hashes.emplace(entryID, norvel::JournalSyncEncoding::contentHash(entry));
            const norvel::JournalPaths files = proxy->blocking([&] { return library->filePaths(); });
            try {
                mayTake = engine->daysDeletedElsewhereMayTake(id, hashes);
                if (const auto trades = norvel::readFileBytes(files.tradingJSON(id))) {
                    const std::string hash = norvel::JournalSyncEncoding::contentHash(*trades);
                    if (engine->tradesDeletedElsewhereMayTake(id, hash, norvel::tradingPositionHashes(*trades)))
                        tradesMayTake = hash;
                    else
                        positionsHeld = engine->positionsDeletedElsewhereHeld(id);
                }
                std::map<Uuid, std::vector<std::uint64_t>> staying;
                for (const auto& [entryID, hash] : hashes) {
                    const auto taken = mayTake->find(entryID);
                    if (taken == mayTake->end() || taken->second != hash)
                        staying.emplace(entryID, norvel::JournalEntryMerge::parts(days.at(entryID)));
                }
                agreed = engine->basesOfKeptDays(id, staying);
            } catch (const std::exception& error) {
                qWarning("norvel: remote journal deletion of %s pending retry: %s", id.toString().c_str(),
                         error.what());
                continue;
            }
        }
        // The same journal on every computer: one deleted already passes its words to its own.
        Uuid keepIn = norvel::journalKeptAfterDeletion(id);
        while (engine->isJournalTombstoned(keepIn))
            keepIn = norvel::journalKeptAfterDeletion(keepIn);
        const auto result = JournalLibrary::RemoteDeletionResult(proxy->blocking([&] {
            return library->deleteJournalFromRemote(id, mayTake, tradesMayTake, keepIn, agreed,
                                                    positionsHeld);
        }));
        if (result == JournalLibrary::RemoteDeletionResult::deleted ||
            result == JournalLibrary::RemoteDeletionResult::notFound) {
            // Known to the kept journal's state before its first pass meets another computer's copy.
            if (result == JournalLibrary::RemoteDeletionResult::deleted &&
                proxy->blocking([&] { return library->hasJournal(keepIn); }))
                engine->carryAgreedVersions(keepIn, agreed);
            engine->acknowledgeRemoteJournalDeletion(id);
        } else {
            qWarning("norvel: remote journal deletion of %s pending retry", id.toString().c_str());
        }
    }
}

void SyncWorker::pullAllInternal(const std::optional<Uuid>& alreadySynced, PassOutcome& pass) {
    if (!engine || !library || !backendAuthorized())
        return;
    const std::vector<Uuid> ids = proxy->blocking([&] { return library->journalIds(); });
    for (const Uuid& id : ids) {
        if (engine->isJournalTombstoned(id) || id == alreadySynced)
            continue;
        proxy->setJournalOverride(id);
        try {
            engine->syncOnce();
            recordCycle(pass);
        } catch (const std::exception& error) {
            qWarning("norvel: sync %s failed: %s", id.toString().c_str(), error.what());
            pass.add(Status::error, error.what(), std::nullopt);
        }
    }
    proxy->setJournalOverride(std::nullopt);
}

int SyncWorker::autoImport() {
    if (!engine || !library)
        return 0;
    const std::vector<norvel::JournalSyncManifest> manifests = engine->discoveredManifests();
    int imported = 0;
    for (const auto& manifest : manifests) {
        const Uuid& id = manifest.journalID;
        if (engine->isJournalTombstoned(id) || proxy->blocking([&] { return library->hasJournal(id); }))
            continue;
        engine->resetSyncState(id);
        const QString name = QString::fromStdString(manifest.journalName);
        // A read-only catalog refuses the journal; it is offered again on the next pass.
        const bool accepted =
            proxy->blocking([&] { return library->registerRemoteJournal(id, name).has_value(); });
        if (!accepted)
            continue;
        ++imported;
        qInfo("norvel: auto-imported remote journal \"%s\"", manifest.journalName.c_str());
    }
    return imported;
}

void SyncWorker::queueJournalDeletion(const QString& id) {
    if (!engine)
        return;
    const std::optional<Uuid> journalID = Uuid::parse(id.toStdString());
    if (!journalID)
        return;
    // The deletion's record says what the trader here saw of the journal, as the library kept it.
    std::optional<norvel::JournalSeenAtDeletion> seen;
    if (library)
        seen = proxy->blocking([&] { return library->takeSeenAtDeletion(*journalID); });
    engine->queueJournalDeletion(*journalID, seen);
    if (!backendAuthorized())
        return;
    // Outside a pass the cycle follows the active journal; inside one it only asks for a re-run.
    const bool pin = !busy;
    try {
        if (pin)
            proxy->setJournalOverride(proxy->blocking([&] { return library->syncJournalID(); }));
        engine->syncOnce();
    } catch (const std::exception&) {
    }
    if (pin)
        proxy->setJournalOverride(std::nullopt);
}

void SyncWorker::signOut() {
    if (backend) {
        try {
            backend->signOut();
        } catch (const std::exception& error) {
            qWarning("norvel: Dropbox sign-out failed: %s", error.what());
        }
    }
    emit authorizedChanged(false, QString());
    emit statusTextChanged(QString());
}

void SyncWorker::emitStatus() {
    if (!engine || !backend)
        return;
    if (!backendAuthorized()) {
        emit syncingChanged(false);
        emit statusTextChanged(text("需要登录", "Login required"));
        emit authorizedChanged(false, QString());
        return;
    }
    const Status status = outcome ? outcome->status : engine->status();
    const std::string& error = outcome ? outcome->error : engine->lastError();
    const std::optional<norvel::TimePoint> lastSyncAt = outcome ? outcome->lastSyncAt : engine->lastSyncAt();
    const QString line = statusText(status, error, lastSyncAt, std::chrono::system_clock::now(), english);
    emit syncingChanged(status == Status::syncing);
    emit statusTextChanged(line);
    emit authorizedChanged(true, QString::fromStdString(backend->accountEmail().value_or("")));
}

QString SyncWorker::statusText(Status status, const std::string& lastError,
                               const std::optional<norvel::TimePoint>& lastSyncAt, norvel::TimePoint now,
                               bool english) {
    const auto pick = [english](const char* zh, const char* en) {
        return QString::fromUtf8(english ? en : zh);
    };
    switch (status) {
    case Status::idle: {
        if (!lastSyncAt)
            return pick("已同步", "Synced");
        const std::int64_t elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - *lastSyncAt).count();
        constexpr std::int64_t minute = 60'000'000'000;
        if (elapsed < minute)
            return pick("刚刚已同步", "Synced just now");
        if (elapsed < 60 * minute)
            return pick("已同步 · %1 分钟前", "Synced %1m ago").arg(elapsed / minute);
        const QString clock = QDateTime::fromSecsSinceEpoch(norvel::unixFromTime(*lastSyncAt))
                                  .toLocalTime()
                                  .toString(QStringLiteral("HH:mm"));
        return pick("已同步 · %1", "Synced at %1").arg(clock);
    }
    case Status::syncing:
        return pick("同步中…", "Syncing…");
    case Status::loginRequired:
        return pick("需要登录", "Login required");
    case Status::offline:
        return pick("离线", "Offline");
    case Status::error:
        return QString::fromStdString(lastError);
    }
    return {};
}

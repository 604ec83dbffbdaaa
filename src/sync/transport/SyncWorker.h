#pragma once

#include "core/JournalModels.h"
#include "sync/JournalSyncEngine.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class JournalLibrary;
class LocalSourceProxy;

namespace norvel {
class JournalSyncBackend;
}

struct SyncWorkerOptions {
    // Builds the storage backend, on the sync thread. Empty: the Dropbox backend on the secret
    // store, or the in-memory one.
    std::function<std::unique_ptr<norvel::JournalSyncBackend>()> makeBackend;
    // The interface language at start; later changes arrive through setLanguage.
    QString language;
    // Makes the state folder before each write of a state; empty: the store's own way.
    norvel::JournalSyncStateStore::FolderMaker makeStateFolder;
    // The journals' folder (and the state folder beside it) is away or does not answer: no engine
    // reads a state, and no pass runs, until journalsFound.
    bool awaitJournals = false;
    // Replaces the system clock for the engine, for simulations that let days pass in a moment.
    std::function<norvel::TimePoint()> clock;
};

// Drives the sync engine on the sync thread. A pass syncs the active journal, applies journal
// deletions made on other devices, syncs every other local journal and registers the journals
// found remotely; afterwards the pass's outcome becomes one status text.
class SyncWorker : public QObject {
    Q_OBJECT

  public:
    using Status = norvel::JournalSyncEngine::Status;

    SyncWorker(JournalLibrary* library, bool useInMemoryBackend, std::string deviceID,
               std::filesystem::path stateDirectory, QObject* parent = nullptr);
    SyncWorker(JournalLibrary* library, bool useInMemoryBackend, std::string deviceID,
               std::filesystem::path stateDirectory, SyncWorkerOptions options, QObject* parent = nullptr);
    ~SyncWorker() override;

    // The status line for an engine state, as of `now`.
    static QString statusText(Status status, const std::string& lastError,
                              const std::optional<norvel::TimePoint>& lastSyncAt, norvel::TimePoint now,
                              bool english);

  signals:
    void statusTextChanged(const QString& text);
    void authorizedChanged(bool connected, const QString& email);
    void syncingChanged(bool syncing);

  public slots:
    void startEngine();
    // The journals are there: the engine is made and passes may run.
    void journalsFound();
    void syncActive();
    void pullAll();
    void queueJournalDeletion(const QString& id);
    void signOut();
    // The settings belong to the GUI thread: the worker keeps its own copy of the language.
    void setLanguage(const QString& language);

  private:
    // The worst result of the cycles of one pass: error, then sign-in needed, then offline.
    struct PassOutcome {
        Status status = Status::idle;
        std::string error;
        std::optional<norvel::TimePoint> lastSyncAt;

        void add(Status cycleStatus, const std::string& cycleError,
                 const std::optional<norvel::TimePoint>& cycleSyncAt);
    };

    void runPass();
    void applyRemoteJournalDeletions();
    void pullAllInternal(const std::optional<norvel::Uuid>& alreadySynced, PassOutcome& pass);
    int autoImport();
    void emitStatus();
    void recordCycle(PassOutcome& pass) const;
    bool backendAuthorized() const;
    QString text(const char* zh, const char* en) const;

    JournalLibrary* library = nullptr;
    bool useInMemoryBackend = false;
    bool busy = false;
    std::string deviceID;
    std::filesystem::path stateDirectory;
    SyncWorkerOptions options;
    bool english = false;
    std::optional<PassOutcome> outcome;
    std::unique_ptr<LocalSourceProxy> proxy;
    std::unique_ptr<norvel::JournalSyncBackend> backend;
    std::unique_ptr<norvel::JournalSyncEngine> engine;
};

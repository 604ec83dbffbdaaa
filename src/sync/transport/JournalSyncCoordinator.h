#pragma once

#include "sync/transport/DropboxAuthSession.h"
#include "services/NorvelIpc.h"
#include "sync/transport/DropboxSyncBackend.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class AppSettings;
class JournalLibrary;
class QThread;
class SyncWorker;

namespace norvel {
class JournalSyncBackend;
class TokenStore;
} // namespace norvel

// Where sync goes and how long it waits. The program uses the defaults; tests shorten the timers
// and point the backend at a stand-in.
struct SyncCoordinatorOptions {
    std::chrono::milliseconds debounce{15000};
    std::chrono::milliseconds periodic{60000};
    // The Dropbox refresh token's entry; null means the keyring's.
    std::shared_ptr<norvel::TokenStore> tokenStore;
    norvel::DropboxSyncBackend::Endpoints endpoints = norvel::DropboxSyncBackend::Endpoints::dropbox();
    // Replaces the worker's backend (built on the sync thread).
    std::function<std::unique_ptr<norvel::JournalSyncBackend>()> makeBackend;
    DropboxAuthSession::Options signIn;
};

// Behind the settings page's sync section: owns the sync thread and its worker, turns edits,
// journal switches, the sync switches and two timers into passes, runs the Dropbox sign-in on the
// GUI thread, and waits a bounded time for one last pass at quit.
class JournalSyncCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool fakeSyncAvailable READ fakeSyncAvailable CONSTANT)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY connectedChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)

  public:
    static inline const QString deviceIDKey = QStringLiteral("sync.deviceID");
    // The OAuth client id of the Dropbox app; its redirect scheme is "db-" and the key.
    static inline const QString dropboxAppKeyKey = NorvelIpc::dropboxAppKeySetting;

    JournalSyncCoordinator(JournalLibrary* library, AppSettings* settings, QObject* parent = nullptr);
    JournalSyncCoordinator(JournalLibrary* library, AppSettings* settings, SyncCoordinatorOptions options,
                           QObject* parent = nullptr);
    ~JournalSyncCoordinator() override;

    bool fakeSyncAvailable() const { return m_fakeSyncAvailable; }
    bool connected() const { return m_connected; }
    bool syncing() const { return workerSyncing || signingIn; }
    QString accountEmail() const { return m_accountEmail; }
    QString statusText() const { return m_statusText; }

    Q_INVOKABLE void connectDropbox();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void syncNow();

    // The quit-time pass: returns when it ends, when no pass can run, or after the limit.
    void syncOnceBeforeQuit(std::chrono::milliseconds limit);

    // The device identifier kept in the settings file; a missing or malformed one is replaced.
    static std::string deviceID();
    // The app key from the settings file, the built-in one when unset or not a key.
    static QString dropboxAppKey();
    // "sync" beside the journals root; the in-memory backend's own state lives apart.
    static std::filesystem::path stateDirectory(bool inMemoryBackend);

    // For tests: the worker on the sync thread.
    SyncWorker* syncWorker() const { return worker; }

  signals:
    void connectedChanged();
    void syncingChanged();
    void statusChanged();

  private:
    void requestSync();
    void startPeriodicIfEnabled();
    void onAuthorizedChanged(bool connected, const QString& email);
    void onWorkerSyncingChanged(bool syncing);
    void onWorkerStatus(const QString& text);
    void setStatus(const QString& text);
    QString text(const char* zh, const char* en) const;
    std::shared_ptr<norvel::TokenStore> tokenStore() const;

    JournalLibrary* library = nullptr;
    AppSettings* settings = nullptr;
    SyncCoordinatorOptions options;
    bool m_fakeSyncAvailable = false;
    bool signingIn = false;
    bool workerSyncing = false;
    bool m_connected = false;
    // Until the library holds its journals, no pass runs (see SyncWorkerOptions::awaitJournals).
    bool awaitingJournals = false;
    QString m_accountEmail;
    QString m_statusText;
    QTimer debounceTimer;
    QTimer periodicTimer;
    QThread* syncThread = nullptr;
    SyncWorker* worker = nullptr;
};

/*
 * Turns edits, journal switches, deletions, settings changes and timer ticks into work queued for
 * a SyncWorker on its own thread. Calls to the worker are posted by name and its reports come back
 * as queued signals, so the flags here are touched only on the coordinator's thread and need no
 * lock. The constructor builds the worker's options, wires both directions and starts the thread
 * last. Passes go through requestSync, which lets them by only while connected and once the
 * journals are found; the quit-time pass makes the same checks itself. The worker may call into
 * the library on this thread, so code here that waits for it must keep serving those calls.
 */
#include "sync/transport/JournalSyncCoordinator.h"

#include "core/JournalPaths.h"
#include "library/JournalLibrary.h"
#include "services/AppSettings.h"
#include "services/DataFolder.h"
#include "services/SecretTokenStore.h"
#include "sync/transport/SyncWorker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <system_error>
#include <utility>

namespace {

constexpr int kQuitWaitMs = 1500;
constexpr int kTerminateWaitMs = 1000;
// At 10 ms a slice, the 1500 ms quit wait serves the library up to about 150 times.
constexpr int kServeIntervalMs = 10;

bool fakeSyncRequested() {
    const QByteArray value = qgetenv("NORVEL_FAKE_SYNC");
    // Only the first character counts: "1" and "10" turn the fake on, "0" and "true" do not. The
    // empty check comes first because at(0) needs a character to read.
    return !value.isEmpty() && value.at(0) == '1';
}

// Returns at once; the slot runs when the sync thread's event loop reaches it. Calls posted from
// this thread run in the order they were posted. The slot is looked up by name at run time, so
// renaming one in SyncWorker does not fail to compile here.
void invokeWorker(SyncWorker* worker, const char* slot) {
    QMetaObject::invokeMethod(worker, slot, Qt::QueuedConnection);
}

} // namespace

JournalSyncCoordinator::JournalSyncCoordinator(JournalLibrary* library, AppSettings* settings,
                                               QObject* parent)
    : JournalSyncCoordinator(library, settings, SyncCoordinatorOptions{}, parent) {}

JournalSyncCoordinator::JournalSyncCoordinator(JournalLibrary* library, AppSettings* settings,
                                               SyncCoordinatorOptions options, QObject* parent)
    : QObject(parent), library(library), settings(settings), options(std::move(options)) {
    m_fakeSyncAvailable = fakeSyncRequested();

    // Each start() of a running single-shot timer begins the wait again, so a burst of edits
    // yields one pass. With the default 15 s, edits at 0, 5 and 12 s lead to a pass at about 27 s.
    debounceTimer.setSingleShot(true);
    // The parameter of the same name was moved from in the initializer list, so the member is read
    // here and below.
    debounceTimer.setInterval(this->options.debounce);
    periodicTimer.setInterval(this->options.periodic);
    connect(&debounceTimer, &QTimer::timeout, this, &JournalSyncCoordinator::requestSync);
    connect(&periodicTimer, &QTimer::timeout, this, &JournalSyncCoordinator::requestSync);

    if (library) {
        connect(library, &JournalLibrary::journalContentChanged, this, [this] {
            if (m_connected)
                debounceTimer.start();
        });
        connect(library, &JournalLibrary::activeJournalChanged, this, [this] {
            if (m_connected)
                requestSync();
        });
        // The identifier crosses the threads as text, since a queued argument must be of a type
        // that Qt's meta-object system can copy.
        connect(library, &JournalLibrary::journalDeletedLocally, this, [this](const norvel::Uuid& id) {
            if (worker && m_connected)
                QMetaObject::invokeMethod(worker, "queueJournalDeletion", Qt::QueuedConnection,
                                          Q_ARG(QString, QString::fromStdString(id.toString())));
        });
    }
    if (settings) {
        connect(settings, &AppSettings::syncChanged, this, [this] {
            // Enabling sync without a connection takes the other branch: the timer stays stopped
            // until a sign-in or a worker report starts it.
            if (this->settings->syncEnabled() && m_connected) {
                periodicTimer.start();
                requestSync();
            } else {
                periodicTimer.stop();
            }
        });
    }

    syncThread = new QThread(this);
    syncThread->setObjectName(QStringLiteral("norvel-sync"));

    const std::filesystem::path stateDir = stateDirectory(m_fakeSyncAvailable);
    if (m_fakeSyncAvailable) {
        // The in-memory store starts empty on every run; so does its record of what was synced.
        std::error_code ignored;
        std::filesystem::remove_all(stateDir, ignored);
    }
    SyncWorkerOptions workerOptions;
    workerOptions.language = settings ? settings->language() : QString();
    // The state folder sits beside the journals, on their drive when that holds the data folder: it is
    // made only while the data folder is the drive's, checked at each write.
    const DataFolder dataFolder(stateDir.parent_path());
    // The folder object is captured by value because the worker keeps this function after the
    // constructor has returned. Only the last part of the path is handed on: for /a/sync that is
    // "sync", made inside /a.
    workerOptions.makeStateFolder = [dataFolder](const std::filesystem::path& directory) {
        return dataFolder.makeFolder(QFile::decodeName(directory.filename().c_str()));
    };
    awaitingJournals =
        library && (library->isJournalsFolderMissing() || library->isJournalsFolderUnanswered());
    workerOptions.awaitJournals = awaitingJournals;
    if (awaitingJournals) {
        connect(library, &JournalLibrary::journalsFolderFound, this, [this] {
            // Only the first report counts. The flag must be cleared before requestSync, which
            // drops requests while it is set.
            if (!std::exchange(awaitingJournals, false))
                return;
            // Posted ahead of the pass, so the worker knows of the journals before it is asked to
            // sync them.
            invokeWorker(worker, "journalsFound");
            requestSync();
        });
    }
    // A factory from the options wins, even in a fake run. A fake run without one leaves
    // makeBackend empty, and the worker is told of the fake by its constructor flag.
    if (this->options.makeBackend) {
        workerOptions.makeBackend = this->options.makeBackend;
    } else if (!m_fakeSyncAvailable) {
        const auto store = tokenStore();
        const auto endpoints = this->options.endpoints;
        // Copies are captured rather than this, so building the backend on the sync thread reads
        // none of the coordinator's members.
        workerOptions.makeBackend = [store, endpoints]() -> std::unique_ptr<norvel::JournalSyncBackend> {
            return std::make_unique<norvel::DropboxSyncBackend>(store, nullptr, endpoints);
        };
    }
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread.
    worker = new SyncWorker(library, m_fakeSyncAvailable, deviceID(), stateDir, std::move(workerOptions));
    worker->moveToThread(syncThread);
    // Deferred deletions are still carried out as a thread finishes, so the worker is destroyed on
    // the thread it lives in.
    connect(syncThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(syncThread, &QThread::started, worker, &SyncWorker::startEngine);
    connect(worker, &SyncWorker::statusTextChanged, this, &JournalSyncCoordinator::onWorkerStatus);
    connect(worker, &SyncWorker::syncingChanged, this, &JournalSyncCoordinator::onWorkerSyncingChanged);
    connect(worker, &SyncWorker::authorizedChanged, this, &JournalSyncCoordinator::onAuthorizedChanged);
    if (settings) {
        connect(settings, &AppSettings::languageChanged, this, [this] {
            QMetaObject::invokeMethod(worker, "setLanguage", Qt::QueuedConnection,
                                      Q_ARG(QString, this->settings->language()));
        });
    }
    // Started after the connections are made; otherwise started could be emitted before
    // startEngine was listening.
    syncThread->start(QThread::InheritPriority);
}

JournalSyncCoordinator::~JournalSyncCoordinator() {
    periodicTimer.stop();
    if (!syncThread)
        return;
    // Takes effect when the thread is back in its event loop, so a pass already running is
    // finished first.
    syncThread->quit();
    // A pass may be waiting for the library on this thread; unless that call is served, neither
    // thread moves and the sync thread could only be killed in the middle of it.
    const QDeadlineTimer deadline(kQuitWaitMs, Qt::CoarseTimer);
    bool finished = false;
    while (!(finished = syncThread->wait(QDeadlineTimer(kServeIntervalMs))) && !deadline.hasExpired()) {
        // Delivers only the calls posted to the library; other events, such as input, stay queued
        // while this object is being destroyed.
        if (library)
            QCoreApplication::sendPostedEvents(library, QEvent::MetaCall);
    }
    if (finished)
        return;
    syncThread->terminate();
    if (!syncThread->wait(QDeadlineTimer(kTerminateWaitMs, Qt::CoarseTimer))) {
        // Destroying a running thread aborts the program; at exit, leaving it is the lesser harm.
        qWarning("norvel: sync thread did not stop");
        // Without a parent the thread object is no longer deleted along with this one, and is left
        // behind.
        syncThread->setParent(nullptr);
    }
}

std::string JournalSyncCoordinator::deviceID() {
    // Comes before the read, so that an identifier among migrated settings is found rather than
    // replaced by a new one.
    AppSettings::migrateLegacySettings();
    QSettings store(AppSettings::organizationName, AppSettings::applicationName);
    const QString stored = store.value(deviceIDKey).toString();
    // Every record this device uploads carries the identifier; only a well-formed one is kept.
    if (norvel::Uuid::parse(stored.toStdString()))
        return stored.toStdString();
    const std::string fresh = norvel::Uuid::generate().toString();
    store.setValue(deviceIDKey, QString::fromStdString(fresh));
    store.sync();
    return fresh;
}

QString JournalSyncCoordinator::dropboxAppKey() {
    return NorvelIpc::dropboxAppKey();
}

std::filesystem::path JournalSyncCoordinator::stateDirectory(bool inMemoryBackend) {
    // For a journals root of /a/b the results are /a/sync and /a/sync-fake. The constructor
    // empties the fake one at startup, so the two must never be the same folder.
    const std::filesystem::path dataDir = norvel::JournalPaths::defaultPaths().root.parent_path();
    return dataDir / (inMemoryBackend ? "sync-fake" : "sync");
}

std::shared_ptr<norvel::TokenStore> JournalSyncCoordinator::tokenStore() const {
    return options.tokenStore ? options.tokenStore : norvel::DropboxSyncBackend::defaultTokenStore();
}

QString JournalSyncCoordinator::text(const char* zh, const char* en) const {
    // Without settings the text is English; with them, any language other than "en" gets the
    // Chinese.
    const bool english = !settings || settings->language() == QLatin1String("en");
    return QString::fromUtf8(english ? en : zh);
}

void JournalSyncCoordinator::setStatus(const QString& text) {
    m_statusText = text;
    emit statusChanged();
}

void JournalSyncCoordinator::requestSync() {
    // A request refused here is dropped, not remembered. The first connected report and the
    // finding of the journals each ask again.
    if (worker && m_connected && !awaitingJournals)
        invokeWorker(worker, "syncActive");
}

void JournalSyncCoordinator::startPeriodicIfEnabled() {
    if (settings && settings->syncEnabled() && m_connected)
        periodicTimer.start();
}

void JournalSyncCoordinator::onWorkerStatus(const QString& text) {
    setStatus(text);
}

void JournalSyncCoordinator::onWorkerSyncingChanged(bool syncing) {
    if (syncing == workerSyncing)
        return;
    workerSyncing = syncing;
    // The period counts from the end of a pass, where the worker's report starts the timer again: a
    // tick during a long pass would queue another one right behind it.
    if (syncing)
        periodicTimer.stop();
    emit syncingChanged();
}

void JournalSyncCoordinator::onAuthorizedChanged(bool connected, const QString& email) {
    // Taken before the flag is overwritten. For the reports true, true, false, true, a pass is
    // requested after the first and the fourth.
    const bool wasConnected = m_connected;
    m_connected = connected;
    // A report without an address keeps the one already known, as long as the connection holds.
    if (!email.isEmpty())
        m_accountEmail = email;
    if (connected) {
        emit connectedChanged();
        startPeriodicIfEnabled();
        // The worker repeats this report after every pass; only the first one asks for a pass.
        if (!wasConnected)
            requestSync();
    } else {
        m_accountEmail.clear();
        emit connectedChanged();
    }
}

void JournalSyncCoordinator::syncNow() {
    requestSync();
}

void JournalSyncCoordinator::signOut() {
    if (settings)
        settings->setSyncEnabled(false);
    // Stopped here as well, since without settings no syncChanged handler does it.
    periodicTimer.stop();
    m_connected = false;
    m_accountEmail.clear();
    m_statusText.clear();
    emit connectedChanged();
    emit statusChanged();
    if (worker)
        invokeWorker(worker, "signOut");
}

void JournalSyncCoordinator::connectDropbox() {
    // Sign-in runs to its end inside this call, so a second call can only arrive from within the
    // first and is ignored.
    if (signingIn)
        return;
    signingIn = true;
    emit syncingChanged();
    setStatus(text("正在登录…", "Signing in…"));

    const auto finishSigningIn = [this] {
        signingIn = false;
        emit syncingChanged();
    };
    const auto fail = [&](const std::string& message, bool cancelled) {
        finishSigningIn();
        setStatus(cancelled ? text("已取消登录", "Sign-in cancelled") : QString::fromStdString(message));
        qWarning("norvel: Dropbox connect failed: %s", message.c_str());
    };

    try {
        // A separate backend for this thread, given the same tokenStore() and endpoints as the
        // Dropbox backend the worker builds.
        norvel::DropboxSyncBackend backend(tokenStore(), nullptr, options.endpoints);
        const QString scheme = QStringLiteral("db-") + dropboxAppKey();
        const DropboxAuthSession::Options signIn = options.signIn;
        backend.authSession = [scheme, signIn](const QUrl& authorizeUrl, const QString&) {
            return DropboxAuthSession::run(authorizeUrl, scheme, signIn);
        };
        const std::string email = backend.authorize();

        m_accountEmail = QString::fromStdString(email);
        // Set before sync is enabled: the syncChanged handler checks it, and would stop the
        // periodic timer if it were still false.
        m_connected = true;
        if (settings)
            settings->setSyncEnabled(true);
        periodicTimer.start();
        emit connectedChanged();
        finishSigningIn();
        // Asked for here because the worker's next connected report finds m_connected already true
        // and requests nothing.
        requestSync();
    } catch (const norvel::SyncBackendError& error) {
        fail(error.what(), error.kind == norvel::SyncBackendError::Kind::authorizationCancelled);
    } catch (const std::exception& error) {
        fail(error.what(), false);
    }
}

void JournalSyncCoordinator::syncOnceBeforeQuit(std::chrono::milliseconds limit) {
    if (!worker || !m_connected || awaitingJournals)
        return;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // The pass gets all of its time: a coarse timer may fire a twentieth early.
    timer.setTimerType(Qt::PreciseTimer);
    // The loop is also the context object of the connection below, so a report arriving after this
    // function has returned cannot reach the destroyed loop.
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The report that ends a pass comes after the worker said it stopped syncing; so does the
    // sign-in-needed report of a pass that cannot run.
    connect(worker, &SyncWorker::statusTextChanged, &loop, [this, &loop] {
        // Status texts sent in the middle of a pass arrive while workerSyncing is true and do not
        // end the wait.
        if (!workerSyncing)
            loop.quit();
    });
    timer.start(limit);
    invokeWorker(worker, "syncActive");
    // Running an event loop instead of blocking lets the worker's library calls and reports be
    // handled here. If the limit ends the wait first, the pass goes on and the destructor deals
    // with the thread.
    loop.exec(QEventLoop::AllEvents);
}

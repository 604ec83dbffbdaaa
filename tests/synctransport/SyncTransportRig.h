#pragma once

// What the sync transport tests share: a private home with stub desktop commands, a remote store
// that several devices reach from their own threads, a worker on its own thread with its reports
// recorded, and a second process that delivers a sign-in redirect like a launch by the desktop.

#include "library/LibraryTestRig.h"
#include "core/JournalStore.h"
#include "sync/JournalSyncStateStore.h"
#include "sync/transport/DropboxTestRig.h"

#include "sync/JournalSyncBackend.h"
#include "sync/transport/FakeSyncBackend.h"
#include "sync/transport/SyncWorker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace synctest {

// HOME, the XDG directories, the settings file and the runtime directory (where the
// single-instance socket goes) in a fresh temporary directory; "xdg-mime" and
// "update-desktop-database" are stubs first on PATH that log their arguments.
class Sandbox {
  public:
    Sandbox() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "PATH"})
            saved.emplace_back(name,
                               qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        for (const char* sub : {"home", "config", "data", "runtime", "bin"})
            QDir(dir.path()).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("HOME", path("home").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", path("config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", path("data").toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", path("runtime").toLocal8Bit());
        qputenv("PATH", (path("bin") + u':' + qEnvironmentVariable("PATH")).toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path("config"));
        for (const char* command : {"xdg-mime", "update-desktop-database"})
            writeStub(QString::fromLatin1(command));
    }
    ~Sandbox() {
        for (const auto& [name, value] : saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
        QSettings::setPath(
            QSettings::NativeFormat, QSettings::UserScope,
            qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config")));
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    QString path(const QString& sub) const { return dir.path() + u'/' + sub; }
    QString applicationsDir() const { return path("data/applications"); }
    QString desktopEntryPath() const { return applicationsDir() + QStringLiteral("/norvel.desktop"); }
    // One line per stub run: the command's name, then each argument in brackets.
    QStringList commandLog() const {
        QFile log(path("commands.log"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    std::filesystem::path dataRoot() const { return path("data").toStdString(); }

  private:
    void writeStub(const QString& name) {
        QFile stub(path("bin/") + name);
        ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
        const QString log = path("commands.log");
        stub.write(QStringLiteral("#!/bin/sh\n"
                                  "printf '%s' '%1' >> '%2'\n"
                                  "for a in \"$@\"; do printf ' [%s]' \"$a\" >> '%2'; done\n"
                                  "printf '\\n' >> '%2'\n")
                       .arg(name, log)
                       .toUtf8());
        stub.close();
        stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QTemporaryDir dir;
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
};

// Starts a launch of the program by the desktop with a redirect URL as its argument: it forwards
// the URL over the single-instance socket and exits.
inline QProcess* deliverRedirect(const QUrl& redirect, QObject* owner) {
    auto* process = new QProcess(owner);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(QStringLiteral(NORVEL_CALLBACK_PROBE), {redirect.toString(QUrl::FullyEncoded)});
    return process;
}

// One remote store in memory reached by several devices, each from its own sync thread.
struct SharedRemote {
    SharedRemote() {
        store.clock = [later = daysLater] {
            return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
                   std::chrono::days(later->load());
        };
    }
    // Days pass on the store's clock in a moment.
    void letDaysPass(int days) { *daysLater += days; }

    std::mutex mutex;
    std::shared_ptr<std::atomic<int>> daysLater = std::make_shared<std::atomic<int>>(0);
    norvel::FakeSyncBackend store;
};

// What a test makes of one computer's way to the store, changed between passes: off the network, a
// listing that has not caught up (nothing new, the same cursor), or a call that breaks on its way.
struct StoreWay {
    std::atomic<bool> offline{false};
    std::atomic<bool> listingLags{false};
    // Runs before a call reaches the store, with the call's name ("download", "upload", "delete") and
    // its path; may throw as the store would.
    std::function<void(const std::string& call, const std::string& path)> before;
};

class SharedRemoteBackend : public norvel::JournalSyncBackend {
  public:
    explicit SharedRemoteBackend(std::shared_ptr<SharedRemote> remote, std::shared_ptr<StoreWay> way = nullptr)
        : remote(std::move(remote)), way(std::move(way)) {}

    bool isAuthorized() const override { return true; }
    std::optional<std::string> accountEmail() const override { return std::string("device@example.com"); }
    std::string authorize() override { return "device@example.com"; }
    void signOut() override {}
    norvel::RemoteChangeList listChanges(const std::optional<std::string>& cursor) override {
        pass("list", "");
        if (way && way->listingLags && cursor)
            return norvel::RemoteChangeList{{}, *cursor};
        std::lock_guard lock(remote->mutex);
        return remote->store.listChanges(cursor);
    }
    norvel::RemoteFileData download(const std::string& path) override {
        pass("download", path);
        std::lock_guard lock(remote->mutex);
        return remote->store.download(path);
    }
    std::string upload(const std::string& path, std::string_view data,
                       const std::optional<std::string>& parentRev) override {
        pass("upload", path);
        std::lock_guard lock(remote->mutex);
        return remote->store.upload(path, data, parentRev);
    }
    void deletePath(const std::string& path) override {
        pass("delete", path);
        std::lock_guard lock(remote->mutex);
        remote->store.deletePath(path);
    }

  private:
    void pass(const std::string& call, const std::string& path) const {
        if (!way)
            return;
        if (way->offline)
            throw norvel::SyncBackendError::transport("offline");
        if (way->before)
            way->before(call, path);
    }

    std::shared_ptr<SharedRemote> remote;
    std::shared_ptr<StoreWay> way;
};

// What a worker reported, in order: "syncing:1", "status:<text>", "auth:1:<email>".
class ReportLog : public QObject {
  public:
    void watch(SyncWorker* worker) {
        connect(worker, &SyncWorker::syncingChanged, this,
                [this](bool syncing) { events << QStringLiteral("syncing:%1").arg(int(syncing)); });
        connect(worker, &SyncWorker::statusTextChanged, this,
                [this](const QString& text) { events << QStringLiteral("status:") + text; });
        connect(worker, &SyncWorker::authorizedChanged, this, [this](bool connected, const QString& email) {
            events << QStringLiteral("auth:%1:%2").arg(int(connected)).arg(email);
        });
    }
    // The reports from `from` on, once they end a pass: the final report after a pass that ran,
    // or the sign-in-needed text of one that could not.
    bool passEnded(qsizetype from) const {
        const QStringList tail = events.mid(from);
        const bool ran = tail.contains(QStringLiteral("syncing:1"));
        if (ran)
            return tail.lastIndexOf(QStringLiteral("syncing:0")) >
                       tail.indexOf(QStringLiteral("syncing:1")) &&
                   tail.last().startsWith(QStringLiteral("auth:"));
        return !tail.isEmpty() && tail.last().startsWith(QStringLiteral("status:")) &&
               tail.contains(QStringLiteral("auth:0:"));
    }
    QString lastStatus() const {
        for (qsizetype i = events.size() - 1; i >= 0; --i)
            if (events[i].startsWith(QStringLiteral("status:")))
                return events[i].mid(7);
        return {};
    }

    QStringList events;
};

// A worker on a thread of its own, as the coordinator runs it.
class WorkerOnThread {
  public:
    WorkerOnThread(JournalLibrary* library,
                   std::function<std::unique_ptr<norvel::JournalSyncBackend>()> makeBackend,
                   const std::string& device, QString language = QStringLiteral("en"),
                   const std::optional<std::filesystem::path>& stateDirectory = std::nullopt,
                   std::function<norvel::TimePoint()> clock = {}) {
        SyncWorkerOptions options;
        options.makeBackend = std::move(makeBackend);
        options.language = std::move(language);
        options.clock = std::move(clock);
        // A given folder outlives the worker, as the program's does a restart.
        worker = new SyncWorker(library, false, device,
                                stateDirectory.value_or(std::filesystem::path(stateDir.path().toStdString())),
                                std::move(options));
        log.watch(worker);
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        QObject::connect(&thread, &QThread::started, worker, &SyncWorker::startEngine);
        thread.start();
        EXPECT_TRUE(waitUntil([&] { return log.events.size() >= 4; }, 5000))
            << log.events.join(u'|').toStdString();
    }
    ~WorkerOnThread() {
        thread.quit();
        // A pass may still be waiting for the library on this thread.
        while (!thread.wait(QDeadlineTimer(10)))
            QCoreApplication::sendPostedEvents();
    }

    // One pass, run to its end; returns its reports.
    QStringList pass() {
        const qsizetype from = log.events.size();
        QMetaObject::invokeMethod(worker, "syncActive", Qt::QueuedConnection);
        EXPECT_TRUE(waitUntil([&] { return log.passEnded(from); }, 10000))
            << log.events.mid(from).join(u'|').toStdString();
        return log.events.mid(from);
    }
    // Runs a slot on the worker and waits for it, while this thread keeps serving the library.
    void call(const char* slot, const std::optional<QString>& argument = std::nullopt) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        if (argument)
            QMetaObject::invokeMethod(worker, slot, Qt::QueuedConnection, Q_ARG(QString, *argument));
        else
            QMetaObject::invokeMethod(worker, slot, Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            worker, [done] { *done = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(waitUntil([&] { return done->load(); }, 10000));
        // What the slot reported was posted to this thread before it finished: deliver it now.
        QCoreApplication::sendPostedEvents();
    }

    QTemporaryDir stateDir;
    QThread thread;
    SyncWorker* worker = nullptr;
    ReportLog log;
};

// A computer whose program stops and starts again: journal.json, the record of deleted days and the
// sync state files stay; the library and the sync worker are made anew from them.
struct RestartingComputer {
    // `stage` writes the computer's journals before its first start.
    RestartingComputer(std::shared_ptr<SharedRemote> remote, const char* device,
                       const std::function<void(LibraryRoot&)>& stage)
        : remote(std::move(remote)), name(device) {
        stage(root);
        start();
    }
    void start() {
        library = std::make_unique<TestLibrary>(root.paths);
        library->bootstrap();
        worker = std::make_unique<WorkerOnThread>(
            library.get(),
            [remote = remote, way = way]() -> std::unique_ptr<norvel::JournalSyncBackend> {
                return std::make_unique<SharedRemoteBackend>(remote, way);
            },
            name, QStringLiteral("en"), stateFolder(), [later = daysLater] {
                return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
                       std::chrono::days(later->load());
            });
    }
    // Days pass for this computer's sync in a moment.
    void letDaysPass(int days) { *daysLater += days; }
    // Killed while the worker held its state only in memory: the file refuses the worker's last
    // write as it goes, as a kill would never make it. What was typed is on disk already.
    void killWhileTheStateIsHeld() {
        testing::internal::CaptureStderr();
        worker.reset();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("Norvel sync state save failed"), std::string::npos) << said;
        library.reset();
        setStateWritable(true);
    }
    void pass() {
        worker->pass();
        EXPECT_EQ(worker->log.lastStatus(), QStringLiteral("Synced just now")) << name;
    }
    // The trader deletes a day, on disk before any pass.
    void deleteDay(const norvel::Uuid& dayID) {
        library->deleteDay(QString::fromStdString(dayID.toString()));
        library->flushNow();
    }
    std::filesystem::path stateFolder() const { return std::filesystem::path(states.path().toStdString()); }
    void setStateWritable(bool writable) {
        const std::filesystem::path blocker =
            norvel::JournalSyncStateStore(stateFolder()).stateURL(fixedId(1)).string() + ".tmp";
        if (writable)
            std::filesystem::remove(blocker);
        else
            std::filesystem::create_directories(blocker);
    }
    std::vector<norvel::JournalEntry> daysOnDisk(const norvel::Uuid& journal = fixedId(1)) const {
        return norvel::JournalFileStore::loadEntriesReadOnly(root.paths.journalDirectory(journal))
            .value_or(std::vector<norvel::JournalEntry>{});
    }
    std::vector<norvel::SyncConflictRecord> conflicts() const {
        return norvel::JournalSyncStateStore(stateFolder()).load(fixedId(1)).pendingConflicts;
    }

    std::shared_ptr<SharedRemote> remote;
    std::shared_ptr<StoreWay> way = std::make_shared<StoreWay>();
    std::shared_ptr<std::atomic<int>> daysLater = std::make_shared<std::atomic<int>>(0);
    std::string name;
    LibraryRoot root;
    QTemporaryDir states;
    std::unique_ptr<TestLibrary> library;
    std::unique_ptr<WorkerOnThread> worker;
};

// Collects the Qt messages of every thread while it lives.
class MessageLog {
  public:
    MessageLog() {
        current() = this;
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            MessageLog* self = current();
            std::lock_guard lock(self->mutex);
            self->lines << message;
        });
    }
    ~MessageLog() {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    QStringList all() {
        std::lock_guard lock(mutex);
        return lines;
    }
    int count(const QString& part) {
        std::lock_guard lock(mutex);
        return int(lines.filter(part).size());
    }

  private:
    static MessageLog*& current() {
        static MessageLog* log = nullptr;
        return log;
    }
    QtMessageHandler previous = nullptr;
    std::mutex mutex;
    QStringList lines;
};

} // namespace synctest

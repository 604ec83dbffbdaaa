#include "services/NorvelIpc.h"
#include "SettingsSandbox.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSignInUrl = QStringLiteral("db-t4vqk7mzr2xw8bn://2/token?code=abc&state=xyz");
const QString kOtherSignInUrl = QStringLiteral("db-t4vqk7mzr2xw8bn://2/token?code=earlier");

// How a received sign-in redirect reads once the URL has been parsed.
QString callbackLine(const QString& url) {
    return QStringLiteral("callback ") + QUrl(url).toString();
}

std::string joined(const QStringList& lines) {
    return lines.join(QLatin1Char('|')).toStdString();
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Restores one environment variable when the test ends.
class ScopedEnv {
  public:
    explicit ScopedEnv(const char* name)
        : name_(name), saved_(qgetenv(name)), wasSet_(qEnvironmentVariableIsSet(name)) {}
    ~ScopedEnv() {
        if (wasSet_)
            qputenv(name_, saved_);
        else
            qunsetenv(name_);
    }
    void set(const QString& value) { qputenv(name_, value.toUtf8()); }
    void unset() { qunsetenv(name_); }

  private:
    const char* name_;
    QByteArray saved_;
    bool wasSet_;
};

// Every signal of one channel object, as the probe program prints them.
struct Received {
    explicit Received(NorvelIpc& ipc) {
        QObject::connect(&ipc, &NorvelIpc::openJournalRequested,
                         [this] { lines << QStringLiteral("journal"); });
        QObject::connect(&ipc, &NorvelIpc::openSettingsRequested,
                         [this] { lines << QStringLiteral("settings"); });
        QObject::connect(&ipc, &NorvelIpc::quitRequested, [this] { lines << QStringLiteral("quit"); });
        QObject::connect(&ipc, &NorvelIpc::dropboxCallback,
                         [this](const QUrl& url) { lines << QStringLiteral("callback ") + url.toString(); });
    }
    QStringList lines;
};

struct Forwarded {
    int result = -100;
    QString errors;
};

// A later launch in a process of its own: its request forwarded ("forward"), or, once no primary took
// it, the journals claimed ("claim": a process that takes them ends at once, letting them go).
Forwarded forwardFromChild(const QStringList& launchArgs, const QString& mode = QStringLiteral("forward")) {
    QProcess child;
    child.start(QStringLiteral(NORVEL_IPC_PROBE), QStringList{mode} + launchArgs);
    child.closeWriteChannel();
    Forwarded forwarded;
    if (!child.waitForFinished(15000))
        return forwarded;
    const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    if (out.startsWith(QStringLiteral("result ")))
        forwarded.result = out.mid(7).toInt();
    forwarded.errors = QString::fromUtf8(child.readAllStandardError());
    return forwarded;
}

// A primary instance in a process of its own.
class ChildPrimary {
  public:
    explicit ChildPrimary(const QStringList& extra = {}, const QString& mode = QStringLiteral("listen")) {
        process.start(QStringLiteral(NORVEL_IPC_PROBE), QStringList{mode} + extra);
    }
    ~ChildPrimary() { stop(); }

    bool waitForLine(const QString& line, int timeoutMs = 5000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!lines().contains(line)) {
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return lines().contains(line);
            process.waitForReadyRead(50);
        }
        return true;
    }
    QStringList lines() {
        output += process.readAllStandardOutput();
        return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void stop() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
        lines();
    }

    QProcess process;

  private:
    QByteArray output;
};

class NorvelIpcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(runtimeDir.isValid());
        ASSERT_TRUE(dataHome.isValid());
        runtimeEnv.set(runtimeDir.path());
        dataEnv.set(dataHome.path());
        configEnv.set(dataHome.path() + QStringLiteral("/config"));
    }
    void TearDown() override { NorvelIpc::releaseClaim(); }

    QString socketFile() const { return runtimeDir.path() + QStringLiteral("/norvel.sock"); }
    QString currentExecutableFile() const {
        return dataHome.path() + QStringLiteral("/norvel/current-executable");
    }
    static bool isSocket(const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
    }

    QTemporaryDir runtimeDir;
    QTemporaryDir dataHome;
    ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR"};
    ScopedEnv dataEnv{"XDG_DATA_HOME"};
    ScopedEnv configEnv{"XDG_CONFIG_HOME"};
};

TEST_F(NorvelIpcTest, SocketAndLockLieInTheRuntimeDirectory) {
    EXPECT_EQ(NorvelIpc::runtimeFolder(), runtimeDir.path());
    EXPECT_EQ(NorvelIpc::socketPath(), socketFile());
    EXPECT_EQ(NorvelIpc::lockPath(), runtimeDir.path() + QStringLiteral("/norvel.lock"));
}

// Where a launch finds the socket and the lock. A launch from su, a remote shell or a job has no
// XDG_RUNTIME_DIR: it looks in the folder the desktop's session keeps for this user, else in one of
// its own in the temporary root, and never in a folder that another user made or can reach, nor
// through a link.
TEST_F(NorvelIpcTest, RuntimeFolderWithoutTheSessionsVariable) {
    enum class Variable { set, empty, unset };
    enum class Folder { none, own, openToOthers, link, anotherUsers };
    enum class Found { variable, sessionFolder, ownFolder, none };
    struct Case {
        const char* name;
        Variable variable;
        Folder sessionFolder;
        Folder ownFolder;
        Found found;
    };
    const Case cases[] = {
        {"the variable wins", Variable::set, Folder::own, Folder::own, Found::variable},
        {"empty is unset", Variable::empty, Folder::own, Folder::none, Found::sessionFolder},
        {"the session's folder", Variable::unset, Folder::own, Folder::own, Found::sessionFolder},
        {"no session: own folder made", Variable::unset, Folder::none, Folder::none, Found::ownFolder},
        {"no session: own folder kept", Variable::unset, Folder::none, Folder::own, Found::ownFolder},
        {"session folder open to others", Variable::unset, Folder::openToOthers, Folder::none,
         Found::ownFolder},
        {"session folder a link", Variable::unset, Folder::link, Folder::none, Found::ownFolder},
        {"session folder another user's", Variable::unset, Folder::anotherUsers, Folder::none,
         Found::ownFolder},
        {"own folder open to others", Variable::unset, Folder::none, Folder::openToOthers, Found::none},
        {"own folder a link", Variable::unset, Folder::none, Folder::link, Found::none},
        {"own folder another user's", Variable::unset, Folder::none, Folder::anotherUsers, Found::none},
    };
    const QString uid = QString::number(::geteuid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.sessionFolder == Folder::anotherUsers || c.ownFolder == Folder::anotherUsers) &&
            ::geteuid() != 0)
            continue; // only root can give a folder to another user
        QTemporaryDir roots;
        ASSERT_TRUE(QDir(roots.path()).mkpath(QStringLiteral("run/user")));
        ASSERT_TRUE(QDir(roots.path()).mkpath(QStringLiteral("tmp")));
        const QString sessionFoldersRoot = roots.path() + QStringLiteral("/run/user");
        const QString temporaryRoot = roots.path() + QStringLiteral("/tmp");
        const QString sessionFolder = sessionFoldersRoot + QLatin1Char('/') + uid;
        const QString ownFolder = temporaryRoot + QStringLiteral("/norvel-") + uid;
        const auto make = [](const QString& path, Folder folder) {
            const QByteArray name = QFile::encodeName(path);
            switch (folder) {
            case Folder::none:
                return true;
            case Folder::own:
                return ::mkdir(name.constData(), 0700) == 0;
            case Folder::openToOthers:
                return ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), 0755) == 0;
            case Folder::link: // to a folder of ours, which the link's maker chose
                return ::mkdir((name + "-target").constData(), 0700) == 0 &&
                       ::symlink((name + "-target").constData(), name.constData()) == 0;
            case Folder::anotherUsers:
                return ::mkdir(name.constData(), 0700) == 0 && ::chown(name.constData(), 65534, 65534) == 0;
            }
            return false;
        };
        ASSERT_TRUE(make(sessionFolder, c.sessionFolder));
        ASSERT_TRUE(make(ownFolder, c.ownFolder));
        if (c.variable == Variable::unset)
            runtimeEnv.unset();
        else
            runtimeEnv.set(c.variable == Variable::set ? runtimeDir.path() : QString());

        const QString found = NorvelIpc::runtimeFolderIn(sessionFoldersRoot, temporaryRoot);
        switch (c.found) {
        case Found::variable:
            EXPECT_EQ(found, runtimeDir.path());
            break;
        case Found::sessionFolder:
            EXPECT_EQ(found, sessionFolder);
            break;
        case Found::ownFolder: {
            EXPECT_EQ(found, ownFolder);
            struct stat info {};
            ASSERT_EQ(::lstat(QFile::encodeName(ownFolder).constData(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            EXPECT_EQ(info.st_uid, ::geteuid());
            break;
        }
        case Found::none:
            EXPECT_EQ(found, QString());
            break;
        }
    }
}

TEST_F(NorvelIpcTest, PayloadForms) {
    struct Case {
        QByteArray payload;
        QString expected; // empty: ignored
    };
    const Case cases[] = {
        {"journal", QStringLiteral("journal")},
        {"settings", QStringLiteral("settings")},
        {"  quit\n", QStringLiteral("quit")},
        {"Quit", {}},
        {"journal\nsettings", {}},
        {"", {}},
        {" \n ", {}},
        {"open journal", {}},
        {"callback   " + kSignInUrl.toUtf8() + " \n", callbackLine(kSignInUrl)},
        {"callback https://example.com/x", QStringLiteral("callback https://example.com/x")},
        {"callbackdb-t4vqk7mzr2xw8bn://2/token", {}},
        {"callbackhttps://example.com/x", {}},
        {kSignInUrl.toUtf8() + "\n", callbackLine(kSignInUrl)},
        {"DB-T4VQK7MZR2XW8BN://2/token", {}},
        {"db-t4vqk7mzr2xw8bn//2/token", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.toStdString());
        NorvelIpc ipc;
        Received received(ipc);
        ipc.handlePayload(c.payload);
        EXPECT_EQ(joined(received.lines),
                  joined(c.expected.isEmpty() ? QStringList{} : QStringList{c.expected}));
    }
}

TEST_F(NorvelIpcTest, ForwardsEachRequestFormFromAnotherProcess) {
    NorvelIpc primary;
    Received received(primary);
    primary.listen();
    ASSERT_TRUE(isSocket(socketFile()));

    struct Case {
        QStringList args;
        QString expected;
    };
    const Case cases[] = {
        {{QStringLiteral("--journal"), QStringLiteral("--settings")}, QStringLiteral("journal")},
        {{QStringLiteral("--quit"), QStringLiteral("--settings")}, QStringLiteral("settings")},
        {{QStringLiteral("--quit")}, QStringLiteral("quit")},
        {{QStringLiteral("--dropbox-callback"), kSignInUrl}, callbackLine(kSignInUrl)},
        {{QStringLiteral("--journal"), kSignInUrl}, callbackLine(kSignInUrl)},
        {{kOtherSignInUrl, QStringLiteral("--dropbox-callback"), kSignInUrl}, callbackLine(kSignInUrl)},
        {{QStringLiteral("--dropbox-callback"), QStringLiteral("https://example.com"), kOtherSignInUrl},
         callbackLine(kOtherSignInUrl)},
        {{QStringLiteral("--settings"), QStringLiteral("--dropbox-callback")}, QStringLiteral("settings")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        received.lines.clear();
        const Forwarded forwarded = forwardFromChild(c.args);
        EXPECT_EQ(forwarded.result, 0);
        EXPECT_TRUE(forwarded.errors.isEmpty()) << forwarded.errors.toStdString();
        EXPECT_TRUE(waitUntil([&] { return !received.lines.isEmpty(); }));
        EXPECT_EQ(joined(received.lines), joined(QStringList{c.expected}));
    }

    // A launch without a request starts on its own and never connects.
    received.lines.clear();
    EXPECT_EQ(forwardFromChild({QStringLiteral("--verbose")}).result, -1);
    QCoreApplication::processEvents();
    EXPECT_EQ(joined(received.lines), joined(QStringList{}));
}

TEST_F(NorvelIpcTest, ExitStatusesWithNobodyListening) {
    struct Case {
        QStringList args;
        int status;
        QString warning;
    };
    const Case cases[] = {
        {{QStringLiteral("--quit")}, 0, {}},
        {{QStringLiteral("--journal")}, -1, {}},
        {{QStringLiteral("--settings")}, -1, {}},
        {{}, -1, {}},
        {{kSignInUrl}, 1, QStringLiteral("norvel: no running instance to receive Dropbox callback")},
        {{QStringLiteral("--dropbox-callback"), kSignInUrl},
         1,
         QStringLiteral("norvel: no running instance to receive Dropbox callback")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const Forwarded forwarded = forwardFromChild(c.args);
        EXPECT_EQ(forwarded.result, c.status);
        EXPECT_EQ(forwarded.errors.trimmed(), c.warning);
    }

    // A stale socket file from a crashed run is not a listener either.
    QFile stale(socketFile());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    EXPECT_EQ(forwardFromChild({QStringLiteral("--journal")}).result, -1);
}

TEST_F(NorvelIpcTest, NewerPrimaryKeepsTheChannelWhenTheOlderExits) {
    auto older = std::make_unique<NorvelIpc>();
    Received olderReceived(*older);
    older->listen();

    ChildPrimary newer;
    ASSERT_TRUE(newer.waitForLine(QStringLiteral("listening")));

    older.reset();
    EXPECT_TRUE(isSocket(socketFile())) << "the older primary removed the newer one's socket";
    const Forwarded forwarded = forwardFromChild({QStringLiteral("--settings")});
    EXPECT_EQ(forwarded.result, 0);
    EXPECT_TRUE(newer.waitForLine(QStringLiteral("settings")));
    EXPECT_EQ(joined(olderReceived.lines), joined(QStringList{}));

    // The newer one still owns the path, so its exit cleans up.
    newer.stop();
    EXPECT_TRUE(newer.lines().contains(QStringLiteral("stopped")));
    EXPECT_FALSE(QFileInfo::exists(socketFile()));
}

TEST_F(NorvelIpcTest, NewerPrimarySurvivesAnOlderPrimaryProcessExiting) {
    ChildPrimary older;
    ASSERT_TRUE(older.waitForLine(QStringLiteral("listening")));

    NorvelIpc newer;
    Received received(newer);
    newer.listen();
    older.stop();
    ASSERT_TRUE(older.lines().contains(QStringLiteral("stopped")));

    EXPECT_TRUE(isSocket(socketFile()));
    EXPECT_EQ(forwardFromChild({QStringLiteral("--journal")}).result, 0);
    EXPECT_TRUE(waitUntil([&] { return !received.lines.isEmpty(); }));
    EXPECT_EQ(joined(received.lines), joined(QStringList{QStringLiteral("journal")}));
    EXPECT_EQ(older.lines().count(QStringLiteral("journal")), 0);
}

TEST_F(NorvelIpcTest, RequestsGoOnlyToThisUsersPrimary) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a primary as another user";
    // The shared temporary directory case: anyone may create the socket.
    ASSERT_EQ(::chmod(QFile::encodeName(runtimeDir.path()).constData(), 01777), 0);
    ChildPrimary stranger({QStringLiteral("--as-nobody")});
    ASSERT_TRUE(stranger.waitForLine(QStringLiteral("listening")));
    ASSERT_TRUE(isSocket(socketFile()));

    EXPECT_EQ(forwardFromChild({QStringLiteral("--journal")}).result, -1);
    EXPECT_EQ(forwardFromChild({kSignInUrl}).result, 1);
    stranger.stop();
    EXPECT_EQ(joined(stranger.lines()), "listening|stopped");
}

TEST_F(NorvelIpcTest, AnInstanceThatCouldNotListenRemovesNothing) {
    NorvelIpc primary;
    Received received(primary);
    primary.listen();

    if (::geteuid() == 0) {
        // Another user cannot create a socket in this user's runtime directory.
        ChildPrimary failed({QStringLiteral("--as-nobody")});
        ASSERT_TRUE(failed.waitForLine(QStringLiteral("listening")));
        failed.stop();
        EXPECT_TRUE(QString::fromUtf8(failed.process.readAllStandardError())
                        .contains(QStringLiteral("norvel: cannot listen on ")));
        EXPECT_TRUE(isSocket(socketFile()));
    }

    // The same in this process: a path that cannot be taken over.
    runtimeEnv.set(runtimeDir.path() + QStringLiteral("/missing"));
    {
        NorvelIpc failed;
        failed.listen();
    }
    runtimeEnv.set(runtimeDir.path());
    EXPECT_TRUE(isSocket(socketFile()));
    EXPECT_EQ(forwardFromChild({QStringLiteral("--quit")}).result, 0);
    EXPECT_TRUE(waitUntil([&] { return !received.lines.isEmpty(); }));
    EXPECT_EQ(joined(received.lines), joined(QStringList{QStringLiteral("quit")}));
}

TEST_F(NorvelIpcTest, ListeningWritesTheCurrentExecutableFile) {
    {
        NorvelIpc primary;
        primary.listen();
        const QByteArray expected = QCoreApplication::applicationFilePath().toUtf8() + "\n";
        QByteArray written;
        EXPECT_TRUE(waitUntil([&] {
            QFile file(currentExecutableFile());
            written = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            return written == expected;
        })) << written.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(socketFile()));
    QFile::remove(currentExecutableFile());

    // A path that cannot be listened on: no channel and no file.
    ASSERT_TRUE(QDir().mkpath(socketFile() + QStringLiteral("/occupied")));
    NorvelIpc failed;
    failed.listen();
    EXPECT_FALSE(QFileInfo::exists(currentExecutableFile()));
    EXPECT_EQ(NorvelIpc::send("journal"), -1);
}

TEST_F(NorvelIpcTest, ConnectionsKeepTheirOwnPayloads) {
    NorvelIpc primary;
    Received received(primary);
    primary.listen();

    QLocalSocket first;
    first.connectToServer(socketFile());
    ASSERT_TRUE(first.waitForConnected(1000));
    first.write("jour");
    first.flush();

    QLocalSocket empty;
    empty.connectToServer(socketFile());
    ASSERT_TRUE(empty.waitForConnected(1000));
    waitUntil([] { return false; }, 100);
    empty.disconnectFromServer();

    QLocalSocket second;
    second.connectToServer(socketFile());
    ASSERT_TRUE(second.waitForConnected(1000));
    second.write("settings");
    second.flush();
    waitUntil([] { return false; }, 100);
    second.disconnectFromServer();
    EXPECT_TRUE(waitUntil([&] { return !received.lines.isEmpty(); }));
    EXPECT_EQ(joined(received.lines), joined(QStringList{QStringLiteral("settings")}));

    first.write("nal");
    first.flush();
    first.disconnectFromServer();
    EXPECT_TRUE(waitUntil([&] { return received.lines.size() == 2; }));

    // Written and closed before the primary even looked at it: handled once.
    EXPECT_EQ(NorvelIpc::send("quit"), 0);
    EXPECT_TRUE(waitUntil([&] { return received.lines.size() == 3; }));

    // An oversized payload is dropped without a signal.
    QLocalSocket flood;
    flood.connectToServer(socketFile());
    ASSERT_TRUE(flood.waitForConnected(1000));
    flood.write(QByteArray(200 * 1024, 'q'));
    while (flood.bytesToWrite() > 0 && flood.state() == QLocalSocket::ConnectedState) {
        flood.waitForBytesWritten(10);
        QCoreApplication::processEvents();
    }
    flood.disconnectFromServer();
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(
        joined(received.lines),
        joined((QStringList{QStringLiteral("settings"), QStringLiteral("journal"), QStringLiteral("quit")})));
}

TEST_F(NorvelIpcTest, LatestInstanceIsTheProcessWideOne) {
    auto first = std::make_unique<NorvelIpc>();
    EXPECT_EQ(NorvelIpc::s_instance, first.get());
    auto second = std::make_unique<NorvelIpc>();
    EXPECT_EQ(NorvelIpc::s_instance, second.get());
    first.reset();
    EXPECT_EQ(NorvelIpc::s_instance, second.get());
    second.reset();
    EXPECT_EQ(NorvelIpc::s_instance, nullptr);
}

} // namespace

// The Dropbox app is a setting whose default is the program's own app; a value that could not be a
// URL scheme falls back to it.
TEST(NorvelIpcAppKey, ComesFromTheSettingWithTheBuiltInDefault) {
    SettingsSandbox sandbox;
    QSettings store(QStringLiteral("norvel"), QStringLiteral("norvel"));
    EXPECT_EQ(NorvelIpc::dropboxAppKey(), QString::fromLatin1(NorvelIpc::defaultDropboxAppKey));
    const std::pair<const char*, const char*> cases[] = {
        {"otherapp42", "otherapp42"}, {"Upper", NorvelIpc::defaultDropboxAppKey},
        {"x;rm -rf", NorvelIpc::defaultDropboxAppKey}, {"", NorvelIpc::defaultDropboxAppKey}};
    for (const auto& [stored, expected] : cases) {
        store.setValue(NorvelIpc::dropboxAppKeySetting, QString::fromLatin1(stored));
        store.sync();
        EXPECT_EQ(NorvelIpc::dropboxAppKey(), QString::fromLatin1(expected)) << stored;
    }
    store.setValue(NorvelIpc::dropboxAppKeySetting, QStringLiteral("otherapp42"));
    store.sync();
    EXPECT_EQ(NorvelIpc::signInPrefix(), QStringLiteral("db-otherapp42:"));
    store.remove(NorvelIpc::dropboxAppKeySetting);
}

// One program per journal set. The journals' lock is held by another program: one that takes a later
// launch's request (its thread stuck, connections queueing) makes that launch end with its request
// handed over; one that cannot be reached makes it say so, in the trader's language, and open nothing.
// Once the holder ends, a launch takes the journals.
TEST_F(NorvelIpcTest, ALaunchNeverStartsBesideTheProgramHoldingTheJournals) {
    EXPECT_EQ(NorvelIpc::lockPath(), runtimeDir.path() + QStringLiteral("/norvel.lock"));

    ChildPrimary stuck({}, QStringLiteral("stuck"));
    ASSERT_TRUE(stuck.waitForLine(QStringLiteral("listening")));
    EXPECT_EQ(NorvelIpc::claim(), NorvelIpc::Claim::heldByAnother);
    const Forwarded handedOver = forwardFromChild({QStringLiteral("--settings")}, QStringLiteral("claim"));
    EXPECT_EQ(handedOver.result, 0) << handedOver.errors.toStdString();
    stuck.process.write("\n");
    EXPECT_TRUE(stuck.waitForLine(QStringLiteral("settings"))) << "the request was lost";
    stuck.stop();

    // Held, nobody listening: the words follow the language setting.
    ChildPrimary holder({}, QStringLiteral("claim"));
    ASSERT_TRUE(holder.waitForLine(QStringLiteral("result -1")));
    QFile::remove(currentExecutableFile());
    struct Case {
        QString language; // none: never set
        QStringList args;
        bool english;
    };
    for (const Case& c : {Case{{}, {}, false}, Case{QStringLiteral("en"), {QStringLiteral("--journal")}, true}}) {
        SCOPED_TRACE(c.language.toStdString());
        if (!c.language.isEmpty()) {
            QSettings settings(dataHome.path() + QStringLiteral("/config/norvel/norvel.conf"), QSettings::IniFormat);
            settings.setValue(QStringLiteral("norvel.language"), c.language);
        }
        const Forwarded refused = forwardFromChild(c.args, QStringLiteral("claim"));
        EXPECT_EQ(refused.result, 1);
        EXPECT_EQ(refused.errors.trimmed(), QStringLiteral("norvel: ") + NorvelIpc::alreadyRunningText(c.english));
    }
    EXPECT_FALSE(QFileInfo::exists(currentExecutableFile())) << "a refused launch touched the data folder";

    holder.stop();
    EXPECT_EQ(NorvelIpc::claim(), NorvelIpc::Claim::taken);
    EXPECT_EQ(NorvelIpc::claim(), NorvelIpc::Claim::taken) << "taken twice by one process";
    const Forwarded besideUs = forwardFromChild({}, QStringLiteral("claim"));
    EXPECT_EQ(besideUs.result, 1);
    NorvelIpc::releaseClaim();
    EXPECT_EQ(forwardFromChild({}, QStringLiteral("claim")).result, -1);
}

// A lock that cannot be had there (no file of ours can be made in its place) never holds the program
// back: the start goes on as before there was one.
TEST_F(NorvelIpcTest, ALockThatCannotBeHadHoldsNothingBack) {
    ASSERT_TRUE(QDir().mkpath(NorvelIpc::lockPath())); // a folder in its place
    EXPECT_EQ(NorvelIpc::claim(), NorvelIpc::Claim::unavailable);
    EXPECT_EQ(forwardFromChild({}, QStringLiteral("claim")).result, -1);
}

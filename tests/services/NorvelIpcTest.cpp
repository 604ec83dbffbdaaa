#include "services/NorvelIpc.h"
#include "SettingsSandbox.h"
#include "support/SealedFolder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
        QEventLoop loop; // sleeps between looks rather than spinning
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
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
        stateEnv.set(dataHome.path() + QStringLiteral("/state"));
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
    ScopedEnv stateEnv{"XDG_STATE_HOME"};
};

// The lock and the file naming where the program listens lie in Norvel's own config folder, which
// every launch of this user finds whatever its session holds; the socket in the runtime folder.
TEST_F(NorvelIpcTest, TheLockAndTheSocketsNameLieInTheOwnFolder) {
    const QString own = dataHome.path() + QStringLiteral("/config/norvel");
    EXPECT_EQ(NorvelIpc::ownFolder(), own);
    EXPECT_EQ(NorvelIpc::lockPath(), own + QStringLiteral("/norvel.lock"));
    EXPECT_EQ(NorvelIpc::listeningAtPath(), own + QStringLiteral("/listening-at"));
    EXPECT_EQ(NorvelIpc::runtimeFolder(), runtimeDir.path());
    EXPECT_EQ(NorvelIpc::socketPath(), QString()) << "named before anyone listens";
    {
        NorvelIpc primary;
        primary.listen();
        EXPECT_EQ(primary.listeningPath(), socketFile());
        EXPECT_EQ(NorvelIpc::socketPath(), socketFile());
    }
    EXPECT_EQ(NorvelIpc::socketPath(), QString()) << "still named after its end";
    // A relative XDG_CONFIG_HOME is taken as unset, as everywhere in the program.
    configEnv.set(QStringLiteral("config"));
    EXPECT_TRUE(NorvelIpc::ownFolder().endsWith(QStringLiteral("/.config/norvel")));
    EXPECT_TRUE(NorvelIpc::ownFolder().startsWith(QLatin1Char('/')));
}

// The runtime folder is used only when it is this user's own: a folder, not a link, the user's, closed
// to everyone else. A launch from su, a remote shell or a job has no XDG_RUNTIME_DIR: it looks where
// the desktop's session keeps the folder. No folder in a shared place is ever made or used.
TEST_F(NorvelIpcTest, RuntimeFolderOnlyWhenItIsThisUsersOwn) {
    enum class Variable { set, empty, unset, relative };
    enum class Folder { none, own, openToOthers, link, anotherUsers };
    enum class Found { variable, sessionFolder, none };
    struct Case {
        const char* name;
        Variable variable;
        Folder variableFolder;
        Folder sessionFolder;
        Found found;
    };
    const Case cases[] = {
        {"the variable wins", Variable::set, Folder::own, Folder::own, Found::variable},
        {"empty is unset", Variable::empty, Folder::none, Folder::own, Found::sessionFolder},
        {"relative is unset", Variable::relative, Folder::none, Folder::own, Found::sessionFolder},
        {"the session's folder", Variable::unset, Folder::none, Folder::own, Found::sessionFolder},
        {"the variable's folder open to others", Variable::set, Folder::openToOthers, Folder::own,
         Found::sessionFolder},
        {"the variable's folder a link", Variable::set, Folder::link, Folder::none, Found::none},
        {"the variable's folder another user's", Variable::set, Folder::anotherUsers, Folder::none, Found::none},
        {"no session", Variable::unset, Folder::none, Folder::none, Found::none},
        {"session folder open to others", Variable::unset, Folder::none, Folder::openToOthers, Found::none},
        {"session folder a link", Variable::unset, Folder::none, Folder::link, Found::none},
        {"session folder another user's", Variable::unset, Folder::none, Folder::anotherUsers, Found::none},
    };
    const QString uid = QString::number(::geteuid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.sessionFolder == Folder::anotherUsers || c.variableFolder == Folder::anotherUsers) &&
            ::geteuid() != 0)
            continue; // only root can give a folder to another user
        QTemporaryDir roots;
        ASSERT_TRUE(QDir(roots.path()).mkpath(QStringLiteral("run/user")));
        const QString sessionFoldersRoot = roots.path() + QStringLiteral("/run/user");
        const QString sessionFolder = sessionFoldersRoot + QLatin1Char('/') + uid;
        const QString variableFolder = roots.path() + QStringLiteral("/session-runtime");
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
        ASSERT_TRUE(make(variableFolder, c.variableFolder));
        switch (c.variable) {
        case Variable::set:
            runtimeEnv.set(variableFolder);
            break;
        case Variable::empty:
            runtimeEnv.set(QString());
            break;
        case Variable::unset:
            runtimeEnv.unset();
            break;
        case Variable::relative:
            runtimeEnv.set(QStringLiteral("session-runtime"));
            break;
        }

        const QString found = NorvelIpc::runtimeFolderIn(sessionFoldersRoot);
        EXPECT_EQ(found, c.found == Found::variable        ? variableFolder
                         : c.found == Found::sessionFolder ? sessionFolder
                                                           : QString());
    }
}

// Where the program listens without a runtime folder of this user's own: in a private folder of
// Norvel's own beside its lock, in the config folder or else in the state folder; where those paths are
// too long for a socket's address or those folders are not private, in a folder made for the run in
// the temporary directory, under a name nobody could take first and gone with the run. Wherever it
// is, a launch finds it through the lock's folder, without the variable, and the name is gone with the
// program.
TEST_F(NorvelIpcTest, ListensInAFolderOfItsOwnWithoutARuntimeFolder) {
    runtimeEnv.unset();
    if (!NorvelIpc::runtimeFolder().isEmpty())
        GTEST_SKIP() << "this machine keeps a runtime folder for this user in /run/user";
    QTemporaryDir temporary;
    ScopedEnv temporaryEnv("TMPDIR");
    temporaryEnv.set(temporary.path());
    enum class Place { configFolder, stateFolder, madeForTheRun };
    const auto openToOthers = [](const QString& own) {
        return QDir().mkpath(own + QStringLiteral("/sockets")) &&
               ::chmod(QFile::encodeName(own + QStringLiteral("/sockets")).constData(), 0777) == 0;
    };
    const QString tooLong = QStringLiteral("/") + QString(90, QLatin1Char('x'));
    struct Case {
        const char* name;
        QString configHome;
        QString stateHome;
        bool configSocketsOpen;
        Place place;
    };
    const Case cases[] = {
        {"beside the lock", QStringLiteral("/config"), QStringLiteral("/state"), false, Place::configFolder},
        {"the config folder's open to others", QStringLiteral("/config2"), QStringLiteral("/state2"), true,
         Place::stateFolder},
        {"paths too long for an address", QStringLiteral("/config3") + tooLong, QStringLiteral("/state3") + tooLong,
         false, Place::madeForTheRun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configEnv.set(dataHome.path() + c.configHome);
        stateEnv.set(dataHome.path() + c.stateHome);
        if (c.configSocketsOpen) {
            ASSERT_TRUE(openToOthers(NorvelIpc::ownFolder()));
        }
        QString folder;
        {
            NorvelIpc primary;
            Received received(primary);
            primary.listen();
            const QString path = primary.listeningPath();
            ASSERT_FALSE(path.isEmpty());
            EXPECT_EQ(NorvelIpc::socketPath(), path);
            folder = QFileInfo(path).path();
            switch (c.place) {
            case Place::configFolder:
                EXPECT_EQ(folder, NorvelIpc::ownFolder() + QStringLiteral("/sockets"));
                break;
            case Place::stateFolder:
                EXPECT_EQ(folder, NorvelIpc::stateFolder() + QStringLiteral("/sockets"));
                break;
            case Place::madeForTheRun:
                EXPECT_EQ(QFileInfo(folder).path(), temporary.path());
                EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("norvel-")));
                break;
            }
            struct stat info {};
            ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            EXPECT_EQ(info.st_uid, ::geteuid());

            const Forwarded forwarded = forwardFromChild({QStringLiteral("--settings")});
            EXPECT_EQ(forwarded.result, 0) << forwarded.errors.toStdString();
            EXPECT_TRUE(waitUntil([&] { return !received.lines.isEmpty(); }));
            EXPECT_EQ(joined(received.lines), joined(QStringList{QStringLiteral("settings")}));
        }
        EXPECT_EQ(NorvelIpc::socketPath(), QString());
        EXPECT_EQ(QFileInfo::exists(folder), c.place != Place::madeForTheRun);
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

// Requests go only to a primary of this user's, wherever the name leads: here to a socket in a folder
// open to all, where another user listens.
TEST_F(NorvelIpcTest, RequestsGoOnlyToThisUsersPrimary) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a primary as another user";
    QTemporaryDir shared;
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    ScopedEnv temporaryEnv("TMPDIR");
    temporaryEnv.set(shared.path());
    ChildPrimary stranger({QStringLiteral("--as-nobody")});
    ASSERT_TRUE(stranger.waitForLine(QStringLiteral("listening")));
    const QString strangers = stranger.lines().filter(QStringLiteral("at ")).value(0).mid(3);
    ASSERT_TRUE(strangers.startsWith(shared.path())) << strangers.toStdString();
    ASSERT_TRUE(isSocket(strangers));
    ASSERT_TRUE(QDir().mkpath(NorvelIpc::ownFolder()));
    QFile named(NorvelIpc::listeningAtPath());
    ASSERT_TRUE(named.open(QIODevice::WriteOnly));
    named.write(QFile::encodeName(strangers) + "\n");
    named.close();
    ASSERT_EQ(NorvelIpc::socketPath(), strangers);

    EXPECT_EQ(forwardFromChild({QStringLiteral("--journal")}).result, -1);
    EXPECT_EQ(forwardFromChild({kSignInUrl}).result, 1);
    stranger.stop();
    EXPECT_EQ(joined(stranger.lines().filter(QRegularExpression(QStringLiteral("^(?!at )")))), "listening|stopped");
}

// A start that could not listen, or another user's start, removes nothing of the running primary's:
// its socket, and the name of it that launches follow.
TEST_F(NorvelIpcTest, AnInstanceThatCouldNotListenRemovesNothing) {
    NorvelIpc primary;
    Received received(primary);
    primary.listen();
    ASSERT_EQ(NorvelIpc::socketPath(), socketFile());

    if (::geteuid() == 0) {
        // Another user can neither put a socket in this user's folders nor name one there.
        QTemporaryDir shared;
        ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
        ScopedEnv temporaryEnv("TMPDIR");
        temporaryEnv.set(shared.path());
        ChildPrimary other({QStringLiteral("--as-nobody")});
        ASSERT_TRUE(other.waitForLine(QStringLiteral("listening")));
        other.stop();
        EXPECT_TRUE(QString::fromUtf8(other.process.readAllStandardError())
                        .contains(QStringLiteral("norvel: cannot name where it listens in ")));
        EXPECT_TRUE(isSocket(socketFile()));
        EXPECT_EQ(NorvelIpc::socketPath(), socketFile());
    }

    // The same in this process: a runtime folder whose socket path cannot be taken over.
    QTemporaryDir otherRuntime;
    ASSERT_TRUE(QDir().mkpath(otherRuntime.path() + QStringLiteral("/norvel.sock/occupied")));
    runtimeEnv.set(otherRuntime.path());
    {
        NorvelIpc failed;
        failed.listen();
        EXPECT_EQ(failed.listeningPath(), QString());
    }
    runtimeEnv.set(runtimeDir.path());
    EXPECT_TRUE(isSocket(socketFile()));
    EXPECT_EQ(NorvelIpc::socketPath(), socketFile());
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

// A lock that cannot be had (something else in its place, a file of another user's) starts nothing:
// the launch says why, in the trader's language, and no second program could write the journals.
TEST_F(NorvelIpcTest, ALockThatCannotBeHadStartsNothing) {
    struct Case {
        const char* name;
        std::function<bool()> prepare;
        bool asRoot;
    };
    // In the config folder and in the state folder alike: one of them is enough.
    const auto inBoth = [](const std::function<bool(const QString& lock)>& make) {
        return [make] {
            return make(NorvelIpc::lockPath()) && make(NorvelIpc::stateFolder() + QStringLiteral("/norvel.lock"));
        };
    };
    const Case cases[] = {
        {"a folder in its place", inBoth([](const QString& lock) { return QDir().mkpath(lock); }), false},
        {"another user's file", inBoth([](const QString& lock) {
             QFile file(lock);
             return QDir().mkpath(QFileInfo(lock).path()) && file.open(QIODevice::WriteOnly) &&
                    ::chown(QFile::encodeName(lock).constData(), 65534, 65534) == 0;
         }),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && ::geteuid() != 0)
            continue; // only root can give a file to another user
        QDir(NorvelIpc::ownFolder()).removeRecursively();
        QDir(NorvelIpc::stateFolder()).removeRecursively();
        ASSERT_TRUE(c.prepare());
        EXPECT_EQ(NorvelIpc::claim(), NorvelIpc::Claim::unavailable);
        const Forwarded refused = forwardFromChild({}, QStringLiteral("claim"));
        EXPECT_EQ(refused.result, 1);
        EXPECT_EQ(refused.errors.trimmed(), QStringLiteral("norvel: ") + NorvelIpc::lockRefusedText(false));
        EXPECT_TRUE(refused.errors.contains(NorvelIpc::lockPath())) << refused.errors.toStdString();
        EXPECT_FALSE(QFileInfo::exists(currentExecutableFile()));
    }
}

// Launches as the program makes them: many at the same instant with nothing running make one program,
// and every other hands its request to it; once that program is killed outright, the next launch is the
// program; a launch without the runtime variable finds it all the same.
TEST_F(NorvelIpcTest, ManyLaunchesAtOnceMakeOneProgram) {
    constexpr int kLaunches = 12;
    std::vector<std::unique_ptr<QProcess>> launches;
    for (int i = 0; i < kLaunches; ++i) {
        launches.push_back(std::make_unique<QProcess>());
        launches.back()->start(QStringLiteral(NORVEL_IPC_PROBE),
                               i % 2 ? QStringList{QStringLiteral("launch"), QStringLiteral("--settings")}
                                     : QStringList{QStringLiteral("launch")});
    }
    std::vector<QByteArray> said(kLaunches);
    QProcess* program = nullptr;
    int handedOver = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            handedOver = 0;
            program = nullptr;
            for (int i = 0; i < kLaunches; ++i) {
                said[i] += launches[i]->readAllStandardOutput();
                if (launches[i]->state() == QProcess::NotRunning && said[i] == "result 0\n")
                    ++handedOver;
                else if (said[i].contains("\nprimary\n"))
                    program = launches[i].get();
            }
            return handedOver == kLaunches - 1 && program;
        },
        60000))
        << handedOver << " of " << kLaunches - 1 << " handed their request over";
    const auto index = std::find_if(launches.begin(), launches.end(),
                                    [&](const auto& launch) { return launch.get() == program; }) -
                       launches.begin();
    ASSERT_TRUE(waitUntil([&] {
        said[index] += program->readAllStandardOutput();
        return said[index].count("journal\n") + said[index].count("settings\n") == kLaunches - 1;
    })) << said[index].toStdString();
    EXPECT_EQ(said[index].count("settings\n"), kLaunches / 2 - (index % 2 ? 1 : 0));

    ::kill(pid_t(program->processId()), SIGKILL);
    ASSERT_TRUE(program->waitForFinished(10000));
    EXPECT_TRUE(isSocket(socketFile())) << "a killed program leaves its socket";
    ChildPrimary next({}, QStringLiteral("launch"));
    ASSERT_TRUE(next.waitForLine(QStringLiteral("primary"))) << next.lines().join(QLatin1Char('|')).toStdString();
    runtimeEnv.unset();
    const Forwarded forwarded = forwardFromChild({QStringLiteral("--journal")});
    EXPECT_EQ(forwarded.result, 0);
    EXPECT_TRUE(next.waitForLine(QStringLiteral("journal")));
}

// A config folder that takes no file (read-only from before the program's first start): the lock and
// the name lie in the state folder, and launches find the program there. Once the config folder takes
// files again, a launch takes its lock but defers to the program holding the state folder's.
TEST_F(NorvelIpcTest, AConfigFolderThatTakesNoFileLeavesOneProgram) {
    ASSERT_TRUE(QDir().mkpath(NorvelIpc::ownFolder()));
    std::optional<norvel::test::SealedFolder> sealed(std::in_place, NorvelIpc::ownFolder().toStdString());
    if (!sealed->sealed())
        GTEST_SKIP() << "this file system cannot make a folder read-only for this user";
    ChildPrimary program({}, QStringLiteral("launch"));
    ASSERT_TRUE(program.waitForLine(QStringLiteral("primary"))) << program.lines().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(NorvelIpc::lockPath()));
    EXPECT_TRUE(QFileInfo::exists(NorvelIpc::stateFolder() + QStringLiteral("/norvel.lock")));
    EXPECT_EQ(NorvelIpc::socketPath(), socketFile());

    for (const bool configTakesFiles : {false, true}) {
        SCOPED_TRACE(configTakesFiles ? "config folder writable again" : "config folder read-only");
        if (configTakesFiles)
            sealed.reset();
        EXPECT_EQ(NorvelIpc::claim(), NorvelIpc::Claim::heldByAnother);
        const Forwarded launched = forwardFromChild({}, QStringLiteral("claim"));
        EXPECT_EQ(launched.result, 0) << launched.errors.toStdString();
        EXPECT_TRUE(waitUntil([&] { return program.lines().count(QStringLiteral("journal")) == (configTakesFiles ? 2 : 1); }));
    }
}

} // namespace

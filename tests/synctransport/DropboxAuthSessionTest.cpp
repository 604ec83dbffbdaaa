// The browser sign-in: the desktop entry and its registration, and the wait for the redirect that
// a second launch of the program forwards over the single-instance socket.
#include "SyncTransportRig.h"

#include "services/NorvelIpc.h"
#include "sync/SyncBackendError.h"
#include "sync/transport/DropboxAuthSession.h"

#include <QStandardPaths>
#include <QTimer>

using norvel::SyncBackendError;

namespace {

// The tests spell this scheme out again in the expected MimeType line, the xdg-mime argument and
// the redirect URLs, so a new value has to be changed there too. What follows "db-" is the
// client_id of the authorize URL below.
const QString kScheme = QStringLiteral("db-t4vqk7mzr2xw8bn");

// Gives "<missing>" when the file cannot be opened, so that an absent entry does not compare equal
// to an empty one.
QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

class AuthSessionTest : public ::testing::Test {
  protected:
    // The browser is replaced by a lambda that records the URL in `opened` and reports success. It
    // captures `this`, so the options must not outlive the fixture. Nothing here delivers a
    // redirect: a test that needs one sets its own openBrowser.
    DropboxAuthSession::Options options(QString program = QStringLiteral("/opt/Norvel App/norvel")) {
        DropboxAuthSession::Options result;
        result.programPath = std::move(program);
        result.callbackWait = std::chrono::milliseconds(5000);
        result.openBrowser = [this](const QUrl& url) {
            opened << url;
            return true;
        };
        return result;
    }

    // googletest builds a new fixture for each test, and the command counts below rely on a log
    // that starts empty.
    synctest::Sandbox sandbox;
    QList<QUrl> opened;
};

TEST(DesktopEntry, QuotesTheProgramPathSoTheDesktopStartsExactlyIt) {
    struct Case {
        QString path;
        QString exec; // the Exec value as written in the file
    };
    // For the backslash in the third path, quoting makes two of the one and the string rules make
    // four of the two. The quote, backtick and dollar each end up behind two backslashes.
    const std::vector<Case> cases = {
        {QStringLiteral("/usr/bin/norvel"), QStringLiteral("\"/usr/bin/norvel\"")},
        {QStringLiteral("/opt/Norvel App/norvel"), QStringLiteral("\"/opt/Norvel App/norvel\"")},
        // Inside quotes ", `, $ and \ take a backslash, which the string rules double; % is doubled.
        {QStringLiteral("/tmp/a\"b`c$d\\e%f/norvel"),
         QStringLiteral("\"/tmp/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f/norvel\"")},
    };
    const bool canValidate =
        !QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QString entry = DropboxAuthSession::desktopEntry(c.path, kScheme);
        const QStringList lines = entry.split(u'\n');
        // Split at 23 line feeds, the text gives 24 pieces, the last one empty. This has to be an
        // ASSERT, because the checks below index up to lines[22].
        ASSERT_EQ(lines.size(), 24); // 23 lines, each ended by a line feed
        EXPECT_EQ(lines[0], QStringLiteral("[Desktop Entry]"));
        // Only the main Exec line carries %u, the place where the desktop puts the redirect URL.
        // The two actions pass a fixed option instead.
        EXPECT_EQ(lines[5], QStringLiteral("Exec=") + c.exec + QStringLiteral(" %u"));
        EXPECT_EQ(lines[11], QStringLiteral("MimeType=x-scheme-handler/db-t4vqk7mzr2xw8bn;"));
        EXPECT_EQ(lines[17], QStringLiteral("Exec=") + c.exec + QStringLiteral(" --journal"));
        EXPECT_EQ(lines[22], QStringLiteral("Exec=") + c.exec + QStringLiteral(" --settings"));

        // Goes on to the next case instead of skipping here, so the text checks above run for
        // every path even without the validator.
        if (!canValidate)
            continue;
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("norvel.desktop")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(entry.toUtf8());
        // Closed before the validator starts, so that the buffered text is on disk when the other
        // process reads it.
        file.close();
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(QStringLiteral("desktop-file-validate"), {file.fileName()});
        ASSERT_TRUE(validate.waitForFinished(10000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
    }
    if (!canValidate)
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
}

TEST_F(AuthSessionTest, RegistersTheSchemeAndFollowsAMovedProgram) {
    DropboxAuthSession::ensureMimeDefault(kScheme, options(QStringLiteral("/opt/Norvel App/norvel")));
    EXPECT_EQ(readFile(sandbox.desktopEntryPath()),
              DropboxAuthSession::desktopEntry(QStringLiteral("/opt/Norvel App/norvel"), kScheme));
    // The whole list is compared, so the order counts: the default handler is set first, then the
    // database is updated.
    EXPECT_EQ(sandbox.commandLog(),
              QStringList({QStringLiteral(
                               "xdg-mime [default] [norvel.desktop] [x-scheme-handler/db-t4vqk7mzr2xw8bn]"),
                           QStringLiteral("update-desktop-database [") + sandbox.applicationsDir() + u']'}));

    DropboxAuthSession::ensureMimeDefault(kScheme, options(QStringLiteral("/home/me/bin/norvel")));
    const QString entry = readFile(sandbox.desktopEntryPath());
    // Three, for the main entry and its two actions: none may still start the program from its old
    // place.
    EXPECT_EQ(entry.count(QStringLiteral("Exec=\"/home/me/bin/norvel\"")), 3);
    EXPECT_FALSE(entry.contains(QStringLiteral("Norvel App")));
    // Two commands for each registration: a changed path runs both again.
    EXPECT_EQ(sandbox.commandLog().size(), 4);
}

TEST_F(AuthSessionTest, ASchemeThatIsNoSchemeReachesNeitherTheEntryNorTheCommands) {
    // The line feed in the second scheme would otherwise start an Exec line of its own in the
    // entry. "-db" fails on its first character, since a URL scheme begins with a letter.
    for (const QString& scheme : {QString(), QStringLiteral("db-x\nExec=/bin/evil"), QStringLiteral("db x"),
                                  QStringLiteral("-db"), QStringLiteral("db/x")}) {
        DropboxAuthSession::ensureMimeDefault(scheme, options());
        EXPECT_FALSE(QFile::exists(sandbox.desktopEntryPath())) << scheme.toStdString();
    }
    EXPECT_TRUE(sandbox.commandLog().isEmpty());
}

TEST_F(AuthSessionTest, ReturnsTheRedirectThatASecondLaunchForwards) {
    NorvelIpc ipc;
    ipc.listen();
    const QUrl authorize(
        QStringLiteral("https://www.dropbox.com/oauth2/authorize?client_id=t4vqk7mzr2xw8bn&state=S1"));
    // The %2F and the + in the code would show any decoding on the way through the second process
    // and the socket.
    const QUrl redirect(QStringLiteral("db-t4vqk7mzr2xw8bn://2/token?code=c%2Fode+1&state=S1&extra="));
    auto opts = options();
    QProcess* launch = nullptr;
    // Runs inside run(), which returns only once the redirect is in, so the second launch has to
    // be started from here.
    opts.openBrowser = [&](const QUrl& url) {
        opened << url;
        launch = synctest::deliverRedirect(redirect, &ipc);
        return true;
    };

    QElapsedTimer clock;
    clock.start();
    const QUrl returned = DropboxAuthSession::run(authorize, kScheme, opts);
    // Below the 5000 ms of callbackWait, so the redirect ended the wait and not the timeout.
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_EQ(returned, redirect);
    EXPECT_EQ(returned.toString(QUrl::FullyEncoded), redirect.toString(QUrl::FullyEncoded));
    EXPECT_EQ(opened, QList<QUrl>{authorize});
    // Registered before the browser opened.
    EXPECT_TRUE(QFile::exists(sandbox.desktopEntryPath()));
    EXPECT_EQ(sandbox.commandLog().size(), 2);
    ASSERT_NE(launch, nullptr);
    // waitForFinished returns false for a process that has already ended, which may have happened
    // while run() was waiting.
    if (launch->state() != QProcess::NotRunning) {
        ASSERT_TRUE(launch->waitForFinished(5000));
    }
    EXPECT_EQ(launch->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launch->exitCode(), 0);
}

// The cases follow the stages of run(): registration, the check for a server, the browser, the
// wait. Each one gets a stage further than the one before, except the last, which ends the wait in
// another way.
TEST_F(AuthSessionTest, FailuresOfTheWait) {
    const QUrl authorize(QStringLiteral("https://www.dropbox.com/oauth2/authorize?state=S"));
    const auto errorOf = [&](const DropboxAuthSession::Options& opts) {
        return norvel::test::backendErrorOf([&] { DropboxAuthSession::run(authorize, kScheme, opts); });
    };

    // Without a single-instance server nobody could receive the redirect, but the entry is written.
    auto error = errorOf(options());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, SyncBackendError::Kind::transport);
    EXPECT_STREQ(error->what(), "no running Norvel instance for OAuth callback");
    EXPECT_TRUE(QFile::exists(sandbox.desktopEntryPath()));
    EXPECT_EQ(sandbox.commandLog().size(), 2);
    // The server is checked before the browser opens, so the trader is not sent to a sign-in whose
    // answer would be lost.
    EXPECT_TRUE(opened.isEmpty());

    // Must stay below the first case, which needs that no server is listening.
    NorvelIpc ipc;
    ipc.listen();

    auto noBrowser = options();
    noBrowser.openBrowser = [](const QUrl&) { return false; };
    error = errorOf(noBrowser);
    ASSERT_TRUE(error);
    // A browser that does not open is a transport error; only a wait that ends without a redirect
    // counts as a cancellation.
    EXPECT_EQ(error->kind, SyncBackendError::Kind::transport);
    EXPECT_STREQ(error->what(), "cannot open browser for Dropbox sign-in");

    auto shortWait = options();
    shortWait.callbackWait = std::chrono::milliseconds(150);
    QElapsedTimer clock;
    clock.start();
    error = errorOf(shortWait);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, SyncBackendError::Kind::authorizationCancelled);
    // Leaves 10 ms of slack: a coarse Qt timer may fire up to 5% early, which is 7.5 ms of 150.
    EXPECT_GE(clock.elapsed(), 140);

    // An empty redirect ends the wait at once, as a cancellation.
    auto empty = options();
    empty.openBrowser = [&](const QUrl&) {
        // The zero timer puts the signal off until events are processed again, after openBrowser
        // has returned, so it does not arrive in the middle of that call.
        QTimer::singleShot(0, &ipc, [&] { emit ipc.dropboxCallback(QUrl()); });
        return true;
    };
    clock.restart();
    error = errorOf(empty);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, SyncBackendError::Kind::authorizationCancelled);
    EXPECT_LT(clock.elapsed(), 2000);

    // A redirect that comes after a wait ended reaches nothing.
    emit ipc.dropboxCallback(QUrl(QStringLiteral("db-t4vqk7mzr2xw8bn://2/token?code=late")));
}

} // namespace

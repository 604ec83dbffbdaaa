/*
 * Carries the Dropbox sign-in through the user's browser and back. run() first has
 * ensureMimeDefault() write a desktop entry and register it for the redirect scheme, then opens
 * the authorize page and blocks in a nested event loop. The wait ends when NorvelIpc emits
 * dropboxCallback or when the timer runs out. Registration is best effort, while a missing IPC
 * instance, a browser that does not open and a wait without a usable redirect each end in a
 * SyncBackendError.
 */
#include "sync/transport/DropboxAuthSession.h"

#include "services/ChildProcesses.h"
#include "services/NorvelIpc.h"
#include "sync/SyncBackendError.h"
#include "sync/transport/DropboxSyncBackend.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>

namespace DropboxAuthSession {

namespace {

const QString kEntryName = QStringLiteral("norvel.desktop");

// An argument of an Exec line: always quoted, with the characters that stay special inside quotes
// escaped, then escaped once more as a desktop-entry string (whose unescaping comes first).
QString execArgument(const QString& path) {
    // For the path /opt/a$b this pass gives "/opt/a\$b" with its quotes, and the second pass turns
    // that into "/opt/a\\$b". A backslash in the path ends up as four.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : path) {
        // A percent sign starts a field code such as %u in an Exec line, so a literal one is
        // doubled.
        if (c == u'%') {
            quoted += QStringLiteral("%%");
            continue;
        }
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';

    QString value;
    // Runs over the finished quoted text, so the backslashes added above are doubled too; escaping
    // in the other order would not survive the reader's two unescaping steps.
    for (const QChar c : quoted) {
        switch (c.unicode()) {
        case u'\\':
            value += QStringLiteral("\\\\");
            break;
        case u'\n':
            value += QStringLiteral("\\n");
            break;
        case u'\r':
            value += QStringLiteral("\\r");
            break;
        case u'\t':
            value += QStringLiteral("\\t");
            break;
        default:
            value += c;
        }
    }
    return value;
}

// Runs a helper program and tells the caller nothing about its outcome. The wait applies
// separately to the start, the finish and the end after a kill, so a call can block for up to
// three times its length.
void runCommand(const QString& program, const QStringList& arguments, std::chrono::milliseconds wait) {
    QProcess process;
    ChildProcesses::prepare(process);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(int(wait.count())))
        return;
    if (!process.waitForFinished(int(wait.count()))) {
        process.kill();
        process.waitForFinished(int(wait.count()));
    }
}

} // namespace

QString defaultScheme() {
    return norvel::DropboxSyncBackend::redirectScheme();
}

bool isValidScheme(const QString& scheme) {
    // isLetter() also accepts letters outside ASCII, hence the second test. "db-x1" passes; "1db"
    // fails here and "db_x" fails in the loop below.
    if (scheme.isEmpty() || !scheme.at(0).isLetter() || scheme.at(0).unicode() > 0x7F)
        return false;
    for (const QChar c : scheme) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                             (u >= u'0' && u <= u'9') || u == u'+' || u == u'-' || u == u'.';
        if (!allowed)
            return false;
    }
    return true;
}

QString desktopEntry(const QString& programPath, const QString& scheme) {
    const QString program = execArgument(programPath);
    // The main Exec line ends in %u, through which the desktop passes the redirect URL to the
    // program it launches. The empty strings become the blank lines between the groups.
    const QStringList lines = {
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Application"),
        QStringLiteral("Name=Norvel"),
        QStringLiteral("Comment=Trading journal with day progress and Dropbox sync"),
        QStringLiteral("Comment[zh_CN]=交易日记，带时间进度与 Dropbox 同步"),
        QStringLiteral("Exec=%1 %u").arg(program),
        QStringLiteral("Icon=norvel"),
        QStringLiteral("Terminal=false"),
        QStringLiteral("Categories=Office;Utility;Finance;"),
        QStringLiteral("StartupNotify=false"),
        QStringLiteral("StartupWMClass=norvel"),
        QStringLiteral("MimeType=x-scheme-handler/%1;").arg(scheme),
        QStringLiteral("Actions=journal;settings;"),
        QString(),
        QStringLiteral("[Desktop Action journal]"),
        QStringLiteral("Name=日记"),
        QStringLiteral("Name[en]=Journal"),
        QStringLiteral("Exec=%1 --journal").arg(program),
        QString(),
        QStringLiteral("[Desktop Action settings]"),
        QStringLiteral("Name=设置"),
        QStringLiteral("Name[en]=Settings"),
        QStringLiteral("Exec=%1 --settings").arg(program),
    };
    return lines.join(u'\n') + u'\n';
}

void ensureMimeDefault(const QString& scheme, const Options& options) {
    // The scheme lands in a file the desktop reads and in a command's arguments.
    if (!isValidScheme(scheme))
        return;
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);

    const QString program =
        options.programPath.isEmpty() ? QCoreApplication::applicationFilePath() : options.programPath;
    // The entry is rewritten on each call, so a moved program or another scheme replaces the old
    // text. It comes before the commands because they refer to this file; if it cannot be opened,
    // they still run.
    QFile file(dir + u'/' + kEntryName);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        file.write(desktopEntry(program, scheme).toUtf8());
        file.close();
    }

    runCommand(QStringLiteral("xdg-mime"),
               {QStringLiteral("default"), kEntryName, QStringLiteral("x-scheme-handler/") + scheme},
               options.commandWait);
    runCommand(QStringLiteral("update-desktop-database"), {dir}, options.commandWait);
}

QUrl run(const QUrl& authorizeUrl, const QString& scheme, const Options& options) {
    ensureMimeDefault(scheme, options);

    // Checked before the browser opens, so that the user is not sent to sign in when no redirect
    // could be received.
    NorvelIpc* const ipc = NorvelIpc::s_instance;
    if (!ipc)
        throw norvel::SyncBackendError::transport("no running Norvel instance for OAuth callback");

    const bool opened =
        options.openBrowser ? options.openBrowser(authorizeUrl) : QDesktopServices::openUrl(authorizeUrl);
    if (!opened)
        throw norvel::SyncBackendError::transport("cannot open browser for Dropbox sign-in");

    QEventLoop loop;
    QUrl redirect;
    bool delivered = false;
    // Both connections end with the loop, so no later callback reaches a finished wait.
    QObject::connect(ipc, &NorvelIpc::dropboxCallback, &loop, [&](const QUrl& url) {
        // The first redirect wins. quit() merely asks the loop to end, so another signal may still
        // be handled before exec() returns.
        if (delivered)
            return;
        delivered = true;
        redirect = url;
        loop.quit();
    });
    // Bounds the wait, by default to 300000 ms or five minutes, for a user who closes the page
    // without answering.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(options.callbackWait);
    loop.exec(QEventLoop::AllEvents);

    // After a timeout the URL is still empty, so it ends as a cancelled sign-in, as does a
    // delivered URL that is empty or invalid.
    if (redirect.isValid() && !redirect.isEmpty())
        return redirect;
    throw norvel::SyncBackendError::authorizationCancelled();
}

} // namespace DropboxAuthSession

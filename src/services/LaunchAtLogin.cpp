/*
 * Turns start at login on or off by writing or removing a systemd user unit and having systemctl
 * act on it. Enabling runs in a fixed order: write the unit, reload the manager, enable; a failed
 * write stops it before systemctl is called. Each systemctl run blocks the caller up to its
 * timeout, and its result is turned into the note returned to the caller only for the enable step.
 */
#include "services/LaunchAtLogin.h"

#include "services/ChildProcesses.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace {

const QString systemctlProgram = QStringLiteral("systemctl");

// The notes stay Chinese whatever the language setting.
const QString unknownExecutableNote = QStringLiteral("二进制路径未知，未写入 systemd 单元");
const QString cannotWritePrefix = QStringLiteral("无法写入 ");
const QString enableTimedOutNote = QStringLiteral("systemctl 超时（单元已写入）");
const QString enableFailedNote = QStringLiteral("systemctl enable 失败（单元已写入，可稍后手动启用）");

struct CommandResult {
    bool finished = false;
    // Stays -1 when there is no exit code to report: the wait ran out, the program did not start,
    // or it crashed.
    int exitCode = -1;
    QString standardError;
};

CommandResult runSystemctl(const QStringList& arguments, int timeoutMs) {
    // On the heap, since it may have to outlive this call when the wait runs out.
    auto* process = new QProcess;
    ChildProcesses::prepare(*process);
    process->start(systemctlProgram, arguments);
    CommandResult result;
    result.finished = process->waitForFinished(timeoutMs);
    if (result.finished) {
        result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        result.standardError = QString::fromUtf8(process->readAllStandardError()).trimmed();
    }
    if (process->state() == QProcess::NotRunning) {
        delete process;
    } else {
        // Destroying a running QProcess kills it; a slow systemctl is left to finish on its own.
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
    return result;
}

// "%" and "$" count as plain because doubling them is enough. A space, a quote, a backslash or a
// letter outside ASCII forces quotes.
bool isPlainPathCharacter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || QStringLiteral("/._-+,:@=%$").contains(c);
}

} // namespace

QString LaunchAtLogin::unitPath() {
    return QDir::homePath() + QStringLiteral("/.config/systemd/user/") + unitName;
}

// Escaping happens whether or not quotes follow. For /opt/a%b the result is /opt/a%%b, unquoted;
// for /opt/My App/50% the space sets needsQuotes, and the result is "/opt/My App/50%%" with the
// quotes included.
QString LaunchAtLogin::execStartCommand(const QString& executable) {
    bool needsQuotes = false;
    QString escaped;
    escaped.reserve(executable.size() + 8);
    for (const QChar c : executable) {
        if (!isPlainPathCharacter(c))
            needsQuotes = true;
        if (c == QLatin1Char('%'))
            escaped += QStringLiteral("%%"); // specifier prefix
        else if (c == QLatin1Char('$'))
            escaped += QStringLiteral("$$"); // environment variable prefix
        else if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            escaped += QStringLiteral("\\") + c;
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            escaped += QStringLiteral("\\t");
        else
            escaped += c;
    }
    if (!needsQuotes)
        return escaped;
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString LaunchAtLogin::unitContents(const QString& executable) {
    return QStringLiteral("[Unit]\n"
                          "Description=Norvel\n"
                          "PartOf=graphical-session.target\n"
                          "After=graphical-session.target\n"
                          "\n"
                          "[Service]\n"
                          "Type=simple\n"
                          "ExecStart=%1\n"
                          "Restart=on-failure\n"
                          "RestartSec=2\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=default.target\n")
        .arg(execStartCommand(executable));
}

QString LaunchAtLogin::setEnabled(bool enabled) {
    return setEnabled(enabled, QCoreApplication::applicationFilePath());
}

QString LaunchAtLogin::setEnabled(bool enabled, const QString& executable) {
    // Checked before the switch is looked at, so an empty path leaves an existing unit untouched
    // even when disabling.
    if (executable.isEmpty())
        return unknownExecutableNote;

    const QString path = unitPath();
    QDir().mkpath(QFileInfo(path).absolutePath());

    if (!enabled) {
        // No "--now": switching the option off must not stop the running program and its unsaved edits.
        runSystemctl({QStringLiteral("--user"), QStringLiteral("disable"), unitName}, enableTimeoutMs);
        // Removed after the disable, so that systemctl still finds the unit it is to disable. The
        // file goes even when that command failed or timed out.
        QFile::remove(path);
        return {};
    }

    QFile unit(path);
    if (!unit.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return cannotWritePrefix + path;
    const QByteArray contents = unitContents(executable).toUtf8();
    const bool written = unit.write(contents) == contents.size();
    // Buffered bytes may fail only when close flushes them, so the error is read afterwards; the
    // byte count catches a write that fell short before that.
    unit.close();
    if (!written || unit.error() != QFileDevice::NoError)
        return cannotWritePrefix + path;

    // Reloaded first, so that the user manager knows the new unit contents before the enable. The
    // result is ignored, and the enable alone decides the note. With waits of 3000 and 5000 ms,
    // the caller can be held for about 8 seconds.
    runSystemctl({QStringLiteral("--user"), QStringLiteral("daemon-reload")}, daemonReloadTimeoutMs);
    const CommandResult enable =
        runSystemctl({QStringLiteral("--user"), QStringLiteral("enable"), unitName}, enableTimeoutMs);
    if (!enable.finished)
        return enableTimedOutNote;
    // The message systemctl printed itself is preferred; the fixed note serves only when it
    // printed none.
    if (enable.exitCode != 0)
        return enable.standardError.isEmpty() ? enableFailedNote : enable.standardError;
    return {};
}

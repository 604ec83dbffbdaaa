/*
 * Builds a throwaway desktop session under one temporary folder and runs programs inside it. The
 * constructor starts a private dbus-daemon and keeps the address it prints; environment() then
 * points a child process at that bus and at the sandbox's folders. Processes go through start(),
 * which keeps them until the destructor, and the waiting methods watch their state, files or
 * output.
 */
#include "PrivateDesktop.h"

#include "AppTestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUuid>

namespace {

// A session bus without service directories: nothing gets activated behind the test's back.
const char* const kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

// Each early return leaves the address and the connection name empty, which is how hasBus() and
// the destructor tell that there is no bus.
PrivateDesktop::PrivateDesktop() {
    QDir root(dir.path());
    for (const char* sub : {"home", "config", "data", "cache", "state", "runtime", "bus"})
        root.mkpath(QString::fromLatin1(sub));
    // The XDG base directory rules want the runtime folder open to its owner alone (mode 0700).
    QFile::setPermissions(path(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QFile config(path(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return;
    config.write(QString::fromLatin1(kBusConfig).arg(path(QStringLiteral("bus"))).toUtf8());
    // Closing flushes the text to disk before the daemon reads it.
    config.close();

    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(5000))
        return;
    // One deadline covers all the waits: a read may bring only part of the line, and the next wait
    // then gets just the time left of the 5 seconds.
    QDeadlineTimer deadline(5000);
    while (!daemon.canReadLine() && !deadline.hasExpired())
        daemon.waitForReadyRead(int(deadline.remainingTime()));
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    // Qt keeps connections by name for the whole process, so a fresh UUID stops two desktops from
    // sharing one.
    connectionName = QStringLiteral("private-desktop-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

PrivateDesktop::~PrivateDesktop() {
    // The programs end before the bus they talk to.
    for (auto& process : processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    processes.clear();
    if (!connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName);
    if (daemon.state() != QProcess::NotRunning) {
        daemon.terminate();
        if (!daemon.waitForFinished(2000)) {
            daemon.kill();
            daemon.waitForFinished(2000);
        }
    }
}

// The first call connects; later ones get the same connection back, as Qt finds it by its name.
QDBusConnection PrivateDesktop::bus() const {
    return QDBusConnection::connectToBus(address, connectionName);
}

// The bus folder and bus.conf are left out, being the sandbox's own. The System filter also lists
// sockets, such as runtime/norvel.sock.
QStringList PrivateDesktop::filesCreated() const {
    QStringList files;
    for (const char* sub : {"home", "config", "data", "cache", "state", "runtime"}) {
        QDirIterator it(path(QString::fromLatin1(sub)), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(dir.path()).relativeFilePath(it.next()));
    }
    return files;
}

// The file is written at the latest when `settings` goes out of scope, so call this before
// starting the program.
void PrivateDesktop::writeQuietSettings() const {
    QSettings settings(path(QStringLiteral("config/norvel/norvel.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("norvel.updates.checkAutomatically"), false);
}

QProcessEnvironment PrivateDesktop::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
    // With the variable unset, a D-Bus client could look for the user's real session bus;
    // "disabled:" names no usable transport, so connecting fails instead.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               address.isEmpty() ? QStringLiteral("disabled:") : address);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               hasDisplay() ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
    env.remove(QStringLiteral("NORVEL_FORCE_TRAY"));
    env.remove(QStringLiteral("NORVEL_HEADLESS_TRAY"));
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    return env;
}

// Returns without waiting for the program to be running. The pointer stays owned here and is valid
// until the desktop is destroyed.
QProcess* PrivateDesktop::start(const QString& program, const QStringList& args,
                                const QProcessEnvironment& environment) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->start(program, args);
    processes.push_back(std::move(process));
    return processes.back().get();
}

PrivateDesktop::Outcome PrivateDesktop::runNorvel(const QStringList& args, int timeoutMs) {
    QProcess* process = startNorvel(args);
    Outcome outcome;
    outcome.finished = waitUntil([process] { return process->state() == QProcess::NotRunning; }, timeoutMs);
    // A crash gives finished true with exitCode still -1; a timeout gives finished false, and the
    // process runs on until the destructor kills it.
    if (outcome.finished && process->exitStatus() == QProcess::NormalExit)
        outcome.exitCode = process->exitCode();
    outcome.errors = QString::fromUtf8(process->readAllStandardError());
    return outcome;
}

bool PrivateDesktop::waitForPrimary(QProcess* primary, int timeoutMs) const {
    const QString executableFile = path(QStringLiteral("data/norvel/current-executable"));
    return waitUntil(
        [&] {
            // The state is checked too, since a primary that has died may leave both files behind.
            return primary->state() == QProcess::Running && QFileInfo::exists(socketPath()) &&
                   QFileInfo::exists(executableFile);
        },
        timeoutMs);
}

// Lines before the match are consumed and lost, while later ones stay for the next call: from "a",
// "b1", "c", the prefix "b" yields "b1" and leaves "c". Successive calls must therefore ask in the
// order of the output. `line` may be null.
bool waitForLine(QProcess* process, const QString& prefix, QString* line, int timeoutMs) {
    return waitUntil(
        [&] {
            while (process->canReadLine()) {
                const QString next = QString::fromUtf8(process->readLine()).trimmed();
                if (next.startsWith(prefix)) {
                    if (line)
                        *line = next;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

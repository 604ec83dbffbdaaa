#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// A desktop session of one test's own, for running the program as a process: temporary home and XDG
// folders, a private session bus that activates no services, and the test run's X display. Processes
// started through it are ended with it.
class PrivateDesktop {
  public:
    PrivateDesktop();
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    bool hasBus() const { return !address.isEmpty(); }
    static bool hasDisplay() { return !qEnvironmentVariableIsEmpty("DISPLAY"); }
    QString busAddress() const { return address; }
    // The test's own connection to the private bus.
    QDBusConnection bus() const;

    QString path(const QString& sub) const { return dir.path() + QLatin1Char('/') + sub; }
    QString socketPath() const { return path(QStringLiteral("runtime/norvel.sock")); }
    // Every file below the home and XDG folders, relative to the sandbox.
    QStringList filesCreated() const;
    // Switches the release check off, so that no test reaches outside the machine.
    void writeQuietSettings() const;

    QProcessEnvironment environment() const;
    QProcess* start(const QString& program, const QStringList& args, const QProcessEnvironment& environment);
    QProcess* startNorvel(const QStringList& args = {}) { return start(norvel(), args, environment()); }
    static QString norvel() { return QStringLiteral(NORVEL_EXECUTABLE); }

    struct Outcome {
        int exitCode = -1;
        bool finished = false;
        QString errors;
    };
    // Runs the program to its end, as a second launch from a shell would.
    Outcome runNorvel(const QStringList& args, int timeoutMs = 5000);

    // Waits for the primary to take requests: its socket is in place once it listens.
    bool waitForPrimary(QProcess* primary, int timeoutMs = 10000) const;

  private:
    QTemporaryDir dir;
    QProcess daemon;
    QString address;
    QString connectionName;
    std::vector<std::unique_ptr<QProcess>> processes;
};

// Reads a process's standard output line by line while the event loop runs.
bool waitForLine(QProcess* process, const QString& prefix, QString* line, int timeoutMs = 10000);

/*
 * Gives tests a private home directory, whole-file helpers, and ways to observe signals and wait
 * on Qt's event loop. The sandbox changes process-wide state in its constructor, so it has to
 * exist before the object under test and outlive it. The waiting helpers run the loop in short
 * slices, which lets timers, file notices and queued calls arrive between checks. The guard
 * classes undo their work in their destructors, so their scope sets how long they act.
 */
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// A throw-away home for one test: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and Qt's user settings path all
// point into a fresh temporary directory, and everything is put back when the sandbox goes.
class SettingsSandbox {
  public:
    SettingsSandbox() {
        // PATH is saved although nothing here changes it, so a test may alter it and still have it
        // put back.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "PATH"}) {
            std::optional<QByteArray> value;
            if (qEnvironmentVariableIsSet(name))
                value = qgetenv(name);
            m_saved.emplace_back(name, value);
        }
        QDir root(m_dir.path());
        for (const char* sub : {"home", "config", "data"})
            root.mkpath(QString::fromLatin1(sub));
        qputenv("HOME", home().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
        qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
        // QSettings works out its user path once per process, so changing the variable alone might
        // not move it. Objects that already exist keep their old file.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configHome());
    }

    ~SettingsSandbox() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
        // Must follow the loop above, because the path is worked out from the restored variables.
        // With XDG_CONFIG_HOME unset or empty and a home of /home/u, it becomes /home/u/.config.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")
                               ? QDir::homePath() + QStringLiteral("/.config")
                               : qEnvironmentVariable("XDG_CONFIG_HOME"));
    }

    SettingsSandbox(const SettingsSandbox&) = delete;
    SettingsSandbox& operator=(const SettingsSandbox&) = delete;

    QString root() const { return m_dir.path(); }
    QString home() const { return m_dir.path() + QStringLiteral("/home"); }
    QString configHome() const { return m_dir.path() + QStringLiteral("/config"); }
    QString dataHome() const { return m_dir.path() + QStringLiteral("/data"); }
    QString settingsFile() const { return configHome() + QStringLiteral("/norvel/norvel.conf"); }
    QString languageFile() const { return configHome() + QStringLiteral("/norvel/language"); }

  private:
    // Removed after the destructor's body has run, when the environment no longer points into it.
    QTemporaryDir m_dir;
    std::vector<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};

// A file that cannot be opened and an empty file both give an empty result.
inline QByteArray readAllOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline bool writeAllTo(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Truncates in place instead of renaming a new file over the old, so a watched file keeps its
    // identity.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// Counts the emissions of one signal.
class SignalCounter {
  public:
    template <typename Sender, typename Signal> SignalCounter(Sender* sender, Signal signal) {
        // The lambda holds this object's address, which is why copying is disabled and the
        // destructor disconnects.
        m_connection = QObject::connect(sender, signal, [this] { ++m_count; });
    }
    ~SignalCounter() { QObject::disconnect(m_connection); }
    SignalCounter(const SignalCounter&) = delete;
    SignalCounter& operator=(const SignalCounter&) = delete;

    int count() const { return m_count; }
    void reset() { m_count = 0; }

  private:
    QMetaObject::Connection m_connection;
    int m_count = 0;
};

// Runs the event loop (waiting for events, not spinning) for a few milliseconds.
inline void runEventLoopBriefly(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the condition holds or the time runs out.
inline bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds without
    // running the loop, and one met during the last slice still counts.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        runEventLoopBriefly(5);
    }
    return true;
}

// Runs the event loop for a fixed time.
inline void processEventsFor(int ms) {
    QDeadlineTimer deadline(ms);
    // Each slice is the time left, held between 1 and 5 ms: 3 ms left gives 3, 40 ms left gives 5.
    while (!deadline.hasExpired())
        runEventLoopBriefly(int(std::min<qint64>(5, std::max<qint64>(1, deadline.remainingTime()))));
}

// Receives the desktop services' open requests instead of a file manager or browser.
class UrlOpenRecorder : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    // Called by its name through the meta-object system, so it must remain a slot named open that
    // takes a QUrl.
    void open(const QUrl& url) { opened.append(url); }
};

// Diverts one URL scheme to a recorder for as long as it lives; the recorder has to live at least
// as long.
class ScopedUrlHandler {
  public:
    ScopedUrlHandler(const QString& scheme, UrlOpenRecorder* recorder) : m_scheme(scheme) {
        QDesktopServices::setUrlHandler(scheme, recorder, "open");
    }
    ~ScopedUrlHandler() { QDesktopServices::unsetUrlHandler(m_scheme); }

  private:
    QString m_scheme;
};
